/*
 * Models or migrates one 3D gather by Kirchhoff summation. A driver checks the records, copies the
 * settings into module variables with initial_variable, fills the tables of the leg the traces
 * share, then for each trace fills the other tables and runs a kernel, and at the end releases the
 * arrays. Modelling spreads reflectivity into a spike trace and convolves it with the wavelet;
 * migration correlates the trace with the wavelet and adds it into the image over the same rows.
 * Kernels take tables, trace and first rows from module state, so initial_variable and the table
 * steps must come before them, and one process can work on only one gather at a time.
 */
#include "module_km3d.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "km_rows.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"
#include "module_string.hpp"

namespace module_km3d {

i4 nt = 0, nt_conv = 0, nx = 0, ny = 0, nz = 0, ng = 0;
r4 dt = 0, dx = 0, dy = 0, dz = 0;
str100 eik_type, sort_in, dfor;
r4 dfor_coe = 0;
lg issavettt = false, issavebothttt = false, istheta = false, isdip = false;
lg iswritedata = false, isreaddata = false;
// theta and dip keep their value from call to call; initial_variable writes them only when their
// switch is on. vmin and vmax are written by velocity_bounds and read by solve for the band
// solver.
r4 theta = 0, dip = 0, theta2 = 0, dip2 = 0, vmin = 0, vmax = 0;
// Times, distances and obliquities on the window, (nz, ny, nx), with _s for the source leg and _g
// for the receiver leg. They hold the legs of one trace at a time, and each new trace overwrites
// what it does not share.
Array3<r4> ttt_s, ttt_g, dist_s, dist_g, oblq_s, oblq_g;
// The kernel's result in modelling, and its input in migration, where the driver must load it
// before the call.
Array1<r4> trace;
Array2<i4> iz0;

using module_datatype::image3d;
using module_datatype::kmmod3d;
using module_datatype::shot3d;

namespace {

bool is_dir() { return kstr::text_equal(eik_type.view(), "DIR"); }

// Velocity bounds of a slowness grid; a slowness that is not positive and
// finite ends the run.  State: writes vmin, vmax.
void velocity_bounds(View<const r4, 3> s) {
    // The grid called vel holds slowness. It is checked before the scan because a zero would make
    // a reciprocal below infinite and a NaN would upset the comparisons.
    module_km2d::check_slowness<3>("km3d", "model3d%vel", s, "the gather");
    r4 smin = 0, smax = 0;
    bool first = true;
    for (i8 i = 1; i <= s.n[2]; ++i)
        for (i8 j = 1; j <= s.n[1]; ++j)
            for (i8 k = 1; k <= s.n[0]; ++k) {
                const r4 v = s(k, j, i);
                if (first) { smin = smax = v; first = false; }
                smin = std::min(smin, v);
                smax = std::max(smax, v);
            }
    // Bounds swap over in the reciprocal: slownesses from 0.00025 to 0.0005 give vmin = 2000 and
    // vmax = 4000. An empty grid leaves the earlier bounds as they were.
    if (!first) {
        vmin = 1.0f / smax;
        vmax = 1.0f / smin;
    }
}

// State: reads eik_type, nz, ny, nx, dx, vmin, vmax.
void solve(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs) {
    // Both solvers take dx as their single grid step. The band solver also needs vmax and vmin, in
    // that order, so velocity_bounds must have run for this grid.
    if (is_dir()) module_eikfd3d_dir::eikfd3d_dir(s, t, zs, ys, xs, nz, ny, nx, dx);
    else module_eikfd3d_fir::eikfd3d_fir(s, t, zs, ys, xs, nz, ny, nx, dx, vmax, vmin);
}

}  // namespace

void initial_variable(const kmmod3d& kmmod, const shot3d& shot) {
    const auto& m = kmmod.model3d;
    const auto& k = kmmod.km3d;
    nx = m.NX;
    ny = m.NY;
    nz = m.NZ;
    dx = m.DX;
    dy = m.DY;
    dz = m.DZ;
    nt = k.NT;
    nt_conv = k.NT_CONV;
    dt = k.DT;
    eik_type = k.EIK_TYPE;
    sort_in = k.SORT_IN;
    dfor = k.DATA_FORMAT;
    issavettt = k.IsSaveTTT;
    issavebothttt = k.IsSaveBothTTT;
    istheta = k.IsTheta;
    isdip = k.IsDip;
    iswritedata = k.IsWriteData;
    isreaddata = k.IsReadData;
    // With another format dfor_coe keeps its earlier value, which does no harm because the table
    // reader scales only 16-bit files.
    if (kstr::text_equal(dfor.view(), "SHORT")) dfor_coe = k.DATA_FORMAT_COE;
    ng = shot.ng;
    for (auto* a : {&ttt_s, &ttt_g, &dist_s, &dist_g, &oblq_s, &oblq_g}) a->allocate(nz, ny, nx);
    trace.allocate(nt);
    iz0.allocate(ny, nx);
    // topo may be larger than the window but not smaller, since the loop below reads every (iy,
    // ix) up to ny and nx.
    if (nx > 0 && ny > 0 && (k.topo.size(1) < ny || k.topo.size(2) < nx))
        kstr::fatal("km3d", "topo is not ny x nx = ", ny, " x ", nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) iz0(iy, ix) = module_km2d::first_row(k.topo(iy, ix), dz, "km3d topo");
    if (istheta) theta = k.THETA;
    // The squared sines are recomputed on every call, from the kept angle when the switch is off.
    // An angle of 30 degrees gives about 0.25, which the node tests compare with ratios of squared
    // lengths, so they need no root or sine.
    theta2 = module_km2d::sin2_deg(theta);
    if (isdip) dip = k.DIP;
    dip2 = module_km2d::sin2_deg(dip);
    // The band solver needs the bounds of this window whenever it runs.
    if (m.vel.allocated() && !is_dir()) velocity_bounds(m.vel);
}

void finalize_variable() {
    for (auto* a : {&ttt_s, &ttt_g, &dist_s, &dist_g, &oblq_s, &oblq_g}) a->release();
    trace.release();
    iz0.release();
}

void read_ttt(std::string_view prefix, i4 id, View<r4, 3> table) {
    // The final false means times may not be negative: a negative entry in the file ends the run.
    module_km2d::read_table_file<3>(prefix, id, table, {nz, ny, nx}, kstr::text_equal(dfor.view(), "SHORT"),
                                    dfor_coe, false);
}

void calculate_ttt(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs) {
    // The slowness s may differ from the grid initial_variable scanned, so the bounds are taken
    // again. They stay in vmin and vmax and also serve later calls of solve.
    if (!is_dir()) velocity_bounds(s);
    solve(s, t, zs, ys, xs);
}

namespace {

enum class Sort { csg, crg, other };

Sort sort_kind() {
    if (kstr::text_equal(sort_in.view(), "CSG")) return Sort::csg;
    if (kstr::text_equal(sort_in.view(), "CRG")) return Sort::crg;
    // An unrecognised sort order is not an error: it means no shared leg, and both legs are made
    // anew for each trace.
    return Sort::other;
}

// State: reads the settings; writes ttt_s, dist_s, oblq_s.
void source_leg(const kmmod3d& kmmod, bool from_file, std::string_view prefix, i4 id, r4 z, r4 y, r4 x) {
    if (from_file) read_ttt(prefix, id, ttt_s);
    else solve(kmmod.model3d.vel, ttt_s, z, y, x);
    // The position is needed even when the times come from a file, because the weights are
    // computed here. Distances below half of dx become dx, which keeps 1 / sqrt(ds dg) finite at
    // the source. The last dz makes the obliquity node depth over distance: row 4 with dz = 10 at
    // distance 50 gives 30 / 50 = 0.6.
    module_km2d::dist_oblq_cal_3d(dist_s, oblq_s, nz, ny, nx, dz, dy, dx, z, y, x, dz);
}

// State: reads the settings; writes ttt_g, dist_g, oblq_g.
void receiver_leg(const kmmod3d& kmmod, bool from_file, std::string_view prefix, i4 id, r4 z, r4 y, r4 x) {
    if (from_file) read_ttt(prefix, id, ttt_g);
    else solve(kmmod.model3d.vel, ttt_g, z, y, x);
    module_km2d::dist_oblq_cal_3d(dist_g, oblq_g, nz, ny, nx, dz, dy, dx, z, y, x, dz);
}

// Once per gather ("CSG", "CRG"), from the first trace's ids and positions.
void gather_tables(const kmmod3d& kmmod, const shot3d& sh, std::string_view sp, std::string_view gp) {
    // The shared leg is read from a file only with both switches on, while the leg that changes
    // per trace needs issavettt alone. With just issavettt on, a "CSG" gather solves its source
    // table once and reads its receiver tables.
    const bool both = issavettt && issavebothttt;
    const Sort sk = sort_kind();
    // Leaves early when nothing is shared, or when the gather is empty and has no first trace to
    // take an id and position from.
    if (sk == Sort::other || sh.sid.size() < 1 || sh.xs.size() < 1 || sh.gid.size() < 1 || sh.xg.size() < 1)
        return;
    if (sk == Sort::csg) source_leg(kmmod, both, sp, sh.sid(1), sh.zs(1), sh.ys(1), sh.xs(1));
    else receiver_leg(kmmod, both, gp, sh.gid(1), sh.zg(1), sh.yg(1), sh.xg(1));
}

void trace_tables(const kmmod3d& kmmod, const shot3d& sh, i4 i, std::string_view sp, std::string_view gp) {
    // For "CSG" and "CRG" only the changing leg is replaced; the other tables are still those
    // gather_tables made, so it must have run first for this gather.
    switch (sort_kind()) {
        case Sort::csg: receiver_leg(kmmod, issavettt, gp, sh.gid(i), sh.zg(i), sh.yg(i), sh.xg(i)); break;
        case Sort::crg: source_leg(kmmod, issavettt, sp, sh.sid(i), sh.zs(i), sh.ys(i), sh.xs(i)); break;
        case Sort::other:
            source_leg(kmmod, issavettt, sp, sh.sid(i), sh.zs(i), sh.ys(i), sh.xs(i));
            receiver_leg(kmmod, issavettt, gp, sh.gid(i), sh.zg(i), sh.yg(i), sh.xg(i));
            break;
    }
}

using km_rows::Tables;

// State: reads the six tables.
Tables tables() {
    // The pointers hold only until the arrays are released or allocated again, so each kernel
    // fetches them anew.
    return {ttt_s.data(), ttt_g.data(), dist_s.data(), dist_g.data(), oblq_s.data(), oblq_g.data()};
}

// Angle and dip limits of one trace, or none.
struct Limits {
    bool on = false;
    r4 xs = 0, ys = 0, zs = 0, xg = 0, yg = 0, zg = 0, xm = 0, ym = 0, zm = 0, th2 = 0, dp2 = 0;
};

// State: reads theta2, dip2.
Limits limits(r4 zs, r4 ys, r4 xs, r4 zg, r4 yg, r4 xg) {
    Limits l;
    l.on = true;
    l.xs = xs; l.ys = ys; l.zs = zs; l.xg = xg; l.yg = yg; l.zg = zg;
    // The midpoint serves the dip test: the line from it to a node is measured against the
    // vertical.
    l.xm = (xs + xg) * 0.5f; l.ym = (ys + yg) * 0.5f; l.zm = (zs + zg) * 0.5f;
    l.th2 = theta2;
    l.dp2 = dip2;
    return l;
}

void check_grid(View<const r4, 3> a, const char* what) {
    // The sizes must match exactly and the memory must have no gaps, because the kernels reach
    // image, reflectivity and tables with one common element offset. A larger grid would have
    // other strides and the offset would land on the wrong node.
    if (a.size(1) != nz || a.size(2) != ny || a.size(3) != nx || !a.contiguous())
        kstr::fatal("km3d", what, " is not a contiguous ", nz, " x ", ny, " x ", nx, " grid of the window");
}

// The imaged rows max(iz0, 1) .. nz of column (iy, ix): f(offset of the first
// node, row count, first row).  State: reads iz0, nz, ny.
template <class F>
inline void column_rows(i4 iy, i4 ix, F&& f) {
    const i4 lo = std::max(iz0(iy, ix), 1);
    // With nz = 100 and ny = 50, column iy = 3, ix = 2 from row 5 starts at ((1 * 50) + 2) * 100 +
    // 4 = 5204 and has 96 rows. The cast to i8 comes first so that the product cannot overflow on
    // large grids. A column whose first row lies below nz is skipped.
    if (lo <= nz) f((static_cast<i8>(ix - 1) * ny + (iy - 1)) * nz + (lo - 1), nz - lo + 1, lo);
}

// The node test of column (iy, ix): every node, or the angle and dip limits.
// State: reads dx, dy, dz.
template <bool Control>
auto node_test(const Limits& l, i4 iy, i4 ix) {
    if constexpr (Control) {
        const r4 x = static_cast<r4>(ix - 1) * dx, y = static_cast<r4>(iy - 1) * dy;
        // The horizontal squared distances to source, receiver and midpoint are the same all the
        // way down a column, so they are computed once here; only the vertical part is left to the
        // row loop.
        return km_rows::AngleTest3d{(l.xs - x) * (l.xs - x) + (l.ys - y) * (l.ys - y),
                                    (l.xg - x) * (l.xg - x) + (l.yg - y) * (l.yg - y),
                                    (l.xm - x) * (l.xm - x) + (l.ym - y) * (l.ym - y),
                                    l.zs, l.zg, l.zm, dz, l.th2, l.dp2};
    } else {
        return km_rows::EveryNode{};
    }
}

// Spike sum over the x columns, threaded; partials added in thread order.
// State: reads the tables, iz0, settings; writes trace.
template <bool Control>
void spray(View<const r4, 3> refl, View<const c8, 1> spectrum, const Limits& lim) {
    check_grid(refl, "refl");
    const Tables t = tables();
    const i4 ntl = nt;
    const km_rows::GeneralRule rule{dt, nt};
    // The row routine is picked once before the loop; each column still passes its own test.
    const auto rows = km_rows::spray_rows_for(rule, node_test<Control>(lim, 1, 1));
    const i4 nthreads = omp_get_max_threads();
    // Partial traces (r[k]: sample k) padded to whole cache lines.
    const i8 ld = (static_cast<i8>(ntl) + 1 + 15) / 16 * 16;
    // Each thread adds into its own zeroed trace, because different columns hit the same samples.
    // For nt = 1000 the stride ld is 1016 / 16 * 16 = 1008 values.
    std::vector<r4> part(static_cast<std::size_t>(ld * nthreads), 0.0f);
    i4 used = 1;
#pragma omp parallel num_threads(nthreads)
    {
#pragma omp single
        // The runtime may grant fewer threads than asked for. The buffer is sized for the request,
        // and only the partials of the team that really ran are added up.
        used = omp_get_num_threads();
        r4* r = part.data() + ld * omp_get_thread_num();
#pragma omp for schedule(static)
        // The static schedule gives a thread the same columns each time, so with an equal thread
        // count the order of additions, and with it the rounding, repeats.
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iy = 1; iy <= ny; ++iy)
                column_rows(iy, ix, [&](i8 o, i4 n, i4 iz) {
                    rows(t, refl.p, r, o, n, iz, rule, node_test<Control>(lim, iy, ix));
                });
    }
    std::vector<r4> a(static_cast<std::size_t>(std::max(ntl, 1)), 0.0f);
    // Samples count from 1 in the partials and from 0 in a, hence k + 1; slot 0 of a partial never
    // reaches the trace.
    for (i4 th = 0; th < used; ++th)
        for (i4 k = 0; k < ntl; ++k) a[k] += part[static_cast<std::size_t>(ld * th + k + 1)];
    // The wavelet is applied once to the finished spike trace, not at each node. This call writes
    // the trace the driver then stores.
    module_fftw::conv_wavelet(View<const r4, 1>(a.data(), {ntl}), trace, spectrum, ntl, nt_conv);
}

// Summation of the correlated trace, threaded over x; a dropped node leaves
// the image as it is.  State: reads trace, the tables, iz0, settings.
template <bool Control>
void sum(View<r4, 3> image, lg IsIllum, View<r4, 3> illum, View<const c8, 1> spectrum, const Limits& lim) {
    check_grid(image, "image");
    if (IsIllum) check_grid(illum, "illum");
    const i4 ntl = nt;
    const km_rows::GeneralRule rule{dt, nt};
    // The correlation is done once, ahead of the loop, and mirrors the convolution that ends
    // spray. The module's trace is the input; the threads only read the result.
    const std::vector<r4> cv = km_rows::correlated(trace, spectrum, ntl, nt_conv);
    const Tables t = tables();
    const auto rows = km_rows::sum_rows_for<km_rows::Drop::keep>(rule, node_test<Control>(lim, 1, 1));
    const r4* c = cv.data();
    r4* img = image.p;
    // Without IsIllum the illum view is never dereferenced, so a caller may pass any view in its
    // place, as km3d_mig does.
    r4* ill = IsIllum ? illum.p : nullptr;
#pragma omp parallel for schedule(static)
    // No partial arrays are needed here, unlike in spray: each thread writes only nodes of its own
    // ix planes.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            column_rows(iy, ix, [&](i8 o, i4 n, i4 iz) {
                rows(t, c, img, ill, o, n, iz, rule, node_test<Control>(lim, iy, ix));
            });
}

}  // namespace

// The empty Limits are never read, because node_test<false> accepts every node.
void mod_kernal(View<const r4, 3> refl, View<const c8, 1> spectrum) { spray<false>(refl, spectrum, Limits{}); }

void mod_kernal_control(View<const r4, 3> refl, View<const c8, 1> spectrum, r4 zs, r4 ys, r4 xs, r4 zg, r4 yg,
                        r4 xg) {
    spray<true>(refl, spectrum, limits(zs, ys, xs, zg, yg, xg));
}

void mig_kernal(View<r4, 3> image, lg IsIllum, View<r4, 3> illum, View<const c8, 1> spectrum) {
    sum<false>(image, IsIllum, illum, spectrum, Limits{});
}

void mig_kernal_control(View<r4, 3> image, lg IsIllum, View<r4, 3> illum, View<const c8, 1> spectrum, r4 zs, r4 ys,
                        r4 xs, r4 zg, r4 yg, r4 xg) {
    sum<true>(image, IsIllum, illum, spectrum, limits(zs, ys, xs, zg, yg, xg));
}

// ---------------------------------------------------------------------------
// Drivers

namespace {

// The gather (ng >= 1) named by its shared point: the receiver of a "CRG"
// gather, the source otherwise.
std::string gather_name(const shot3d& sh, bool crg) {
    return crg ? kstr::text("the gather of receiver ", sh.gid(1)) : kstr::text("the gather of source ", sh.sid(1));
}

void check_records(const char* who, const kmmod3d& kmmod, const shot3d& sh) {
    // This check runs before initial_variable, so it reads the records and not the module
    // variables. A gather with ng = 0 is valid and passes.
    if (sh.ng < 0) kstr::fatal(who, "the gather has ng < 0 (ng = ", sh.ng, ")");
    const auto& k = kmmod.km3d;
    module_km2d::check_time_axis(k, "km3d");
    module_km2d::check_real_keys(k, "km3d", true, true);
    module_km2d::check_node_counts("km3d", {{"model3d%NZ", kmmod.model3d.NZ},
                                            {"model3d%NY", kmmod.model3d.NY},
                                            {"model3d%NX", kmmod.model3d.NX}});
    module_km2d::check_positive("km3d", "model3d%DX", kmmod.model3d.DX);
    module_km2d::check_positive("km3d", "model3d%DY", kmmod.model3d.DY);
    module_km2d::check_positive("km3d", "model3d%DZ", kmmod.model3d.DZ);
    const i8 n = sh.ng;
    if (n > 0 && (sh.sid.size() < n || sh.gid.size() < n || sh.xs.size() < n || sh.ys.size() < n ||
                  sh.zs.size() < n || sh.xg.size() < n || sh.yg.size() < n || sh.zg.size() < n))
        kstr::fatal("km3d", "the gather's ids and positions hold fewer than ng = ", n, " traces");
    const bool once_sort = kstr::text_equal(k.SORT_IN.view(), "CSG") || kstr::text_equal(k.SORT_IN.view(), "CRG");
    // True when at least one leg has to be solved. A "CSG" gather with IsSaveTTT on but
    // IsSaveBothTTT off still solves its shared source table and needs vel; with both on, vel may
    // be missing.
    const bool computes = !k.IsSaveTTT || (once_sort && !k.IsSaveBothTTT && n > 0);
    const auto& v = kmmod.model3d.vel;
    if (computes && (!v.allocated() || v.size(1) < kmmod.model3d.NZ || v.size(2) < kmmod.model3d.NY ||
                     v.size(3) < kmmod.model3d.NX))
        kstr::fatal("km3d", "model3d%vel is not allocated on the window; traveltime tables cannot be computed");
    // The slowness of computed tables, before any table is made.
    if (computes && n > 0) {
        const bool crg = kstr::text_equal(k.SORT_IN.view(), "CRG");
        // For the "DIR" solver this is the drivers' only scan of the slowness, since
        // velocity_bounds runs just for the band solver.
        module_km2d::check_slowness<3>("km3d", "model3d%vel", v, gather_name(sh, crg));
    }
}

// The positions of the gather's traces, before any table is made: all six of
// every trace finite, and the points of the computed tables on the window's
// nodes.  State: reads ng, nz, ny, nx, dx, sort_in, issavettt, issavebothttt.
void check_gather_positions(const char* who, const shot3d& sh) {
    if (ng < 1) return;
    const Sort sk = sort_kind();
    const std::string g = gather_name(sh, sk == Sort::crg);
    // Positions must be finite even when every table comes from a file, because distances,
    // obliquities and angle tests use them.
    for (i4 i = 1; i <= ng; ++i)
        module_km2d::check_finite_position(who, g, i,
                                           {{"xs", sh.xs(i)}, {"ys", sh.ys(i)}, {"zs", sh.zs(i)},
                                            {"xg", sh.xg(i)}, {"yg", sh.yg(i)}, {"zg", sh.zg(i)}});
    // These switches repeat the choices of gather_tables and trace_tables and must change with
    // them. A point is tested only if its table is solved; one whose table is read may lie outside
    // the window.
    const bool once = !(issavettt && issavebothttt), each = !issavettt;
    const auto source = [&](i4 i) {
        // With dx = 10, xs = 104 falls on node nint(10.4) + 1 = 11, so nx must be at least 11.
        module_km2d::check_solver_point(who, g, i, {{"zs", sh.zs(i), nz}, {"ys", sh.ys(i), ny}, {"xs", sh.xs(i), nx}},
                                        dx);
    };
    const auto receiver = [&](i4 i) {
        module_km2d::check_solver_point(who, g, i, {{"zg", sh.zg(i), nz}, {"yg", sh.yg(i), ny}, {"xg", sh.xg(i), nx}},
                                        dx);
    };
    if (once && sk == Sort::csg) source(1);
    if (once && sk == Sort::crg) receiver(1);
    // The shared leg is left out of the loop, as it was tested above with trace 1; with any other
    // sort order both points of each trace are tested.
    for (i4 i = 1; each && i <= ng; ++i) {
        if (sk != Sort::csg) source(i);
        if (sk != Sort::crg) receiver(i);
    }
}

void check_matrix(const Array2<r4>& d, i4 rows) {
    if (ng < 1) return;
    // More rows or columns than needed are accepted: the drivers copy nt values from the top of
    // column i.
    if (!d.allocated() || d.size(1) < rows || d.size(2) < ng)
        kstr::fatal("km3d", "shot3d%data must hold ", rows, " x ", ng, " samples");
}

}  // namespace

void km3d_mod(const kmmod3d& kmmod, shot3d& shot, std::string_view datafile, std::string_view sprefix,
              std::string_view gprefix) {
    // The records come first because initial_variable sizes its arrays from them; the position
    // check follows because it reads the module variables set there.
    check_records("km3d_mod", kmmod, shot);
    initial_variable(kmmod, shot);
    check_gather_positions("km3d_mod", shot);
    // An empty gather models nothing, so it may come without a usable reflectivity grid.
    if (ng > 0) {
        check_grid(kmmod.model3d.refl, "refl");
        module_km2d::check_reflectivity<3>("km3d_mod", "model3d%refl", kmmod.model3d.refl,
                                           gather_name(shot, sort_kind() == Sort::crg));
    }
    // Tested before the first table is made, so a matrix that is too small costs no solver time.
    if (!iswritedata) check_matrix(shot.data, nt);
    module_km2d::TraceFile f;
    if (iswritedata) f = module_km2d::open_trace_file(datafile, nt, true);
    const View<const c8, 1> spec = kmmod.km3d.wavelet_spectrum;
    gather_tables(kmmod, shot, sprefix, gprefix);
    for (i4 i = 1; i <= ng; ++i) {
        trace_tables(kmmod, shot, i, sprefix, gprefix);
        if (istheta)
            mod_kernal_control(kmmod.model3d.refl, spec, shot.zs(i), shot.ys(i), shot.xs(i), shot.zg(i), shot.yg(i),
                               shot.xg(i));
        else mod_kernal(kmmod.model3d.refl, spec);
        // The check stands before the store, so a trace with a NaN or infinity ends the run
        // without reaching the file or shot.data.
        module_km2d::check_trace_samples("km3d_mod", "the gather", i, trace.data(), nt);
        if (iswritedata) module_km2d::write_trace_record(f, i, trace.data());
        else std::copy_n(trace.data(), nt, &shot.data(1, i));
    }
    if (iswritedata) module_km2d::close_trace_file(f);
    finalize_variable();
}

void km3d_mig(const kmmod3d& kmmod, const shot3d& shot, image3d& image, std::string_view datafile,
              std::string_view sprefix, std::string_view gprefix) {
    check_records("km3d_mig", kmmod, shot);
    const auto& m = kmmod.model3d;
    if (!image.image.allocated() || image.image.size(1) != m.NZ || image.image.size(2) != m.NY ||
        image.image.size(3) != m.NX)
        kstr::fatal("km3d_mig", "image3d%image is not allocated on the window");
    if (image.IsIllum && (!image.illum.allocated() || image.illum.size(1) != m.NZ || image.illum.size(2) != m.NY ||
                          image.illum.size(3) != m.NX))
        kstr::fatal("km3d_mig", "image3d%illum is not allocated on the window although IsIllum is set");
    // The kernels add to what they find, so the image starts at zero and ends up holding this
    // gather alone. With ng = 0 it comes back as zeros.
    image.image.fill(0.0f);
    initial_variable(kmmod, shot);
    check_gather_positions("km3d_mig", shot);
    if (!isreaddata) check_matrix(shot.data, nt);
    module_km2d::TraceFile f;
    if (isreaddata) f = module_km2d::open_trace_file(datafile, nt, false);
    if (image.IsIllum) image.illum.fill(0.0f);
    const View<const c8, 1> spec = kmmod.km3d.wavelet_spectrum;
    // The kernels need some view for illum. Without IsIllum the image's own view fills the place
    // and is not used as illumination.
    View<r4, 3> ill = image.IsIllum ? image.illum.view() : image.image.view();
    gather_tables(kmmod, shot, sprefix, gprefix);
    for (i4 i = 1; i <= ng; ++i) {
        if (isreaddata) module_km2d::read_trace_record(f, i, trace.data());
        else std::copy_n(&shot.data(1, i), nt, trace.data());
        // A bad trace is caught before its tables are read or solved and before it can spread into
        // the image.
        module_km2d::check_trace_samples("km3d_mig", "the gather", i, trace.data(), nt);
        trace_tables(kmmod, shot, i, sprefix, gprefix);
        if (istheta)
            mig_kernal_control(image.image, image.IsIllum, ill, spec, shot.zs(i), shot.ys(i), shot.xs(i), shot.zg(i),
                               shot.yg(i), shot.xg(i));
        else mig_kernal(image.image, image.IsIllum, ill, spec);
    }
    if (isreaddata) module_km2d::close_trace_file(f);
    // The floor on illumination waits until all traces are added: a node no trace has lit goes
    // from 0 to 1, and doing this inside the loop would let later traces add to that 1.
    module_km2d::finish_image(image, "km3d_mig");
    finalize_variable();
}

}  // namespace module_km3d
