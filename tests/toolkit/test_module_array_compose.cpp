// Composition of small arrays from scalars, vectors and matrices.
#include <gtest/gtest.h>

#include <vector>

#include "module_array_compose.hpp"

using namespace kstr;
using namespace module_array_compose;

namespace {
// Storage must be allocated before the copy, since begin() then points at the destination. An
// empty input is allocated with size 0.
template <class T>
Array1<T> vec(const std::vector<T>& v) {
    Array1<T> a;
    a.allocate(static_cast<i8>(v.size()));
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}
// Elements come out in storage order, which for a matrix is column by column: numbered(2, 2, 0)
// flattens to 11, 21, 12, 22. The matrix expectations below are written in that order.
template <class T, int R>
std::vector<T> flat(const Array<T, R>& a) {
    return std::vector<T>(a.begin(), a.end());
}
Array2<i4> filled(i8 m, i8 n, i4 v) {
    Array2<i4> a;
    a.allocate(m, n);
    a.fill(v);
    return a;
}
// Matrix with a(i, j) = base + 10 i + j.
Array2<i4> numbered(i8 m, i8 n, i4 base) {
    Array2<i4> a;
    a.allocate(m, n);
    for (i8 j = 1; j <= n; ++j)
        for (i8 i = 1; i <= m; ++i) a(i, j) = base + static_cast<i4>(10 * i + j);
    return a;
}
}  // namespace

TEST(Compose, Scalars) {
    EXPECT_EQ(flat(compose_2v_to_1a_int_fun(3, 4)), (std::vector<i4>{3, 4}));
    EXPECT_EQ(flat(compose_3v_to_1a_real_fun(1.5f, -2.0f, 0.25f)), (std::vector<r4>{1.5f, -2.0f, 0.25f}));
    // Four scalars fill a 2 x 2 matrix down the columns, so the second value lands at (2, 1) and
    // the third at (1, 2).
    const auto m = compose_4v_to_1a_real_fun(1.0f, 2.0f, 3.0f, 4.0f);
    ASSERT_EQ(m.size(1), 2);
    EXPECT_EQ(m(2, 1), 2.0f);
    EXPECT_EQ(m(1, 2), 3.0f);
    EXPECT_EQ(flat(m), (std::vector<r4>{1, 2, 3, 4}));

    // The subroutine forms write only the leading elements. The 9 marks the untouched tail, and
    // the 7 left by the first call must survive the second, so the order of these two calls
    // matters.
    Array1<i4> out = vec<i4>({0, 0, 0, 9});
    compose_3v_to_1a_int_sub(5, 6, 7, out);
    EXPECT_EQ(flat(out), (std::vector<i4>{5, 6, 7, 9}));
    compose_2v_to_1a_int_sub(1, 2, out);
    EXPECT_EQ(flat(out), (std::vector<i4>{1, 2, 7, 9}));
    // The output has one row more than the 2 x 2 result. The third value still goes to (1, 2), and
    // row 3 keeps its fill.
    Array2<i4> q = filled(3, 2, 0);
    compose_4v_to_1a_int_sub(1, 2, 3, 4, q);
    EXPECT_EQ(q(1, 2), 3);
    EXPECT_EQ(q(3, 2), 0);
    Array1<i4> one = vec<i4>({0});
    EXPECT_THROW(compose_2v_to_1a_int_sub(1, 2, one), fatal_error);
}

TEST(Compose, VectorJoins) {
    const Array1<i4> x = vec<i4>({1, 2}), y = vec<i4>({7, 8, 9});
    struct Case {
        const char* what;
        std::vector<i4> got, want;
    };
    // Each clone needs its own storage, because the three calls below leave different results in
    // them.
    Array1<i4> s1 = vec<i4>(std::vector<i4>(6, 0)), s2 = s1.clone(), s3 = s1.clone();
    // The first count and the total decide the split: 2 from x, then 4 - 2 = 2 from y. The middle
    // count, 123 here and -55 in the fun_v2 case, has no effect on the result.
    compose_2_1d_to_1_1d_int_sub_v1(x, y, 2, 123, 4, s1);
    // Here both counts are used as given, one element of x and two of y, while v3 takes both
    // vectors whole.
    compose_2_1d_to_1_1d_int_sub_v2(x, y, 1, 2, s2);
    compose_2_1d_to_1_1d_int_sub_v3(x, y, s3);
    const std::vector<Case> cases = {
        {"fun_v1", flat(compose_2_1d_to_1_1d_int_fun_v1(x, y, 2, 3)), {1, 2, 7, 8, 9}},
        {"fun_v1 p=0", flat(compose_2_1d_to_1_1d_int_fun_v1(x, y, 0, 3)), {7, 8, 9}},
        {"fun_v2", flat(compose_2_1d_to_1_1d_int_fun_v2(x, y, 2, -55, 4)), {1, 2, 7, 8}},
        {"sub_v1", flat(s1), {1, 2, 7, 8, 0, 0}},
        {"sub_v2", flat(s2), {1, 7, 8, 0, 0, 0}},
        {"sub_v3", flat(s3), {1, 2, 7, 8, 9, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    const auto r = compose_2_1d_to_1_1d_real_fun_v2(vec<r4>({1.5f, 2.5f}), vec<r4>({-0.75f}), 2, 1, 3);
    EXPECT_EQ(flat(r), (std::vector<r4>{1.5f, 2.5f, -0.75f}));
    EXPECT_THROW(compose_2_1d_to_1_1d_int_fun_v2(x, y, 2, 3, 1), fatal_error);  // t below p
    EXPECT_THROW(compose_2_1d_to_1_1d_int_fun_v1(x, y, 3, 1), fatal_error);     // p past x
    Array1<i4> five = vec<i4>(std::vector<i4>(5, 0));
    // Joining y with itself needs 3 + 3 = 6 elements, one more than the output holds.
    EXPECT_THROW(compose_2_1d_to_1_1d_int_sub_v3(y, y, five), fatal_error);
}

TEST(Compose, MatrixJoins) {
    const auto m = compose_2_1d_to_1_2d_real_fun(vec<r4>({1, 2, 3}), vec<r4>({4, 5, 6}), 3);
    EXPECT_EQ(flat(m), (std::vector<r4>{1, 2, 3, 4, 5, 6}));
    // The last argument is the row count, so each column takes the first two values and the third
    // is dropped.
    const auto m2 = compose_2_1d_to_1_2d_real_fun(vec<r4>({1, 2, 3}), vec<r4>({4, 5, 6}), 2);
    EXPECT_EQ(flat(m2), (std::vector<r4>{1, 2, 4, 5}));
    Array2<i4> two = filled(2, 3, 0);
    // The row count comes from the output here: the 3 in the first vector is dropped and the
    // unused third column stays zero.
    compose_2_1d_to_1_2d_int_sub(vec<i4>({1, 2, 3}), vec<i4>({4, 5}), two);
    EXPECT_EQ(flat(two), (std::vector<i4>{1, 2, 4, 5, 0, 0}));

    // Matrix first, vector in the column after its last.
    Array2<i4> o2 = filled(2, 3, 0);
    compose_1_1d_and_1_2d_to_1_2d_int_sub_v2(numbered(2, 2, 0), vec<i4>({7, 8}), o2);
    EXPECT_EQ(flat(o2), (std::vector<i4>{11, 21, 12, 22, 7, 8}));
    // Vector first, then every column of the matrix, its last included.
    Array2<i4> o1 = filled(2, 4, 0);
    compose_1_1d_and_1_2d_to_1_2d_int_sub_v1(vec<i4>({7, 8}), numbered(2, 2, 0), o1);
    EXPECT_EQ(flat(o1), (std::vector<i4>{7, 8, 11, 21, 12, 22, 0, 0}));
    Array2<r4> o1r;
    o1r.allocate(2, 3);
    Array2<r4> mr;
    // The matrix has three rows and the output two, so only its first two rows are copied.
    mr.allocate(3, 2);
    mr.fill(2.5f);
    compose_1_1d_and_1_2d_to_1_2d_real_sub_v1(vec<r4>({1, 1}), mr, o1r);
    EXPECT_EQ(flat(o1r), (std::vector<r4>{1, 1, 2.5f, 2.5f, 2.5f, 2.5f}));

    // One column and two columns into a 3 x 4 output; rows beyond 3 unread.
    Array2<i4> o = filled(3, 4, -1);
    // Bases 100 and 200 show which source each element came from, for example 200 + 10 * 3 + 2 =
    // 232 from row 3, column 2 of the second. The -1 fill shows that column 4 is not written.
    compose_2_2d_to_1_2d_int_sub(numbered(5, 1, 100), numbered(4, 2, 200), o);
    EXPECT_EQ(flat(o), (std::vector<i4>{111, 121, 131, 211, 221, 231, 212, 222, 232, -1, -1, -1}));
    Array2<i4> narrow = filled(3, 2, 0);
    // 1 + 2 = 3 columns do not fit into two.
    EXPECT_THROW(compose_2_2d_to_1_2d_int_sub(numbered(3, 1, 0), numbered(3, 2, 0), narrow), fatal_error);
    // The two columns fit here, but the first matrix has only two of the three rows the output
    // needs.
    EXPECT_THROW(compose_2_2d_to_1_2d_int_sub(numbered(2, 1, 0), numbered(3, 1, 0), narrow), fatal_error);
}
