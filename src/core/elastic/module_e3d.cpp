// 3D elastic velocity-stress modelling of one shot.
#include "module_e3d.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "elastic_trace_file.hpp"
#include "elastic_watch.hpp"
#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_boundary3d.hpp"

namespace module_e3d {

using module_datatype::fdmod3d;
using module_datatype::shot3d;

i4 fd_order = 0, nt = 0, nx = 0, ny = 0, nz = 0, npml = 0, dnt_mod = 0, fs_thick = 0, nx_pml = 0, ny_pml = 0,
   nz_pml = 0, nxp = 0, nyp = 0, nzp = 0;
r4 dt = 0, dx = 0, dy = 0, dz = 0, vmin = 0, dtdx = 0;
lg iswritedata = false, isfs = false;
kstr::str100 source_type, data_type;
Array2<i4> fs;
Array2<r4> fs_ratio, fs_bu, fs_bv;
Array3<r4> temp, u, v, w, tau_xx, tau_yy, tau_zz, tau_xy, tau_xz, tau_yz, total;
i4 isx = 0, isy = 0, isz = 0;
Array1<i4> igx, igy, igz;
i4 sp = 0;

namespace {

using kstr::stencil::weighted;

[[noreturn]] void refuse(const std::string& who, const std::string& what) {
    kstr::fatal("module_e3d", who, ": ", what);
}

std::string gather_name(const shot3d& shot) {
    if (shot.sid.allocated() && shot.sid.size() >= 1) return kstr::text("gather of source id ", shot.sid(1));
    return "the gather";
}

i4 nint(r4 x) { return static_cast<i4>(std::lround(x)); }

void count(i8* mem, i8 elements, int sign) {
    if (mem) *mem += sign * (elements / 4194304);
}

bool shape_is(C3 a, i4 n1, i4 n2, i4 n3) {
    return a.size(1) == n1 && a.size(2) == n2 && a.size(3) == n3 && a.contiguous();
}

// Every kernel checks the extents of its arrays once per call.
void check(std::initializer_list<C3> arrays, i4 nxp_, i4 nyp_, i4 nzp_, const char* kernel) {
    for (const C3& a : arrays)
        if (!shape_is(a, nzp_, nyp_, nxp_))
            kstr::fatal("module_e3d", kernel, ": an array is ", a.size(1), " by ", a.size(2), " by ", a.size(3),
                        ", not the padded ", nzp_, " by ", nyp_, " by ", nxp_);
}

// The surface operations of orders 24 to 28 need the coefficients the set-up
// derives from the model's surface row.
void need_surface_coefficients(const char* who) {
    if (!fs_ratio.allocated() || fs_ratio.size(1) != ny_pml || fs_ratio.size(2) != nx_pml)
        kstr::fatal("module_e3d", who, ": the free-surface coefficients are not set up for this grid (the set-up "
                    "had no model grids of the padded shape)");
}

}  // namespace
}  // namespace module_e3d

#define KSTR_ISA_BODY "e3d_kernels.hpp"
#include "kstr_isa_copies.hpp"

namespace module_e3d {
namespace {

// The sweep of the copy for kstr::isa().
template <class F>
void sweep(i8 i1, i8 i2, i8 j1, i8 j2, i8 k1, i8 k2, i8 sy, i8 sx, const F& f) {
    KSTR_ISA_PICK(sweep<F>)(i1, i2, j1, j2, k1, k2, sy, sx, f);
}

// Dispatch on the order code; false (and nothing done) for an unsupported code.
template <class F>
bool by_order(i4 code, F&& f) {
    return kstr::stencil::with_half_width(kstr::stencil::half_width(code), std::forward<F>(f));
}

// Harmonic mean of four moduli: 1 / (mean of the reciprocals).
inline r4 hmean_inv(r4 a, r4 b, r4 c, r4 d) { return 0.25f * (1.0f / a + 1.0f / b + 1.0f / c + 1.0f / d); }

void release_all() {
    for (Array1<i4>* a : {&igx, &igy, &igz})
        if (a->allocated()) a->release();
    for (Array3<r4>* a : {&temp, &u, &v, &w, &tau_xx, &tau_yy, &tau_zz, &tau_xy, &tau_xz, &tau_yz, &total})
        if (a->allocated()) a->release();
}
struct ReleaseOnExit {
    ~ReleaseOnExit() { release_all(); }
};

// Sample index of step it, or 0 when the step records nothing.  State: reads dnt_mod.
i4 sample_of(i4 step) {
    if (dnt_mod == 1) return step;
    if (step % dnt_mod != 1) return 0;
    return (step - 1) / dnt_mod + 1;
}

void check_records(const fdmod3d& fdmod, const shot3d& shot, const std::string& who) {
    const auto& md = fdmod.model3d;
    const auto& fd = fdmod.fd3d;
    if (kstr::stencil::half_width(fd.FD_ORDER) == 0) refuse(who, kstr::stencil::unsupported_code(fd.FD_ORDER));
    kstr::frame::require_npml("module_e3d: " + who, fd.NPML, fd.FD_ORDER);
    if (!(md.DX > 0.0f) || !(md.DY > 0.0f) || !(md.DZ > 0.0f)) refuse(who, "DX, DY and DZ must be positive");
    if (!(fd.DT > 0.0f)) refuse(who, "DT must be positive");
    if (fd.NT < 0) refuse(who, kstr::text("NT ", fd.NT, " is negative"));
    const i4 dm = nint(shot.dt / fd.DT);
    if (dm < 1)
        refuse(who, kstr::text("the recording interval dt ", shot.dt, " is below one time step DT ", fd.DT));
    const kstr::frame::Frame3 frame =
        kstr::frame::make_frame3(md.NZ, md.NY, md.NX, fd.NPML, fd.FD_ORDER, fd.IsFS);
    const i4 n1 = static_cast<i4>(frame.nz_pml), n2 = static_cast<i4>(frame.ny_pml),
             n3 = static_cast<i4>(frame.nx_pml);
    const std::pair<const Array3<r4>*, const char*> grids[] = {{&md.den, "den"}, {&md.lambda, "lambda"}, {&md.mu, "mu"}};
    for (const auto& [g, name] : grids)
        if (!g->allocated() || !shape_is(*g, n1, n2, n3))
            refuse(who, kstr::text("the model grid ", name, " is not of the padded shape ", n1, " by ", n2, " by ",
                                   n3));
    for (i8 q = 0; q < md.den.size(); ++q)
        if (!(md.den.data()[q] > 0.0f)) refuse(who, kstr::text("the density is not positive at element ", q + 1));
    if (fd.IsFS)
        for (i4 ix = 1; ix <= n3; ++ix)
            for (i4 iy = 1; iy <= n2; ++iy)
                if (md.lambda(fd.NPML, iy, ix) + 2.0f * md.mu(fd.NPML, iy, ix) == 0.0f)
                    refuse(who, kstr::text("lambda + 2 mu is zero on the free-surface row at (y, x) = (", iy, ", ",
                                           ix, ")"));
    if (!fd.itopo.allocated() || fd.itopo.size(1) != n2 || fd.itopo.size(2) != n3)
        refuse(who, kstr::text("the surface rows itopo are not of the padded shape ", n2, " by ", n3));
    if (fd.NT > 0 && (!fdmod.source.wavelet.allocated() || fdmod.source.wavelet.size() < fd.NT))
        refuse(who, kstr::text("the wavelet holds fewer than NT = ", fd.NT, " samples"));
    const i4 need = fd.NT == 0 ? 0 : (dm == 1 ? fd.NT : (fd.NT - 1) / dm + 1);
    if (need > shot.nt)
        refuse(who, kstr::text("the gather holds ", shot.nt, " samples per trace, fewer than the ", need,
                               " recorded samples"));
}

void check_gather(const Array2<r4>& g, const shot3d& shot, const std::string& who, const char* name) {
    if (!g.allocated() || g.size(1) < shot.nt || g.size(2) < shot.ng)
        refuse(who, kstr::text("the gather matrix ", name, " is not allocated with ", shot.nt, " samples by ",
                               shot.ng, " traces"));
}

using elastic_watch::sci;

// Energy of the field at cell q: the velocities by the cell's density, the
// mean normal stress p by the bulk modulus lambda + 2 mu / 3, the deviatoric
// and shear stresses by mu (terms of a cell without that stiffness are left
// out).  State: reads the nine wavefields.
inline double cell_energy(i8 q, const r4* rho, const r4* la, const r4* g) {
    const r4 *pu = u.data(), *pv = v.data(), *pw = w.data(), *xx = tau_xx.data(), *yy = tau_yy.data(),
             *zz = tau_zz.data(), *xy = tau_xy.data(), *xz = tau_xz.data(), *yz = tau_yz.data();
    const double k = static_cast<double>(rho[q]) *
                     (static_cast<double>(pu[q]) * pu[q] + static_cast<double>(pv[q]) * pv[q] +
                      static_cast<double>(pw[q]) * pw[q]);
    const double a = xx[q], b = yy[q], c = zz[q], p = (a + b + c) / 3.0;
    const double m = g[q], bulk = static_cast<double>(la[q]) + 2.0 * m / 3.0;
    const double dev = (a - p) * (a - p) + (b - p) * (b - p) + (c - p) * (c - p);
    const double sh = static_cast<double>(xy[q]) * xy[q] + static_cast<double>(xz[q]) * xz[q] +
                      static_cast<double>(yz[q]) * yz[q];
    return 0.5 * k + (bulk > 0.0 ? 0.5 * p * p / bulk : 0.0) + (m > 0.0 ? (0.25 * dev + 0.5 * sh) / m : 0.0);
}

// Energy of the whole field: one partial sum per x plane, added in plane
// order, so the same bits for any thread count.
double field_energy(C3 den, C3 lambda, C3 mu) {
    const i8 plane = static_cast<i8>(nz_pml) * ny_pml;
    std::vector<double> part(static_cast<std::size_t>(nx_pml), 0.0);
    const r4 *rho = den.p, *la = lambda.p, *g = mu.p;
#pragma omp parallel for schedule(static)
    for (i4 i = 0; i < nx_pml; ++i) {
        double e = 0.0;
        for (i8 q = i * plane; q < (i + 1) * plane; ++q) e += cell_energy(q, rho, la, g);
        part[static_cast<std::size_t>(i)] = e;
    }
    double e = 0.0;
    for (const double x : part) e += x;
    return e;
}

// Cells (0-based offsets) the source of this run touches: its cell, and for
// "s" the cells of the couple's other velocities.  State: reads source_type,
// isx, isy, isz.
std::vector<i8> source_cells() {
    const i8 sy = nz_pml, sx = static_cast<i8>(nz_pml) * ny_pml;
    const i8 q = (isz - 1) + (isy - 1) * sy + (isx - 1) * sx;
    if (source_type == "s") return {q, q - 1, q - sy, q + sx};
    return {q};
}

// Injection of step it by the source kind, with the change of energy it
// makes at the cells it touches added to the budget.  State: reads
// source_type and the source cell; writes the wavefields it injects into.
void inject(r4 f, const std::vector<i8>& cells, const module_datatype::model3d& md, elastic_watch::EnergyBudget& b) {
    const auto at = [&]() {
        double e = 0.0;
        for (const i8 q : cells) e += cell_energy(q, md.den.data(), md.lambda.data(), md.mu.data());
        return e;
    };
    const double before = at();
    if (source_type == "p") add_source_p(f, tau_xx, tau_yy, tau_zz);
    else if (source_type == "tau_zz") add_source_tauzz(tau_zz, f);
    else if (source_type == "s") add_source_s(u, v, w, f);
    else if (source_type == "w") add_source_w(f, w);
    b.inject(before, at());
}

// Cell (z, y, x) of the largest |u|, |v| or |w|; (0, 0, 0) when one is not finite.
std::array<i4, 3> velocity_peak() {
    r4 best = -1.0f;
    std::array<i4, 3> at{0, 0, 0};
    for (i4 i = 1; i <= nx_pml; ++i)
        for (i4 j = 1; j <= ny_pml; ++j)
            for (i4 k = 1; k <= nz_pml; ++k) {
                const r4 a = std::max({std::fabs(u(k, j, i)), std::fabs(v(k, j, i)), std::fabs(w(k, j, i))});
                if (!std::isfinite(a)) return {0, 0, 0};
                if (a > best) {
                    best = a;
                    at = {k, j, i};
                }
            }
    return at;
}

// Largest stable time step of the grid.  A velocity-stress step pair with the
// damping factor a = 1 - dt d on both fields stays bounded while dt g <= 1 + a,
// i.e. dt <= 2 / (g + d), where (dt g)^2 bounds the spectral radius of the
// stress-to-velocity times the velocity-to-stress operator: its Gershgorin
// row sum at each velocity cell, the velocity's factor dt/dx / den times the
// sum over the stresses its stencil reads of |c_k| times their own row sums
// (normal stresses 2 S (|lambda + 2 mu| + 2 |lambda|), shear stresses 4 S mu
// at their harmonic mean, S the sum of |c_k|, all times dt/dx).  In a
// homogeneous medium it is the Courant limit g = 2 sqrt(3) S vp / dx; next to a
// contrast it takes the neighbours' moduli.  The smallest over the cells the
// kernels update: bulk without the damping, framed with it.
// State: reads fd_order, dt, dtdx, the padded sizes, temp.
struct StableStep {
    double bulk = 1.0e30, framed = 1.0e30;
};
StableStep stable_step(const module_datatype::model3d& md) {
    const i4 m = kstr::stencil::half_width(fd_order);
    StableStep st;
    if (m == 0) return st;
    const r4* c = kstr::stencil::sg_coef[m];
    double s = 0.0;
    for (i4 k = 0; k < m; ++k) s += std::fabs(c[k]);
    const i8 sy = nz_pml, sx = static_cast<i8>(nz_pml) * ny_pml, n = sx * nx_pml;
    const r4 *la = md.lambda.data(), *g = md.mu.data(), *rho = md.den.data(), *t = temp.data();
    const double r = dtdx;
    const auto normal = [&](i8 q) {
        if (q < 0 || q >= n) return 0.0;
        const double l = la[q] * r, mu = g[q] * r;
        return 2.0 * s * (std::fabs(l + 2.0 * mu) + 2.0 * std::fabs(l));
    };
    // Shear stress at q whose harmonic mean takes the cells q, q + h1, q + h2, q + h1 + h2.
    const auto shear = [&](i8 q, i8 h1, i8 h2) {
        if (q < 0 || q + h1 + h2 >= n) return 0.0;
        const double h = 0.25 * (1.0 / g[q] + 1.0 / g[q + h1] + 1.0 / g[q + h2] + 1.0 / g[q + h1 + h2]);
        return h > 0.0 && std::isfinite(h) ? 4.0 * s * r / h : 0.0;
    };
    const auto take = [&](double rsum, i8 q) {
        if (!(rsum > 0.0)) return;
        const double gq = std::sqrt(rsum) / dt, d = (1.0 - t[q]) / dt;
        st.bulk = std::min(st.bulk, 2.0 / gq);
        st.framed = std::min(st.framed, 2.0 / (gq + std::max(0.0, d)));
    };
    for (i4 i = m + 1; i <= nx_pml - m; ++i)
        for (i4 j = m + 1; j <= ny_pml - m; ++j)
            for (i4 k = m + 1; k <= nz_pml - m; ++k) {
                const i8 q = (k - 1) + (j - 1) * sy + (i - 1) * sx;
                double ru = 0.0, rv = 0.0, rw = 0.0;
                for (i4 kk = 1; kk <= m; ++kk) {
                    const double ck = std::fabs(c[kk - 1]);
                    ru += ck * (normal(q + kk * sx) + normal(q - (kk - 1) * sx) + shear(q + (kk - 1) * sy, sx, sy) +
                                shear(q - kk * sy, sx, sy) + shear(q + (kk - 1), sx, 1) + shear(q - kk, sx, 1));
                    rv += ck * (shear(q + (kk - 1) * sx, sx, sy) + shear(q - kk * sx, sx, sy) + normal(q + kk * sy) +
                                normal(q - (kk - 1) * sy) + shear(q + (kk - 1), sy, 1) + shear(q - kk, sy, 1));
                    rw += ck * (shear(q + (kk - 1) * sx, sx, 1) + shear(q - kk * sx, sx, 1) +
                                shear(q + (kk - 1) * sy, sy, 1) + shear(q - kk * sy, sy, 1) + normal(q + kk) +
                                normal(q - (kk - 1)));
                }
                take(2.0 * r / (rho[q] + rho[q + sx]) * ru, q);
                take(2.0 * r / (rho[q] + rho[q + sy]) * rv, q);
                take(2.0 * r / (rho[q] + rho[q + 1]) * rw, q);
            }
    return st;
}

// Ends a growing run: headline, the cell of the largest velocity, remedy.
// State: reads the wavefields, isfs, npml, fd_order, dt and what stable_step reads.
[[noreturn]] void stop_growing(const std::string& who, const std::string& headline,
                               const module_datatype::model3d& md) {
    const std::array<i4, 3> c = velocity_peak();
    const i4 m = kstr::stencil::half_width(fd_order);
    const bool at_surface = isfs && c[0] > 0 && c[0] <= npml + 2 * m + 2;
    const StableStep st = stable_step(md);
    refuse(who, kstr::text(headline,
                           c[0] > 0 ? kstr::text(", largest at cell (", c[0], ", ", c[1], ", ", c[2],
                                                 ") of the padded grid")
                                    : std::string(),
                           isfs ? kstr::text(" (the free surface is row ", npml, ")") : std::string(),
                           ": the scheme is unstable: ", elastic_watch::remedy(dt, st.framed, st.bulk, at_surface)));
}

// Refuses a field that went non-finite at the receivers.
void check_finite(const shot3d& shot, const std::string& who, i4 step_no, const module_datatype::model3d& md) {
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        const i4 a = igz(ig), b = igy(ig), c = igx(ig);
        if (!std::isfinite(u(a, b, c)) || !std::isfinite(v(a, b, c)) || !std::isfinite(w(a, b, c)))
            stop_growing(who, kstr::text("the wavefield is not finite at trace ", ig, " after step ", step_no), md);
    }
}

// Energy watch every energy_every steps and at the last, against the budget
// of the source's work.  The watch reads the fields only: a run it lets end
// is bit-equal to one without it.  State: reads what field_energy and
// stop_growing read.
void watch_energy(elastic_watch::EnergyBudget& b, i4 step_no, const module_datatype::model3d& md,
                  const std::string& who) {
    if (step_no % elastic_watch::energy_every != 0 && step_no != nt) return;
    const double e = field_energy(md.den, md.lambda, md.mu);
    if (!std::isfinite(e)) stop_growing(who, kstr::text("the wavefield is not finite at step ", step_no), md);
    if (b.grown(e)) stop_growing(who, elastic_watch::energy_headline(e, step_no, b), md);
    b.take(e, step_no);
}

}  // namespace

// ---------------------------------------------------------------------------
void nx_ny_nz_pml() {
    const kstr::frame::Frame3 frame = kstr::frame::make_frame3(nz, ny, nx, npml, fd_order, isfs);
    nx_pml = static_cast<i4>(frame.nx_pml);
    ny_pml = static_cast<i4>(frame.ny_pml);
    nz_pml = static_cast<i4>(frame.nz_pml);
    nxp = static_cast<i4>(frame.nxp);
    nyp = static_cast<i4>(frame.nyp);
    nzp = static_cast<i4>(frame.nzp);
    fs_thick = frame.fs_thick;
}

// Coefficients of the surface row npml for orders 24 to 28: r = lambda /
// (lambda + 2 mu) (0 where lambda + 2 mu is not positive) and the factors
// 2 dtdx / (den + den') of u and v, den' the next cell in x or y (0 on the
// grid's last column, which no kernel updates).  Released without model grids
// of the padded shape.
void surface_coefficients(const module_datatype::model3d& md) {
    for (Array2<r4>* a : {&fs_ratio, &fs_bu, &fs_bv})
        if (a->allocated()) a->release();
    if (npml < 1 || npml > nz_pml) return;
    for (const Array3<r4>* g : {&md.den, &md.lambda, &md.mu})
        if (!g->allocated() || !shape_is(*g, nz_pml, ny_pml, nx_pml)) return;
    for (Array2<r4>* a : {&fs_ratio, &fs_bu, &fs_bv}) a->allocate(ny_pml, nx_pml);
    const i4 s = npml;
    for (i4 x = 1; x <= nx_pml; ++x)
        for (i4 y = 1; y <= ny_pml; ++y) {
            const r4 p = md.lambda(s, y, x) + 2.0f * md.mu(s, y, x);
            fs_ratio(y, x) = p > 0.0f ? md.lambda(s, y, x) / p : 0.0f;
            fs_bu(y, x) = x < nx_pml ? dtdx / (md.den(s, y, x) + md.den(s, y, x + 1)) * 2.0f : 0.0f;
            fs_bv(y, x) = y < ny_pml ? dtdx / (md.den(s, y, x) + md.den(s, y + 1, x)) * 2.0f : 0.0f;
        }
}

void i_v_kernal(const module_datatype::model3d& md, const module_datatype::fd3d& fd, i8* mem) {
    dtdx = dt / dx;
    nx_ny_nz_pml();
    if (!fd.itopo.allocated() || fd.itopo.size(1) != ny_pml || fd.itopo.size(2) != nx_pml)
        kstr::fatal("module_e3d", "the surface rows itopo are not of the padded shape ", ny_pml, " by ", nx_pml);
    fs.allocate(ny_pml, nx_pml);
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iy = 1; iy <= ny_pml; ++iy) fs(iy, ix) = fd.itopo(iy, ix);
    surface_coefficients(md);
    Array3<r4> damp, kappa;
    damp.allocate(nz_pml, ny_pml, nx_pml);
    kappa.allocate(nz_pml, ny_pml, nx_pml);
    temp.allocate(nz_pml, ny_pml, nx_pml);
    count(mem, 3 * damp.size(), 1);
    if (!(vmin > 0.0f))
        std::cout << " VMIN = " << vmin << ": the absorbing frame does not damp (its damping grows with VMIN), so "
                     "waves reflect from the grid's sides and the record does not decay" << std::endl;
    module_boundary3d::abc_get_damp3d(nx, ny, nz, npml, dx, vmin, damp);
    for (i8 q = 0; q < damp.size(); ++q) {
        kappa.data()[q] = damp.data()[q] * dt;
        temp.data()[q] = 1.0f - kappa.data()[q];
    }
    count(mem, 2 * damp.size(), -1);
}

void initial_variables(const fdmod3d& fdmod, const shot3d& shot, i8* mem) {
    check_records(fdmod, shot, gather_name(shot));
    const auto& md = fdmod.model3d;
    const auto& fd = fdmod.fd3d;
    fd_order = fd.FD_ORDER;
    nt = fd.NT;
    nz = md.NZ;
    ny = md.NY;
    nx = md.NX;
    npml = fd.NPML;
    dt = fd.DT;
    dx = md.DX;
    dy = md.DY;
    dz = md.DZ;
    iswritedata = fd.IsWriteData;
    isfs = fd.IsFS;
    source_type = fd.SOURCE_TYPE;
    data_type = fd.DATA_TYPE;
    vmin = md.VMIN;
    dnt_mod = nint(shot.dt / fd.DT);
    i_v_kernal(md, fd, mem);
}

void finalize_variables() {
    for (Array1<i4>* a : {&igx, &igy, &igz}) a->release();
    for (Array3<r4>* a : {&temp, &u, &v, &w, &tau_xx, &tau_yy, &tau_zz, &tau_xy, &tau_xz, &tau_yz, &total})
        a->release();
}

// ---------------------------------------------------------------------------
// Velocity kernels.  State: each writes sp.
void e3d_abc_kernal_u_whole(V3 u_, C3 txx, C3 txy, C3 txz, C3 tmp, C3 den, r4 r, i4 nx_, i4 ny_, i4 nz_, i4 order,
                            lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : m + 1;
    if (m == 0) return;
    check({C3(u_), txx, txy, txz, tmp, den}, nx_, ny_, nz_, "e3d_abc_kernal_u_whole");
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = u_.p;
        const r4 *a = txx.p, *b = txy.p, *d = txz.p, *t = tmp.p, *rho = den.p;
        sweep(M, nx_ - M, M + 1, ny_ - M + 1, sp, nz_ - M + 1, sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) {
                return ((a[q + k * sx] - a[q - (k - 1) * sx]) + (b[q + (k - 1) * sy] - b[q - k * sy])) +
                       (d[q + (k - 1)] - d[q - k]);
            });
            o[q] = t[q] * o[q] + r / (rho[q] + rho[q + sx]) * 2.0f * s;
        });
    });
}

void e3d_abc_kernal_v_whole(i4 order, V3 v_, C3 txy, C3 tyy, C3 tyz, C3 tmp, C3 den, r4 r, i4 nx_, i4 ny_, i4 nz_,
                            lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : m + 1;
    if (m == 0) return;
    check({C3(v_), txy, tyy, tyz, tmp, den}, nx_, ny_, nz_, "e3d_abc_kernal_v_whole");
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = v_.p;
        const r4 *a = txy.p, *b = tyy.p, *d = tyz.p, *t = tmp.p, *rho = den.p;
        sweep(M + 1, nx_ - M + 1, M, ny_ - M, sp, nz_ - M + 1, sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) {
                return ((a[q + (k - 1) * sx] - a[q - k * sx]) + (b[q + k * sy] - b[q - (k - 1) * sy])) +
                       (d[q + (k - 1)] - d[q - k]);
            });
            o[q] = t[q] * o[q] + r / (rho[q] + rho[q + sy]) * 2.0f * s;
        });
    });
}

void e3d_abc_kernal_w_whole(i4 nx_, i4 ny_, i4 nz_, V3 w_, C3 txz, C3 tyz, C3 tzz, C3 tmp, C3 den, r4 r, i4 order,
                            lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : m;
    if (m == 0) return;
    check({C3(w_), txz, tyz, tzz, tmp, den}, nx_, ny_, nz_, "e3d_abc_kernal_w_whole");
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = w_.p;
        const r4 *a = txz.p, *b = tyz.p, *d = tzz.p, *t = tmp.p, *rho = den.p;
        sweep(M + 1, nx_ - M + 1, M + 1, ny_ - M + 1, sp, nz_ - M, sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) {
                return ((a[q + (k - 1) * sx] - a[q - k * sx]) + (b[q + (k - 1) * sy] - b[q - k * sy])) +
                       (d[q + k] - d[q - (k - 1)]);
            });
            o[q] = t[q] * o[q] + r / (rho[q] + rho[q + 1]) * 2.0f * s;
        });
    });
}

void e3d_abc_kernal_totalstress_whole(V3 tot, C3 u_, C3 v_, C3 w_, C3 lambda, r4 r, i4 nx_, i4 ny_, i4 nz_, i4 order,
                                      lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : m + 1;
    if (m == 0) return;
    check({C3(tot), u_, v_, w_, lambda}, nx_, ny_, nz_, "e3d_abc_kernal_totalstress_whole");
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = tot.p;
        const r4 *a = u_.p, *b = v_.p, *d = w_.p, *l = lambda.p;
        sweep(M + 1, nx_ - M + 1, M + 1, ny_ - M + 1, sp, nz_ - M + 1, sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) {
                return ((a[q + (k - 1) * sx] - a[q - k * sx]) + (b[q + (k - 1) * sy] - b[q - k * sy])) +
                       (d[q + (k - 1)] - d[q - k]);
            });
            o[q] = l[q] * r * s;
        });
    });
}

// ---------------------------------------------------------------------------
// Normal stresses: (temp old + total) + (mu (2 dtdx)) S, S the backward
// difference of the own velocity along the own axis at stride st.
namespace {
void normal_stress(const char* name, C3 tot, C3 vel, V3 tau, C3 tmp, C3 mu, r4 r, i4 nx_, i4 ny_, i4 nz_, i4 order,
                   lg fs_on, i4 frame, int axis) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : m + 1;
    if (m == 0) return;
    check({tot, vel, C3(tau), tmp, mu}, nx_, ny_, nz_, name);
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    const i8 st = axis == 0 ? sx : axis == 1 ? sy : 1;
    const r4 r2 = 2.0f * r;
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = tau.p;
        const r4 *a = vel.p, *tt = tot.p, *t = tmp.p, *g = mu.p;
        sweep(M + 1, nx_ - M + 1, M + 1, ny_ - M + 1, sp, nz_ - M + 1, sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) { return a[q + (k - 1) * st] - a[q - k * st]; });
            o[q] = (t[q] * o[q] + tt[q]) + ((g[q] * r2) * s);
        });
    });
}
}  // namespace

void e3d_abc_kernal_tauxx_whole(C3 tot, i4 order, C3 u_, V3 txx, C3 tmp, C3 mu, r4 r, i4 nx_, i4 ny_, i4 nz_,
                                lg fs_on, i4 frame) {
    normal_stress("e3d_abc_kernal_tauxx_whole", tot, u_, txx, tmp, mu, r, nx_, ny_, nz_, order, fs_on, frame, 0);
}
void e3d_abc_kernal_tauyy_whole(i4 order, C3 tot, C3 v_, V3 tyy, C3 tmp, C3 mu, r4 r, i4 nx_, i4 ny_, i4 nz_,
                                lg fs_on, i4 frame) {
    normal_stress("e3d_abc_kernal_tauyy_whole", tot, v_, tyy, tmp, mu, r, nx_, ny_, nz_, order, fs_on, frame, 1);
}
void e3d_abc_kernal_tauzz_whole(i4 nx_, i4 ny_, i4 nz_, C3 tot, C3 w_, V3 tzz, C3 tmp, C3 mu, r4 r, i4 order,
                                lg fs_on, i4 frame) {
    normal_stress("e3d_abc_kernal_tauzz_whole", tot, w_, tzz, tmp, mu, r, nx_, ny_, nz_, order, fs_on, frame, 2);
}

// Shear stresses: temp tau + (dtdx / h) S, h the mean of the reciprocal moduli
// of the four cells around the edge.  S differentiates a along axis ka and b
// along axis kb (0 z, 1 y, 2 x); the two axes differentiated run M .. n-M, the
// third 1 .. n, and depth starts at the surface frame with fs_on.
namespace {
void shear_stress(const char* name, i4 order, V3 tau, C3 a_, C3 b_, C3 tmp, C3 mu, r4 r, i4 nx_, i4 ny_, i4 nz_,
                  lg fs_on, i4 frame, int ka, int kb) {
    const i4 m = kstr::stencil::half_width(order);
    const auto on = [&](int k) { return ka == k || kb == k; };
    sp = fs_on ? frame : on(0) ? m : 1;
    if (m == 0) return;
    check({C3(tau), a_, b_, tmp, mu}, nx_, ny_, nz_, name);
    const i8 sy = nz_, sx = static_cast<i8>(nz_) * ny_;
    const auto stride = [&](int k) { return k == 0 ? i8{1} : k == 1 ? sy : sx; };
    const i8 sa = stride(ka), sb = stride(kb), h1 = stride(std::max(ka, kb)), h2 = stride(std::min(ka, kb));
    by_order(order, [&](auto mm) {
        constexpr int M = decltype(mm)::value;
        const r4* c = kstr::stencil::sg_coef[M];
        r4* __restrict o = tau.p;
        const r4 *a = a_.p, *b = b_.p, *t = tmp.p, *g = mu.p;
        const auto lo = [&](int k) -> i8 { return on(k) ? M : 1; };
        const auto hi = [&](int k, i4 n) -> i8 { return on(k) ? n - M : n; };
        sweep(lo(2), hi(2, nx_), lo(1), hi(1, ny_), sp, hi(0, nz_), sy, sx, [&](i8 q) {
            const r4 s = weighted<M>(c, [&](i8 k) {
                return (a[q + k * sa] - a[q - (k - 1) * sa]) + (b[q + k * sb] - b[q - (k - 1) * sb]);
            });
            const r4 h = hmean_inv(g[q], g[q + h1], g[q + h2], g[q + h2 + h1]);
            o[q] = t[q] * o[q] + (r / h) * s;
        });
    });
}
}  // namespace

void e3d_abc_kernal_tauxy_whole(i4 order, i4 nx_, V3 txy, C3 u_, C3 v_, C3 tmp, C3 mu, r4 r, i4 ny_, i4 nz_,
                                lg fs_on, i4 frame) {
    shear_stress("e3d_abc_kernal_tauxy_whole", order, txy, u_, v_, tmp, mu, r, nx_, ny_, nz_, fs_on, frame, 1, 2);
}
void e3d_abc_kernal_tauxz_whole(i4 order, i4 nx_, i4 ny_, i4 nz_, V3 txz, C3 u_, C3 w_, C3 tmp, C3 mu, r4 r,
                                lg fs_on, i4 frame) {
    shear_stress("e3d_abc_kernal_tauxz_whole", order, txz, u_, w_, tmp, mu, r, nx_, ny_, nz_, fs_on, frame, 0, 2);
}
void e3d_abc_kernal_tauyz_whole(i4 order, i4 nx_, i4 ny_, V3 tyz, i4 nz_, C3 v_, C3 w_, C3 tmp, C3 mu, r4 r,
                                lg fs_on, i4 frame) {
    shear_stress("e3d_abc_kernal_tauyz_whole", order, tyz, w_, v_, tmp, mu, r, nx_, ny_, nz_, fs_on, frame, 1, 0);
}

// ---------------------------------------------------------------------------
void setup_source_receiver(const shot3d& shot, i8* mem, std::string_view gather) {
    const std::string who = gather.empty() ? std::string("the gather") : std::string(gather);
    for (const Array1<r4>* p : {&shot.xs, &shot.ys, &shot.zs})
        if (!p->allocated() || p->size() < 1) refuse(who, "no source position");
    if (shot.ng < 0) refuse(who, "negative trace count");
    for (const Array1<r4>* p : {&shot.xg, &shot.yg, &shot.zg})
        if (shot.ng > 0 && (!p->allocated() || p->size() < shot.ng))
            refuse(who, kstr::text("fewer receiver positions than its ", shot.ng, " traces"));
    igx.allocate(shot.ng);
    igy.allocate(shot.ng);
    igz.allocate(shot.ng);
    count(mem, 3 * static_cast<i8>(shot.ng), 1);
    isx = npml + static_cast<i4>(shot.xs(1) / dx) + 1;
    isy = npml + static_cast<i4>(shot.ys(1) / dy) + 1;
    isz = npml + static_cast<i4>(shot.zs(1) / dz) + 1;
    std::cout << " isx = " << isx << '\n' << " isy = " << isy << '\n' << " isz = " << isz << std::endl;
    const auto inside = [](i4 k, i4 j, i4 i) {
        return k >= 1 && k <= nz_pml && j >= 1 && j <= ny_pml && i >= 1 && i <= nx_pml;
    };
    if (!inside(isz, isy, isx))
        refuse(who, kstr::text("the source cell (", isz, ", ", isy, ", ", isx, ") lies outside the padded grid"));
    if (isz == fs(isy, isx)) isz = isz + 1;
    if (!inside(isz, isy, isx)) refuse(who, "the source cell moved below the surface lies outside the padded grid");
    if (source_type == "s" && (isz < 2 || isy < 2 || isx > nx_pml - 1))
        refuse(who, kstr::text("the \"s\" source at cell (", isz, ", ", isy, ", ", isx, ") needs its neighbour "
                               "cells inside the padded grid"));
#pragma omp parallel for schedule(static)
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        igx(ig) = npml + static_cast<i4>(shot.xg(ig) / dx) + 1;
        igy(ig) = npml + static_cast<i4>(shot.yg(ig) / dy) + 1;
        igz(ig) = npml + static_cast<i4>(shot.zg(ig) / dz) + 1;
    }
    for (i4 ig = 1; ig <= shot.ng; ++ig)
        if (!inside(igz(ig), igy(ig), igx(ig)))
            refuse(who, kstr::text("trace ", ig, ": the receiver cell (", igz(ig), ", ", igy(ig), ", ", igx(ig),
                                   ") lies outside the padded grid"));
}

void add_source_p(r4 f, V3 txx, V3 tyy, V3 tzz) {
    txx(isz, isy, isx) += f;
    tyy(isz, isy, isx) += f;
    tzz(isz, isy, isx) += f;
}
void add_source_tauzz(V3 tzz, r4 f) { tzz(isz, isy, isx) += f; }
void add_source_s(V3 u_, V3 v_, V3 w_, r4 f) {
    u_(isz, isy, isx) += f;
    v_(isz, isy, isx) += f;
    w_(isz, isy, isx) += f;
    u_(isz - 1, isy, isx) -= f;
    v_(isz, isy - 1, isx) -= f;
    w_(isz, isy, isx + 1) += f;
}
void add_source_w(r4 f, V3 w_) { w_(isz, isy, isx) += f; }

// Free surface on row npml.  Order 22 images the stresses about the surface
// and sets the velocities of the row above from zero traction.  The longer
// stencils of orders 24 to 28 reach several rows above the surface, where
// imaged stresses and extrapolated velocities break the balance of the two
// half steps and a surface mode grows.  For them the surface bounds the
// discrete energy instead: every field above row npml stays zero, so each half
// step is the negative transpose of the other; the surface row (u, v, tau_xx,
// tau_yy, tau_xy) holds half a cell, which doubles the vertical shear terms of
// u and v there; tau_zz is zero on it, so tau_xx and tau_yy carry the
// plane-stress moduli (tau_xx minus r tau_zz, r = lambda / (lambda + 2 mu),
// after the stress step).  The energy of the discrete field then cannot grow,
// whatever the model.
void add_fs_stress(V3 txz, V3 tyz, V3 tzz, i4) {
    const i4 s = npml;
    if (fs_thick >= 2) {
        need_surface_coefficients("add_fs_stress");
        r4 *xx = tau_xx.data(), *yy = tau_yy.data(), *zz = tzz.p;
        const i8 sy = nz_pml, sx = static_cast<i8>(nz_pml) * ny_pml;
        for (i4 x = 1; x <= nx_pml; ++x)
            for (i4 y = 1; y <= ny_pml; ++y) {
                const i8 q = (s - 1) + (y - 1) * sy + (x - 1) * sx;
                const r4 r = fs_ratio(y, x);
                xx[q] -= r * zz[q];
                yy[q] -= r * zz[q];
                zz[q] = 0.0f;
            }
        return;
    }
    for (i4 iz = 1; iz <= fs_thick; ++iz) {
        for (i4 x = 1; x <= nx_pml; ++x)
            for (i4 y = 1; y <= ny_pml; ++y) {
                tzz(s, y, x) = 0.0f;
                tzz(s - iz, y, x) = -tzz(s + iz, y, x);
            }
        for (i4 x = 1; x <= nx_pml; ++x)
            for (i4 y = 1; y <= ny_pml; ++y) txz(s - iz, y, x) = -txz(s + iz - 1, y, x);
        for (i4 x = 1; x <= nx_pml; ++x)
            for (i4 y = 1; y <= ny_pml; ++y) tyz(s - iz, y, x) = -tyz(s + iz - 1, y, x);
    }
}

// Order 22: columns whose lateral stencil would leave the grid keep their
// zero.  Orders 24 to 28: the second vertical shear term of u and v on the
// surface row, over the columns the velocity kernels update.
void add_fs_vel(V3 u_, V3 v_, V3 w_, C3 lambda, C3 mu, i4) {
    const i4 s = npml;
    if (fs_thick >= 2) {
        need_surface_coefficients("add_fs_vel");
        const i4 m = fs_thick;
        const r4* c = kstr::stencil::sg_coef[m];
        for (i4 x = m; x <= nx_pml - m; ++x)
            for (i4 y = m + 1; y <= ny_pml - m + 1; ++y) {
                r4 a = 0.0f;
                for (i4 k = 1; k <= m; ++k) a += c[k - 1] * tau_xz(s + k - 1, y, x);
                u_(s, y, x) += fs_bu(y, x) * a;
            }
        for (i4 x = m + 1; x <= nx_pml - m + 1; ++x)
            for (i4 y = m; y <= ny_pml - m; ++y) {
                r4 b = 0.0f;
                for (i4 k = 1; k <= m; ++k) b += c[k - 1] * tau_yz(s + k - 1, y, x);
                v_(s, y, x) += fs_bv(y, x) * b;
            }
        return;
    }
    for (i4 iz = 1; iz <= fs_thick; ++iz)
        for (i4 x = std::max(2, iz + 1); x <= std::min(nx_pml - 1, nx_pml - iz); ++x)
            for (i4 y = std::max(2, iz + 1); y <= std::min(ny_pml - 1, ny_pml - iz); ++y) {
                const r4 r = lambda(s, y, x) / (2.0f * mu(s, y, x) + lambda(s, y, x));
                w_(s - iz, y, x) = w_(s + iz - 1, y, x) + r * ((u_(s, y, x + iz - 1) - u_(s, y, x - iz)) +
                                                              (v_(s, y + iz - 1, x) - v_(s, y - iz, x)));
                u_(s - iz, y, x) = u_(s + iz - 1, y, x) + u_(s + iz, y, x) - u_(s - iz + 1, y, x) +
                                   (w_(s, y, x + iz) - w_(s, y, x - iz + 1)) +
                                   (w_(s - 1, y, x + iz) - w_(s - 1, y, x - iz + 1));
                v_(s - iz, y, x) = v_(s + iz - 1, y, x) + v_(s + iz, y, x) - v_(s - iz + 1, y, x) +
                                   (w_(s, y + iz, x) - w_(s, y - iz + 1, x)) +
                                   (w_(s - 1, y + iz, x) - w_(s - 1, y - iz + 1, x));
            }
}

void store_data_w(C3 w_, View<r4, 2> data_w, i4 ng, i4 it) {
    const i4 k = sample_of(it);
    if (k == 0) return;
    for (i4 ig = 1; ig <= ng; ++ig) data_w(k, ig) = w_(igz(ig), igy(ig), igx(ig));
}
void store_data_uvw(C3 u_, C3 v_, C3 w_, View<r4, 2> data_u, View<r4, 2> data_v, View<r4, 2> data_w, i4 ng, i4 it) {
    const i4 k = sample_of(it);
    if (k == 0) return;
    for (i4 ig = 1; ig <= ng; ++ig) {
        data_u(k, ig) = u_(igz(ig), igy(ig), igx(ig));
        data_v(k, ig) = v_(igz(ig), igy(ig), igx(ig));
        data_w(k, ig) = w_(igz(ig), igy(ig), igx(ig));
    }
}

// ---------------------------------------------------------------------------
void velocity_half_step(const module_datatype::model3d& md) {
    e3d_abc_kernal_u_whole(u, tau_xx, tau_xy, tau_xz, temp, md.den, dtdx, nx_pml, ny_pml, nz_pml, fd_order, isfs,
                           npml);
    e3d_abc_kernal_v_whole(fd_order, v, tau_xy, tau_yy, tau_yz, temp, md.den, dtdx, nx_pml, ny_pml, nz_pml, isfs,
                           npml);
    e3d_abc_kernal_w_whole(nx_pml, ny_pml, nz_pml, w, tau_xz, tau_yz, tau_zz, temp, md.den, dtdx, fd_order, isfs,
                           npml);
    if (isfs) add_fs_vel(u, v, w, md.lambda, md.mu, fd_order);
}

void stress_half_step(const module_datatype::model3d& md) {
    e3d_abc_kernal_totalstress_whole(total, u, v, w, md.lambda, dtdx, nx_pml, ny_pml, nz_pml, fd_order, isfs, npml);
    e3d_abc_kernal_tauxx_whole(total, fd_order, u, tau_xx, temp, md.mu, dtdx, nx_pml, ny_pml, nz_pml, isfs, npml);
    e3d_abc_kernal_tauyy_whole(fd_order, total, v, tau_yy, temp, md.mu, dtdx, nx_pml, ny_pml, nz_pml, isfs, npml);
    e3d_abc_kernal_tauzz_whole(nx_pml, ny_pml, nz_pml, total, w, tau_zz, temp, md.mu, dtdx, fd_order, isfs, npml);
    e3d_abc_kernal_tauxy_whole(fd_order, nx_pml, tau_xy, u, v, temp, md.mu, dtdx, ny_pml, nz_pml, isfs, npml);
    e3d_abc_kernal_tauxz_whole(fd_order, nx_pml, ny_pml, nz_pml, tau_xz, u, w, temp, md.mu, dtdx, isfs, npml);
    e3d_abc_kernal_tauyz_whole(fd_order, nx_pml, ny_pml, tau_yz, nz_pml, v, w, temp, md.mu, dtdx, isfs, npml);
    if (isfs) add_fs_stress(tau_xz, tau_yz, tau_zz, fd_order);
}

// ---------------------------------------------------------------------------
void modeling(const fdmod3d& fdmod, shot3d& shot, std::string_view file_w, std::string_view file_v,
              std::string_view file_u, i8* mem) {
    const std::string who = gather_name(shot);
    ReleaseOnExit release;
    initial_variables(fdmod, shot, mem);
    const auto& md = fdmod.model3d;
    const bool kind_w = data_type == "w", kind_uvw = data_type == "uvw";
    elastic_io::TraceFile fw("module_e3d"), fv("module_e3d"), fu("module_e3d");
    if (iswritedata) {
        if (kind_w || kind_uvw) fw.open(file_w);
        if (kind_uvw) {
            fv.open(file_v);
            fu.open(file_u);
        }
    } else {
        if (shot.data.allocated()) shot.data.fill(0.0f);
        if (kind_w || kind_uvw) check_gather(shot.data_w, shot, who, "data_w");
        if (kind_uvw) {
            check_gather(shot.data_u, shot, who, "data_u");
            check_gather(shot.data_v, shot, who, "data_v");
        }
    }
    setup_source_receiver(shot, mem, who);
    for (Array3<r4>* a : {&tau_xx, &tau_yy, &tau_zz, &tau_xy, &tau_xz, &tau_yz, &u, &v, &w, &total})
        a->allocate(nz_pml, ny_pml, nx_pml);
    elastic_watch::EnergyBudget energy;
    const std::vector<i8> at_source = source_cells();
    for (i4 it = 1; it <= nt; ++it) {
        if (it % 100 == 1)
            std::cout << " The process has finished" << static_cast<r4>(it) / static_cast<r4>(nt) * 100.0f << "%"
                      << std::endl;
        inject(fdmod.source.wavelet(it), at_source, md, energy);
        velocity_half_step(md);
        stress_half_step(md);
        watch_energy(energy, it, md, who);
        const i4 k = sample_of(it);
        if (k == 0) continue;
        if (!iswritedata) {
            if (kind_w) store_data_w(w, shot.data_w, shot.ng, it);
            else if (kind_uvw) store_data_uvw(u, v, w, shot.data_u, shot.data_v, shot.data_w, shot.ng, it);
        } else if (kind_w || kind_uvw) {
            for (i4 ig = 1; ig <= shot.ng; ++ig) {
                const i8 rec = static_cast<i8>(ig - 1) * shot.nt + k;
                const i4 a = igz(ig), b = igy(ig), c = igx(ig);
                fw.write(rec, w(a, b, c));
                if (kind_uvw) {
                    fv.write(rec, v(a, b, c));
                    fu.write(rec, u(a, b, c));
                }
            }
        }
        check_finite(shot, who, it, md);
    }
    fw.close();
    fv.close();
    fu.close();
}

}  // namespace module_e3d
