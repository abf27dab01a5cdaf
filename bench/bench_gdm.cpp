// Speed of the Green's-function migration from station files: time per
// receiver and image point at nt = 1000 samples, with the source-side
// convolution (three transforms of length 2nt+1 per point) and with the
// integer traveltime table (a shift), on 1 and 8 threads; and a float triad
// over one record per point as the machine's bandwidth reference; and the
// focal-point image value of gdm_green_marchenko.
//
//   bench_gdm --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "module_marchenko.hpp"

namespace {

using kstr::Array2;
using kstr::i4;
using kstr::r4;

constexpr i4 nt = 1000, nz = 16, nx = 32, ng = 2, isrc = 1;

// Station files 1..ng and the source's table, written once into /tmp.
const std::string& prefix() {
    static const std::string p = [] {
        const std::string base = "/tmp/kstr_bench_gdm_" + std::to_string(::getpid()) + "_";
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> g(static_cast<std::size_t>(nt) * nz * nx);
        for (int k = 1; k <= ng; ++k) {
            for (float& v : g) v = u(gen);
            std::ofstream out(base + "g" + std::to_string(k) + ".bin", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(g.data()), static_cast<std::streamsize>(g.size() * 4));
        }
        std::vector<std::int32_t> t(static_cast<std::size_t>(nz) * nx);
        for (auto& v : t) v = static_cast<std::int32_t>(gen() % (nt / 2));
        std::ofstream out(base + "t" + std::to_string(isrc) + ".bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size() * 4));
        return base;
    }();
    return p;
}

void BM_migrate_green_whole(benchmark::State& st) {
    const int threads = static_cast<int>(st.range(0));
    const bool use_ttt = st.range(1) != 0;
    const std::string green = prefix() + "g", table = prefix() + "t";
    Array2<r4> data, image;
    data.allocate(nt, ng);
    image.allocate(nx, nz);
    data.fill(0.5f);
    const int old = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (auto _ : st) {
        module_marchenko::migrate_green_whole(data, green, table, image, isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        benchmark::DoNotOptimize(image.data());
    }
    omp_set_num_threads(old);
    const double pairs = static_cast<double>(ng) * nz * nx;
    st.counters["per_receiver_point"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The image value of one focal point from a gather set of ns sources by ng
// receivers (nt = 1000, itmax = 2nt), with the source-receiver convolution or
// the table delay; the input scans (G and the data samples read) included.
void BM_gdm_green_marchenko(benchmark::State& st) {
    const bool use_ttt = st.range(0) != 0;
    constexpr i4 ns = 16, ngm = 16;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array2<r4> G;
    G.allocate(nt, ns);
    for (r4& v : G) v = u(gen);
    kstr::Array3<r4> data;
    data.allocate(2 * nt + 1, ngm, ns);
    for (r4& v : data) v = u(gen);
    kstr::Array3<i4> ttt;
    ttt.allocate(1, 1, ns);
    for (i4& v : ttt) v = static_cast<i4>(gen() % (nt / 2));
    kstr::Array1<i4> ixl, izl;
    ixl.allocate(1);
    izl.allocate(1);
    ixl(1) = izl(1) = 1;
    r4 img = 0.0f;
    for (auto _ : st) {
        module_marchenko::gdm_green_marchenko(img, G, ttt, data, ns, ngm, nt, 2 * nt, ixl, izl, 1, use_ttt);
        benchmark::DoNotOptimize(img);
    }
    st.counters["per_pair"] = benchmark::Counter(static_cast<double>(ns) * ngm,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Reference: a = b + s c over nt floats per receiver and image point.
void BM_triad(benchmark::State& st) {
    const kstr::i8 n = static_cast<kstr::i8>(nt) * nz * nx;
    kstr::Array1<r4> a, b, c;
    a.allocate(n);
    b.allocate(n);
    c.allocate(n);
    b.fill(1.0f);
    c.fill(2.0f);
    for (auto _ : st) {
        r4* __restrict x = a.data();
        const r4* __restrict y = b.data();
        const r4* __restrict z = c.data();
        for (kstr::i8 i = 0; i < n; ++i) x[i] = y[i] + 0.5f * z[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * n * 12);
    st.counters["per_point"] = benchmark::Counter(static_cast<double>(nz) * nx,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_triad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_migrate_green_whole)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "use_ttt"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_gdm_green_marchenko)->Arg(0)->Arg(1)->ArgName("use_ttt")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
