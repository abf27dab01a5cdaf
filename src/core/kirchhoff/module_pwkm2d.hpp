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
// Sample rule: a node contributes to sample k = nint((ts + tg)/dt) + 1, the
// sum and division in float, halves away from zero.  Plane-wave tables are
// negative on one side of their reference abscissa, so k < 1 happens: such
// contributions are dropped exactly like those with k > nt, in modelling and
// migration alike (the pairs stay adjoint).  A column whose first image row
// rounds above the window starts at row 1.
//
// Assumptions of the kernels: the set-up of the current driver call has run,
// ttt_s, ttt_g (and for pw1 dist_g, oblq_g) hold the tables of the current
// trace, and refl / image / illum are (nz, nx) grids (checked once per call).
//
// The module state below is process-wide: one driver call at a time per
// process; every array is released before a driver returns.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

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
// t = the table file prefix(up to its first blank) + id + ".bin", float32 or,
// with dfor "SHORT", scaled 16-bit; a missing or short file is fatal.
void read_ttt(std::string_view prefix, i4 id, View<r4, 2> t);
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
inline i4 nint(r4 q) { return static_cast<i4>(std::lround(q)); }

// Sample of a two-way time, 0 when it falls outside 1..n.
inline i4 sample_of(r4 ts, r4 tg, r4 dtr, i4 n) {
    const i4 k = nint((ts + tg) / dtr) + 1;
    return (k >= 1 && k <= n) ? k : 0;
}

// Refuses a plane wave whose start row nint(z0/h) + 1 lies outside 1..n,
// naming the module, the plane-wave id and z0.
void check_pw_start(std::string_view who, i4 id, r4 z0, r4 h, i4 n);

// Trace data file of one gather: direct-access records of nt float32 samples,
// record ig = trace ig.  Opened for writing it is created when missing and not
// truncated; every short read or write is fatal, naming the file and record.
class TraceFile {
public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();
    void open_write(std::string_view file, i4 ntr);
    void open_read(std::string_view file, i4 ntr);
    void write(i4 record, const r4* v);
    void read(i4 record, r4* v);
    void close();

private:
    void open(std::string_view file, i4 ntr, int flags, const char* what);
    int fd_ = -1;
    i4 nt_ = 0;
    std::string name_;
};

// Distance from the point (c1, c2) to every node of an (n1, n2) grid of
// spacings d1, d2, values below 0.5 d2 raised to d2; and the obliquity
// (j-1) d / dist, 0 where dist < d + 0.0005.  (The same rules serve the
// point-source chain.)
void dist_cal_2d(View<r4, 2> dist, i4 n1, i4 n2, r4 d1, r4 d2, r4 c1, r4 c2);
void oblq_cal_2d(View<const r4, 2> dist, View<r4, 2> oblq, i4 n1, i4 n2, r4 d);

// Refuses an (n1, n2) grid argument of other extents, naming it.
void check_grid_2d(std::string_view who, std::string_view what, const Array2<r4>& a, i4 n1, i4 n2);
// Refuses a per-trace vector shorter than n, naming it.
template <class T>
void check_vector(std::string_view who, std::string_view what, const Array1<T>& a, i4 n) {
    if (n > 0 && (!a.allocated() || a.extents()[0] < n))
        kstr::fatal(std::string(who) + ": " + std::string(what) + " must hold at least " + std::to_string(n) +
                    " values");
}
// Refuses a gather matrix with fewer than nt rows or ng columns.
void check_data(std::string_view who, const Array2<r4>& data, i4 ntr, i4 ngr, i4 proid);
}  // namespace detail

}  // namespace module_pwkm2d
