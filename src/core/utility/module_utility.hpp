// Toolkit utilities: scalar copies, padding, window cutting, cut and pad,
// means, interpolation, integer division and smoothing.
//
// Index windows and pads are computed in 64-bit integers: a window or extent
// that does not fit the 32-bit arguments, or a count or pad that would reach
// outside an array view, ends the run through kstr::fatal naming the member.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "kstr_base.hpp"
#include "kstr_family.hpp"

// ---------------------------------------------------------------------------
// Scalar copies: name(s1, d1, ..., sk, dk) sets every destination from its
// source, bit for bit. A list line X(name, type, k) declares `name`.
#define MODULE_UTILITY_COPY_VARIABLE_LIST(X) \
    X(copy_variable_1i, kstr::i4, 1)         \
    X(copy_variable_2i, kstr::i4, 2)         \
    X(copy_variable_3i, kstr::i4, 3)         \
    X(copy_variable_4i, kstr::i4, 4)         \
    X(copy_variable_5i, kstr::i4, 5)         \
    X(copy_variable_1r, kstr::r4, 1)         \
    X(copy_variable_2r, kstr::r4, 2)         \
    X(copy_variable_3r, kstr::r4, 3)         \
    X(copy_variable_4r, kstr::r4, 4)         \
    X(copy_variable_5r, kstr::r4, 5)         \
    X(copy_variable_6r, kstr::r4, 6)         \
    X(copy_variable_1l, kstr::lg, 1)         \
    X(copy_variable_2l, kstr::lg, 2)         \
    X(copy_variable_3l, kstr::lg, 3)         \
    X(copy_variable_1c, kstr::c8, 1)         \
    X(copy_variable_2c, kstr::c8, 2)         \
    X(copy_variable_3c, kstr::c8, 3)

namespace module_utility {

// nint of a sample interval in time steps of dt; 0 when it does not fit.
inline kstr::i4 steps_per_sample(kstr::r4 sample_dt, kstr::r4 dt) {
    const kstr::r4 r = sample_dt / dt;
    if (!(r > -2.0e9f && r < 2.0e9f)) return 0;
    return static_cast<kstr::i4>(std::lround(r));
}

namespace detail {
template <class T>
inline void copy_pairs() {}
template <class T, class... Rest>
inline void copy_pairs(const T& s, T& d, Rest&&... rest) {
    d = s;
    copy_pairs<T>(rest...);
}
inline std::string_view text_of(std::string_view s) { return s; }
template <std::size_t M>
inline std::string_view text_of(const kstr::Text<M>& s) { return s.view(); }
// Assigns at the destination's length (cut or blank-padded); the source may
// be the destination itself.
template <std::size_t N>
inline void assign_text(kstr::Text<N>& d, std::string_view s) {
    const std::size_t m = s.size() < N ? s.size() : N;
    std::memmove(d.c, s.data(), m);
    std::memset(d.c + m, ' ', N - m);
}
}  // namespace detail

#define X(name, T, k) \
    inline void name(KSTR_VALUE_PAIRS(k, T)) { detail::copy_pairs<T>(KSTR_PAIR_NAMES(k)); }
MODULE_UTILITY_COPY_VARIABLE_LIST(X)
#undef X

// String copies: a source of any length (text, string, literal) into a text
// of any length, cut at or blank-padded to the destination's length.
template <class S1, std::size_t N1>
inline void copy_variable_1ch(const S1& s1, kstr::Text<N1>& d1) {
    detail::assign_text(d1, detail::text_of(s1));
}
template <class S1, std::size_t N1, class S2, std::size_t N2>
inline void copy_variable_2ch(const S1& s1, kstr::Text<N1>& d1, const S2& s2, kstr::Text<N2>& d2) {
    copy_variable_1ch(s1, d1);
    copy_variable_1ch(s2, d2);
}
template <class S1, std::size_t N1, class S2, std::size_t N2, class S3, std::size_t N3>
inline void copy_variable_3ch(const S1& s1, kstr::Text<N1>& d1, const S2& s2, kstr::Text<N2>& d2, const S3& s3,
                              kstr::Text<N3>& d3) {
    copy_variable_1ch(s1, d1);
    copy_variable_1ch(s2, d2);
    copy_variable_1ch(s3, d3);
}

// ---------------------------------------------------------------------------
// Padding: the leading n1 (x n2 x n3) block of a goes to b at offsets
// (p1b, p2b, p3b) and the pads are filled by mode "replicate", "mirror",
// "symmetric", "constant" (value *coe) or "coefficient" (*coe times the
// nearest element, once per padded axis). Any other mode leaves the pads.
void padarray_int_1d(kstr::View<const kstr::i4, 1> a, kstr::i4 n, kstr::i4 pb, kstr::i4 pa,
                     kstr::View<kstr::i4, 1> b, std::string_view mode, const kstr::i4* coe = nullptr);
void padarray_real_1d(kstr::View<const kstr::r4, 1> a, kstr::i4 n, kstr::i4 pb, kstr::i4 pa,
                      kstr::View<kstr::r4, 1> b, std::string_view mode, const kstr::r4* coe = nullptr);
void padarray_int_2d(kstr::View<const kstr::i4, 2> a, kstr::i4 n1, kstr::i4 p1b, kstr::i4 p1a, kstr::i4 n2,
                     kstr::i4 p2b, kstr::i4 p2a, kstr::View<kstr::i4, 2> b, std::string_view mode,
                     const kstr::i4* coe = nullptr);
void padarray_real_2d(kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 p1b, kstr::i4 p1a, kstr::i4 n2,
                      kstr::i4 p2b, kstr::i4 p2a, kstr::View<kstr::r4, 2> b, std::string_view mode,
                      const kstr::r4* coe = nullptr);
void padarray_int_3d(kstr::View<const kstr::i4, 3> a, kstr::i4 n1, kstr::i4 p1b, kstr::i4 p1a, kstr::i4 n2,
                     kstr::i4 p2b, kstr::i4 p2a, kstr::i4 n3, kstr::i4 p3b, kstr::i4 p3a,
                     kstr::View<kstr::i4, 3> b, std::string_view mode, const kstr::i4* coe = nullptr);
void padarray_real_3d(kstr::View<const kstr::r4, 3> a, kstr::i4 n1, kstr::i4 p1b, kstr::i4 p1a, kstr::i4 n2,
                      kstr::i4 p2b, kstr::i4 p2a, kstr::i4 n3, kstr::i4 p3b, kstr::i4 p3a,
                      kstr::View<kstr::r4, 3> b, std::string_view mode, const kstr::r4* coe = nullptr);

// ---------------------------------------------------------------------------
// Window cutting: out(t) = a(min(max(s + t - 1, 1), n)) per axis for
// t = 1..e - s + 1; x receives the extent pb + n + pa of the edge-extended
// array (pb = 1 - s for s <= 0, pa = e - n for e > n).
void cut_core1(kstr::i4 n, kstr::i4 s, kstr::i4 e, kstr::i4& pb, kstr::i4& pa, kstr::i4& x);
void cut_int_1d(kstr::View<const kstr::i4, 1> a, kstr::i4 n, kstr::i4 s, kstr::i4 e, kstr::i4& x,
                kstr::View<kstr::i4, 1> out);
void cut_real_1d(kstr::View<const kstr::r4, 1> a, kstr::i4 n, kstr::i4 s, kstr::i4 e, kstr::i4& x,
                 kstr::View<kstr::r4, 1> out);
void cut_int_2d(kstr::View<const kstr::i4, 2> a, kstr::i4 n1, kstr::i4 s1, kstr::i4 e1, kstr::i4& x1,
                kstr::i4 n2, kstr::i4 s2, kstr::i4 e2, kstr::i4& x2, kstr::View<kstr::i4, 2> out);
void cut_real_2d(kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 s1, kstr::i4 e1, kstr::i4& x1,
                 kstr::i4 n2, kstr::i4 s2, kstr::i4 e2, kstr::i4& x2, kstr::View<kstr::r4, 2> out);
void cut_int_3d(kstr::View<const kstr::i4, 3> a, kstr::i4 n1, kstr::i4 s1, kstr::i4 e1, kstr::i4& x1,
                kstr::i4 n2, kstr::i4 s2, kstr::i4 e2, kstr::i4& x2, kstr::i4 n3, kstr::i4 s3, kstr::i4 e3,
                kstr::i4& x3, kstr::View<kstr::i4, 3> out);
void cut_real_3d(kstr::View<const kstr::r4, 3> a, kstr::i4 n1, kstr::i4 s1, kstr::i4 e1, kstr::i4& x1,
                 kstr::i4 n2, kstr::i4 s2, kstr::i4 e2, kstr::i4& x2, kstr::i4 n3, kstr::i4 s3, kstr::i4 e3,
                 kstr::i4& x3, kstr::View<kstr::r4, 3> out);

// ---------------------------------------------------------------------------
// Cut and pad: out is (re)allocated with extents m + 2 npad per axis and holds
// the window [s, e] of a (edges replicated), surrounded by npad cells that
// repeat the window's own edge cells. Window cells past e - s + 1 are zero.
void cut_and_pad_int1d(kstr::View<const kstr::i4, 1> a, kstr::i4 n, kstr::i4 s, kstr::i4 e, kstr::i4 npad,
                       kstr::i4 m, kstr::Array<kstr::i4, 1>& out);
void cut_and_pad_int2d(kstr::View<const kstr::i4, 2> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 s1, kstr::i4 e1,
                       kstr::i4 s2, kstr::i4 e2, kstr::i4 npad, kstr::i4 m1, kstr::i4 m2,
                       kstr::Array<kstr::i4, 2>& out);
void cut_and_pad_real2d(kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 s1, kstr::i4 e1,
                        kstr::i4 s2, kstr::i4 e2, kstr::i4 npad, kstr::i4 m1, kstr::i4 m2,
                        kstr::Array<kstr::r4, 2>& out);
void cut_and_pad_real3d(kstr::View<const kstr::r4, 3> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 n3, kstr::i4 s1,
                        kstr::i4 e1, kstr::i4 s2, kstr::i4 e2, kstr::i4 s3, kstr::i4 e3, kstr::i4 npad,
                        kstr::i4 m1, kstr::i4 m2, kstr::i4 m3, kstr::Array<kstr::r4, 3>& out);

// ---------------------------------------------------------------------------
// Means in 32-bit floats, summed left to right before scaling; the means of
// three and five are true divisions.
inline kstr::r4 average_real2(kstr::r4 x1, kstr::r4 x2) { return (x1 + x2) * 0.5f; }
inline kstr::r4 average_real3(kstr::r4 x1, kstr::r4 x2, kstr::r4 x3) { return ((x1 + x2) + x3) / 3.0f; }
inline kstr::r4 average_real4(kstr::r4 x1, kstr::r4 x2, kstr::r4 x3, kstr::r4 x4) {
    return (((x1 + x2) + x3) + x4) * 0.25f;
}
inline kstr::r4 average_real5(kstr::r4 x1, kstr::r4 x2, kstr::r4 x3, kstr::r4 x4, kstr::r4 x5) {
    return ((((x1 + x2) + x3) + x4) + x5) / 5.0f;
}
inline kstr::r4 average_real8(kstr::r4 x1, kstr::r4 x2, kstr::r4 x3, kstr::r4 x4, kstr::r4 x5, kstr::r4 x6,
                              kstr::r4 x7, kstr::r4 x8) {
    return (((((((x1 + x2) + x3) + x4) + x5) + x6) + x7) + x8) * 0.125f;
}
// Mean of all elements, summed in column-major order and divided by the
// element count as a float; an empty array gives NaN.
kstr::r4 average_1d_real(kstr::View<const kstr::r4, 1> a);
kstr::r4 average_2d_real(kstr::View<const kstr::r4, 2> a);
kstr::r4 average_3d_real(kstr::View<const kstr::r4, 3> a);
kstr::r4 average_4d_real(kstr::View<const kstr::r4, 4> a);

// Linear, bilinear and trilinear interpolation of samples at coordinates
// (p - 1) * d; coordinates first, then steps. Outside the sampled range the
// nearest cell is extrapolated linearly.
kstr::r4 accurate_value_real_1d(kstr::View<const kstr::r4, 1> a, kstr::r4 x, kstr::r4 d);
kstr::r4 accurate_value_real_2d(kstr::View<const kstr::r4, 2> a, kstr::r4 x1, kstr::r4 x2, kstr::r4 d1,
                                kstr::r4 d2);
kstr::r4 accurate_value_real_3d(kstr::View<const kstr::r4, 3> a, kstr::r4 x1, kstr::r4 x2, kstr::r4 x3,
                                kstr::r4 d1, kstr::r4 d2, kstr::r4 d3);

// umod: truncated quotient plus one when the division leaves a remainder;
// lmod: truncated quotient. A zero divisor is fatal.
kstr::i4 umod(kstr::i4 a, kstr::i4 b);
kstr::i4 lmod(kstr::i4 a, kstr::i4 b);

// ---------------------------------------------------------------------------
// Moving-average smoothing over a box of 2h + 1 cells per axis,
// h = (length - 1) / 2, edges replicated; "_v1" writes b, "_v2" overwrites a.
// A method other than "moving" writes nothing.
void smooth_real_1d_v1(kstr::View<const kstr::r4, 1> a, kstr::i4 n, kstr::i4 len, kstr::View<kstr::r4, 1> b,
                       std::string_view method);
void smooth_real_1d_v2(kstr::View<kstr::r4, 1> a, kstr::i4 n, kstr::i4 len, std::string_view method);
void smooth_real_2d_v1(kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 len1, kstr::i4 len2,
                       kstr::View<kstr::r4, 2> b, std::string_view method);
void smooth_real_2d_v2(kstr::View<kstr::r4, 2> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 len1, kstr::i4 len2,
                       std::string_view method);
void smooth_real_3d_v1(kstr::View<const kstr::r4, 3> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 n3, kstr::i4 len1,
                       kstr::i4 len2, kstr::i4 len3, kstr::View<kstr::r4, 3> b, std::string_view method);
void smooth_real_3d_v2(kstr::View<kstr::r4, 3> a, kstr::i4 n1, kstr::i4 n2, kstr::i4 n3, kstr::i4 len1,
                       kstr::i4 len2, kstr::i4 len3, std::string_view method);

}  // namespace module_utility

// Wavefield time levels and snapshot files.
//
// A second-order-in-time field keeps three level arrays that never move and
// reaches them through three views (previous, current, new).  After each step
// the views rotate: previous <- current, current <- new, new <- old previous;
// no grid data is copied.  The members _1 .. _5 handle one to five fields in
// one call, the arguments of field 2 following those of field 1.
//
// Snapshots: one headerless float32 grid per file, column-major, named
// prefix (up to its first blank) + step + ".bin"; whole grid or without a
// frame of nb cells on every axis.

namespace module_utility {

using kstr::i4;
using kstr::r4;

namespace wavefield_detail {

template <int R>
void assign_fields() {}
// (array 1, view 1, array 2, view 2, array 3, view 3) per field.
template <int R, class... Rest>
void assign_fields(kstr::Array<r4, R>& a1, kstr::View<r4, R>& v1, kstr::Array<r4, R>& a2, kstr::View<r4, R>& v2,
                   kstr::Array<r4, R>& a3, kstr::View<r4, R>& v3, Rest&... rest) {
    v1 = a1.view();
    v2 = a2.view();
    v3 = a3.view();
    assign_fields<R>(rest...);
}

template <int R>
void refresh_fields() {}
// (view 1, view 2, view 3) <- (view 2, view 3, view 1) per field.
template <int R, class... Rest>
void refresh_fields(kstr::View<r4, R>& v1, kstr::View<r4, R>& v2, kstr::View<r4, R>& v3, Rest&... rest) {
    const kstr::View<r4, R> kept = v1;
    v1 = v2;
    v2 = v3;
    v3 = kept;
    refresh_fields<R>(rest...);
}

}  // namespace wavefield_detail

#define KSTR_WF_FAMILY(dim, rank, fields)                                                      \
    template <class... A>                                                                      \
        requires(sizeof...(A) == 6 * (fields))                                                 \
    inline void wf##dim##_assign_##fields(A&... a) { wavefield_detail::assign_fields<rank>(a...); }      \
    template <class... A>                                                                      \
        requires(sizeof...(A) == 3 * (fields))                                                 \
    inline void wf##dim##_refresh_##fields(A&... v) { wavefield_detail::refresh_fields<rank>(v...); }

KSTR_WF_FAMILY(2d, 2, 1)
KSTR_WF_FAMILY(2d, 2, 2)
KSTR_WF_FAMILY(2d, 2, 3)
KSTR_WF_FAMILY(2d, 2, 4)
KSTR_WF_FAMILY(2d, 2, 5)
KSTR_WF_FAMILY(3d, 3, 1)
KSTR_WF_FAMILY(3d, 3, 2)
KSTR_WF_FAMILY(3d, 3, 3)
KSTR_WF_FAMILY(3d, 3, 4)
KSTR_WF_FAMILY(3d, 3, 5)

#undef KSTR_WF_FAMILY

// Name of the snapshot file of a step: prefix up to its first blank, the
// decimal step (nothing for a negative one), ".bin".
std::string snapshot_name(std::string_view prefix, i4 step);

// p(1 .. n1, 1 .. n2).
void snapshot2d_wi_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2);
// p(nb+1 .. n1-nb, nb+1 .. n2-nb); an empty file when the frame leaves nothing.
void snapshot2d_wo_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2, i4 nb);
void snapshot3d_wi_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3);
void snapshot3d_wo_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3, i4 nb);

}  // namespace module_utility

// Per-gather image and illumination files: a gather's local illumination and
// its prestack image, each a headerless float32 grid named by the gather id
// (and, for the illumination, by the window's first and last columns).

namespace module_utility {

// With isillum and issaveillum: writes illum (e1 by e2) to
// prefix + id + "_ix_" + ix1 + "_" + ix2 + ".bin".
void output_illum_2d(kstr::lg isillum, kstr::lg issaveillum, std::string_view prefix, kstr::i4 id,
                     kstr::View<const kstr::r4, 2> illum, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 e1, kstr::i4 e2);
// With isprestack: writes image (e1 by e2) to prefix + id + ".bin"; ix1, ix2 unused.
void output_prestack_image_2d(kstr::lg isprestack, std::string_view prefix, kstr::i4 id,
                              kstr::View<const kstr::r4, 2> image, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 e1,
                              kstr::i4 e2);
// With isillum and issaveillum: writes illum (e1 by e2 by e3) to
// prefix + id + "_ix_" + ix1 + "_" + ix2 + "_iy_" + iy1 + "_iy_" + iy2 + ".bin".
void output_illum_3d(kstr::lg isillum, kstr::lg issaveillum, std::string_view prefix, kstr::i4 id,
                     kstr::View<const kstr::r4, 3> illum, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 iy1, kstr::i4 iy2,
                     kstr::i4 e1, kstr::i4 e2, kstr::i4 e3);
// With isprestack: writes image (e1 by e2 by e3) under the name pattern of output_illum_3d.
void output_prestack_image_3d(kstr::lg isprestack, std::string_view prefix, kstr::i4 id,
                              kstr::View<const kstr::r4, 3> image, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 iy1,
                              kstr::i4 iy2, kstr::i4 e1, kstr::i4 e2, kstr::i4 e3);

}  // namespace module_utility

namespace module_utility {

// Closes a run log: "Date ", "Time " with the clock read now, then
// "All finished!".  A failed write or close is fatal, naming the file.
void log_end(std::FILE* log, std::string_view name);

}  // namespace module_utility

// ---------------------------------------------------------------------------
// Checks of a run before its work, and whole-grid writes that never leave a
// partial file under the final name.
namespace module_utility {

// Largest Courant number v*DT/DX for which the interior step of a second-order
// -in-time code (22, 24, 26, 28) is stable on a square grid: 2/sqrt(S), S the
// sum of the magnitudes of the two-axis Laplacian weights (the von Neumann
// bound at the checkerboard wavenumber).  0 for any other code.
double courant_limit_2d(kstr::i4 fd_order);

// First cell (row, column) of the n1 by n2 grid a that is not finite, or, with
// positive, not above zero.  False when every cell passes.
bool first_bad_cell_2d(kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 n2, bool positive, kstr::i4& row,
                       kstr::i4& col);

// The directory of the output file (or file-name prefix) `name`, given by
// parameter `key`, exists and accepts a new file: a probe file is created in it
// and removed.  Fatal otherwise, naming the key, the file and the directory.
void require_output_directory(std::string_view key, std::string_view name);

// Writes the n1 by n2 grid a to name + ".partial" beside `name`, then renames
// it to `name`: a run that stops during the write leaves no file under the
// final name.  Failures are fatal, naming the file.
void write_binfile_r4_2d_renamed(std::string_view name, kstr::View<const kstr::r4, 2> a, kstr::i4 n1, kstr::i4 n2);

}  // namespace module_utility
