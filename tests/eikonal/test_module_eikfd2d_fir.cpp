// Expanding-band traveltimes: point sources against analytic times and the
// expanding square, the fourteen stencil cases on exact plane waves, the band
// sort, and the cases and inputs that must not hang or run wild.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "eik_fixture.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "test_support.hpp"

using eik_test::gradient_2d;
using eik_test::gradient_time;
using kstr::Array2;
using kstr::i4;
using kstr::r4;
using kstr::r8;
namespace fir = module_eikfd2d_fir;

TEST(Eikfd2dFir, PointSourceMatchesAnalyticTimes) {
    struct Case { const char* name; r8 g, zf, xf, abs_bound, rel_bound; };
    const Case cases[] = {
        {"constant, centre node", 0.0, 0.5, 0.5, 0.06, 0.005},
        {"constant, off node", 0.0, 0.37, 0.61, 0.12, 0.01},
        // The border lines beside a corner source take one-sided cell steps.
        {"constant, corner", 0.0, 0.0, 0.0, 0.2, 0.015},
        {"gradient 1/s", 1.0, 0.2, 0.5, 0.15, 0.007},
        {"gradient 4/s", 4.0, 0.2, 0.5, 0.25, 0.007},
    };
    const r8 side = 2000.0;
    for (const auto& c : cases)
        for (i4 n : {51, 101}) {
            const r4 h = static_cast<r4>(side / (n - 1));
            const r8 v0 = c.g == 0 ? 2000.0 : 1500.0;
            Array2<r4> s = gradient_2d(n, n, h, v0, c.g), t, tsq;
            t.allocate(n, n);
            tsq.allocate(n, n);
            const r8 zs = c.zf * side, xs = c.xf * side;
            fir::eikfd2d_fir(s, t, r4(zs), r4(xs), n, n, h, h);
            module_eikfd2d_dir::eikfd2d_dir(s, tsq, r4(zs), r4(xs), n, n, h);
            r8 max_abs = 0, max_rel = 0, vs_square = 0;
            for (i4 ix = 1; ix <= n; ++ix)
                for (i4 iz = 1; iz <= n; ++iz) {
                    const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h), r = std::hypot(z - zs, x - xs);
                    const r8 ex = gradient_time(v0, c.g, zs, z, r), err = std::fabs(t(iz, ix) - ex);
                    const r8 hs = h * s(iz, ix);
                    max_abs = std::max(max_abs, err / hs);
                    if (r > 10 * h) max_rel = std::max(max_rel, err / ex);
                    vs_square = std::max(vs_square, std::fabs(r8(t(iz, ix)) - tsq(iz, ix)) / hs);
                }
            EXPECT_LE(max_abs, c.abs_bound) << c.name << " n=" << n;
            EXPECT_LE(max_rel, c.rel_bound) << c.name << " n=" << n;
            EXPECT_LE(vs_square, c.zf == 0 ? 0.2 : 0.1) << c.name << " n=" << n;
        }
}

namespace {

// A 7 x 7 grid of uniform slowness holding the plane wave t = 1 + p . x on
// every node but the entry's missing neighbours (time 0); the entry at (4, 4).
struct StencilGrid {
    std::vector<r4> s, t;
    fir::band_work w;
    StencilGrid(r8 pz, r8 px, r4 h, r4 sl, std::initializer_list<std::pair<i4, i4>> missing) {
        s.assign(49, sl);
        t.assign(49, 0.0f);
        w.nz = w.nx = 7;
        w.h = h;
        w.hh = h * h;
        w.s = s.data();
        w.t = t.data();
        for (i4 ix = 1; ix <= 7; ++ix)
            for (i4 iz = 1; iz <= 7; ++iz) t[w.at(iz, ix)] = r4(time(pz, px, h, iz, ix));
        for (auto [dz, dx] : missing) t[w.at(4 + dz, 4 + dx)] = 0.0f;
        w.cur_x = {0, 4};
        w.cur_z = {0, 4};
        w.new_x = {0};
        w.new_z = {0};
    }
    static r8 time(r8 pz, r8 px, r4 h, i4 iz, i4 ix) { return 1.0 + h * (pz * (iz - 4) + px * (ix - 4)); }
};

}  // namespace

// Every dispatch code runs its case: computed neighbours downwind of the entry
// get the exact plane-wave time, the others at least the entry's time, and
// they join the band in the case's order.
TEST(Eikfd2dFir, StencilCasesExactForPlaneWaves) {
    using NZ = std::pair<i4, i4>;
    const NZ U{-1, 0}, D{1, 0}, L{0, -1}, R{0, 1};
    struct Case { i4 code; std::vector<NZ> missing; std::vector<NZ> appended; };
    const std::vector<Case> cases = {
        {14, {L}, {L}},       {13, {R}, {R}},       {12, {L, R}, {L, R}}, {11, {U}, {U}},
        {10, {U, L}, {L, U}}, {9, {U, R}, {U, R}},  {8, {U, L, R}, {U, R, L}},
        {7, {D}, {D}},        {6, {D, L}, {L, D}},  {5, {D, R}, {R, D}},  {4, {D, L, R}, {R, L, D}},
        {3, {U, D}, {U, D}},  {2, {U, D, L}, {L, U, D}}, {1, {U, D, R}, {U, D, R}},
    };
    const r4 h = 10.0f, sl = 1.0f / 1900.0f;
    for (const auto& c : cases) {
        // Direction from the known side to the missing side, tilted where the
        // case's nodes do not feed each other (families A and C).  Families B
        // and D run along an axis: a tilt raises one cell or line node to the
        // entry's time, and the straight node built from it is then not exact.
        const bool single_axis = c.code == 12 || c.code == 3 || c.missing.size() == 3;
        r8 dz = single_axis ? 0.0 : 0.13, dx = single_axis ? 0.0 : 0.07;
        if (c.code == 12) dx = 1.0;
        if (c.code == 3) dz = 1.0;
        for (auto [mz, mx] : c.missing) { dz += mz; dx += mx; }
        for (const NZ& k : {U, D, L, R}) {
            bool miss = false;
            for (const NZ& m : c.missing) miss = miss || m == k;
            if (!miss) { dz -= k.first; dx -= k.second; }
        }
        const r8 norm = std::hypot(dz, dx);
        const r8 pz = sl * dz / norm, px = sl * dx / norm;
        StencilGrid g(pz, px, h, sl, std::initializer_list<NZ>{});
        for (const NZ& m : c.missing) g.t[g.w.at(4 + m.first, 4 + m.second)] = 0.0f;
        fir::eband(g.w, 1);
        const r4 tp = g.t[g.w.at(4, 4)];
        for (const NZ& m : c.missing) {
            const r4 v = g.t[g.w.at(4 + m.first, 4 + m.second)];
            const r8 ex = StencilGrid::time(pz, px, h, 4 + m.first, 4 + m.second);
            if (pz * m.first + px * m.second > 0.2 * sl) {
                EXPECT_NEAR(v, ex, 2e-6 * ex) << "code " << c.code << " node " << m.first << "," << m.second;
            } else {
                EXPECT_GE(v, tp) << "code " << c.code;
            }
        }
        ASSERT_EQ(g.w.new_x.size(), c.appended.size() + 1) << "code " << c.code;
        for (std::size_t k = 0; k < c.appended.size(); ++k) {
            EXPECT_EQ(g.w.new_z[k + 1], 4 + c.appended[k].first) << "code " << c.code << " append " << k;
            EXPECT_EQ(g.w.new_x[k + 1], 4 + c.appended[k].second) << "code " << c.code << " append " << k;
        }
    }
}

// Two adjacent neighbours known with no diagonal and no far node to start
// from: the case still ends, both missing neighbours straight from the entry.
TEST(Eikfd2dFir, AdjacentCaseWithoutDiagonalsEnds) {
    std::vector<r4> s(9, 0.5f), t(9, 0.0f);
    fir::band_work w;
    w.nz = w.nx = 3;
    w.h = 2.0f;
    w.hh = 4.0f;
    w.s = s.data();
    w.t = t.data();
    w.cur_x = {0, 2};
    w.cur_z = {0, 2};
    w.new_x = {0};
    w.new_z = {0};
    t[w.at(2, 2)] = 3.0f;  // P
    t[w.at(3, 2)] = 3.5f;  // D
    t[w.at(2, 3)] = 3.5f;  // R; UR, DL unknown, far nodes outside the grid
    fir::eband(w, 1);      // code 10: U and L missing
    EXPECT_FLOAT_EQ(t[w.at(1, 2)], 3.0f + 1.0f);
    EXPECT_FLOAT_EQ(t[w.at(2, 1)], 3.0f + 1.0f);
    EXPECT_EQ(w.new_x.size(), 1u);  // both on the border: not appended
}

// The band sort: Shell's method with halving increments, hand-worked cases
// (equal times are never exchanged with each other), and a sorted result.
TEST(Eikfd2dFir, BandSort) {
    auto sort = [](std::vector<r4> t) {
        const i4 n = static_cast<i4>(t.size());
        std::vector<r4> s(t.size(), 1.0f);
        fir::band_work w;
        w.nz = n;
        w.nx = 1;
        w.s = s.data();
        w.t = t.data();
        w.cur_x.assign(n + 1, 1);
        w.cur_z.resize(n + 1);
        for (i4 k = 1; k <= n; ++k) w.cur_z[k] = k;
        fir::arr1(w, n);
        return std::vector<i4>(w.cur_z.begin() + 1, w.cur_z.end());
    };
    EXPECT_EQ(sort({2, 1, 1}), (std::vector<i4>{2, 3, 1}));
    EXPECT_EQ(sort({1, 0, 1, 0}), (std::vector<i4>{2, 4, 1, 3}));
    EXPECT_EQ(sort({4}), (std::vector<i4>{1}));
    const std::vector<r4> keys = {5, 1, 3, 1, 5, 2, 1, 3, 0.5f, 5, 2, 7, 0.25f, 3, 3, 9, 1};
    const std::vector<i4> order = sort(keys);
    for (std::size_t k = 1; k < order.size(); ++k) EXPECT_LE(keys[order[k - 1] - 1], keys[order[k] - 1]);
    // Equal times end in the order Shell's method with halving increments
    // leaves them in, as written here: bands of every size up to 300 and 40
    // more up to 3000, times drawn from few values (many ties), from many,
    // all equal, and +0 beside -0.
    auto shell = [](const std::vector<r4>& t) {
        const i4 n = static_cast<i4>(t.size());
        std::vector<i4> e(n);
        for (i4 k = 0; k < n; ++k) e[k] = k + 1;
        const i4 passes = n < 2 ? 0 : static_cast<i4>(std::log(static_cast<r4>(n)) * 1.442695f + 1.0e-5f);
        for (i4 pass = 1, m = n; pass <= passes; ++pass) {
            m /= 2;
            for (i4 j = 0; j + m < n; ++j)
                for (i4 i = j; i >= 0 && t[e[i] - 1] > t[e[i + m] - 1]; i -= m) std::swap(e[i], e[i + m]);
        }
        return e;
    };
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<i4> sizes;
    for (i4 n = 1; n <= 300; ++n) sizes.push_back(n);
    for (i4 k = 0; k < 40; ++k) sizes.push_back(301 + static_cast<i4>(next() % 2700));
    for (const i4 n : sizes)
        for (const std::uint32_t values : {1u, 3u, 17u, 1000u, 0u}) {
            std::vector<r4> t(static_cast<std::size_t>(n));
            for (r4& v : t)
                v = values == 0 ? ((next() >> 8) & 1 ? 0.0f : -0.0f) : 0.01f * static_cast<r4>(next() % values) + 1.5f;
            ASSERT_EQ(sort(t), shell(t)) << n << " entries, " << values << " values";
        }
}

// A source on a node keeps time 0, also in a corner; sources outside the grid
// are refused.
TEST(Eikfd2dFir, SourceNodeAndRefusals) {
    const i4 n = 21;
    Array2<r4> s = gradient_2d(n, n, 10.0f, 2000.0, 0.0), t;
    t.allocate(n, n);
    fir::eikfd2d_fir(s, t, 0.0f, 0.0f, n, n, 10.0f, 10.0f);
    EXPECT_EQ(t(1, 1), 0.0f);
    EXPECT_NEAR(t(n, n), std::sqrt(2.0) * 200.0 / 2000.0, 0.1 * 10.0 / 2000.0);
    fir::eikfd2d_fir(s, t, 100.0f, 100.0f, n, n, 10.0f, 10.0f);
    EXPECT_EQ(t(11, 11), 0.0f);
    kstr_test::expect_fatal_naming([&] { fir::eikfd2d_fir(s, t, 100.0f, 205.0f, n, n, 10.0f, 10.0f); }, "xs = 205", "x");
    kstr_test::expect_fatal_naming([&] { fir::eikfd2d_fir(s, t, -5.0f, 10.0f, n, n, 10.0f, 10.0f); }, "zs = -5", "z");
}

// In a gradient the mean error falls by about 2x per halving of the step.
TEST(Eikfd2dFir, GradientErrorFallsWithStep) {
    const r8 side = 2000.0;
    for (r8 g : {1.0, 4.0}) {
        std::vector<r8> err;
        for (i4 n : {51, 101, 201}) {
            const r4 h = static_cast<r4>(side / (n - 1));
            Array2<r4> s = gradient_2d(n, n, h, 1500.0, g), t;
            t.allocate(n, n);
            fir::eikfd2d_fir(s, t, 400.0f, 1000.0f, n, n, h, h);
            r8 sum = 0;
            for (i4 ix = 1; ix <= n; ++ix)
                for (i4 iz = 1; iz <= n; ++iz) {
                    const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
                    sum += std::fabs(t(iz, ix) - gradient_time(1500.0, g, 400.0, z, std::hypot(z - 400.0, x - 1000.0)));
                }
            err.push_back(sum / (r8(n) * n));
        }
        for (std::size_t k = 1; k < err.size(); ++k) {
            EXPECT_GE(err[k - 1] / err[k], 1.6) << "g=" << g;
            EXPECT_LE(err[k - 1] / err[k], 2.6) << "g=" << g;
        }
    }
}
