/*
 * Models or migrates one 2D gather whose source side is a plane wave and whose receiver side is
 * either a point-source table per trace (one-sided) or a second plane wave (two-sided). A driver
 * runs its set-up routine, checks the inputs, then hands two callbacks to model_gather or
 * migrate_gather: one fills ttt_s for the gather, the other fills ttt_g for a trace and runs the
 * kernel on it. Tables and trace pass between these steps as module variables, so set-up must come
 * first and finalize_variable after the last kernel. Modelling sums node amplitudes at their
 * arrival samples and then convolves with the wavelet; migration correlates the trace first and
 * then spreads its samples over the image.
 */
#include "module_pwkm2d.hpp"

#include <string>
#include <vector>

#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_string.hpp"

namespace module_pwkm2d {

using module_datatype::image2d;
using module_datatype::kmmod2d;
using module_datatype::pw1_shot2d;
using module_datatype::pw2_shot2d;

// These are plain shared variables with no locking, so two gathers cannot be processed at the same
// time in one process.
i4 nx = 0, nz = 0, ng = 0, nt = 0, nt_conv = 0;
r4 dx = 0, dz = 0, dt = 0;
kstr::str100 eik_type, dfor;
// Renewed only when the format is SHORT; otherwise it keeps its last value, which is why read_ttt
// passes it together with the SHORT flag.
r4 dfor_coe = 0;
lg issavettt = false, issavebothttt = false, istheta = false, iswritedata = false, isreaddata = false;
// theta is the limit in degrees and theta2 its squared sine. Both are renewed only when istheta is
// set; the kernels that run without the limit do not read them.
r4 theta = 0, theta2 = 0;
// dist_g and oblq_g exist only during a one-sided gather; the two-sided kernels apply no weights
// and leave them unallocated.
Array2<r4> ttt_s, ttt_g, dist_g, oblq_g;
Array1<r4> trace;
Array1<i4> iz0;

namespace {

constexpr r4 kPi = 3.1415927f;
// A node that no trace reached still holds 0 after the fill, falls below this value and is raised
// to 1.
constexpr r4 kIllumFloor = 1.0e-10f;

// First row of a column, never above the window's top row.
inline i4 first_row(i4 ix) { return iz0(ix) > 1 ? iz0(ix) : 1; }

// Element (iz, ix) of a view through its strides.
template <class T>
inline T& at(const View<T, 2>& v, i4 iz, i4 ix) {
    // Offsets count elements, not bytes: with strides 1 and 100, element (3, 2) is at 2 + 100 =
    // 102. The cast forms the column offset in i8, so a large grid does not overflow i4. No bounds
    // are tested, so grids must have passed check_grid_2d.
    return v.p[(iz - 1) * v.s[0] + static_cast<i8>(ix - 1) * v.s[1]];
}

// Checks the composite's grids against the window of the set-up.
// State: reads nz, nx.
void check_composite(const char* who, const kmmod2d& kmmod, bool need_refl, bool uses_theta) {
    // Needs copy_common to have run, since nz and nx are the sizes the grids are held against.
    // Both set-ups pass need_refl as false, so migration can run without a reflectivity grid; the
    // modelling drivers test it themselves.
    module_km2d::check_node_counts(who, {{"model2d%NZ", nz}, {"model2d%NX", nx}});
    module_km2d::check_positive(who, "model2d%DX", kmmod.model2d.DX);
    module_km2d::check_positive(who, "model2d%DZ", kmmod.model2d.DZ);
    module_km2d::check_positive(who, "km2d%DT", kmmod.km2d.DT);
    module_km2d::check_real_keys(kmmod.km2d, who, uses_theta, false);
    if (kmmod.km2d.NT < 1) kstr::fatal(who, "km2d%NT must be at least 1");
    detail::check_grid_2d(who, "model2d%vel", kmmod.model2d.vel, nz, nx);
    if (need_refl) detail::check_grid_2d(who, "model2d%refl", kmmod.model2d.refl, nz, nx);
    detail::check_vector(who, "km2d%topo", kmmod.km2d.topo, nx);
}

// Copies the settings both families share.
// State: writes nt, nt_conv, dt, dx, dz, nx, nz, ng, issavettt, issavebothttt,
// iswritedata, isreaddata, dfor, dfor_coe.
void copy_common(const kmmod2d& kmmod, i4 ngather) {
    // Values are copied unchecked. The set-up routines validate them afterwards, including a
    // negative ng, before they allocate or loop over anything.
    nt = kmmod.km2d.NT;
    nt_conv = kmmod.km2d.NT_CONV;
    issavettt = kmmod.km2d.IsSaveTTT;
    issavebothttt = kmmod.km2d.IsSaveBothTTT;
    iswritedata = kmmod.km2d.IsWriteData;
    isreaddata = kmmod.km2d.IsReadData;
    dt = kmmod.km2d.DT;
    dx = kmmod.model2d.DX;
    dz = kmmod.model2d.DZ;
    nx = kmmod.model2d.NX;
    nz = kmmod.model2d.NZ;
    ng = ngather;
    dfor = kmmod.km2d.DATA_FORMAT;
    if (dfor == "SHORT") dfor_coe = kmmod.km2d.DATA_FORMAT_COE;
}

// Source-side table of a gather, by the table policy.
// State: reads issavettt, issavebothttt, dx, nz; writes ttt_s.
void source_table(const char* who, const kmmod2d& kmmod, std::string_view prefix, i4 proid, r4 th, r4 xref,
                  r4 zp) {
    // Both flags are needed to read the source table. With issavettt alone the receiver tables
    // come from files while the source table is still computed.
    if (issavettt && issavebothttt) {
        read_ttt(prefix, proid, ttt_s);
    } else {
        // The wave's angle, reference position and start depth matter only when the table is
        // computed, so a table read from file skips these tests.
        detail::check_plane_wave(who, proid, {{"theta_x1", th}, {"xref_1", xref}});
        detail::check_pw_start(who, proid, zp, dx, nz);
        calculate_pwttt(kmmod.model2d.vel, ttt_s, th, xref, zp);
    }
}

// The slowness grid of the gather's computed tables, before any is made.
// State: reads ng, issavettt, issavebothttt.
void check_gather_slowness(const char* who, const kmmod2d& kmmod, i4 proid) {
    // The grid goes unchecked only if no solver will need it: receiver tables are read, and the
    // source table is read too or the gather has no traces. Without issavettt it is checked even
    // for an empty gather.
    if (issavettt && (issavebothttt || ng < 1)) return;
    module_km2d::check_slowness<2>(who, "model2d%vel", kmmod.model2d.vel, kstr::text("gather ", proid));
}

// Raises every illumination value below the floor to 1 (NaN stays).
void floor_illum(Array2<r4>& illum, r4 floor_value) {
    r4* p = illum.data();
    const i8 n = illum.size();
    for (i8 i = 0; i < n; ++i)
        if (p[i] < floor_value) p[i] = 1.0f;
}

// The kernels index these grids without bounds tests, so their shape must equal the window
// exactly. The illumination grid may be absent when IsIllum is false.
void check_image(const char* who, const image2d& img) {
    detail::check_grid_2d(who, "image2d%image", img.image, nz, nx);
    if (img.IsIllum) detail::check_grid_2d(who, "image2d%illum", img.illum, nz, nx);
}

// The one-sided kernels: one body, the angle limit and the node-depth step
// chosen by the caller.  The modelling sums into a, the migration reads b.
// State: reads ttt_s, ttt_g, dist_g, oblq_g, iz0, nt, dt, nx, nz, dx, theta2.
template <bool Control>
void pw1_mod_sum(View<const r4, 2> refl, std::vector<r4>& a, r4 zg, r4 xg) {
    // Depth is the inner loop, following the storage order, so the horizontal term gxx2 is
    // computed once per column.
    for (i4 ix = 1; ix <= nx; ++ix) {
        const r4 xn = static_cast<r4>(ix - 1) * dx;
        const r4 gxx2 = (xg - xn) * (xg - xn);
        for (i4 iz = first_row(ix); iz <= nz; ++iz) {
            if constexpr (Control) {
                const r4 zn = static_cast<r4>(iz - 1) * dz;
                const r4 gzz2 = (zg - zn) * (zg - zn);
                // This is the squared sine of the angle from vertical between node and receiver.
                // With 300 across and 400 down it is 90000 / 250000 = 0.36, which a 30 degree
                // limit (0.25) rejects and a 40 degree limit (about 0.41) accepts.
                const r4 theta_g = gxx2 / (gxx2 + gzz2);
                // The negated test also drops a NaN: a node exactly at the receiver gives 0 / 0,
                // which a plain greater-than test would let through.
                if (!(theta_g <= theta2)) continue;
            }
            // The sample index is 1-based and belongs to the summed source and receiver times; 0
            // means the node contributes nothing to this trace.
            const i4 k = module_km2d::sample_index(ttt_s(iz, ix) + ttt_g(iz, ix), dt, nt);
            if (k == 0) continue;
            // Only the receiver side is weighted. A reflectivity of 0.5 with obliquity 0.8 and a
            // dist_g value of 400 adds 0.5 * 0.8 / 20 = 0.02.
            a[k - 1] += at(refl, iz, ix) * oblq_g(iz, ix) / std::sqrt(dist_g(iz, ix));
        }
    }
}

// Each accepted node takes the sample of b at its total traveltime. Image and illumination are
// added to and not cleared here, so the traces of a gather stack; the driver clears them
// beforehand.
template <bool Control>
void pw1_mig_sum(View<r4, 2> image, lg is_illum, View<r4, 2> illum, const std::vector<r4>& b, r4 zg, r4 xg) {
    for (i4 ix = 1; ix <= nx; ++ix) {
        const r4 xn = static_cast<r4>(ix - 1) * dx;
        const r4 gxx2 = (xg - xn) * (xg - xn);
        for (i4 iz = first_row(ix); iz <= nz; ++iz) {
            if constexpr (Control) {
                const r4 zn = static_cast<r4>(iz - 1) * dx;
                const r4 gzz2 = (zg - zn) * (zg - zn);
                const r4 theta_g = gxx2 / (gxx2 + gzz2);
                if (!(theta_g <= theta2)) continue;
            }
            const i4 k = module_km2d::sample_index(ttt_s(iz, ix) + ttt_g(iz, ix), dt, nt);
            if (k == 0) continue;
            // Kept separate from the obliquity because the illumination sums this factor alone,
            // independent of the data.
            const r4 w = 1.0f / std::sqrt(dist_g(iz, ix));
            at(image, iz, ix) += b[k - 1] * oblq_g(iz, ix) * w;
            // Without illumination the view is empty and must not be indexed.
            if (is_illum) at(illum, iz, ix) += w;
        }
    }
}

// Receiver table and weights of trace ig of a one-sided gather; the obliquity
// spacing is the caller's (dz in modelling, dx in migration).
// State: reads issavettt, nz, nx, dz, dx; writes ttt_g, dist_g, oblq_g.
void pw1_receiver(const kmmod2d& kmmod, const pw1_shot2d& shot, std::string_view gttt_prefix, i4 ig, r4 d_oblq) {
    // Overwrites the receiver table and both weight grids, so it must run before the kernel of the
    // same trace. Stored tables are found by the receiver's gid, not by the trace number.
    const r4 zg = shot.zg(ig), xg = shot.xg(ig);
    if (issavettt) {
        read_ttt(gttt_prefix, shot.gid(ig), ttt_g, Times::point_source);
    } else {
        calculate_ttt(kmmod.model2d.vel, ttt_g, zg, xg);
    }
    // The weights depend on geometry alone and are not part of a stored table, so they are
    // recomputed for every trace even when the traveltimes were read.
    module_km2d::dist_oblq_cal_2d(dist_g, oblq_g, nz, nx, dz, dx, zg, xg, d_oblq);
}

// The sign of ng is tested first because the vectors are then measured against it. This has to
// precede check_pw1_positions, which indexes xg and zg up to ng.
void check_pw1_shot(const char* who, const pw1_shot2d& shot) {
    if (shot.ng < 0) kstr::fatal(who, "gather ", shot.proid, " has ng < 0");
    detail::check_vector(who, "pw1_shot2d%gid", shot.gid, shot.ng);
    detail::check_vector(who, "pw1_shot2d%xg", shot.xg, shot.ng);
    detail::check_vector(who, "pw1_shot2d%zg", shot.zg, shot.ng);
}

// The receiver positions of a one-sided gather, before any table is made:
// finite, and on the window's nodes where their tables are computed.
// State: reads ng, nz, nx, dx, issavettt.
void check_pw1_positions(const char* who, const pw1_shot2d& shot) {
    const std::string g = kstr::text("gather ", shot.proid);
    for (i4 i = 1; i <= ng; ++i) {
        module_km2d::check_finite_position(who, g, i, {{"xg", shot.xg(i)}, {"zg", shot.zg(i)}});
        if (!issavettt)
            module_km2d::check_solver_point(who, g, i, {{"zg", shot.zg(i), nz}, {"xg", shot.xg(i), nx}}, dx);
    }
}

void check_pw2_shot(const char* who, const pw2_shot2d& shot) {
    if (shot.ng < 0) kstr::fatal(who, "gather ", shot.proid, " has ng < 0");
    detail::check_vector(who, "pw2_shot2d%gid", shot.gid, shot.ng);
    detail::check_vector(who, "pw2_shot2d%zp2", shot.zp2, shot.ng);
    detail::check_vector(who, "pw2_shot2d%theta_x2", shot.theta_x2, shot.ng);
    detail::check_vector(who, "pw2_shot2d%xref_2", shot.xref_2, shot.ng);
}

// The receiver-side plane waves of a two-sided gather whose tables are
// computed, before any table is made: finite parameters, a start row on the
// window.  State: reads ng, nz, dx, issavettt.
void check_pw2_waves(const char* who, const pw2_shot2d& shot) {
    // With stored tables the wave parameters enter neither the table nor the kernel, so they are
    // not tested.
    if (issavettt) return;
    for (i4 ig = 1; ig <= ng; ++ig) {
        const std::string where = kstr::text("trace ", ig, " of gather ", shot.proid);
        // The message identifies the wave by its gid, and the extra text adds the trace number so
        // the bad entry can be found in the gather.
        detail::check_plane_wave(who, shot.gid(ig), {{"theta_x2", shot.theta_x2(ig)}, {"xref_2", shot.xref_2(ig)}},
                                 where);
        detail::check_pw_start(who, shot.gid(ig), shot.zp2(ig), dx, nz, where);
    }
}

// Receiver-side plane-wave table of trace ig of a two-sided gather.
// State: reads issavettt, dx, nz; writes ttt_g.
void pw2_receiver(const kmmod2d& kmmod, const pw2_shot2d& shot, std::string_view gttt_prefix, i4 ig) {
    // A traveltime table is all the two-sided kernels need from the receiver side, so no distance
    // or obliquity is prepared here.
    if (issavettt) read_ttt(gttt_prefix, shot.gid(ig), ttt_g);
    else calculate_pwttt(kmmod.model2d.vel, ttt_g, shot.theta_x2(ig), shot.xref_2(ig), shot.zp2(ig));
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables.

void read_ttt(std::string_view prefix, i4 id, View<r4, 2> t, Times kind) {
    // Sizes and format come from module state, so a set-up routine must have run. The last
    // argument tells the reader whether the file should hold plane-wave or point-source times.
    module_km2d::read_table_file<2>(prefix, id, t, {nz, nx}, dfor == "SHORT", dfor_coe,
                                    kind == Times::plane_wave);
}

// Only one-sided gathers come here, and only their set-up sets eik_type. Any value other than
// "DIR" selects the second solver, so a misspelt name is not reported.
void calculate_ttt(View<const r4, 2> s, View<r4, 2> t, r4 zs, r4 xs) {
    if (eik_type == "DIR") {
        module_eikfd2d_dir::eikfd2d_dir(s, t, zs, xs, nz, nx, dx);
    } else {
        module_eikfd2d_fir::eikfd2d_fir(s, t, zs, xs, nz, nx, dx, dx);
    }
}

void calculate_pwttt(View<const r4, 2> s, View<r4, 2> t, r4 theta_pw, r4 xref, r4 z0) {
    module_pweikfd2d_dir::pweikfd2d_dir(s, t, theta_pw, xref, z0, nz, nx, dx);
}

// dist_g and oblq_g are allocated together and only by the one-sided set-up, so one test covers
// both and lets the two families share this routine.
void finalize_variable() {
    ttt_s.release();
    ttt_g.release();
    if (dist_g.allocated()) {
        dist_g.release();
        oblq_g.release();
    }
    trace.release();
    iz0.release();
}

// ---------------------------------------------------------------------------
// One-sided gathers.

void pw1_initial_variable(const kmmod2d& kmmod, const pw1_shot2d& shot) {
    // The order matters: settings are copied, then checked, and only then used as allocation
    // sizes. istheta and eik_type are set here rather than in copy_common because the two-sided
    // family does not use them.
    const char* who = "pw1_initial_variable";
    copy_common(kmmod, shot.ng);
    istheta = kmmod.km2d.IsTheta;
    eik_type = kmmod.km2d.EIK_TYPE;
    check_composite(who, kmmod, false, true);
    check_pw1_shot(who, shot);
    ttt_s.allocate(nz, nx);
    ttt_g.allocate(nz, nx);
    dist_g.allocate(nz, nx);
    oblq_g.allocate(nz, nx);
    trace.allocate(nt);
    iz0.allocate(nx);
    // The kernels read this through the local first_row, which raises anything below 1 to the top
    // row.
    for (i4 ix = 1; ix <= nx; ++ix) iz0(ix) = module_km2d::first_row(kmmod.km2d.topo(ix), dz, "km2d%topo");
    if (istheta) {
        theta = kmmod.km2d.THETA;
        // Storing the squared sine lets the kernels compare a ratio of squared distances directly,
        // with no root or arc function per node; 30 degrees becomes 0.25.
        const r4 sn = std::sin(theta * kPi / 180.0f);
        theta2 = sn * sn;
    }
}

void pw1_mod_kernal(View<const r4, 2> refl, View<const c8, 1> spec) {
    std::vector<r4> a(static_cast<std::size_t>(nt), 0.0f);
    // The two zeros are placeholders: with the angle limit compiled out, the depth test is absent
    // and the receiver position has no effect on the sum.
    pw1_mod_sum<false>(refl, a, 0.0f, 0.0f);
    // Convolution is linear, so filtering the summed amplitudes once gives what filtering every
    // node's contribution would, at the cost of one transform step per trace.
    module_fftw::conv_wavelet(View<const r4, 1>(a.data(), {nt}), trace, spec, nt, nt_conv);
}

void pw1_mod_kernal_control(View<const r4, 2> refl, View<const c8, 1> spec, r4 zg, r4 xg) {
    std::vector<r4> a(static_cast<std::size_t>(nt), 0.0f);
    pw1_mod_sum<true>(refl, a, zg, xg);
    module_fftw::conv_wavelet(View<const r4, 1>(a.data(), {nt}), trace, spec, nt, nt_conv);
}

// The wavelet is correlated with the trace before the image loop, so each node needs only a single
// lookup in b. The module's trace must already hold the data of the current receiver.
void pw1_mig_kernal(View<r4, 2> image, lg is_illum, View<r4, 2> illum, View<const c8, 1> spec) {
    std::vector<r4> b(static_cast<std::size_t>(nt), 0.0f);
    module_fftw::xcorr_wavelet(trace, View<r4, 1>(b.data(), {nt}), spec, nt, nt_conv);
    pw1_mig_sum<false>(image, is_illum, illum, b, 0.0f, 0.0f);
}

void pw1_mig_kernal_control(View<r4, 2> image, lg is_illum, View<r4, 2> illum, View<const c8, 1> spec, r4 zg,
                            r4 xg) {
    std::vector<r4> b(static_cast<std::size_t>(nt), 0.0f);
    module_fftw::xcorr_wavelet(trace, View<r4, 1>(b.data(), {nt}), spec, nt, nt_conv);
    pw1_mig_sum<true>(image, is_illum, illum, b, zg, xg);
}

void pw1km2d_mod(const kmmod2d& kmmod, pw1_shot2d& shot, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix) {
    const char* who = "pw1km2d_mod";
    // Everything after this call relies on the sizes and flags it sets, including the checks that
    // loop to ng.
    pw1_initial_variable(kmmod, shot);
    check_pw1_positions(who, shot);
    detail::check_grid_2d(who, "model2d%refl", kmmod.model2d.refl, nz, nx);
    // The values are scanned only when there are traces to model; the grid's shape is tested even
    // for an empty gather.
    if (ng > 0)
        module_km2d::check_reflectivity<2>(who, "model2d%refl", kmmod.model2d.refl, kstr::text("gather ", shot.proid));
    if (!iswritedata) detail::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmmod, shot.proid);
    // The first callback depends on the gather alone, so its table serves all traces. The second
    // replaces the receiver table and then fills trace, in that order.
    detail::model_gather(
        who, datafile, iswritedata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmmod, sttt_prefix, shot.proid, shot.theta_x1, shot.xref_1, shot.zp1); },
        [&](i4 ig) {
            pw1_receiver(kmmod, shot, gttt_prefix, ig, dz);
            if (istheta) {
                pw1_mod_kernal_control(kmmod.model2d.refl, kmmod.km2d.wavelet_spectrum, shot.zg(ig), shot.xg(ig));
            } else {
                pw1_mod_kernal(kmmod.model2d.refl, kmmod.km2d.wavelet_spectrum);
            }
        });
    finalize_variable();
}

void pw1km2d_mig(const kmmod2d& kmmod, const pw1_shot2d& shot, image2d& img, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix) {
    const char* who = "pw1km2d_mig";
    // The image is cleared before any check can stop the run. The guard is needed because its
    // allocation and shape are verified only later, by check_image.
    if (img.image.allocated()) img.image.fill(0.0f);
    pw1_initial_variable(kmmod, shot);
    check_pw1_positions(who, shot);
    check_image(who, img);
    if (!isreaddata) detail::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmmod, shot.proid);
    if (img.IsIllum) img.illum.fill(0.0f);
    // The kernels receive an empty view when illumination is off and rely on the IsIllum flag to
    // leave it alone.
    View<r4, 2> illum = img.IsIllum ? img.illum.view() : View<r4, 2>();
    detail::migrate_gather(
        who, datafile, isreaddata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmmod, sttt_prefix, shot.proid, shot.theta_x1, shot.xref_1, shot.zp1); },
        [&](i4 ig) {
            pw1_receiver(kmmod, shot, gttt_prefix, ig, dx);
            if (istheta) {
                pw1_mig_kernal_control(img.image, img.IsIllum, illum, kmmod.km2d.wavelet_spectrum, shot.zg(ig),
                                       shot.xg(ig));
            } else {
                pw1_mig_kernal(img.image, img.IsIllum, illum, kmmod.km2d.wavelet_spectrum);
            }
        });
    // This must wait until all traces are summed: a floor applied between traces would add its 1
    // to the weights that follow.
    if (img.IsIllum) floor_illum(img.illum, kIllumFloor);
    finalize_variable();
    detail::check_finite_image(who, img.image, shot.proid);
}

// ---------------------------------------------------------------------------
// Two-sided gathers.

void pw2_initial_variable(const kmmod2d& kmmod, const pw2_shot2d& shot) {
    // Neither the angle limit nor the weight grids are set up, because the two-sided kernels use
    // traveltimes only.
    const char* who = "pw2_initial_variable";
    copy_common(kmmod, shot.ng);
    check_composite(who, kmmod, false, false);
    check_pw2_shot(who, shot);
    ttt_s.allocate(nz, nx);
    ttt_g.allocate(nz, nx);
    trace.allocate(nt);
    iz0.allocate(nx);
    for (i4 ix = 1; ix <= nx; ++ix) iz0(ix) = module_km2d::first_row(kmmod.km2d.topo(ix), dx, "km2d%topo");
}

void pw2_mod_kernal(View<const r4, 2> refl, View<const c8, 1> spec) {
    // Amplitudes enter unweighted, and nodes sharing a sample add up: reflectivities 0.2 and 0.3
    // that both map to sample 50 leave 0.5 in c[49].
    std::vector<r4> c(static_cast<std::size_t>(nt), 0.0f);
    for (i4 ix = 1; ix <= nx; ++ix) {
        for (i4 iz = first_row(ix); iz <= nz; ++iz) {
            const i4 k = module_km2d::sample_index(ttt_s(iz, ix) + ttt_g(iz, ix), dt, nt);
            if (k != 0) c[k - 1] += at(refl, iz, ix);
        }
    }
    module_fftw::conv_wavelet(View<const r4, 1>(c.data(), {nt}), trace, spec, nt, nt_conv);
}

void pw2_mig_kernal(View<r4, 2> image, View<const c8, 1> spec) {
    // The correlated trace is held in a local buffer, so trace is passed on as input and the image
    // loop reads only c.
    std::vector<r4> c(static_cast<std::size_t>(nt), 0.0f);
    module_fftw::xcorr_wavelet(trace, View<r4, 1>(c.data(), {nt}), spec, nt, nt_conv);
    for (i4 ix = 1; ix <= nx; ++ix) {
        for (i4 iz = first_row(ix); iz <= nz; ++iz) {
            const i4 k = module_km2d::sample_index(ttt_s(iz, ix) + ttt_g(iz, ix), dt, nt);
            if (k != 0) at(image, iz, ix) += c[k - 1];
        }
    }
}

void pw2km2d_mod(const kmmod2d& kmmod, pw2_shot2d& shot, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix) {
    const char* who = "pw2km2d_mod";
    pw2_initial_variable(kmmod, shot);
    // Runs before any table is computed, so a bad wave on the last trace stops the gather at once
    // rather than after the earlier traces have been modelled.
    check_pw2_waves(who, shot);
    detail::check_grid_2d(who, "model2d%refl", kmmod.model2d.refl, nz, nx);
    if (ng > 0)
        module_km2d::check_reflectivity<2>(who, "model2d%refl", kmmod.model2d.refl, kstr::text("gather ", shot.proid));
    if (!iswritedata) detail::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmmod, shot.proid);
    detail::model_gather(
        who, datafile, iswritedata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmmod, sttt_prefix, shot.proid, shot.theta_x1, shot.xref_1, shot.zp1); },
        [&](i4 ig) {
            pw2_receiver(kmmod, shot, gttt_prefix, ig);
            pw2_mod_kernal(kmmod.model2d.refl, kmmod.km2d.wavelet_spectrum);
        });
    finalize_variable();
}

void pw2km2d_mig(const kmmod2d& kmmod, const pw2_shot2d& shot, image2d& img, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix) {
    const char* who = "pw2km2d_mig";
    // Kernels only add to the image, so values left from an earlier gather would otherwise stay in
    // the result.
    if (img.image.allocated()) img.image.fill(0.0f);
    pw2_initial_variable(kmmod, shot);
    check_pw2_waves(who, shot);
    check_image(who, img);
    if (!isreaddata) detail::check_data(who, shot.data, nt, ng, shot.proid);
    check_gather_slowness(who, kmmod, shot.proid);
    detail::migrate_gather(
        who, datafile, isreaddata, shot.data, trace, nt, ng, shot.proid,
        [&] { source_table(who, kmmod, sttt_prefix, shot.proid, shot.theta_x1, shot.xref_1, shot.zp1); },
        [&](i4 ig) {
            pw2_receiver(kmmod, shot, gttt_prefix, ig);
            pw2_mig_kernal(img.image, kmmod.km2d.wavelet_spectrum);
        });
    if (img.IsIllum) floor_illum(img.illum, kIllumFloor);
    finalize_variable();
    detail::check_finite_image(who, img.image, shot.proid);
}

// ---------------------------------------------------------------------------
// Shared pieces.

namespace detail {

namespace {
// Returns an empty suffix when no location is given, so callers can append it unconditionally.
std::string of_trace(std::string_view where) { return where.empty() ? "" : kstr::text(" (", where, ")"); }
}  // namespace

// The name in each pair is more than a label: the range test applies only to names that start with
// "theta", so renaming such an entry would silently drop it. Finiteness is tested first and for
// every value.
void check_plane_wave(std::string_view who, i4 id, std::initializer_list<std::pair<const char*, r4>> values,
                      std::string_view where) {
    for (const auto& [name, v] : values) {
        if (!std::isfinite(v))
            kstr::fatal(who, "plane wave ", id, " has ", name, " = ", v,
                        ", not a finite number; its traveltime table cannot be made", of_trace(where));
        // An angle's sine sets the wave's slope: from 90 degrees on it repeats a smaller angle's.
        if (std::string_view(name).starts_with("theta") && !(std::fabs(v) < 90.0f))
            kstr::fatal(who, "plane wave ", id, " has ", name, " = ", v,
                        ", not strictly between -90 and 90 degrees; its traveltime table cannot be made",
                        of_trace(where));
    }
}

void check_pw_start(std::string_view who, i4 id, r4 z0, r4 h, i4 n, std::string_view where) {
    const r4 q = z0 / h;
    // With 100 rows at spacing 10, z0 = 994 gives 99.4 and rounds to row 100, while 995 gives 99.5
    // and is refused. A slightly negative -4 still rounds to row 1. Both comparisons fail for NaN,
    // so a non-finite start depth is refused here too.
    const bool inside = q > -0.5f && q < static_cast<r4>(n) - 0.5f;  // nint(q) + 1 in 1..n
    if (!inside)
        kstr::fatal(who, "plane wave ", id, " starts at z0 = ", z0, ", outside the window's ", n, " rows",
                    of_trace(where));
}

// The match must be exact, unlike check_data, which accepts an array larger than the gather.
void check_grid_2d(std::string_view who, std::string_view what, const Array2<r4>& a, i4 n1, i4 n2) {
    if (!a.allocated() || a.extents()[0] != n1 || a.extents()[1] != n2)
        kstr::fatal(who, what, " must be a ", n1, " by ", n2, " grid");
}

void check_data(std::string_view who, const Array2<r4>& data, i4 ntr, i4 ngr, i4 proid) {
    // A gather without traces needs no data array, so an unallocated one passes.
    if (ngr < 1) return;
    if (!data.allocated() || data.extents()[0] < ntr || data.extents()[1] < ngr)
        kstr::fatal(who, "the data of gather ", proid, " must hold ", ntr, " samples by ", ngr, " traces");
}

void check_finite_trace(std::string_view who, const Array1<r4>& tr, i4 ig, i4 proid) {
    // The scan covers the whole allocated trace, whose length is nt after either set-up.
    module_km2d::check_trace_samples(who, kstr::text("gather ", proid), ig, tr.data(), static_cast<i4>(tr.size()));
}

}  // namespace detail

}  // namespace module_pwkm2d
