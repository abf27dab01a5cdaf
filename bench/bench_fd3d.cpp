// Speed of the threaded 3D acoustic step on a 256^3 padded volume (NPML 20),
// order code 28, for 1, 2, 4 and 8 threads: cells updated per second and the
// effective bandwidth (the four volumes read and the one written, 20 bytes per
// cell), beside a float triad a = b + s c (12 bytes per element) on volumes of
// the same size and the same thread counts, measured in the same run.  Each
// kernel row reports its bandwidth as a fraction of the triad row of its
// thread count (of_triad) and its parallel efficiency against one thread.
// The triad volumes are the kernel's size (3 x 64 MiB), so on a machine whose
// last-level cache holds them the triad measures that cache, not memory.
//
//   bench_fd3d --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <omp.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module_boundary3d.hpp"
#include "module_fd3d.hpp"

namespace {

using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::r4;
namespace fd = module_fd3d;

constexpr i4 kN = 256, kNpml = 20, kCode = 28;
constexpr double kKernelBytes = 20.0, kTriadBytes = 12.0;

// Triad bandwidth (bytes/s) per thread count, as measured earlier in this run.
std::map<int, double>& triad_bw() {
    static std::map<int, double> m;
    return m;
}

// Volumes placed by the kernels' own x split (initial_volume).
Array3<r4> volume() {
    Array3<r4> a;
    a.allocate(kN, kN, kN);
    fd::initial_volume(a);
    return a;
}

struct Fields {
    Array3<r4> p, p0, p1, vel, kappa;
};

Fields& fields() {
    static std::unique_ptr<Fields> f;
    if (f) return *f;
    f = std::make_unique<Fields>();
    for (Array3<r4>* a : {&f->p, &f->p0, &f->p1, &f->vel, &f->kappa}) *a = volume();
    std::mt19937 rng(1);
    std::uniform_real_distribution<r4> d(-1, 1);
    for (r4& x : f->p0) x = d(rng);
    for (r4& x : f->p1) x = d(rng);
    for (i8 i = 0; i < f->vel.size(); ++i) f->vel.data()[i] = 2000.0f + 1500.0f * static_cast<r4>(i % kN) / kN;
    const i4 n = kN - 2 * kNpml;
    module_boundary3d::abc_get_damp3d(n, n, n, kNpml, 10.0f, 2000.0f, f->kappa);
    for (r4& x : f->kappa) x *= 0.001f;
    return *f;
}

void BM_triad(benchmark::State& st) {
    const int nt = static_cast<int>(st.range(0));
    omp_set_num_threads(nt);
    static Array3<r4> a = volume(), b = volume(), c = volume();
    const i8 n = a.size(), plane = static_cast<i8>(kN) * kN;
    r4* __restrict pa = a.data();
    const r4* __restrict pb = b.data();
    const r4* __restrict pc = c.data();
    const r4 s = 0.5f;
    for (auto _ : st) {
#pragma omp parallel for schedule(static)
        for (i8 ix = 0; ix < kN; ++ix) {
            const i8 o = ix * plane;
#pragma omp simd
            for (i8 i = o; i < o + plane; ++i) pa[i] = pb[i] + s * pc[i];
        }
        benchmark::ClobberMemory();
    }
    const double bytes = kTriadBytes * static_cast<double>(n) * static_cast<double>(st.iterations());
    st.counters["bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
    st.counters["threads"] = nt;
}

void BM_a3d_abc_kernal_whole(benchmark::State& st) {
    const int nt = static_cast<int>(st.range(0));
    omp_set_num_threads(nt);
    Fields& f = fields();
    const r4 dtdx = 0.001f / 10.0f;
    for (auto _ : st) {
        fd::a3d_abc_kernal_whole(f.p, f.p0, f.p1, f.vel, f.kappa, dtdx, fd::c1t3(kCode), kN, kN, kN, kCode);
        benchmark::ClobberMemory();
    }
    const double cells = static_cast<double>(kN - 8) * (kN - 8) * (kN - 8) * static_cast<double>(st.iterations());
    st.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
    st.counters["bytes/s"] = benchmark::Counter(cells * kKernelBytes, benchmark::Counter::kIsRate);
    st.counters["threads"] = nt;
}

void BM_a3d_abc_kernal_working(benchmark::State& st) {
    const int nt = static_cast<int>(st.range(0));
    omp_set_num_threads(nt);
    Fields& f = fields();
    const r4 dtdx = 0.001f / 10.0f;
    const i4 last = kN - kNpml;
    for (auto _ : st) {
        fd::a3d_abc_kernal_working(f.p, f.p0, f.p1, f.vel, f.kappa, dtdx, fd::c1t3(kCode), kNpml, last, last, last,
                                   kCode);
        benchmark::ClobberMemory();
    }
    const double n = kN - 2 * kNpml;
    const double cells = n * n * n * static_cast<double>(st.iterations());
    st.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
    st.counters["bytes/s"] = benchmark::Counter(cells * kKernelBytes, benchmark::Counter::kIsRate);
    st.counters["threads"] = nt;
}

}  // namespace

BENCHMARK(BM_triad)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_a3d_abc_kernal_whole)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_a3d_abc_kernal_working)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Beside the console table: each kernel row's bandwidth against the triad
// row of its thread count (of_triad) and its parallel efficiency against its
// own one-thread row (efficiency), all from the rows' wall times.
class TriadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& r : out) {
            const int nt = static_cast<int>(r.counters["threads"].value);
            const double secs = r.real_accumulated_time / static_cast<double>(r.iterations);
            const std::string& fn = r.run_name.function_name;
            if (fn == "BM_triad") {
                triad_bw()[nt] = kTriadBytes * static_cast<double>(kN) * kN * kN / secs;
                continue;
            }
            const double n = fn == "BM_a3d_abc_kernal_whole" ? kN - 8 : kN - 2 * kNpml;
            const double rate = n * n * n / secs;
            if (triad_bw().count(nt)) r.counters["of_triad"] = rate * kKernelBytes / triad_bw()[nt];
            if (nt == 1) one_thread_[fn] = rate;
            if (one_thread_.count(fn)) r.counters["efficiency"] = rate / (one_thread_[fn] * nt);
        }
        ConsoleReporter::ReportRuns(out);
    }

private:
    std::map<std::string, double> one_thread_;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TriadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
