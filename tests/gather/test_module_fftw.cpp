// FFT convolution and correlation against direct circular sums in double
// precision, impulse responses, lag direction, and concurrent use from threads.
#include <gtest/gtest.h>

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
    std::vector<double> p(nfft, 0.0);
    for (i4 k = 0; k < n; ++k) p[k] = a(k + 1);
    return p;
}

// Circular convolution and correlation of padded sequences at k = 0..nt-1.
std::vector<double> circ_conv(const std::vector<double>& u, const std::vector<double>& v, i4 nt) {
    const i4 n = static_cast<i4>(u.size());
    std::vector<double> y(nt, 0.0);
    for (i4 k = 0; k < nt; ++k)
        for (i4 j = 0; j < n; ++j) y[k] += u[j] * v[((k - j) % n + n) % n];
    return y;
}
// y(lag) = sum_j v(j) u(j + lag): u correlated against v.
std::vector<double> circ_xcorr(const std::vector<double>& u, const std::vector<double>& v, i4 nt) {
    const i4 n = static_cast<i4>(u.size());
    std::vector<double> y(nt, 0.0);
    for (i4 k = 0; k < nt; ++k)
        for (i4 j = 0; j < n; ++j) y[k] += v[j] * u[(j + k) % n];
    return y;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

void expect_close(const Array1<r4>& y, const std::vector<double>& ref, const char* what) {
    const double tol = 1e-5 * std::max(1.0, max_abs(ref));
    for (std::size_t k = 0; k < ref.size(); ++k)
        ASSERT_NEAR(y(static_cast<i4>(k) + 1), ref[k], tol) << what << " sample " << k + 1;
}

}  // namespace

TEST(Fftw, AllFourOperationsMatchDirectSums) {
    struct Case { i4 nt, nw, nfft; };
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
            const double ph = -2.0 * M_PI * j * k / nfft;
            re += w(j + 1) * std::cos(ph);
            im += w(j + 1) * std::sin(ph);
        }
        EXPECT_NEAR(ws(k + 1).real(), re, 1e-5);
        EXPECT_NEAR(ws(k + 1).imag(), im, 1e-5);
    }
    for (i4 k = nfft / 2 + 2; k <= nfft; ++k) EXPECT_EQ(ws(k), marker);

    module_fftw::fft_wavelet(w, ws, 0, nfft);  // no samples: zero spectrum
    for (i4 k = 1; k <= nfft / 2 + 1; ++k) EXPECT_EQ(ws(k), c8(0.0f, 0.0f));
}

TEST(Fftw, ImpulseAndAutocorrelation) {
    const i4 nt = 30, nw = 9, nfft = nt + nw - 1;
    const Array1<r4> w = random_trace(nw, 5);
    Array1<c8> ws;
    ws.allocate(nfft);
    module_fftw::fft_wavelet(w, ws, nw, nfft);
    Array1<r4> x, y;
    x.allocate(nt);
    y.allocate(nt);
    x(1) = 1.0f;
    module_fftw::conv_wavelet(x, y, ws, nt, nfft);
    for (i4 k = 1; k <= nt; ++k) EXPECT_NEAR(y(k), k <= nw ? w(k) : 0.0f, 1e-6) << k;
    module_fftw::xcorr_wavelet(x, y, ws, nt, nfft);
    for (i4 k = 1; k <= nt; ++k) EXPECT_NEAR(y(k), k == 1 ? w(1) : 0.0f, 1e-6) << k;

    Array1<r4> xw;
    xw.allocate(nt);
    double energy = 0;
    for (i4 k = 1; k <= nw; ++k) { xw(k) = w(k); energy += double(w(k)) * w(k); }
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
        for (i4 j = k; j < nt; ++j) ref += double(b(j + 1)) * a(j - k + 1);
        EXPECT_NEAR(y(k + 1), ref, 1e-5) << k;
    }
}

TEST(Fftw, OutputMayAliasInput) {
    const i4 nt = 17, nfft = 33;
    Array1<r4> a = random_trace(nt, 8);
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
    std::vector<std::vector<r4>> serial(nthreads), parallel(nthreads);
    for (int t = 0; t < nthreads; ++t)
        for (int i = 0; i < ncalls; ++i) job(t, i, serial[t]);
    std::vector<std::thread> pool;
    for (int t = 0; t < nthreads; ++t)
        pool.emplace_back([&, t] { for (int i = 0; i < ncalls; ++i) job(t, i, parallel[t]); });
    for (auto& th : pool) th.join();
    for (int t = 0; t < nthreads; ++t) EXPECT_EQ(serial[t], parallel[t]) << "thread " << t;
}
