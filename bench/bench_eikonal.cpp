// Speed of the eikonal solvers with a point source (or a plane wave) in a
// smooth model: a 401 x 401 grid in 2D, 101^3 in 3D, one thread; nodes solved
// per second (items per second), beside a single-core float triad as the
// machine's reference; every solver also on two layers (2000 over 4000 m/s),
// the *_layers cases, where the contrasted grid is settled.
//
//   bench_eikonal --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "module_pweikfd3d_dir.hpp"

namespace {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;

// Grid spacing in metres for every case here, so 401 nodes span 0 to 4000 m and 101 nodes span 0
// to 1000 m; source coordinates have to stay inside those spans.
constexpr r4 kH = 10.0f;

// Smooth model: v = 1500 + 0.5 z plus a gentle lateral sinusoid.
r4 velocity(i4 iz, i4 ix, i4 iy) {
    // Indices start at 1, so the top row has depth 0. The sinusoid adds at most 100 m/s either
    // way, which keeps the speed at 1400 m/s or more and the reciprocal taken by the model
    // builders finite.
    return 1500.0f + 0.5f * (iz - 1) * kH + 100.0f * std::sin(0.02f * ix) * std::cos(0.015f * iy);
}

// Returns slowness (s/m), not speed. The lateral index iy is held at 1, leaving variation in z and
// x only.
Array2<r4> model_2d(i4 n) {
    Array2<r4> s;
    s.allocate(n, n);
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iz = 1; iz <= n; ++iz) s(iz, ix) = 1.0f / velocity(iz, ix, 1);
    return s;
}
// The array is indexed (iz, iy, ix) while velocity takes (iz, ix, iy); swapping either order would
// exchange the two lateral wavelengths.
Array3<r4> model_3d(i4 n) {
    Array3<r4> s;
    s.allocate(n, n, n);
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) s(iz, iy, ix) = 1.0f / velocity(iz, ix, iy);
    return s;
}

// Model building and allocation stay outside the timed loop, so only the solver is measured. The
// same t is handed to each iteration, still holding the previous result.
template <class F>
void run_2d(benchmark::State& state, F&& solve) {
    const i4 n = 401;
    Array2<r4> s = model_2d(n), t;
    t.allocate(n, n);
    for (auto _ : state) {
        solve(s, t, n);
        // These two calls make the result count as used, so the compiler cannot drop the solver's
        // writes to t.
        benchmark::DoNotOptimize(t.data());
        benchmark::ClobberMemory();
    }
    // One iteration counts each node once, 401 * 401 = 160801 items, however many passes the
    // solver makes.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}
// Contrasted 2D model: 2000 m/s over 4000 m/s below the depth 1203 m (the
// settle runs on such grids).
Array2<r4> layers_2d(i4 n) {
    Array2<r4> s;
    s.allocate(n, n);
    // The contrast falls between two rows: iz = 121 is at 1200 m and stays slow, iz = 122 is at
    // 1210 m and is the first fast one.
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iz = 1; iz <= n; ++iz) s(iz, ix) = (iz - 1) * kH > 1203.0f ? 1.0f / 4000.0f : 1.0f / 2000.0f;
    return s;
}
// Same timing and node count as run_2d, so a rate from here can be set directly beside the smooth
// one.
template <class F>
void run_2d_layers(benchmark::State& state, F&& solve) {
    const i4 n = 401;
    Array2<r4> s = layers_2d(n), t;
    t.allocate(n, n);
    for (auto _ : state) {
        solve(s, t, n);
        benchmark::DoNotOptimize(t.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}
// Counts 101^3 = 1030301 nodes per iteration, about six times the 2D grid.
template <class F>
void run_3d(benchmark::State& state, F&& solve) {
    const i4 n = 101;
    Array3<r4> s = model_3d(n), t;
    t.allocate(n, n, n);
    for (auto _ : state) {
        solve(s, t, n);
        benchmark::DoNotOptimize(t.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n * n);
}

void BM_eikfd2d_dir(benchmark::State& state) {
    run_2d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd2d_dir::eikfd2d_dir(s, t, 1234.0f, 2017.0f, n, n, kH);
    });
}
// Takes the spacing twice where the dir solver takes it once; passing kH for both keeps the cells
// square and the two solvers on the same problem.
void BM_eikfd2d_fir(benchmark::State& state) {
    run_2d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd2d_fir::eikfd2d_fir(s, t, 1234.0f, 2017.0f, n, n, kH, kH);
    });
}
void BM_pweikfd2d_dir(benchmark::State& state) {
    run_2d(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd2d_dir::pweikfd2d_dir(s, t, 25.0f, 1000.0f, 0.0f, n, n, kH);
    });
}
void BM_pweikfd2d_fir(benchmark::State& state) {
    run_2d(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd2d_fir::pweikfd2d_fir(s, t, 25.0f, 1000.0f, 0.0f, n, n, kH, kH);
    });
}
void BM_eikfd2d_dir_layers(benchmark::State& state) {
    run_2d_layers(state, [](auto& s, auto& t, i4 n) {
        module_eikfd2d_dir::eikfd2d_dir(s, t, 1234.0f, 2017.0f, n, n, kH);
    });
}
void BM_eikfd2d_fir_layers(benchmark::State& state) {
    run_2d_layers(state, [](auto& s, auto& t, i4 n) {
        module_eikfd2d_fir::eikfd2d_fir(s, t, 1234.0f, 2017.0f, n, n, kH, kH);
    });
}
// Passes 40 where the smooth case passes 25, so the two rates differ by more than the model.
void BM_pweikfd2d_dir_layers(benchmark::State& state) {
    run_2d_layers(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd2d_dir::pweikfd2d_dir(s, t, 40.0f, 1000.0f, 0.0f, n, n, kH);
    });
}
void BM_pweikfd2d_fir_layers(benchmark::State& state) {
    run_2d_layers(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd2d_fir::pweikfd2d_fir(s, t, 40.0f, 1000.0f, 0.0f, n, n, kH, kH);
    });
}
void BM_eikfd3d_dir(benchmark::State& state) {
    run_3d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd3d_dir::eikfd3d_dir(s, t, 333.0f, 512.0f, 487.0f, n, n, n, kH);
    });
}
// The 2200 lies above the highest speed of the smooth model, at most 1500 + 0.5 * 1000 + 100 =
// 2100 m/s. The layered case passes 4000, the speed of its fast layer.
void BM_eikfd3d_fir(benchmark::State& state) {
    run_3d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd3d_fir::eikfd3d_fir(s, t, 333.0f, 512.0f, 487.0f, n, n, n, kH, 2200.0f,
                                        0.0f);
    });
}
void BM_pweikfd3d_dir(benchmark::State& state) {
    run_3d(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd3d_dir::pweikfd3d_dir(s, t, 20.0f, 300.0f, 10.0f, 400.0f, 0.0f, n, n, n, kH);
    });
}

// Contrasted 3D model: 2000 m/s over 4000 m/s at z = 403 m (the settle runs).
Array3<r4> layers_3d(i4 n) {
    Array3<r4> s;
    s.allocate(n, n, n);
    // Here iz = 41 at 400 m is the last slow plane and iz = 42 at 410 m the first fast one.
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) s(iz, iy, ix) = (iz - 1) * kH > 403.0f ? 1.0f / 4000.0f : 1.0f / 2000.0f;
    return s;
}
template <class F>
void run_layers_3d(benchmark::State& state, F&& solve) {
    const i4 n = 101;
    Array3<r4> s = layers_3d(n), t;
    t.allocate(n, n, n);
    for (auto _ : state) {
        solve(s, t, n);
        benchmark::DoNotOptimize(t.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n * n);
}
// The first coordinate is 133 instead of the 333 of the smooth case, so the source changes along
// with the model.
void BM_eikfd3d_dir_layers(benchmark::State& state) {
    run_layers_3d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd3d_dir::eikfd3d_dir(s, t, 133.0f, 512.0f, 487.0f, n, n, n, kH);
    });
}
void BM_eikfd3d_fir_layers(benchmark::State& state) {
    run_layers_3d(state, [](auto& s, auto& t, i4 n) {
        module_eikfd3d_fir::eikfd3d_fir(s, t, 133.0f, 512.0f, 487.0f, n, n, n, kH, 4000.0f, 0.0f);
    });
}
void BM_pweikfd3d_dir_layers(benchmark::State& state) {
    run_layers_3d(state, [](auto& s, auto& t, i4 n) {
        module_pweikfd3d_dir::pweikfd3d_dir(s, t, 20.0f, 300.0f, 10.0f, 400.0f, 0.0f, n, n, n, kH);
    });
}

// Single-core float triad a = b + q c on 8 M elements: bytes per second.
void BM_triad(benchmark::State& state) {
    // 2^23 floats take 32 MiB per array, 96 MiB for the three.
    const std::size_t n = std::size_t(1) << 23;
    // The vectors are filled here, so their pages are already touched before timing starts.
    std::vector<r4> a(n), b(n, 1.0f), c(n, 2.0f);
    const r4 q = 0.5f;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + q * c[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    // Two reads and one write of 4 bytes give 12 bytes per element; any extra cache-line fill
    // caused by the write is not counted.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 3 * sizeof(r4));
}

}  // namespace

// No iteration count is fixed, so the library repeats each case until its minimum time is reached.
BENCHMARK(BM_triad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd2d_dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd2d_fir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd2d_dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd2d_fir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd2d_dir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd2d_fir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd2d_dir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd2d_fir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd3d_dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd3d_fir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd3d_dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd3d_dir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eikfd3d_fir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pweikfd3d_dir_layers)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
