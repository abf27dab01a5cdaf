// Speed of the Kirchhoff migration kernels beside a float triad in the same
// run: the 2D general kernel on a 500 x 500 window, 200 traces of 2000
// samples, tables in memory (ns per image point per trace, bytes/s with 6
// table reads and one image read-modify-write per node); the 3D kernel on a
// 200^3 window, 50 traces, at 1, 2, 4 and 8 threads (the fastest of three
// passes), beside the triad at 1 and 8 threads.
//
//   bench_km --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "module_fftw.hpp"
#include "module_km2d.hpp"
#include "module_km3d.hpp"

namespace {

using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::r4;

void BM_Triad(benchmark::State& st) {
    const i8 n = 1 << 25;
    std::vector<r4> a(n, 0.0f), b(n, 1.0f), c(n, 2.0f);
    const r4 s = 0.5f;
    for (auto _ : st) {
        r4* __restrict pa = a.data();
        const r4* __restrict pb = b.data();
        const r4* __restrict pc = c.data();
        for (i8 i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * n * 3 * static_cast<i8>(sizeof(r4)));
}
BENCHMARK(BM_Triad)->Unit(benchmark::kMillisecond);

// The same triad shared among OpenMP threads (static schedule): the memory
// bandwidth the threaded 3D kernel can reach.
void BM_TriadThreads(benchmark::State& st) {
    const i8 n = 1 << 25;
    std::vector<r4> a(n, 0.0f), b(n, 1.0f), c(n, 2.0f);
    const r4 s = 0.5f;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        r4* __restrict pa = a.data();
        const r4* __restrict pb = b.data();
        const r4* __restrict pc = c.data();
#pragma omp parallel for schedule(static)
        for (i8 i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    st.SetBytesProcessed(st.iterations() * n * 3 * static_cast<i8>(sizeof(r4)));
}
BENCHMARK(BM_TriadThreads)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<r4> ricker(i4 nw, r4 dt) {
    std::vector<r4> w(nw);
    for (i4 j = 0; j < nw; ++j) {
        const double a = std::pow(3.14159265 * 25.0 * (j * dt - 0.04), 2);
        w[j] = static_cast<r4>((1 - 2 * a) * std::exp(-a));
    }
    return w;
}

template <class K>
void spectrum(K& k, i4 nt, r4 dt) {
    const auto w = ricker(81, dt);
    k.NT = nt;
    k.DT = dt;
    k.NT_CONV = 81 + nt - 1;
    k.wavelet_spectrum.allocate(k.NT_CONV);
    module_fftw::fft_wavelet(kstr::View<const r4, 1>(w.data(), {81}), k.wavelet_spectrum, 81, k.NT_CONV);
}

// 2D: tables of one source and one receiver, straight rays at 2000 m/s.
void BM_Km2dMig(benchmark::State& st) {
    const i4 nz = 500, nx = 500, nt = 2000, ng = 200;
    const r4 d = 10.0f, dt = 0.002f, s = 0.0005f;
    module_datatype::kmmod2d m;
    m.model2d.NZ = nz; m.model2d.NX = nx; m.model2d.DX = d; m.model2d.DZ = d;
    m.km2d.topo.allocate(nx);
    m.km2d.SORT_IN = "CSG";
    spectrum(m.km2d, nt, dt);
    module_datatype::shot2d sh;
    sh.ng = ng;
    namespace km = module_km2d;
    km::initial_variable(m, sh);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r4 z = (iz - 1) * d, x = (ix - 1) * d;
            km::ttt_s(iz, ix) = s * std::sqrt(z * z + (x - 2500.0f) * (x - 2500.0f));
            km::ttt_g(iz, ix) = s * std::sqrt(z * z + (x - 1000.0f) * (x - 1000.0f));
        }
    km::dist_cal_2d(km::dist_s, nz, nx, d, d, 0.0f, 2500.0f);
    km::dist_cal_2d(km::dist_g, nz, nx, d, d, 0.0f, 1000.0f);
    km::oblq_cal_2d(km::dist_s, km::oblq_s, nz, nx, d);
    km::oblq_cal_2d(km::dist_g, km::oblq_g, nz, nx, d);
    std::mt19937 g(1);
    std::uniform_real_distribution<r4> u(-1, 1);
    for (r4& v : km::trace) v = u(g);
    kstr::Array2<r4> image;
    image.allocate(nz, nx);
    for (auto _ : st) {
        for (i4 i = 0; i < ng; ++i) km::mig_kernal(image, false, image, m.km2d.wavelet_spectrum);
        benchmark::DoNotOptimize(image.data());
    }
    const double nodes = static_cast<double>(nz) * nx * ng * st.iterations();
    st.counters["ns_per_point_trace"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.SetBytesProcessed(static_cast<i8>(nodes * 32));
    km::finalize_variable();
}
BENCHMARK(BM_Km2dMig)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3D: 200^3 window, 50 traces of 1000 samples, threads from the argument.
void BM_Km3dMig(benchmark::State& st) {
    const i4 n = 200, nt = 1000, ng = 50;
    const r4 d = 10.0f, dt = 0.002f, s = 0.0005f;
    module_datatype::kmmod3d m;
    m.model3d.NZ = m.model3d.NY = m.model3d.NX = n;
    m.model3d.DX = m.model3d.DY = m.model3d.DZ = d;
    m.km3d.topo.allocate(n, n);
    m.km3d.SORT_IN = "CSG";
    m.km3d.EIK_TYPE = "DIR";
    spectrum(m.km3d, nt, dt);
    module_datatype::shot3d sh;
    sh.ng = ng;
    namespace k3 = module_km3d;
    k3::initial_variable(m, sh);
    const r4 sx = 1000.0f, gx = 500.0f, yy = 1000.0f;
#pragma omp parallel for schedule(static)
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) {
                const r4 z = (iz - 1) * d, x = (ix - 1) * d, y = (iy - 1) * d;
                k3::ttt_s(iz, iy, ix) = s * std::sqrt(z * z + (y - yy) * (y - yy) + (x - sx) * (x - sx));
                k3::ttt_g(iz, iy, ix) = s * std::sqrt(z * z + (y - yy) * (y - yy) + (x - gx) * (x - gx));
            }
    module_km2d::dist_cal_3d(k3::dist_s, n, n, n, d, d, d, 0.0f, yy, sx);
    module_km2d::dist_cal_3d(k3::dist_g, n, n, n, d, d, d, 0.0f, yy, gx);
    module_km2d::oblq_cal_3d(k3::dist_s, k3::oblq_s, n, n, n, d);
    module_km2d::oblq_cal_3d(k3::dist_g, k3::oblq_g, n, n, n, d);
    std::mt19937 g(1);
    std::uniform_real_distribution<r4> u(-1, 1);
    for (r4& v : k3::trace) v = u(g);
    kstr::Array3<r4> image;
    image.allocate(n, n, n);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(st.range(0)));
    // The fastest of three passes over the gather: a busy machine slows single
    // passes unevenly.
    for (auto _ : st) {
        double best = 0.0;
        for (int rep = 0; rep < 3; ++rep) {
            const double t0 = omp_get_wtime();
            for (i4 i = 0; i < ng; ++i) k3::mig_kernal(image, false, image, m.km3d.wavelet_spectrum);
            benchmark::DoNotOptimize(image.data());
            const double t = omp_get_wtime() - t0;
            best = rep == 0 ? t : std::min(best, t);
        }
        st.SetIterationTime(best);
    }
    omp_set_num_threads(saved);
    const double nodes = static_cast<double>(n) * n * n * ng * st.iterations();
    st.counters["ns_per_point_trace"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.SetBytesProcessed(static_cast<i8>(nodes * 32));
    k3::finalize_variable();
}
BENCHMARK(BM_Km3dMig)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
