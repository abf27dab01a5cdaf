// Parameter and argument lists of the families of named procedures.
//
// A family (allocate_and_initial_2d_3r, mpi_bcast_r4_2d_5r, copy_variable_4i,
// ...) is one template doing the work plus named entry points generated from a
// list table, one line per name; the members differ only in how many arrays,
// values or extents they take.  The lists below spell those out, so no module
// writes its own ladder of numbered macros.
//
//   KSTR_SEQ(k, F, args...)   F(1, args...), F(2, args...), ..., F(k, args...)
//
// for k = 1 .. 18 (a literal, or a macro parameter that expands to one).
// Positions i are pasted onto the parameter names: a1..ak, x1..xk, s1, d1, ...,
// n1..nd, as the named procedures take them.
#pragma once

#define KSTR_CAT(a, b) KSTR_CAT_(a, b)
#define KSTR_CAT_(a, b) a##b

#define KSTR_SEQ(k, F, ...) KSTR_CAT(KSTR_SEQ_, k)(F __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_1(F, ...) F(1 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_2(F, ...) KSTR_SEQ_1(F __VA_OPT__(, ) __VA_ARGS__), F(2 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_3(F, ...) KSTR_SEQ_2(F __VA_OPT__(, ) __VA_ARGS__), F(3 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_4(F, ...) KSTR_SEQ_3(F __VA_OPT__(, ) __VA_ARGS__), F(4 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_5(F, ...) KSTR_SEQ_4(F __VA_OPT__(, ) __VA_ARGS__), F(5 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_6(F, ...) KSTR_SEQ_5(F __VA_OPT__(, ) __VA_ARGS__), F(6 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_7(F, ...) KSTR_SEQ_6(F __VA_OPT__(, ) __VA_ARGS__), F(7 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_8(F, ...) KSTR_SEQ_7(F __VA_OPT__(, ) __VA_ARGS__), F(8 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_9(F, ...) KSTR_SEQ_8(F __VA_OPT__(, ) __VA_ARGS__), F(9 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_10(F, ...) KSTR_SEQ_9(F __VA_OPT__(, ) __VA_ARGS__), F(10 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_11(F, ...) KSTR_SEQ_10(F __VA_OPT__(, ) __VA_ARGS__), F(11 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_12(F, ...) KSTR_SEQ_11(F __VA_OPT__(, ) __VA_ARGS__), F(12 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_13(F, ...) KSTR_SEQ_12(F __VA_OPT__(, ) __VA_ARGS__), F(13 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_14(F, ...) KSTR_SEQ_13(F __VA_OPT__(, ) __VA_ARGS__), F(14 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_15(F, ...) KSTR_SEQ_14(F __VA_OPT__(, ) __VA_ARGS__), F(15 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_16(F, ...) KSTR_SEQ_15(F __VA_OPT__(, ) __VA_ARGS__), F(16 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_17(F, ...) KSTR_SEQ_16(F __VA_OPT__(, ) __VA_ARGS__), F(17 __VA_OPT__(, ) __VA_ARGS__)
#define KSTR_SEQ_18(F, ...) KSTR_SEQ_17(F __VA_OPT__(, ) __VA_ARGS__), F(18 __VA_OPT__(, ) __VA_ARGS__)

// One position of a list.
#define KSTR_ITEM_ARRAY_REF(i, T, R) kstr::Array<T, R>& a##i
#define KSTR_ITEM_VIEW(i, T, R) kstr::View<T, R> a##i
#define KSTR_ITEM_VIEW_PAIR(i, T, R) kstr::View<const T, R> s##i, kstr::View<T, R> d##i
#define KSTR_ITEM_BUFFER(i, T) Buffer<T> a##i
#define KSTR_ITEM_VALUE_REF(i, T) T& x##i
#define KSTR_ITEM_VALUE_PAIR(i, T) T s##i, T& d##i
#define KSTR_ITEM_EXTENT(i) kstr::i4 n##i
#define KSTR_ITEM_A(i) a##i
#define KSTR_ITEM_X(i) x##i
#define KSTR_ITEM_SD(i) s##i, d##i
#define KSTR_ITEM_N(i) n##i

// Parameter lists: k arrays a1..ak of one element type and rank (by reference,
// as views, or as MPI buffers), k values x1..xk by reference, k source and
// destination pairs s1, d1, ... (views or values), d extents n1..nd.
#define KSTR_ARRAY_REFS(k, T, R) KSTR_SEQ(k, KSTR_ITEM_ARRAY_REF, T, R)
#define KSTR_VIEWS(k, T, R) KSTR_SEQ(k, KSTR_ITEM_VIEW, T, R)
#define KSTR_VIEW_PAIRS(k, T, R) KSTR_SEQ(k, KSTR_ITEM_VIEW_PAIR, T, R)
#define KSTR_BUFFERS(k, T) KSTR_SEQ(k, KSTR_ITEM_BUFFER, T)
#define KSTR_VALUE_REFS(k, T) KSTR_SEQ(k, KSTR_ITEM_VALUE_REF, T)
#define KSTR_VALUE_PAIRS(k, T) KSTR_SEQ(k, KSTR_ITEM_VALUE_PAIR, T)
#define KSTR_EXTENTS(d) KSTR_SEQ(d, KSTR_ITEM_EXTENT)

// The matching argument lists: a1..ak, x1..xk, s1, d1, ..., sk, dk, n1..nd.
#define KSTR_ARRAY_NAMES(k) KSTR_SEQ(k, KSTR_ITEM_A)
#define KSTR_VALUE_NAMES(k) KSTR_SEQ(k, KSTR_ITEM_X)
#define KSTR_PAIR_NAMES(k) KSTR_SEQ(k, KSTR_ITEM_SD)
#define KSTR_EXTENT_NAMES(d) KSTR_SEQ(d, KSTR_ITEM_N)
