// FFT convolution and correlation against direct circular sums in double
// precision, impulse responses, lag direction, the kept plans against plans
// made for each call (bit for bit), and concurrent use from threads.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "module_fftw.hpp"

using kstr::Array1;
using kstr::c8;
using kstr::i4;
using kstr::r4;

namespace {

// The generator is rebuilt from the seed on each call, so the same n and seed give the same
// samples, which lets two runs of a test be compared exactly. Operands that must differ get
// different seeds.
Array1<r4> random_trace(i4 n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array1<r4> a;
    a.allocate(n);
    for (i4 k = 1; k <= n; ++k) a(k) = u(g);
    return a;
}

// Zero-padded copy in double, 0-based.
std::vector<double> pad(const Array1<r4>& a, i4 n, i4 nfft) {
    // The assignment shifts from the 1-based Array1 to a 0-based vector. n must not exceed nfft,
    // since p has no room for more.
    std::vector<double> p(nfft, 0.0);
    for (i4 k = 0; k < n; ++k) p[k] = a(k + 1);
    return p;
}

// Circular convolution and correlation of padded sequences at k = 0..nt-1.
std::vector<double> circ_conv(const std::vector<double>& u, const std::vector<double>& v, i4 nt) {
    const i4 n = static_cast<i4>(u.size());
    std::vector<double> y(nt, 0.0);
    // In C++ the remainder of a negative number is negative or zero, so n is added and the
    // remainder taken again. With n = 37, k = 0 and j = 1, -1 % 37 is -1 and the index becomes 36,
    // the last sample.
    for (i4 k = 0; k < nt; ++k)
        for (i4 j = 0; j < n; ++j) y[k] += u[j] * v[((k - j) % n + n) % n];
    return y;
}
// y(lag) = sum_j v(j) u(j + lag): u correlated against v.
std::vector<double> circ_xcorr(const std::vector<double>& u, const std::vector<double>& v, i4 nt) {
    const i4 n = static_cast<i4>(u.size());
    std::vector<double> y(nt, 0.0);
    // j + k is not negative, so one remainder is enough here. Indices from n upwards wrap to the
    // start, as they do in a product of spectra.
    for (i4 k = 0; k < nt; ++k)
        for (i4 j = 0; j < n; ++j) y[k] += v[j] * u[(j + k) % n];
    return y;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// The tolerance grows with the largest reference value and does not drop below 1e-5, so near-zero
// references are not held to an impossible limit. ASSERT_NEAR leaves just this helper at the first
// bad sample; the calling test goes on with its next operation.
void expect_close(const Array1<r4>& y, const std::vector<double>& ref, const char* what) {
    const double tol = 1e-5 * std::max(1.0, max_abs(ref));
    for (std::size_t k = 0; k < ref.size(); ++k)
        ASSERT_NEAR(y(static_cast<i4>(k) + 1), ref[k], tol) << what << " sample " << k + 1;
}

}  // namespace

TEST(Fftw, AllFourOperationsMatchDirectSums) {
    struct Case { i4 nt, nw, nfft; };
    // With a wavelet the linear length is nt + nw - 1, so 37 + 11 - 1 = 47 has no wrap-around. The
    // gf operations take two traces of nt samples and need 73, so the same case does wrap for
    // them. The references are therefore circular sums.
    const std::vector<Case> cases = {
        {37, 11, 47},  // linear length, odd
        {37, 11, 48},  // even, one spare sample
        {37, 11, 37},  // nt = nfft: circular, wrap-around included
        {36, 12, 36},  // even circular
        {20, 20, 39},  // nfft = 2 nt - 1
        {1, 1, 1},     // smallest transform
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nt=" << c.nt << " nw=" << c.nw << " nfft=" << c.nfft);
        const Array1<r4> x = random_trace(c.nt, 1), w = random_trace(c.nw, 2), b = random_trace(c.nt, 3);
        Array1<c8> ws;
        ws.allocate(c.nfft);
        // The spectrum must be made before the two wavelet operations, which take ws in place of w
        // and need the same nfft.
        module_fftw::fft_wavelet(w, ws, c.nw, c.nfft);
        Array1<r4> y;
        y.allocate(c.nt);

        module_fftw::conv_wavelet(x, y, ws, c.nt, c.nfft);
        expect_close(y, circ_conv(pad(x, c.nt, c.nfft), pad(w, c.nw, c.nfft), c.nt), "conv_wavelet");
        module_fftw::xcorr_wavelet(x, y, ws, c.nt, c.nfft);
        expect_close(y, circ_xcorr(pad(x, c.nt, c.nfft), pad(w, c.nw, c.nfft), c.nt), "xcorr_wavelet");
        module_fftw::conv_gf(x, b, y, c.nt, c.nfft);
        expect_close(y, circ_conv(pad(x, c.nt, c.nfft), pad(b, c.nt, c.nfft), c.nt), "conv_gf");
        module_fftw::xcorr_gf(x, b, y, c.nt, c.nfft);
        expect_close(y, circ_xcorr(pad(x, c.nt, c.nfft), pad(b, c.nt, c.nfft), c.nt), "xcorr_gf");
    }
}

TEST(Fftw, WaveletSpectrumIsUnscaledDftAndLeavesTheRest) {
    // nfft / 2 is 7, so the spectrum fills ws(1) to ws(8) and ws(9) to ws(15) must keep the
    // marker.
    const i4 nw = 7, nfft = 15;
    const Array1<r4> w = random_trace(nw, 4);
    Array1<c8> ws;
    ws.allocate(nfft);
    const c8 marker(123.0f, -7.0f);
    for (i4 k = 1; k <= nfft; ++k) ws(k) = marker;
    module_fftw::fft_wavelet(w, ws, nw, nfft);
    for (i4 k = 0; k <= nfft / 2; ++k) {
        double re = 0, im = 0;
        for (i4 j = 0; j < nw; ++j) {
            // The product starts with a double, so j * k / nfft is not an integer division. The
            // negative sign is that of the forward transform.
            const double ph = -2.0 * M_PI * j * k / nfft;
            re += w(j + 1) * std::cos(ph);
            im += w(j + 1) * std::sin(ph);
        }
        EXPECT_NEAR(ws(k + 1).real(), re, 1e-5);
        EXPECT_NEAR(ws(k + 1).imag(), im, 1e-5);
    }
    for (i4 k = nfft / 2 + 2; k <= nfft; ++k) EXPECT_EQ(ws(k), marker);

    // ws still holds the spectrum from the call above, so this shows that the old bins are
    // overwritten with zeros and not just left alone.
    module_fftw::fft_wavelet(w, ws, 0, nfft);  // no samples: zero spectrum
    for (i4 k = 1; k <= nfft / 2 + 1; ++k) EXPECT_EQ(ws(k), c8(0.0f, 0.0f));
}

TEST(Fftw, ImpulseAndAutocorrelation) {
    // nfft = 30 + 9 - 1 = 38 is the shortest length at which neither operation below wraps
    // non-zero samples into the output.
    const i4 nt = 30, nw = 9, nfft = nt + nw - 1;
    const Array1<r4> w = random_trace(nw, 5);
    Array1<c8> ws;
    ws.allocate(nfft);
    module_fftw::fft_wavelet(w, ws, nw, nfft);
    Array1<r4> x, y;
    x.allocate(nt);
    y.allocate(nt);
    // Just the first sample is set; the expected values below depend on the others being zero
    // after allocate.
    x(1) = 1.0f;
    module_fftw::conv_wavelet(x, y, ws, nt, nfft);
    for (i4 k = 1; k <= nt; ++k) EXPECT_NEAR(y(k), k <= nw ? w(k) : 0.0f, 1e-6) << k;
    module_fftw::xcorr_wavelet(x, y, ws, nt, nfft);
    // The impulse at index 0 contributes where j + lag is a multiple of 38. Lag 0 picks w(1); lag
    // 29, the largest, would need j = 9, one past the wavelet's last 0-based index 8.
    for (i4 k = 1; k <= nt; ++k) EXPECT_NEAR(y(k), k == 1 ? w(1) : 0.0f, 1e-6) << k;

    Array1<r4> xw;
    xw.allocate(nt);
    double energy = 0;
    for (i4 k = 1; k <= nw; ++k) { xw(k) = w(k); energy += double(w(k)) * w(k); }
    // The padded wavelet correlated with itself at lag 0 is the sum of its squares, which is the
    // first output sample.
    module_fftw::xcorr_wavelet(xw, y, ws, nt, nfft);
    EXPECT_NEAR(y(1), energy, 1e-5);
}

TEST(Fftw, SwappedTracesGiveNegativeLags) {
    // xcorr_gf(b, a) at lag k is xcorr_gf(a, b) at lag -k.
    const i4 nt = 25, nfft = 2 * nt + 1;
    const Array1<r4> a = random_trace(nt, 6), b = random_trace(nt, 7);
    Array1<r4> y;
    y.allocate(nt);
    module_fftw::xcorr_gf(b, a, y, nt, nfft);
    for (i4 k = 0; k < nt; ++k) {
        double ref = 0;  // sum_j b(j) a(j - k)
        // The sum starts at j = k because a has no samples at negative indices. With nfft = 51 the
        // largest j + k is 24 + 24 = 48, so no wrapped term has to be added.
        for (i4 j = k; j < nt; ++j) ref += double(b(j + 1)) * a(j - k + 1);
        EXPECT_NEAR(y(k + 1), ref, 1e-5) << k;
    }
}

TEST(Fftw, OutputMayAliasInput) {
    const i4 nt = 17, nfft = 33;
    Array1<r4> a = random_trace(nt, 8);
    // The clone is taken before a serves as output, because the reference call needs the input as
    // it was. Both calls see the same values and lengths, so exact equality is required.
    const Array1<r4> a0 = a.clone(), b = random_trace(nt, 9);
    Array1<r4> ref;
    ref.allocate(nt);
    module_fftw::conv_gf(a0, b, ref, nt, nfft);
    module_fftw::conv_gf(a, b, a, nt, nfft);
    for (i4 k = 1; k <= nt; ++k) EXPECT_EQ(a(k), ref(k));
}

TEST(Fftw, ContractBreachesAreFatal) {
    const Array1<r4> x = random_trace(10, 1);
    Array1<r4> y;
    y.allocate(10);
    Array1<c8> ws;
    ws.allocate(4);
    EXPECT_THROW(module_fftw::conv_wavelet(x, y, ws, 10, 8), kstr::fatal_error);   // nt > nfft
    EXPECT_THROW(module_fftw::conv_gf(x, x, y, 5, 0), kstr::fatal_error);            // nfft < 1
    EXPECT_THROW(module_fftw::fft_wavelet(x, ws, 10, 9), kstr::fatal_error);       // nw > nfft
    // nfft = 16 needs 16 / 2 + 1 = 9 bins, and ws holds 4.
    EXPECT_THROW(module_fftw::xcorr_wavelet(x, y, ws, 10, 16), kstr::fatal_error); // spectrum too short
    EXPECT_THROW(module_fftw::xcorr_gf(x, x, y, 11, 30), kstr::fatal_error);         // traces too short
    // nt = 0 writes nothing.
    y.fill(5.0f);
    module_fftw::conv_gf(x, x, y, 0, 4);
    for (i4 k = 1; k <= 10; ++k) EXPECT_EQ(y(k), 5.0f);
}

TEST(Fftw, ConcurrentCallsEqualSerialResults) {
    // Mixed lengths from several threads: every result equals the serial one bit for bit.
    const int nthreads = 8, ncalls = 150;
    auto job = [](int t, int i, std::vector<r4>& out) {
        // For one i, the eight threads use different nt, so they ask for different lengths at the
        // same stage. With t = 2 and i = 3, nt is 37, nw is 8 and nfft is 37 + 8 - 1 + 1 = 45; the
        // gf calls use 75.
        const i4 nt = 20 + (t * 7 + i) % 40, nw = 5 + i % 11, nfft = nt + nw - 1 + (i % 2);
        const Array1<r4> x = random_trace(nt, 100 + i), w = random_trace(nw, 200 + t), b = random_trace(nt, 300 + i);
        Array1<c8> ws;
        ws.allocate(nfft);
        module_fftw::fft_wavelet(w, ws, nw, nfft);
        Array1<r4> y;
        y.allocate(nt);
        module_fftw::conv_wavelet(x, y, ws, nt, nfft);
        out.insert(out.end(), y.begin(), y.end());
        module_fftw::xcorr_wavelet(x, y, ws, nt, nfft);
        out.insert(out.end(), y.begin(), y.end());
        module_fftw::conv_gf(x, b, y, nt, 2 * nt + 1);
        out.insert(out.end(), y.begin(), y.end());
        module_fftw::xcorr_gf(x, b, y, nt, 2 * nt + 1);
        out.insert(out.end(), y.begin(), y.end());
    };
    // Both outer vectors get their full size before any thread starts. Each thread then appends to
    // its own inner vector, so the results need no lock.
    std::vector<std::vector<r4>> serial(nthreads), parallel(nthreads);
    for (int t = 0; t < nthreads; ++t)
        for (int i = 0; i < ncalls; ++i) job(t, i, serial[t]);
    std::vector<std::thread> pool;
    // t is captured by value because the loop changes it while the threads run. The other captures
    // are references to locals that outlive the threads, thanks to the join below.
    for (int t = 0; t < nthreads; ++t)
        pool.emplace_back([&, t] { for (int i = 0; i < ncalls; ++i) job(t, i, parallel[t]); });
    // The join must come before the comparison reads the results, and before pool is destroyed,
    // since destroying a joinable std::thread ends the program.
    for (auto& th : pool) th.join();
    for (int t = 0; t < nthreads; ++t) EXPECT_EQ(serial[t], parallel[t]) << "thread " << t;
}

namespace {

// The operation with estimate-flag plans made and destroyed for this call on
// fresh arrays: the reference for the kept plans.
std::vector<r4> per_call(const Array1<r4>& a, const std::vector<c8>& sb, i4 nt, i4 nfft, bool conjugate) {
    const i4 nh = nfft / 2 + 1;
    std::vector<r4> r(nfft, 0.0f);
    std::vector<c8> sa(nh), p(nh);
    for (i4 k = 0; k < nt; ++k) r[k] = a(k + 1);
    // FFTW_ESTIMATE leaves the arrays untouched while planning, so r can be filled first. A
    // measuring flag would overwrite the samples.
    fftwf_plan f = fftwf_plan_dft_r2c_1d(nfft, r.data(), reinterpret_cast<fftwf_complex*>(sa.data()), FFTW_ESTIMATE);
    fftwf_execute(f);
    fftwf_destroy_plan(f);
    for (i4 k = 0; k < nh; ++k) {
        // Negating the imaginary part of sb turns the product into sa times the conjugate of sb,
        // which is correlation instead of convolution. The results are compared exactly, so
        // regrouping these single-precision terms could make the test fail.
        const r4 ur = sa[k].real(), ui = sa[k].imag(), vr = sb[k].real(), vi = conjugate ? -sb[k].imag() : sb[k].imag();
        p[k] = c8(ur * vr - ui * vi, ui * vr + ur * vi);
    }
    // The complex-to-real transform may destroy its input, which is harmless here because p is not
    // read again.
    fftwf_plan i = fftwf_plan_dft_c2r_1d(nfft, reinterpret_cast<fftwf_complex*>(p.data()), r.data(), FFTW_ESTIMATE);
    fftwf_execute(i);
    fftwf_destroy_plan(i);
    std::vector<r4> y(nt);
    // FFTW does not normalise, so a forward and inverse pair returns nfft times the signal.
    // Multiplying by a rounded reciprocal instead of dividing could change the last bit.
    for (i4 k = 0; k < nt; ++k) y[k] = r[k] / static_cast<r4>(nfft);
    return y;
}

std::vector<c8> spectrum_per_call(const Array1<r4>& b, i4 n, i4 nfft) {
    Array1<c8> s;
    // The output goes to an Array1, the container the test also hands to fft_wavelet, because the
    // algorithm FFTW picks can depend on alignment. The first nfft / 2 + 1 elements are filled and
    // returned.
    s.allocate(nfft);
    std::vector<r4> r(nfft, 0.0f);
    for (i4 k = 0; k < n; ++k) r[k] = b(k + 1);
    fftwf_plan f = fftwf_plan_dft_r2c_1d(nfft, r.data(), reinterpret_cast<fftwf_complex*>(s.data()), FFTW_ESTIMATE);
    fftwf_execute(f);
    fftwf_destroy_plan(f);
    return std::vector<c8>(s.begin(), s.begin() + (nfft / 2 + 1));
}

}  // namespace

TEST(Fftw, KeptPlansGiveTheBitsOfPlansMadePerCall) {
    // Lengths whose algorithm FFTW picks by alignment among them (2080, 1024,
    // 3000), prime ones (2099, 797) and more lengths than a thread keeps, each
    // visited twice, then again after the plans are released.
    std::vector<i4> lengths = {2080, 2099, 1024, 3000, 797, 47};
    for (i4 n = 60; n < 80; ++n) lengths.push_back(n);
    for (int pass = 0; pass < 3; ++pass) {
        // The third pass has to build its plans anew, so it checks that the module still works
        // after a release and gives the same results.
        if (pass == 2) module_fftw::release_plans();
        for (const i4 nfft : lengths) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " nfft=" << nfft);
            // nw is chosen so that nt + nw - 1 equals nfft. For 2080, nt is 2080 - 416 = 1664 and
            // nw is 417. The gf calls do wrap at this length, and so does their reference.
            const i4 nt = nfft - nfft / 5, nw = nfft - nt + 1;
            const Array1<r4> x = random_trace(nt, 11), w = random_trace(nw, 12), b = random_trace(nt, 13);
            Array1<c8> ws;
            ws.allocate(nfft);
            module_fftw::fft_wavelet(w, ws, nw, nfft);
            const std::vector<c8> sw = spectrum_per_call(w, nw, nfft), sb = spectrum_per_call(b, nt, nfft);
            // The comparison stops at the nfft / 2 + 1 bins of sw, as ws is longer. A mismatch
            // ends the test, because the wavelet references below are built from sw.
            ASSERT_TRUE(std::equal(sw.begin(), sw.end(), ws.begin())) << "fft_wavelet";
            Array1<r4> y;
            y.allocate(nt);
            module_fftw::conv_wavelet(x, y, ws, nt, nfft);
            EXPECT_EQ(std::vector<r4>(y.begin(), y.end()), per_call(x, sw, nt, nfft, false)) << "conv_wavelet";
            module_fftw::xcorr_wavelet(x, y, ws, nt, nfft);
            EXPECT_EQ(std::vector<r4>(y.begin(), y.end()), per_call(x, sw, nt, nfft, true)) << "xcorr_wavelet";
            module_fftw::conv_gf(x, b, y, nt, nfft);
            EXPECT_EQ(std::vector<r4>(y.begin(), y.end()), per_call(x, sb, nt, nfft, false)) << "conv_gf";
            module_fftw::xcorr_gf(x, b, y, nt, nfft);
            EXPECT_EQ(std::vector<r4>(y.begin(), y.end()), per_call(x, sb, nt, nfft, true)) << "xcorr_gf";
        }
    }
}
