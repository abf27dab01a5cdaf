// One gather of 500 by 1000 cells, frame 40, order 28, 100 receivers: forward
// modelling against reverse-time migration keeping boundary strips or whole
// wavefields, with the memory each source-wavefield store takes; and the
// modelling of a Marmousi-size gather (234 by 663 cells, frame 40: its levels
// fit in the last-level cache) over 2500 steps, the fastest of three.
//   bench_a2d [--steps=N] [google benchmark flags]
#include <benchmark/benchmark.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "module_a2d.hpp"
#include "module_a2d_multisource.hpp"
#include "kstr_stencil.hpp"
#include "module_datatype.hpp"

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

constexpr i4 kNz = 500, kNx = 1000, kNpml = 40, kOrder = 28;
i4 steps = 300;

struct Gather {
    module_datatype::fdmod2d fdmod;
    module_datatype::shot2d shot;
    module_datatype::image2d image;
    module_datatype::bc2d bc;
    module_datatype::wfstore2d wf;
};

// The source at the middle of the surface, the receivers over the width.
std::unique_ptr<Gather> make_gather(i4 nt, i4 nz = kNz, i4 nx = kNx) {
    auto g = std::make_unique<Gather>();
    const i4 nzp = nz + 2 * kNpml, nxp = nx + 2 * kNpml;
    auto& md = g->fdmod.model2d;
    md.NZ = nz;
    md.NX = nx;
    md.DX = 10.0f;
    md.vel.allocate(nzp, nxp);
    for (i4 j = 1; j <= nxp; ++j)
        for (i4 i = 1; i <= nzp; ++i) md.vel(i, j) = i < nzp / 2 ? 2000.0f : 2800.0f;
    auto& fd = g->fdmod.fd2d;
    fd.FD_TYPE = "2ND";
    fd.NT = nt;
    fd.NPML = kNpml;
    fd.FD_ORDER = kOrder;
    fd.BC_TYPE = 1;
    fd.DT = 1.0e-3f;
    fd.IsSaveBC = true;
    fd.itopo.allocate(nxp);
    for (i4 j = 1; j <= nxp; ++j) fd.itopo(j) = kNpml + 1;
    auto& w = g->fdmod.source.wavelet;
    w.allocate(nt);
    for (i4 i = 1; i <= nt; ++i) {
        const r8 a = std::pow(3.14159265358979 * 15.0 * ((i - 1) * 1e-3 - 0.08), 2.0);
        w(i) = static_cast<r4>((1.0 - 2.0 * a) * std::exp(-a));
    }
    auto& sh = g->shot;
    sh.ng = 100;
    sh.nt = nt;
    sh.dt = 1.0e-3f;
    for (auto* a : {&sh.xs, &sh.zs, &sh.xg, &sh.zg}) a->allocate(sh.ng);
    sh.sid.allocate(sh.ng);
    sh.gid.allocate(sh.ng);
    for (i4 i = 1; i <= sh.ng; ++i) {
        sh.xs(i) = 5.0f * nx;
        sh.zs(i) = 20.0f;
        sh.xg(i) = 0.1f * nx * (i - 1) + 50.0f;
        sh.zg(i) = 20.0f;
    }
    g->image.nz = nz;
    g->image.nx = nx;
    g->image.image.allocate(nz, nx);
    return g;
}

r8 seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<r8>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes of the two source-wavefield stores of a migration of nt steps.
r8 strip_bytes(i8 nt) {
    const i8 w = kstr::stencil::half_width(kOrder) + 1;
    return 4.0 * (2 * w * (kNx + kNz) * nt + 2 * static_cast<i8>(kNz + 2 * kNpml) * (kNx + 2 * kNpml));
}
r8 wavefield_bytes(i8 nt) { return 4.0 * (kNz + 2) * static_cast<r8>(kNx + 2) * nt; }

void BM_Modeling(benchmark::State& st) {
    auto g = make_gather(steps);
    r8 s = 0;
    for (auto _ : st) s += seconds_of([&] { module_a2d::modeling(g->fdmod, g->bc, g->wf, g->shot, ""); });
    st.counters["steps"] = steps;
    st.counters["ns_per_cell_step"] = 1e9 * s / st.iterations() / steps / ((kNz + 2.0 * kNpml) * (kNx + 2.0 * kNpml));
}

void BM_ModelingMarmousi(benchmark::State& st) {
    constexpr i4 nz = 234, nx = 663, nt = 2500;
    auto g = make_gather(nt, nz, nx);
    r8 best = 1e300;
    for (auto _ : st) best = std::min(best, seconds_of([&] { module_a2d::modeling(g->fdmod, g->bc, g->wf, g->shot, ""); }));
    st.counters["best_s"] = best;
    st.counters["ns_per_cell_step"] = 1e9 * best / nt / ((nz + 2.0 * kNpml) * (nx + 2.0 * kNpml));
}

// RTM with the source wavefield kept as strips (IsSaveBC) or whole (IsSaveWF),
// and its cost over the forward modelling of the same gather.
void BM_Rtm(benchmark::State& st) {
    const bool whole = st.range(0) != 0;
    auto g = make_gather(steps);
    module_a2d::modeling(g->fdmod, g->bc, g->wf, g->shot, "");
    g->fdmod.fd2d.IsSaveBC = !whole;
    g->fdmod.fd2d.IsSaveWF = whole;
    // The ratio takes the fastest of the iterations of each, run in turn, so
    // that the load of the machine weighs on both alike.
    r8 rtm_s = 1e300, mod_s = 1e300;
    for (auto _ : st) {
        rtm_s = std::min(rtm_s, seconds_of([&] { module_a2d::rtm(g->shot, g->bc, g->wf, g->fdmod, g->image, ""); }));
        st.PauseTiming();
        kstr::Array2<r4> keep = g->shot.data.clone();
        mod_s = std::min(mod_s, seconds_of([&] { module_a2d::modeling(g->fdmod, g->bc, g->wf, g->shot, ""); }));
        g->shot.data = keep.clone();
        st.ResumeTiming();
    }
    st.counters["rtm_over_modeling"] = rtm_s / mod_s;
    st.counters["store_MB"] = (whole ? wavefield_bytes(steps) : strip_bytes(steps)) / 1e6;
    st.counters["store_MB_3000_steps"] = (whole ? wavefield_bytes(3000) : strip_bytes(3000)) / 1e6;
    st.counters["levels_MB"] = 6.0 * 4.0 * (kNz + 2 * kNpml) * static_cast<r8>(kNx + 2 * kNpml) / 1e6;
}

// Multisource RTM of an 8-source gather (delays and polarities, a taper)
// against the single-source RTM of the same grid and steps.
void BM_MultisourceRtm(benchmark::State& st) {
    auto g = make_gather(steps);
    module_datatype::ms_shot2d ms;
    ms.ns = 8;
    ms.ng = g->shot.ng;
    ms.nt = steps;
    ms.dt = g->shot.dt;
    for (auto* a : {&ms.xs, &ms.zs, &ms.delay, &ms.polarity}) a->allocate(ms.ns);
    ms.sid.allocate(ms.ns);
    for (i4 s = 1; s <= ms.ns; ++s) {
        ms.xs(s) = 1000.0f * s;
        ms.zs(s) = 20.0f;
        ms.delay(s) = 0.01f * (s - 1);
        ms.polarity(s) = s % 2 ? 1.0f : -1.0f;
    }
    ms.xg = g->shot.xg.clone();
    ms.zg = g->shot.zg.clone();
    ms.gid = g->shot.gid.clone();
    module_a2d_multisource::modeling(g->fdmod, 2000.0f, ms);
    module_a2d::modeling(g->fdmod, g->bc, g->wf, g->shot, "");
    kstr::Array2<r4> img;
    img.allocate(kNz, kNx);
    r8 ms_s = 1e300, one_s = 1e300;
    for (auto _ : st) {
        ms_s = std::min(ms_s, seconds_of([&] { module_a2d_multisource::rtm(ms, g->fdmod, 2000.0f, img); }));
        st.PauseTiming();
        one_s = std::min(one_s, seconds_of([&] { module_a2d::rtm(g->shot, g->bc, g->wf, g->fdmod, g->image, ""); }));
        st.ResumeTiming();
    }
    st.counters["multisource_over_single"] = ms_s / one_s;
}

BENCHMARK(BM_Modeling)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ModelingMarmousi)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Rtm)->Arg(0)->ArgName("IsSaveWF")->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Rtm)->Arg(1)->ArgName("IsSaveWF")->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_MultisourceRtm)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as a run does
#endif
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--steps=", 8) == 0) steps = std::atoi(argv[i] + 8);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
