// One 3D elastic step (three velocity kernels, total stress, six stress
// kernels) on a 128^3 interior with a 10-cell frame at order 28, at 1 and 8
// threads, beside a float triad a = b + s c on volumes of the same size.
// Reports cells per second; the parallel efficiency is the 8-thread rate over
// 8 times the 1-thread rate.
// 2D elastic gathers (module_e2d::modeling, order 28, free surface) in
// cell-steps per second, with the driver's growth watch and with the same step
// loop without it: a shallow source and a deep one whose first arrivals take
// most of the run.
// 3D gathers (module_e3d::modeling, order 28, free surface) likewise, with the
// driver's energy watch and with the same step loop without it.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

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

// 2D gathers, order 28 with the free surface, a 15 Hz Ricker recorded as w
// along the surface, run by module_e2d::modeling (the growth watch included)
// and by the same step loop without the watch.
// - shallow: 300 by 300 cells of 10 m, vp 3000 / vs 1740, Courant 0.4, the
//   source 50 m deep, 1000 steps;
// - deep: 200 by 300 cells of 5 m, vp 1000 / vs 450, DT 0.5 ms, the source
//   950 m deep, 8000 steps (the first arrivals take about 4400 of them).
struct Gather2d {
    module_datatype::fdmod2d fd;
    module_datatype::shot2d shot;
};

Gather2d gather2d(bool deep) {
    const i4 nz = deep ? 200 : 300, nx = 300, npml = 20, nt = deep ? 8000 : 1000;
    const r4 dx = deep ? 5.0f : 10.0f, vp = deep ? 1000.0f : 3000.0f, vs = deep ? 450.0f : 1740.0f;
    const r4 dt = deep ? 0.0005f : 0.4f * dx / vp;
    Gather2d g;
    auto& md = g.fd.model2d;
    md.NX = nx;
    md.NZ = nz;
    md.DX = md.DZ = dx;
    for (kstr::Array2<r4>* a : {&md.vp, &md.vs, &md.den, &md.lambda, &md.mu}) a->allocate(nz + 2 * npml, nx + 2 * npml);
    md.vp.fill(vp);
    md.vs.fill(vs);
    md.den.fill(2000.0f);
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    g.fd.fd2d.itopo.allocate(nx + 2 * npml);
    g.fd.fd2d.itopo.fill(npml + 1);
    g.fd.fd2d.NT = nt;
    g.fd.fd2d.NPML = npml;
    g.fd.fd2d.DT = dt;
    g.fd.fd2d.FD_ORDER = 28;
    g.fd.fd2d.IsFS = true;
    g.fd.fd2d.SOURCE_TYPE = "w";
    g.fd.fd2d.DATA_TYPE = "w";
    g.fd.source.wavelet.allocate(nt);
    for (i4 it = 1; it <= nt; ++it) {
        const double a = 3.141592653589793 * 15.0 * ((it - 1) * dt - 0.08);
        g.fd.source.wavelet(it) = static_cast<r4>((1.0 - 2.0 * a * a) * std::exp(-a * a));
    }
    auto& shot = g.shot;
    shot.nt = nt;
    shot.dt = dt;
    shot.xs.allocate(1);
    shot.zs.allocate(1);
    shot.xs(1) = nx * dx / 2;
    shot.zs(1) = deep ? 950.0f : 50.0f;
    shot.ng = nx;
    shot.xg.allocate(nx);
    shot.zg.allocate(nx);
    for (i4 ig = 1; ig <= nx; ++ig) shot.xg(ig) = (ig - 1) * dx;
    shot.data.allocate(nt, nx);
    shot.data_w.allocate(nt, nx);
    return g;
}

// The driver's step loop without the watch: injection, the two kernels, the
// free surface, recording and the receivers' finiteness check.
void plain_modeling(const Gather2d& g, module_datatype::shot2d& shot) {
    namespace e = module_e2d;
    e::initial_variable(g.fd, shot);
    e::setup_source_receiver(shot);
    for (kstr::Array2<r4>* a : {&e::u, &e::w, &e::tau_xx, &e::tau_zz, &e::tau_xz}) a->allocate(e::nz_pml, e::nx_pml);
    for (i4 it = 1; it <= e::nt; ++it) {
        e::add_source_w(g.fd.source.wavelet(it), e::w);
        e::e2d_abc_kernal_vel_working(e::u, e::w, e::tau_xx, e::tau_xz, e::tau_zz, e::temp, e::alpha_vel, e::nz_pml,
                                      e::nx_pml, e::fd_order, e::isfs, e::npml);
        e::add_fs_vel();
        e::e2d_abc_kernal_stress_working(e::u, e::w, e::tau_xx, e::tau_xz, e::tau_zz, e::temp, e::alpha_lambda,
                                         e::alpha_mu, e::nz_pml, e::nx_pml, e::fd_order, e::isfs, e::npml);
        e::add_fs_stress();
        e::store_data_w(e::w, shot.data_w, shot.ng, it);
        for (i4 ig = 1; ig <= shot.ng; ++ig) {
            const i4 gz = e::igz(ig), gx = e::igx(ig);
            if (!std::isfinite(e::u(gz, gx)) || !std::isfinite(e::w(gz, gx)) ||
                !std::isfinite(e::tau_xx(gz, gx) + e::tau_zz(gz, gx)))
                kstr::fatal("bench_elastic: the wavefield is not finite");
        }
    }
    e::finalize_variable();
    for (kstr::Array2<r4>* a : {&e::u, &e::w, &e::tau_xx, &e::tau_zz, &e::tau_xz}) a->release();
}

// range(0): 0 shallow, 1 deep; range(1): 1 with the watch (the driver), 0 without.
void BM_e2d_modeling(benchmark::State& st) {
    Gather2d g = gather2d(st.range(0) == 1);
    const bool watch = st.range(1) == 1;
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : st) {
        if (watch) module_e2d::modeling(g.fd, g.shot, "", "", "");
        else plain_modeling(g, g.shot);
        benchmark::DoNotOptimize(g.shot.data_w(g.shot.nt, 1));
    }
    std::cout.rdbuf(old);
    const double cells = static_cast<double>(g.fd.model2d.vp.size()) * g.fd.fd2d.NT;
    st.counters["cells/s"] = benchmark::Counter(cells * st.iterations(), benchmark::Counter::kIsRate);
}

// 3D gather: 32^3 cells of 10 m behind a 10-cell frame, order 28 with the
// free surface, vp 2000 / vs 1155, DT 1.5 ms, a 12 Hz Ricker 40 m deep recorded
// as w by 32 receivers along the surface, 1000 steps, on one thread.
struct Gather3d {
    module_datatype::fdmod3d fd;
    module_datatype::shot3d shot;
};

Gather3d gather3d() {
    const i4 n = 32, npml = 10, nt = 1000, np = n + 2 * npml;
    const r4 dx = 10.0f, dt = 0.0015f;
    Gather3d g;
    auto& md = g.fd.model3d;
    md.NX = md.NY = md.NZ = n;
    md.DX = md.DY = md.DZ = dx;
    md.VMIN = 1155.0f;
    for (Array3<r4>* a : {&md.den, &md.lambda, &md.mu}) a->allocate(np, np, np);
    md.den.fill(2000.0f);
    md.mu.fill(1155.0f * 1155.0f * 2000.0f);
    md.lambda.fill(2000.0f * 2000.0f * 2000.0f - 2.0f * 1155.0f * 1155.0f * 2000.0f);
    auto& fd = g.fd.fd3d;
    fd.itopo.allocate(np, np);
    fd.itopo.fill(npml + 1);
    fd.NT = nt;
    fd.NPML = npml;
    fd.DT = dt;
    fd.FD_ORDER = 28;
    fd.IsFS = true;
    fd.SOURCE_TYPE = "w";
    fd.DATA_TYPE = "w";
    g.fd.source.wavelet.allocate(nt);
    for (i4 it = 1; it <= nt; ++it) {
        const double a = 3.141592653589793 * 12.0 * ((it - 1) * dt - 0.1);
        g.fd.source.wavelet(it) = static_cast<r4>((1.0 - 2.0 * a * a) * std::exp(-a * a));
    }
    auto& shot = g.shot;
    shot.nt = nt;
    shot.dt = dt;
    for (auto* a : {&shot.xs, &shot.ys, &shot.zs}) a->allocate(1);
    shot.xs(1) = shot.ys(1) = n * dx / 2;
    shot.zs(1) = 40.0f;
    shot.ng = n;
    for (auto* a : {&shot.xg, &shot.yg, &shot.zg}) a->allocate(n);
    for (i4 ig = 1; ig <= n; ++ig) {
        shot.xg(ig) = (ig - 1) * dx;
        shot.yg(ig) = n * dx / 2;
        shot.zg(ig) = 0.0f;
    }
    shot.data.allocate(nt, n);
    shot.data_w.allocate(nt, n);
    return g;
}

// The 3D driver's step loop without the watch: injection, the kernels, the
// free surface, recording and the receivers' finiteness check.
void plain_modeling3d(const Gather3d& g, module_datatype::shot3d& shot) {
    namespace e = module_e3d;
    const auto& md = g.fd.model3d;
    e::initial_variables(g.fd, shot);
    e::setup_source_receiver(shot);
    for (Array3<r4>* a : {&e::u, &e::v, &e::w, &e::tau_xx, &e::tau_yy, &e::tau_zz, &e::tau_xy, &e::tau_xz,
                          &e::tau_yz, &e::total})
        a->allocate(e::nz_pml, e::ny_pml, e::nx_pml);
    using namespace module_e3d;
    for (i4 it = 1; it <= nt; ++it) {
        add_source_w(g.fd.source.wavelet(it), w);
        velocity_half_step(md);
        stress_half_step(md);
        store_data_w(w, shot.data_w, shot.ng, it);
        for (i4 ig = 1; ig <= shot.ng; ++ig)
            if (!std::isfinite(w(igz(ig), igy(ig), igx(ig))))
                kstr::fatal("bench_elastic: the wavefield is not finite");
    }
    finalize_variables();
}

// range(0): 1 with the watch (the driver), 0 without.
void BM_e3d_modeling(benchmark::State& st) {
    omp_set_num_threads(1);
    Gather3d g = gather3d();
    const bool watch = st.range(0) == 1;
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : st) {
        if (watch) module_e3d::modeling(g.fd, g.shot, "", "", "");
        else plain_modeling3d(g, g.shot);
        benchmark::DoNotOptimize(g.shot.data_w(g.shot.nt, 1));
    }
    std::cout.rdbuf(old);
    const double cells = static_cast<double>(g.fd.model3d.den.size()) * g.fd.fd3d.NT;
    st.counters["cells/s"] = benchmark::Counter(cells * st.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_triad)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e3d_step)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2d_modeling)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"deep", "watch"})
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e3d_modeling)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("watch")
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
