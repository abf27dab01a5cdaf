// Speed of the Kirchhoff migration kernels beside a float triad in the same
// run: the 2D general kernel on a 500 x 500 window, 200 traces of 2000
// samples, tables in memory (ns per image point per trace, bytes/s with 6
// table reads and one image read-modify-write per node); the 2D driver on the
// same gather with its tables read from table files; the 3D kernel on a 200^3
// window, 50 traces, at 1, 2, 4 and 8 threads (the fastest of three passes),
// beside the triad at 1 and 8 threads; and the FFT convolutions alone at the
// lengths of the Kirchhoff kernels (NW + NT - 1) and of the Green's-function
// routines (2 NT - 1, 2 NT + 1).  The label of each 2D benchmark is a hash
// of its image (the kernel's after one pass over the gather, the driver's).
//
//   taskset -c 3 bench_km --benchmark_filter='BM_Triad$|Km2d|Fftw' --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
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

// FNV-1a hash of the bits of an image, shown as the benchmark's label so that
// two builds can be compared image for image.
std::string image_hash(const kstr::Array2<r4>& a) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(a.data());
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.size()) * sizeof(r4); ++i) h = (h ^ b[i]) * 1099511628211ull;
    char t[40];
    std::snprintf(t, sizeof t, "image %016llx", static_cast<unsigned long long>(h));
    return t;
}

// The spectrum of an nw-sample wavelet for NT_CONV = nw + nt - 1.
template <class K>
void spectrum(K& k, i4 nt, r4 dt, i4 nw = 81) {
    const auto w = ricker(nw, dt);
    k.NT = nt;
    k.DT = dt;
    k.NT_CONV = nw + nt - 1;
    k.wavelet_spectrum.allocate(k.NT_CONV);
    module_fftw::fft_wavelet(kstr::View<const r4, 1>(w.data(), {nw}), k.wavelet_spectrum, nw, k.NT_CONV);
}

// 2D: tables of one source and one receiver, straight rays at 2000 m/s; the
// argument is the wavelet length NW (NT_CONV = NW + 1999: 2080 = 2^5 5 13 for
// 81, the prime 2099 for 100).
void BM_Km2dMig(benchmark::State& st) {
    const i4 nz = 500, nx = 500, nt = 2000, ng = 200;
    const r4 d = 10.0f, dt = 0.002f, s = 0.0005f;
    module_datatype::kmmod2d m;
    m.model2d.NZ = nz; m.model2d.NX = nx; m.model2d.DX = d; m.model2d.DZ = d;
    m.km2d.topo.allocate(nx);
    m.km2d.SORT_IN = "CSG";
    spectrum(m.km2d, nt, dt, static_cast<i4>(st.range(0)));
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
    for (i4 i = 0; i < ng; ++i) km::mig_kernal(image, false, image, m.km2d.wavelet_spectrum);
    st.SetLabel(image_hash(image));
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
BENCHMARK(BM_Km2dMig)->ArgName("nw")->Arg(81)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 2D driver on the gather of BM_Km2dMig (one source, 200 receivers) with
// every table read from a table file (IsSaveTTT, IsSaveBothTTT), so each trace
// costs a file read, its distance and obliquity tables and the kernel; the
// argument is NW as for BM_Km2dMig.
std::string table_dir() { return "/tmp/kstr_bench_km_" + std::to_string(::getpid()); }

void write_table(const std::string& name, i4 nz, i4 nx, r4 d, r4 s, r4 x0) {
    std::vector<r4> t(static_cast<std::size_t>(nz) * nx);
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iz = 0; iz < nz; ++iz) {
            const r4 z = iz * d, x = ix * d;
            t[static_cast<std::size_t>(ix) * nz + iz] = s * std::sqrt(z * z + (x - x0) * (x - x0));
        }
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(t.data()),
                                                 static_cast<std::streamsize>(t.size() * sizeof(r4)));
}

void BM_Km2dMigDriver(benchmark::State& st) {
    const i4 nz = 500, nx = 500, nt = 2000, ng = 200;
    const r4 d = 10.0f, dt = 0.002f, s = 0.0005f;
    const std::string dir = table_dir();
    if (std::system(("mkdir -p " + dir).c_str()) != 0) st.SkipWithError("cannot make the table directory");
    write_table(dir + "/s1.bin", nz, nx, d, s, 2500.0f);
    module_datatype::kmmod2d m;
    m.model2d.NZ = nz; m.model2d.NX = nx; m.model2d.DX = d; m.model2d.DZ = d;
    m.km2d.topo.allocate(nx);
    m.km2d.SORT_IN = "CSG";
    m.km2d.DATA_FORMAT = "DEFAULT";
    m.km2d.IsSaveTTT = m.km2d.IsSaveBothTTT = true;
    spectrum(m.km2d, nt, dt, static_cast<i4>(st.range(0)));
    module_datatype::shot2d sh;
    sh.ng = ng;
    for (auto* a : {&sh.sid, &sh.gid}) a->allocate(ng);
    for (auto* a : {&sh.xs, &sh.zs, &sh.xg, &sh.zg}) a->allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        sh.sid(i) = 1;
        sh.xs(i) = 2500.0f;
        sh.gid(i) = i;
        sh.xg(i) = 25.0f * (i - 1);
        write_table(dir + "/g" + std::to_string(i) + ".bin", nz, nx, d, s, sh.xg(i));
    }
    sh.data.allocate(nt, ng);
    std::mt19937 g(1);
    std::uniform_real_distribution<r4> u(-1, 1);
    for (r4& v : sh.data) v = u(g);
    module_datatype::image2d image;
    image.image.allocate(nz, nx);
    for (auto _ : st) {
        module_km2d::km2d_mig(m, sh, image, "", dir + "/s", dir + "/g");
        benchmark::DoNotOptimize(image.image.data());
    }
    st.SetLabel(image_hash(image.image));
    const double nodes = static_cast<double>(nz) * nx * ng * st.iterations();
    st.counters["ns_per_point_trace"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (std::system(("rm -rf " + dir).c_str()) != 0) st.SkipWithError("cannot remove the table directory");
}
BENCHMARK(BM_Km2dMigDriver)->ArgName("nw")->Arg(81)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call of an FFT convolution of module_fftw: args (operation, nt, nfft);
// operations 0 conv_wavelet, 1 xcorr_wavelet, 2 conv_gf, 3 xcorr_gf.
void BM_Fftw(benchmark::State& st) {
    const int op = static_cast<int>(st.range(0));
    const i4 nt = static_cast<i4>(st.range(1)), nfft = static_cast<i4>(st.range(2));
    std::mt19937 g(2);
    std::uniform_real_distribution<r4> u(-1, 1);
    kstr::Array1<r4> a, b, y;
    a.allocate(nt);
    b.allocate(nt);
    y.allocate(nt);
    for (r4& v : a) v = u(g);
    for (r4& v : b) v = u(g);
    kstr::Array1<c8> ws;
    ws.allocate(nfft);
    module_fftw::fft_wavelet(b, ws, std::min(nt, nfft - nt + 1), nfft);
    for (auto _ : st) {
        switch (op) {
            case 0: module_fftw::conv_wavelet(a, y, ws, nt, nfft); break;
            case 1: module_fftw::xcorr_wavelet(a, y, ws, nt, nfft); break;
            case 2: module_fftw::conv_gf(a, b, y, nt, nfft); break;
            default: module_fftw::xcorr_gf(a, b, y, nt, nfft); break;
        }
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_Fftw)
    ->ArgNames({"op", "nt", "nfft"})
    ->Args({1, 2000, 2080})
    ->Args({1, 2000, 2099})
    ->Args({0, 2000, 2080})
    ->Args({2, 1000, 1999})
    ->Args({3, 1000, 1999})
    ->Args({0, 1000, 2001})
    ->Unit(benchmark::kMicrosecond);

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

// MPI is initialised as a singleton for the library's readers.  It runs
// isolated (unless the caller says otherwise): the daemon that a singleton
// otherwise starts inherits the pinned core and its polling takes 2-3% of it.
int main(int argc, char** argv) {
    ::setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    MPI_Init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MPI_Finalize();
    return 0;
}
