// 2D elastic velocity-stress modelling of one gather.
#include "module_e2d.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_boundary2d.hpp"
#include "elastic_trace_file.hpp"
#include "elastic_watch.hpp"

namespace module_e2d {

using kstr::i8;
using module_datatype::fdmod2d;
using module_datatype::shot2d;
using module_datatype::wfstore2d;

i4 nx = 0, nz = 0, npml = 0, nx_pml = 0, nz_pml = 0, nt = 0, fd_order = 0, dnt_mod = 0;
r4 dx = 0, dt = 0, dtdx = 0, vmin = 0;
lg isfs = false, iswritedata = false;
kstr::str100 source_type, data_type;
Array1<i4> fs, igx, igz;
i4 isx = 0, isz = 0;
Array2<r4> alpha_vel, alpha_lambda, alpha_mu, temp;
Array2<r4> u, w, tau_xx, tau_zz, tau_xz;
i4 sp = 0;

namespace {

[[noreturn]] void refuse(const std::string& who, const std::string& what) {
    kstr::fatal("module_e2d", who, ": ", what);
}

std::string gather_name(const shot2d& shot) {
    if (shot.sid.allocated() && shot.sid.size() >= 1) return kstr::text("gather of source id ", shot.sid(1));
    return "the gather";
}

using elastic_watch::sci;

// nint with halves away from zero.
i4 nint(r4 x) { return static_cast<i4>(std::lround(x)); }

// Cell of a position: npml + 1 + int(pos/dx), truncating toward zero.
i4 cell(r4 pos, r4 h) { return npml + 1 + static_cast<i4>(pos / h); }

// Flat 0-based offset of (iz, ix) in a grid of leading dimension ld.
inline i8 at(i8 iz, i8 ix, i8 ld) { return (iz - 1) + (ix - 1) * ld; }

bool shape_is(View<const r4, 2> a, i4 n1, i4 n2) { return a.size(1) == n1 && a.size(2) == n2 && a.contiguous(); }

void check_extents(View<const r4, 2> a, i4 n1, i4 n2, const char* what) {
    if (!shape_is(a, n1, n2))
        kstr::fatal("module_e2d", "kernel array ", what, " is ", a.size(1), " by ", a.size(2), ", not the padded ",
                    n1, " by ", n2);
}

}  // namespace
}  // namespace module_e2d

#define KSTR_ISA_BODY "e2d_kernels.hpp"
#include "kstr_isa_copies.hpp"

namespace module_e2d {
namespace {

i4 start_row(i4 m, lg fs_on, i4 frame) { return fs_on ? frame : m + 1; }

// Sample index of step it, or 0 when the step records nothing.
// State: reads dnt_mod.
i4 sample_of(i4 step) {
    if (dnt_mod == 1) return step;
    if (step % dnt_mod != 1) return 0;
    return (step - 1) / dnt_mod + 1;
}

// Checks of the gather's records before any grid is built.
void check_records(const fdmod2d& fdmod, const shot2d& shot, const std::string& who) {
    const auto& md = fdmod.model2d;
    const auto& fd = fdmod.fd2d;
    if (kstr::stencil::half_width(fd.FD_ORDER) == 0) refuse(who, kstr::stencil::unsupported_code(fd.FD_ORDER));
    kstr::frame::require_npml("module_e2d: " + who, fd.NPML, fd.FD_ORDER);
    if (!(md.DX > 0.0f)) refuse(who, "DX must be positive");
    if (!(fd.DT > 0.0f)) refuse(who, "DT must be positive");
    if (fd.NT < 0) refuse(who, kstr::text("NT ", fd.NT, " is negative"));
    const i4 dm = nint(shot.dt / fd.DT);
    if (dm < 1) refuse(who, kstr::text("the recording interval dt ", shot.dt, " is below one time step DT ", fd.DT));
    const kstr::frame::Frame2 frame = kstr::frame::make_frame2(md.NZ, md.NX, fd.NPML, fd.FD_ORDER, fd.IsFS);
    const i4 n1 = static_cast<i4>(frame.nz_pml), n2 = static_cast<i4>(frame.nx_pml);
    const std::pair<const Array2<r4>*, const char*> grids[] = {
        {&md.vp, "vp"}, {&md.vs, "vs"}, {&md.den, "den"}, {&md.lambda, "lambda"}, {&md.mu, "mu"}};
    for (const auto& [g, name] : grids) {
        if (!g->allocated() || !shape_is(*g, n1, n2))
            refuse(who, kstr::text("the model grid ", name, " is not of the padded shape ", n1, " by ", n2));
        for (i4 ix = 1; ix <= n2; ++ix)
            for (i4 iz = 1; iz <= n1; ++iz)
                if (!std::isfinite((*g)(iz, ix)))
                    refuse(who, kstr::text("the model grid ", name, " holds ", (*g)(iz, ix), " at cell (", iz, ", ",
                                           ix, ")"));
    }
    if (!fd.itopo.allocated() || fd.itopo.size() < n2)
        refuse(who, kstr::text("the surface rows itopo hold fewer than the ", n2, " padded columns"));
    if (fd.NT > 0 && (!fdmod.source.wavelet.allocated() || fdmod.source.wavelet.size() < fd.NT))
        refuse(who, kstr::text("the wavelet holds fewer than NT = ", fd.NT, " samples"));
    for (i4 it = 1; it <= fd.NT; ++it)
        if (!std::isfinite(fdmod.source.wavelet(it)))
            refuse(who, kstr::text("the wavelet sample ", it, " is ", fdmod.source.wavelet(it), ", not finite"));
    const i4 need = fd.NT == 0 ? 0 : (dm == 1 ? fd.NT : (fd.NT - 1) / dm + 1);
    if (need > shot.nt)
        refuse(who, kstr::text("the gather holds ", shot.nt, " samples per trace, fewer than the ", need,
                               " recorded samples"));
}

// Gathers the in-memory recording writes must hold (nt, ng).
void check_gather(const Array2<r4>& g, const shot2d& shot, const std::string& who, const char* name) {
    if (!g.allocated() || g.size(1) < shot.nt || g.size(2) < shot.ng)
        refuse(who, kstr::text("the gather matrix ", name, " is not allocated with ", shot.nt, " samples by ",
                               shot.ng, " traces"));
}

void release_all() {
    for (Array1<i4>* a : {&igx, &igz, &fs})
        if (a->allocated()) a->release();
    for (Array2<r4>* a : {&alpha_vel, &alpha_lambda, &alpha_mu, &temp, &u, &w, &tau_xx, &tau_zz, &tau_xz})
        if (a->allocated()) a->release();
}

// Releases the module grids when the driver leaves, also through a fatal
// error that a test turns into an exception.
struct ReleaseOnExit {
    ~ReleaseOnExit() { release_all(); }
};

// Injection of step it by the source kind.  State: reads source_type, isx, isz.
void inject(r4 s) {
    if (source_type == "P") add_source_p(tau_xx, tau_zz, s);
    else if (source_type == "tau_zz") add_source_tauzz(tau_zz, s);
    else if (source_type == "S") add_source_s(s, u, w);
    else if (source_type == "w") add_source_w(s, w);
}

// Energy of the field as the scheme weighs it: the velocities by density
// (1 / alpha_vel), the mean normal stress p = (tau_xx + tau_zz) / 2 by the
// bulk modulus lambda + mu, the deviatoric (tau_xx - tau_zz) / 2 and the
// shear stress by mu, each cell by its own coefficients as the kernels use
// them (times dt/dx, which is one factor for every term).  Stresses of a cell
// without stiffness in a term do not move and are left out.  Twice the
// energy of the cell at offset i.
// State: reads u, w, tau_xx, tau_zz, tau_xz, alpha_vel, alpha_lambda, alpha_mu.
inline double cell_energy2(i8 i, const r4* pu, const r4* pw, const r4* pxx, const r4* pzz, const r4* pxz,
                           const r4* av, const r4* al, const r4* am) {
    const double k = (static_cast<double>(pu[i]) * pu[i] + static_cast<double>(pw[i]) * pw[i]) / av[i];
    const double pm = 0.5 * (static_cast<double>(pxx[i]) + pzz[i]), q = 0.5 * (static_cast<double>(pxx[i]) - pzz[i]);
    const double bulk = static_cast<double>(al[i]) + am[i], mu = am[i];
    return k + (bulk > 0.0 ? pm * pm / bulk : 0.0) +
           (mu > 0.0 ? (q * q + static_cast<double>(pxz[i]) * pxz[i]) / mu : 0.0);
}

double field_energy() {
    const i8 n = static_cast<i8>(nz_pml) * nx_pml;
    const r4 *pu = u.data(), *pw = w.data(), *pxx = tau_xx.data(), *pzz = tau_zz.data(), *pxz = tau_xz.data();
    const r4 *av = alpha_vel.data(), *al = alpha_lambda.data(), *am = alpha_mu.data();
    double e = 0.0;
#pragma omp simd reduction(+ : e)
    for (i8 i = 0; i < n; ++i) e += cell_energy2(i, pu, pw, pxx, pzz, pxz, av, al, am);
    return 0.5 * e;
}

// Energy of the cells the source touches: its cell, and for "S" the cells of
// the couple's other velocities.  State: reads source_type, isx, isz and what
// field_energy reads.
double source_energy() {
    const i8 q = at(isz, isx, nz_pml);
    const i8 cells[3] = {q, q - 1, q + nz_pml};
    const int n = source_type == "S" ? 3 : 1;
    double e = 0.0;
    for (int k = 0; k < n; ++k)
        e += cell_energy2(cells[k], u.data(), w.data(), tau_xx.data(), tau_zz.data(), tau_xz.data(), alpha_vel.data(),
                          alpha_lambda.data(), alpha_mu.data());
    return 0.5 * e;
}

// One time step without recording; the injection's change of the energy at
// the source joins the budget.  State: reads the coefficient grids and
// settings; writes the five wavefields, sp.
void step(r4 s, elastic_watch::EnergyBudget& budget) {
    const double before = source_energy();
    inject(s);
    budget.inject(before, source_energy());
    e2d_abc_kernal_vel_working(u, w, tau_xx, tau_xz, tau_zz, temp, alpha_vel, nz_pml, nx_pml, fd_order, isfs, npml);
    if (isfs) add_fs_vel();
    e2d_abc_kernal_stress_working(u, w, tau_xx, tau_xz, tau_zz, temp, alpha_lambda, alpha_mu, nz_pml, nx_pml,
                                  fd_order, isfs, npml);
    if (isfs) add_fs_stress();
}

void allocate_fields() {
    for (Array2<r4>* a : {&tau_xx, &tau_xz, &tau_zz, &u, &w}) a->allocate(nz_pml, nx_pml);
}

// Largest stable time step of the grid.  A velocity-stress step pair with
// the damping factor a = 1 - dt d on both fields stays bounded while
// dt g <= 1 + a, i.e. dt <= 2 / (g + d), where (dt g)^2 bounds the spectral
// radius of the stress-to-velocity times the velocity-to-stress operator.
// The bound is the Gershgorin row sum of that product at each velocity cell:
// alpha_vel times the sum over the stresses its stencil reads of |c_k| times
// their own row sums (tau_xx, tau_zz: 2 S (|lambda + 2 mu| + |lambda|),
// tau_xz: 4 S |mu|, S the sum of |c_k|, all times dt/dx).  In a homogeneous
// medium it is the bulk Courant limit g = 2 sqrt(2) S vp / dx; next to a
// contrast (vs = 0 beside a solid, a stiff cell beside a light one) it takes
// the neighbours' moduli, which the cell's own vp misses.  Without damping
// (d = 0) the bulk limit; the frame lowers it by about sqrt(1 - dt d0) at its
// largest damping d0.  The smallest over the cells the kernels update.
// State: reads fd_order, dt, nz_pml, nx_pml, the coefficient grids.
struct StableStep {
    double bulk = 0.0, framed = 0.0;
};
StableStep stable_step() {
    const i4 m = kstr::stencil::half_width(fd_order);
    const r4* c = kstr::stencil::sg_coef[m];
    double s = 0.0;
    for (i4 k = 0; k < m; ++k) s += std::fabs(c[k]);
    StableStep st{1.0e30, 1.0e30};
    const auto normal = [&](i4 iz, i4 ix) {
        if (iz < 1 || iz > nz_pml || ix < 1 || ix > nx_pml) return 0.0;
        const double l = alpha_lambda(iz, ix), mu = alpha_mu(iz, ix);
        return 2.0 * s * (std::fabs(l + 2.0 * mu) + std::fabs(l));
    };
    const auto shear = [&](i4 iz, i4 ix) {
        if (iz < 1 || iz > nz_pml || ix < 1 || ix > nx_pml) return 0.0;
        return 4.0 * s * std::fabs(static_cast<double>(alpha_mu(iz, ix)));
    };
    const auto take = [&](double rsum, i4 iz, i4 ix) {
        if (!(rsum > 0.0)) return;
        const double g = std::sqrt(rsum) / dt, d = (1.0 - temp(iz, ix)) / dt;
        st.bulk = std::min(st.bulk, 2.0 / g);
        st.framed = std::min(st.framed, 2.0 / (g + std::max(0.0, d)));
    };
    for (i4 ix = m; ix <= nx_pml - m + 1; ++ix)
        for (i4 iz = m; iz <= nz_pml - m + 1; ++iz) {
            double ru = 0.0, rw = 0.0;
            for (i4 k = 1; k <= m; ++k) {
                const double ck = std::fabs(c[k - 1]);
                // u: tau_xx at columns ix-k, ix+k-1; tau_xz at rows iz-k, iz+k-1.
                ru += ck * (normal(iz, ix + k - 1) + normal(iz, ix - k) + shear(iz + k - 1, ix) + shear(iz - k, ix));
                // w: tau_xz at columns ix-k+1, ix+k; tau_zz at rows iz-k+1, iz+k.
                rw += ck * (shear(iz, ix + k) + shear(iz, ix - k + 1) + normal(iz + k, ix) + normal(iz - k + 1, ix));
            }
            const double av = alpha_vel(iz, ix);
            take(av * ru, iz, ix);
            take(av * rw, iz, ix);
        }
    return st;
}

// Growth of the wavefield.  Every watch_every steps the largest |u| or |w|
// over every watch_stride-th column (the whole grid every full_every steps and
// at the last step; a growing mode spans more columns than the stride) is
// compared with a reference the instability cannot reach first:
// - over the first arrivals (the steps until the wavelet's main part has ended
//   and the slowest wave has gone from the source through the surface rows),
//   growth_limit times the particle velocity the source has injected so far
//   (the sum of |wavelet| times a bound of the velocity one unit injects);
// - after them, growth_limit times the smaller of the largest sampled value
//   over the first arrivals and the velocity injected over them.
// The main part of the wavelet ends at its last sample of at least 1e-3 of its
// peak, but no later than 12 half-widths (from the peak to its first sample
// below half of it) after the peak: a long tail does not stretch it.  A field
// that is not finite, or above its limit, ends the run naming the step, the
// rows and the remedy that fits where it grew.  A stable run stays within a
// few times its first arrivals, and the watch changes no value.
inline constexpr i4 watch_every = 10, watch_stride = 8, full_every = 500;
struct GrowthWatch {
    i4 window_end = 0;
    double per_sample = 0.0;  // velocity bound of one unit of wavelet
    double injected = 0.0, injected_window = 0.0;
    r4 seen = 0.0f;  // largest sampled value over the first arrivals
    // After the first arrivals, every elastic_watch::energy_every steps and at
    // the last, the energy of the field against the budget of the source's work.
    elastic_watch::EnergyBudget energy;
};

struct Scan {
    r4 mx = 0.0f;
    bool finite = true;
};

// Largest |u| or |w| over the columns 1, 1 + stride, ... (every row); finite
// is false when one of them is inf or NaN.  The magnitudes are compared as
// the bit patterns of |x|, which order finite values as the values do and put
// inf and NaN above them, so the sweep is one integer maximum.
// State: reads u, w, nz_pml, nx_pml.
Scan velocity_max(i4 stride) {
    constexpr std::uint32_t magnitude = 0x7fffffffu, inf_bits = 0x7f800000u;
    std::uint32_t top = 0;
    for (i4 ix = 1; ix <= nx_pml; ix += stride) {
        const r4 *pu = u.data() + static_cast<i8>(ix - 1) * nz_pml, *pw = w.data() + static_cast<i8>(ix - 1) * nz_pml;
#pragma omp simd reduction(max : top)
        for (i4 iz = 0; iz < nz_pml; ++iz) {
            const std::uint32_t a = std::bit_cast<std::uint32_t>(pu[iz]) & magnitude;
            const std::uint32_t b = std::bit_cast<std::uint32_t>(pw[iz]) & magnitude;
            top = std::max(top, std::max(a, b));
        }
    }
    Scan sc;
    sc.finite = top < inf_bits;
    sc.mx = sc.finite ? std::bit_cast<r4>(top) : std::numeric_limits<r4>::infinity();
    return sc;
}

// Rows of the padded grid holding a cell above limit or not finite, and the
// cell of the largest finite |u| or |w| (0 when some cell is not finite: the
// overflow has spread and no longer shows where the growth began).
struct Rows {
    i4 top = 0, bottom = 0, peak = 0, peak_col = 0;
};
Rows rows_over(r4 limit) {
    Rows r;
    r4 best = -1.0f;
    bool bad = false;
    for (i4 iz = 1; iz <= nz_pml; ++iz) {
        bool over = false;
        for (i4 ix = 1; ix <= nx_pml; ++ix) {
            const r4 a = std::max(std::fabs(u(iz, ix)), std::fabs(w(iz, ix)));
            const bool fin = std::isfinite(u(iz, ix)) && std::isfinite(w(iz, ix));
            if (!fin || a > limit) over = true;
            if (!fin) bad = true;
            else if (a > best) {
                best = a;
                r.peak = iz;
                r.peak_col = ix;
            }
        }
        if (over) {
            if (r.top == 0) r.top = iz;
            r.bottom = iz;
        }
    }
    if (bad) r.peak = r.peak_col = 0;
    return r;
}

// The remedy that fits the run: a time step above the stable step of the
// grid, or a smaller step than the stable one when DT is within it.
// State: reads isfs, fd_order, npml, dt and the stable-step inputs.
std::string remedy(const Rows& r) {
    const StableStep st = stable_step();
    const i4 m = kstr::stencil::half_width(fd_order);
    const bool at_surface = isfs && r.peak > 0 && r.peak <= npml + 2 * m + 2;
    return elastic_watch::remedy(dt, st.framed, st.bulk, at_surface);
}

// Ends the run: headline, rows, the cell where the field is largest, remedy.
[[noreturn]] void stop_unstable(const std::string& who, const std::string& headline, r4 limit) {
    const Rows r = rows_over(limit);
    refuse(who, kstr::text(headline, ", in rows ", r.top, " to ", r.bottom, " of the padded grid",
                           r.peak > 0 ? kstr::text(", largest at cell (", r.peak, ", ", r.peak_col, ")")
                                      : std::string(),
                           isfs ? kstr::text(" (the free surface is row ", npml, ")") : std::string(),
                           ": the scheme is unstable: ", remedy(r)));
}

// Refuses a field that went non-finite at the receivers.
void check_finite(const shot2d& shot, const std::string& who, i4 step_no) {
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        const r4 a = u(igz(ig), igx(ig)), b = w(igz(ig), igx(ig));
        const r4 c = tau_xx(igz(ig), igx(ig)) + tau_zz(igz(ig), igx(ig));
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
            stop_unstable(who, kstr::text("the wavefield is not finite at trace ", ig, " after step ", step_no),
                          std::numeric_limits<r4>::infinity());
    }
}

// State: reads nt, npml, dt, dx, dtdx, fd_order, isz, isx, source_type, the
// coefficient grids.
GrowthWatch growth_window(View<const r4, 1> wavelet, View<const r4, 2> vp, View<const r4, 2> vs) {
    GrowthWatch g;
    r4 peak = 0.0f;
    i4 at_peak = 0;
    for (i4 it = 1; it <= nt; ++it)
        if (std::fabs(wavelet(it)) > peak) {
            peak = std::fabs(wavelet(it));
            at_peak = it;
        }
    i4 end = 0;
    if (peak > 0.0f) {
        for (i4 it = 1; it <= nt; ++it)
            if (std::fabs(wavelet(it)) >= 1.0e-3f * peak) end = it;
        i4 half = at_peak;
        while (half < nt && std::fabs(wavelet(half)) >= 0.5f * peak) ++half;
        end = std::min<i4>(end, at_peak + 12 * std::max(1, half - at_peak));
    }
    r4 slow = 0.0f;
    for (i8 q = 0; q < vp.size(); ++q)
        for (const r4 v : {vp.p[q], vs.p[q]})
            if (v > 0.0f && (slow == 0.0f || v < slow)) slow = v;
    const i4 m = kstr::stencil::half_width(fd_order);
    const double cells = std::abs(isz - npml) + m + 1;
    const double steps = slow > 0.0f ? std::ceil(cells * dx / (static_cast<double>(slow) * dt)) : nt;
    g.window_end = static_cast<i4>(std::min<double>(nt, end + steps));
    // Velocity bound of one unit injected: 1 for a force on w (2 for the
    // couple "S"); a stress s gives at most about s / (den v), v = vp for the
    // dilatation "P" and vs for "tau_zz" (vp where vs is 0).
    if (source_type == "w") g.per_sample = 1.0;
    else if (source_type == "S") g.per_sample = 2.0;
    else if (source_type == "P" || source_type == "tau_zz") {
        const double den = dtdx / alpha_vel(isz, isx);
        const double mu = alpha_mu(isz, isx), m2 = alpha_lambda(isz, isx) + 2.0 * mu;
        const double mod = source_type == "tau_zz" && mu > 0.0 ? mu : m2;
        const double v = std::sqrt(std::max(0.0, mod / dtdx) / den);
        g.per_sample = v > 0.0 ? 2.0 / (den * v) : 0.0;
    }
    return g;
}

// State: reads the five wavefields, the coefficient grids and what
// stop_unstable reads.
void watch_energy(GrowthWatch& g, i4 step_no, const std::string& who) {
    const double e = field_energy();
    if (!std::isfinite(e))
        stop_unstable(who, kstr::text("the wavefield is not finite at step ", step_no),
                      std::numeric_limits<r4>::infinity());
    if (g.energy.grown(e)) {
        const Scan sc = velocity_max(1);
        stop_unstable(who, elastic_watch::energy_headline(e, step_no, g.energy), 0.5f * sc.mx);
    }
    g.energy.take(e, step_no);
}

// State: reads u, w, nt, nz_pml, nx_pml and what stop_unstable reads.
void watch_growth(GrowthWatch& g, i4 step_no, r4 s, const std::string& who) {
    g.injected += std::fabs(static_cast<double>(s)) * g.per_sample;
    const bool in_window = step_no <= g.window_end;
    if (in_window) g.injected_window = g.injected;
    if (!in_window && (step_no % elastic_watch::energy_every == 0 || step_no == nt))
        watch_energy(g, step_no, who);
    const bool full = step_no % full_every == 0 || step_no == nt;
    if (!full && step_no % watch_every != 0) return;
    const Scan sc = velocity_max(full ? 1 : watch_stride);
    if (!sc.finite)
        stop_unstable(who, kstr::text("the wavefield is not finite at step ", step_no),
                      std::numeric_limits<r4>::infinity());
    if (in_window) {
        const r4 limit = static_cast<r4>(growth_limit * g.injected);
        if (sc.mx > limit)
            stop_unstable(who,
                          kstr::text("the wavefield grew to ", sci(sc.mx), " at step ", step_no, ", more than ",
                                     sci(growth_limit), " times the particle velocity ",
                                     sci(static_cast<r4>(g.injected)), " its source has injected so far"),
                          limit);
        g.seen = std::max(g.seen, sc.mx);
        return;
    }
    const bool capped = !(g.seen > 0.0f) || g.injected_window < g.seen;
    const r4 ref = capped ? static_cast<r4>(g.injected_window) : g.seen;
    const r4 limit = growth_limit * ref;
    if (!(sc.mx > limit)) return;
    stop_unstable(who,
                  kstr::text("the wavefield grew to ", sci(sc.mx), " at step ", step_no, ", more than ",
                             sci(growth_limit), " times ",
                             capped ? "the particle velocity its source injected" : "its largest value", " ",
                             sci(ref), " over the first arrivals (steps 1 to ", g.window_end, ")"),
                  limit);
}

}  // namespace

// ---------------------------------------------------------------------------
void cal_lambda_mu(View<const r4, 2> vp, View<const r4, 2> vs, View<const r4, 2> den, View<r4, 2> lambda,
                   View<r4, 2> mu) {
    const i8 n1 = vp.size(1), n2 = vp.size(2);
    for (auto* g : {&vs, &den})
        if (g->size(1) != n1 || g->size(2) != n2) kstr::fatal("module_e2d: cal_lambda_mu: grids of unequal shape");
    if (lambda.size(1) != n1 || lambda.size(2) != n2 || mu.size(1) != n1 || mu.size(2) != n2)
        kstr::fatal("module_e2d: cal_lambda_mu: grids of unequal shape");
    bool negative = false;
    for (i8 ix = 1; ix <= n2; ++ix)
        for (i8 iz = 1; iz <= n1; ++iz) mu(iz, ix) = vs(iz, ix) * vs(iz, ix) * den(iz, ix);
    for (i8 ix = 1; ix <= n2; ++ix)
        for (i8 iz = 1; iz <= n1; ++iz) {
            lambda(iz, ix) = vp(iz, ix) * vp(iz, ix) * den(iz, ix) - 2.0f * mu(iz, ix);
            if (lambda(iz, ix) < 0.0f) negative = true;
        }
    if (negative) std::cout << "Vp/Vs is phyiscally impossible" << std::endl;
}

void nx_nz_pml() {
    const kstr::frame::Frame2 frame = kstr::frame::make_frame2(nz, nx, npml, fd_order, isfs);
    nx_pml = static_cast<i4>(frame.nx_pml);
    nz_pml = static_cast<i4>(frame.nz_pml);
}

void i_v_kernal(View<const r4, 2> vp, View<const r4, 2> vs, View<const r4, 2> lambda, View<const r4, 2> mu,
                View<const r4, 2> den, View<const i4, 1> itopo) {
    dtdx = dt / dx;
    nx_nz_pml();
    for (auto* g : {&vp, &vs, &lambda, &mu, &den})
        if (!shape_is(*g, nz_pml, nx_pml))
            kstr::fatal("module_e2d", "a model grid is ", g->size(1), " by ", g->size(2), ", not the padded ",
                        nz_pml, " by ", nx_pml);
    if (itopo.size(1) < nx_pml) kstr::fatal("module_e2d: the surface rows hold fewer than nx_pml entries");
    fs.allocate(nx_pml);
    for (i4 ix = 1; ix <= nx_pml; ++ix) fs(ix) = itopo(ix);
    alpha_vel.allocate(nz_pml, nx_pml);
    alpha_lambda.allocate(nz_pml, nx_pml);
    alpha_mu.allocate(nz_pml, nx_pml);
    temp.allocate(nz_pml, nx_pml);
    Array2<r4> damp, kappa;
    damp.allocate(nz_pml, nx_pml);
    kappa.allocate(nz_pml, nx_pml);
    // The frame's velocity: the slowest wave a cell carries.  A cell without
    // shear stiffness (vs = 0, water) carries no shear wave, so its vs does
    // not count; with no positive velocity the frame does not damp.
    vmin = 0.0f;
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iz = 1; iz <= nz_pml; ++iz)
            for (const r4 v : {vp(iz, ix), vs(iz, ix)})
                if (v > 0.0f && (vmin == 0.0f || v < vmin)) vmin = v;
    if (!(vmin > 0.0f))
        std::cout << " no cell carries a wave (vp and vs are not positive): the absorbing frame does not damp"
                  << std::endl;
    module_boundary2d::abc_get_damp2d(nx, nz, npml, dx, vmin, damp);
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iz = 1; iz <= nz_pml; ++iz) {
            if (!(den(iz, ix) > 0.0f))
                kstr::fatal("module_e2d", "the density is not positive at cell (", iz, ", ", ix, ")");
            kappa(iz, ix) = dt * damp(iz, ix);
            alpha_vel(iz, ix) = dtdx / den(iz, ix);
            alpha_lambda(iz, ix) = lambda(iz, ix) * dtdx;
            alpha_mu(iz, ix) = mu(iz, ix) * dtdx;
            temp(iz, ix) = 1.0f - kappa(iz, ix);
        }
}

void initial_variable(const fdmod2d& fdmod, const shot2d& shot) {
    const std::string who = gather_name(shot);
    check_records(fdmod, shot, who);
    const auto& md = fdmod.model2d;
    const auto& fd = fdmod.fd2d;
    source_type = fd.SOURCE_TYPE;
    data_type = fd.DATA_TYPE;
    fd_order = fd.FD_ORDER;
    nt = fd.NT;
    npml = fd.NPML;
    dt = fd.DT;
    isfs = fd.IsFS;
    iswritedata = fd.IsWriteData;
    nx = md.NX;
    nz = md.NZ;
    dx = md.DX;
    dnt_mod = nint(shot.dt / fd.DT);
    i_v_kernal(md.vp, md.vs, md.lambda, md.mu, md.den, fd.itopo);
}

void finalize_variable() {
    igx.release();
    igz.release();
    fs.release();
    alpha_vel.release();
    alpha_lambda.release();
    alpha_mu.release();
    temp.release();
}

// ---------------------------------------------------------------------------
// State: writes sp.
void e2d_abc_kernal_vel_working(View<r4, 2> u_, View<r4, 2> w_, View<const r4, 2> txx, View<const r4, 2> txz,
                                View<const r4, 2> tzz, View<const r4, 2> tmp, View<const r4, 2> av, i4 nzp, i4 nxp,
                                i4 order, lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : (order - 20) / 2 + 1;
    if (m == 0) return;
    for (View<const r4, 2> a : {View<const r4, 2>(u_), View<const r4, 2>(w_), txx, txz, tzz, tmp, av})
        check_extents(a, nzp, nxp, "of the velocity kernel");
    const i8 s0 = start_row(m, fs_on, frame);
    kstr::stencil::with_half_width(m, [&](auto mm) {
        KSTR_ISA_PICK(vel_kernel<decltype(mm)::value>)(u_.p, w_.p, txx.p, txz.p, tzz.p, tmp.p, av.p, nzp, nxp, s0);
    });
}

// State: writes sp.
void e2d_abc_kernal_stress_working(View<const r4, 2> u_, View<const r4, 2> w_, View<r4, 2> txx, View<r4, 2> txz,
                                   View<r4, 2> tzz, View<const r4, 2> tmp, View<const r4, 2> al,
                                   View<const r4, 2> am, i4 nzp, i4 nxp, i4 order, lg fs_on, i4 frame) {
    const i4 m = kstr::stencil::half_width(order);
    sp = fs_on ? frame : (order - 20) / 2 + 1;
    if (m == 0) return;
    for (View<const r4, 2> a : {u_, w_, View<const r4, 2>(txx), View<const r4, 2>(txz), View<const r4, 2>(tzz), tmp,
                                al, am})
        check_extents(a, nzp, nxp, "of the stress kernel");
    const i8 s0 = start_row(m, fs_on, frame);
    kstr::stencil::with_half_width(m, [&](auto mm) {
        KSTR_ISA_PICK(stress_kernel<decltype(mm)::value>)(u_.p, w_.p, txx.p, txz.p, tzz.p, tmp.p, al.p, am.p, nzp, nxp, s0);
    });
}

// ---------------------------------------------------------------------------
// State: reads npml, dx, fs, nx_pml, nz_pml, source_type; writes isx, isz, igx, igz.
void setup_source_receiver(const shot2d& shot, std::string_view gather) {
    const std::string who = gather.empty() ? std::string("the gather") : std::string(gather);
    if (!shot.xs.allocated() || shot.xs.size() < 1 || !shot.zs.allocated() || shot.zs.size() < 1)
        refuse(who, "no source position");
    if (shot.ng < 0 || (shot.ng > 0 && (!shot.xg.allocated() || shot.xg.size() < shot.ng || !shot.zg.allocated() ||
                                         shot.zg.size() < shot.ng)))
        refuse(who, kstr::text("fewer receiver positions than its ", shot.ng, " traces"));
    igx.allocate(shot.ng);
    igz.allocate(shot.ng);
    isx = cell(shot.xs(1), dx);
    isz = cell(shot.zs(1), dx);
    std::cout << " isx=" << isx << " isz=" << isz << '\n'
              << " s%xs(1)=" << shot.xs(1) / dx << " s%zs(1)=" << shot.zs(1) / dx << '\n'
              << " npml=" << npml << '\n'
              << " dx=" << dx << std::endl;
    const auto inside = [](i4 iz, i4 ix) { return iz >= 1 && iz <= nz_pml && ix >= 1 && ix <= nx_pml; };
    if (!inside(isz, isx))
        refuse(who, kstr::text("the source cell (", isz, ", ", isx, ") lies outside the padded grid ", nz_pml,
                               " by ", nx_pml));
    if (isz == fs(isx)) isz = isz + 1;
    if (!inside(isz, isx)) refuse(who, "the source cell moved below the surface lies outside the padded grid");
    if (source_type == "S" && (isz < 2 || isx > nx_pml - 1))
        refuse(who, kstr::text("the \"S\" source at cell (", isz, ", ", isx, ") needs its neighbour cells above "
                               "and to the right inside the padded grid"));
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        igx(ig) = cell(shot.xg(ig), dx);
        if (igx(ig) < 1 || igx(ig) > nx_pml)
            refuse(who, kstr::text("trace ", ig, ": the receiver column ", igx(ig), " lies outside the padded grid"));
        igz(ig) = cell(shot.zg(ig), dx);
        if (igz(ig) >= 1 && igz(ig) == fs(igx(ig))) igz(ig) = igz(ig) + 1;
        if (!inside(igz(ig), igx(ig)))
            refuse(who, kstr::text("trace ", ig, ": the receiver cell (", igz(ig), ", ", igx(ig),
                                   ") lies outside the padded grid"));
    }
}

void add_source_p(View<r4, 2> txx, View<r4, 2> tzz, r4 s) {
    txx(isz, isx) += s;
    tzz(isz, isx) += s;
}
void add_source_tauzz(View<r4, 2> tzz, r4 s) { tzz(isz, isx) += s; }
void add_source_s(r4 s, View<r4, 2> u_, View<r4, 2> w_) {
    u_(isz, isx) += s;
    u_(isz - 1, isx) -= s;
    w_(isz, isx) += s;
    w_(isz, isx + 1) += s;
}
void add_source_w(r4 s, View<r4, 2> w_) { w_(isz, isx) += s; }

// A draw that falls on index 0 moves to index 1, so every sample lands in the grid.
void add_source_n(View<r4, 2> a, View<r4, 2> b, i4 n_x, i4 n_z, i4 n, View<const r4, 1> samples) {
    static std::mt19937 gen(5489u);
    std::uniform_real_distribution<r4> uni(0.0f, 1.0f);
    for (i4 i = 1; i <= n; ++i) {
        const r4 r1 = uni(gen);
        const r4 r2 = uni(gen);
        isz = std::max(1, std::min(n_z, static_cast<i4>(std::floor(r1 * static_cast<r4>(n_z)))));
        isx = std::max(1, std::min(n_x, static_cast<i4>(std::floor(r2 * static_cast<r4>(n_x)))));
        a(isz, isx) += samples(i);
        b(isz, isx) += samples(i);
    }
}

// Free surface on row npml.  Order 22 images the stresses about the surface
// and sets w above it from tau_zz = 0.  The longer stencils of orders 24 to 28
// reach several rows above the surface, where imaged stresses and extrapolated
// velocities break the balance of the two half steps: a surface mode grows
// (fastest without damping and in thin soft layers, at any Poisson's ratio).
// For them the surface is a boundary of the discrete energy instead: every
// field above row npml stays zero, so each half step is the negative transpose
// of the other; u and tau_xx on the surface row hold half a cell, which doubles
// the vertical shear term of u there; tau_zz is zero on the surface, so
// tau_xx there carries the plane-stress modulus 4 mu (lambda + mu) / (lambda + 2 mu)
// (tau_xx minus r tau_zz, r = lambda / (lambda + 2 mu), after the stress step).
// The energy of the discrete field then cannot grow, whatever the model.
void add_fs_vel() {
    const i4 n = npml;
    const auto r = [&](i4 ix) { return alpha_lambda(n, ix) / (alpha_lambda(n, ix) + 2.0f * alpha_mu(n, ix)); };
    if (fd_order == 22) {
        for (i4 ix = 1; ix <= nx_pml - 1; ++ix) w(n - 1, ix) = w(n, ix) + r(ix) * (u(n, ix + 1) - u(n, ix));
        return;
    }
    const i4 m = kstr::stencil::half_width(fd_order);
    if (m == 0) return;
    const r4* c = kstr::stencil::sg_coef[m];
    for (i4 ix = m + 1; ix <= nx_pml - m + 1; ++ix) {
        r4 s = 0.0f;
        for (i4 k = 1; k <= m; ++k) s += c[k - 1] * tau_xz(n + k - 1, ix);
        u(n, ix) += alpha_vel(n, ix) * s;
    }
}

void add_fs_stress() {
    const i4 n = npml;
    if (fd_order == 22) {
        for (i4 ix = 1; ix <= nx_pml; ++ix) {
            tau_zz(n, ix) = 0.0f;
            tau_xz(n, ix) = 0.0f;
            tau_xz(n - 1, ix) = -tau_xz(n + 1, ix);
        }
        return;
    }
    if (kstr::stencil::half_width(fd_order) == 0) return;
    for (i4 ix = 1; ix <= nx_pml; ++ix) {
        const r4 p = alpha_lambda(n, ix) + 2.0f * alpha_mu(n, ix);
        const r4 r = p > 0.0f ? alpha_lambda(n, ix) / p : 0.0f;
        tau_xx(n, ix) -= r * tau_zz(n, ix);
        tau_zz(n, ix) = 0.0f;
    }
}

void store_data_w(View<const r4, 2> w_, View<r4, 2> data_w, i4 ng, i4 it) {
    const i4 k = sample_of(it);
    if (k == 0) return;
    for (i4 ig = 1; ig <= ng; ++ig) data_w(k, ig) = w_(igz(ig), igx(ig));
}
void store_data_uw(View<const r4, 2> u_, View<const r4, 2> w_, View<r4, 2> data_u, View<r4, 2> data_w, i4 ng,
                   i4 it) {
    const i4 k = sample_of(it);
    if (k == 0) return;
    for (i4 ig = 1; ig <= ng; ++ig) {
        data_u(k, ig) = u_(igz(ig), igx(ig));
        data_w(k, ig) = w_(igz(ig), igx(ig));
    }
}
void store_data_p(View<const r4, 2> txx, View<const r4, 2> tzz, View<r4, 2> data_p, i4 ng, i4 it) {
    const i4 k = sample_of(it);
    if (k == 0) return;
    for (i4 ig = 1; ig <= ng; ++ig) data_p(k, ig) = -0.5f * (txx(igz(ig), igx(ig)) + tzz(igz(ig), igx(ig)));
}

void store_wf_w(wfstore2d& wfs, View<const r4, 2> w_, i4 it, i4 nz_, i4 nx_, i4 frame) {
    for (i4 ix = 1; ix <= nx_; ++ix)
        for (i4 iz = 1; iz <= nz_; ++iz) wfs.wf_w(it, iz, ix) = w_(frame + iz, frame + ix);
}

// ---------------------------------------------------------------------------
void modeling(const fdmod2d& fdmod, shot2d& shot, std::string_view file_u, std::string_view file_w,
              std::string_view file_p) {
    const std::string who = gather_name(shot);
    ReleaseOnExit release;
    initial_variable(fdmod, shot);
    elastic_io::TraceFile fu("module_e2d"), fw("module_e2d"), fp("module_e2d");
    const bool kind_w = data_type == "w", kind_uw = data_type == "uw", kind_p = data_type == "p";
    if (iswritedata) {
        if (kind_w) fw.open(file_w);
        if (kind_uw) {
            fu.open(file_u);
            fw.open(file_w);
        }
        if (kind_p) fp.open(file_p);
    } else {
        if (shot.data.allocated()) shot.data.fill(0.0f);
        if (kind_w || kind_uw) check_gather(shot.data_w, shot, who, "data_w");
        if (kind_uw) check_gather(shot.data_u, shot, who, "data_u");
        if (kind_p) check_gather(shot.data_p, shot, who, "data_p");
    }
    setup_source_receiver(shot, who);
    allocate_fields();
    GrowthWatch growth = growth_window(fdmod.source.wavelet, fdmod.model2d.vp, fdmod.model2d.vs);
    for (i4 it = 1; it <= nt; ++it) {
        step(fdmod.source.wavelet(it), growth.energy);
        watch_growth(growth, it, fdmod.source.wavelet(it), who);
        if (!iswritedata) {
            if (kind_w) store_data_w(w, shot.data_w, shot.ng, it);
            else if (kind_uw) store_data_uw(u, w, shot.data_u, shot.data_w, shot.ng, it);
            else if (kind_p) store_data_p(tau_xx, tau_zz, shot.data_p, shot.ng, it);
        } else if (const i4 k = sample_of(it); k > 0) {
            for (i4 ig = 1; ig <= shot.ng; ++ig) {
                const i8 rec = static_cast<i8>(ig - 1) * shot.nt + k;
                const i4 gz = igz(ig), gx = igx(ig);
                if (kind_w || kind_uw) fw.write(rec, w(gz, gx));
                if (kind_uw) fu.write(rec, u(gz, gx));
                if (kind_p) fp.write(rec, -0.5f * (tau_xx(gz, gx) + tau_zz(gz, gx)));
            }
        }
        if (sample_of(it) > 0 || it == nt) check_finite(shot, who, it);
    }
    fu.close();
    fw.close();
    fp.close();
}

void modeling_fp(const fdmod2d& fdmod, shot2d& shot, wfstore2d& wfs) {
    const std::string who = gather_name(shot);
    ReleaseOnExit release;
    initial_variable(fdmod, shot);
    if (!wfs.wf_w.allocated() || wfs.wf_w.size(1) < nt || wfs.wf_w.size(2) < nz || wfs.wf_w.size(3) < nx)
        refuse(who, kstr::text("the wavefield store wf_w is not allocated with ", nt, " by ", nz, " by ", nx,
                               " elements"));
    setup_source_receiver(shot, who);
    allocate_fields();
    GrowthWatch growth = growth_window(fdmod.source.wavelet, fdmod.model2d.vp, fdmod.model2d.vs);
    for (i4 it = 1; it <= nt; ++it) {
        step(fdmod.source.wavelet(it), growth.energy);
        watch_growth(growth, it, fdmod.source.wavelet(it), who);
        store_wf_w(wfs, w, it, nz, nx, npml);
        if (it == nt) check_finite(shot, who, it);
    }
}

}  // namespace module_e2d
