// Scalar copies, padding, window cutting, cut and pad, means, interpolation,
// integer division and smoothing, against closed-form index rules and
// hand-computed values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module_utility.hpp"

using namespace kstr;
using namespace module_utility;

namespace {

template <class T>
Array1<T> vec(const std::vector<T>& v) {
    // The vector's first element becomes a(1), the first index used by the tested routines.
    Array1<T> a;
    a.allocate(static_cast<i8>(v.size()));
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}
template <class T>
std::vector<T> as_vector(const View<const T, 1>& v) {
    std::vector<T> r;
    for (i8 i = 1; i <= v.n[0]; ++i) r.push_back(v(i));
    return r;
}
template <class T>
std::vector<T> as_vector(const Array1<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}
// Comparing bits tells 0 from -0 and lets a NaN equal itself, which == on floats does not.
std::uint32_t bits(r4 x) { return std::bit_cast<std::uint32_t>(x); }

// Index rules of the padding modes for output position m (1-based) of an
// axis padded by pb before n elements: the source position, or 0 for a cell
// that takes the constant.
i8 source_index(const std::string& mode, i8 m, i8 pb, i8 n) {
    // Position relative to the input, where 1..n are real elements. With pb = 2 and n = 3, output
    // cell 1 gives i = -1.
    const i8 i = m - pb;
    if (i >= 1 && i <= n) return i;
    if (mode == "replicate" || mode == "coefficient") return std::min(std::max<i8>(i, 1), n);
    // Mirror reflects about the edge element without repeating it: i = -1 gives 3, and i = 5 with
    // n = 3 gives 1. The result stays in 1..n only for pads up to n - 1.
    if (mode == "mirror") return i < 1 ? 2 - i : 2 * n - i;
    // Symmetric repeats the edge element: i = 0 gives 1, i = -1 gives 2, and i = 4 with n = 3
    // gives 3. Pads may therefore be as long as n.
    if (mode == "symmetric") return i < 1 ? 1 - i : 2 * n + 1 - i;
    return 0;
}
// Clamped window position: the cut rule.
i8 clamp1(i8 v, i8 n) { return std::min(std::max<i8>(v, 1), n); }

}  // namespace

// ---------------------------------------------------------------------------
namespace {
template <class T>
T pattern(int p) {
    // Both parts are multiples of a quarter and are held exactly, so the copies can be compared
    // with ==.
    if constexpr (std::is_same_v<T, c8>) return c8(1.5f * p, -0.25f * p);
    else if constexpr (std::is_same_v<T, lg>) return p % 2 == 1;
    else return static_cast<T>(3 * p - 1);
}
// f(s1, d1, s2, d2, ...) over the first k pairs of s and d.
template <int k, class T, class F>
void call_pairs(F&& f, std::array<T, 6>& s, std::array<T, 6>& d) {
    // Expands to 2k arguments taken alternately from s and d: for k = 2 the call is f(s[0], d[0],
    // s[1], d[1]). They are passed as references, so the callee writes straight into d.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto pick = [&](std::size_t j) -> T& { return j % 2 == 0 ? s[j / 2] : d[j / 2]; };
        f(pick(I)...);
    }(std::make_index_sequence<2 * k>{});
}
}  // namespace

TEST(CopyVariable, AllNumericMembers) {
    int members = 0;
// One block per list entry, with name the routine, T its element type and k its number of source
// and destination pairs. The expected array starts as d and takes only the first k sources, so a
// write to a later slot would also fail.
#define X(name, T, k)                                                           \
    {                                                                           \
        std::array<T, 6> s{}, d{};                                              \
        for (int p = 0; p < 6; ++p) {                                           \
            s[p] = pattern<T>(p + 1);                                           \
            d[p] = pattern<T>(p + 7);                                           \
        }                                                                       \
        std::array<T, 6> want = d;                                              \
        for (int p = 0; p < k; ++p) want[p] = s[p];                             \
        call_pairs<k, T>([&](auto&... x) { name(x...); }, s, d);                \
        EXPECT_EQ(d, want) << #name;                                            \
        ++members;                                                              \
    }
    // The list macro applies X to its entries, and the count checked afterwards catches an entry
    // being dropped or added.
    MODULE_UTILITY_COPY_VARIABLE_LIST(X)
#undef X
    EXPECT_EQ(members, 17);
}

TEST(CopyVariable, StringsTakeTheDestinationLength) {
    str100 longer;
    Text<4> shorter;
    // Four characters into 100 leave 96 blanks at the end.
    copy_variable_1ch("abcd", longer);
    EXPECT_EQ(longer.view(), std::string("abcd") + std::string(96, ' '));
    str100 src(std::string(100, 'x'));
    // A distinct first character shows that shortening keeps the head of the source and drops the
    // tail.
    src[0] = 'Q';
    copy_variable_1ch(src, shorter);
    EXPECT_EQ(shorter.view(), "Qxxx");
    // The same variable as source and destination stays as it was.
    copy_variable_2ch(longer, longer, std::string("wxyz12"), shorter);
    EXPECT_EQ(longer.str(), "abcd");
    EXPECT_EQ(shorter.view(), "wxyz");
    Text<6> a, b, c;
    // A literal, a string_view and a Text are mixed as sources in one call; the four characters of
    // the last are padded to six.
    copy_variable_3ch("1", a, std::string_view("22"), b, shorter, c);
    EXPECT_EQ(c.view(), "wxyz  ");
}

// ---------------------------------------------------------------------------
// Padding.
TEST(Padarray, RankOneModes) {
    struct Case {
        const char* mode;
        i4 pb, pa;
        std::vector<i4> want;  // sentinel 99 where the pads keep their cells
    };
    // The input is 1 2 3. Coefficient multiplies the edge value, so the factor 2 gives 2 on the
    // left and 6 on the right. Trailing blanks in a mode name are ignored, but a leading blank or
    // another letter case makes it unknown; the elements are then still copied and only the pads
    // stay as they were.
    const std::vector<Case> cases = {
        {"replicate", 2, 2, {1, 1, 1, 2, 3, 3, 3}},
        {"mirror", 2, 2, {3, 2, 1, 2, 3, 2, 1}},
        {"symmetric", 2, 2, {2, 1, 1, 2, 3, 3, 2}},
        {"constant", 2, 2, {0, 0, 1, 2, 3, 0, 0}},
        {"coefficient", 2, 2, {2, 2, 1, 2, 3, 6, 6}},
        {"symmetric", 3, 3, {3, 2, 1, 1, 2, 3, 3, 2, 1}},
        {"replicate   ", 0, 2, {1, 2, 3, 3, 3}},
        {"Replicate", 2, 2, {99, 99, 1, 2, 3, 99, 99}},
        {" replicate", 1, 1, {99, 1, 2, 3, 99}},
        {"zero", 1, 0, {99, 1, 2, 3}},
        {"coefficient", 0, 0, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        const bool zero = std::string(c.mode) == "constant";
        // One argument serves both modes that use it: the value 0 for constant and the factor 2
        // for coefficient.
        const i4 ci = zero ? 0 : 2;
        const r4 cr = static_cast<r4>(ci);
        Array1<i4> bi = vec(std::vector<i4>(c.want.size() + 1, 99));
        Array1<r4> br = vec(std::vector<r4>(c.want.size() + 1, 99.0f));
        // The input holds a fourth element beyond the count of 3. A routine that took its edge
        // from the array size instead of the count would put a 4 in the pads.
        padarray_int_1d(vec<i4>({1, 2, 3, 4}), 3, c.pb, c.pa, bi, c.mode, &ci);
        padarray_real_1d(vec<r4>({1, 2, 3, 4}), 3, c.pb, c.pa, br, c.mode, &cr);
        std::vector<i4> want = c.want;
        want.push_back(99);  // the cell past the padded block is not written
        EXPECT_EQ(as_vector(bi), want) << c.mode << " " << c.pb;
        std::vector<r4> wr(want.begin(), want.end());
        EXPECT_EQ(as_vector(br), wr) << c.mode << " " << c.pb;
    }
}

TEST(Padarray, SingleElementAndAliasedInput) {
    Array1<r4> b = vec<r4>({0, 0, 0, 0, 0});
    padarray_real_1d(vec<r4>({4.0f}), 1, 2, 2, b, "replicate");
    EXPECT_EQ(as_vector(b), (std::vector<r4>{4, 4, 4, 4, 4}));
    Array1<r4> s = vec<r4>({0, 0, 0});
    // With one element symmetric allows a pad of 1, as it repeats the edge, while mirror allows
    // none because there is no second element to reflect. The two fatal calls below each go one
    // past these limits.
    padarray_real_1d(vec<r4>({4.0f}), 1, 1, 1, s, "symmetric");
    EXPECT_EQ(as_vector(s), (std::vector<r4>{4, 4, 4}));
    Array1<r4> m = vec<r4>({0});
    padarray_real_1d(vec<r4>({4.0f}), 1, 0, 0, m, "mirror");
    EXPECT_EQ(m(1), 4.0f);
    EXPECT_THROW(padarray_real_1d(vec<r4>({4.0f}), 1, 1, 0, s, "mirror"), fatal_error);
    EXPECT_THROW(padarray_real_1d(vec<r4>({4.0f}), 1, 2, 0, s, "symmetric"), fatal_error);

    // Input given as the output's own interior cells, as the passes of the
    // higher ranks do.
    Array1<i4> x = vec<i4>({0, 0, 5, 6, 7, 0});
    // Cells 3 to 5 (5 6 7) are both the input and the interior of the output. They must keep their
    // values while the pads are filled from them: cells 1 and 2 mirror to 7 and 6, and cell 6 to
    // 6.
    padarray_int_1d(x.view().section({{{3, 5, 1}}}), 3, 2, 1, x, "mirror");
    EXPECT_EQ(as_vector(x), (std::vector<i4>{7, 6, 5, 6, 7, 6}));
}

TEST(Padarray, OutsideTheLimitsIsFatal) {
    Array1<r4> a = vec<r4>({1, 2, 3}), b = vec<r4>(std::vector<r4>(9, 0.0f)), small = vec<r4>({0, 0, 0, 0});
    const r4 c = 1.0f;
    // In order: a negative pad, a mirror pad above n - 1, a symmetric pad above n, a missing
    // constant, a missing coefficient, no element to replicate, five cells needed where four
    // exist, a count above the input size, and pads whose total does not fit 32 bits.
    const std::vector<std::function<void()>> calls = {
        [&] { padarray_real_1d(a, 3, -1, 0, b, "replicate"); },
        [&] { padarray_real_1d(a, 3, 3, 0, b, "mirror"); },
        [&] { padarray_real_1d(a, 3, 0, 4, b, "symmetric"); },
        [&] { padarray_real_1d(a, 3, 1, 0, b, "constant"); },
        [&] { padarray_real_1d(a, 3, 1, 0, b, "coefficient"); },
        [&] { padarray_real_1d(a, 0, 1, 0, b, "replicate"); },
        [&] { padarray_real_1d(a, 3, 1, 1, small, "constant", &c); },
        [&] { padarray_real_1d(a, 4, 0, 0, b, "replicate"); },
        [&] { padarray_real_2d(Array2<r4>{}, 1, 0, 0, 1, INT32_MAX, INT32_MAX, Array2<r4>{}, "replicate"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), fatal_error) << i;
    // A constant pad around nothing is inside the limits.
    padarray_real_1d(a, 0, 1, 1, small, "constant", &c);
    // Only the two pad cells are written; the other two keep their zeros.
    EXPECT_EQ(as_vector(small), (std::vector<r4>{1, 1, 0, 0}));
}

TEST(Padarray, RankTwoFixtures) {
    Array2<i4> one;
    one.allocate(1, 1);
    one(1, 1) = 5;
    Array2<i4> b;
    b.allocate(3, 3);
    const i4 c = 2;
    // The factor applies once for each axis on which a cell is padded, so edge cells become 10 and
    // corners 20. The shift by 0, 1 or 2 in the check is the same doubling.
    padarray_int_2d(one, 1, 1, 1, 1, 1, 1, b, "coefficient", &c);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(b(i, j), 5 << ((i != 2) + (j != 2))) << i << j;

    Array2<r4> a;
    a.allocate(2, 2);
    a(1, 1) = 1;
    a(2, 1) = 2;
    a(1, 2) = 3;
    a(2, 2) = 4;
    Array2<r4> r;
    r.allocate(4, 4);
    padarray_real_2d(a, 2, 1, 1, 2, 1, 1, r, "replicate");
    // Axis 1 runs down the rows and axis 2 across, so a(2,1) = 2 fills the lower left block. A
    // routine that swapped the axes would put 3 there.
    const r4 rows[4][4] = {{1, 1, 3, 3}, {1, 1, 3, 3}, {2, 2, 4, 4}, {2, 2, 4, 4}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(r(i + 1, j + 1), rows[i][j]);

    // Unequal pads: offset 0 along axis 1, offset 2 along axis 2.
    Array2<r4> u;
    u.allocate(4, 4);
    padarray_real_2d(a, 2, 0, 2, 2, 2, 0, u, "symmetric");
    // The first element moves only along axis 2, to (1,3). Using one axis's offset for the other
    // would shift it to the wrong cell.
    EXPECT_EQ(u(1, 3), 1.0f);
    EXPECT_EQ(u(2, 4), 4.0f);
    EXPECT_EQ(u(4, 1), 3.0f);  // axis 1: 2n + 1 - 4 = 1; axis 2: 1 - (1 - 2) = 2
}

TEST(Padarray, RankThreeCoefficientPowers) {
    Array3<r4> a;
    a.allocate(2, 3, 2);
    a.fill(2.0f);
    Array3<r4> b;
    // Each extent is pad + count + pad: 3 + 2 + 3 = 8 and 3 + 3 + 3 = 9.
    b.allocate(8, 9, 8);
    const r4 c = 1.5f;
    padarray_real_3d(a, 2, 3, 3, 3, 3, 3, 2, 3, 3, b, "coefficient", &c);
    for (int k = 1; k <= 8; ++k)
        for (int j = 1; j <= 9; ++j)
            for (int i = 1; i <= 8; ++i) {
                // Counts the axes on which the cell lies in a pad. It selects 2 times 1.5 to that
                // power, up to 6.75 in the corners; all four values are exact in binary.
                const int padded = (i <= 3 || i > 5) + (j <= 3 || j > 6) + (k <= 3 || k > 5);
                const r4 want[4] = {2.0f, 3.0f, 4.5f, 6.75f};
                ASSERT_EQ(b(i, j, k), want[padded]) << i << " " << j << " " << k;
            }
}

// Every mode, random counts, pads inside the limits, strided input and output
// sections inside sentinel-filled grids: the result follows the index rule of
// each axis on its own, and no cell outside the padded block changes.
namespace {
template <int R>
void pad_call(View<const r4, R> a, const std::array<i4, 3>& n, const std::array<i4, 3>& pb,
              const std::array<i4, 3>& pa, View<r4, R> b, const std::string& mode, const r4* c) {
    // Spreads the per-axis arrays into the argument order count, pad before, pad after. The
    // branches are resolved at compile time, as a view of one rank cannot be passed to the routine
    // of another.
    if constexpr (R == 1) padarray_real_1d(a, n[0], pb[0], pa[0], b, mode, c);
    if constexpr (R == 2) padarray_real_2d(a, n[0], pb[0], pa[0], n[1], pb[1], pa[1], b, mode, c);
    if constexpr (R == 3)
        padarray_real_3d(a, n[0], pb[0], pa[0], n[1], pb[1], pa[1], n[2], pb[2], pa[2], b, mode, c);
}
template <int R>
std::array<i8, R> take(const std::array<i8, 3>& v) {
    std::array<i8, R> r{};
    for (int k = 0; k < R; ++k) r[k] = v[k];
    return r;
}
template <int R>
void pad_property(std::mt19937& gen) {
    const std::vector<std::string> modes = {"replicate", "mirror", "symmetric", "constant", "coefficient"};
    for (int trial = 0; trial < 60; ++trial) {
        const std::string mode = modes[gen() % modes.size()];
        std::array<i4, 3> n{1, 1, 1}, pb{0, 0, 0}, pa{0, 0, 0};
        std::array<i8, 3> tot{1, 1, 1}, step{1, 1, 1};
        for (int k = 0; k < R; ++k) {
            n[k] = 1 + static_cast<i4>(gen() % 5);
            // The largest pad the mode accepts for this count. One element under mirror gives 0,
            // so the remainder below is always 0; modes without a reflection limit use up to 4.
            const i4 lim = mode == "mirror" ? n[k] - 1 : mode == "symmetric" ? n[k] : 4;
            pb[k] = static_cast<i4>(gen() % (lim + 1));
            pa[k] = static_cast<i4>(gen() % (lim + 1));
            tot[k] = pb[k] + n[k] + pa[k];
            step[k] = 1 + gen() % 2;
        }
        const r4 c = 1.5f;
        // Input: a section with step 2 on axis 1 of a larger grid.
        Array<r4, R> ga, gb;
        std::array<i8, R> lb, ea, eb;
        lb.fill(1);
        for (int k = 0; k < R; ++k) {
            // Room for n elements at step 2 on the input side. The output grid leaves one cell
            // before the block, and at least its first cell serves as a guard on each axis.
            ea[k] = 2 * n[k] + 1;
            eb[k] = tot[k] * step[k] + 1;
        }
        ga.allocate_bounds(lb, ea);
        gb.allocate_bounds(lb, eb);
        for (i8 p = 0; p < ga.size(); ++p) ga.data()[p] = static_cast<r4>(gen() % 1000) - 500.0f;
        // No result can equal this sentinel: inputs lie in -500..499 and are multiplied by 1.5 at
        // most three times, and the constant is 1.5.
        gb.fill(-7777.0f);
        std::array<typename View<r4, R>::Range, R> ra, rb;
        for (int k = 0; k < R; ++k) {
            // Axis 1 takes cells 1, 3, ..., 2n - 1, while other axes take 1..n. The gaps hold
            // other random values, so ignoring the stride gives wrong results.
            ra[k] = {1, 2 * n[k] - (k == 0 ? 0 : n[k]), k == 0 ? 2 : 1};
            // The block starts at cell 2. With a total of 3 and step 2 it covers cells 2, 4 and 6,
            // and cells 1, 3, 5 and 7 must keep the sentinel.
            rb[k] = {2, 1 + tot[k] * step[k], step[k]};
        }
        const View<r4, R> av = ga.view().section(ra), bv = gb.view().section(rb);
        const Array<r4, R> before = gb.clone();
        pad_call<R>(av, n, pb, pa, bv, mode, &c);
        // Walk the whole grid of b: cells of the section block follow the
        // rules, all others keep the sentinel.
        std::array<i8, 3> e3{1, 1, 1};
        for (int k = 0; k < R; ++k) e3[k] = eb[k];
        for (i8 z = 1; z <= e3[2]; ++z)
            for (i8 y = 1; y <= e3[1]; ++y)
                for (i8 x = 1; x <= e3[0]; ++x) {
                    const std::array<i8, 3> g{x, y, z};
                    bool inside = true;
                    std::array<i8, 3> m{1, 1, 1}, src{1, 1, 1};
                    int padded = 0;
                    bool constant_cell = false;
                    for (int k = 0; k < R; ++k) {
                        const i8 off = g[k] - 2;
                        // A cell belongs to the block if its distance from cell 2 is a multiple of
                        // the step and below the block length. For cells outside, the m and src
                        // computed next are meaningless, but the early continue below keeps them
                        // from being used.
                        if (off < 0 || off % step[k] != 0 || off / step[k] >= tot[k]) inside = false;
                        m[k] = off / step[k] + 1;
                        src[k] = source_index(mode, m[k], pb[k], n[k]);
                        // One axis in a constant pad is enough to make the whole cell take the
                        // constant, whatever the other axes say.
                        if (src[k] == 0) constant_cell = true;
                        if (m[k] <= pb[k] || m[k] > pb[k] + n[k]) ++padded;
                    }
                    std::array<i8, R> gi;
                    for (int k = 0; k < R; ++k) gi[k] = g[k];
                    i8 off = 0, st = 1;
                    // Column-major position in the full grid: axis 1 runs fastest and the stride
                    // grows by each grid extent. The comma makes the offset use the stride before
                    // it is enlarged.
                    for (int k = 0; k < R; ++k) off += (gi[k] - 1) * st, st *= eb[k];
                    const r4 got = gb.data()[off];
                    if (!inside) {
                        ASSERT_EQ(got, before.data()[off]) << mode;
                        continue;
                    }
                    if (constant_cell) {
                        ASSERT_EQ(got, c) << mode;
                        continue;
                    }
                    r4 want = 0.0f;
                    if constexpr (R == 1) want = av(src[0]);
                    if constexpr (R == 2) want = av(src[0], src[1]);
                    if constexpr (R == 3) want = av(src[0], src[1], src[2]);
                    // A cell padded on several axes is multiplied once for each, so a rank-three
                    // corner gets 1.5 * 1.5 * 1.5 = 3.375 times its source.
                    if (mode == "coefficient")
                        for (int q = 0; q < padded; ++q) want = c * want;
                    ASSERT_EQ(got, want) << mode << " at " << m[0] << "," << m[1] << "," << m[2];
                }
    }
}
}  // namespace

TEST(Padarray, IndexRulesOnStridedSections) {
    // The three ranks draw from one fixed-seed generator, so the run is repeatable, but a change
    // in the draws of one rank also changes the trials of those after it.
    std::mt19937 gen(11);
    pad_property<1>(gen);
    pad_property<2>(gen);
    pad_property<3>(gen);
}

// ---------------------------------------------------------------------------
// Window cutting.
TEST(CutCore1, PadsAndExtendedExtent) {
    struct Case {
        i4 n, s, e, pb, pa, x;
    };
    // The pad before is 1 - s when s is 0 or less, the pad after is e - n when e exceeds n, and x
    // is their sum with n. For n = 10 and window -3..12 this gives 4, 2 and 16. A window wholly
    // outside the axis or with e below s follows the same rule.
    const std::vector<Case> cases = {{10, 1, 10, 0, 0, 10}, {10, 0, 5, 1, 0, 11},  {10, -3, 12, 4, 2, 16},
                                     {10, 11, 15, 0, 5, 15}, {10, 1, 11, 0, 1, 11}, {10, 5, 3, 0, 0, 10},
                                     {5, -8, -6, 9, 0, 14}};
    for (const auto& c : cases) {
        i4 pb = -1, pa = -1, x = -1;
        cut_core1(c.n, c.s, c.e, pb, pa, x);
        EXPECT_EQ(pb, c.pb);
        EXPECT_EQ(pa, c.pa);
        EXPECT_EQ(x, c.x);
    }
    i4 pb = 0, pa = 0, x = 0;
    // 1 - s does not fit 32 bits here.
    EXPECT_THROW(cut_core1(10, INT32_MIN, 5, pb, pa, x), fatal_error);
    // Each pad fits on its own (2147483001 and 2147483637), but the extended extent does not.
    EXPECT_THROW(cut_core1(10, -2147483000, INT32_MAX, pb, pa, x), fatal_error);
}

TEST(Cut, VectorWindows) {
    struct Case {
        i4 s, e, x;
        std::vector<i4> want;
    };
    // Positions outside 1..7 repeat the nearest end element. The reported extent is that of the
    // padded axis, not the window length: -2..4 writes 7 cells but reports 3 + 7 = 10. When e is
    // below s nothing is written, yet the extent is still set.
    const std::vector<Case> cases = {
        {2, 4, 7, {20, 30, 40}},
        {-2, 4, 10, {10, 10, 10, 10, 20, 30, 40}},
        {5, 9, 9, {50, 60, 70, 70, 70}},
        {-1, 9, 11, {10, 10, 10, 20, 30, 40, 50, 60, 70, 70, 70}},
        {9, 11, 11, {70, 70, 70}},
        {-5, -3, 13, {10, 10, 10}},
        {1, 7, 7, {10, 20, 30, 40, 50, 60, 70}},
        {0, 7, 8, {10, 10, 20, 30, 40, 50, 60, 70}},
        {5, 3, 7, {}},
    };
    const Array1<i4> a = vec<i4>({10, 20, 30, 40, 50, 60, 70});
    for (const auto& c : cases) {
        Array1<i4> out = vec<i4>(std::vector<i4>(12, -1));
        Array1<r4> outr = vec<r4>(std::vector<r4>(12, -1.0f));
        i4 x = 0, xr = 0;
        cut_int_1d(a, 7, c.s, c.e, x, out);
        cut_real_1d(vec<r4>({10, 20, 30, 40, 50, 60, 70}), 7, c.s, c.e, xr, outr);
        std::vector<i4> want = c.want;
        // Cells past the window must keep their -1.
        want.resize(12, -1);
        EXPECT_EQ(as_vector(out), want) << c.s << ".." << c.e;
        EXPECT_EQ(as_vector(outr), std::vector<r4>(want.begin(), want.end()));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(xr, c.x);
    }
    // A strided output: every second cell of a larger vector.
    Array1<i4> big = vec<i4>(std::vector<i4>(8, 0));
    i4 x = 0;
    // The section offers cells 1, 3, 5 and 7 for the four positions 6..9; the zeros between them
    // must survive.
    cut_int_1d(a, 7, 6, 9, x, big.view().section({{{1, 8, 2}}}));
    EXPECT_EQ(as_vector(big), (std::vector<i4>{60, 0, 70, 0, 70, 0, 70, 0}));
    // Windows that cannot be represented or do not fit are fatal.
    EXPECT_THROW(cut_int_1d(a, 7, INT32_MIN + 1, 2, x, big), fatal_error);
    // Nine positions for four cells. The next two calls claim eight elements where seven exist,
    // and an empty axis, which has no end element to repeat.
    EXPECT_THROW(cut_int_1d(a, 7, 1, 9, x, big.view().section({{{1, 8, 2}}})), fatal_error);
    EXPECT_THROW(cut_int_1d(a, 8, 1, 3, x, big), fatal_error);
    EXPECT_THROW(cut_int_1d(a, 0, 1, 3, x, big), fatal_error);
}

TEST(Cut, RankTwoAndThreeFollowTheClampRule) {
    Array2<i4> a;
    a.allocate(2, 2);
    a(1, 1) = 1;
    a(2, 1) = 2;
    a(1, 2) = 3;
    a(2, 2) = 4;
    Array2<i4> out;
    out.allocate(3, 3);
    i4 x1 = 0, x2 = 0;
    cut_int_2d(a, 2, 0, 2, x1, 2, 0, 2, x2, out);
    // Position 0 clamps to 1 on both axes, so the first row and the first column appear twice.
    const i4 rows[3][3] = {{1, 1, 3}, {1, 1, 3}, {2, 2, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out(i + 1, j + 1), rows[i][j]);
    EXPECT_EQ(x1, 3);
    EXPECT_EQ(x2, 3);

    // Rank 3, windows starting at or below 0 and at 1 or above, all eight
    // combinations; float and integer members give the same bits.
    const i4 n[3] = {4, 3, 5};
    Array3<r4> g;
    g.allocate(n[0], n[1], n[2]);
    std::mt19937 gen(5);
    for (auto& v : g) v = std::bit_cast<r4>(static_cast<std::uint32_t>(gen()));  // any bits, NaNs too
    Array3<i4> gi;
    gi.allocate(n[0], n[1], n[2]);
    // The same bit patterns as integers let one expected value check both versions.
    for (i8 p = 0; p < g.size(); ++p) gi.data()[p] = std::bit_cast<i4>(g.data()[p]);
    for (int combo = 0; combo < 8; ++combo) {
        i4 s[3], e[3];
        for (int k = 0; k < 3; ++k) {
            // Bit k of combo picks the start on axis k, and the window is always n + 2 long. Start
            // -2 needs a pad of 3 before and none after, start 2 the reverse, so the extent is n +
            // 3 either way.
            s[k] = (combo >> k & 1) ? -2 : 2;
            e[k] = s[k] + n[k] + 1;
        }
        Array3<r4> o;
        Array3<i4> oi;
        o.allocate(n[0] + 2, n[1] + 2, n[2] + 2);
        oi.allocate(n[0] + 2, n[1] + 2, n[2] + 2);
        i4 x[3], xi[3];
        cut_real_3d(g, n[0], s[0], e[0], x[0], n[1], s[1], e[1], x[1], n[2], s[2], e[2], x[2], o);
        cut_int_3d(gi, n[0], s[0], e[0], xi[0], n[1], s[1], e[1], xi[1], n[2], s[2], e[2], xi[2], oi);
        for (int k = 0; k < 3; ++k) {
            const i4 pb = s[k] <= 0 ? 1 - s[k] : 0, pa = e[k] > n[k] ? e[k] - n[k] : 0;
            EXPECT_EQ(x[k], pb + n[k] + pa);
            EXPECT_EQ(xi[k], x[k]);
        }
        for (i8 t3 = 1; t3 <= n[2] + 2; ++t3)
            for (i8 t2 = 1; t2 <= n[1] + 2; ++t2)
                for (i8 t1 = 1; t1 <= n[0] + 2; ++t1) {
                    // The window position s + t - 1 is clamped on each axis separately, which
                    // avoids building the padded array the extent describes.
                    const r4 want = g(clamp1(s[0] + t1 - 1, n[0]), clamp1(s[1] + t2 - 1, n[1]),
                                      clamp1(s[2] + t3 - 1, n[2]));
                    ASSERT_EQ(bits(o(t1, t2, t3)), bits(want));
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(oi(t1, t2, t3)), bits(want));
                }
    }
}

// ---------------------------------------------------------------------------
// Cut and pad.
TEST(CutAndPad, VectorFixtures) {
    struct Case {
        i4 s, e, npad, m;
        std::vector<i4> want;
    };
    // The output has m + 2 npad cells: the window, zeros up to m, and then pads that repeat the
    // ends of that result. In the last case the right pad therefore repeats a zero and not 40,
    // while the left pad repeats 20.
    const std::vector<Case> cases = {
        {3, 5, 2, 3, {30, 30, 30, 40, 50, 50, 50}},
        {-1, 3, 2, 5, {10, 10, 10, 10, 10, 20, 30, 30, 30}},
        {6, 9, 1, 4, {60, 60, 70, 70, 70, 70}},
        {2, 4, 0, 3, {20, 30, 40}},
        {2, 4, 2, 5, {20, 20, 20, 30, 40, 0, 0, 0, 0}},  // m past the window: zeros
    };
    const Array1<i4> a = vec<i4>({10, 20, 30, 40, 50, 60, 70});
    for (const auto& c : cases) {
        // Left unallocated because the call allocates it; comparing the whole array also checks
        // its size.
        Array1<i4> out;
        cut_and_pad_int1d(a, 7, c.s, c.e, c.npad, c.m, out);
        EXPECT_EQ(as_vector(out), c.want) << c.s << ".." << c.e;
        EXPECT_EQ(out.lbound(1), 1);
    }
    Array1<i4> out;
    EXPECT_THROW(cut_and_pad_int1d(a, 7, 2, 4, 1, 2, out), fatal_error);  // m below the window length
    EXPECT_THROW(cut_and_pad_int1d(a, 7, 2, 4, -1, 3, out), fatal_error);
    // Twice this pad is 2147483648, one more than a 32-bit integer holds.
    EXPECT_THROW(cut_and_pad_int1d(a, 7, 2, 4, INT32_MAX / 2 + 1, 3, out), fatal_error);
}

TEST(CutAndPad, RankTwoReplacesAnAllocatedOutput) {
    Array2<i4> a;
    a.allocate(2, 2);
    a(1, 1) = 1;
    a(2, 1) = 2;
    a(1, 2) = 3;
    a(2, 2) = 4;
    Array2<i4> out;
    out.allocate(9, 9);
    out.fill(5);
    // Rows 1..2 and column 2 are cut, then padded by one cell on every side. The 9 by 9 array and
    // its fives must give way to 2 + 2 = 4 rows and 1 + 2 = 3 columns.
    cut_and_pad_int2d(a, 2, 2, 1, 2, 2, 2, 1, 2, 1, out);
    ASSERT_EQ(out.size(1), 4);
    ASSERT_EQ(out.size(2), 3);
    const i4 rows[4][3] = {{3, 3, 3}, {3, 3, 3}, {4, 4, 4}, {4, 4, 4}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out(i + 1, j + 1), rows[i][j]);

    Array2<r4> ar, outr;
    ar.allocate(2, 2);
    for (i8 p = 0; p < 4; ++p) ar.data()[p] = static_cast<r4>(a.data()[p]);
    cut_and_pad_real2d(ar, 2, 2, 1, 2, 2, 2, 1, 2, 1, outr);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(outr(i + 1, j + 1), static_cast<r4>(rows[i][j]));
}

TEST(CutAndPad, RankThreeDoubleClamp) {
    const i4 n[3] = {5, 4, 3};
    Array3<r4> g;
    g.allocate(n[0], n[1], n[2]);
    // Each cell holds its own storage position, so any wrong index gives a wrong value.
    for (i8 p = 0; p < g.size(); ++p) g.data()[p] = static_cast<r4>(p);
    for (int npad = 0; npad <= 2; ++npad)
        for (int combo = 0; combo < 8; ++combo) {
            i4 s[3], e[3], m[3];
            for (int k = 0; k < 3; ++k) {
                // Starts are -1, -2 and -3, or 2, with window lengths 3, 4 and 5. On axis 3 the
                // window 2..6 runs past the extent 3, so clamping occurs at the upper end too.
                s[k] = (combo >> k & 1) ? -1 - k : 2;
                e[k] = s[k] + 2 + k;
                m[k] = e[k] - s[k] + 1;
            }
            Array3<r4> out;
            cut_and_pad_real3d(g, n[0], n[1], n[2], s[0], e[0], s[1], e[1], s[2], e[2], npad, m[0], m[1], m[2],
                               out);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(out.size(k + 1), m[k] + 2 * npad);
            for (i8 u3 = 1; u3 <= out.size(3); ++u3)
                for (i8 u2 = 1; u2 <= out.size(2); ++u2)
                    for (i8 u1 = 1; u1 <= out.size(1); ++u1) {
                        const i8 u[3] = {u1, u2, u3};
                        i8 c[3];
                        // The inner clamp maps a pad cell to the edge of the window, the outer one
                        // maps a window position to the input. With s = 2, m = 3 and npad = 2,
                        // cell 7 gives 3 and then input position 4.
                        for (int k = 0; k < 3; ++k) c[k] = clamp1(s[k] + clamp1(u[k] - npad, m[k]) - 1, n[k]);
                        ASSERT_EQ(out(u1, u2, u3), g(c[0], c[1], c[2])) << npad << " " << combo;
                    }
        }
}

// ---------------------------------------------------------------------------
// Means: fixed 32-bit operation order.
TEST(Average, BitExactScalarAndArrayMeans) {
    EXPECT_EQ(bits(average_real3(1, 2, 2)), 0x3FD55555u);  // 5/3 rounded once, not 5 * 0.33333334
    // 13 / 5 rounded once is 2.5999999, whereas 13 times the float nearest 0.2 rounds to
    // 2.6000001.
    EXPECT_EQ(bits(average_real5(1, 2, 3, 4, 3)), bits(2.5999999f));
    EXPECT_NE(bits(average_real5(1, 2, 3, 4, 3)), bits(2.6000001f));
    // The sum overflows in 32 bits before the division; a sum held in double would give back 3e38.
    EXPECT_EQ(average_real2(3.0e38f, 3.0e38f), std::numeric_limits<r4>::infinity());
    EXPECT_EQ(average_real4(1e8f, 1.0f, -1e8f, 1.0f), 0.25f);  // ((1e8 + 1) - 1e8) + 1 = 1
    EXPECT_EQ(average_real8(1, 2, 3, 4, 5, 6, 7, 8), 4.5f);

    Array1<r4> v = vec<r4>({1, 2, 2});
    EXPECT_EQ(bits(average_1d_real(v)), bits(average_real3(1, 2, 2)));
    // Column-major order: a(1,1), a(2,1), a(1,2), a(2,2); row order would give 0.5.
    Array2<r4> m;
    m.allocate(2, 2);
    m(1, 1) = 1e8f;
    m(2, 1) = 1.0f;
    m(1, 2) = -1e8f;
    m(2, 2) = 1.0f;
    EXPECT_EQ(average_2d_real(m), 0.25f);
    Array3<r4> e3;
    // One zero extent leaves no elements, so the mean is 0 / 0 and becomes NaN instead of an
    // error.
    e3.allocate(2, 0, 2);
    EXPECT_TRUE(std::isnan(average_3d_real(e3)));
    Array4<r4> a4;
    a4.allocate(1, 2, 1, 3);
    a4.fill(0.5f);
    EXPECT_EQ(average_4d_real(a4), 0.5f);
}

TEST(AccurateValue, NodesWeightsAndLinearData) {
    Array1<r4> a = vec<r4>({3, 5, 11, 17, 19});
    EXPECT_EQ(accurate_value_real_1d(a, 0.0f, 1.0f), 3.0f);
    // Coordinate 0 is the first sample. At 0.25 the lower sample has weight 0.75 and the upper one
    // 0.25, giving 3.5.
    EXPECT_EQ(accurate_value_real_1d(a, 0.25f, 1.0f), 0.75f * 3 + 0.25f * 5);
    EXPECT_EQ(accurate_value_real_1d(a, 2.5f, 1.0f), 0.5f * 11 + 0.5f * 17);

    Array2<r4> g;
    g.allocate(5, 6);
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 5; ++i) g(i, j) = 10.0f * i + j;
    // 1.5 / 0.5 = 3 and 2.0 / 0.5 = 4 steps from the first sample reach i = 4 and j = 5.
    EXPECT_EQ(accurate_value_real_2d(g, 1.5f, 2.0f, 0.5f, 0.5f), g(4, 5));

    // Linear data is reproduced exactly at dyadic points with step 1.
    Array3<r4> c;
    c.allocate(4, 5, 6);
    for (int k = 1; k <= 6; ++k)
        for (int j = 1; j <= 5; ++j)
            for (int i = 1; i <= 4; ++i) c(i, j, k) = 4.0f * i + 2.0f * j - 1.0f * k;
    // The points stay below the last coordinates 3, 4 and 5 of the three axes. The + 1 in the
    // expected value turns a coordinate into a sample index.
    for (r4 x1 : {0.0f, 0.5f, 1.25f, 2.75f})
        for (r4 x2 : {0.0f, 1.5f, 3.875f})
            for (r4 x3 : {0.25f, 2.0f, 4.5f})
                EXPECT_EQ(accurate_value_real_3d(c, x1, x2, x3, 1.0f, 1.0f, 1.0f),
                          4.0f * (x1 + 1) + 2.0f * (x2 + 1) - (x3 + 1));
    // The last sample itself is reached through the cell below it.
    EXPECT_EQ(accurate_value_real_1d(a, 4.0f, 1.0f), 19.0f);
    EXPECT_THROW(accurate_value_real_1d(Array1<r4>{}, 0.0f, 1.0f), fatal_error);
}

// The interpolators are built without contraction to fused multiply-add: a
// sample pair whose fused and unfused results differ must give the unfused bits.
namespace {
r4 unfused_lerp(r4 a0, r4 a1, r4 w) {
    // Storing each product in a volatile rounds it to 32 bits before the addition, so the compiler
    // cannot fuse the two.
    volatile r4 u = 1.0f - w;
    volatile r4 p = a0 * w;
    volatile r4 q = a1 * u;
    return p + q;
}
}  // namespace

TEST(AccurateValue, NoFusedMultiplyAdd) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<r4> dist(-10.0f, 10.0f);
    int checked = 0;
    for (int trial = 0; trial < 100000 && checked < 20; ++trial) {
        const r4 a0 = dist(gen), a1 = dist(gen);
        const r4 x = 0.37f;
        // Written out with k = 0 and d = 1 to follow the interpolator's formula.
        const r4 w = 1.0f - (x - 0.0f * 1.0f) / 1.0f;
        const r4 u = 1.0f - w;
        const r4 want = unfused_lerp(a0, a1, w);
        // Either product could be the one fused with the addition. A pair that gives the same
        // result both ways, or in one of them, would not be conclusive, so only pairs where both
        // forms differ count; the check below needs 20 of them.
        if (std::fma(a0, w, a1 * u) == want && std::fma(a1, u, a0 * w) == want) continue;
        Array1<r4> a = vec<r4>({a0, a1});
        ASSERT_EQ(bits(accurate_value_real_1d(a, x, 1.0f)), bits(want)) << a0 << " " << a1;
        ++checked;
    }
    EXPECT_EQ(checked, 20);
}

// The fraction is (x - k d) / d and the upper weight 1 - w, each step rounded
// to 32 bits: checked where the shortcuts x / d - k and t give other bits.
TEST(AccurateValue, FractionAndWeightsInTheFixedOrder) {
    std::mt19937 gen(4);
    // Drawn in units of the step: below 2.9 steps k is at most 2, so the upper sample a(k + 2)
    // stays inside the five elements.
    std::uniform_real_distribution<r4> pos(0.0f, 2.9f);
    const Array1<r4> a = vec<r4>({1.0f, 1.0e-3f, 7.0f, -3.0f, 5.0f});
    int checked = 0;
    for (int trial = 0; trial < 200000 && checked < 30; ++trial) {
        const r4 d = trial % 2 ? 0.1f : 0.7f;
        const r4 x = pos(gen) * d;
        volatile r4 q = x / d;
        const i4 k = static_cast<i4>(std::floor(static_cast<r4>(q)));
        // Each volatile fixes one intermediate at 32 bits, so the reference repeats the order
        // product, difference, quotient, weight.
        volatile r4 kd = static_cast<r4>(k) * d;
        volatile r4 diff = x - kd;
        volatile r4 tt = diff / d;
        volatile r4 w = 1.0f - tt;
        volatile r4 u = 1.0f - w;
        const r4 t_short = static_cast<r4>(q) - static_cast<r4>(k);
        // Points where both shortcuts agree with the long form prove nothing and are skipped. The
        // final count makes sure that enough telling points were found.
        if (t_short == tt && u == tt) continue;
        volatile r4 lo = a(k + 1) * w;
        volatile r4 hi = a(k + 2) * u;
        const r4 want = lo + hi;
        ASSERT_EQ(bits(accurate_value_real_1d(a, x, d)), bits(want)) << x << " " << d;
        ++checked;
    }
    EXPECT_EQ(checked, 30);
}

TEST(IntegerDivision, TruncatedAndRoundedUp) {
    struct Case {
        i4 a, b, u, l;
    };
    // lmod cuts toward zero and umod adds 1 to that whenever there is a remainder. So -7 / 2 gives
    // -3 and -2, although the ceiling of -3.5 is -3. INT32_MIN / -1 does not fit 32 bits, and both
    // return INT32_MIN where the plain C++ division is undefined.
    const std::vector<Case> cases = {{7, 2, 4, 3},   {8, 2, 4, 4},     {0, 5, 0, 0},
                                     {-7, 2, -2, -3}, {7, -2, -2, -3}, {-7, -2, 4, 3},
                                     {-8, 2, -4, -4}, {INT32_MIN, -1, INT32_MIN, INT32_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(umod(c.a, c.b), c.u) << c.a << "/" << c.b;
        EXPECT_EQ(lmod(c.a, c.b), c.l) << c.a << "/" << c.b;
    }
    EXPECT_THROW(umod(1, 0), fatal_error);
    EXPECT_THROW(lmod(1, 0), fatal_error);
}

// ---------------------------------------------------------------------------
TEST(Smooth, MovingAverageFixtures) {
    struct Case {
        std::vector<r4> in;
        i4 len;
        std::vector<r4> want;
    };
    // The window is centred and repeats the end values: the first mean is (1 + 1 + 2) / 3. An even
    // length acts like the odd one below it, so 4 equals 3 and 2 changes nothing. For 1 3 with
    // length 5 the sums are 1 + 1 + 1 + 3 + 3 = 9 and 1 + 1 + 3 + 3 + 3 = 11.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5}, 3, {4.0f / 3.0f, 2, 3, 4, 14.0f / 3.0f}},
        {{1, 2, 3, 4, 5}, 4, {4.0f / 3.0f, 2, 3, 4, 14.0f / 3.0f}},
        {{1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
        {{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
        {{1, 2, 3, 4, 5}, 2, {1, 2, 3, 4, 5}},
        {{1, 3}, 5, {9.0f / 5.0f, 11.0f / 5.0f}},
    };
    for (const auto& c : cases) {
        Array1<r4> out = vec<r4>(std::vector<r4>(c.in.size() + 1, -1.0f));
        smooth_real_1d_v1(vec(c.in), static_cast<i4>(c.in.size()), c.len, out, "moving  ");
        std::vector<r4> want = c.want;
        want.push_back(-1.0f);
        EXPECT_EQ(as_vector(out), want) << c.len;
        Array1<r4> inplace = vec(c.in);
        // The in-place form must average the original values, not those already smoothed.
        smooth_real_1d_v2(inplace, static_cast<i4>(c.in.size()), c.len, "moving");
        EXPECT_EQ(as_vector(inplace), c.want);
    }
    Array1<r4> x = vec<r4>({1, 2, 3});
    // An unknown mode name leaves the data alone without an error, as does a count of 0, but a
    // negative length is fatal.
    smooth_real_1d_v2(x, 3, 3, "Moving");
    EXPECT_EQ(as_vector(x), (std::vector<r4>{1, 2, 3}));
    smooth_real_1d_v2(x, 0, 3, "moving");
    EXPECT_EQ(as_vector(x), (std::vector<r4>{1, 2, 3}));
    EXPECT_THROW(smooth_real_1d_v2(x, 3, -1, "moving"), fatal_error);
}

TEST(Smooth, BoxesInTwoAndThreeDimensions) {
    Array2<r4> a;
    a.allocate(3, 3);
    // With zeros everywhere else, each of the nine boxes holds the centre exactly once even at the
    // borders, where edge cells are repeated, so every mean is 9 / 9.
    a(2, 2) = 9.0f;
    Array2<r4> b;
    b.allocate(3, 3);
    smooth_real_2d_v1(a, 3, 3, 3, 3, b, "moving");
    for (r4 v : b) EXPECT_EQ(v, 1.0f);

    // Length 1 along axis 2: every column smoothed on its own.
    Array2<r4> g;
    g.allocate(6, 4);
    std::mt19937 gen(2);
    // Sevenths are not exact in binary, so a different order of additions can show up in the bits.
    for (auto& v : g) v = static_cast<r4>(gen() % 100) / 7.0f;
    Array2<r4> s;
    s.allocate(6, 4);
    smooth_real_2d_v1(g, 6, 4, 3, 1, s, "moving");
    for (int j = 1; j <= 4; ++j) {
        Array1<r4> col, sc;
        col.allocate(6);
        sc.allocate(6);
        for (int i = 1; i <= 6; ++i) col(i) = g(i, j);
        smooth_real_1d_v1(col, 6, 3, sc, "moving");
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(bits(s(i, j)), bits(sc(i)));
    }
    // The in-place call overwrites its array, so it gets a clone and g remains the input for the
    // reference.
    Array2<r4> gi = g.clone();
    smooth_real_2d_v2(gi, 6, 4, 5, 3, "moving");
    smooth_real_2d_v1(g, 6, 4, 5, 3, s, "moving");
    for (i8 p = 0; p < g.size(); ++p) EXPECT_EQ(bits(gi.data()[p]), bits(s.data()[p]));

    // Rank 3: a box mean of a constant is that constant; in place equals out of place.
    Array3<r4> c, d;
    c.allocate(4, 3, 5);
    for (auto& v : c) v = static_cast<r4>(gen() % 50);
    d.allocate(4, 3, 5);
    smooth_real_3d_v1(c, 4, 3, 5, 3, 3, 5, d, "moving");
    Array3<r4> ci = c.clone();
    smooth_real_3d_v2(ci, 4, 3, 5, 3, 3, 5, "moving");
    for (i8 p = 0; p < c.size(); ++p) EXPECT_EQ(bits(ci.data()[p]), bits(d.data()[p]));
    // Cell (1,1,1): box over i 0..2, j 0..2, k -1..3 with replication.
    r4 sum = 0.0f;
    // Lengths 3, 3 and 5 reach 1, 1 and 2 cells to each side. The values are whole numbers below
    // 50, so the sum is exact in any order and only the division by 45 rounds.
    for (int k = -1; k <= 3; ++k)
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i) sum = sum + c(clamp1(i, 4), clamp1(j, 3), clamp1(k, 5));
    EXPECT_EQ(bits(d(1, 1, 1)), bits(sum / 45.0f));
}
