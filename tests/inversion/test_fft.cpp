// The own FFT against a double-precision direct DFT and against FFTW, round
// trips, factor lists and the lengths the work tables accept; the Hilbert
// transform and envelope on signals with closed-form answers.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "fft.hpp"
#include "hilbfft.hpp"
#include "test_support.hpp"

using kstr::Array1;
using kstr::c8;
using kstr::i4;
using kstr::r4;

namespace {

using cd = std::complex<double>;

// The same seed repeats the same samples, with both parts between -1 and 1. Elements count from 1,
// so sample j of the formulas is a(j + 1).
Array1<c8> random_complex(i4 n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array1<c8> a;
    a.allocate(n);
    for (i4 k = 1; k <= n; ++k) a(k) = c8(u(g), u(g));
    return a;
}

// Direct sum with exp(sign 2 pi i j k / n) in double at the bins ks (0-based).
std::vector<cd> dft(const Array1<c8>& a, i4 n, int sign, const std::vector<i4>& ks) {
    std::vector<cd> w(n);
    // One turn of the unit circle in n steps, enough for any product j k since the exponential
    // repeats with period n.
    for (i4 m = 0; m < n; ++m) w[m] = std::polar(1.0, sign * 2.0 * M_PI * m / n);
    std::vector<cd> y;
    for (i4 k : ks) {
        cd s = 0.0;
        // The product is formed in 64 bits: at n = 65536 it reaches about 4.3e9, beyond i4.
        // Reducing it modulo n then picks the entry of w.
        for (i4 j = 0; j < n; ++j)
            s += cd(a(j + 1).real(), a(j + 1).imag()) * w[(static_cast<long long>(j) * k) % n];
        y.push_back(s);
    }
    return y;
}

// Every bin for small n, a spread of 257 bins beyond 4096.
std::vector<i4> bins(i4 n) {
    std::vector<i4> ks;
    if (n <= 4096) {
        for (i4 k = 0; k < n; ++k) ks.push_back(k);
    } else {
        // The direct sum costs n steps per bin, so long lengths are sampled. The stride wraps
        // around n: at n = 65536, k = 255 lands on bin 53265.
        for (i4 k = 0; k < 256; ++k) ks.push_back(static_cast<i4>((static_cast<long long>(k) * 7919) % n));
        ks.push_back(n - 1);
    }
    return ks;
}

// Relative error over the chosen bins, with ref[i] belonging to bin ks[i]. A reference without
// energy gives the absolute error instead of a division by zero.
double rel_l2(const Array1<c8>& y, const std::vector<i4>& ks, const std::vector<cd>& ref) {
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < ks.size(); ++i) {
        const cd d = cd(y(ks[i] + 1).real(), y(ks[i] + 1).imag()) - ref[i];
        num += std::norm(d);
        den += std::norm(ref[i]);
    }
    return den > 0.0 ? std::sqrt(num / den) : std::sqrt(num);
}

// Grows with the number of doublings, 1e-4 at n = 1024 and 1.6e-4 at 65536. At n = 1 it is zero,
// so the tests treat that length apart or add a floor.
double tolerance(i4 n) { return 1e-5 * std::log2(static_cast<double>(n)); }

// Powers of two, small primes, the large prime 2719 and mixed products. Of these, 65536 alone
// exceeds 4096 and is compared at sampled bins.
const std::vector<i4> kLengths = {1, 2, 3, 4, 5, 7, 8, 16, 36, 48, 60, 90, 210, 1001, 1024, 2719, 65536};

}  // namespace

class FftLength : public ::testing::TestWithParam<i4> {};

TEST_P(FftLength, MatchesDirectSumWithPositiveExponent) {
    const i4 n = GetParam();
    Array1<c8> a = random_complex(n, 11 + n);
    // The transform overwrites a, so the input is kept for the reference.
    const Array1<c8> x = a.clone();
    fftcc(a, n);
    const std::vector<i4> ks = bins(n);
    const double err = rel_l2(a, ks, dft(x, n, +1, ks));
    // The transform of one sample is that sample, and a strict comparison with the zero tolerance
    // of n = 1 could not succeed.
    if (n == 1) EXPECT_EQ(a(1), x(1));
    else EXPECT_LT(err, tolerance(n)) << "n=" << n;
}

TEST_P(FftLength, ForwardScaledMatchesDirectSumAndFftw) {
    const i4 n = GetParam();
    Array1<c8> a = random_complex(n, 23 + n);
    const Array1<c8> x = a.clone();
    fft1d(a, n, -1);
    const std::vector<i4> ks = bins(n);
    std::vector<cd> ref = dft(x, n, -1, ks);
    // The direct sum is unscaled, whereas fft1d with sign -1 divides by n.
    for (cd& v : ref) v /= n;
    if (n > 1) {
        EXPECT_LT(rel_l2(a, ks, ref), tolerance(n)) << "n=" << n;
    }

    // FFTW forward (negative exponent, unscaled) divided by n.
    Array1<c8> f = x.clone(), g;
    g.allocate(n);
    // The input is filled before planning, which FFTW_ESTIMATE allows because it leaves the arrays
    // untouched; the result goes to g, so f and a stay separate.
    fftwf_plan p = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(f.data()),
                                     reinterpret_cast<fftwf_complex*>(g.data()), FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    double num = 0.0, den = 0.0;
    for (i4 k = 1; k <= n; ++k) {
        const cd fw = cd(g(k).real(), g(k).imag()) / static_cast<double>(n);
        num += std::norm(cd(a(k).real(), a(k).imag()) - fw);
        den += std::norm(fw);
    }
    // The floor of 1e-7 gives n = 1 a usable limit in place of zero.
    EXPECT_LE(std::sqrt(num / den), std::max(tolerance(n), 1e-7)) << "n=" << n;
}

TEST_P(FftLength, RoundTripReturnsTheInput) {
    const i4 n = GetParam();
    Array1<c8> a = random_complex(n, 37 + n);
    const Array1<c8> x = a.clone();
    fft1d(a, n, -1);
    // The factor 1/n is applied on the way there, so this direction must leave the sum unscaled
    // for the input to come back.
    fft1d(a, n, +1);
    double num = 0.0, den = 0.0;
    for (i4 k = 1; k <= n; ++k) {
        num += std::norm(cd(a(k).real() - x(k).real(), a(k).imag() - x(k).imag()));
        den += std::norm(cd(x(k).real(), x(k).imag()));
    }
    // Two transforms have added their rounding, hence twice the tolerance.
    EXPECT_LE(std::sqrt(num / den), std::max(2.0 * tolerance(n), 1e-7)) << "n=" << n;
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftLength, ::testing::ValuesIn(kLengths),
                         [](const ::testing::TestParamInfo<i4>& p) { return "n" + std::to_string(p.param); });

// Every length up to 400 and a few with many mixed factors: any slip in a
// butterfly or in the unscrambling shows as a large error.
TEST(Fft, EveryShortAndMixedLengthMatchesTheDirectSum) {
    std::vector<i4> ns;
    for (i4 n = 2; n <= 400; ++n) ns.push_back(n);
    // The products put repeated and large factors together: 4 * 9 * 25 * 7 / 7 is 900, 121 * 13
    // repeats 11, and 2 * 2719 = 5438 is long enough to be compared at sampled bins.
    for (i4 n : {1260, 1575, 2310, 3375, 4 * 9 * 25 * 7 / 7, 2 * 2719, 121 * 13}) ns.push_back(n);
    for (i4 n : ns) {
        Array1<c8> a = random_complex(n, 3 * n);
        const Array1<c8> x = a.clone();
        fftcc(a, n);
        const std::vector<i4> ks = bins(n);
        EXPECT_LT(rel_l2(a, ks, dft(x, n, +1, ks)), tolerance(n)) << "n=" << n;
    }
}

TEST(Fft, FactorListsPlaceSquareFactorsAtBothEnds) {
    // Paired factors stand mirrored around the unpaired ones: 90 = 3 * 3 * 2 * 5 gives 3, 2, 5, 3,
    // and 48 holds two pairs of 2 around its 3. With no pair, as in 1001, the primes simply
    // ascend.
    const struct { i4 n; std::vector<i4> f; } rows[] = {
        {16, {2, 2, 2, 2}}, {48, {2, 2, 3, 2, 2}}, {60, {2, 3, 5, 2}}, {90, {3, 2, 5, 3}},
        {8, {2, 2, 2}},     {2719, {2719}},        {1001, {7, 11, 13}}, {36, {2, 3, 3, 2}},
    };
    for (const auto& r : rows) EXPECT_EQ(fft_detail::factors(r.n), r.f) << "n=" << r.n;
}

TEST(Fft, WorkTablesBoundTheAcceptedLengths) {
    // The limit lies in the factors, not in the length: 1 << 20 passes while 30030 = 2 * 3 * 5 * 7
    // * 11 * 13 does not, and without its factor 2 the remaining 15015 is accepted.
    const struct { i4 n; bool ok; } rows[] = {
        {1, true}, {2719, true}, {2729, false}, {30030, false}, {1 << 20, true}, {65536, true},
        {0, false}, {-4, false}, {2 * 2719, true}, {3 * 5 * 7 * 11 * 13, true},
    };
    for (const auto& r : rows) EXPECT_EQ(fft_detail::accepted(r.n), r.ok) << "n=" << r.n;
}

TEST(Fft, RefusedLengthEndsTheRunNamingIt) {
    // As long as the largest length tried, so a refusal in the loop cannot come from a short
    // array. The last check turns this round: 16 factors well but the array holds 8.
    Array1<c8> a = random_complex(30030, 5);
    for (i4 n : {2729, 30030, 0})
        kstr_test::expect_fatal_naming([&] { fftcc(a, n); }, "n=" + std::to_string(n), "fftcc");
    kstr_test::expect_fatal_naming([&] { fft1d(a, 2729, -1); }, "n=2729", "fft1d");
    Array1<c8> b = random_complex(8, 5);
    kstr_test::expect_fatal_naming([&] { fftcc(b, 16); }, "n=16", "short array");
}

TEST(Fft, MillionPointPowerOfTwoTransformsAnImpulse) {
    const i4 n = 1 << 20;
    Array1<c8> a;
    a.allocate(n);
    // The impulse sits at sample 1 counted from 0, so that the bins turn through a full circle; at
    // sample 0 they would all equal 1. The expected answer needs the remaining samples to be zero
    // as allocated.
    a(2) = c8(1.0f, 0.0f);   // exp(+2 pi i k / n) at bin k
    fftcc(a, n);
    double err = 0.0;
    // A stride of 997 looks at about 1050 bins. The expected values have magnitude 1, so the
    // absolute error is also the relative one.
    for (i4 k = 0; k < n; k += 997) err = std::max(err, std::abs(cd(a(k + 1).real(), a(k + 1).imag()) -
                                                                 std::polar(1.0, 2.0 * M_PI * k / n)));
    EXPECT_LT(err, 1e-5);
}

// ---------------------------------------------------------------------------
namespace {
// Evaluates f at times counted from 0, so x(1) is f(0); max_diff applies the same shift.
Array1<r4> sampled(i4 n, const std::function<double(double)>& f) {
    Array1<r4> x;
    x.allocate(n);
    for (i4 j = 1; j <= n; ++j) x(j) = static_cast<r4>(f(j - 1));
    return x;
}
double max_diff(const Array1<r4>& x, const std::function<double(double)>& f) {
    double e = 0.0;
    for (i4 j = 1; j <= x.size(); ++j) e = std::max(e, std::fabs(x(j) - f(j - 1)));
    return e;
}
}  // namespace

TEST(Hilbfft, ExactBinCosineBecomesSineAndEnvelopeIsItsAmplitude) {
    for (i4 n : {64, 63, 100}) {
        // Five whole cycles fit in n samples, so the cosine occupies one bin and its mirror
        // without leakage. The lengths cover even and odd n.
        const double A = 2.5, w = 2.0 * M_PI * 5 / n;
        Array1<r4> h = sampled(n, [&](double t) { return A * std::cos(w * t); });
        Array1<r4> e = h.clone();
        hilbfft(h, n, false);
        hilbfft(e, n, true);
        EXPECT_LT(max_diff(h, [&](double t) { return A * std::sin(w * t); }), 1e-5 * A) << "n=" << n;
        EXPECT_LT(max_diff(e, [&](double) { return A; }), 1e-5 * A) << "n=" << n;
    }
}

TEST(Hilbfft, AmplitudeModulationGivesItsModulation) {
    const i4 n = 256;
    // The product has its lines at 37, 40 and 43 cycles, well inside 0 to 128, so the envelope is
    // the modulation itself. That stays between 0.5 and 1.5, and taking the magnitude changes
    // nothing.
    const double wm = 2.0 * M_PI * 3 / n, wc = 2.0 * M_PI * 40 / n;
    Array1<r4> x = sampled(n, [&](double t) { return (1.0 + 0.5 * std::cos(wm * t)) * std::cos(wc * t); });
    hilbfft(x, n, true);
    EXPECT_LT(max_diff(x, [&](double t) { return 1.0 + 0.5 * std::cos(wm * t); }), 2e-5);
}

TEST(Hilbfft, ConstantAndNyquistHaveNoHilbertTransform) {
    const i4 n = 64;
    Array1<r4> c = sampled(n, [](double) { return 3.0; });
    Array1<r4> e = c.clone();
    hilbfft(c, n, false);
    EXPECT_LT(max_diff(c, [](double) { return 0.0; }), 1e-6);
    hilbfft(e, n, true);   // |x| since the transform is zero
    EXPECT_LT(max_diff(e, [](double) { return 3.0; }), 1e-5);
    // Alternates 1 and -1, which is the bin n / 2 = 32. Like the constant in bin 0 it has no
    // separate mirror bin, and its transform is zero.
    Array1<r4> ny = sampled(n, [](double t) { return (static_cast<int>(t) % 2) ? -1.0 : 1.0; });
    hilbfft(ny, n, false);
    EXPECT_LT(max_diff(ny, [](double) { return 0.0; }), 1e-6);
}

TEST(Hilbfft, SingleSampleEnvelopeIsItsMagnitude) {
    Array1<r4> x;
    x.allocate(1);
    x(1) = -1.5f;
    hilbfft(x, 1, true);
    EXPECT_EQ(x(1), 1.5f);
    // Set again because the envelope call has overwritten the sample.
    x(1) = -1.5f;
    hilbfft(x, 1, false);
    EXPECT_EQ(x(1), 0.0f);
}
