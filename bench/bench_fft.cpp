// Speed of the library's own FFT against FFTW (single precision, estimate
// plans, the same in-place complex transform) for smooth and prime lengths,
// of the band-pass per trace of 2000 samples (two FFTW plans made, run and
// destroyed per call), and of a float triad over the same bytes as the
// reference of the machine.
//
//   bench_fft --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <random>

#include "fft.hpp"
#include "module_inversion.hpp"

namespace {

using kstr::Array1;
using kstr::c8;
using kstr::i4;
using kstr::r4;

Array1<c8> random_complex(i4 n) {
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array1<c8> a;
    a.allocate(n);
    for (c8& v : a) v = c8(u(g), u(g));
    return a;
}

void BM_fftcc(benchmark::State& st) {
    const i4 n = static_cast<i4>(st.range(0));
    Array1<c8> a = random_complex(n);
    for (auto _ : st) {
        fftcc(a, n);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

// FFTW with the plan made once (execution only), as a caller that keeps plans would.
void BM_fftw_execute(benchmark::State& st) {
    const i4 n = static_cast<i4>(st.range(0));
    Array1<c8> a = random_complex(n);
    auto* p = reinterpret_cast<fftwf_complex*>(a.data());
    fftwf_plan plan = fftwf_plan_dft_1d(n, p, p, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (auto _ : st) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    st.SetItemsProcessed(st.iterations() * n);
}

// FFTW planned, executed once and destroyed per transform, as the library's
// FFTW callers do.
void BM_fftw_plan_execute(benchmark::State& st) {
    const i4 n = static_cast<i4>(st.range(0));
    Array1<c8> a = random_complex(n);
    auto* p = reinterpret_cast<fftwf_complex*>(a.data());
    for (auto _ : st) {
        fftwf_plan plan = fftwf_plan_dft_1d(n, p, p, FFTW_BACKWARD, FFTW_ESTIMATE);
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

void BM_bp_filter1(benchmark::State& st) {
    const i4 nt = static_cast<i4>(st.range(0));
    Array1<r4> x, y, w;
    x.allocate(nt);
    y.allocate(nt);
    i4 p = 0;
    module_inversion::nextpow2_1d(nt, p);
    w.allocate(4 << p);
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (r4& v : x) v = u(g);
    for (auto _ : st) {
        module_inversion::bp_filter1(x, y, w, nt, 0.002f, 3.0f, 6.0f, 30.0f, 45.0f);
        benchmark::DoNotOptimize(y.data());
    }
    st.SetItemsProcessed(st.iterations());
    st.SetLabel("items = traces");
}

// Reference: float triad a = b + s c over 2n floats (the bytes of n complex values).
void BM_triad(benchmark::State& st) {
    const kstr::i8 n = 2 * st.range(0);
    Array1<r4> a, b, c;
    a.allocate(n);
    b.allocate(n);
    c.allocate(n);
    b.fill(1.0f);
    c.fill(2.0f);
    const r4 s = 0.5f;
    for (auto _ : st) {
        r4* __restrict x = a.data();
        const r4* __restrict y = b.data();
        const r4* __restrict z = c.data();
        for (kstr::i8 i = 0; i < n; ++i) x[i] = y[i] + s * z[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * n * 12);
}

void lengths(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 1024, 2048, 2719, 4096}) b->Arg(n);
    b->ArgName("n")->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_triad)->Arg(4096)->ArgName("n")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftcc)->Apply(lengths);
BENCHMARK(BM_fftw_execute)->Apply(lengths);
BENCHMARK(BM_fftw_plan_execute)->Apply(lengths);
BENCHMARK(BM_bp_filter1)->Arg(2000)->ArgName("nt")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
