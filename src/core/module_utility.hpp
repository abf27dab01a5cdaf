// Toolkit utilities: scalar copies, padding, window cutting, cut and pad,
// means, interpolation, integer division and smoothing.
//
// Index windows and pads are computed in 64-bit integers: a window or extent
// that does not fit the 32-bit arguments, or a count or pad that would reach
// outside an array view, ends the run through kstr::fatal naming the member.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "kstr_base.hpp"

// ---------------------------------------------------------------------------
// Scalar copies: name(s1, d1, ..., sk, dk) sets every destination from its
// source, bit for bit. A list line X(name, type, k) declares `name`.
#define MODULE_UTILITY_CV_PAIRS_1(T) T s1, T& d1
#define MODULE_UTILITY_CV_PAIRS_2(T) MODULE_UTILITY_CV_PAIRS_1(T), T s2, T& d2
#define MODULE_UTILITY_CV_PAIRS_3(T) MODULE_UTILITY_CV_PAIRS_2(T), T s3, T& d3
#define MODULE_UTILITY_CV_PAIRS_4(T) MODULE_UTILITY_CV_PAIRS_3(T), T s4, T& d4
#define MODULE_UTILITY_CV_PAIRS_5(T) MODULE_UTILITY_CV_PAIRS_4(T), T s5, T& d5
#define MODULE_UTILITY_CV_PAIRS_6(T) MODULE_UTILITY_CV_PAIRS_5(T), T s6, T& d6
#define MODULE_UTILITY_CV_NAMES_1 s1, d1
#define MODULE_UTILITY_CV_NAMES_2 MODULE_UTILITY_CV_NAMES_1, s2, d2
#define MODULE_UTILITY_CV_NAMES_3 MODULE_UTILITY_CV_NAMES_2, s3, d3
#define MODULE_UTILITY_CV_NAMES_4 MODULE_UTILITY_CV_NAMES_3, s4, d4
#define MODULE_UTILITY_CV_NAMES_5 MODULE_UTILITY_CV_NAMES_4, s5, d5
#define MODULE_UTILITY_CV_NAMES_6 MODULE_UTILITY_CV_NAMES_5, s6, d6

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
    inline void name(MODULE_UTILITY_CV_PAIRS_##k(T)) { detail::copy_pairs<T>(MODULE_UTILITY_CV_NAMES_##k); }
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
