#include "module_fftw.hpp"

#include <fftw3.h>

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace module_fftw {

namespace {

static_assert(sizeof(c8) == sizeof(fftwf_complex), "complex layout");

fftwf_complex* as_fftw(c8* p) { return reinterpret_cast<fftwf_complex*>(p); }

// The registry of the threads' plan sets below also goes through
// planner_lock().

// The plans and work arrays of one transform length in one thread: the
// forward plan (ra -> sa) serves both real inputs (ra -> sa, rb -> sb), the
// inverse plan (p -> ra) gives the result.  The plans are made once on these
// arrays (estimate flag, which never touches them) and executed on them with
// the new-array interface; every array is at least 16-byte aligned, the
// alignment FFTW's choice of algorithm depends on, so a result has the bits
// of a plan made for the call.
struct Length {
    i4 n = 0, nh = 0;
    fftwf_plan fwd = nullptr, inv = nullptr;
    void* block = nullptr;
    r4 *ra = nullptr, *rb = nullptr;
    c8 *sa = nullptr, *sb = nullptr, *p = nullptr;
    std::uint64_t used = 0;
};

// Bytes of n elements of size e, rounded up to whole cache lines.
std::size_t lines(i4 n, std::size_t e) { return (static_cast<std::size_t>(n) * e + 63) / 64 * 64; }

// State: the caller holds planner_lock().
void make_length(Length& L, i4 n, const char* who) {
    L.n = n;
    L.nh = n / 2 + 1;
    const std::size_t br = lines(n, sizeof(r4)), bc = lines(L.nh, sizeof(c8));
    L.block = fftwf_malloc(2 * br + 3 * bc);
    if (!L.block) kstr::fatal(who, "no memory for FFT work arrays of length ", n);
    char* b = static_cast<char*>(L.block);
    L.ra = reinterpret_cast<r4*>(b);
    L.rb = reinterpret_cast<r4*>(b + br);
    L.sa = reinterpret_cast<c8*>(b + 2 * br);
    L.sb = reinterpret_cast<c8*>(b + 2 * br + bc);
    L.p = reinterpret_cast<c8*>(b + 2 * br + 2 * bc);
    L.fwd = fftwf_plan_dft_r2c_1d(n, L.ra, as_fftw(L.sa), FFTW_ESTIMATE);
    L.inv = fftwf_plan_dft_c2r_1d(n, as_fftw(L.p), L.ra, FFTW_ESTIMATE);
    if (!L.fwd || !L.inv)
        kstr::fatal(who, "FFTW could not plan a transform of length ", n);
}

// State: the caller holds planner_lock().
void free_length(Length& L) {
    if (L.fwd) fftwf_destroy_plan(L.fwd);
    if (L.inv) fftwf_destroy_plan(L.inv);
    if (L.block) fftwf_free(L.block);
    L = Length{};
}

// Lengths a thread keeps; past this the least recently used one is released.
constexpr std::size_t kMaxLengths = 16;

// One thread's plan sets, registered so that release_plans() and the end of
// the process release every thread's plans.
struct ThreadPlans {
    std::vector<Length> lengths;
    std::uint64_t clock = 0;
    ThreadPlans();
    ~ThreadPlans();
    ThreadPlans(const ThreadPlans&) = delete;
    ThreadPlans& operator=(const ThreadPlans&) = delete;
    // State: the caller holds planner_lock().
    void release() {
        for (Length& L : lengths) free_length(L);
        lengths.clear();
    }
};

// The registered plan sets; at the end of the process it releases the plans
// of threads still running (the main thread's are released before it).
struct Registry {
    std::vector<ThreadPlans*> sets;
    ~Registry() {
        std::lock_guard<std::mutex> g(planner_lock());
        for (ThreadPlans* t : sets) t->release();
    }
};
Registry& registry() {
    static Registry r;
    return r;
}

ThreadPlans::ThreadPlans() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(planner_lock());
    r.sets.push_back(this);
}

ThreadPlans::~ThreadPlans() {
    std::lock_guard<std::mutex> g(planner_lock());
    release();
    auto& v = registry().sets;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// The calling thread's plans and work arrays of length n, made on first use.
Length& length_of(i4 n, const char* who) {
    thread_local ThreadPlans mine;
    ++mine.clock;
    for (Length& L : mine.lengths)
        if (L.n == n) {
            L.used = mine.clock;
            return L;
        }
    std::lock_guard<std::mutex> g(planner_lock());
    if (mine.lengths.size() >= kMaxLengths) {
        auto lru = std::min_element(mine.lengths.begin(), mine.lengths.end(),
                                    [](const Length& a, const Length& b) { return a.used < b.used; });
        free_length(*lru);
        mine.lengths.erase(lru);
    }
    mine.lengths.emplace_back();
    Length& L = mine.lengths.back();
    make_length(L, n, who);
    L.used = mine.clock;
    return L;
}

void check_lengths(const char* who, i4 n, const char* nname, i4 nfft) {
    if (nfft < 1)
        kstr::fatal(who, "FFT length nfft=", nfft, " must be at least 1");
    if (n < 0 || n > nfft)
        kstr::fatal(who, nname, "=", n, " must lie in 0..nfft=", nfft);
}

template <class T>
void check_size(const char* who, const View<T, 1>& v, kstr::i8 need, const char* what) {
    if (v.size() < need)
        kstr::fatal(who, what, " holds ", v.size(), " values, ", need, " needed");
}

// r(1..n) = x(1..n), r(n+1..nfft) = 0.
void pad_into(r4* r, View<const r4, 1> x, i4 n, i4 nfft) {
    if (x.s[0] == 1) std::copy_n(x.p, n, r);
    else
        for (i4 k = 1; k <= n; ++k) r[k - 1] = x(k);
    std::fill(r + n, r + nfft, 0.0f);
}

// P = U*V or U*conj(V), single precision, in the order
// (u.re v.re - u.im v.im, u.im v.re + u.re v.im); v has stride sv.  Unit
// stride takes two values per SSE2 step with these products and sums (the
// difference as the sum with the negated product, the same IEEE operation).
// Left alone by the vectoriser and kept from contraction: with FMA at hand
// g++ 12 turns the scalar pair into vfmaddsub, and the bits would follow the
// build's instruction set.
[[gnu::optimize("no-tree-vectorize", "fp-contract=off")]] void spectral_product(const c8* u, const c8* v, kstr::i8 sv,
                                                                              c8* p, i4 nh, bool conjugate) {
    i4 k = 0;
    if (sv == 1) {
        const __m128 sign_im = _mm_castsi128_ps(_mm_set_epi32(INT_MIN, 0, INT_MIN, 0));
        const __m128 sign_re = _mm_castsi128_ps(_mm_set_epi32(0, INT_MIN, 0, INT_MIN));
        const __m128 flip = conjugate ? sign_im : _mm_setzero_ps();
        for (; k + 2 <= nh; k += 2) {
            const __m128 uu = _mm_loadu_ps(reinterpret_cast<const r4*>(u + k));                   // ur ui ur ui
            const __m128 vv = _mm_xor_ps(_mm_loadu_ps(reinterpret_cast<const r4*>(v + k)), flip);  // vr vi vr vi
            const __m128 vr = _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 vi = _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(3, 3, 1, 1));
            const __m128 us = _mm_shuffle_ps(uu, uu, _MM_SHUFFLE(2, 3, 0, 1));  // ui ur ui ur
            const __m128 a = _mm_mul_ps(uu, vr);                               // ur vr, ui vr
            const __m128 b = _mm_xor_ps(_mm_mul_ps(us, vi), sign_re);          // -(ui vi), ur vi
            _mm_storeu_ps(reinterpret_cast<r4*>(p + k), _mm_add_ps(a, b));
        }
    }
    for (; k < nh; ++k) {
        const c8 vk = v[k * sv];
        const r4 ur = u[k].real(), ui = u[k].imag();
        const r4 vr = vk.real(), vi = conjugate ? -vk.imag() : vk.imag();
        p[k] = c8(ur * vr - ui * vi, ui * vr + ur * vi);
    }
}

// y(1..nt) = r(1..nt) / nfft.
void scaled_out(View<r4, 1> y, const r4* r, i4 nt, i4 nfft) {
    const r4 scale = static_cast<r4>(nfft);
    for (i4 k = 1; k <= nt; ++k) y(k) = r[k - 1] / scale;
}

void wavelet_op(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft, bool conjugate,
                const char* who) {
    check_lengths(who, nt, "nt", nfft);
    const i4 nh = nfft / 2 + 1;
    check_size(who, x, nt, "the input trace");
    check_size(who, y, nt, "the output trace");
    check_size(who, spectrum, nh, "the wavelet spectrum");
    Length& L = length_of(nfft, who);
    pad_into(L.ra, x, nt, nfft);
    fftwf_execute_dft_r2c(L.fwd, L.ra, as_fftw(L.sa));
    spectral_product(L.sa, spectrum.p, spectrum.s[0], L.p, nh, conjugate);
    fftwf_execute_dft_c2r(L.inv, as_fftw(L.p), L.ra);
    scaled_out(y, L.ra, nt, nfft);
}

void trace_op(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft, bool conjugate,
              const char* who) {
    check_lengths(who, nt, "nt", nfft);
    const i4 nh = nfft / 2 + 1;
    check_size(who, a, nt, "the first trace");
    check_size(who, b, nt, "the second trace");
    check_size(who, y, nt, "the output trace");
    Length& L = length_of(nfft, who);
    pad_into(L.ra, a, nt, nfft);
    pad_into(L.rb, b, nt, nfft);
    fftwf_execute_dft_r2c(L.fwd, L.ra, as_fftw(L.sa));
    fftwf_execute_dft_r2c(L.fwd, L.rb, as_fftw(L.sb));
    spectral_product(L.sa, L.sb, 1, L.p, nh, conjugate);
    fftwf_execute_dft_c2r(L.inv, as_fftw(L.p), L.ra);
    scaled_out(y, L.ra, nt, nfft);
}

}  // namespace

std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

void fft_wavelet(View<const r4, 1> wavelet, View<c8, 1> spectrum, i4 nw, i4 nfft) {
    const char* who = "fft_wavelet";
    check_lengths(who, nw < 0 ? 0 : nw, "nw", nfft);
    const i4 nh = nfft / 2 + 1;
    const i4 n = nw < 0 ? 0 : nw;
    check_size(who, wavelet, n, "the wavelet");
    check_size(who, spectrum, nh, "the spectrum");
    Length& L = length_of(nfft, who);
    pad_into(L.ra, wavelet, n, nfft);
    fftwf_execute_dft_r2c(L.fwd, L.ra, as_fftw(L.sa));
    for (i4 k = 1; k <= nh; ++k) spectrum(k) = L.sa[k - 1];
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

void release_plans() {
    std::lock_guard<std::mutex> g(planner_lock());
    for (ThreadPlans* t : registry().sets) t->release();
}

}  // namespace module_fftw
