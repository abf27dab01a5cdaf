// 2D elastic velocity-stress modelling of one gather.
#include "module_e2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_boundary2d.hpp"
#include "elastic_trace_file.hpp"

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
lg fs_warned = false;

namespace {

std::string num(i8 v) { return std::to_string(v); }

[[noreturn]] void refuse(const std::string& who, const std::string& what) {
    kstr::fatal("module_e2d", who, ": ", what);
}

std::string gather_name(const shot2d& shot) {
    if (shot.sid.allocated() && shot.sid.size() >= 1) return kstr::text("gather of source id ", shot.sid(1));
    return "the gather";
}

std::string sci(r4 v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", static_cast<double>(v));
    return b;
}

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
    for (const auto& [g, name] : grids)
        if (!g->allocated() || !shape_is(*g, n1, n2))
            refuse(who, kstr::text("the model grid ", name, " is not of the padded shape ", n1, " by ", n2));
    if (!fd.itopo.allocated() || fd.itopo.size() < n2)
        refuse(who, kstr::text("the surface rows itopo hold fewer than the ", n2, " padded columns"));
    if (fd.NT > 0 && (!fdmod.source.wavelet.allocated() || fdmod.source.wavelet.size() < fd.NT))
        refuse(who, kstr::text("the wavelet holds fewer than NT = ", fd.NT, " samples"));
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

// One time step without recording.  State: reads the coefficient grids and
// settings; writes the five wavefields, sp.
void step(r4 s) {
    inject(s);
    e2d_abc_kernal_vel_working(u, w, tau_xx, tau_xz, tau_zz, temp, alpha_vel, nz_pml, nx_pml, fd_order, isfs, npml);
    if (isfs) add_fs_vel();
    e2d_abc_kernal_stress_working(u, w, tau_xx, tau_xz, tau_zz, temp, alpha_lambda, alpha_mu, nz_pml, nx_pml,
                                  fd_order, isfs, npml);
    if (isfs) add_fs_stress();
}

void allocate_fields() {
    for (Array2<r4>* a : {&tau_xx, &tau_xz, &tau_zz, &u, &w}) a->allocate(nz_pml, nx_pml);
}

// Refuses a field that went non-finite at the receivers.
void check_finite(const shot2d& shot, const std::string& who, i4 step_no) {
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        const r4 a = u(igz(ig), igx(ig)), b = w(igz(ig), igx(ig));
        const r4 c = tau_xx(igz(ig), igx(ig)) + tau_zz(igz(ig), igx(ig));
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
            refuse(who, kstr::text("the wavefield is not finite at trace ", ig, " after step ", step_no,
                                   " (unstable: check DT against DX and the velocities)"));
    }
}

// The free surface of orders 24 to 28 can grow without bound where the
// medium at the surface has a Poisson's ratio of 0.45 or more; order 22 stays
// bounded.  Smallest vs/vp in the rows the surface stencil reaches (the
// surface row npml and the M rows below it, every column); cells with vp <= 0
// are skipped.  One warning per process.
// State: reads isfs, fd_order, npml, nx_pml; writes fs_warned.
void warn_free_surface(View<const r4, 2> vp, View<const r4, 2> vs, const std::string& who) {
    if (!isfs || fd_order <= 22 || fs_warned) return;
    const i4 m = kstr::stencil::half_width(fd_order);
    const i4 last = std::min<i4>(npml + m, static_cast<i4>(vp.size(1)));
    r4 low = 1.0f;
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iz = npml; iz <= last; ++iz)
            if (vp(iz, ix) > 0.0f) low = std::min(low, vs(iz, ix) / vp(iz, ix));
    if (!(low <= fs_ratio_limit)) return;
    fs_warned = true;
    char r[16];
    std::snprintf(r, sizeof r, "%.2f", static_cast<double>(low));
    std::cout << "WARNING: module_e2d: " << who << ": vs/vp is " << r << " in the rows " << npml << " to " << last
              << " that the free surface reaches; with FD_ORDER " << fd_order
              << " the free surface can grow without bound at vs/vp 0.30 or below (Poisson's ratio 0.45 or more): "
                 "use FD_ORDER 22, or a thicker low-ratio layer below the surface"
              << std::endl;
}

// Growth of the wavefield.  The reference is the largest |u| or |w| over
// the first arrivals: every step until the wavelet has ended (its last sample
// of at least 1e-3 of its peak) and the slowest wave has gone from the source
// through the surface rows.  After that window the maximum is taken every 100
// steps; one above growth_limit times the reference (or not finite) ends the
// run.  A stable run stays within a few times its first arrivals.
struct GrowthWatch {
    i4 window_end = 0;
    r4 ref = 0.0f;
};

// Largest |u| or |w| over the padded grid; NaN when one is NaN.
// State: reads u, w, nz_pml, nx_pml.
r4 velocity_max() {
    r4 mx = 0.0f;
    const i8 n = static_cast<i8>(nz_pml) * nx_pml;
    const r4 *pu = u.data(), *pw = w.data();
    for (i8 q = 0; q < n; ++q) {
        for (const r4 a : {std::fabs(pu[q]), std::fabs(pw[q])})
            if (!(a <= mx)) {
                if (std::isnan(a)) return a;
                mx = a;
            }
    }
    return mx;
}

// State: reads npml, nt, dt, dx, fd_order, isz.
GrowthWatch growth_window(View<const r4, 1> wavelet, View<const r4, 2> vp, View<const r4, 2> vs) {
    GrowthWatch g;
    r4 peak = 0.0f;
    for (i4 it = 1; it <= nt; ++it) peak = std::max(peak, std::fabs(wavelet(it)));
    i4 end = 0;
    for (i4 it = 1; it <= nt; ++it)
        if (std::fabs(wavelet(it)) >= 1.0e-3f * peak && peak > 0.0f) end = it;
    r4 slow = 0.0f;
    for (i8 q = 0; q < vp.size(); ++q)
        for (const r4 v : {vp.p[q], vs.p[q]})
            if (v > 0.0f && (slow == 0.0f || v < slow)) slow = v;
    const i4 m = kstr::stencil::half_width(fd_order);
    const double cells = std::abs(isz - npml) + m + 1;
    const double steps = slow > 0.0f ? std::ceil(cells * dx / (static_cast<double>(slow) * dt)) : nt;
    g.window_end = static_cast<i4>(std::min<double>(nt, end + steps));
    return g;
}

// State: reads u, w, npml, nz_pml, nx_pml.
void watch_growth(GrowthWatch& g, i4 step_no, const std::string& who) {
    if (step_no <= g.window_end) {
        g.ref = std::max(g.ref, velocity_max());
        return;
    }
    if (step_no % 100 != 0) return;
    const r4 limit = growth_limit * g.ref;
    const r4 mx = velocity_max();
    if (mx <= limit) return;
    // First and last row holding a cell above the limit.
    i4 top = 0, bottom = 0;
    for (i4 iz = 1; iz <= nz_pml; ++iz)
        for (i4 ix = 1; ix <= nx_pml; ++ix)
            if (!(std::fabs(u(iz, ix)) <= limit && std::fabs(w(iz, ix)) <= limit)) {
                if (top == 0) top = iz;
                bottom = iz;
                break;
            }
    refuse(who, kstr::text("the wavefield grew to ", sci(mx), " at step ", step_no, ", more than ",
                           sci(growth_limit), " times its largest value ", sci(g.ref),
                           " over the first arrivals (steps 1 to ", g.window_end, "), in rows ", top, " to ", bottom,
                           " of the padded grid",
                           isfs ? kstr::text(" (the free surface is row ", npml, ")") : std::string(),
                           ": the scheme is unstable (",
                           isfs && fd_order > 22 ? "with the free surface keep vs/vp above 0.30 in the top rows or "
                                                   "use FD_ORDER 22; "
                                                 : "",
                           "check DT against DX and the velocities)"));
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
    r4 vpmin = vp(1, 1), vsmin = vs(1, 1);
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iz = 1; iz <= nz_pml; ++iz) {
            vpmin = std::min(vpmin, vp(iz, ix));
            vsmin = std::min(vsmin, vs(iz, ix));
        }
    vmin = std::min(vpmin, vsmin);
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
    warn_free_surface(md.vp, md.vs, who);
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

void add_fs_vel() {
    const i4 n = npml;
    const auto r = [&](i4 ix) { return alpha_lambda(n, ix) / (alpha_lambda(n, ix) + 2.0f * alpha_mu(n, ix)); };
    for (i4 ix = 1; ix <= nx_pml - 1; ++ix) w(n - 1, ix) = w(n, ix) + r(ix) * (u(n, ix + 1) - u(n, ix));
    if (fd_order != 24 || nx_pml - 1 < 3) return;
    for (i4 ix = 3; ix <= nx_pml - 1; ++ix)
        u(n - 1, ix) = u(n + 2, ix) - 27.0f * (u(n + 1, ix) - u(n, ix)) + w(n, ix + 1) - w(n, ix - 2) -
                       27.0f * (w(n, ix) - w(n, ix - 1));
    // The u differences are centred on w's column (ix), as in the first row.
    for (i4 ix = 3; ix <= nx_pml - 2; ++ix) {
        const r4 rr = r(ix);
        w(n - 2, ix) = w(n + 1, ix) - 27.0f * ((w(n, ix) - w(n - 1, ix)) + rr * (u(n, ix + 1) - u(n, ix))) +
                       rr * (u(n, ix + 2) - u(n, ix - 1));
    }
}

void add_fs_stress() {
    const i4 n = npml;
    for (i4 ix = 1; ix <= nx_pml; ++ix) {
        tau_zz(n, ix) = 0.0f;
        tau_xz(n, ix) = 0.0f;
        tau_xz(n - 1, ix) = -tau_xz(n + 1, ix);
        if (fd_order == 24) tau_zz(n - 1, ix) = -tau_zz(n + 1, ix);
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
        step(fdmod.source.wavelet(it));
        watch_growth(growth, it, who);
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
        step(fdmod.source.wavelet(it));
        watch_growth(growth, it, who);
        store_wf_w(wfs, w, it, nz, nx, npml);
        if (it == nt) check_finite(shot, who, it);
    }
}

}  // namespace module_e2d
