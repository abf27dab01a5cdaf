/*
 * Builds small vectors and matrices by copying scalars, vectors and matrix columns into a new
 * array or into a view supplied by the caller. The public functions come from one macro, expanded
 * for a 32-bit integer and a 32-bit float type, and do little more than turn counts into 64-bit
 * lengths and pass their own name down for messages. The templates in the unnamed namespace do the
 * work in a fixed order: the extents are checked with need, then the put routines copy element by
 * element through the strides. The put routines check nothing themselves, so a new caller has to
 * run the need calls first.
 */
#include "module_array_compose.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace module_array_compose {

namespace {

using kstr::i4;
using kstr::i8;
using kstr::View;

[[noreturn]] void fail(const char* name, const std::string& what) { kstr::fatal(name, what); }

// Clamps before widening, so -3 becomes 0 and later sums such as p + q are formed in 64 bits,
// where two large 32-bit counts cannot overflow.
i8 count(i4 c) { return std::max<i4>(c, 0); }

// Only a vector that is too short is refused; a longer one passes and its tail takes no part. With
// n = 0 an empty vector passes too.
template <class T>
void need(const char* name, const View<T, 1>& v, i8 n, const char* what) {
    if (v.n[0] < n) fail(name, std::string(what) + " shorter than the elements it takes part with");
}
// An empty block (no rows or no columns) passes whatever the shape of v, because nothing will then
// be read or written.
template <class T>
void need(const char* name, const View<T, 2>& v, i8 rows, i8 cols, const char* what) {
    if (rows > 0 && cols > 0 && (v.n[0] < rows || v.n[1] < cols))
        fail(name, std::string(what) + " smaller than the block it takes part with");
}

// v(at + 1 .. at + n) = x(1 .. n).
template <class T>
void put(View<T, 1> v, i8 at, View<const T, 1> x, i8 n) {
    // Here at is a zero-based offset into v, and each side steps by its own stride, so x and v may
    // be laid out differently. With at = 2 the first element of x lands in v(3).
    for (i8 i = 0; i < n; ++i) v.p[(at + i) * v.s[0]] = x.p[i * x.s[0]];
}
// Columns c0 + 1 .. c0 + k of out, rows 1..r, from columns 1..k of m.
template <class T>
void put_columns(View<T, 2> out, i8 c0, View<const T, 2> m, i8 r, i8 k) {
    // The column loop is the outer one, so rows run fastest. c0 counts the columns to step over in
    // out, while m is read from its first column.
    for (i8 j = 0; j < k; ++j)
        for (i8 i = 0; i < r; ++i) out.p[i * out.s[0] + (c0 + j) * out.s[1]] = m.p[i * m.s[0] + j * m.s[1]];
}
template <class T>
void put_column(View<T, 2> out, i8 c0, View<const T, 1> x, i8 r) {
    for (i8 i = 0; i < r; ++i) out.p[i * out.s[0] + c0 * out.s[1]] = x.p[i * x.s[0]];
}

// The parentheses index from 1, hence the counter starts at 1, unlike the raw pointer loops of
// this file, which start at 0.
template <class T>
kstr::Array<T, 1> vector_of(std::initializer_list<T> v) {
    kstr::Array<T, 1> r;
    r.allocate(static_cast<i8>(v.size()));
    i8 i = 1;
    for (T x : v) r(i++) = x;
    return r;
}
// The length check comes before the first store, and elements of out past the listed values keep
// what they held.
template <class T>
void scalars_into(const char* name, std::initializer_list<T> v, View<T, 1> out) {
    need(name, out, static_cast<i8>(v.size()), "output vector");
    i8 i = 0;
    for (T x : v) out.p[(i++) * out.s[0]] = x;
}
// The arguments fill the matrix column by column: 1, 2, 3, 4 give the rows (1, 3) and (2, 4).
// matrix22_into must keep the same order so that both public forms agree.
template <class T>
kstr::Array<T, 2> matrix22(T a, T b, T c, T d) {
    kstr::Array<T, 2> r;
    r.allocate(2, 2);
    r(1, 1) = a;
    r(2, 1) = b;
    r(1, 2) = c;
    r(2, 2) = d;
    return r;
}
template <class T>
void matrix22_into(const char* name, T a, T b, T c, T d, View<T, 2> out) {
    need(name, out, 2, 2, "output matrix");
    out(1, 1) = a;
    out(2, 1) = b;
    out(1, 2) = c;
    out(2, 2) = d;
}

// x(1..p) then y(1..q) into out.
template <class T>
void join_into(const char* name, View<const T, 1> x, View<const T, 1> y, i8 p, i8 q, View<T, 1> out) {
    // All three lengths are checked before anything is copied, so a refused call has not changed
    // out. x is written first, so out must not share storage with a part of y that this first copy
    // overwrites. For p = 2 and q = 3, x fills out(1..2) and y fills out(3..5).
    need(name, x, p, "first vector");
    need(name, y, q, "second vector");
    need(name, out, p + q, "output vector");
    put(out, 0, x, p);
    put(out, p, y, q);
}
template <class T>
kstr::Array<T, 1> join(const char* name, View<const T, 1> x, View<const T, 1> y, i8 p, i8 q) {
    kstr::Array<T, 1> r;
    // Sizing the result to exactly p + q makes the output check in join_into hold by construction;
    // only a short x or y can still stop the call.
    r.allocate(p + q);
    join_into<T>(name, x, y, p, q, r);
    return r;
}
// t elements: x(1..p) then y(1..t - p).
i8 second_part(const char* name, i8 p, i4 t) {
    // A total of 5 with p = 3 leaves 2 elements for y. A negative t counts as 0, which is accepted
    // only when p is 0 as well; otherwise the difference would be a negative length.
    if (count(t) < p) fail(name, "total length smaller than the first length");
    return count(t) - p;
}

// Unlike columns2_into, the row count comes from the caller, since there is no output to take it
// from. Longer inputs are cut at r.
template <class T>
kstr::Array<T, 2> columns2(const char* name, View<const T, 1> x, View<const T, 1> y, i8 r) {
    need(name, x, r, "first vector");
    need(name, y, r, "second vector");
    kstr::Array<T, 2> m;
    m.allocate(r, 2);
    // T is named explicitly because m is an Array: its conversion to a View then happens as for an
    // ordinary argument instead of depending on template deduction.
    put_column<T>(m, 0, x, r);
    put_column<T>(m, 1, y, r);
    return m;
}
template <class T>
void columns2_into(const char* name, View<const T, 1> x, View<const T, 1> y, View<T, 2> out) {
    // Since r is the extent of out itself, the check on out can only fail for want of columns. The
    // inputs must reach down all rows of out, so a taller out than x is refused rather than partly
    // filled.
    const i8 r = out.n[0];
    need(name, out, r, 2, "output matrix");
    need(name, x, r, "first vector");
    need(name, y, r, "second vector");
    put_column(out, 0, x, r);
    put_column(out, 1, y, r);
}
// Vector in column 1, then every column of m.
template <class T>
void vector_then_matrix(const char* name, View<const T, 1> x, View<const T, 2> m, View<T, 2> out) {
    // The width is that of m plus one: an m of 3 columns needs at least 4 in out, x going to
    // column 1 and m to columns 2..4. Further columns of out stay untouched.
    const i8 r = out.n[0], k = m.n[1];
    need(name, out, r, k + 1, "output matrix");
    need(name, x, r, "vector");
    need(name, m, r, k, "matrix");
    put_column(out, 0, x, r);
    put_columns(out, 1, m, r, k);
}
template <class T>
void matrix_then_vector(const char* name, View<const T, 2> m, View<const T, 1> x, View<T, 2> out) {
    const i8 r = out.n[0], k = m.n[1];
    need(name, out, r, k + 1, "output matrix");
    need(name, x, r, "vector");
    need(name, m, r, k, "matrix");
    put_columns(out, 0, m, r, k);
    // c0 is zero-based, so k addresses column k + 1, the one just after the last column of m.
    put_column(out, k, x, r);
}
template <class T>
void matrices(const char* name, View<const T, 2> m1, View<const T, 2> m2, View<T, 2> out) {
    // With 2 and 3 columns out needs 5; m2 starts at offset k1 = 2, its first column becoming
    // column 3. An input without columns passes the checks and adds nothing.
    const i8 r = out.n[0], k1 = m1.n[1], k2 = m2.n[1];
    need(name, out, r, k1 + k2, "output matrix");
    need(name, m1, r, k1, "first matrix");
    need(name, m2, r, k2, "second matrix");
    put_columns(out, 0, m1, r, k1);
    put_columns(out, k1, m2, r, k2);
}

}  // namespace

// W is pasted into the function names and also turned into a string, so the message name is joined
// from adjacent literals and always matches the function. T is the element type. The unnamed i4
// parameters hold the place of q in the forms that derive the second length from t, which keeps
// the argument lists as declared.
#define MODULE_ARRAY_COMPOSE_DEFINE(W, T)                                                                      \
    kstr::Array<T, 1> compose_2v_to_1a_##W##_fun(T a, T b) { return vector_of<T>({a, b}); }                  \
    void compose_2v_to_1a_##W##_sub(T a, T b, View<T, 1> out) {                                              \
        scalars_into<T>("compose_2v_to_1a_" #W "_sub", {a, b}, out);                                         \
    }                                                                                                        \
    kstr::Array<T, 1> compose_3v_to_1a_##W##_fun(T a, T b, T c) { return vector_of<T>({a, b, c}); }          \
    void compose_3v_to_1a_##W##_sub(T a, T b, T c, View<T, 1> out) {                                         \
        scalars_into<T>("compose_3v_to_1a_" #W "_sub", {a, b, c}, out);                                      \
    }                                                                                                        \
    kstr::Array<T, 2> compose_4v_to_1a_##W##_fun(T a, T b, T c, T d) { return matrix22<T>(a, b, c, d); }     \
    void compose_4v_to_1a_##W##_sub(T a, T b, T c, T d, View<T, 2> out) {                                    \
        matrix22_into<T>("compose_4v_to_1a_" #W "_sub", a, b, c, d, out);                                    \
    }                                                                                                        \
    kstr::Array<T, 1> compose_2_1d_to_1_1d_##W##_fun_v1(View<const T, 1> x, View<const T, 1> y, i4 p, i4 q) { \
        return join<T>("compose_2_1d_to_1_1d_" #W "_fun_v1", x, y, count(p), count(q));                      \
    }                                                                                                        \
    kstr::Array<T, 1> compose_2_1d_to_1_1d_##W##_fun_v2(View<const T, 1> x, View<const T, 1> y, i4 p, i4,    \
                                                        i4 t) {                                              \
        const char* name = "compose_2_1d_to_1_1d_" #W "_fun_v2";                                             \
        return join<T>(name, x, y, count(p), second_part(name, count(p), t));                                \
    }                                                                                                        \
    void compose_2_1d_to_1_1d_##W##_sub_v1(View<const T, 1> x, View<const T, 1> y, i4 p, i4, i4 t,           \
                                           View<T, 1> out) {                                                 \
        const char* name = "compose_2_1d_to_1_1d_" #W "_sub_v1";                                             \
        join_into<T>(name, x, y, count(p), second_part(name, count(p), t), out);                             \
    }                                                                                                        \
    void compose_2_1d_to_1_1d_##W##_sub_v2(View<const T, 1> x, View<const T, 1> y, i4 p, i4 q,               \
                                           View<T, 1> out) {                                                 \
        join_into<T>("compose_2_1d_to_1_1d_" #W "_sub_v2", x, y, count(p), count(q), out);                   \
    }                                                                                                        \
    void compose_2_1d_to_1_1d_##W##_sub_v3(View<const T, 1> x, View<const T, 1> y, View<T, 1> out) {         \
        join_into<T>("compose_2_1d_to_1_1d_" #W "_sub_v3", x, y, x.n[0], y.n[0], out);                       \
    }                                                                                                        \
    kstr::Array<T, 2> compose_2_1d_to_1_2d_##W##_fun(View<const T, 1> x, View<const T, 1> y, i4 r) {         \
        return columns2<T>("compose_2_1d_to_1_2d_" #W "_fun", x, y, count(r));                               \
    }                                                                                                        \
    void compose_2_1d_to_1_2d_##W##_sub(View<const T, 1> x, View<const T, 1> y, View<T, 2> out) {            \
        columns2_into<T>("compose_2_1d_to_1_2d_" #W "_sub", x, y, out);                                      \
    }                                                                                                        \
    void compose_1_1d_and_1_2d_to_1_2d_##W##_sub_v1(View<const T, 1> x, View<const T, 2> m, View<T, 2> out) { \
        vector_then_matrix<T>("compose_1_1d_and_1_2d_to_1_2d_" #W "_sub_v1", x, m, out);                     \
    }                                                                                                        \
    void compose_1_1d_and_1_2d_to_1_2d_##W##_sub_v2(View<const T, 2> m, View<const T, 1> x, View<T, 2> out) { \
        matrix_then_vector<T>("compose_1_1d_and_1_2d_to_1_2d_" #W "_sub_v2", m, x, out);                     \
    }                                                                                                        \
    void compose_2_2d_to_1_2d_##W##_sub(View<const T, 2> m1, View<const T, 2> m2, View<T, 2> out) {          \
        matrices<T>("compose_2_2d_to_1_2d_" #W "_sub", m1, m2, out);                                         \
    }

// Each expansion defines the full set of functions for one type. The header spells out its
// declarations by hand, so another type needs both an expansion here and declarations there.
MODULE_ARRAY_COMPOSE_DEFINE(int, kstr::i4)
MODULE_ARRAY_COMPOSE_DEFINE(real, kstr::r4)
#undef MODULE_ARRAY_COMPOSE_DEFINE

}  // namespace module_array_compose
