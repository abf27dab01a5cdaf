// 2D point-source Kirchhoff modelling and migration of one gather, and the
// pieces every Kirchhoff module shares: traveltime table files, distance and
// obliquity weights, the image-point rules and the trace data file.
//
// Grids are the gather's window, (nz, nx), depth fastest; node (iz, ix) lies at
// depth (iz-1) dz and abscissa (ix-1) dx.  Tables are one-way traveltimes in
// seconds.  Positions are window-relative lengths.
//
// Image-point rules (every kernel):
//   rows      column ix is imaged from max(iz0(ix), 1) to nz;
//   sample    k = nint((ts + tg) / dt) + 1, halves away from zero, the division
//             in single precision; a sample below 1 or beyond nt is dropped;
//   zero-off  k = 2 nint((ts + tg) / dt) - 374, raised to 1, dropped beyond nt;
//   weight    w = 1 / sqrt(ds dg), amplitude ((a os) og) w;
//   angles    the source and receiver ray angles pass with <= theta2 and the
//             midpoint angle with < dip2 (squared sines); 0/0 fails.
// Modelling and migration visit the same nodes with the same weights, so the
// general and the angle-and-dip kernels are an exact adjoint pair.
//
// Assumptions of the kernels: the driver has run initial_variable, the tables,
// trace and iz0 are allocated on the window, refl / image / illum are (nz, nx)
// and contiguous, and the spectrum holds nt_conv values.  The drivers check
// their records once on entry.
#pragma once

#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_km2d {

using kstr::Array1;
using kstr::Array2;
using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::str100;
using kstr::View;

// ---------------------------------------------------------------------------
// Weights shared by the Kirchhoff modules.

// dist(j, i) = |(c1, c2) - ((j-1) d1, (i-1) d2)|; values below 0.5 d2 become d2.
void dist_cal_2d(View<r4, 2> dist, i4 n1, i4 n2, r4 d1, r4 d2, r4 c1, r4 c2);
// The same on (n1, n2, n3); values below 0.5 d3 become d3.
void dist_cal_3d(View<r4, 3> dist, i4 n1, i4 n2, i4 n3, r4 d1, r4 d2, r4 d3, r4 c1, r4 c2, r4 c3);
// oblq = (j-1) d / dist, 0 where dist < d + 0.0005.
void oblq_cal_2d(View<const r4, 2> dist, View<r4, 2> oblq, i4 n1, i4 n2, r4 d);
void oblq_cal_3d(View<const r4, 3> dist, View<r4, 3> oblq, i4 n1, i4 n2, i4 n3, r4 d);
// dist_cal_2d then oblq_cal_2d(dist, oblq, n1, n2, d), column by column in one
// pass (the drivers' weights of a leg); the same bits.
void dist_oblq_cal_2d(View<r4, 2> dist, View<r4, 2> oblq, i4 n1, i4 n2, r4 d1, r4 d2, r4 c1, r4 c2, r4 d);
void dist_oblq_cal_3d(View<r4, 3> dist, View<r4, 3> oblq, i4 n1, i4 n2, i4 n3, r4 d1, r4 d2, r4 d3, r4 c1, r4 c2,
                      r4 c3, r4 d);

// ---------------------------------------------------------------------------
// Image-point rules shared by the Kirchhoff kernels.

// Sample of a two-way time: 1..nt, or 0 when the time falls outside the trace
// (before time zero, past the last sample, or not a number).
// nint: nearest integer, halves away from zero, exact (the difference to the
// truncated value is exact).
// Values beyond +-1e9 (and NaN, taken as -1e9) saturate, outside every trace.
inline r4 nint_r4(r4 x) {
    const r4 lo = (-1.0e9f < x) ? x : -1.0e9f;
    const r4 v = (lo < 1.0e9f) ? lo : 1.0e9f;
    const r4 r = static_cast<r4>(static_cast<i4>(v));
    const r4 f = v - r;
    return r + ((f >= 0.5f) ? 1.0f : 0.0f) - ((f <= -0.5f) ? 1.0f : 0.0f);
}
// The time is first limited to (-1, nt) samples, the only range that can give
// a sample, so that the integer conversion is always defined.
inline i4 sample_index(r4 t, r4 dt, i4 nt) {
    const r4 v = t / dt;
    const bool in = (v > -1.0f) & (v < static_cast<r4>(nt));
    const r4 vv = in ? v : 0.0f;
    const r4 r = static_cast<r4>(static_cast<i4>(vv));
    const r4 f = vv - r;
    const r4 q = r + ((f >= 0.5f) ? 1.0f : 0.0f) - ((f <= -0.5f) ? 1.0f : 0.0f);
    const bool ok = in & (q >= 0.0f) & (q < static_cast<r4>(nt));
    return static_cast<i4>(ok ? q + 1.0f : 0.0f);
}
// Zero-offset sample 2 nint(t/dt) - 374, raised to 1; 0 beyond nt or for NaN.
inline i4 sample_index_zo(r4 t, r4 dt, i4 nt) {
    if (std::isnan(t)) return 0;
    r4 q = nint_r4(t / dt);
    if (!(q < 1.0e9f)) return 0;
    if (q < 0.0f) q = 0.0f;
    i8 k = 2 * static_cast<i8>(q) - 374;
    if (k < 1) k = 1;
    return k <= nt ? static_cast<i4>(k) : 0;
}
// The time axis of Kirchhoff settings k (km2d or km3d): NT at least 1, DT
// positive, NT_CONV not below NT and held by the wavelet spectrum; a failure
// ends the run with a message starting "who: ".
template <class K>
void check_time_axis(const K& k, std::string_view who) {
    if (k.NT < 1) kstr::fatal(who, "NT = ", k.NT, " must be at least 1");
    if (!(k.DT > 0.0f) || !std::isfinite(k.DT))
        kstr::fatal(who, "DT = ", k.DT, " must be positive and finite");
    if (k.NT_CONV < k.NT) kstr::fatal(who, "NT_CONV = ", k.NT_CONV, " is below NT");
    if (k.wavelet_spectrum.size() < k.NT_CONV)
        kstr::fatal(who, "wavelet_spectrum holds fewer than NT_CONV = ", k.NT_CONV, " values");
}
// The real settings of Kirchhoff settings k that a chain uses besides DT
// (check_time_axis): THETA with IsTheta when the chain has an angle limit, DIP with IsDip when it has a dip limit, DATA_FORMAT_COE with
// DATA_FORMAT "SHORT"; a value that is not a finite number ends the run with
// "who: KEY = value is not a finite number".
// DATA_FORMAT_COE must also give a scale 10^|c| that turns every 16-bit value
// into a finite time (check_table_scale).
void check_finite_key(std::string_view who, std::string_view key, r4 v);
// The decimal scale c of 16-bit table files: 10^|c| finite in single
// precision and, for c < 0, 32768 10^|c| too, else "who: DATA_FORMAT_COE = c
// scales ... beyond single precision".
void check_table_scale(std::string_view who, r4 c);
template <class K>
void check_real_keys(const K& k, std::string_view who, bool uses_theta, bool uses_dip) {
    if (uses_theta && k.IsTheta) check_finite_key(who, "THETA", k.THETA);
    if (uses_dip && k.IsDip) check_finite_key(who, "DIP", k.DIP);
    if (kstr::text_equal(k.DATA_FORMAT.view(), "SHORT")) {
        check_finite_key(who, "DATA_FORMAT_COE", k.DATA_FORMAT_COE);
        check_table_scale(who, k.DATA_FORMAT_COE);
    }
}
// The node counts of the window, each named by its key ("model2d%NX"): at
// least 1, else "who: KEY = n must be at least 1".
void check_node_counts(std::string_view who, std::initializer_list<std::pair<const char*, i4>> counts);
// A setting that must be positive and finite (a grid spacing, DT), named by
// key: "who: KEY = value must be positive and finite".
void check_positive(std::string_view who, std::string_view key, r4 v);
// Node (iz, ix) or (iz, iy, ix) of element offset o of a window grid with
// extents n (depth fastest), as text.
template <int R>
std::string node_text(i8 o, const std::array<i8, R>& n) {
    std::string t = "(";
    i8 rest = o;
    for (int d = 0; d < R; ++d) {
        const i8 i = d + 1 < R ? rest % n[d] : rest;
        rest = d + 1 < R ? rest / n[d] : 0;
        t += kstr::text(i + 1, d + 1 < R ? ", " : ")");
    }
    return t;
}
// One coordinate of a trace, its key ("xs", "zg", ...) and value; with n, an
// axis of a point whose table a solver computes, n the nodes along it.
struct Coordinate {
    const char* key;
    r4 v;
    i4 n = 0;
};
// Coordinates of trace i of a gather that are not finite numbers end the run:
// "who: trace i of GATHER has KEY = v; a position must be a finite number".
void check_finite_position(std::string_view who, std::string_view gather, i4 i, std::initializer_list<Coordinate> c);
// The point of a table a solver computes lies on the window's nodes of step h:
// nint(v / h) + 1 within 1..n on every axis, the rule of the solvers; a point
// outside ends the run: "who: trace i of GATHER has KEY = v, outside the
// window's n nodes of step h; its traveltime table cannot be computed".
void check_solver_point(std::string_view who, std::string_view gather, i4 i, std::initializer_list<Coordinate> c,
                        r4 h);
// The slowness grid s (contiguous, a window grid) positive and finite at
// every node before any table is made from it; the first node that is not
// ends the run: "who: GRID (slowness) of GATHER is V at node (iz, ix); it must
// be positive and finite".
template <int R>
void check_slowness(std::string_view who, std::string_view grid, View<const r4, R> s, std::string_view gather);
// The reflectivity grid a (contiguous, a window grid) finite at every node
// before any trace is modelled from it; the first node that is not ends the
// run: "who: GRID (reflectivity) of GATHER is V at node (iz, ix); it must be
// a finite number".
template <int R>
void check_reflectivity(std::string_view who, std::string_view grid, View<const r4, R> a, std::string_view gather);
// The n samples p[0..n) of trace i finite: the first that is not ends the run,
// "who: trace i of GATHER is not finite at sample k".  Modelling checks the
// trace it made, migration the trace it is given, before the sum.
void check_trace_samples(std::string_view who, std::string_view gather, i4 i, const r4* p, i4 n);
// The first of the n times p[0..n) that is not a finite number or, with
// signed_times false, lies below zero; n when there is none.
i8 first_bad_time(const r4* p, i8 n, bool signed_times);
// The one reader of traveltime table files: reads the file
// module_string::numbered_name(prefix, id, ".bin"), the prefix taken whole,
// into the leading block (extents n) of t: float32, or with short_format
// 16-bit integers scaled by coe (k / 10^coe).  A file that cannot be opened,
// whose size is not exactly that of the grid (naming the file, its size and
// the size the grid needs), or an entry that is not a finite number or, for a
// point-source table (signed_times false), a negative one, ends the run
// naming the file, the node and the value.
template <int R>
void read_table_file(std::string_view prefix, i4 id, View<r4, R> t, const std::array<i4, R>& n, bool short_format,
                     r4 coe, bool signed_times);
// The end of a migration driver on image record r (image2d or image3d): with
// IsIllum, illumination below 1e-9 becomes 1; an image element that is not
// finite ends the run, named by "who".
template <class Image>
void finish_image(Image& r, std::string_view who) {
    if (r.IsIllum)
        for (r4& v : r.illum)
            if (v < 1e-9f) v = 1.0f;
    for (i8 o = 0; o < r.image.size(); ++o)
        if (!std::isfinite(r.image.data()[o]))
            kstr::fatal(who, "the image of the gather is not finite (element ", o + 1, ")");
}
// First imaged row nint(depth / step) + 1 (halves away from zero); a depth
// that is not a finite number ends the run.
i4 first_row(r4 depth, r4 step, std::string_view what);
// sin(deg / 180 * 3.1415927)^2 in single precision.
inline r4 sin2_deg(r4 deg) {
    const r4 s = std::sin(deg / 180.0f * 3.1415927f);
    return s * s;
}
// Opening-angle and dip test of a node (x, z) for source (xs, zs), receiver
// (xg, zg) and midpoint (xm, zm).
inline bool angle_dip_pass(r4 xs, r4 zs, r4 xg, r4 zg, r4 xm, r4 zm, r4 x, r4 z, r4 th2, r4 dp2) {
    const r4 sxx2 = (xs - x) * (xs - x), szz2 = (zs - z) * (zs - z);
    const r4 gxx2 = (xg - x) * (xg - x), gzz2 = (zg - z) * (zg - z);
    const r4 xmx2 = (xm - x) * (xm - x), zmz2 = (zm - z) * (zm - z);
    const r4 theta_s = sxx2 / (sxx2 + szz2);
    const r4 theta_g = gxx2 / (gxx2 + gzz2);
    const r4 dip_sg = xmx2 / (zmz2 + xmx2);
    return theta_s <= th2 && theta_g <= th2 && dip_sg < dp2;
}

// ---------------------------------------------------------------------------
// Trace data file: headerless records of nt float32 samples, record i = trace
// i of the gather.  Opened for writing it is created when missing and never
// truncated; a record that cannot be read in full ends the run.
struct TraceFile {
    int fd = -1;
    std::string name;
    i4 nt = 0;
};
TraceFile open_trace_file(std::string_view name, i4 nt, bool for_writing);
void write_trace_record(const TraceFile& f, i4 rec, const r4* trace);
void read_trace_record(const TraceFile& f, i4 rec, r4* trace);
void close_trace_file(TraceFile& f);

// ---------------------------------------------------------------------------
// Module state, set by initial_variable (theta and dip persist between calls).
extern i4 nt, nt_conv, nx, nz, ng;
extern r4 dt, dx, dz;
extern str100 eik_type, sort_in, dfor;
extern r4 dfor_coe;
extern lg issavettt, issavebothttt, istheta, isdip, iswritedata, isreaddata, issvs, isgvs;
extern r4 theta, dip, theta2, dip2;
extern Array2<r4> ttt_s, ttt_g, dist_s, dist_g, oblq_s, oblq_g;
extern Array1<r4> trace;
extern Array1<i4> iz0;

// State: writes every module variable but theta/dip unless renewed.
void initial_variable(const module_datatype::kmmod2d& kmmod, const module_datatype::shot2d& shot);
// State: releases the eight arrays (each must exist).
void finalize_variable();

// Table of an id: filename(prefix, id, ".bin"), float32 or scaled 16-bit,
// every entry a finite time not below zero (read_table_file).
// State: reads nz, nx, dfor, dfor_coe.
void read_ttt(std::string_view prefix, i4 id, View<r4, 2> table);
// Table of a point (zs, xs) on slowness s: "DIR" expanding square, else band.
// State: reads eik_type, nz, nx, dx.
void calculate_ttt(View<const r4, 2> s, View<r4, 2> table, r4 zs, r4 xs);

// Modelling kernels.  State: read the tables, iz0, nt, nt_conv, dt, dx, dz,
// nx, nz (control: theta2, dip2); write trace.
void mod_kernal(View<const r4, 2> refl, View<const c8, 1> spectrum);
void mod_kernal_zo(View<const r4, 2> refl, View<const c8, 1> spectrum, r4 xs, r4 xg);
void mod_kernal_control(View<const r4, 2> refl, View<const c8, 1> spectrum, r4 zs, r4 xs, r4 zg, r4 xg);

// Migration kernels: add into image (and illum when IsIllum).  State: read
// trace, the tables, iz0 and the settings as above.
void mig_kernal(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum);
void mig_kernal_zo(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 xs, r4 xg);
void mig_kernal_control(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 zs, r4 xs,
                        r4 zg, r4 xg);

// Drivers: one gather per call.
void km2d_mod(const module_datatype::kmmod2d& kmmod, module_datatype::shot2d& shot, std::string_view datafile,
              std::string_view sprefix, std::string_view gprefix);
void km2d_mig(const module_datatype::kmmod2d& kmmod, const module_datatype::shot2d& shot,
              module_datatype::image2d& image, std::string_view datafile, std::string_view sprefix,
              std::string_view gprefix);

}  // namespace module_km2d
