#include "module_fftw.hpp"

#include <fftw3.h>

#include <mutex>
#include <string>
#include <vector>

namespace module_fftw {

namespace {

static_assert(sizeof(c8) == sizeof(fftwf_complex), "complex layout");

// FFTW's planner is not thread-safe: creation and destruction go through this.
std::mutex planner_lock;

fftwf_complex* as_fftw(c8* p) { return reinterpret_cast<fftwf_complex*>(p); }

fftwf_plan make_r2c(i4 n, r4* in, c8* out) {
    std::lock_guard<std::mutex> g(planner_lock);
    return fftwf_plan_dft_r2c_1d(n, in, as_fftw(out), FFTW_ESTIMATE);
}

fftwf_plan make_c2r(i4 n, c8* in, r4* out) {
    std::lock_guard<std::mutex> g(planner_lock);
    return fftwf_plan_dft_c2r_1d(n, as_fftw(in), out, FFTW_ESTIMATE);
}

void destroy(fftwf_plan p) {
    std::lock_guard<std::mutex> g(planner_lock);
    fftwf_destroy_plan(p);
}

// Creates, executes once and destroys one plan.
void run_r2c(i4 n, r4* in, c8* out, const char* who) {
    fftwf_plan p = make_r2c(n, in, out);
    if (!p) kstr::fatal(std::string(who) + ": FFTW could not plan a transform of length " + std::to_string(n));
    fftwf_execute_dft_r2c(p, in, as_fftw(out));
    destroy(p);
}

void run_c2r(i4 n, c8* in, r4* out, const char* who) {
    fftwf_plan p = make_c2r(n, in, out);
    if (!p) kstr::fatal(std::string(who) + ": FFTW could not plan a transform of length " + std::to_string(n));
    fftwf_execute_dft_c2r(p, as_fftw(in), out);
    destroy(p);
}

void check_lengths(const char* who, i4 n, const char* nname, i4 nfft) {
    if (nfft < 1)
        kstr::fatal(std::string(who) + ": FFT length nfft=" + std::to_string(nfft) + " must be at least 1");
    if (n < 0 || n > nfft)
        kstr::fatal(std::string(who) + ": " + nname + "=" + std::to_string(n) + " must lie in 0..nfft=" +
                    std::to_string(nfft));
}

template <class T>
void check_size(const char* who, const View<T, 1>& v, kstr::i8 need, const char* what) {
    if (v.size() < need)
        kstr::fatal(std::string(who) + ": " + what + " holds " + std::to_string(v.size()) + " values, " +
                    std::to_string(need) + " needed");
}

// Zero-padded copy of the first n samples of a trace.
std::vector<r4> padded(View<const r4, 1> x, i4 n, i4 nfft) {
    std::vector<r4> r(static_cast<std::size_t>(nfft), 0.0f);
    for (i4 k = 1; k <= n; ++k) r[k - 1] = x(k);
    return r;
}

// P = U*V or U*conj(V), single precision, in the order
// (u.re v.re - u.im v.im, u.im v.re + u.re v.im).
void spectral_product(const c8* u, const c8* v, c8* p, i4 nh, bool conjugate) {
    for (i4 k = 0; k < nh; ++k) {
        const r4 ur = u[k].real(), ui = u[k].imag();
        const r4 vr = v[k].real(), vi = conjugate ? -v[k].imag() : v[k].imag();
        p[k] = c8(ur * vr - ui * vi, ui * vr + ur * vi);
    }
}

void wavelet_op(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft, bool conjugate,
                const char* who) {
    check_lengths(who, nt, "nt", nfft);
    const i4 nh = nfft / 2 + 1;
    check_size(who, x, nt, "the input trace");
    check_size(who, y, nt, "the output trace");
    check_size(who, spectrum, nh, "the wavelet spectrum");
    std::vector<r4> r = padded(x, nt, nfft);
    std::vector<c8> xs(static_cast<std::size_t>(nh)), s(static_cast<std::size_t>(nh)), p(static_cast<std::size_t>(nh));
    for (i4 k = 1; k <= nh; ++k) s[k - 1] = spectrum(k);
    run_r2c(nfft, r.data(), xs.data(), who);
    spectral_product(xs.data(), s.data(), p.data(), nh, conjugate);
    run_c2r(nfft, p.data(), r.data(), who);
    const r4 scale = static_cast<r4>(nfft);
    for (i4 k = 1; k <= nt; ++k) y(k) = r[k - 1] / scale;
}

void trace_op(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft, bool conjugate,
              const char* who) {
    check_lengths(who, nt, "nt", nfft);
    const i4 nh = nfft / 2 + 1;
    check_size(who, a, nt, "the first trace");
    check_size(who, b, nt, "the second trace");
    check_size(who, y, nt, "the output trace");
    std::vector<r4> ra = padded(a, nt, nfft), rb = padded(b, nt, nfft), r(static_cast<std::size_t>(nfft), 0.0f);
    std::vector<c8> sa(static_cast<std::size_t>(nh)), sb(static_cast<std::size_t>(nh)), p(static_cast<std::size_t>(nh));
    run_r2c(nfft, ra.data(), sa.data(), who);
    run_r2c(nfft, rb.data(), sb.data(), who);
    spectral_product(sa.data(), sb.data(), p.data(), nh, conjugate);
    run_c2r(nfft, p.data(), r.data(), who);
    const r4 scale = static_cast<r4>(nfft);
    for (i4 k = 1; k <= nt; ++k) y(k) = r[k - 1] / scale;
}

}  // namespace

void fft_wavelet(View<const r4, 1> wavelet, View<c8, 1> spectrum, i4 nw, i4 nfft) {
    const char* who = "fft_wavelet";
    check_lengths(who, nw < 0 ? 0 : nw, "nw", nfft);
    const i4 nh = nfft / 2 + 1;
    const i4 n = nw < 0 ? 0 : nw;
    check_size(who, wavelet, n, "the wavelet");
    check_size(who, spectrum, nh, "the spectrum");
    kstr::Array1<r4> work;
    work.allocate(nfft);
    for (i4 k = 1; k <= n; ++k) work(k) = wavelet(k);
    std::vector<c8> s(static_cast<std::size_t>(nh));
    run_r2c(nfft, work.data(), s.data(), who);
    for (i4 k = 1; k <= nh; ++k) spectrum(k) = s[k - 1];
}

void conv_wavelet(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft) {
    wavelet_op(x, y, spectrum, nt, nfft, false, "conv_wavelet");
}

void xcorr_wavelet(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft) {
    wavelet_op(x, y, spectrum, nt, nfft, true, "xcorr_wavelet");
}

void conv_gf(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft) {
    trace_op(a, b, y, nt, nfft, false, "conv_gf");
}

void xcorr_gf(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft) {
    trace_op(a, b, y, nt, nfft, true, "xcorr_gf");
}

}  // namespace module_fftw
