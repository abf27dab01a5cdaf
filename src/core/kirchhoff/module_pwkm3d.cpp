/*
 * Models and migrates one 3D plane-wave gather at a time by summing over image nodes. A driver
 * copies the settings into namespace-level state, validates its inputs, then hands two callbacks
 * to the shared 2D trace loop: one fills the source table once, the other refills the receiver
 * table and runs a kernel for each trace. The kernels differ only in a small per-node function
 * passed to model_sum or migrate_sum, which do the threading, sampling and wavelet work. Set-up
 * must come before any table or kernel call, and finalize_variable ends each driver's use of the
 * shared arrays.
 */
#include "module_pwkm3d.hpp"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"
#include "module_pweikfd3d_dir.hpp"
#include "module_pwkm2d.hpp"
#include "module_string.hpp"

namespace module_pwkm3d {

using module_datatype::image3d;
using module_datatype::kmmod3d;
using module_datatype::pw1_shot3d;
using module_datatype::pw2_shot3d;
using module_km2d::sample_index;
using module_pwkm2d::Times;
namespace chk = module_pwkm2d::detail;

// These settings are shared by the whole process and hold zeros until a set-up copies the
// composite in. The kernels take bare pointers and compute offsets from nz and ny here, so a
// second driver call running at the same time would change the extents under the first.
i4 nt = 0, nt_conv = 0, ng = 0, nx = 0, ny = 0, nz = 0;
r4 dx = 0, dy = 0, dz = 0, dt = 0;
kstr::str100 eik_type, dfor;
r4 dfor_coe = 0;
lg issavettt = false, issavebothttt = false, iswritedata = false, isreaddata = false, istheta = false;
r4 theta = 0, theta2 = 0, vmin = 0, vmax = 0;
// All four grids are shaped (nz, ny, nx) like the model and image, so one linear offset addresses
// the same node in each of them. ttt_s stays fixed for a gather, while the other three are
// overwritten for each trace.
Array3<r4> ttt_s, ttt_g, dist_g, oblq_g;
Array1<r4> trace;
Array2<i4> iz0;

namespace {

// Illumination below these limits is replaced by 1, see floor_illum. The one-sided limit is ten
// times the two-sided one.
constexpr r4 kPw1Floor = 1.0e-9f;
constexpr r4 kPw2Floor = 1.0e-10f;

// The order is depth, then y, then x. The kernels index through raw pointers without bounds
// checks, so a grid with swapped extents has to be refused here even when its total size matches.
void check_grid_3d(std::string_view who, std::string_view what, const Array3<r4>& a) {
    const auto& e = a.extents();
    if (!a.allocated() || e[0] != nz || e[1] != ny || e[2] != nx)
        kstr::fatal(who, what, " must be a ", nz, " by ", ny, " by ", nx, " grid");
}

// Checks the composite against the window of the set-up.
// State: reads nz, ny, nx.
void check_composite(const char* who, const kmmod3d& kmm, bool uses_theta) {
    // These checks read the module copies and not the composite, so copy_common must already have
    // run. Counts and steps are tested before the grids because the grid tests compare against
    // those counts.
    module_km2d::check_node_counts(who, {{"model3d%NZ", nz}, {"model3d%NY", ny}, {"model3d%NX", nx}});
    module_km2d::check_positive(who, "model3d%DX", dx);
    module_km2d::check_positive(who, "model3d%DY", dy);
    module_km2d::check_positive(who, "model3d%DZ", dz);
    module_km2d::check_positive(who, "km3d%DT", dt);
    module_km2d::check_real_keys(kmm.km3d, who, uses_theta, false);
    if (nt < 1) kstr::fatal(who, "km3d%NT must be at least 1");
    check_grid_3d(who, "model3d%vel", kmm.model3d.vel);
    const auto& e = kmm.km3d.topo.extents();
    if (!kmm.km3d.topo.allocated() || e[0] != ny || e[1] != nx)
        kstr::fatal(who, "km3d%topo must be a ", ny, " by ", nx, " grid");
}

// Settings both families copy.
// State: writes nt, nt_conv, eik_type, issavettt, issavebothttt, iswritedata,
// isreaddata, dt, dx, dy, dz, nx, ny, nz, ng, dfor, dfor_coe.
void copy_common(const kmmod3d& kmm, i4 ngather) {
    // Nothing is validated here: the values go in as they are, and check_composite tests them
    // before the set-up allocates anything from them.
    nt = kmm.km3d.NT;
    nt_conv = kmm.km3d.NT_CONV;
    eik_type = kmm.km3d.EIK_TYPE;
    issavettt = kmm.km3d.IsSaveTTT;
    issavebothttt = kmm.km3d.IsSaveBothTTT;
    iswritedata = kmm.km3d.IsWriteData;
    isreaddata = kmm.km3d.IsReadData;
    dt = kmm.km3d.DT;
    dx = kmm.model3d.DX;
    dy = kmm.model3d.DY;
    dz = kmm.model3d.DZ;
    nx = kmm.model3d.NX;
    ny = kmm.model3d.NY;
    nz = kmm.model3d.NZ;
    ng = ngather;
    dfor = kmm.km3d.DATA_FORMAT;
    // The scale factor is refreshed only for the 16-bit format. Otherwise an earlier value stays
    // in dfor_coe, which does no harm to the choice of format because read_ttt decides that from
    // dfor.
    if (dfor == "SHORT") dfor_coe = kmm.km3d.DATA_FORMAT_COE;
}

// State: writes iz0.
void first_rows(const kmmod3d& kmm, r4 step) {
    // The step is the caller's choice: the one-sided set-up passes dz and the two-sided one dx, so
    // on a grid with unequal steps the same topography can give different first rows in the two
    // families.
    iz0.allocate(ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) iz0(iy, ix) = module_km2d::first_row(kmm.km3d.topo(iy, ix), step, "km3d%topo");
}

// v to ten significant digits: a pair just past grazing shows how far.
std::string ten_digits(double v) {
    // Ten digits in this format need at most a sign, a point and a short exponent besides the
    // digits, so 32 bytes are enough for any finite double.
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// A plane wave whose angle pair the solver refuses (module_pweikfd3d_dir::
// angles_admissible: squared sines adding up to more than 1, a horizontal
// slowness beyond the medium's) is refused before any table is made, naming
// the wave, its angles and where it belongs.
void check_pw_angles(std::string_view who, i4 id, const char* kx, r4 ax, const char* ky, r4 ay,
                     std::string_view where) {
    // For angles up to 90 degrees in size, the squared sines exceed 1 exactly when the two sizes
    // add up to more than 90, which is why the message gives both sums. With 60 and 40 degrees,
    // 0.75 + 0.4132 gives 1.1632 and the angles add up to 100.
    if (module_pweikfd3d_dir::angles_admissible(ax, ay)) return;
    const double sum = std::fabs(static_cast<double>(ax)) + std::fabs(static_cast<double>(ay));
    const double sx = std::sin(ax / 180.0 * 3.14159265358979323846), sy = std::sin(ay / 180.0 * 3.14159265358979323846);
    kstr::fatal(who, "plane wave ", id, " has ", kx, " = ", ax, " and ", ky, " = ", ay, ", whose squared sines add up to ",
                ten_digits(sx * sx + sy * sy), ", above 1: |", kx, "| + |", ky, "| = ", ten_digits(sum),
                " degrees lies past the grazing 90 by more than ", module_pweikfd3d_dir::kGrazing,
                "; its traveltime table cannot be made",
                where.empty() ? std::string() : kstr::text(" (", where, ")"));
}

// Source-side table once per gather, by the table policy.
// State: reads issavettt, issavebothttt, dx, nz; writes ttt_s.
void source_table(const char* who, const kmmod3d& kmm, std::string_view prefix, i4 proid, r4 thx, r4 xref, r4 thy,
                  r4 yref, r4 zp) {
    // Both flags are needed to read the source table from a file. With issavettt alone, only the
    // receiver tables are read and this one is still computed, so the wave's parameters, angle
    // pair and start row are checked just on that branch. The gather's proid serves both as the
    // table file id and as the wave's name in messages.
    if (issavettt && issavebothttt) {
        read_ttt(prefix, proid, ttt_s);
    } else {
        chk::check_plane_wave(who, proid, {{"theta_x1", thx}, {"xref_1", xref}, {"theta_y1", thy}, {"yref_1", yref}});
        check_pw_angles(who, proid, "theta_x1", thx, "theta_y1", thy, {});
        chk::check_pw_start(who, proid, zp, dx, nz);
        calculate_pwttt(kmm.model3d.vel, ttt_s, thx, xref, thy, yref, zp);
    }
}

// The slowness grid of the gather's computed tables, before any is made.
// State: reads ng, issavettt, issavebothttt.
void check_gather_slowness(const char* who, const kmmod3d& kmm, i4 proid) {
    // When both sides come from files, no solver runs and the slowness values are not needed, so
    // the scan over the whole grid is skipped.
    if (issavettt && (issavebothttt || ng < 1)) return;
    module_km2d::check_slowness<3>(who, "model3d%vel", kmm.model3d.vel, kstr::text("gather ", proid));
}
// The same, from the plane-wave gather record.
template <class Shot>
void source_table(const char* who, const kmmod3d& kmm, std::string_view prefix, const Shot& shot) {
    // One template serves both gather records because they use the same names for their
    // source-side plane wave. The call picks the longer overload by its argument count.
    source_table(who, kmm, prefix, shot.proid, shot.theta_x1, shot.xref_1, shot.theta_y1, shot.yref_1, shot.zp1);
}

// A weak node is set to 1, not raised to the limit: with a limit of 1e-9, both 0 and 5e-10 become
// 1, while 2e-9 is kept. A NaN compares false and stays as it is.
void floor_illum(Array3<r4>& illum, r4 floor_value) {
    r4* p = illum.data();
    for (i8 i = 0; i < illum.size(); ++i)
        if (p[i] < floor_value) p[i] = 1.0f;
}

// Angle limit around the receiver: squared sine of the ray's angle from the
// vertical within theta2; 0/0 fails.
struct Limit {
    // th2 is a squared sine, so no square root or inverse sine is needed per node. For a receiver
    // at the origin and a node at x = 30, y = 40, z = 50, hd2 is 2500 and the ratio 2500 / 5000 =
    // 0.5: it passes a 60 degree limit (0.75) and fails a 30 degree one (0.25). A node exactly at
    // the receiver gives NaN, and the comparison is then false.
    r4 zg, yg, xg, th2;
    bool pass(r4 x, r4 y, r4 z) const {
        const r4 hd2 = (xg - x) * (xg - x) + (yg - y) * (yg - y);
        const r4 vz = zg - z;
        return hd2 / (vz * vz + hd2) <= th2;
    }
};

// Visits the image nodes of column (iy, ix): f(offset, iz).
// State: reads iz0, nz, ny.
template <class F>
inline void column_rows(i4 iy, i4 ix, F&& f) {
    // Depth runs fastest, then y, then x. With nz = 100 and ny = 50, column iy = 2, ix = 3 starts
    // at (2 * 50 + 1) * 100 = 10100. The cast comes before the first product so that large grids
    // do not overflow 32 bits.
    const i8 base = (static_cast<i8>(ix - 1) * ny + (iy - 1)) * nz;
    // The first row can lie above the grid, so it is raised to 1 to keep the offset inside the
    // column. If it lies below nz, the loop does not run and the column contributes nothing.
    const i4 top = iz0(iy, ix) > 1 ? iz0(iy, ix) : 1;
    for (i4 iz = top; iz <= nz; ++iz) f(base + iz - 1, iz);
}

// Spike sum threaded over x into per-column partial traces, added in column
// order, then convolved with the wavelet.  node(o, x, y, iz) returns the
// amplitude of a node, or 0 when it does not take part.
// State: reads ttt_s, ttt_g, iz0, nt, dt, nx, ny, nz, dx, dy; writes trace.
template <class Node>
void model_sum(View<const c8, 1> spec, Node&& node) {
    // Extents and the time step are copied to locals and the tables taken as raw pointers before
    // the threads start. Both tables must already belong to the current trace, since nothing here
    // can tell a stale one.
    const i4 ntl = nt;
    const r4 dtl = dt;
    const r4* __restrict ts = ttt_s.data();
    const r4* __restrict tg = ttt_g.data();
    // The length is rounded up to a multiple of 16 floats, 64 bytes: nt = 1000 gives 1015 / 16 =
    // 63, so 1008. The padding keeps threads working on neighbouring columns from sharing much of
    // a cache line, and its samples stay unused.
    const i8 ld = (static_cast<i8>(ntl) + 15) / 16 * 16;  // whole cache lines per column
    std::vector<r4> part(static_cast<std::size_t>(ld * nx), 0.0f);
#pragma omp parallel for schedule(static)
    for (i4 ix = 1; ix <= nx; ++ix) {
        r4* __restrict r = part.data() + ld * (ix - 1);
        const r4 x = static_cast<r4>(ix - 1) * dx;
        for (i4 iy = 1; iy <= ny; ++iy) {
            const r4 y = static_cast<r4>(iy - 1) * dy;
            column_rows(iy, ix, [&](i8 o, i4 iz) {
                // The index is 1-based and 0 means the node's time falls outside the trace. With
                // dt = 0.004, times 0.5 and 0.3 give 0.8 / 0.004 + 1 = 201, stored at r[200]. The
                // test must precede the store, or k = 0 would write in front of the column's
                // partial trace.
                const i4 k = sample_index(ts[o] + tg[o], dtl, ntl);
                if (k == 0) return;
                r[k - 1] += node(o, x, y, iz);
            });
        }
    }
    // The partial traces are added serially in a fixed order. Floating-point sums depend on order,
    // so this makes the spike trace the same for any number of threads, which a threaded reduction
    // would not guarantee.
    std::vector<r4> a(static_cast<std::size_t>(ntl), 0.0f);
    for (i4 ix = 0; ix < nx; ++ix) {
        const r4* r = part.data() + ld * ix;
        for (i4 k = 0; k < ntl; ++k) a[k] += r[k];
    }
    // The wavelet is applied once to the summed spikes instead of once per node, which gives the
    // same result because convolution is linear. The output replaces the previous contents of
    // trace, so nothing carries over between traces.
    module_fftw::conv_wavelet(View<const r4, 1>(a.data(), {ntl}), trace, spec, ntl, nt_conv);
}

// Correlates trace with the wavelet, then node(o, x, y, iz, c) adds sample c
// of every contributing node into its own column, threaded over x.
// State: reads trace, ttt_s, ttt_g, iz0, nt, nt_conv, dt, nx, ny, nz, dx, dy.
template <class Node>
void migrate_sum(View<const c8, 1> spec, Node&& node) {
    const i4 ntl = nt;
    const r4 dtl = dt;
    std::vector<r4> b(static_cast<std::size_t>(ntl), 0.0f);
    // The correlation goes into a separate buffer and is finished before the threads start, so
    // they only read it. Each node then costs a single lookup, and trace itself keeps the recorded
    // data.
    module_fftw::xcorr_wavelet(trace, View<r4, 1>(b.data(), {ntl}), spec, ntl, nt_conv);
    const r4* __restrict ts = ttt_s.data();
    const r4* __restrict tg = ttt_g.data();
    const r4* __restrict c = b.data();
#pragma omp parallel for schedule(static)
    for (i4 ix = 1; ix <= nx; ++ix) {
        const r4 x = static_cast<r4>(ix - 1) * dx;
        for (i4 iy = 1; iy <= ny; ++iy) {
            const r4 y = static_cast<r4>(iy - 1) * dy;
            column_rows(iy, ix, [&](i8 o, i4 iz) {
                const i4 k = sample_index(ts[o] + tg[o], dtl, ntl);
                // The node function writes only at offset o, and each ix belongs to one thread, so
                // the image needs no locks or private copies. Contributions add to what is already
                // there, which is how the traces of a gather stack up.
                if (k != 0) node(o, x, y, iz, c[k - 1]);
            });
        }
    }
}

// Receiver table and weights of trace ig of a one-sided gather.
// State: reads issavettt, settings; writes ttt_g, dist_g, oblq_g.
void pw1_receiver(const kmmod3d& kmm, const pw1_shot3d& shot, std::string_view gttt_prefix, i4 ig) {
    // The table comes from a file or a solver, but the distance and obliquity grids are recomputed
    // for each trace either way, because they depend on the receiver position and are not stored
    // with the tables.
    const r4 zg = shot.zg(ig), yg = shot.yg(ig), xg = shot.xg(ig);
    if (issavettt) {
        read_ttt(gttt_prefix, shot.gid(ig), ttt_g, Times::point_source);
    } else {
        calculate_ttt(kmm.model3d.vel, ttt_g, zg, yg, xg);
    }
    // This uses the true dz, dy and dx, while the traveltime solvers are given dx as their only
    // step.
    module_km2d::dist_oblq_cal_3d(dist_g, oblq_g, nz, ny, nx, dz, dy, dx, zg, yg, xg, dz);
}

// The receiver-side plane waves of a two-sided gather whose tables are
// computed, before any table is made: finite parameters, angles the medium
// can carry, a start row on the window.  State: reads ng, nz, dx, issavettt.
void check_pw2_waves(const char* who, const pw2_shot3d& shot) {
    // Stored tables need no wave parameters, so the checks apply only to computed ones. All traces
    // are tested up front, so a bad last wave stops the run before time is spent on the solver or
    // any record is written.
    if (issavettt) return;
    for (i4 ig = 1; ig <= ng; ++ig) {
        const std::string where = kstr::text("trace ", ig, " of gather ", shot.proid);
        chk::check_plane_wave(who, shot.gid(ig),
                              {{"theta_x2", shot.theta_x2(ig)}, {"xref_2", shot.xref_2(ig)},
                               {"theta_y2", shot.theta_y2(ig)}, {"yref_2", shot.yref_2(ig)}},
                              where);
        check_pw_angles(who, shot.gid(ig), "theta_x2", shot.theta_x2(ig), "theta_y2", shot.theta_y2(ig), where);
        chk::check_pw_start(who, shot.gid(ig), shot.zp2(ig), dx, nz, where);
    }
}

// State: reads issavettt, dx, nz; writes ttt_g.
void pw2_receiver(const kmmod3d& kmm, const pw2_shot3d& shot, std::string_view gttt_prefix, i4 ig) {
    // Both branches fill the whole of ttt_g for this trace. The plane-wave default of read_ttt
    // applies here, so the table may hold negative times, unlike the point-source tables of
    // pw1_receiver.
    if (issavettt)
        read_ttt(gttt_prefix, shot.gid(ig), ttt_g);
    else
        calculate_pwttt(kmm.model3d.vel, ttt_g, shot.theta_x2(ig), shot.xref_2(ig), shot.theta_y2(ig),
                        shot.yref_2(ig), shot.zp2(ig));
}

// The receiver positions of a one-sided gather, before any table is made:
// finite, and on the window's nodes where their tables are computed.
// State: reads ng, nz, ny, nx, dx, issavettt.
void check_pw1_positions(const char* who, const pw1_shot3d& shot) {
    const std::string g = kstr::text("gather ", shot.proid);
    for (i4 i = 1; i <= ng; ++i) {
        // Finiteness matters even with stored tables, since the position still enters the weights
        // and the angle limit. The solver-point test is needed only when a table will be computed,
        // and it uses dx on all three axes to match the solver's single step.
        module_km2d::check_finite_position(who, g, i, {{"xg", shot.xg(i)}, {"yg", shot.yg(i)}, {"zg", shot.zg(i)}});
        if (!issavettt)
            module_km2d::check_solver_point(
                who, g, i, {{"zg", shot.zg(i), nz}, {"yg", shot.yg(i), ny}, {"xg", shot.xg(i), nx}}, dx);
    }
}

// The illumination grid is required only when requested, so callers that do not want it may leave
// it unallocated.
void check_image(const char* who, const image3d& img) {
    check_grid_3d(who, "image3d%image", img.image);
    if (img.IsIllum) check_grid_3d(who, "image3d%illum", img.illum);
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-ups, release and tables.

void pw1_initial_variable(const kmmod3d& kmm, const pw1_shot3d& shot) {
    const char* who = "module_pwkm3d::pw1_initial_variable";
    // The copy comes first because the checks and the allocations below both read the module
    // state. The vectors are checked against ng so that the later loops over traces can index them
    // freely.
    copy_common(kmm, shot.ng);
    istheta = kmm.km3d.IsTheta;
    check_composite(who, kmm, true);
    if (shot.ng < 0) kstr::fatal(who, "gather ", shot.proid, " has ng < 0");
    chk::check_vector(who, "pw1_shot3d%gid", shot.gid, shot.ng);
    chk::check_vector(who, "pw1_shot3d%xg", shot.xg, shot.ng);
    chk::check_vector(who, "pw1_shot3d%yg", shot.yg, shot.ng);
    chk::check_vector(who, "pw1_shot3d%zg", shot.zg, shot.ng);
    ttt_s.allocate(nz, ny, nx);
    ttt_g.allocate(nz, ny, nx);
    dist_g.allocate(nz, ny, nx);
    oblq_g.allocate(nz, ny, nx);
    trace.allocate(nt);
    first_rows(kmm, dz);
    if (istheta) {
        theta = kmm.km3d.THETA;
        // The angle limit is stored as a squared sine for Limit. It is refreshed only when istheta
        // is set, so the _control kernels may be called only in that case.
        theta2 = module_km2d::sin2_deg(theta);
    }
    // The grid holds slowness, so the extremes swap when inverted: values from 0.0002 to 0.0005
    // give vmax = 5000 and vmin = 2000. Only the solver chosen when eik_type is not "DIR" receives
    // them.
    const Array3<r4>& s = kmm.model3d.vel;
    if (s.size() > 0) {
        r4 smin = s.data()[0], smax = s.data()[0];
        for (i8 i = 1; i < s.size(); ++i) {
            smin = std::fmin(smin, s.data()[i]);
            smax = std::fmax(smax, s.data()[i]);
        }
        vmax = 1.0f / smin;
        vmin = 1.0f / smax;
    }
}

void pw2_initial_variable(const kmmod3d& kmm, const pw2_shot3d& shot) {
    const char* who = "module_pwkm3d::pw2_initial_variable";
    copy_common(kmm, shot.ng);
    check_composite(who, kmm, false);
    if (shot.ng < 0) kstr::fatal(who, "gather ", shot.proid, " has ng < 0");
    chk::check_vector(who, "pw2_shot3d%gid", shot.gid, shot.ng);
    chk::check_vector(who, "pw2_shot3d%zp2", shot.zp2, shot.ng);
    chk::check_vector(who, "pw2_shot3d%theta_x2", shot.theta_x2, shot.ng);
    chk::check_vector(who, "pw2_shot3d%theta_y2", shot.theta_y2, shot.ng);
    chk::check_vector(who, "pw2_shot3d%xref_2", shot.xref_2, shot.ng);
    chk::check_vector(who, "pw2_shot3d%yref_2", shot.yref_2, shot.ng);
    // No distance or obliquity grids are allocated because two-sided kernels apply no weights.
    // finalize_variable relies on this difference to tell what to release.
    ttt_s.allocate(nz, ny, nx);
    ttt_g.allocate(nz, ny, nx);
    trace.allocate(nt);
    first_rows(kmm, dx);
}

void finalize_variable() {
    ttt_s.release();
    ttt_g.release();
    // dist_g and oblq_g are allocated together by the one-sided set-up alone, so testing one of
    // them covers both.
    if (dist_g.allocated()) {
        dist_g.release();
        oblq_g.release();
    }
    trace.release();
    iz0.release();
}

void read_ttt(std::string_view prefix, i4 id, View<r4, 3> t, Times kind) {
    // The last argument says whether negative times are acceptable: true for plane-wave tables,
    // which go negative on one side of their reference, and false for point sources. The extents
    // passed are those of the current set-up, so the view t must have the same shape.
    module_km2d::read_table_file<3>(prefix, id, t, {nz, ny, nx}, dfor == "SHORT", dfor_coe,
                                    kind == Times::plane_wave);
}

void calculate_ttt(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs) {
    // Any type other than "DIR" selects the second solver, which also needs the velocity range.
    // That range is set only by pw1_initial_variable, so this function belongs to one-sided
    // gathers.
    if (eik_type == "DIR") {
        module_eikfd3d_dir::eikfd3d_dir(s, t, zs, ys, xs, nz, ny, nx, dx);
    } else {
        module_eikfd3d_fir::eikfd3d_fir(s, t, zs, ys, xs, nz, ny, nx, dx, vmax, vmin);
    }
}

void calculate_pwttt(View<const r4, 3> s, View<r4, 3> t, r4 theta_x, r4 xref, r4 theta_y, r4 yref, r4 zp) {
    module_pweikfd3d_dir::pweikfd3d_dir(s, t, theta_x, xref, theta_y, yref, zp, nz, ny, nx, dx);
}

// ---------------------------------------------------------------------------
// Kernels.

void pw1mod_kernal(View<const r4, 3> refl, View<const c8, 1> spec) {
    // The weight is the obliquity over the square root of the receiver distance, the same factor
    // the migration kernel uses. With an obliquity of 0.8 and a distance of 400, a reflectivity of
    // 0.1 adds 0.1 * 0.8 / 20 = 0.004 to its sample.
    const r4* __restrict rf = refl.p;
    const r4* __restrict og = oblq_g.data();
    const r4* __restrict dg = dist_g.data();
    model_sum(spec, [=](i8 o, r4, r4, i4) { return rf[o] * (og[o] / std::sqrt(dg[o])); });
}

void pw1mod_kernal_control(View<const r4, 3> refl, View<const c8, 1> spec, r4 zg, r4 yg, r4 xg) {
    const r4* __restrict rf = refl.p;
    const r4* __restrict og = oblq_g.data();
    const r4* __restrict dg = dist_g.data();
    const Limit lim{zg, yg, xg, theta2};
    const r4 dzl = dz;
    model_sum(spec, [=](i8 o, r4 x, r4 y, i4 iz) {
        // A rejected node returns 0 and still goes through the addition in model_sum, which leaves
        // the sum unchanged. Node depth counts from zero at iz = 1, the same convention as in the
        // migration kernel.
        if (!lim.pass(x, y, static_cast<r4>(iz - 1) * dzl)) return 0.0f;
        return rf[o] * (og[o] / std::sqrt(dg[o]));
    });
}

void pw1mig_kernal(View<r4, 3> image, lg isillum, View<r4, 3> illum, View<const c8, 1> spec) {
    r4* __restrict im = image.p;
    // With illumination off, the driver passes an empty view, so this pointer may be read or
    // written only behind the isillum test.
    r4* __restrict il = illum.p;
    const r4* __restrict og = oblq_g.data();
    const r4* __restrict dg = dist_g.data();
    migrate_sum(spec, [=](i8 o, r4, r4, i4, r4 c) {
        const r4 sq = std::sqrt(dg[o]);
        im[o] += c * (og[o] / sq);
        // Illumination sums the distance factor alone, without obliquity or data. A node whose
        // time falls outside the trace is never visited, so it adds nothing here either.
        if (isillum) il[o] += 1.0f / sq;
    });
}

void pw1mig_kernal_control(View<r4, 3> image, lg isillum, View<r4, 3> illum, View<const c8, 1> spec, r4 zg, r4 yg,
                           r4 xg) {
    r4* __restrict im = image.p;
    r4* __restrict il = illum.p;
    const r4* __restrict og = oblq_g.data();
    const r4* __restrict dg = dist_g.data();
    const Limit lim{zg, yg, xg, theta2};
    const r4 dzl = dz;
    migrate_sum(spec, [=](i8 o, r4 x, r4 y, i4 iz, r4 c) {
        const r4 sq = std::sqrt(dg[o]);
        if (lim.pass(x, y, static_cast<r4>(iz - 1) * dzl)) im[o] += c * (og[o] / sq);
        if (isillum) il[o] += 1.0f / sq;  // counted outside the angle limit too
    });
}

void pw2mod_kernal(View<const r4, 3> refl, View<const c8, 1> spec) {
    const r4* __restrict rf = refl.p;
    model_sum(spec, [=](i8 o, r4, r4, i4) { return rf[o]; });
}

void pw2mig_kernal(View<r4, 3> image, View<const c8, 1> spec) {
    r4* __restrict im = image.p;
    // The correlated sample is added with no weight, matching the unweighted reflectivity in
    // pw2mod_kernal.
    migrate_sum(spec, [=](i8 o, r4, r4, i4, r4 c) { im[o] += c; });
}

// ---------------------------------------------------------------------------
// Drivers.

void pw1km3d_mod(const kmmod3d& kmm, pw1_shot3d& shot, std::string_view datafile, std::string_view pwttt_prefix,
                 std::string_view gttt_prefix) {
    const char* who = "pw1km3d_mod";
    pw1_initial_variable(kmm, shot);
    check_pw1_positions(who, shot);
    check_grid_3d(who, "model3d%refl", kmm.model3d.refl);
    // The reflectivity values are scanned only if there is a trace to model, whereas the shape is
    // checked even for an empty gather.
    if (ng > 0)
        module_km2d::check_reflectivity<3>(who, "model3d%refl", kmm.model3d.refl, kstr::text("gather ", shot.proid));
    if (!iswritedata) chk::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmm, shot.proid);
    // The loop fills ttt_s first and then, for each trace, builds the receiver grids before the
    // kernel reads them. The kernel leaves its result in trace, which the loop checks and stores
    // before the next trace overwrites it.
    chk::model_gather(
        who, datafile, iswritedata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmm, pwttt_prefix, shot); },
        [&](i4 ig) {
            pw1_receiver(kmm, shot, gttt_prefix, ig);
            if (istheta) {
                pw1mod_kernal_control(kmm.model3d.refl, kmm.km3d.wavelet_spectrum, shot.zg(ig), shot.yg(ig),
                                      shot.xg(ig));
            } else {
                pw1mod_kernal(kmm.model3d.refl, kmm.km3d.wavelet_spectrum);
            }
        });
    finalize_variable();
}

void pw1km3d_mig(const kmmod3d& kmm, const pw1_shot3d& shot, image3d& img, std::string_view datafile,
                 std::string_view pwttt_prefix, std::string_view gttt_prefix) {
    const char* who = "pw1km3d_mig";
    // The grid has not been checked yet at this point, so the clearing depends only on whether it
    // is allocated. Clearing is essential because the kernels add to the image.
    if (img.image.allocated()) img.image.fill(0.0f);
    pw1_initial_variable(kmm, shot);
    check_pw1_positions(who, shot);
    check_image(who, img);
    if (!isreaddata) chk::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmm, shot.proid);
    // This must follow check_image, which has by then confirmed that a requested illumination grid
    // exists with the right shape.
    if (img.IsIllum) img.illum.fill(0.0f);
    View<r4, 3> illum = img.IsIllum ? img.illum.view() : View<r4, 3>();
    chk::migrate_gather(
        who, datafile, isreaddata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmm, pwttt_prefix, shot); },
        [&](i4 ig) {
            pw1_receiver(kmm, shot, gttt_prefix, ig);
            if (istheta) {
                pw1mig_kernal_control(img.image, img.IsIllum, illum, kmm.km3d.wavelet_spectrum, shot.zg(ig),
                                      shot.yg(ig), shot.xg(ig));
            } else {
                pw1mig_kernal(img.image, img.IsIllum, illum, kmm.km3d.wavelet_spectrum);
            }
        });
    // The limit is applied after the last trace. Applied inside the loop, it would add a false 1
    // to nodes that later traces still reach.
    if (img.IsIllum) floor_illum(img.illum, kPw1Floor);
    finalize_variable();
    chk::check_finite_image(who, img.image, shot.proid);
}

void pw2km3d_mod(const kmmod3d& kmm, pw2_shot3d& shot, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix) {
    const char* who = "pw2km3d_mod";
    pw2_initial_variable(kmm, shot);
    // The receiver waves are checked here for the whole gather, while the source wave is checked
    // inside source_table, just before its table is computed.
    check_pw2_waves(who, shot);
    check_grid_3d(who, "model3d%refl", kmm.model3d.refl);
    if (ng > 0)
        module_km2d::check_reflectivity<3>(who, "model3d%refl", kmm.model3d.refl, kstr::text("gather ", shot.proid));
    if (!iswritedata) chk::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmm, shot.proid);
    chk::model_gather(
        who, datafile, iswritedata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmm, sttt_prefix, shot); },
        [&](i4 ig) {
            pw2_receiver(kmm, shot, gttt_prefix, ig);
            pw2mod_kernal(kmm.model3d.refl, kmm.km3d.wavelet_spectrum);
        });
    finalize_variable();
}

void pw2km3d_mig(const kmmod3d& kmm, const pw2_shot3d& shot, image3d& img, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix) {
    const char* who = "pw2km3d_mig";
    // Each call produces the image of one gather alone, so a caller that stacks several gathers
    // has to add them up itself.
    if (img.image.allocated()) img.image.fill(0.0f);
    pw2_initial_variable(kmm, shot);
    check_pw2_waves(who, shot);
    check_image(who, img);
    if (!isreaddata) chk::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmm, shot.proid);
    chk::migrate_gather(
        who, datafile, isreaddata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmm, sttt_prefix, shot); },
        [&](i4 ig) {
            pw2_receiver(kmm, shot, gttt_prefix, ig);
            pw2mig_kernal(img.image, kmm.km3d.wavelet_spectrum);
        });
    if (img.IsIllum) floor_illum(img.illum, kPw2Floor);
    finalize_variable();
    // The check reads only the image and its own arguments, so it can run after the module arrays
    // have been released.
    chk::check_finite_image(who, img.image, shot.proid);
}

}  // namespace module_pwkm3d
