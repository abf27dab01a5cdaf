// 2D plane-wave Kirchhoff modelling and migration of one gather.
//
// One-sided gathers (pw1): a source plane wave recorded by point receivers;
// the two-way time of a node is the plane-wave time plus the receiver's
// point-source time, weighted by the receiver's obliquity over the square
// root of its distance.  Two-sided gathers (pw2): plane waves on both sides,
// one receiver-side plane wave per trace, no amplitude weights.
//
// Frames: node (iz, ix) of the gather's window lies at ((iz-1) dz, (ix-1) dx)
// for distances and angles; every traveltime table is built on square cells
// of side dx (the solvers take one step).  model2d%vel holds slowness.
//
// Image-point rules are those of module_km2d: sample k = nint((ts + tg)/dt)
// + 1, dropped below 1 and beyond nt (plane-wave tables are negative on one
// side of their reference abscissa, so k < 1 happens), in modelling and
// migration alike; a column is imaged from max(iz0, 1).  The weights,
// the table readers' rules and the trace data file are module_km2d's too.
//
// Assumptions of the kernels: the set-up of the current driver call has run,
// ttt_s, ttt_g (and for pw1 dist_g, oblq_g) hold the tables of the current
// trace, and refl / image / illum are (nz, nx) grids (checked once per call).
//
// The module state below is process-wide: one driver call at a time per
// process; every array is released before a driver returns.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_km2d.hpp"

namespace module_pwkm2d {

using kstr::Array1;
using kstr::Array2;
using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;

// ---------------------------------------------------------------------------
// Module state (set by pw1_initial_variable / pw2_initial_variable).
extern i4 nx, nz, ng, nt, nt_conv;
extern r4 dx, dz, dt;
extern kstr::str100 eik_type, dfor;
extern r4 dfor_coe;
extern lg issavettt, issavebothttt, istheta, iswritedata, isreaddata;
extern r4 theta, theta2;
extern Array2<r4> ttt_s, ttt_g, dist_g, oblq_g;
extern Array1<r4> trace;
extern Array1<i4> iz0;

// ---------------------------------------------------------------------------
// Tables.
// t = the table file prefix (whole, up to its first blank) + id + ".bin",
// float32 or, with dfor "SHORT", scaled 16-bit (module_km2d::read_table_file);
// a missing file, one whose size is not the grid's, or an entry that is not a
// finite number, is fatal; plane-wave tables may hold negative times
// (one side of their reference abscissa), point-source tables may not.
enum class Times { plane_wave, point_source };
void read_ttt(std::string_view prefix, i4 id, View<r4, 2> t, Times kind = Times::plane_wave);
// Point-source table from (zs, xs): expanding square when eik_type is "DIR",
// otherwise the band solver given dx for both spacings.
void calculate_ttt(View<const r4, 2> s, View<r4, 2> t, r4 zs, r4 xs);
// Plane-wave table: angle theta_pw (degrees), time zero at xref on the start
// row nint(z0/dx) + 1.
void calculate_pwttt(View<const r4, 2> s, View<r4, 2> t, r4 theta_pw, r4 xref, r4 z0);
// Releases ttt_s, ttt_g, dist_g and oblq_g (when dist_g exists), trace, iz0.
void finalize_variable();

// ---------------------------------------------------------------------------
// One-sided gathers.
void pw1_initial_variable(const module_datatype::kmmod2d& kmmod, const module_datatype::pw1_shot2d& shot);
// trace = wavelet * sum of refl oblq_g / sqrt(dist_g) at each node's sample.
void pw1_mod_kernal(View<const r4, 2> refl, View<const c8, 1> spec);
// The same over the nodes whose receiver ray lies within theta (node depth
// from dz).
void pw1_mod_kernal_control(View<const r4, 2> refl, View<const c8, 1> spec, r4 zg, r4 xg);
// image += xcorr(trace, wavelet)(k) oblq_g / sqrt(dist_g); illum += 1/sqrt(dist_g).
void pw1_mig_kernal(View<r4, 2> image, lg is_illum, View<r4, 2> illum, View<const c8, 1> spec);
// The same over the nodes within theta (node depth from dx).
void pw1_mig_kernal_control(View<r4, 2> image, lg is_illum, View<r4, 2> illum, View<const c8, 1> spec, r4 zg,
                            r4 xg);
void pw1km2d_mod(const module_datatype::kmmod2d& kmmod, module_datatype::pw1_shot2d& shot, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix);
void pw1km2d_mig(const module_datatype::kmmod2d& kmmod, const module_datatype::pw1_shot2d& shot,
                 module_datatype::image2d& img, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix);

// ---------------------------------------------------------------------------
// Two-sided gathers.
void pw2_initial_variable(const module_datatype::kmmod2d& kmmod, const module_datatype::pw2_shot2d& shot);
void pw2_mod_kernal(View<const r4, 2> refl, View<const c8, 1> spec);
void pw2_mig_kernal(View<r4, 2> image, View<const c8, 1> spec);
void pw2km2d_mod(const module_datatype::kmmod2d& kmmod, module_datatype::pw2_shot2d& shot, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix);
void pw2km2d_mig(const module_datatype::kmmod2d& kmmod, const module_datatype::pw2_shot2d& shot,
                 module_datatype::image2d& img, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix);

// ---------------------------------------------------------------------------
// Pieces shared with module_pwkm3d.
namespace detail {
// Refuses a plane wave one of whose parameters (angle, reference position)
// is not a finite number, naming the caller, the plane-wave id, the value
// and, when given, where the wave belongs ("trace 2 of gather 7").
void check_plane_wave(std::string_view who, i4 id, std::initializer_list<std::pair<const char*, r4>> values,
                      std::string_view where = {});
// Refuses a plane wave whose start row nint(z0/h) + 1 lies outside 1..n,
// naming the caller, the plane-wave id, z0 and where.
void check_pw_start(std::string_view who, i4 id, r4 z0, r4 h, i4 n, std::string_view where = {});

// Refuses an (n1, n2) grid argument of other extents, naming it.
void check_grid_2d(std::string_view who, std::string_view what, const Array2<r4>& a, i4 n1, i4 n2);
// Refuses a per-trace vector shorter than n, naming it.
template <class T>
void check_vector(std::string_view who, std::string_view what, const Array1<T>& a, i4 n) {
    if (n > 0 && (!a.allocated() || a.extents()[0] < n))
        kstr::fatal(who, what, " must hold at least ", n, " values");
}
// Refuses a gather matrix with fewer than nt rows or ng columns.
void check_data(std::string_view who, const Array2<r4>& data, i4 ntr, i4 ngr, i4 proid);
// Refuses a trace (modelled, or given to migrate) or an image holding a value
// that is not finite.
void check_finite_trace(std::string_view who, const Array1<r4>& tr, i4 ig, i4 proid);
template <int R>
void check_finite_image(std::string_view who, const kstr::Array<r4, R>& image, i4 proid) {
    const r4* p = image.data();
    for (i8 o = 0; o < image.size(); ++o)
        if (!std::isfinite(p[o]))
            kstr::fatal(who, "the image of gather ", proid, " is not finite (element ", o + 1, ")");
}

// The trace loop of a modelling driver, one body for 2D and 3D, one-sided and
// two-sided gathers: opens the trace data file when to_file, runs source()
// (the plane-wave table), then for each trace ig of ngr runs model(ig), which
// leaves the trace in tr, refuses it when not finite and stores it as record
// ig of the file or into column ig of data; closes the file.
template <class Source, class Model>
void model_gather(std::string_view who, std::string_view datafile, bool to_file, Array2<r4>& data, Array1<r4>& tr,
                  i4 ntr, i4 ngr, i4 proid, Source&& source, Model&& model) {
    module_km2d::TraceFile f;
    if (to_file) f = module_km2d::open_trace_file(datafile, ntr, true);
    source();
    for (i4 ig = 1; ig <= ngr; ++ig) {
        model(ig);
        check_finite_trace(who, tr, ig, proid);
        if (to_file) module_km2d::write_trace_record(f, ig, tr.data());
        else
            for (i4 it = 1; it <= ntr; ++it) data(it, ig) = tr(it);
    }
    module_km2d::close_trace_file(f);
}

// The trace loop of a migration driver: opens the trace data file when
// from_file, runs source(), then for each trace ig of ngr puts record ig of
// the file or column ig of data into tr, refuses it when not finite and runs
// migrate(ig); closes the file.
template <class Source, class Migrate>
void migrate_gather(std::string_view who, std::string_view datafile, bool from_file, const Array2<r4>& data,
                    Array1<r4>& tr, i4 ntr, i4 ngr, i4 proid, Source&& source, Migrate&& migrate) {
    module_km2d::TraceFile f;
    if (from_file) f = module_km2d::open_trace_file(datafile, ntr, false);
    source();
    for (i4 ig = 1; ig <= ngr; ++ig) {
        if (from_file) module_km2d::read_trace_record(f, ig, tr.data());
        else
            for (i4 it = 1; it <= ntr; ++it) tr(it) = data(it, ig);
        check_finite_trace(who, tr, ig, proid);
        migrate(ig);
    }
    module_km2d::close_trace_file(f);
}
}  // namespace detail

}  // namespace module_pwkm2d
