// MPI layer: process start and stop, rank and process count, division of work
// among processes, free-form console lines from one rank or from all, sums onto
// rank 0 and all-sums, and broadcasts from rank 0 of scalars and arrays.
//
// Every collective member is one MPI call per array (split into identical
// chunks on every rank only when an array holds 2^31 elements or more) on
// MPI_COMM_WORLD with root 0.  Counts come from the extents passed in, never
// from the storage; a negative extent is fatal, naming the operation.
#pragma once

// C bindings only (Open MPI would otherwise pull in its C++ bindings).
#ifndef OMPI_SKIP_MPICXX
#define OMPI_SKIP_MPICXX 1
#endif
#ifndef MPICH_SKIP_MPICXX
#define MPICH_SKIP_MPICXX 1
#endif
#include <mpi.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "kstr_base.hpp"
#include "kstr_family.hpp"

namespace module_kstr_mpi {

using kstr::i2;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::r8;

// ---------------------------------------------------------------------------
// Process state: 0 until init_mpi; rank and nsize keep their values after
// stop_mpi.  ierr takes the return code of the latest MPI call of the process.
extern i4 rank;
extern i4 nsize;
extern i4 ierr;

// MPI_Init, rank and size of MPI_COMM_WORLD; installs abort_fatal_handler.
void init_mpi();
// MPI_Barrier, then MPI_Finalize.
void stop_mpi();

// Fatal handler of a running job: flushes stdout and calls
// MPI_Abort(MPI_COMM_WORLD, 1), so no process is left waiting; before MPI_Init
// or after MPI_Finalize it ends this process with status 1.
void abort_fatal_handler(const std::string& message);

// MPI datatype of an element type (i2 i4 i8 r4 r8 lg char).
template <class T> MPI_Datatype mpi_datatype();
template <> inline MPI_Datatype mpi_datatype<i2>() { return MPI_INT16_T; }
template <> inline MPI_Datatype mpi_datatype<i4>() { return MPI_INT32_T; }
template <> inline MPI_Datatype mpi_datatype<i8>() { return MPI_INT64_T; }
template <> inline MPI_Datatype mpi_datatype<r4>() { return MPI_FLOAT; }
template <> inline MPI_Datatype mpi_datatype<r8>() { return MPI_DOUBLE; }
template <> inline MPI_Datatype mpi_datatype<lg>() { return MPI_C_BOOL; }
template <> inline MPI_Datatype mpi_datatype<char>() { return MPI_CHAR; }

// ---------------------------------------------------------------------------
// Free-form console line: one blank, then the items in order.  A text is
// written as passed (trailing blanks kept); a text that follows a number or a
// logical gets one blank in front; two texts run together; numbers are
// right-aligned in fields of their own (i4 12, i8 21, r4 15, r8 24 columns);
// a logical is " T" or " F".  Items: anything convertible to std::string_view,
// kstr::Text<N> (all N characters), bool, integers, float, double.
namespace detail {
struct line_builder {
    std::string s = " ";
    bool after_value = false;
    void text(std::string_view t);
    void integer(i8 v, bool wide);
    void real4(r4 v);
    void real8(r8 v);
    void logical(bool v);
};
template <class T>
void add_item(line_builder& b, const T& x) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        b.logical(x);
    } else if constexpr (std::is_same_v<U, char>) {
        static_assert(!std::is_same_v<U, char>, "pass a character as a text");
    } else if constexpr (std::is_integral_v<U>) {
        b.integer(static_cast<i8>(x), sizeof(U) > 4);
    } else if constexpr (std::is_same_v<U, float>) {
        b.real4(x);
    } else if constexpr (std::is_same_v<U, double>) {
        b.real8(x);
    } else if constexpr (requires { x.view(); U::length; }) {
        b.text(x.view());
    } else {
        b.text(std::string_view(x));
    }
}
void write_line(const std::string& line);  // one write to stdout, flushed
}  // namespace detail

// The line (without the newline).
template <class... Items>
std::string free_form(const Items&... items) {
    detail::line_builder b;
    (detail::add_item(b, items), ...);
    return b.s;
}
// Prints the line on standard output of this process.
template <class... Items>
void print_line(const Items&... items) {
    detail::write_line(free_form(items...));
}

// ---------------------------------------------------------------------------
// Division of work.  list: room for the process's items (an Array1<i4> passes).
// Gathers 1..n: in blocks / in turn; the last n mod P processes take one more.
void get_assigned_continue(i4 n, i4& count, kstr::View<i4, 1> list);
void get_assigned_evenly(i4 n, i4& count, kstr::View<i4, 1> list);
// Points 1..np in blocks, the first np mod P processes take one more; the
// process's points are offset+1 .. offset+count.
void assign_model(i4 np, i4& count, i4& offset);
// Grid points of (a1..a2) x (b1..b2), second index fastest; np = 0 when either
// range is empty.
void map_model(i4 a1, i4 a2, i4 b1, i4 b2, i4& np, kstr::View<i4, 1> alist, kstr::View<i4, 1> blist);

// ---------------------------------------------------------------------------
// Messages: members without _all print only where rank == irank.
namespace detail {
template <class... Items>
void message_on(i4 irank, const Items&... items) {
    if (irank == rank) print_line(items...);
}
}  // namespace detail

using text = std::string_view;

inline void message_c(i4 irank, text c1) { detail::message_on(irank, c1); }
inline void message_c2(i4 irank, text c1, text c2) { detail::message_on(irank, c1, " ", c2); }
inline void message_c1i1(i4 irank, text c1, i4 i1) { detail::message_on(irank, c1, i1); }
inline void message_c1i1c1(i4 irank, text c1, i4 i1, text c2) { detail::message_on(irank, c1, i1, c2); }
inline void message_cicdp(i4 irank, text c1, i4 i1, text c2, r8 d1) { detail::message_on(irank, c1, i1, c2, d1); }
inline void message_cicr(i4 irank, text c1, i4 i1, text c2, r4 r1) { detail::message_on(irank, c1, i1, c2, r1); }
inline void message_c1long1(i4 irank, text c1, i8 l1) { detail::message_on(irank, c1, l1); }
inline void message_c1long2(i4 irank, text c1, i8 l1, i8 l2) { detail::message_on(irank, c1, l1, " ", l2); }
inline void message_c2i2(i4 irank, text c1, i4 i1, text c2, i4 i2) { detail::message_on(irank, c1, i1, c2, i2); }
inline void message_c3i3(i4 irank, text c1, i4 i1, text c2, i4 i2, text c3, i4 i3) { detail::message_on(irank, c1, i1, c2, i2, c3, i3); }
inline void message_c1r1(i4 irank, text c1, r4 r1) { detail::message_on(irank, c1, r1); }
inline void message_c1r1c1dp1(i4 irank, text c1, r4 r1, text c2, r8 d1) { detail::message_on(irank, c1, r1, c2, d1); }
inline void message_c2r2(i4 irank, text c1, r4 r1, text c2, r4 r2) { detail::message_on(irank, c1, r1, c2, r2); }
inline void message_c3r3(i4 irank, text c1, r4 r1, text c2, r4 r2, text c3, r4 r3) { detail::message_on(irank, c1, r1, c2, r2, c3, r3); }
inline void message_c1d1(i4 irank, text c1, r8 d1) { detail::message_on(irank, c1, d1); }
inline void message_c2d2(i4 irank, text c1, r8 d1, text c2, r8 d2) { detail::message_on(irank, c1, d1, c2, d2); }
inline void message_c3d3(i4 irank, text c1, r8 d1, text c2, r8 d2, text c3, r8 d3) { detail::message_on(irank, c1, d1, c2, d2, c3, d3); }
inline void message_c1l1(i4 irank, text c1, lg l1) { detail::message_on(irank, c1, l1); }
inline void message_c2l2(i4 irank, text c1, lg l1, text c2, lg l2) { detail::message_on(irank, c1, l1, c2, l2); }
inline void message_c3l3(i4 irank, text c1, lg l1, text c2, lg l2, text c3, lg l3) { detail::message_on(irank, c1, l1, c2, l2, c3, l3); }
inline void message_i3(i4 irank, i4 i1, i4 i2, i4 i3) { detail::message_on(irank, i1, i2, i3); }
inline void message_r3(i4 irank, r4 r1, r4 r2, r4 r3) { detail::message_on(irank, r1, r2, r3); }

inline void message_all_c(text c1) { print_line(c1); }
inline void message_all_c2(text c1, text c2) { print_line(c1, c2); }
inline void message_all_c1i1(text c1, i4 i1) { print_line(c1, i1); }
inline void message_all_c1long1(text c1, i8 l1) { print_line(c1, l1); }
inline void message_all_c1long2(text c1, i8 l1, i8 l2) { print_line(c1, l1, " ", l2); }
inline void message_all_c2i2(text c1, i4 i1, text c2, i4 i2) { print_line(c1, i1, c2, i2); }
inline void message_all_c3i3(text c1, i4 i1, text c2, i4 i2, text c3, i4 i3) { print_line(c1, i1, c2, i2, c3, i3); }
inline void message_all_c1r1(text c1, r4 r1) { print_line(c1, r1); }
inline void message_all_c2r2(text c1, r4 r1, text c2, r4 r2) { print_line(c1, r1, c2, r2); }
inline void message_all_c3r3(text c1, r4 r1, text c2, r4 r2, text c3, r4 r3) { print_line(c1, r1, c2, r2, c3, r3); }
inline void message_all_c1d1(text c1, r8 d1) { print_line(c1, d1); }
inline void message_all_c2d2(text c1, r8 d1, text c2, r8 d2) { print_line(c1, d1, c2, d2); }
inline void message_all_c3d3(text c1, r8 d1, text c2, r8 d2, text c3, r8 d3) { print_line(c1, d1, c2, d2, c3, d3); }
inline void message_all_c1l1(text c1, lg l1) { print_line(c1, l1); }
inline void message_all_c2l2(text c1, lg l1, text c2, lg l2) { print_line(c1, l1, c2, l2); }
inline void message_all_c3l3(text c1, lg l1, text c2, lg l2, text c3, lg l3) { print_line(c1, l1, c2, l2, c3, l3); }
// Texts without their trailing blanks, one blank between every two items.
void message_all_c_i_c_c_i_c(text c1, i4 i1, text c2, text c3, i4 i2, text c4);

// ---------------------------------------------------------------------------
// Array argument of the collectives: the first element and, when known, the
// number of elements behind it.  An Array, a View (contiguous) or a plain
// pointer passes; nullptr stands for an absent receive array.
template <class T>
struct Buffer {
    T* p = nullptr;
    i8 capacity = -1;      // < 0: unknown (plain pointer)
    bool contiguous = true;

    Buffer(T* ptr) : p(ptr) {}                    // NOLINT
    Buffer(std::nullptr_t) : capacity(0) {}       // NOLINT
    template <int R>
    Buffer(kstr::Array<std::remove_const_t<T>, R>& a) : p(a.data()), capacity(a.size()) {}  // NOLINT
    template <int R>
        requires std::is_const_v<T>
    Buffer(const kstr::Array<std::remove_const_t<T>, R>& a) : p(a.data()), capacity(a.size()) {}  // NOLINT
    template <int R>
    Buffer(kstr::View<T, R> v) : p(v.p), capacity(v.size()), contiguous(v.contiguous()) {}  // NOLINT
    template <int R>
        requires std::is_const_v<T>
    Buffer(kstr::View<std::remove_const_t<T>, R> v)  // NOLINT
        : p(v.p), capacity(v.size()), contiguous(v.contiguous()) {}
};

namespace detail {
// Elements per MPI call: a larger count goes out in chunks of this size, the
// same on every rank.  Settable for tests.
extern i8 max_chunk;

// Product of the extents; fatal (naming the operation) for a negative extent.
i8 element_count(const char* op, const i4* ext, int d);
// Fatal when a buffer is not contiguous or holds fewer than `count` elements.
void check_buffer(const char* op, const void* p, i8 capacity, bool contiguous, i8 count);
void bcast_raw(void* p, i8 count, MPI_Datatype t, std::size_t size);
void reduce_raw(const char* op, const void* send, void* recv, i8 count, MPI_Datatype t, std::size_t size,
                bool all);

template <class T, class... X>
void bcast_values(X&... x) {
    (bcast_raw(&x, 1, mpi_datatype<T>(), sizeof(T)), ...);
}

template <class T, int D, class... B>
void bcast_arrays(const char* op, std::array<i4, D> ext, B... a) {
    const i8 c = element_count(op, ext.data(), D);
    (check_buffer(op, a.p, a.capacity, a.contiguous, c), ...);
    (bcast_raw(a.p, c, mpi_datatype<T>(), sizeof(T)), ...);
}

template <class T, int D>
void sum_arrays(const char* op, bool all, Buffer<const T> send, Buffer<T> recv, std::array<i4, D> ext) {
    const i8 c = element_count(op, ext.data(), D);
    check_buffer(op, send.p, send.capacity, send.contiguous, c);
    const bool receives = all || rank == 0;
    if (receives) check_buffer(op, recv.p, recv.capacity, recv.contiguous, c);
    reduce_raw(op, send.p, receives ? recv.p : nullptr, c, mpi_datatype<T>(), sizeof(T), all);
}

template <class T>
void sum_scalar(const char* op, bool all, T send, T& recv) {
    reduce_raw(op, &send, &recv, 1, mpi_datatype<T>(), sizeof(T), all);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Sums: mpi_sum_* leave the sums in recv on rank 0 only (recv untouched
// elsewhere, may be absent there); mpi_allsum_* on every process.
// Scalars (send, recv); arrays (send, recv, n1, ..., nd).
#define KSTR_SUM0(name, T, all) \
    inline void name(T send, T& recv) { detail::sum_scalar<T>(#name, all, send, recv); }
#define KSTR_SUM(name, T, d, all)                                                                   \
    inline void name(Buffer<const T> send, Buffer<T> recv, KSTR_EXTENTS(d)) {                       \
        detail::sum_arrays<T, d>(#name, all, send, recv, std::array<i4, d>{KSTR_EXTENT_NAMES(d)});  \
    }

KSTR_SUM0(mpi_sum_i4, i4, false)
KSTR_SUM(mpi_sum_i4_1d, i4, 1, false)
KSTR_SUM(mpi_sum_i4_2d, i4, 2, false)
KSTR_SUM(mpi_sum_i4_3d, i4, 3, false)
KSTR_SUM(mpi_sum_i4_4d, i4, 4, false)
KSTR_SUM0(mpi_sum_i8, i8, false)
KSTR_SUM(mpi_sum_i8_1d, i8, 1, false)
KSTR_SUM(mpi_sum_i8_2d, i8, 2, false)
KSTR_SUM(mpi_sum_i8_3d, i8, 3, false)
KSTR_SUM(mpi_sum_i8_4d, i8, 4, false)
KSTR_SUM0(mpi_sum_r4, r4, false)
KSTR_SUM(mpi_sum_r4_1d, r4, 1, false)
KSTR_SUM(mpi_sum_r4_2d, r4, 2, false)
KSTR_SUM(mpi_sum_r4_3d, r4, 3, false)
KSTR_SUM(mpi_sum_r4_4d, r4, 4, false)
KSTR_SUM0(mpi_sum_r8, r8, false)
KSTR_SUM(mpi_sum_r8_1d, r8, 1, false)
KSTR_SUM(mpi_sum_r8_2d, r8, 2, false)
KSTR_SUM(mpi_sum_r8_3d, r8, 3, false)
KSTR_SUM(mpi_sum_r8_4d, r8, 4, false)

KSTR_SUM0(mpi_allsum_i4, i4, true)
KSTR_SUM(mpi_allsum_i4_1d, i4, 1, true)
KSTR_SUM(mpi_allsum_i4_2d, i4, 2, true)
KSTR_SUM(mpi_allsum_i4_3d, i4, 3, true)
KSTR_SUM(mpi_allsum_i4_4d, i4, 4, true)
KSTR_SUM0(mpi_allsum_i8, i8, true)
KSTR_SUM(mpi_allsum_i8_1d, i8, 1, true)
KSTR_SUM(mpi_allsum_i8_2d, i8, 2, true)
KSTR_SUM(mpi_allsum_i8_3d, i8, 3, true)
KSTR_SUM(mpi_allsum_i8_4d, i8, 4, true)
KSTR_SUM0(mpi_allsum_r4, r4, true)
KSTR_SUM(mpi_allsum_r4_1d, r4, 1, true)
KSTR_SUM(mpi_allsum_r4_2d, r4, 2, true)
KSTR_SUM(mpi_allsum_r4_3d, r4, 3, true)
KSTR_SUM(mpi_allsum_r4_4d, r4, 4, true)
KSTR_SUM0(mpi_allsum_r8, r8, true)
KSTR_SUM(mpi_allsum_r8_1d, r8, 1, true)
KSTR_SUM(mpi_allsum_r8_2d, r8, 2, true)
KSTR_SUM(mpi_allsum_r8_3d, r8, 3, true)
KSTR_SUM(mpi_allsum_r8_4d, r8, 4, true)

// ---------------------------------------------------------------------------
// Broadcasts from rank 0, one MPI_Bcast per value or array, in argument order.
// Scalars (x1, ..., xk); arrays (a1, ..., ak, n1, ..., nd).
#define KSTR_BCAST_S(name, T, k) \
    inline void name(KSTR_VALUE_REFS(k, T)) { detail::bcast_values<T>(KSTR_VALUE_NAMES(k)); }
#define KSTR_BCAST_A(name, T, d, k)                                                                      \
    inline void name(KSTR_BUFFERS(k, T), KSTR_EXTENTS(d)) {                                              \
        detail::bcast_arrays<T, d>(#name, std::array<i4, d>{KSTR_EXTENT_NAMES(d)}, KSTR_ARRAY_NAMES(k)); \
    }

KSTR_BCAST_S(mpi_bcast_i2_1i, i2, 1)
KSTR_BCAST_S(mpi_bcast_i2_2i, i2, 2)
KSTR_BCAST_S(mpi_bcast_i2_3i, i2, 3)
KSTR_BCAST_S(mpi_bcast_i2_4i, i2, 4)
KSTR_BCAST_S(mpi_bcast_i4_1i, i4, 1)
KSTR_BCAST_S(mpi_bcast_i4_2i, i4, 2)
KSTR_BCAST_S(mpi_bcast_i4_3i, i4, 3)
KSTR_BCAST_S(mpi_bcast_i4_4i, i4, 4)
KSTR_BCAST_S(mpi_bcast_i8_1i, i8, 1)
KSTR_BCAST_S(mpi_bcast_i8_2i, i8, 2)
KSTR_BCAST_S(mpi_bcast_i8_3i, i8, 3)
KSTR_BCAST_S(mpi_bcast_i8_4i, i8, 4)
KSTR_BCAST_S(mpi_bcast_r4_1r, r4, 1)
KSTR_BCAST_S(mpi_bcast_r4_2r, r4, 2)
KSTR_BCAST_S(mpi_bcast_r4_3r, r4, 3)
KSTR_BCAST_S(mpi_bcast_r4_4r, r4, 4)
KSTR_BCAST_S(mpi_bcast_r8_1r, r8, 1)
KSTR_BCAST_S(mpi_bcast_r8_2r, r8, 2)
KSTR_BCAST_S(mpi_bcast_r8_3r, r8, 3)
KSTR_BCAST_S(mpi_bcast_r8_4r, r8, 4)

KSTR_BCAST_A(mpi_bcast_i2_1d_1i, i2, 1, 1)
KSTR_BCAST_A(mpi_bcast_i2_1d_2i, i2, 1, 2)
KSTR_BCAST_A(mpi_bcast_i2_1d_3i, i2, 1, 3)
KSTR_BCAST_A(mpi_bcast_i2_1d_4i, i2, 1, 4)
KSTR_BCAST_A(mpi_bcast_i2_2d_1i, i2, 2, 1)
KSTR_BCAST_A(mpi_bcast_i2_2d_2i, i2, 2, 2)
KSTR_BCAST_A(mpi_bcast_i2_2d_3i, i2, 2, 3)
KSTR_BCAST_A(mpi_bcast_i2_2d_4i, i2, 2, 4)
KSTR_BCAST_A(mpi_bcast_i2_3d_1i, i2, 3, 1)
KSTR_BCAST_A(mpi_bcast_i2_3d_2i, i2, 3, 2)
KSTR_BCAST_A(mpi_bcast_i2_3d_3i, i2, 3, 3)
KSTR_BCAST_A(mpi_bcast_i2_3d_4i, i2, 3, 4)
KSTR_BCAST_A(mpi_bcast_i2_4d_1i, i2, 4, 1)
KSTR_BCAST_A(mpi_bcast_i2_4d_2i, i2, 4, 2)
KSTR_BCAST_A(mpi_bcast_i2_4d_3i, i2, 4, 3)
KSTR_BCAST_A(mpi_bcast_i2_4d_4i, i2, 4, 4)
KSTR_BCAST_A(mpi_bcast_i4_1d_1i, i4, 1, 1)
KSTR_BCAST_A(mpi_bcast_i4_1d_2i, i4, 1, 2)
KSTR_BCAST_A(mpi_bcast_i4_1d_3i, i4, 1, 3)
KSTR_BCAST_A(mpi_bcast_i4_1d_4i, i4, 1, 4)
KSTR_BCAST_A(mpi_bcast_i4_2d_1i, i4, 2, 1)
KSTR_BCAST_A(mpi_bcast_i4_2d_2i, i4, 2, 2)
KSTR_BCAST_A(mpi_bcast_i4_2d_3i, i4, 2, 3)
KSTR_BCAST_A(mpi_bcast_i4_2d_4i, i4, 2, 4)
KSTR_BCAST_A(mpi_bcast_i4_3d_1i, i4, 3, 1)
KSTR_BCAST_A(mpi_bcast_i4_3d_2i, i4, 3, 2)
KSTR_BCAST_A(mpi_bcast_i4_3d_3i, i4, 3, 3)
KSTR_BCAST_A(mpi_bcast_i4_3d_4i, i4, 3, 4)
KSTR_BCAST_A(mpi_bcast_i4_4d_1i, i4, 4, 1)
KSTR_BCAST_A(mpi_bcast_i4_4d_2i, i4, 4, 2)
KSTR_BCAST_A(mpi_bcast_i4_4d_3i, i4, 4, 3)
KSTR_BCAST_A(mpi_bcast_i4_4d_4i, i4, 4, 4)
KSTR_BCAST_A(mpi_bcast_i8_1d_1i, i8, 1, 1)
KSTR_BCAST_A(mpi_bcast_i8_1d_2i, i8, 1, 2)
KSTR_BCAST_A(mpi_bcast_i8_1d_3i, i8, 1, 3)
KSTR_BCAST_A(mpi_bcast_i8_1d_4i, i8, 1, 4)
KSTR_BCAST_A(mpi_bcast_i8_2d_1i, i8, 2, 1)
KSTR_BCAST_A(mpi_bcast_i8_2d_2i, i8, 2, 2)
KSTR_BCAST_A(mpi_bcast_i8_2d_3i, i8, 2, 3)
KSTR_BCAST_A(mpi_bcast_i8_2d_4i, i8, 2, 4)
KSTR_BCAST_A(mpi_bcast_i8_3d_1i, i8, 3, 1)
KSTR_BCAST_A(mpi_bcast_i8_3d_2i, i8, 3, 2)
KSTR_BCAST_A(mpi_bcast_i8_3d_3i, i8, 3, 3)
KSTR_BCAST_A(mpi_bcast_i8_3d_4i, i8, 3, 4)
KSTR_BCAST_A(mpi_bcast_i8_4d_1i, i8, 4, 1)
KSTR_BCAST_A(mpi_bcast_i8_4d_2i, i8, 4, 2)
KSTR_BCAST_A(mpi_bcast_i8_4d_3i, i8, 4, 3)
KSTR_BCAST_A(mpi_bcast_i8_4d_4i, i8, 4, 4)

KSTR_BCAST_A(mpi_bcast_r4_1d_1r, r4, 1, 1)
KSTR_BCAST_A(mpi_bcast_r4_1d_2r, r4, 1, 2)
KSTR_BCAST_A(mpi_bcast_r4_1d_3r, r4, 1, 3)
KSTR_BCAST_A(mpi_bcast_r4_1d_4r, r4, 1, 4)
KSTR_BCAST_A(mpi_bcast_r4_1d_5r, r4, 1, 5)
KSTR_BCAST_A(mpi_bcast_r4_1d_7r, r4, 1, 7)
KSTR_BCAST_A(mpi_bcast_r4_2d_1r, r4, 2, 1)
KSTR_BCAST_A(mpi_bcast_r4_2d_2r, r4, 2, 2)
KSTR_BCAST_A(mpi_bcast_r4_2d_3r, r4, 2, 3)
KSTR_BCAST_A(mpi_bcast_r4_2d_4r, r4, 2, 4)
KSTR_BCAST_A(mpi_bcast_r4_2d_5r, r4, 2, 5)
KSTR_BCAST_A(mpi_bcast_r4_2d_6r, r4, 2, 6)
KSTR_BCAST_A(mpi_bcast_r4_2d_7r, r4, 2, 7)
KSTR_BCAST_A(mpi_bcast_r4_3d_1r, r4, 3, 1)
KSTR_BCAST_A(mpi_bcast_r4_3d_2r, r4, 3, 2)
KSTR_BCAST_A(mpi_bcast_r4_3d_3r, r4, 3, 3)
KSTR_BCAST_A(mpi_bcast_r4_3d_4r, r4, 3, 4)
KSTR_BCAST_A(mpi_bcast_r4_4d_1r, r4, 4, 1)
KSTR_BCAST_A(mpi_bcast_r4_4d_2r, r4, 4, 2)
KSTR_BCAST_A(mpi_bcast_r4_4d_3r, r4, 4, 3)
KSTR_BCAST_A(mpi_bcast_r4_4d_4r, r4, 4, 4)
KSTR_BCAST_A(mpi_bcast_r8_1d_1r, r8, 1, 1)
KSTR_BCAST_A(mpi_bcast_r8_1d_2r, r8, 1, 2)
KSTR_BCAST_A(mpi_bcast_r8_1d_3r, r8, 1, 3)
KSTR_BCAST_A(mpi_bcast_r8_1d_4r, r8, 1, 4)
KSTR_BCAST_A(mpi_bcast_r8_2d_1r, r8, 2, 1)
KSTR_BCAST_A(mpi_bcast_r8_2d_2r, r8, 2, 2)
KSTR_BCAST_A(mpi_bcast_r8_2d_3r, r8, 2, 3)
KSTR_BCAST_A(mpi_bcast_r8_2d_4r, r8, 2, 4)
KSTR_BCAST_A(mpi_bcast_r8_3d_1r, r8, 3, 1)
KSTR_BCAST_A(mpi_bcast_r8_3d_2r, r8, 3, 2)
KSTR_BCAST_A(mpi_bcast_r8_3d_3r, r8, 3, 3)
KSTR_BCAST_A(mpi_bcast_r8_3d_4r, r8, 3, 4)
KSTR_BCAST_A(mpi_bcast_r8_4d_1r, r8, 4, 1)
KSTR_BCAST_A(mpi_bcast_r8_4d_2r, r8, 4, 2)
KSTR_BCAST_A(mpi_bcast_r8_4d_3r, r8, 4, 3)
KSTR_BCAST_A(mpi_bcast_r8_4d_4r, r8, 4, 4)

#undef KSTR_BCAST_A
#undef KSTR_BCAST_S
#undef KSTR_SUM
#undef KSTR_SUM0

}  // namespace module_kstr_mpi
