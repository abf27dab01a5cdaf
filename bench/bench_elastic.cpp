// One 3D elastic step (three velocity kernels, total stress, six stress
// kernels) on a 128^3 interior with a 10-cell frame at order 28, at 1 and 8
// threads, beside a float triad a = b + s c on volumes of the same size.
// Reports cells per second; the parallel efficiency is the 8-thread rate over
// 8 times the 1-thread rate.
// One 2D elastic gather (module_e2d::modeling, order 28, free surface, 300 by
// 300 interior, 20-cell frame, 1000 steps) in cell-steps per second: the
// growth watch of the driver is part of the run.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "module_e2d.hpp"
#include "module_e3d.hpp"

namespace {

using kstr::Array3;
using kstr::i4;
using kstr::r4;

constexpr i4 kN = 128 + 2 * 10;

struct Fields {
    Array3<r4> f[15];  // u v w txx tyy tzz txy txz tyz total temp den lambda mu spare
    Fields() {
        for (auto& a : f) a.allocate(kN, kN, kN);
        f[10].fill(1.0f);
        f[11].fill(2000.0f);
        f[12].fill(2.6e9f);
        f[13].fill(2.6e9f);
        f[5](kN / 2, kN / 2, kN / 2) = 1.0f;
    }
};

Fields& fields() {
    static Fields fl;
    return fl;
}

void BM_triad(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    auto& fl = fields();
    r4 *a = fl.f[14].data(), *b = fl.f[10].data(), *c = fl.f[11].data();
    const kstr::i8 n = fl.f[14].size();
    for (auto _ : st) {
#pragma omp parallel for schedule(static)
        for (kstr::i8 q = 0; q < n; ++q) a[q] = b[q] + 0.5f * c[q];
        benchmark::ClobberMemory();
    }
    st.counters["bytes/s"] = benchmark::Counter(12.0 * n * st.iterations(), benchmark::Counter::kIsRate);
}

void BM_e3d_step(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    auto& fl = fields();
    auto& f = fl.f;
    const r4 r = 1e-4f / 10.0f;
    using namespace module_e3d;
    for (auto _ : st) {
        e3d_abc_kernal_u_whole(f[0], f[3], f[6], f[7], f[10], f[11], r, kN, kN, kN, 28, false, 10);
        e3d_abc_kernal_v_whole(28, f[1], f[6], f[4], f[8], f[10], f[11], r, kN, kN, kN, false, 10);
        e3d_abc_kernal_w_whole(kN, kN, kN, f[2], f[7], f[8], f[5], f[10], f[11], r, 28, false, 10);
        e3d_abc_kernal_totalstress_whole(f[9], f[0], f[1], f[2], f[12], r, kN, kN, kN, 28, false, 10);
        e3d_abc_kernal_tauxx_whole(f[9], 28, f[0], f[3], f[10], f[13], r, kN, kN, kN, false, 10);
        e3d_abc_kernal_tauyy_whole(28, f[9], f[1], f[4], f[10], f[13], r, kN, kN, kN, false, 10);
        e3d_abc_kernal_tauzz_whole(kN, kN, kN, f[9], f[2], f[5], f[10], f[13], r, 28, false, 10);
        e3d_abc_kernal_tauxy_whole(28, kN, f[6], f[0], f[1], f[10], f[13], r, kN, kN, false, 10);
        e3d_abc_kernal_tauxz_whole(28, kN, kN, kN, f[7], f[0], f[2], f[10], f[13], r, false, 10);
        e3d_abc_kernal_tauyz_whole(28, kN, kN, f[8], kN, f[1], f[2], f[10], f[13], r, false, 10);
        benchmark::ClobberMemory();
    }
    st.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(kN) * kN * kN * st.iterations(), benchmark::Counter::kIsRate);
}

// vs/vp 0.58, Courant 0.4, a 15 Hz Ricker 50 m below the surface.
void BM_e2d_modeling(benchmark::State& st) {
    const i4 n = 300, npml = 20, nt = 1000, np = n + 2 * npml;
    const r4 dx = 10.0f, dt = 0.4f * dx / 3000.0f;
    module_datatype::fdmod2d fd;
    module_datatype::shot2d shot;
    auto& md = fd.model2d;
    md.NX = md.NZ = n;
    md.DX = md.DZ = dx;
    for (kstr::Array2<r4>* g : {&md.vp, &md.vs, &md.den, &md.lambda, &md.mu}) g->allocate(np, np);
    md.vp.fill(3000.0f);
    md.vs.fill(1740.0f);
    md.den.fill(2000.0f);
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    fd.fd2d.itopo.allocate(np);
    fd.fd2d.itopo.fill(npml + 1);
    fd.fd2d.NT = nt;
    fd.fd2d.NPML = npml;
    fd.fd2d.DT = dt;
    fd.fd2d.FD_ORDER = 28;
    fd.fd2d.IsFS = true;
    fd.fd2d.SOURCE_TYPE = "w";
    fd.fd2d.DATA_TYPE = "w";
    fd.source.wavelet.allocate(nt);
    for (i4 it = 1; it <= nt; ++it) {
        const double a = 3.141592653589793 * 15.0 * ((it - 1) * dt - 0.08);
        fd.source.wavelet(it) = static_cast<r4>((1.0 - 2.0 * a * a) * std::exp(-a * a));
    }
    shot.nt = nt;
    shot.dt = dt;
    shot.xs.allocate(1);
    shot.zs.allocate(1);
    shot.xs(1) = n * dx / 2;
    shot.zs(1) = 50.0f;
    shot.ng = n;
    shot.xg.allocate(n);
    shot.zg.allocate(n);
    for (i4 ig = 1; ig <= n; ++ig) shot.xg(ig) = (ig - 1) * dx;
    shot.data.allocate(nt, n);
    shot.data_w.allocate(nt, n);
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : st) module_e2d::modeling(fd, shot, "", "", "");
    std::cout.rdbuf(old);
    st.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(np) * np * nt * st.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_triad)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e3d_step)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2d_modeling)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
