// Running sums, signs, tapers, local extrema, the random generators and the
// float widening.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "module_math.hpp"

using namespace kstr;
using namespace module_math;

namespace {
template <class T>
Array1<T> vec(const std::vector<T>& v) {
    Array1<T> a;
    a.allocate(static_cast<i8>(v.size()));
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}
template <class T>
std::vector<T> as_vector(const Array1<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}
// Comparing bit patterns demands exact equality and also separates 0.0 from -0.0, which == treats
// as equal.
std::uint32_t bits(r4 x) { return std::bit_cast<std::uint32_t>(x); }

// Kept out of line so that the expression is compiled as written here.
[[gnu::noinline]] r4 multiply_add(r4 a, r4 b, r4 c) { return a * b + c; }
}  // namespace

// The build does not contract a * b + c into a fused multiply-add.
TEST(FloatEvaluation, NoContraction) {
    // Volatile operands keep the arithmetic at run time instead of letting the compiler fold it to
    // a constant.
    volatile r4 a = 1.0f + 0x1p-12f, c = -(1.0f + 0x1p-11f);
    // Storing the product forces its rounding before the addition. The 2^-24 term is half a
    // spacing and the tie goes to even, leaving 1 + 2^-11, so the unfused sum is 0 while a fused
    // one gives 2^-24.
    volatile r4 product = a * a;  // 1 + 2^-11 + 2^-24, rounded to 32 bits
    const r4 unfused = product + c;
    // Without this difference the check below could not tell fused from unfused evaluation.
    ASSERT_NE(bits(std::fma(static_cast<r4>(a), static_cast<r4>(a), static_cast<r4>(c))), bits(unfused));
    EXPECT_EQ(bits(multiply_add(a, a, c)), bits(unfused));
}

TEST(RunningSum, Fixtures) {
    struct Case {
        std::vector<r4> in, out;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, {1, 3, 6, 10}}, {{7}, {7}}, {{}, {}}, {{1.5f, -1.5f, 2.0f}, {1.5f, 0.0f, 2.0f}}};
    for (const auto& c : cases) {
        Array1<r4> a = vec(c.in);
        // The sum runs in place, each element becoming the total up to itself: 1, 2, 3, 4 turns
        // into 1, 3, 6, 10. A count of 0 is accepted and leaves the empty array as it is.
        inde_integrate_r4_1d(a, static_cast<i4>(c.in.size()));
        EXPECT_EQ(as_vector(a), c.out);
        Array1<r8> d;
        d.allocate(static_cast<i8>(c.in.size()));
        // The std::vector counts from 0 and the array from 1, hence the shift by one.
        for (std::size_t i = 0; i < c.in.size(); ++i) d(i + 1) = c.in[i];
        inde_integrate_r8_1d(d, static_cast<i4>(c.in.size()));
        for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(d(i + 1), static_cast<r8>(c.out[i]));
    }
    // Sums in the element kind: 1 + 1e-8 stays 1 in 32 bits, not in 64.
    Array1<r8> d = vec<r8>({1.0, 1e-8});
    // Near 1 the spacing of 32-bit values is about 1.2e-7, so adding 1e-8 rounds away there but
    // not in 64 bits.
    inde_integrate_r8_1d(d, 2);
    EXPECT_NE(d(2), 1.0);
    Array1<r4> f = vec<r4>({1.0f, 1e-8f});
    inde_integrate_r4_1d(f, 2);
    EXPECT_EQ(f(2), 1.0f);
    // The count may not exceed the size of the array.
    EXPECT_THROW(inde_integrate_r4_1d(f, 3), fatal_error);
}

// Only a value that compares less than zero gives -1. Negative zero and NaN fail that comparison
// and so give 1.
TEST(Signn, NegativeOnlyBelowZero) {
    EXPECT_EQ(signn_i4(0), 1.0f);
    EXPECT_EQ(signn_i4(-7), -1.0f);
    // The minimum of a signed kind has no positive counterpart, so the sign must be found without
    // relying on negation.
    EXPECT_EQ(signn_i1(std::numeric_limits<i1>::min()), -1.0f);
    EXPECT_EQ(signn_i2(32767), 1.0f);
    EXPECT_EQ(signn_i8(std::numeric_limits<i8>::min()), -1.0f);
    EXPECT_EQ(signn_r4(-0.0f), 1.0f);
    EXPECT_EQ(signn_r4(std::numeric_limits<r4>::quiet_NaN()), 1.0f);
    EXPECT_EQ(signn_r4(-std::numeric_limits<r4>::denorm_min()), -1.0f);
    // This value would underflow to zero in 32 bits, so the comparison has to be made in 64 bits.
    EXPECT_EQ(signn_r8(-1.0e-300), -1.0f);
}

// ---------------------------------------------------------------------------
TEST(Hanning, RisingTaperMatchesTheBell) {
    EXPECT_EQ(hanning(0).size(), 0);
    EXPECT_EQ(hanning(-3).size(), 0);
    // With n = 1 the weight is sin^2(pi / 3) = 0.75.
    EXPECT_NEAR(hanning(1)(1), 0.75f, 1e-6f);
    const auto h2 = hanning(2);
    EXPECT_NEAR(h2(1), 0.3455f, 1e-4f);
    EXPECT_NEAR(h2(2), 0.9045f, 1e-4f);
    const auto h4 = hanning(4);
    const r4 want4[4] = {0.1170f, 0.4132f, 0.75f, 0.9698f};
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(h4(i), want4[i - 1], 1e-4f);
    for (i4 n : {1, 2, 3, 10, 99, 1000}) {
        const auto w = hanning(n);
        ASSERT_EQ(w.size(), n);
        for (i4 i = 1; i <= n; ++i) {
            // The weight is sin^2(pi i / (2n + 1)). Its angle stays below pi / 2 even at i = n, so
            // the taper rises strictly and never reaches 0 or 1, as asserted below.
            const double s = std::sin(std::numbers::pi * i / (2.0 * n + 1.0));
            ASSERT_NEAR(w(i), s * s, 3e-7) << n << " " << i;
            ASSERT_GT(w(i), 0.0f);
            ASSERT_LT(w(i), 1.0f);
            if (i > 1) {
                ASSERT_GT(w(i), w(i - 1));
            }
        }
        const auto r = reverse_hanning(n);
        // The reversed taper must mirror the rising one bit for bit, not just within a tolerance.
        for (i4 j = 1; j <= n; ++j) ASSERT_EQ(bits(r(j)), bits(w(n + 1 - j)));
    }
}

TEST(Hanning, FallingWindowIntoTheFront) {
    // The -1 fill shows which elements a call leaves alone.
    Array1<r4> w = vec<r4>({-1, -1, -1, -1, -1});
    // Only the first n / 2 elements are written, with 0.5 (1 + cos(2 pi i / n)). For n = 4 that is
    // about 0.5 and then 0.
    hanning_window(4, w);
    EXPECT_EQ(bits(w(1)), bits(0.49999997f));
    EXPECT_EQ(bits(w(2)), 0u);
    EXPECT_EQ(w(3), -1.0f);
    EXPECT_EQ(w(4), -1.0f);
    // Integer division gives 5 / 2 = 2 elements, so w(3) still holds -1.
    hanning_window(5, w);
    EXPECT_NEAR(w(1), 0.6545f, 1e-4f);
    EXPECT_NEAR(w(2), 0.0955f, 1e-4f);
    EXPECT_EQ(w(3), -1.0f);
    hanning_window(2, w);
    EXPECT_EQ(w(1), 0.0f);
    Array1<r4> u = vec<r4>({-1, -1});
    // For n = 1 the half length is 0, and zero or negative lengths likewise write nothing.
    for (i4 n : {1, 0, -4}) {
        hanning_window(n, u);
        EXPECT_EQ(as_vector(u), (std::vector<r4>{-1, -1}));
    }
    // A length of 6 needs three elements and u has two.
    EXPECT_THROW(hanning_window(6, u), fatal_error);
}

// ---------------------------------------------------------------------------
TEST(LocalExtrema, NonStrictComparisonsWithEnds) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    struct Case {
        std::vector<r4> a;
        std::vector<i4> minima, maxima;
    };
    // End points are compared with their single neighbour, and ties count, so every member of a
    // plateau is reported and a constant series is both minimum and maximum throughout. Any
    // comparison with NaN is false, which rules out the NaN and both its neighbours: in the last
    // case only position 4 remains, as a maximum.
    const std::vector<Case> cases = {
        {{3, 1, 2}, {2}, {1, 3}},
        {{1, 2, 2, 1}, {1, 4}, {2, 3}},
        {{5, 5}, {1, 2}, {1, 2}},
        {{1, 2}, {1}, {2}},
        {{4, 4, 4, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, nan, 0, 2}, {}, {4}},
    };
    for (const auto& c : cases) {
        const i4 n = static_cast<i4>(c.a.size());
        for (int kind = 0; kind < 2; ++kind) {
            // Two extra slots and the filler 77 reveal whether stale entries, including those past
            // n, are cleared.
            Array1<i4> pos = vec<i4>(std::vector<i4>(static_cast<std::size_t>(n) + 2, 77));
            i4 count = -1;
            if (kind == 0) local_min_r4_1d(vec(c.a), n, count, pos);
            else local_max_r4_1d(vec(c.a), n, count, pos);
            std::vector<i4> want = kind == 0 ? c.minima : c.maxima;
            EXPECT_EQ(count, static_cast<i4>(want.size()));
            want.resize(static_cast<std::size_t>(n) + 2, 0);  // the rest of the vector is zeroed
            EXPECT_EQ(as_vector(pos), want) << kind;
        }
    }
    Array1<i4> pos = vec<i4>({0, 0});
    i4 count = 0;
    // A single value has no neighbour to compare with, so n must be at least 2.
    EXPECT_THROW(local_min_r4_1d(vec<r4>({1}), 1, count, pos), fatal_error);
    EXPECT_THROW(local_max_r4_1d(vec<r4>({1, 2}), 3, count, pos), fatal_error);
    Array1<i4> shortpos = vec<i4>({0});
    // The plateau yields three positions while the output has room for one.
    EXPECT_THROW(local_max_r4_1d(vec<r4>({4, 4, 4}), 3, count, shortpos), fatal_error);
}

// ---------------------------------------------------------------------------
// Random numbers. Every test leaves no normal deviate pending, so each starts
// from a state in which a seed of -1 reproduces the published sequences.
TEST(Random, MinimalStandardGenerator) {
    i4 s = 1;
    for (int i = 0; i < 10000; ++i) s = minstd_step(s);
    EXPECT_EQ(s, 1043618065);  // Park and Miller's check value
    // The product here is about 3.6e13, far beyond 32 bits, so the step must reduce it without
    // overflow.
    EXPECT_EQ(minstd_step(2147483646), 2147466840);  // 16807 * (m - 1) mod m = m - 16807
}

TEST(Random, Ran1SequenceAndSeedState) {
    const r4 want[4] = {0.41599935f, 0.09196489f, 0.75641048f, 0.52970022f};
    // A negative seed restarts the generator. Afterwards s carries the positive running state, so
    // the same variable must be passed on from call to call.
    i4 s = -1;
    for (r4 w : want) {
        EXPECT_EQ(ran1(s), w);
        EXPECT_GT(s, 0);
    }
    // The most negative seed wraps to itself, so the table is filled from 1.
    s = INT32_MIN;
    for (r4 w : want) EXPECT_EQ(ran1(s), w);
}

TEST(Random, UniformDeviatesStayInsideTheUnitInterval) {
    i4 s = -12345;
    double sum = 0.0;
    r4 lo = 1.0f, hi = 0.0f;
    const int n = 1000000;
    for (int i = 0; i < n; ++i) {
        const r4 u = ran1(s);
        sum += u;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    // The standard error of the mean is about 0.289 / 1000 = 0.0003, so the tolerance is wide, and
    // the fixed seed makes the outcome repeatable.
    EXPECT_NEAR(sum / n, 0.5, 0.002);
    EXPECT_GT(lo, 0.0f);
    // The bound is 1 - 2^-23, which keeps every deviate strictly below 1.
    EXPECT_LE(hi, 0.99999988f);
}

TEST(Random, GasdevPairsAndPendingDeviate) {
    const r4 want[4] = {-0.8369f, -0.1723f, 0.1871f, 1.6154f};
    // Deviates are made in pairs, so four calls use up two pairs and leave nothing pending for the
    // seed change below.
    i4 s = -1;
    for (r4 w : want) EXPECT_NEAR(gasdev(s), w, 1e-4f);

    // Reference pair from seed -5.
    s = -5;
    const r4 g1 = gasdev(s);
    const r4 g2 = gasdev(s);
    EXPECT_NE(g1, g2);
    // A pending deviate is returned first, the seed left alone; the call after
    // it fills the table again from the seed.
    s = -1;
    // This call returns one half of the pair from seed -1 and leaves the other, want[1], pending.
    const r4 first = gasdev(s);
    (void)first;
    s = -5;
    const r4 pending = gasdev(s);
    EXPECT_EQ(s, -5);
    EXPECT_NEAR(pending, want[1], 1e-4f);
    // The seed is still -5, so this call restarts the generator and repeats the reference pair.
    // The call after it takes the second half, leaving none pending for later tests.
    EXPECT_EQ(gasdev(s), g1);
    EXPECT_EQ(gasdev(s), g2);
}

TEST(Random, NormalMoments) {
    i4 s = -777;
    // An even number of draws leaves no deviate pending.
    const int n = 1000000;
    double m1 = 0.0, m2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double g = gasdev(s);
        m1 += g;
        m2 += g * g;
    }
    m1 /= n;
    EXPECT_NEAR(m1, 0.0, 0.004);
    // Mean square minus squared mean is the variance. Its standard error is about sqrt(2 / n) =
    // 0.0014, so 0.006 allows roughly four of them.
    EXPECT_NEAR(m2 / n - m1 * m1, 1.0, 0.006);
}

// ---------------------------------------------------------------------------
TEST(Real4To8, ExactWidening) {
    Array2<r4> a;
    a.allocate(3, 2);
    a.fill(0.1f);
    a(3, 2) = -0.0f;
    Array2<r8> b;
    b.allocate(2, 2);
    // The output may be smaller than the input; its own 2 x 2 extent fits inside the 3 x 2 source.
    real4to8_2d(a, b);
    // Widening keeps the 32-bit value nearest to 0.1 exactly, so the expected number is not the
    // 64-bit 0.1.
    EXPECT_EQ(b(1, 1), 0.100000001490116119384765625);
    Array2<r8> c;
    c.allocate(4, 1);
    // Four output rows exceed the three in the source, even though one column would fit.
    EXPECT_THROW(real4to8_2d(a, c), fatal_error);
}
