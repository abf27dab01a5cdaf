// Speed of the 2D time steps on padded grids of 314 x 743 (a Marmousi-size
// shot: its levels fit in the last-level cache), 580 x 1080 and 2080 x 4080
// (NPML 40), one thread: cells updated per second and effective bytes per
// second (each array a cell update must stream counted once), beside a
// single-core float triad as the machine's reference and plain loops that
// follow the same float order.
//
//   bench_fd2d --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "module_boundary2d.hpp"
#include "module_fd2d.hpp"

namespace {

using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::r4;
namespace fd = module_fd2d;
namespace bd = module_boundary2d;

// Width of the absorbing frame on each of the four sides. With nz = 314 the undamped rows are
// 41..274, that is 314 - 2 * 40 = 234 rows.
constexpr int kNpml = 40;

// Grids of one size with the coefficients the drivers build (v = 2000 ..
// 3500, dx = 10, dt = 0.001).
struct Grids {
    // Full padded sizes, frame included. The grids are indexed from 1, so valid cells are (1..nz,
    // 1..nx).
    int nz, nx;
    // The benchmarks write into these shared grids, so a later run of the same size starts from
    // whatever the previous one left in p, u1 or the in-place fields.
    Array2<r4> p, p0, p1, temp1, temp2, kappa, alpha, u1, vx, vz;
    Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
};

// Returns the grids of one size, building them on first request. The reference stays valid until
// another size is asked for, because that request destroys the old grids; a benchmark must
// therefore not hold two sizes at once. Callers fetch the grids before their timed loop, so the
// set-up is not measured.
Grids& grids(int nz, int nx) {
    static std::map<std::pair<int, int>, std::unique_ptr<Grids>> cache;
    // The lookup inserts an empty pointer when the size is new, which is what the test below
    // detects.
    auto& slot = cache[{nz, nx}];
    if (slot) return *slot;
    // One size at a time keeps the footprint small.
    cache.clear();
    // The lookup has to be repeated: clearing the map destroyed the entry that slot refers to.
    auto& g = cache[{nz, nx}];
    g = std::make_unique<Grids>();
    g->nz = nz;
    g->nx = nx;
    // A fixed seed gives the same starting fields at each build, so repeated runs work on the same
    // numbers.
    std::mt19937 rng(1);
    std::uniform_real_distribution<r4> d(-1, 1);
    for (Array2<r4>* a : {&g->p, &g->p0, &g->p1, &g->temp1, &g->temp2, &g->kappa, &g->alpha, &g->u1, &g->vx, &g->vz})
        a->allocate(nz, nx);
    // Random values in the input fields keep the kernels from running on all-zero data.
    for (Array2<r4>* a : {&g->p0, &g->p1, &g->vx, &g->vz})
        for (r4& x : *a) x = d(rng);
    Array2<r4> vel, damp;
    vel.allocate(nz, nx);
    damp.allocate(nz, nx);
    // Velocity grows with depth and is constant along ix. The product is formed in float before
    // the division, so no integer division occurs: for nz = 314, row 1 has about 2004.8 and row
    // 314 has 3500.
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) vel(iz, ix) = 2000.0f + 1500.0f * iz / nz;
    // This call takes the unpadded sizes with nx first, whereas the grids are allocated with nz
    // first. For 314 x 743 it receives 663 and 234.
    bd::abc_get_damp2d(nx - 2 * kNpml, nz - 2 * kNpml, kNpml, 10.0f, 2000.0f, damp);
    // dtdx is 0.0001 here, so v = 3500 gives a = 0.35 and alpha = 0.1225 in the loop below.
    const r4 dt = 0.001f, dtdx = dt / 10.0f, c1t2 = fd::lap_c1t2[4];
    // One flat index serves all these grids because they were allocated with the same shape.
    for (kstr::i8 i = 0; i < vel.size(); ++i) {
        const r4 a = vel.data()[i] * dtdx;
        g->alpha.data()[i] = a * a;
        const r4 kappa = damp.data()[i] * dt;
        g->kappa.data()[i] = kappa;
        // The centre weight of the Laplacian is folded into temp1, so a stencil using it sums
        // neighbours alone. Where kappa is 0, temp1 reduces to 2 + alpha * c1t2 and temp2 to 1,
        // which is why an undamped cell can be stepped from alpha and c1t2 without reading either
        // grid.
        g->temp1.data()[i] = (g->alpha.data()[i] * c1t2 + 2.0f) - kappa;
        g->temp2.data()[i] = 1.0f - kappa;
    }
    // Three of the sponge arrays run along x and three along z, so their lengths differ; mind the
    // split when adding one.
    for (Array1<r4>* a : {&g->spgx, &g->spcz1, &g->spcz2}) a->allocate(nx);
    for (Array1<r4>* a : {&g->spgz, &g->spcx1, &g->spcx2}) a->allocate(nz);
    bd::spgcoef(g->spgx, g->spgz, g->spcx1, g->spcx2, g->spcz1, g->spcz2, vel, nx, nz, kNpml, 10.0f, 10.0f, dt);
    return *g;
}

// cells is the count for one iteration; it is scaled by the iterations and the library divides by
// elapsed time. A step on 314 x 743 with m = 4 updates 306 * 735 = 224910 cells, which at 24 bytes
// is 5397840 bytes per iteration. Call it after the timed loop, when the iteration count is final.
void report(benchmark::State& st, double cells, double bytes_per_cell) {
    const double n = cells * static_cast<double>(st.iterations());
    st.counters["cells/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    st.counters["bytes/s"] = benchmark::Counter(n * bytes_per_cell, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------
// Reference: float triad a = b + s c, 12 bytes per element.
void BM_triad(benchmark::State& st) {
    // As many elements as one padded grid of that size: 314 * 743 = 233302.
    const kstr::i8 n = st.range(0) * st.range(1);
    Array1<r4> a, b, c;
    a.allocate(n);
    b.allocate(n);
    c.allocate(n);
    b.fill(1.0f);
    c.fill(2.0f);
    const r4 s = 0.5f;
    for (auto _ : st) {
        // The restrict qualifiers promise that the arrays do not overlap, so the compiler can
        // vectorise without overlap checks.
        r4* __restrict x = a.data();
        const r4* __restrict y = b.data();
        const r4* __restrict z = c.data();
        for (kstr::i8 i = 0; i < n; ++i) x[i] = y[i] + s * z[i];
        // Exposing the pointer and then clobbering memory makes the stores count as observable;
        // otherwise the compiler could drop the loop, since nothing reads a.
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    report(st, double(n), 12.0);
}

// Damped step: p1, p0, temp1, temp2, alpha read, p written: 24 bytes.
void BM_abc_whole(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int m = fd::half_width(code);
    for (auto _ : st) {
        // The time levels are not rotated between iterations, so the same step is repeated on the
        // same inputs.
        fd::a2d_abc_kernal_whole(g.p, g.p0, g.p1, g.temp1, g.temp2, g.alpha, g.nz, g.nx, code);
        benchmark::ClobberMemory();
    }
    // The outer m cells on each side are left out of the count, since a stencil of half-width m
    // centred there would reach outside the grid.
    report(st, double(g.nz - 2 * m) * (g.nx - 2 * m), 24.0);
}

// The damped step as the drivers take it: the interior (no damping) from p1,
// p0 and alpha alone (16 bytes per cell), the frame cells from `frame` bytes.
// step(g, c1t2, nzp, nxp, code) takes one step.
template <class Step>
void abc_as_drivers(benchmark::State& st, double frame, const Step& step) {
    // Shared body of the two split-frame benchmarks; they differ in the kernel called and in the
    // bytes charged to a frame cell.
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int m = fd::half_width(code);
    const r4 c1t2 = fd::lap_c1t2[m];
    // Last undamped row and column, inclusive: 274 and 703 for 314 x 743.
    const int nzp = g.nz - kNpml, nxp = g.nx - kNpml;
    for (auto _ : st) {
        step(g, c1t2, nzp, nxp, code);
        benchmark::ClobberMemory();
    }
    // Bytes per cell are averaged by area. For 314 x 743 and m = 4, inner is 234 * 663 = 155142 of
    // 224910 cells, so a 24-byte frame gives about 18.5 bytes per cell and a 20-byte frame about
    // 17.2.
    const double all = double(g.nz - 2 * m) * (g.nx - 2 * m), inner = double(nzp - kNpml) * (nxp - kNpml);
    report(st, all, (16.0 * inner + frame * (all - inner)) / all);
}

// Frame from all five grids (24 bytes).
void BM_abc_whole_undamped(benchmark::State& st) {
    abc_as_drivers(st, 24.0, [](Grids& g, r4 c1t2, int nzp, int nxp, i4 code) {
        // The undamped block is passed as inclusive 1-based bounds, kNpml + 1 to nzp and kNpml + 1
        // to nxp, matching the inner count of the caller.
        fd::a2d_abc_kernal_whole_undamped(g.p, g.p0, g.p1, g.temp1, g.temp2, g.alpha, c1t2, kNpml + 1, nzp, kNpml + 1,
                                          nxp, g.nz, g.nx, code);
    });
}

// Frame from kappa, temp1 and temp2 formed per cell: p1, p0, kappa and alpha
// read (20 bytes).
void BM_abc_whole_kappa(benchmark::State& st) {
    abc_as_drivers(st, 20.0, [](Grids& g, r4 c1t2, int nzp, int nxp, i4 code) {
        // kappa replaces both temp1 and temp2, so one array fewer is streamed in the frame.
        fd::a2d_abc_kernal_whole_kappa(g.p, g.p0, g.p1, g.kappa, g.alpha, c1t2, kNpml + 1, nzp, kNpml + 1, nxp, g.nz,
                                       g.nx, code);
    });
}

// The sponge step as the drivers take it: column pass and frame pass, u1
// written on the frame cells only.
void BM_sponge_whole_split(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const r4 c1t2 = fd::lap_c1t2[fd::half_width(code)];
    for (auto _ : st) {
        // The range 1 to nx covers all columns in one call. The frame pass must follow, as it
        // completes the frame cells from what this pass leaves in u1.
        fd::a2d_sponge_kernal_whole_columns(g.p, g.p0, g.p1, g.u1, c1t2, g.alpha, kNpml, g.nz, g.nx, 1, g.nx, code);
        fd::a2d_sponge_kernal_whole_frame(g.p, g.p0, g.p1, g.u1, g.spgx, g.spgz, g.spcx1, g.spcx2, g.spcz1, g.spcz2,
                                          kNpml, g.nz, g.nx);
        benchmark::ClobberMemory();
    }
    // Four arrays are charged per cell: p1, p0 and alpha read, p written. The extra traffic of u1
    // and the sponge coefficients on the frame is not included.
    report(st, double(g.nz) * g.nx, 16.0);
}

// Damped kernel restricted to the block inside the frame. It still reads temp1 and temp2, hence 24
// bytes per cell, unlike the 16 charged for undamped cells above.
void BM_abc_working(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int nzp = g.nz - kNpml, nxp = g.nx - kNpml;
    for (auto _ : st) {
        fd::a2d_abc_kernal_working(g.p, g.p0, g.p1, g.temp1, g.temp2, g.alpha, kNpml, nzp, nxp, code);
        benchmark::ClobberMemory();
    }
    report(st, double(nzp - kNpml) * (nxp - kNpml), 24.0);
}

// Plain loop of the damped step, runtime half-width, same float order.
void BM_abc_whole_plain(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int m = fd::half_width(code);
    const int nz = g.nz, nx = g.nx;
    for (auto _ : st) {
        // These bounds keep iz - k and iz + k within 1..nz for k up to m: with m = 4 and nz = 314
        // the rows are 5..310.
        for (int ix = m + 1; ix <= nx - m; ++ix)
            for (int iz = m + 1; iz <= nz - m; ++iz) {
                r4 s = 0.0f;
                for (int k = 1; k <= m; ++k) {
                    // The parentheses fix the order of the additions. Float addition is not
                    // associative, so regrouping would change the last bits of the result.
                    const r4 q = ((g.p1(iz - k, ix) + g.p1(iz + k, ix)) + g.p1(iz, ix - k)) + g.p1(iz, ix + k);
                    // The first term starts the sum directly instead of being added to zero, and m
                    // = 1 uses the bare neighbour sum with no coefficient.
                    s = m == 1 ? q : (k == 1 ? fd::lap_coef[m][0] * q : s + fd::lap_coef[m][k - 1] * q);
                }
                // The centre cell enters through temp1, so s must not include it.
                g.p(iz, ix) = (g.temp1(iz, ix) * g.p1(iz, ix) - g.temp2(iz, ix) * g.p0(iz, ix)) + g.alpha(iz, ix) * s;
            }
        benchmark::ClobberMemory();
    }
    report(st, double(nz - 2 * m) * (nx - 2 * m), 24.0);
}

// Sponge step: p1, beta, p0 read, u1 and p written, plus the frame passes.
void BM_sponge_whole(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const r4 c1t2 = fd::lap_c1t2[fd::half_width(code)];
    for (auto _ : st) {
        fd::a2d_sponge_kernal_whole(g.p, g.p0, g.p1, g.u1, c1t2, g.alpha, g.spgx, g.spgz, g.spcx1, g.spcx2, g.spcz1,
                                    g.spcz2, kNpml, g.nz, g.nx, code);
        benchmark::ClobberMemory();
    }
    report(st, double(g.nz) * g.nx, 20.0);
}

// Sponge kernel on the block inside the frame, without the sponge coefficient arrays. R and C are
// the last row and column of that block, so the count is (R - kNpml) * (C - kNpml).
void BM_sponge_working(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const r4 c1t2 = fd::lap_c1t2[fd::half_width(code)];
    const int R = g.nz - kNpml, C = g.nx - kNpml;
    for (auto _ : st) {
        fd::a2d_sponge_kernal_working(g.p, g.p0, g.p1, g.u1, c1t2, g.alpha, kNpml, R, C, code);
        benchmark::ClobberMemory();
    }
    report(st, double(R - kNpml) * (C - kNpml), 20.0);
}

// Plain sequence of the sponge step: clear, term, two sponge passes, combine.
void BM_sponge_whole_plain(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int m = fd::half_width(code), nz = g.nz, nx = g.nx;
    const r4 c1t2 = fd::lap_c1t2[m];
    for (auto _ : st) {
        // The term loop skips the outer m cells but the final loop reads u1 everywhere, so without
        // this clear the rim would add stale values to p.
        g.u1.fill(0.0f);
        for (int ix = m + 1; ix <= nx - m; ++ix)
            for (int iz = m + 1; iz <= nz - m; ++iz) {
                // Here the centre term is added explicitly, since this step does not use temp1.
                r4 acc = c1t2 * g.p1(iz, ix);
                for (int k = 1; k <= m; ++k) {
                    const r4 q = ((g.p1(iz - k, ix) + g.p1(iz + k, ix)) + g.p1(iz, ix - k)) + g.p1(iz, ix + k);
                    acc = acc + (m == 1 ? q : fd::lap_coef[m][k - 1] * q);
                }
                g.u1(iz, ix) = acc * g.alpha(iz, ix);
            }
        // The sponge passes come after the stencil has read p1 and before p is combined. Moving
        // them ahead of the term loop would feed damped values into the Laplacian and change the
        // result.
        bd::sponge2d(g.p1, g.spgx, g.spgz, g.spcx1, g.spcx2, g.spcz1, g.spcz2, nx, nz, kNpml);
        bd::sponge2d(g.p0, g.spgx, g.spgz, g.spcx1, g.spcx2, g.spcz1, g.spcz2, nx, nz, kNpml);
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= nz; ++iz) g.p(iz, ix) = (2.0f * g.p1(iz, ix) - g.p0(iz, ix)) + g.u1(iz, ix);
        benchmark::ClobberMemory();
    }
    report(st, double(nz) * nx, 20.0);
}

// Staggered half steps: vx, vz, p, temp, alpha read, p (or vx, vz) written.
void BM_staggered_pair(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    for (auto _ : st) {
        // Velocities first, then pressure from the updated velocities; vx, vz and p1 are advanced
        // in place, so successive iterations continue the run rather than repeat one step.
        fd::a2d_abc_kernal_sg_vel_working(g.vx, g.vz, g.p1, g.temp2, g.alpha, g.nz, g.nx, code);
        fd::a2d_abc_kernal_sg_p_working(g.vx, g.vz, g.p1, g.temp2, g.alpha, g.nz, g.nx, code);
        benchmark::ClobberMemory();
    }
    // In-place arrays count once for reading and once for writing. The velocity half reads five
    // arrays and writes two (28 bytes), the pressure half reads five and writes one (24 bytes), 52
    // in total.
    report(st, double(g.nz) * g.nx, 52.0);
}

void BM_staggered_pair_plain(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    const int m = fd::half_width(code), nz = g.nz, nx = g.nx;
    const r4* c = fd::sg_coef[m];
    for (auto _ : st) {
        // The range starts at m, not m + 1, because the lowest index read is ix - m + 1, which is
        // 1 at ix = m; the highest is ix + m = nx.
        for (int ix = m; ix <= nx - m; ++ix)
            for (int iz = m; iz <= nz - m; ++iz) {
                r4 gx = 0, gz = 0;
                for (int k = 1; k <= m; ++k) {
                    // The difference is centred half a cell beyond (iz, ix): for k = 1 it is p1 at
                    // ix + 1 minus p1 at ix.
                    const r4 dx = g.p1(iz, ix + k) - g.p1(iz, ix - k + 1), dz = g.p1(iz + k, ix) - g.p1(iz - k + 1, ix);
                    gx = m == 1 ? dx : (k == 1 ? c[0] * dx : gx + c[k - 1] * dx);
                    gz = m == 1 ? dz : (k == 1 ? c[0] * dz : gz + c[k - 1] * dz);
                }
                g.vx(iz, ix) = g.temp2(iz, ix) * g.vx(iz, ix) - g.alpha(iz, ix) * gx;
                g.vz(iz, ix) = g.temp2(iz, ix) * g.vz(iz, ix) - g.alpha(iz, ix) * gz;
            }
        // Shifted one cell up from the velocity range: the reads go from ix - m = 1 to ix + m - 1
        // = nx.
        for (int ix = m + 1; ix <= nx - m + 1; ++ix)
            for (int iz = m + 1; iz <= nz - m + 1; ++iz) {
                r4 s = 0;
                for (int k = 1; k <= m; ++k) {
                    // Offsets run the other way here, which brings the difference of the half-cell
                    // velocities back to the pressure point; for k = 1 it is vx at ix minus vx at
                    // ix - 1.
                    const r4 d = (g.vx(iz, ix + k - 1) - g.vx(iz, ix - k)) + (g.vz(iz + k - 1, ix) - g.vz(iz - k, ix));
                    s = m == 1 ? d : (k == 1 ? c[0] * d : s + c[k - 1] * d);
                }
                // Updating p1 in place does not disturb neighbouring cells, since this loop reads
                // p1 at its own cell and otherwise just vx and vz.
                g.p1(iz, ix) = g.temp2(iz, ix) * g.p1(iz, ix) - g.alpha(iz, ix) * s;
            }
        benchmark::ClobberMemory();
    }
    report(st, double(nz) * nx, 52.0);
}

// Fourth order in time: p1, vel, p0, four weights read, L written and read
// back, p written.
void BM_lax_wendroff(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    // The registered code is shifted by 20 for this kernel, so 28 becomes 48. The plain version
    // applies the same shift before asking for its half-width.
    const i4 code = st.range(2) + 20;
    for (auto _ : st) {
        // temp1 and temp2 each fill two of the four weight slots, and alpha takes the place of the
        // velocity grid.
        fd::a2d_abc_kernal_whole_lax_wendroff(g.p, g.p0, g.p1, g.temp1, g.temp2, g.temp1, g.temp2, g.alpha, 10.0f,
                                              10.0f, g.nz, g.nx, code);
        benchmark::ClobberMemory();
    }
    report(st, double(g.nz) * g.nx, 44.0);
}

// The stated sequence with its six zeroed work grids per call.
void BM_lax_wendroff_plain(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const int m = fd::half_width_lw(st.range(2) + 20), nz = g.nz, nx = g.nx;
    // Square of the grid spacing 10 that the kernel above receives in both directions.
    const r4 h2 = 100.0f;
    // Sums second differences along x (X) and along z (Z), each with its own centre weight. The
    // loops never write the outer m columns of X or the outer m rows of Z, so the sum there relies
    // on the zeros left by allocation.
    auto laplace = [&](const Array2<r4>& u, Array2<r4>& out) {
        Array2<r4> X, Z;
        X.allocate(nz, nx);
        Z.allocate(nz, nx);
        for (int ix = m + 1; ix <= nx - m; ++ix)
            for (int iz = 1; iz <= nz; ++iz) {
                r4 s = (fd::lw_centre[m] / h2) * u(iz, ix);
                for (int k = 1; k <= m; ++k) s = s + (fd::lap_coef[m][k - 1] / h2) * (u(iz, ix + k) + u(iz, ix - k));
                X(iz, ix) = s;
            }
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = m + 1; iz <= nz - m; ++iz) {
                r4 s = (fd::lw_centre[m] / h2) * u(iz, ix);
                for (int k = 1; k <= m; ++k) s = s + (fd::lap_coef[m][k - 1] / h2) * (u(iz + k, ix) + u(iz - k, ix));
                Z(iz, ix) = s;
            }
        for (kstr::i8 i = 0; i < out.size(); ++i) out.data()[i] = X.data()[i] + Z.data()[i];
    };
    for (auto _ : st) {
        // Allocation sits inside the timed loop on purpose of the comparison: L and Q plus X and Z
        // in each of two laplace calls make the six grids.
        Array2<r4> L, Q;
        L.allocate(nz, nx);
        Q.allocate(nz, nx);
        laplace(g.p1, L);
        // L must be scaled by the squared velocity slot before the second laplace call, so that Q
        // is the Laplacian of the scaled field and not of the raw one.
        for (kstr::i8 i = 0; i < L.size(); ++i) L.data()[i] = (g.alpha.data()[i] * g.alpha.data()[i]) * L.data()[i];
        laplace(L, Q);
        for (kstr::i8 i = 0; i < L.size(); ++i)
            g.p.data()[i] = ((g.temp1.data()[i] * L.data()[i] + g.temp2.data()[i] * g.p0.data()[i]) +
                             g.temp1.data()[i] * g.p1.data()[i]) +
                            g.temp2.data()[i] * Q.data()[i];
        benchmark::ClobberMemory();
    }
    report(st, double(nz) * nx, 44.0);
}

// Strips of one step, saved then loaded.
void BM_strips(benchmark::State& st) {
    Grids& g = grids(st.range(0), st.range(1));
    const i4 code = st.range(2);
    // The strips are one cell wider than the half-width, 5 for m = 4. nz and nx here are the sizes
    // inside the frame, not the padded ones.
    const int w = fd::half_width(code) + 1, nz = g.nz - 2 * kNpml, nx = g.nx - 2 * kNpml;
    Array2<r4> top, bottom, left, right;
    top.allocate(w, nx);
    bottom.allocate(w, nx);
    left.allocate(nz, w);
    right.allocate(nz, w);
    for (auto _ : st) {
        // Saving from p1 and loading into p leaves the source untouched, so the iterations do the
        // same work.
        bd::savebc2d(g.p1, nz, nx, kNpml + nz, kNpml + nx, kNpml, top, bottom, left, right, w);
        bd::loadbc2d(g.p, nz, nx, kNpml + nz, kNpml + nx, kNpml, top, bottom, left, right, w);
        benchmark::ClobberMemory();
    }
    // Two strips of w * nx and two of nz * w cells. For 314 x 743 with w = 5 that is 2 * 5 * (234
    // + 663) = 8970 cells, each charged a read and a write in both the save and the load, 16
    // bytes.
    report(st, 2.0 * w * (nz + nx), 16.0);
}

// Registers 12 runs, three sizes by four order codes. Size is the outer loop so that the four
// codes of one size follow each other and reuse the cached grids.
void sizes_and_orders(benchmark::internal::Benchmark* b) {
    for (auto [nz, nx] : {std::pair{314, 743}, std::pair{580, 1080}, std::pair{2080, 4080}})
        for (int code : {22, 24, 26, 28}) b->Args({nz, nx, code});
    b->ArgNames({"nz", "nx", "code"});
    b->Unit(benchmark::kMillisecond);
}

// Same three sizes with code 28 alone. The code is still passed as the third argument because the
// benchmark bodies read it from st.range(2).
void sizes_and_order28(benchmark::internal::Benchmark* b) {
    for (auto [nz, nx] : {std::pair{314, 743}, std::pair{580, 1080}, std::pair{2080, 4080}}) b->Args({nz, nx, 28});
    b->ArgNames({"nz", "nx", "code"});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

// The sizes must match those in the two helpers above, or the rows lose their reference. There is
// no code argument, as the triad has no stencil.
BENCHMARK(BM_triad)
    ->Args({314, 743})
    ->Args({580, 1080})
    ->Args({2080, 4080})
    ->ArgNames({"nz", "nx"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_abc_whole)->Apply(sizes_and_orders);
BENCHMARK(BM_abc_whole_undamped)->Apply(sizes_and_orders);
BENCHMARK(BM_abc_whole_kappa)->Apply(sizes_and_orders);
BENCHMARK(BM_abc_working)->Apply(sizes_and_orders);
BENCHMARK(BM_abc_whole_plain)->Apply(sizes_and_orders);
BENCHMARK(BM_sponge_whole)->Apply(sizes_and_orders);
BENCHMARK(BM_sponge_whole_split)->Apply(sizes_and_orders);
BENCHMARK(BM_sponge_working)->Apply(sizes_and_orders);
BENCHMARK(BM_sponge_whole_plain)->Apply(sizes_and_order28);
BENCHMARK(BM_staggered_pair)->Apply(sizes_and_order28);
BENCHMARK(BM_staggered_pair_plain)->Apply(sizes_and_order28);
BENCHMARK(BM_lax_wendroff)->Apply(sizes_and_order28);
BENCHMARK(BM_lax_wendroff_plain)->Apply(sizes_and_order28);
BENCHMARK(BM_strips)->Apply(sizes_and_order28);

BENCHMARK_MAIN();
