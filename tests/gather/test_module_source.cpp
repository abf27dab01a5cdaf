// Ricker wavelets against the closed form (1 - 2 pi^2 f^2 tau^2) exp(-pi^2 f^2 tau^2),
// their peak, zero crossings and spectral peak; the fit of a wavelet to a
// time axis; the peak finder; refusal of non-positive parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <complex>
#include <string>
#include <vector>

#include "module_source.hpp"
#include "test_support.hpp"

using kstr::Array1;
using kstr::i4;
using kstr::r4;

namespace {

using kstr_test::fatal_message;

// Closed-form Ricker samples normalised to a largest magnitude of 0.5.
std::vector<double> ricker_closed(i4 n, double f, double dt) {
    // The delay puts the peak at sqrt(2) / f, 0.0566 s for 25 Hz. With y = (pi f tau)^2, (0.5 - y)
    // exp(-y) is half the usual Ricker form and equals 0.5 at tau = 0.
    const double t0 = std::sqrt(2.0) / f;
    std::vector<double> s(n);
    double m = 0;
    for (i4 k = 0; k < n; ++k) {
        const double y = std::pow(M_PI * f * (k * dt - t0), 2);
        s[k] = (0.5 - y) * std::exp(-y);
        m = std::max(m, std::fabs(s[k]));
    }
    // Sampling can miss the peak or end before it, so the scale comes from the largest sampled
    // magnitude. With n = 1 the lone sample is negative and becomes -0.5.
    for (double& v : s) v *= 0.5 / m;
    return s;
}

// NW and the vector length agree here. Tests of a short vector raise NW afterwards.
module_datatype::source make_source(i4 nw, r4 freq, r4 dtw) {
    module_datatype::source src;
    src.NW = nw;
    src.FREQ = freq;
    src.DTW = dtw;
    src.wavelet.allocate(nw);
    return src;
}

}  // namespace

TEST(Ricker, MatchesClosedFormAndIsNormalised) {
    struct Case { i4 nw; r4 freq, dtw; };
    const std::vector<Case> cases = {
        {200, 25.0f, 0.001f}, {300, 10.0f, 0.002f}, {100, 40.0f, 0.0005f},
        {7, 15.0f, 0.004f},  // ends before the peak: largest magnitude is a side lobe
        {1, 20.0f, 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "NW=" << c.nw << " FREQ=" << c.freq << " DTW=" << c.dtw);
        module_datatype::source src = make_source(c.nw, c.freq, c.dtw);
        module_source::ricker(src);
        const std::vector<double> ref = ricker_closed(c.nw, c.freq, c.dtw);
        // The peak is taken from the module's own output, so the normalisation is checked apart
        // from the closed form.
        r4 peak = 0;
        for (i4 k = 1; k <= c.nw; ++k) {
            EXPECT_NEAR(src.wavelet(k), ref[k - 1], 2e-6) << "sample " << k;
            EXPECT_LE(std::fabs(src.wavelet(k)), 0.5f + 1e-6f);
            peak = std::max(peak, std::fabs(src.wavelet(k)));
        }
        EXPECT_NEAR(peak, 0.5f, 1e-6f);
    }
}

TEST(Ricker, PeakAtT0AndZeroCrossings) {
    const i4 nw = 200;
    const r4 f = 25.0f, dt = 0.001f;
    module_datatype::source src = make_source(nw, f, dt);
    module_source::ricker(src);
    i4 kmax = 0;
    // kmax is 1-based, so sample k lies at (k - 1) * dt.
    module_source::deter_source_shift(src.wavelet, kmax);
    EXPECT_EQ(kmax, 58);  // t = 0.057, nearest sample to t0 = 0.0566
    EXPECT_NEAR(src.wavelet(58), 0.5f, 1e-6f);
    // Zero crossings at t0 -+ 1/(pi f sqrt 2): negative outside, positive between.
    const double t0 = std::sqrt(2.0) / f, h = 1.0 / (M_PI * f * std::sqrt(2.0));
    // The sign changes where y = 0.5. Here h is 0.0090, so the crossings lie at 0.0476 and 0.0656
    // s, between samples 48 and 49 and between samples 66 and 67. A negative product of neighbours
    // proves the change.
    for (double tc : {t0 - h, t0 + h}) {
        const i4 k = static_cast<i4>(std::floor(tc / dt)) + 1;  // sample at or before tc
        EXPECT_LT(src.wavelet(k) * src.wavelet(k + 1), 0.0f) << "crossing at " << tc;
    }
    EXPECT_LT(src.wavelet(1), 0.0f);
    EXPECT_LT(src.wavelet(100), 0.0f);  // far tail underflows to -0
}

TEST(Ricker, AmplitudeSpectrumPeaksAtFreq) {
    const i4 nw = 4096;
    const r4 f = 25.0f, dt = 0.001f;
    module_datatype::source src = make_source(nw, f, dt);
    module_source::ricker(src);
    i4 best = 0;
    double best_amp = -1;
    // A direct sum over 4096 samples per bin is slow, so the search stops at about twice the
    // expected frequency. Bins are 1 / 4.096 = 0.244 Hz apart, which puts 25 Hz near bin 102 and
    // makes one bin the natural tolerance.
    for (i4 k = 0; k <= 200; ++k) {  // bins up to ~49 Hz
        std::complex<double> s = 0;
        for (i4 j = 0; j < nw; ++j) s += double(src.wavelet(j + 1)) * std::polar(1.0, -2.0 * M_PI * j * k / nw);
        if (std::abs(s) > best_amp) { best_amp = std::abs(s); best = k; }
    }
    const double df = 1.0 / (nw * dt);
    EXPECT_NEAR(best * df, f, df);
}

TEST(Ricker, NonPositiveParametersAreRefusedByName) {
    struct Case { r4 freq, dtw; const char* key; };
    // NaN is in the table because it compares false with everything, so a plain "less than or
    // equal to zero" check would let it through. Infinity is positive but must be refused too.
    const std::vector<Case> cases = {
        {0.0f, 0.001f, "FREQ"}, {-5.0f, 0.001f, "FREQ"}, {NAN, 0.001f, "FREQ"},
        {25.0f, 0.0f, "DTW"},   {25.0f, -0.001f, "DTW"}, {25.0f, INFINITY, "DTW"},
    };
    for (const Case& c : cases) {
        module_datatype::source src = make_source(10, c.freq, c.dtw);
        const std::string msg = fatal_message([&] { module_source::ricker(src); });
        EXPECT_NE(msg.find(c.key), std::string::npos) << "FREQ=" << c.freq << " DTW=" << c.dtw << ": " << msg;
    }
    // Too short a vector is refused, NW = 0 writes nothing.
    module_datatype::source small = make_source(3, 25.0f, 0.001f);
    small.NW = 5;
    EXPECT_THROW(module_source::ricker(small), kstr::fatal_error);
    // Both parameters are invalid, yet no error is expected: an empty wavelet has to return before
    // FREQ and DTW are checked.
    module_datatype::source none = make_source(0, -1.0f, -1.0f);
    module_source::ricker(none);
    EXPECT_EQ(none.wavelet.size(), 0);
}

TEST(Ricker, FarSamplesUnderflowToZeroNotNaN) {
    // Samples so far from t0 that y overflows: zero, never inf*0.
    module_datatype::source src = make_source(4, 25.0f, 1.0e30f);
    module_source::ricker(src);
    // Sample 1 is at time 0, where y = 2 pi^2, about 19.7, gives a tiny negative value. It is the
    // one non-zero sample, so normalising scales it to -0.5.
    EXPECT_EQ(src.wavelet(1), -0.5f);
    for (i4 k = 2; k <= 4; ++k) EXPECT_EQ(src.wavelet(k), 0.0f) << k;
}

TEST(RickerBak, OddLengthCentredScaled) {
    struct Case { i4 n, len; };  // requested count, vector length
    const std::vector<Case> cases = {{40, 40}, {20, 20}, {40, 45}};
    const r4 f0 = 100.0f, dt = 0.001f;  // f0*dt = 0.1: 29 samples, centre 15
    // The reference is not quite symmetric: t0 = 0.01414 s lies slightly after sample 15 at 0.014
    // s. It is normalised over its 29 samples even when fewer are requested.
    const std::vector<double> ref = ricker_closed(29, f0, dt);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " length=" << c.len);
        Array1<r4> w;
        w.allocate(c.len);
        // The elements past n get a known value, so the check below can tell whether the call
        // touches them.
        for (i4 k = c.n + 1; k <= c.len; ++k) w(k) = 7.0f;
        module_source::ricker_bak(w, c.n, f0, dt);
        // A request for 20 cuts the 29-sample wavelet, and one for 40 pads samples 30 to 40 with
        // zeros. The factor 0.001 is the output scale.
        for (i4 k = 1; k <= c.n; ++k) EXPECT_NEAR(w(k), k <= 29 ? 0.001 * ref[k - 1] : 0.0, 2e-9) << k;
        EXPECT_NEAR(w(15), 0.0005f, 1e-9f);
        // The scale applies to the whole vector and not just to the first n samples, so 7 becomes
        // 0.007 in the tail.
        for (i4 k = c.n + 1; k <= c.len; ++k) EXPECT_FLOAT_EQ(w(k), 0.007f) << k;
    }
}

TEST(RickerFc, CreatesTheVector) {
    Array1<r4> w;
    // The arguments run count, interval, frequency, while make_source takes count, frequency,
    // interval. Swapping the last two would still compile.
    module_source::ricker_fc(w, 200, 0.001f, 25.0f);
    ASSERT_EQ(w.size(), 200);
    module_datatype::source src = make_source(200, 25.0f, 0.001f);
    module_source::ricker(src);
    for (i4 k = 1; k <= 200; ++k) EXPECT_EQ(w(k), src.wavelet(k));
    // w is already allocated by the first call, and a second creation must be refused instead of
    // replacing it.
    EXPECT_THROW(module_source::ricker_fc(w, 10, 0.001f, 25.0f), kstr::fatal_error);
    Array1<r4> e;
    // A negative count is treated as zero: the vector ends up allocated but empty.
    module_source::ricker_fc(e, -3, 0.001f, 25.0f);
    EXPECT_TRUE(e.allocated());
    EXPECT_EQ(e.size(), 0);
}

TEST(WaveletExpand, CutsOrPads) {
    Array1<r4> sw;
    sw.allocate(5);
    for (i4 k = 1; k <= 5; ++k) sw(k) = static_cast<r4>(k);
    struct Case { i4 nt; std::vector<r4> want; };
    const std::vector<Case> cases = {{3, {1, 2, 3}}, {8, {1, 2, 3, 4, 5, 0, 0, 0}}, {5, {1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        Array1<r4> w;
        w.allocate(c.nt);
        // The fill value shows that padding is really written as zeros and not left over from
        // allocation.
        w.fill(9.0f);
        module_source::wavelet_expand(sw, w, c.nt);
        EXPECT_EQ(std::vector<r4>(w.begin(), w.end()), c.want) << "nt=" << c.nt;
    }
    // A vector shorter than nt is never written past its end.
    Array1<r4> w2;
    w2.allocate(2);
    // The copy is bounded by the output length as well: of 5 source samples and 8 requested, 2
    // fit.
    module_source::wavelet_expand(sw, w2, 8);
    EXPECT_EQ(std::vector<r4>(w2.begin(), w2.end()), (std::vector<r4>{1, 2}));
}

TEST(DeterSourceShift, FirstLargestSignedSample) {
    struct Case { std::vector<r4> w; i4 want; };
    // A tie goes to the first sample, and -9 does not beat 4 because the sign counts. {-2, -1}
    // would fail if the search started from a maximum of zero. An empty vector gives 1.
    const std::vector<Case> cases = {
        {{0, 3, 3, 1}, 2}, {{-5}, 1}, {{-2, -1}, 2}, {{}, 1}, {{4, -9, 2}, 1},
    };
    for (const Case& c : cases) {
        std::vector<r4> w = c.w;
        // -1 is not a valid result, so a call that leaves ishift unset is caught, also for the
        // empty vector.
        i4 ishift = -1;
        module_source::deter_source_shift(kstr::View<const r4, 1>(w.data(), {static_cast<kstr::i8>(w.size())}), ishift);
        EXPECT_EQ(ishift, c.want);
    }
}

// Every refusal of the wavelet takes the one form of the run's refusals:
// "ERROR: " first, then what is refused, naming the key or the file.
TEST(SourceRefusals, OneFormNamingTheKeyOrFile) {
    const std::string dir = ::testing::TempDir();
    const std::string short_file = dir + "kstr_short_wavelet.bin", missing = dir + "kstr_no_wavelet.bin";
    {
        // The file holds 3 floats against the 300 requested below. It has to be closed before the
        // reader opens it, so that the buffered data is on disk.
        std::FILE* f = std::fopen(short_file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const float w[3] = {0.1f, 0.2f, 0.3f};
        std::fwrite(w, sizeof(float), 3, f);
        std::fclose(f);
    }
    // A file left by an earlier run would make the "missing file" row fail, so it is removed
    // first.
    std::remove(missing.c_str());
    Array1<r4> w;
    w.allocate(300);
    struct Row {
        const char* what;
        std::function<void()> run;
        std::string names;  // the key or file the message must name
        std::string says;
    };
    // The lambdas hold references to the paths and to w, so these must outlive the loop that runs
    // them. The short vector row raises NW to 5 on a vector of 3.
    const std::vector<Row> rows = {
        {"short file", [&] { module_source::read_sourcefile_mpi(short_file, w, 300); }, short_file,
         "holds fewer than 300 samples"},
        {"missing file", [&] { module_source::read_sourcefile_mpi(missing, w, 300); }, missing, "cannot open"},
        {"NW below 1", [&] { module_source::read_sourcefile_mpi(short_file, w, 0); }, short_file, "NW=0"},
        {"FREQ zero", [&] { auto s = make_source(10, 0.0f, 0.001f); module_source::ricker(s); }, "FREQ=0",
         "must be positive"},
        {"DTW negative", [&] { auto s = make_source(10, 25.0f, -0.001f); module_source::ricker(s); }, "DTW=-0.001",
         "must be positive"},
        {"short vector", [&] { auto s = make_source(3, 25.0f, 0.001f); s.NW = 5; module_source::ricker(s); },
         "wavelet vector holds 3", "5 needed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string msg = fatal_message(r.run);
        // rfind with position 0 can match just at the start, so this tests for a prefix and not
        // for the text somewhere in the message.
        EXPECT_EQ(msg.rfind("ERROR: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(r.names), std::string::npos) << msg;
        EXPECT_NE(msg.find(r.says), std::string::npos) << msg;
    }
    std::remove(short_file.c_str());
}
