// Array toolkit: allocation with zeroing and release of groups of arrays with
// an optional memory tally, zero fill, element copies, index sort, index
// conversion and axis permutation, array-vector reshaping, flips and rotations.
//
// Families per element type, rank and number of arrays are generated from the
// lists below; a list line X(name, element type, rank, k) declares `name`.
// Element codes: r 32-bit float, i 32-bit integer, dp 64-bit float, c complex.
#pragma once

#include "kstr_base.hpp"
#include "kstr_family.hpp"

// ---------------------------------------------------------------------------
// Allocation with zeroing: each array is released if allocated, then
// allocated with bounds 1..max(n,0) on every axis and zero-filled, in
// argument order; the optional counter rises by each array's share.
// Signature: name(a1, ..., ak, n1, ..., nd, kstr::i8* mem = nullptr).
#define MODULE_ARRAY_ALLOCATE_LIST(X) \
    X(allocate_and_initial_1d_1r, kstr::r4, 1, 1) \
    X(allocate_and_initial_1d_2r, kstr::r4, 1, 2) \
    X(allocate_and_initial_1d_3r, kstr::r4, 1, 3) \
    X(allocate_and_initial_1d_4r, kstr::r4, 1, 4) \
    X(allocate_and_initial_1d_5r, kstr::r4, 1, 5) \
    X(allocate_and_initial_1d_6r, kstr::r4, 1, 6) \
    X(allocate_and_initial_1d_7r, kstr::r4, 1, 7) \
    X(allocate_and_initial_2d_1r, kstr::r4, 2, 1) \
    X(allocate_and_initial_2d_2r, kstr::r4, 2, 2) \
    X(allocate_and_initial_2d_3r, kstr::r4, 2, 3) \
    X(allocate_and_initial_2d_4r, kstr::r4, 2, 4) \
    X(allocate_and_initial_2d_5r, kstr::r4, 2, 5) \
    X(allocate_and_initial_2d_6r, kstr::r4, 2, 6) \
    X(allocate_and_initial_2d_7r, kstr::r4, 2, 7) \
    X(allocate_and_initial_2d_9r, kstr::r4, 2, 9) \
    X(allocate_and_initial_2d_12r, kstr::r4, 2, 12) \
    X(allocate_and_initial_2d_15r, kstr::r4, 2, 15) \
    X(allocate_and_initial_2d_18r, kstr::r4, 2, 18) \
    X(allocate_and_initial_3d_1r, kstr::r4, 3, 1) \
    X(allocate_and_initial_3d_2r, kstr::r4, 3, 2) \
    X(allocate_and_initial_3d_3r, kstr::r4, 3, 3) \
    X(allocate_and_initial_3d_4r, kstr::r4, 3, 4) \
    X(allocate_and_initial_3d_5r, kstr::r4, 3, 5) \
    X(allocate_and_initial_3d_6r, kstr::r4, 3, 6) \
    X(allocate_and_initial_4d_1r, kstr::r4, 4, 1) \
    X(allocate_and_initial_4d_2r, kstr::r4, 4, 2) \
    X(allocate_and_initial_4d_3r, kstr::r4, 4, 3) \
    X(allocate_and_initial_4d_6r, kstr::r4, 4, 6) \
    X(allocate_and_initial_1d_1i, kstr::i4, 1, 1) \
    X(allocate_and_initial_1d_2i, kstr::i4, 1, 2) \
    X(allocate_and_initial_1d_3i, kstr::i4, 1, 3) \
    X(allocate_and_initial_1d_4i, kstr::i4, 1, 4) \
    X(allocate_and_initial_1d_6i, kstr::i4, 1, 6) \
    X(allocate_and_initial_2d_1i, kstr::i4, 2, 1) \
    X(allocate_and_initial_2d_2i, kstr::i4, 2, 2) \
    X(allocate_and_initial_3d_1i, kstr::i4, 3, 1) \
    X(allocate_and_initial_1d_1dp, kstr::r8, 1, 1) \
    X(allocate_and_initial_2d_1dp, kstr::r8, 2, 1) \
    X(allocate_and_initial_2d_2dp, kstr::r8, 2, 2) \
    X(allocate_and_initial_1d_1c, kstr::c8, 1, 1) \
    X(allocate_and_initial_1d_2c, kstr::c8, 1, 2) \
    X(allocate_and_initial_1d_3c, kstr::c8, 1, 3)
// Release: each array's share is subtracted from the optional counter and the
// array released, in argument order; an array that is not allocated is fatal.
// Signature: name(a1, ..., ak, kstr::i8* mem = nullptr).
#define MODULE_ARRAY_RELEASE_LIST(X) \
    X(deallocate_and_free_1d_1r, kstr::r4, 1, 1) \
    X(deallocate_and_free_1d_2r, kstr::r4, 1, 2) \
    X(deallocate_and_free_1d_3r, kstr::r4, 1, 3) \
    X(deallocate_and_free_1d_4r, kstr::r4, 1, 4) \
    X(deallocate_and_free_1d_5r, kstr::r4, 1, 5) \
    X(deallocate_and_free_1d_6r, kstr::r4, 1, 6) \
    X(deallocate_and_free_1d_7r, kstr::r4, 1, 7) \
    X(deallocate_and_free_2d_1r, kstr::r4, 2, 1) \
    X(deallocate_and_free_2d_2r, kstr::r4, 2, 2) \
    X(deallocate_and_free_2d_3r, kstr::r4, 2, 3) \
    X(deallocate_and_free_2d_4r, kstr::r4, 2, 4) \
    X(deallocate_and_free_2d_5r, kstr::r4, 2, 5) \
    X(deallocate_and_free_2d_6r, kstr::r4, 2, 6) \
    X(deallocate_and_free_2d_7r, kstr::r4, 2, 7) \
    X(deallocate_and_free_2d_9r, kstr::r4, 2, 9) \
    X(deallocate_and_free_2d_12r, kstr::r4, 2, 12) \
    X(deallocate_and_free_2d_15r, kstr::r4, 2, 15) \
    X(deallocate_and_free_2d_18r, kstr::r4, 2, 18) \
    X(deallocate_and_free_3d_1r, kstr::r4, 3, 1) \
    X(deallocate_and_free_3d_2r, kstr::r4, 3, 2) \
    X(deallocate_and_free_3d_3r, kstr::r4, 3, 3) \
    X(deallocate_and_free_3d_4r, kstr::r4, 3, 4) \
    X(deallocate_and_free_3d_5r, kstr::r4, 3, 5) \
    X(deallocate_and_free_3d_6r, kstr::r4, 3, 6) \
    X(deallocate_and_free_4d_1r, kstr::r4, 4, 1) \
    X(deallocate_and_free_4d_2r, kstr::r4, 4, 2) \
    X(deallocate_and_free_4d_3r, kstr::r4, 4, 3) \
    X(deallocate_and_free_4d_6r, kstr::r4, 4, 6) \
    X(deallocate_and_free_1d_1i, kstr::i4, 1, 1) \
    X(deallocate_and_free_1d_2i, kstr::i4, 1, 2) \
    X(deallocate_and_free_1d_3i, kstr::i4, 1, 3) \
    X(deallocate_and_free_1d_4i, kstr::i4, 1, 4) \
    X(deallocate_and_free_1d_6i, kstr::i4, 1, 6) \
    X(deallocate_and_free_2d_1i, kstr::i4, 2, 1) \
    X(deallocate_and_free_2d_2i, kstr::i4, 2, 2) \
    X(deallocate_and_free_3d_1i, kstr::i4, 3, 1) \
    X(deallocate_and_free_1d_1dp, kstr::r8, 1, 1) \
    X(deallocate_and_free_2d_1dp, kstr::r8, 2, 1) \
    X(deallocate_and_free_2d_2dp, kstr::r8, 2, 2) \
    X(deallocate_and_free_1d_1c, kstr::c8, 1, 1) \
    X(deallocate_and_free_1d_2c, kstr::c8, 1, 2) \
    X(deallocate_and_free_1d_3c, kstr::c8, 1, 3) \
    X(deallocate_and_free_2d_1c, kstr::c8, 2, 1)
// Zero fill of existing arrays or sections. Signature: name(a1, ..., ak).
#define MODULE_ARRAY_INITIAL_LIST(X) \
    X(initial_1d_1r, kstr::r4, 1, 1) \
    X(initial_1d_2r, kstr::r4, 1, 2) \
    X(initial_1d_3r, kstr::r4, 1, 3) \
    X(initial_1d_6r, kstr::r4, 1, 6) \
    X(initial_1d_1i, kstr::i4, 1, 1) \
    X(initial_1d_2i, kstr::i4, 1, 2) \
    X(initial_1d_3i, kstr::i4, 1, 3) \
    X(initial_2d_1r, kstr::r4, 2, 1) \
    X(initial_2d_2r, kstr::r4, 2, 2) \
    X(initial_2d_3r, kstr::r4, 2, 3) \
    X(initial_2d_4r, kstr::r4, 2, 4) \
    X(initial_2d_5r, kstr::r4, 2, 5) \
    X(initial_2d_6r, kstr::r4, 2, 6) \
    X(initial_3d_1r, kstr::r4, 3, 1) \
    X(initial_3d_2r, kstr::r4, 3, 2) \
    X(initial_3d_3r, kstr::r4, 3, 3) \
    X(initial_3d_4r, kstr::r4, 3, 4) \
    X(initial_3d_6r, kstr::r4, 3, 6) \
    X(initial_4d_1r, kstr::r4, 4, 1) \
    X(initial_4d_2r, kstr::r4, 4, 2) \
    X(initial_4d_3r, kstr::r4, 4, 3)
// Element copies, extents from each destination, pairs in argument order.
// Signature: name(s1, d1, ..., sk, dk); a source must cover its destination.
#define MODULE_ARRAY_COPY_LIST(X) \
    X(copy_1d_int_array1, kstr::i4, 1, 1) \
    X(copy_1d_int_array2, kstr::i4, 1, 2) \
    X(copy_1d_int_array3, kstr::i4, 1, 3) \
    X(copy_1d_real_array1, kstr::r4, 1, 1) \
    X(copy_1d_real_array2, kstr::r4, 1, 2) \
    X(copy_1d_real_array3, kstr::r4, 1, 3) \
    X(copy_1d_double_array1, kstr::r8, 1, 1) \
    X(copy_1d_double_array2, kstr::r8, 1, 2) \
    X(copy_1d_double_array3, kstr::r8, 1, 3) \
    X(copy_1d_complex_array1, kstr::c8, 1, 1) \
    X(copy_1d_complex_array2, kstr::c8, 1, 2) \
    X(copy_1d_complex_array3, kstr::c8, 1, 3) \
    X(copy_2d_int_array1, kstr::i4, 2, 1) \
    X(copy_2d_int_array2, kstr::i4, 2, 2) \
    X(copy_2d_int_array3, kstr::i4, 2, 3) \
    X(copy_2d_real_array1, kstr::r4, 2, 1) \
    X(copy_2d_real_array2, kstr::r4, 2, 2) \
    X(copy_2d_real_array3, kstr::r4, 2, 3) \
    X(copy_2d_double_array1, kstr::r8, 2, 1) \
    X(copy_2d_double_array2, kstr::r8, 2, 2) \
    X(copy_2d_double_array3, kstr::r8, 2, 3) \
    X(copy_2d_complex_array1, kstr::c8, 2, 1) \
    X(copy_2d_complex_array2, kstr::c8, 2, 2) \
    X(copy_2d_complex_array3, kstr::c8, 2, 3) \
    X(copy_3d_int_array1, kstr::i4, 3, 1) \
    X(copy_3d_int_array2, kstr::i4, 3, 2) \
    X(copy_3d_int_array3, kstr::i4, 3, 3) \
    X(copy_3d_real_array1, kstr::r4, 3, 1) \
    X(copy_3d_real_array2, kstr::r4, 3, 2) \
    X(copy_3d_real_array3, kstr::r4, 3, 3) \
    X(copy_3d_double_array1, kstr::r8, 3, 1) \
    X(copy_3d_double_array2, kstr::r8, 3, 2) \
    X(copy_3d_double_array3, kstr::r8, 3, 3) \
    X(copy_3d_complex_array1, kstr::c8, 3, 1) \
    X(copy_3d_complex_array2, kstr::c8, 3, 2) \
    X(copy_3d_complex_array3, kstr::c8, 3, 3)
// Array to vector in column-major order, leading n1 x ... block of the source.
// Signature: kstr::Array1<T> name(kstr::View<const T, d> a, n1, ..., nd).
#define MODULE_ARRAY_ARR2VEC_LIST(X) \
    X(arr2vec_real_2d, kstr::r4, 2) \
    X(arr2vec_real_3d, kstr::r4, 3) \
    X(arr2vec_real_4d, kstr::r4, 4) \
    X(arr2vec_int_2d, kstr::i4, 2) \
    X(arr2vec_int_3d, kstr::i4, 3) \
    X(arr2vec_int_4d, kstr::i4, 4) \
    X(arr2vec_double_2d, kstr::r8, 2) \
    X(arr2vec_double_3d, kstr::r8, 3) \
    X(arr2vec_double_4d, kstr::r8, 4)
// Vector to array: b(i1, ...) = v(linear index). Signature:
// kstr::Array<T, d> name(kstr::View<const T, 1> v, n1, ..., nd).
#define MODULE_ARRAY_VEC2ARR_LIST(X) \
    X(vec2arr_real_2d, kstr::r4, 2) \
    X(vec2arr_real_3d, kstr::r4, 3) \
    X(vec2arr_real_4d, kstr::r4, 4) \
    X(vec2arr_int_2d, kstr::i4, 2) \
    X(vec2arr_int_3d, kstr::i4, 3) \
    X(vec2arr_int_4d, kstr::i4, 4) \
    X(vec2arr_double_2d, kstr::r8, 2) \
    X(vec2arr_double_3d, kstr::r8, 3) \
    X(vec2arr_double_4d, kstr::r8, 4)
// Flips and rotations: X(name, element type).
#define MODULE_ARRAY_FLIPUD1_LIST(X) \
    X(flipud_int_1d, kstr::i4) \
    X(flipud_real_1d, kstr::r4) \
    X(flipud_double_1d, kstr::r8)
#define MODULE_ARRAY_FLIPUD2_LIST(X) \
    X(flipud_int_2d, kstr::i4) \
    X(flipud_real_2d, kstr::r4) \
    X(flipud_double_2d, kstr::r8)
#define MODULE_ARRAY_FLIPLR2_LIST(X) \
    X(fliplr_int_2d, kstr::i4) \
    X(fliplr_real_2d, kstr::r4) \
    X(fliplr_double_2d, kstr::r8)
#define MODULE_ARRAY_ROTATE_LIST(X) \
    X(rotate_int_2d, kstr::i4) \
    X(rotate_real_2d, kstr::r4) \
    X(rotate_double_2d, kstr::r8)
#define MODULE_ARRAY_PERMUTE_LIST(X) \
    X(permute2d_real, permute3d_real, kstr::r4) \
    X(permute2d_int, permute3d_int, kstr::i4)

namespace module_array {

#define X(name, T, d, k) void name(KSTR_ARRAY_REFS(k, T, d), KSTR_EXTENTS(d), kstr::i8* mem = nullptr);
MODULE_ARRAY_ALLOCATE_LIST(X)
#undef X
// The one member without a memory counter.
void allocate_and_initial_2d_1c(kstr::Array<kstr::c8, 2>& a1, kstr::i4 n1, kstr::i4 n2);

#define X(name, T, d, k) void name(KSTR_ARRAY_REFS(k, T, d), kstr::i8* mem = nullptr);
MODULE_ARRAY_RELEASE_LIST(X)
#undef X

#define X(name, T, d, k) void name(KSTR_VIEWS(k, T, d));
MODULE_ARRAY_INITIAL_LIST(X)
#undef X

#define X(name, T, d, k) void name(KSTR_VIEW_PAIRS(k, T, d));
MODULE_ARRAY_COPY_LIST(X)
#undef X

// Index sort: indx(1..n) becomes the permutation of 1..n that lists keys
// arr(1..n) in ascending order (non-recursive quicksort, median of three,
// insertion pass below 8 positions, stack of 50). The keys are not moved.
void indexx(kstr::i4 n, kstr::View<const kstr::r4, 1> arr, kstr::View<kstr::i4, 1> indx);

// Linear index (1-based, column-major) from subscripts and back. The last
// extent never enters; extents below 1 are fatal in the conversions to
// subscripts (they divide by them).
void sub2ind_2d(kstr::i4 n1, kstr::i4 i1, kstr::i4 i2, kstr::i4& ind);
void sub2ind_3d(kstr::i4 n1, kstr::i4 n2, kstr::i4 i1, kstr::i4 i2, kstr::i4 i3, kstr::i4& ind);
void sub2ind_4d(kstr::i4 n1, kstr::i4 n2, kstr::i4 n3, kstr::i4 i1, kstr::i4 i2, kstr::i4 i3, kstr::i4 i4,
                kstr::i4& ind);
void ind2sub_2d(kstr::i4 n1, kstr::i4 ind, kstr::i4& i1, kstr::i4& i2);
void ind2sub_3d(kstr::i4 n1, kstr::i4 n2, kstr::i4 ind, kstr::i4& i1, kstr::i4& i2, kstr::i4& i3);
void ind2sub_4d(kstr::i4 n1, kstr::i4 n2, kstr::i4 n3, kstr::i4 ind, kstr::i4& i1, kstr::i4& i2, kstr::i4& i3,
                kstr::i4& i4);

// Axis permutation: permute2d_*(a, b) sets b(i, j) = a(j, i) over b's extents;
// permute3d_*(a, b, o1, o2, o3) makes axis k of b axis o_k of a. An order that
// is not a permutation of 1, 2, 3 is fatal before b is touched.
#define X(name2, name3, T)                                                   \
    void name2(kstr::View<const T, 2> a, kstr::View<T, 2> b);                \
    void name3(kstr::View<const T, 3> a, kstr::View<T, 3> b, kstr::i4 o1, kstr::i4 o2, kstr::i4 o3);
MODULE_ARRAY_PERMUTE_LIST(X)
#undef X

#define X(name, T, d) kstr::Array<T, 1> name(kstr::View<const T, d> a, KSTR_EXTENTS(d));
MODULE_ARRAY_ARR2VEC_LIST(X)
#undef X
#define X(name, T, d) kstr::Array<T, d> name(kstr::View<const T, 1> v, KSTR_EXTENTS(d));
MODULE_ARRAY_VEC2ARR_LIST(X)
#undef X

// flipud_*_1d(a, n): result(i) = a(n + 1 - i), i = 1..n.
#define X(name, T) kstr::Array<T, 1> name(kstr::View<const T, 1> a, kstr::i4 n);
MODULE_ARRAY_FLIPUD1_LIST(X)
#undef X
// flipud_*_2d(a, m, n): result(i, j) = a(m + 1 - i, j); fliplr: a(i, n + 1 - j).
#define X(name, T) kstr::Array<T, 2> name(kstr::View<const T, 2> a, kstr::i4 m, kstr::i4 n);
MODULE_ARRAY_FLIPUD2_LIST(X)
MODULE_ARRAY_FLIPLR2_LIST(X)
#undef X

// Quarter turns of the m x n matrix a into b (n x m for one or three turns,
// m x n for two). Sense rotate_clockwise turns clockwise, rotate_counterclockwise
// the other way; any other sense, or turns outside 1..3, leaves b unchanged.
// b may be a itself (square matrix).
inline constexpr kstr::i4 rotate_clockwise = 1;
inline constexpr kstr::i4 rotate_counterclockwise = 2;
#define X(name, T)                                                                                  \
    void name(kstr::View<const T, 2> a, kstr::i4 m, kstr::i4 n, kstr::i4 sense, kstr::i4 turns, \
              kstr::View<T, 2> b);
MODULE_ARRAY_ROTATE_LIST(X)
#undef X

}  // namespace module_array
