// Trace tools: the band-pass on exact-bin sinusoids, the FFT-length ladder,
// trace math, first-arrival windows, shifts, mutes and padding, each as a
// table of the cases that matter with hand-computed results.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module_inversion.hpp"
#include "test_support.hpp"

namespace inv = module_inversion;
using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::r4;

namespace {

// Runs trace and gather routines on small hand-built arrays and compares the results with values
// worked out by hand. Tests mostly loop over a table of rows, build a fresh input per row because
// many routines work in place, and check the output through expect_values or sample by sample.
// Indices start at 1, and in gathers the first index is the sample and the second the trace. The
// band-pass gain and window tests go through gain, which must call nextpow2_1d before the filter
// because the window length follows from it. Refused input goes through expect_fatal_naming
// together with text the message has to contain.
Array1<r4> vec(std::initializer_list<double> v) {
    Array1<r4> a;
    a.allocate(static_cast<kstr::i8>(v.size()));
    kstr::i8 k = 1;
    for (double x : v) a(k++) = static_cast<r4>(x);
    return a;
}

// Widening to double is exact, so the result can be compared with == against tables written as
// double.
std::vector<double> values(const Array1<r4>& a) { return std::vector<double>(a.begin(), a.end()); }

// The size check must come first, since the loop would otherwise index past the end of a. A failed
// ASSERT leaves only this helper, so the calling test carries on. With tol 0 the match has to be
// exact, which suits values a 32-bit float holds exactly, such as 0.25, but not 0.1.
void expect_values(const Array1<r4>& a, std::initializer_list<double> v, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), static_cast<kstr::i8>(v.size())) << what;
    kstr::i8 k = 1;
    for (double x : v) {
        EXPECT_NEAR(a(k), x, tol) << what << " sample " << k;
        ++k;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
TEST(BandPass, LadderOfExponents) {
    // The pairs straddle powers of two: p is the exponent of the first power strictly above nt, so
    // 63 gives 6 but 64 gives 7. The last row shows the cap, as 100000 would need 17 and gets 14.
    const struct { i4 nt, p; } rows[] = {{32, 6}, {63, 6}, {64, 7}, {1023, 10}, {1024, 11},
                                         {2000, 11}, {8191, 13}, {8192, 14}, {100000, 14}};
    for (const auto& r : rows) {
        i4 p = 0;
        inv::nextpow2_1d(r.nt, p);
        EXPECT_EQ(p, r.p) << "nt=" << r.nt;
    }
    // 31 lies just below 32, the shortest length in the table. The filter has to refuse it with
    // the same text as the exponent routine.
    i4 p = 0;
    kstr_test::expect_fatal_naming([&] { inv::nextpow2_1d(31, p); }, "Samples Too Small, Check Time Samples...");
    Array1<r4> x, y, w;
    x.allocate(31);
    y.allocate(31);
    w.allocate(256);
    kstr_test::expect_fatal_naming([&] { inv::bp_filter1(x, y, w, 31, 0.004f, 1, 2, 3, 4); },
                                   "Samples Too Small, Check Time Samples...");
}

namespace {
// Gain of bp_filter1 on cos(2 pi k t / nfft), measured away from the trace
// ends, where the truncation of the trace does not reach.
double gain(i4 nt, r4 dt, i4 bin, r4 f1, r4 f2, r4 f3, r4 f4, Array1<r4>* window = nullptr) {
    i4 p = 0;
    inv::nextpow2_1d(nt, p);
    // The transform has four times 2^p points: nt = 2000 gives p = 11 and 4 * 2048 = 8192. The
    // window w must have this length, one weight per frequency index.
    const i4 nfft = 4 << p;
    Array1<r4> x, y, w;
    x.allocate(nt);
    y.allocate(nt);
    w.allocate(nfft);
    // Using t - 1 puts phase zero on sample 1. The wave completes a whole number of cycles in nfft
    // samples, so its frequency sits exactly on one bin and meets a single window weight.
    for (i4 t = 1; t <= nt; ++t) x(t) = static_cast<r4>(std::cos(2.0 * M_PI * bin * (t - 1) / nfft));
    inv::bp_filter1(x, y, w, nt, dt, f1, f2, f3, f4);
    double num = 0.0, den = 0.0;
    // The gain is the least-squares factor between y and x over the middle half, samples 500 to
    // 1500 for nt = 2000. It measures the in-phase part, so a filter that shifted the phase would
    // also lower it.
    for (i4 t = nt / 4; t <= 3 * nt / 4; ++t) {
        num += static_cast<double>(y(t)) * x(t);
        den += static_cast<double>(x(t)) * x(t);
    }
    // Moving the window out is possible here because w is not read again. Callers that want only
    // the gain leave the pointer null.
    if (window) *window = std::move(w);
    return num / den;
}
}  // namespace

TEST(BandPass, ExactBinSinusoidsPassStopAndRamp) {
    // nt = 2000, dt = 2 ms: nfft = 8192, bins of 1/(8192*0.002) Hz; the
    // corners give i1 = 101, i2 = 265, i3 = 601, i4 = 765 (ramps of 164 bins);
    // frequency index k lies in bin k + 1.
    const i4 nt = 2000;
    const r4 dt = 0.002f, df = 1.0f / (8192 * dt);
    // The extra half bin keeps the corners away from whole bin numbers, so single-precision
    // rounding in the division by df cannot push a corner to the neighbouring index.
    const r4 f1 = 100 * df + 0.5f * df, f2 = 264 * df + 0.5f * df, f3 = 600 * df + 0.5f * df,
             f4 = 764 * df + 0.5f * df;
    // Bin 183 is index 184; the first ramp starts at i1 + 1 = 102, so it has covered 82 of 164
    // steps and the weight is sin(pi/4), about 0.707. Bin 682 is index 683, 82 steps after i3 =
    // 601, and falls to the same value.
    const struct { i4 bin; double g, tol; const char* what; } rows[] = {
        {432, 1.0, 1e-4, "pass band"},
        {300, 1.0, 1e-4, "pass band near f2"},
        {20, 0.0, 1e-4, "below f1"},
        {1200, 0.0, 1e-4, "above f4"},
        {183, std::sin(M_PI / 4), 1e-4, "first ramp middle"},
        {682, std::sin(M_PI / 4), 1e-4, "second ramp middle"},
    };
    for (const auto& r : rows) EXPECT_NEAR(gain(nt, dt, r.bin, f1, f2, f3, f4), r.g, r.tol) << r.what;
}

TEST(BandPass, WindowIsSymmetricWithExactRampEnds) {
    Array1<r4> w;
    const r4 dt = 0.004f, df = 1.0f / (256 * dt);   // nt = 40: nfft = 256
    // The returned gain is ignored, as this test needs only the window. The sinusoid's bin
    // therefore does not matter.
    gain(40, dt, 3, 2.5f * df, 10.5f * df, 20.5f * df, 30.5f * df, &w);
    ASSERT_EQ(w.size(), 256);
    // Bin k sits at index k + 1 and its negative frequency at index 257 - k, so partners add up to
    // 258. Equal weights on both keep the filtered trace real. Index 129, the Nyquist bin, is its
    // own partner.
    for (i4 j = 2; j <= 256; ++j) EXPECT_EQ(w(j), w(256 + 2 - j)) << "bin " << j;
    // i1 = 3, i2 = 11, i3 = 21, i4 = 31.
    EXPECT_EQ(w(1), 0.0f);
    EXPECT_EQ(w(3), 0.0f);
    EXPECT_EQ(w(4), 0.0f);   // first ramp value sin(0)
    EXPECT_NEAR(w(8), std::sin(M_PI * 4 / 16), 1e-6);
    // The ramp ends one step short of full height: at index 11 it has made 7 of 8 steps, and the
    // value 1 starts at index 12. Exact equality holds only if the routine uses the same
    // single-precision pi and order of operations.
    EXPECT_EQ(w(11), std::sin(3.1415927f * 7 / 16));
    EXPECT_EQ(w(12), 1.0f);
    EXPECT_EQ(w(21), 1.0f);
    // A tolerance is needed because the cosine of a rounded pi/2 is a tiny number rather than
    // exactly 0.
    EXPECT_NEAR(w(31), 0.0f, 1e-7);
    EXPECT_EQ(w(32), 0.0f);
    // Equal corners: a step from 0 to 1 after bin i2 and from 1 to 0 after i3.
    gain(40, dt, 3, 5.5f * df, 5.5f * df, 9.5f * df, 9.5f * df, &w);
    // Here i1 = i2 = 6 and i3 = i4 = 10, so both ramps have zero width. Evaluating the ramp
    // formula would divide by i2 - i1 = 0.
    EXPECT_EQ(w(6), 0.0f);
    EXPECT_EQ(w(7), 1.0f);
    EXPECT_EQ(w(10), 1.0f);
    EXPECT_EQ(w(11), 0.0f);
}

TEST(BandPass, AllPassReturnsTheTrace) {
    const i4 nt = 300;
    Array1<r4> x, y, w;
    x.allocate(nt);
    y.allocate(nt);
    // For nt = 300 the exponent is 9, so the transform length is 4 * 512 = 2048.
    w.allocate(4 * 512);
    for (i4 t = 1; t <= nt; ++t) x(t) = static_cast<r4>(std::sin(0.37 * t) + 0.1 * t / nt);
    // The negative lower corners let zero frequency through, which the trend in x needs, and 1000
    // Hz lies above the 125 Hz Nyquist frequency of a 4 ms interval. No bin is left to be damped.
    inv::bp_filter1(x, y, w, nt, 0.004f, -1.0f, -1.0f, 1000.0f, 1000.0f);
    for (i4 t = 1; t <= nt; ++t) EXPECT_NEAR(y(t), x(t), 1e-5) << t;
}

// ---------------------------------------------------------------------------
TEST(TraceMath, IntegrationNormsAndPeaks) {
    Array1<r4> y;
    y.allocate(4);
    inv::d_integer1d_1(vec({1, -1, 1, -1}), 4, y);
    expect_values(y, {1, 0, 1, 0}, 0, "d_integer1d_1");

    Array2<r4> x, g;
    x.allocate(4, 2);
    g.allocate(4, 2);
    const double col2[] = {2, -4, 1, 0};
    for (i4 k = 1; k <= 4; ++k) { x(k, 1) = 1.0f; x(k, 2) = static_cast<r4>(col2[k - 1]); }
    // With no integrations the samples are just divided by their number, 4. Trace 1 proves it is
    // the count and not the peak, because its peak is 1 and the result is 0.25.
    inv::d_integer2d_n(x, 4, 2, g, 0);
    for (i4 k = 1; k <= 4; ++k) { EXPECT_FLOAT_EQ(g(k, 1), 0.25f); EXPECT_FLOAT_EQ(g(k, 2), col2[k - 1] / 4); }
    inv::d_integer2d_n(x, 4, 2, g, 2);
    // Trace 1: (1,2,3,4)/4 -> running sum (.25,.75,1.5,2.5)/2.5.
    const double t1[] = {0.1, 0.3, 0.6, 1.0};
    for (i4 k = 1; k <= 4; ++k) EXPECT_NEAR(g(k, 1), t1[k - 1], 1e-6) << k;

    r4 s = 0;
    inv::dotp_1d(vec({1, 2, 3}), vec({4, -5, 6}), 3, s);
    EXPECT_EQ(s, 12.0f);
    // A length of 0 must still write the result, since s holds 12 from the call before.
    inv::dotp_1d(vec({1}), vec({1}), 0, s);
    EXPECT_EQ(s, 0.0f);
    inv::norm_2(vec({3, 4}), 2, s);
    EXPECT_EQ(s, 5.0f);

    // k0 is preset to -7, so the single-sample row requires the routine to leave it alone. Four
    // equal samples have a mean index of 2.5 and give 3.
    const struct { std::vector<double> x; i4 k0; } centroid[] = {{{1, 1, 1, 1}, 3}, {{0, 0, 4, 0}, 3}, {{5}, -7}};
    for (const auto& r : centroid) {
        Array1<r4> a;
        a.allocate(static_cast<kstr::i8>(r.x.size()));
        for (std::size_t k = 0; k < r.x.size(); ++k) a(k + 1) = static_cast<r4>(r.x[k]);
        i4 k0 = -7;
        inv::centroid_1d(a, static_cast<i4>(r.x.size()), k0);
        EXPECT_EQ(k0, r.k0);
    }
    // Height decides here: peaks of 0.95 and 0.9 return their index, while 0.8 leaves the preset
    // -7. A single sample is not accepted even at 0.9.
    const struct { std::vector<double> x; i4 k0; } peak[] = {
        {{0.5, 0.9, 0.95, 0.7}, 3}, {{0.9, 0.5}, 1}, {{0.1, 0.8, 0.2}, -7}, {{0.9}, -7}};
    for (const auto& r : peak) {
        Array1<r4> a;
        a.allocate(static_cast<kstr::i8>(r.x.size()));
        for (std::size_t k = 0; k < r.x.size(); ++k) a(k + 1) = static_cast<r4>(r.x[k]);
        i4 k0 = -7;
        inv::mx_peak_1d(a, static_cast<i4>(r.x.size()), k0);
        EXPECT_EQ(k0, r.k0);
    }
}

TEST(TraceMath, CorrelationsAndLagAxis) {
    const Array1<r4> x = vec({1, 2, 3, 4}), y = vec({0, 1, 0, -1});
    // Lags 4 and -9 leave no overlap between traces of 4 samples. The result must then be written
    // as 0, replacing the preset 99.
    const struct { i4 lag; double c; } rows[] = {{0, -2}, {1, 3 - 1 * 0 - 0}, {-1, 1 * 1 + 3 * -1 + 0}, {4, 0}, {-9, 0}};
    for (const auto& r : rows) {
        r4 c = 99;
        inv::xcorr_1d(x, y, 4, r.lag, c);
        // lag 1: x(2)y(1)+x(3)y(2)+x(4)y(3) = 0+3+0; lag -1: x(1)y(2)+x(2)y(3)+x(3)y(4) = 1+0-3.
        EXPECT_EQ(c, r.c) << "lag " << r.lag;
    }
    r4 d = 0;
    inv::dotp_1d(x, y, 4, d);
    r4 c0 = 0;
    inv::xcorr_1d(x, y, 4, 0, c0);
    EXPECT_EQ(c0, d);

    Array1<r4> tau;
    tau.allocate(11);
    // The axis runs from -5 dt to 5 dt whatever the number of lags, so the step is 10 dt / (count
    // - 1): 0.004 for 11 lags and 0.008 for 6.
    inv::tau_cal_1d(5, 11, 0.004f, tau);
    for (i4 i = 1; i <= 11; ++i) EXPECT_NEAR(tau(i), -0.02 + 0.004 * (i - 1), 1e-7) << i;
    tau.allocate(6);
    inv::tau_cal_1d(5, 6, 0.004f, tau);
    for (i4 i = 1; i <= 6; ++i) EXPECT_NEAR(tau(i), -0.02 + 0.008 * (i - 1), 1e-7) << i;
    tau.allocate(1);
    inv::tau_cal_1d(5, 1, 0.004f, tau);   // one lag: its value is the first, no division by zero
    EXPECT_FLOAT_EQ(tau(1), -0.02f);

    Array1<r4> cc;
    const Array1<r4> t = vec({0.5, -1, 2, 0.25, 1});
    inv::xcorr_1d_cor(t, t, 5, cc);
    ASSERT_EQ(cc.size(), 9);
    EXPECT_NEAR(cc(5), 1.0, 1e-6);
    // An autocorrelation cannot exceed its zero-lag value, which is entry n = 5. Dividing by the
    // trace energy, 0.25 + 1 + 4 + 0.0625 + 1 = 6.3125, makes that entry 1.
    for (i4 i = 1; i <= 9; ++i) EXPECT_LE(cc(i), cc(5));
    // Entry i holds lag i-n: entry 4 is lag -1, x(k-1) y(k) summed.
    EXPECT_NEAR(cc(4), (0.5 * -1 + -1 * 2 + 2 * 0.25 + 0.25 * 1) / 6.3125, 1e-6);

    const struct { std::vector<double> a, b; i4 lag; } lags[] = {
        {{0, 0, 0, 0, 1, 2, 0, 0}, {0, 1, 2, 0, 0, 0, 0, 0}, 3},    // a = b delayed by 3
        {{0, 1, 2, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 2, 0, 0}, -3},
        {{5}, {2}, 0},
        {{0, 0, 0}, {1, 2, 3}, -2},                                  // all zero: the first lag
    };
    for (const auto& r : lags) {
        Array1<r4> a, b;
        a.allocate(static_cast<kstr::i8>(r.a.size()));
        b.allocate(static_cast<kstr::i8>(r.b.size()));
        for (std::size_t k = 0; k < r.a.size(); ++k) { a(k + 1) = r.a[k]; b(k + 1) = r.b[k]; }
        i4 lag = 99;
        inv::xcorr_1dlag(a, b, static_cast<i4>(r.a.size()), lag);
        EXPECT_EQ(lag, r.lag);
    }
}

// ---------------------------------------------------------------------------
TEST(Windows, FirstArrivalWindowAroundThePick) {
    const i4 nt = 100;
    Array2<r4> d;
    d.allocate(nt, 3);
    // The small background makes the window visible: away from the pick, a sample ends up as 0.001
    // times its weight. Trace 2 is not set here, so the test relies on allocate leaving it zero.
    for (i4 i = 1; i <= nt; ++i) { d(i, 1) = 0.001f; d(i, 3) = 0.001f; }
    d(50, 1) = 1.0f;   // pick 50
    // Trace 2 all zero: pick 0, plateau [-2, 8].  Trace 3 flat top 50..52.
    d(50, 3) = d(51, 3) = d(52, 3) = 1.0f;
    inv::csg_mute_2d(d, nt, 3, 10);
    // With width 10 the plateau runs from pick - 2 to pick + 8, samples 48 to 58. Outside it the
    // weight is exp(-x^2 / 18), x being the distance to the nearer edge: sample 45 is 3 away,
    // giving exp(-9/18).
    const struct { i4 i; double w; } rows[] = {{45, std::exp(-9.0 / 18)}, {47, std::exp(-1.0 / 18)}, {48, 1},
                                               {58, 1}, {59, std::exp(-1.0 / 18)}, {61, std::exp(-9.0 / 18)}};
    for (const auto& r : rows) EXPECT_NEAR(d(r.i, 1), 0.001 * r.w, 1e-9) << "sample " << r.i;
    EXPECT_EQ(d(50, 1), 1.0f);
    for (i4 i = 1; i <= nt; ++i) EXPECT_EQ(d(i, 2), 0.0f);
    // Flat top picked at its last sample (52): plateau 50..60.
    EXPECT_EQ(d(60, 3), 0.001f);
    EXPECT_NEAR(d(61, 3), 0.001 * std::exp(-1.0 / 18), 1e-9);
    EXPECT_NEAR(d(49, 3), 0.001 * std::exp(-1.0 / 18), 1e-9);

    // Traveltime window: 0.1234 / 0.004 = 30.85 -> pick 30, plateau 28..38.
    Array2<r4> e;
    e.allocate(nt, 2);
    for (i4 i = 1; i <= nt; ++i) e(i, 1) = e(i, 2) = 1.0f;
    // The quotient is cut towards zero: -0.001 / 0.004 = -0.25 gives pick 0. Rounding down would
    // give -1 and end the plateau at 7, which the check on sample 8 rules out.
    inv::csg_mute_tt(e, nt, 2, 10, vec({0.1234, -0.001}), 0.004f);
    EXPECT_EQ(e(28, 1), 1.0f);
    EXPECT_EQ(e(38, 1), 1.0f);
    EXPECT_NEAR(e(27, 1), std::exp(-1.0 / 18), 1e-6);
    EXPECT_EQ(e(8, 2), 1.0f);   // pick 0: plateau [-2, 8]
    EXPECT_NEAR(e(9, 2), std::exp(-1.0 / 18), 1e-6);

    // Zero-width plateau: 1 on the plateau sample, 0 elsewhere (no 0/0).
    Array1<r4> w;
    inv::tapering_1d(w, 4.0f, 4.0f, 7);
    expect_values(w, {0, 0, 0, 1, 0, 0, 0}, 0, "zero-width plateau");
    inv::tapering_1d(w, 3.0f, 1.0f, 4);   // empty plateau: left flank about 3, right about 1
    // The spread is 0.3 times the plateau width, here 0.3 * 2 = 0.6, just as width 10 gives 3 and
    // the divisor 18 above. Samples 1 and 2 lie below 3 and use the left flank; samples 3 and 4
    // use the right one, at distances 2 and 3 from 1.
    const double sg2 = 2 * 0.6f * 0.6f;
    expect_values(w, {std::exp(-4 / sg2), std::exp(-1 / sg2), std::exp(-4 / sg2), std::exp(-9 / sg2)}, 1e-6,
                  "empty plateau");
}

TEST(Windows, ShiftsDerivativeAndTraceZeroing) {
    // A positive shift moves samples later and a negative one earlier, with zeros filling the gap.
    // Shifts of the trace length or more clear the trace.
    const struct { i4 s; std::initializer_list<double> out; } rows[] = {
        {2, {0, 0, 1, 2, 3}}, {-2, {3, 4, 5, 0, 0}}, {0, {1, 2, 3, 4, 5}}, {5, {0, 0, 0, 0, 0}}, {-7, {0, 0, 0, 0, 0}}};
    for (const auto& r : rows) {
        Array1<r4> a = vec({1, 2, 3, 4, 5});
        inv::data_shift_1d(a, 5, r.s);
        expect_values(a, r.out, 0, "data_shift_1d " + std::to_string(r.s));
    }
    Array1<r4> d = vec({1, 3, 6});
    // Forward differences over dt give (3 - 1) / 0.5 = 4 and (6 - 3) / 0.5 = 6. The last sample
    // has no successor and repeats the 6. With n = 1 there is no difference to take, and the trace
    // must stay as it was.
    inv::data_der_1d(d, 3, 0.5f);
    expect_values(d, {4, 6, 6}, 0, "data_der_1d");
    d = vec({1, 3, 6});
    inv::data_der_1d(d, 1, 0.5f);
    expect_values(d, {1, 3, 6}, 0, "data_der_1d n=1");

    Array2<r4> g;
    g.allocate(2, 4);
    g.fill(1.0f);
    // Shot 2 at 100 has offsets 50, 50, 60 and 0, so only trace 3 exceeds 50. Using shot 1 at 0 by
    // mistake would also clear traces 2 and 4.
    inv::window_shot_2d(g, 2, 4, 2, vec({0, 100}), vec({50, 150, 160, 100}), 50.0f);
    EXPECT_EQ(g(1, 1), 1.0f);   // exactly offmax: kept
    EXPECT_EQ(g(2, 2), 1.0f);
    EXPECT_EQ(g(1, 3), 0.0f);
    EXPECT_EQ(g(2, 3), 0.0f);
    EXPECT_EQ(g(1, 4), 1.0f);

    // The cleared traces run from is - ncut + 1 to is + ncut - 1, clipped to the gather: is 5 with
    // ncut 3 asks for 3 to 7 and clears 3 to 5. An ncut of 0 clears nothing.
    const struct { i4 is, ncut; std::vector<int> zero; } cuts[] = {{3, 1, {3}}, {3, 0, {}}, {1, 2, {1, 2}},
                                                                   {5, 3, {3, 4, 5}}};
    for (const auto& r : cuts) {
        Array2<r4> a, b;
        // The two gathers differ in trace length, and the checks below read the last sample of
        // each, so clearing b by the length of a would be noticed.
        a.allocate(2, 5);
        b.allocate(3, 5);
        a.fill(1.0f);
        b.fill(1.0f);
        inv::csg_cut_2d(a, b, 2, 5, r.is, r.ncut);
        for (int tr = 1; tr <= 5; ++tr) {
            const bool z = std::find(r.zero.begin(), r.zero.end(), tr) != r.zero.end();
            EXPECT_EQ(a(2, tr), z ? 0.0f : 1.0f) << "is " << r.is << " ncut " << r.ncut << " trace " << tr;
            EXPECT_EQ(b(3, tr), z ? 0.0f : 1.0f);
        }
    }
    Array2<r4> a, b;
    a.allocate(2, 4);
    b.allocate(2, 4);
    a.fill(1.0f);
    b.fill(1.0f);
    inv::csg_cut_2d0(a, b, 2, 4, 2);
    // The entries were filled with 1, so the sum is 0 only if the four samples of traces 1 and 2
    // were cleared in both gathers.
    EXPECT_EQ(a(1, 1) + a(1, 2) + b(2, 1) + b(2, 2), 0.0f);
    EXPECT_EQ(a(1, 3) + b(2, 4), 2.0f);
}

// ---------------------------------------------------------------------------
TEST(Helpers, ShiftsClipToTheTrace) {
    // Forward moves samples earlier and backward moves them later; a negative n reverses the
    // direction, so forward by -1 equals backward by 1.
    const struct { const char* op; i4 n; std::initializer_list<double> out; } rows[] = {
        {"fwd", 2, {3, 4, 5, 0, 0}}, {"bwd", 2, {0, 0, 1, 2, 3}},   {"fwd", 0, {1, 2, 3, 4, 5}},
        {"bwd", 5, {0, 0, 0, 0, 0}}, {"fwd", 9, {0, 0, 0, 0, 0}},   {"fwd", -1, {0, 1, 2, 3, 4}},
        {"bwd", -2, {3, 4, 5, 0, 0}}, {"bwd", -99, {0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        const std::string what = std::string(r.op) + " " + std::to_string(r.n);
        Array1<r4> self = vec({1, 2, 3, 4, 5});
        Array1<r4> other = vec({9, 9, 9, 9, 9, 9, 9});   // longer: samples 6, 7 untouched
        const Array1<r4> src = vec({1, 2, 3, 4, 5});
        if (r.op[0] == 'f') {
            inv::shift_forward_self(self, r.n);
            inv::shift_forward_other(src, other, r.n);
        } else {
            inv::shift_backward_self(self, r.n);
            inv::shift_backward_other(src, other, r.n);
        }
        expect_values(self, r.out, 0, what + " self");
        std::vector<double> o = values(other);
        EXPECT_EQ(std::vector<double>(o.begin(), o.begin() + 5), std::vector<double>(r.out)) << what;
        EXPECT_EQ(o[5] + o[6], 18.0) << what;
    }
    // Forward then backward restores n+1..nt and zeroes 1..n.
    Array1<r4> a = vec({1, 2, 3, 4, 5});
    inv::shift_forward_self(a, 2);
    inv::shift_backward_self(a, 2);
    expect_values(a, {0, 0, 3, 4, 5}, 0, "forward then backward");

    Array1<r4> s;
    s.allocate(3);
    // The destination holds 3 samples and the source 4, and a destination shorter than the source
    // must be refused.
    kstr_test::expect_fatal_naming([&] { inv::shift_backward_other(vec({1, 2, 3, 4}), s, 1); }, "shift_backward_other");
}

TEST(Helpers, MutesClipToTheTrace) {
    const Array1<r4> w = vec({0.5, 0.25}), none;
    // The taper runs away from the kept part: mute_after puts w(1) on sample n + 1, mute_before on
    // sample n - 1. Weights falling outside the trace are skipped but still counted, so mute_after
    // with n = -1 puts w(1) on sample 0 and w(2) = 0.25 on sample 1. An empty taper cuts sharply.
    const struct { bool after; i4 n; const Array1<r4>* w; std::initializer_list<double> out; } rows[] = {
        {true, 2, &w, {1, 1, 0.5, 0.25, 0, 0}},  {true, 2, &none, {1, 1, 0, 0, 0, 0}},
        {true, 5, &w, {1, 1, 1, 1, 1, 0.5}},     {true, 6, &w, {1, 1, 1, 1, 1, 1}},
        {true, -1, &w, {0.25, 0, 0, 0, 0, 0}},   {false, 5, &w, {0, 0, 0.25, 0.5, 1, 1}},
        {false, 3, &w, {0.25, 0.5, 1, 1, 1, 1}}, {false, 4, &none, {0, 0, 0, 1, 1, 1}},
        {false, 2, &w, {0.5, 1, 1, 1, 1, 1}},    {false, 9, &w, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        Array1<r4> a = vec({1, 1, 1, 1, 1, 1});
        if (r.after) inv::mute_after(a, r.n, *r.w);
        else inv::mute_before(a, r.n, *r.w);
        expect_values(a, r.out, 0, std::string(r.after ? "mute_after " : "mute_before ") + std::to_string(r.n) +
                                       " m=" + std::to_string(r.w->size()));
    }
}

TEST(Helpers, PaddingTimesClampsNormsAndIndex) {
    Array2<r4> a, b;
    a.allocate(3, 2);
    b.allocate(6, 2);
    for (i4 k = 1; k <= 3; ++k) { a(k, 1) = k; a(k, 2) = 10 * k; }
    b.fill(-1.0f);
    // The three samples land on 3 to 5 of the longer trace; the -1 fill shows that samples outside
    // this range are left untouched rather than zeroed.
    inv::pad_time_gather(a, b, 3, 5);
    const double want[] = {-1, -1, 1, 2, 3, -1};
    for (i4 k = 1; k <= 6; ++k) EXPECT_EQ(b(k, 1), want[k - 1]) << k;
    EXPECT_EQ(b(5, 2), 30.0f);
    // The range 4 to 7 has a length other than 3 and also runs past the 6 samples of b. The range
    // 1 to 4 fits b but asks for four samples where a has three.
    kstr_test::expect_fatal_naming([&] { inv::pad_time_gather(a, b, 4, 7); }, "it2=7");
    kstr_test::expect_fatal_naming([&] { inv::pad_time_gather(a, b, 1, 4); }, "pad_time_gather");

    Array1<r4> u;
    u.allocate(2);
    // The last two arguments have no effect on the result: u receives as many leading samples as
    // it can hold.
    inv::unpad_time_trace(vec({7, 8, 9}), u, 99, -5);
    expect_values(u, {7, 8}, 0, "unpad_time_trace");

    Array2<r4> t;
    Array2<i4> it;
    t.allocate(2, 2);
    it.allocate(2, 2);
    t(1, 1) = 0.0f; t(2, 1) = 0.012f; t(1, 2) = -0.001f; t(2, 2) = 0.0139f;
    // The sample number is floor(t / dt) + 1. A time of 0.0139 gives floor(3.475) + 1 = 4, and
    // -0.001 gives -1 + 1 = 0, so negative times do not share sample 1 with time zero.
    inv::adjust_ttt(t, it, 0.004f, 2, 2);
    EXPECT_EQ(it(1, 1), 1);
    EXPECT_EQ(it(2, 1), 4);
    EXPECT_EQ(it(1, 2), 0);
    EXPECT_EQ(it(2, 2), 4);

    EXPECT_EQ(inv::find_index(vec({1, 2, 3, 2}), 2.0f), 2);
    // No match is reported as 0, which cannot be mistaken for a position because indices start at
    // 1.
    EXPECT_EQ(inv::find_index(vec({1, 2}), 5.0f), 0);

    Array2<r4> c;
    c.allocate(2, 2);
    c(1, 1) = -5; c(2, 1) = 0.5f; c(1, 2) = 7; c(2, 2) = std::nanf("");
    inv::control_value(c, 1.0f, 0.0f);
    EXPECT_EQ(c(1, 1), 0.0f);
    EXPECT_EQ(c(2, 1), 0.5f);
    EXPECT_EQ(c(1, 2), 1.0f);
    EXPECT_EQ(c(2, 2), 1.0f);   // NaN fails the comparison: the upper bound
    // The upper bound is passed before the lower one. With the bounds crossed, upper 0 and lower
    // 2, the lower bound wins for all four values.
    inv::control_value(c, 0.0f, 2.0f);
    for (r4 v : c) EXPECT_EQ(v, 2.0f);

    Array2<r4> n;
    n.allocate(3, 4);
    const double tr[4][3] = {{1, 4, 2}, {0, 0, 0}, {-2, -4, -1}, {3, 3, 3}};
    for (i4 j = 0; j < 4; ++j)
        for (i4 i = 0; i < 3; ++i) n(i + 1, j + 1) = static_cast<r4>(tr[j][i]);
    // The count 3 limits the traces treated, while 999 has no effect. Trace 1 is divided by its
    // maximum 4, and the all-zero trace must stay zero instead of becoming 0/0.
    inv::norm_trace_2d(n, 999, 3);
    EXPECT_FLOAT_EQ(n(2, 1), 1.0f);
    EXPECT_FLOAT_EQ(n(3, 1), 0.5f);
    EXPECT_EQ(n(1, 2), 0.0f);
    EXPECT_FLOAT_EQ(n(1, 3), 2.0f);   // signed maximum -1: the sign flips
    EXPECT_FLOAT_EQ(n(2, 3), 4.0f);
    EXPECT_EQ(n(1, 4), 3.0f);   // beyond ntr: untouched

    r4 dis = -1;
    // The result is a sum of squares without a root: 1 + 4 = 5, the third sample lying beyond n.
    inv::trace_dis_1d(vec({1, 2, 3}), 2, dis);
    EXPECT_EQ(dis, 5.0f);
    inv::trace_dis_1d(vec({1, 2, 3}), 0, dis);
    EXPECT_EQ(dis, 0.0f);
}

TEST(Helpers, RepeatedIntegrationRescales) {
    // The input is overwritten too and ends equal to b. Unlike the 2D routine, zero integrations
    // copy the samples without dividing by their count. One pass gives 1, 2, 3, 4 over its peak 4.
    const struct { i4 nint; std::initializer_list<double> b, a; } rows[] = {
        {1, {0.25, 0.5, 0.75, 1}, {0.25, 0.5, 0.75, 1}},
        {2, {0.1, 0.3, 0.6, 1}, {0.1, 0.3, 0.6, 1}},
        {0, {1, 1, 1, 1}, {1, 1, 1, 1}},
    };
    for (const auto& r : rows) {
        Array1<r4> a = vec({1, 1, 1, 1}), b;
        b.allocate(4);
        inv::d_integer1d_n(a, 4, b, r.nint);
        expect_values(b, r.b, 1e-6, "b nint=" + std::to_string(r.nint));
        expect_values(a, r.a, 1e-6, "a nint=" + std::to_string(r.nint));
    }
    Array1<r4> z = vec({0, 0, 0}), b;
    b.allocate(3);
    // The peak used for rescaling is 0 here, so dividing by it would turn the result into NaN.
    inv::d_integer1d_n(z, 3, b, 2);
    expect_values(b, {0, 0, 0}, 0, "all zero");
}

TEST(BandPass, SamplesPastTheTransformLengthAreZero) {
    // 70000 samples: nfft = 65536, so the last 4464 samples have no transform.
    const i4 nt = 70000;
    Array1<r4> x, y, w;
    x.allocate(nt);
    y.allocate(nt);
    w.allocate(65536);
    x.fill(1.0f);
    // The fill of 5 exposes any sample the filter fails to write, including the tail, which must
    // be set to 0.
    y.fill(5.0f);
    inv::bp_filter1(x, y, w, nt, 0.001f, -1.0f, -1.0f, 1e4f, 1e4f);
    EXPECT_NEAR(y(30000), 1.0f, 1e-4);
    for (i4 t = 65537; t <= nt; ++t) ASSERT_EQ(y(t), 0.0f) << t;
}

TEST(Guards, IntervalsAndSampleNumbersThatWouldNotBeFinite) {
    Array1<r4> d = vec({1, 2, 3});
    kstr_test::expect_fatal_naming([&] { inv::data_der_1d(d, 3, 0.0f); }, "dt=0");
    Array2<r4> g, t;
    Array2<i4> it;
    g.allocate(8, 1);
    t.allocate(1, 1);
    it.allocate(1, 1);
    kstr_test::expect_fatal_naming([&] { inv::csg_mute_tt(g, 8, 1, 2, vec({0.1}), -0.004f); }, "csg_mute_tt");
    // 1e30 / 0.004 is far beyond the range of a 32-bit integer, and converting such a value is
    // undefined in C++, so the routine must refuse it before the conversion.
    t(1, 1) = 1e30f;
    kstr_test::expect_fatal_naming([&] { inv::adjust_ttt(t, it, 0.004f, 1, 1); }, "adjust_ttt: a traveltime");
    Array1<r4> x, y, w;
    x.allocate(32);
    y.allocate(32);
    w.allocate(256);
    kstr_test::expect_fatal_naming([&] { inv::bp_filter1(x, y, w, 32, std::nanf(""), 1, 2, 3, 4); },
                                   "a corner frequency");
    inv::bp_filter1(x, y, w, 32, 0.004f, 1, 2, 3, 4);   // the same call with a sound dt runs
}
