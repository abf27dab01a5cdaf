// Speed of the 3D acoustic drivers on one shot: a 128^3 interior framed by 20
// cells (168^3 padded), order code 28, 20 time steps, for 1, 2, 4 and 8
// threads (BENCH_A3D_N and BENCH_A3D_NT set another interior and step count).  Rows: modelling, migration with boundary strips (IsSaveBC) and
// with whole wavefields (IsSaveWF), Born modelling, and a float triad on
// volumes of the padded size measured in the same run.  Counters: padded
// cells updated per second per thread (one update per field per step: one
// for modelling, three for the strip migration, two for the wavefield
// migration and Born), and the strip store's bytes per step.
//
//   bench_a3d --benchmark_min_time=1
//   BENCH_A3D_N=160 BENCH_A3D_NT=300 bench_a3d
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <memory>

#include "module_a3d.hpp"
#include "module_datatype.hpp"

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;
namespace a3d = module_a3d;

i4 from_env(const char* name, i4 fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

constexpr i4 kNpml = 20, kCode = 28;
const i4 kN = from_env("BENCH_A3D_N", 128), kNt = from_env("BENCH_A3D_NT", 20);
const i8 kPad = kN + 2 * kNpml;

struct Shot {
    module_datatype::fdmod3d f;
    module_datatype::shot3d s;
    kstr::Array3<r4> image;
};

Shot& shot() {
    static std::unique_ptr<Shot> g;
    if (g) return *g;
    g = std::make_unique<Shot>();
    auto& md = g->f.model3d;
    md.NZ = md.NY = md.NX = kN;
    md.DX = md.DY = md.DZ = 10.0f;
    md.vel.allocate(kPad, kPad, kPad);
    md.vel.fill(2000.0f);
    md.refl.allocate(kPad, kPad, kPad);
    md.refl.fill(0.01f);
    auto& fd = g->f.fd3d;
    fd.FD_TYPE = "2ND";
    fd.NT = kNt;
    fd.NPML = kNpml;
    fd.FD_ORDER = kCode;
    fd.BC_TYPE = 1;
    fd.DT = 1.0e-3f;
    fd.IsSaveBC = true;
    fd.itopo.allocate(kPad, kPad);
    g->f.source.wavelet.allocate(kNt);
    g->f.source.wavelet(2) = 1.0f;
    auto& s = g->s;
    const i4 ng = kN;
    s.ng = ng;
    s.nt = kNt;
    s.dt = 1.0e-3f;
    for (auto* a : {&s.xs, &s.ys, &s.zs, &s.xg, &s.yg, &s.zg}) a->allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        s.xs(i) = s.ys(i) = 5.0f * kN;
        s.zs(i) = 50.0f;
        s.xg(i) = 10.0f * (i - 1) + 5.0f;
        s.yg(i) = 5.0f * kN;
        s.zg(i) = 20.0f;
    }
    s.data.allocate(kNt, ng);
    g->image.allocate(kN, kN, kN);
    return *g;
}

void report(benchmark::State& st, double fields) {
    const double cells = static_cast<double>(kPad * kPad * kPad) * kNt * fields;
    st.counters["cells_per_s_per_thread"] =
        benchmark::Counter(cells / st.range(0), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_modeling(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    Shot& g = shot();
    for (auto _ : st) a3d::modeling(g.f, g.s, "");
    report(st, 1.0);
}

void BM_rtm_savebc(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    Shot& g = shot();
    g.f.fd3d.IsSaveBC = true;
    g.f.fd3d.IsSaveWF = false;
    for (auto _ : st) a3d::rtm(g.s, g.f, g.image);
    report(st, 3.0);
    const i8 bc_len = (kCode - 20) / 2 + 1;
    st.counters["strip_bytes_per_step"] = static_cast<double>(8 * bc_len * 3 * kN * kN);
}

void BM_rtm_savewf(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    Shot& g = shot();
    g.f.fd3d.IsSaveBC = false;
    g.f.fd3d.IsSaveWF = true;
    for (auto _ : st) a3d::rtm(g.s, g.f, g.image);
    report(st, 2.0);
}

void BM_linear_modeling(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    Shot& g = shot();
    for (auto _ : st) a3d::linear_modeling(g.f, g.s);
    report(st, 2.0);
}

// a = b + s c on three padded volumes, 12 bytes per element.
void BM_triad(benchmark::State& st) {
    omp_set_num_threads(static_cast<int>(st.range(0)));
    const i8 n = kPad * kPad * kPad;
    static kstr::Array1<r4> a, b, c;
    if (!a.allocated()) {
        a.allocate(n);
        b.allocate(n);
        c.allocate(n);
        b.fill(1.0f);
        c.fill(2.0f);
    }
    r4* pa = a.data();
    const r4* pb = b.data();
    const r4* pc = c.data();
    for (auto _ : st) {
#pragma omp parallel for schedule(static)
        for (i8 i = 0; i < n; ++i) pa[i] = pb[i] + 0.5f * pc[i];
        benchmark::ClobberMemory();
    }
    st.counters["bytes_per_s"] =
        benchmark::Counter(12.0 * static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_triad)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_modeling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtm_savebc)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtm_savewf)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_linear_modeling)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
