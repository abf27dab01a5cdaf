// 3D band traveltimes: point sources against analytic times and the expanding
// cube, the band stencils on exact plane waves, the sort and merge rules, and
// refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "eik_fixture.hpp"
#include "eik_oracle.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "test_support.hpp"

using eik_test::gradient_3d;
using eik_test::gradient_time;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;
namespace b3 = module_eikfd3d_fir;

TEST(Eikfd3dFir, PointSourceMatchesAnalyticTimes) {
    struct Case { const char* name; r8 g, zf, yf, xf, abs_bound, rel_bound; };
    const Case cases[] = {
        {"constant, centre node", 0.0, 0.5, 0.5, 0.5, 0.10, 0.009},
        {"constant, off node", 0.0, 0.37, 0.52, 0.61, 0.20, 0.018},
        {"constant, corner", 0.0, 0.0, 0.0, 0.0, 0.10, 0.009},
        {"gradient 2/s", 2.0, 0.2, 0.5, 0.5, 0.15, 0.010},
    };
    const i4 n = 41;
    const r4 h = 10.0f;
    const r8 side = (n - 1) * r8(h);
    for (const auto& c : cases) {
        const r8 v0 = c.g == 0 ? 2000.0 : 1500.0;
        Array3<r4> s = gradient_3d(n, n, n, h, v0, c.g), t, tc;
        t.allocate(n, n, n);
        tc.allocate(n, n, n);
        const r8 zs = c.zf * side, ys = c.yf * side, xs = c.xf * side;
        r4 smin = 1e30f;
        for (r4 v : s) smin = std::min(smin, v);
        b3::eikfd3d_fir(s, t, r4(zs), r4(ys), r4(xs), n, n, n, h, 1.0f / smin, 0.0f);
        module_eikfd3d_dir::eikfd3d_dir(s, tc, r4(zs), r4(ys), r4(xs), n, n, n, h);
        r8 max_abs = 0, max_rel = 0, vs_cube = 0;
        i4 unreached = 0;
        for (i4 ix = 1; ix <= n; ++ix)
            for (i4 iy = 1; iy <= n; ++iy)
                for (i4 iz = 1; iz <= n; ++iz) {
                    const r8 z = (iz - 1) * r8(h), y = (iy - 1) * r8(h), x = (ix - 1) * r8(h);
                    const r8 r = std::sqrt((z - zs) * (z - zs) + (y - ys) * (y - ys) + (x - xs) * (x - xs));
                    const r8 ex = gradient_time(v0, c.g, zs, z, r);
                    const r8 hs = h * s(iz, iy, ix);
                    if (t(iz, iy, ix) < 0) ++unreached;
                    max_abs = std::max(max_abs, std::fabs(t(iz, iy, ix) - ex) / hs);
                    if (r > 10 * h) max_rel = std::max(max_rel, std::fabs(t(iz, iy, ix) - ex) / ex);
                    vs_cube = std::max(vs_cube, std::fabs(r8(t(iz, iy, ix)) - tc(iz, iy, ix)) / hs);
                }
        EXPECT_EQ(unreached, 0) << c.name;
        EXPECT_LE(max_abs, c.abs_bound) << c.name;
        EXPECT_LE(max_rel, c.rel_bound) << c.name;
        EXPECT_LE(vs_cube, 0.2) << c.name << ": band against cube";
    }
}

// A model that does not vary along y: the source plane matches the 2D band.
TEST(Eikfd3dFir, YInvariantModelMatches2D) {
    const i4 nz = 25, ny = 15, nx = 27;
    const r4 h = 10.0f;
    Array3<r4> s = gradient_3d(nz, ny, nx, h, 1500.0, 3.0), t;
    t.allocate(nz, ny, nx);
    kstr::Array2<r4> s2 = eik_test::gradient_2d(nz, nx, h, 1500.0, 3.0), t2;
    t2.allocate(nz, nx);
    b3::eikfd3d_fir(s, t, 80.0f, 70.0f, 130.0f, nz, ny, nx, h, 1.0f / s(nz, 1, 1), 0.0f);
    module_eikfd2d_fir::eikfd2d_fir(s2, t2, 80.0f, 130.0f, nz, nx, h, h);
    r8 worst = 0;
    for (i4 ix = 2; ix <= nx - 1; ++ix)
        for (i4 iz = 2; iz <= nz - 1; ++iz)
            worst = std::max(worst, std::fabs(r8(t(iz, 8, ix)) - t2(iz, ix)) / (h * s(iz, 8, ix)));
    EXPECT_LE(worst, 0.1);
}

// The band stencils on a plane wave leaving the cube's upwind side: every
// target downwind of its base gets the exact time, the others at least their
// base's; already known targets keep their time.
TEST(Eikfd3dFir, BandStencilsExactForPlaneWaves) {
    struct Fam { void (*f)(b3::cube&); std::array<i4, 3> centre; std::array<r8, 3> dir; };
    const Fam fams[] = {
        {b3::treat1, {2, 2, 2}, {0.11, -0.07, 1.0}},
        {b3::treat2, {2, 2, 3}, {0.09, -1.0, 1.05}},
        {b3::treat3, {3, 3, 3}, {1.0, 0.93, 1.07}},
    };
    const r4 h = 10.0f;
    const r8 sl = 1.0 / 2300.0;
    for (int f = 0; f < 3; ++f) {
        const Fam& fm = fams[f];
        const r8 norm = std::sqrt(fm.dir[0] * fm.dir[0] + fm.dir[1] * fm.dir[1] + fm.dir[2] * fm.dir[2]);
        r8 p[3];
        for (int k = 0; k < 3; ++k) p[k] = sl * fm.dir[k] / norm;
        auto plane = [&](i4 a, i4 b, i4 c) {
            return 1.0 + h * (p[0] * (a - fm.centre[0]) + p[1] * (b - fm.centre[1]) + p[2] * (c - fm.centre[2]));
        };
        b3::cube q;
        q.hh = h * h;
        q.lo = {-10, -10, -10};
        q.hi = {10, 10, 10};
        for (i4 c = 1; c <= 4; ++c)
            for (i4 b = 1; b <= 4; ++b)
                for (i4 a = 1; a <= 4; ++a) {
                    q.s1[b3::cube::at(a, b, c)] = r4(sl);
                    q.t1[b3::cube::at(a, b, c)] = r4(plane(a, b, c));
                }
        // Clear the downwind cells: each routine's targets (the cells upwind
        // of the plane through the band point stay known).
        std::vector<std::array<i4, 3>> targets;
        for (i4 c = 1; c <= 4; ++c)
            for (i4 b = 1; b <= 4; ++b)
                for (i4 a = 1; a <= 4; ++a) {
                    const i4 u = a - fm.centre[0], v = b - fm.centre[1], w = c - fm.centre[2];
                    bool tgt = false;
                    if (f == 0) tgt = w == 1 && std::abs(u) <= 1 && std::abs(v) <= 1;
                    if (f == 1) tgt = std::abs(u) <= 1 && ((v == -1 && w >= -1 && w <= 1) || (w == 1 && v >= 0 && v <= 1));
                    if (f == 2) tgt = u >= -1 && v >= -1 && w >= -1 && u <= 1 && v <= 1 && w <= 1 && (u == 1 || v == 1 || w == 1);
                    if (tgt) { targets.push_back({a, b, c}); q.t1[b3::cube::at(a, b, c)] = 0.0f; }
                }
        EXPECT_EQ(targets.size(), f == 0 ? 9u : f == 1 ? 15u : 19u);
        fm.f(q);
        EXPECT_EQ(q.appended.size(), targets.size()) << "family " << f + 1;
        const r4 tp = q.t1[b3::cube::at(fm.centre[0], fm.centre[1], fm.centre[2])];
        i4 exact = 0;
        for (const auto& tg : targets) {
            const r8 ex = plane(tg[0], tg[1], tg[2]);
            const r4 v = q.t1[b3::cube::at(tg[0], tg[1], tg[2])];
            EXPECT_NE(v, 0.0f);
            if (ex > tp + 0.3 * h * sl) {
                EXPECT_NEAR(v, ex, 2e-6 * ex) << "family " << f + 1 << " target " << tg[0] << tg[1] << tg[2];
                ++exact;
            }
        }
        EXPECT_GE(exact, 5) << "family " << f + 1;
        // A second call computes nothing and appends nothing.
        const auto before = q.t1;
        q.appended.clear();
        fm.f(q);
        EXPECT_EQ(q.t1, before);
        EXPECT_TRUE(q.appended.empty());
    }
}

// The sort: at most 7 entries by insertion, longer lists by the partition;
// the merge takes the carry-over entry first on equal times.
TEST(Eikfd3dFir, SortAndMerge) {
    const i4 nx = 20, ny = 1;
    std::vector<r4> t(nx);
    const r4 keys[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    for (i4 k = 0; k < nx; ++k) t[k] = keys[k];
    for (i4 n : {5, 7, 8, 20}) {
        std::vector<i4> lx(n + 1), ly(n + 1, 1), lz(n + 1, 1);
        for (i4 k = 1; k <= n; ++k) lx[k] = k;
        b3::qcksrt(n, t, nx, ny, lx, ly, lz);
        for (i4 k = 2; k <= n; ++k) EXPECT_LE(t[lx[k - 1] - 1], t[lx[k] - 1]) << "n=" << n;
        if (n <= 7) {
            // Insertion keeps equal keys in order.
            for (i4 k = 2; k <= n; ++k)
                if (t[lx[k - 1] - 1] == t[lx[k] - 1]) {
                    EXPECT_LT(lx[k - 1], lx[k]);
                }
        }
    }
    // Merge: a = nodes 2 (1), 7 (2); b = nodes 4 (1), 1 (3): b's 1 first.
    std::vector<i4> ax = {0, 2, 7}, bx = {0, 4, 1}, one = {0, 1, 1}, cx, cy, cz;
    i4 nout = 0;
    b3::arr2(t, nx, ny, nout, 2, 2, ax, one, one, bx, one, one, cx, cy, cz);
    EXPECT_EQ(nout, 4);
    EXPECT_EQ(std::vector<i4>(cx.begin() + 1, cx.end()), (std::vector<i4>{4, 2, 7, 1}));
}

TEST(Eikfd3dFir, RefusesBadInput) {
    Array3<r4> s, t;
    s.allocate(6, 7, 8);
    s.fill(1.0f);
    t.allocate(6, 7, 8);
    kstr_test::expect_fatal_naming([&] { b3::eikfd3d_fir(s, t, 5.0f, 65.0f, 5.0f, 6, 7, 8, 10.0f, 1.0f, 0.0f); }, "ys = 65", "y");
    kstr_test::expect_fatal_naming([&] { b3::eikfd3d_fir(s, t, -5.0f, 5.0f, 5.0f, 6, 7, 8, 10.0f, 1.0f, 0.0f); }, "zs = -5", "z");
    kstr_test::expect_fatal_naming([&] { b3::eikfd3d_fir(s, t, 5.0f, 5.0f, 5.0f, 6, 7, 8, 10.0f, -1.0f, 0.0f); }, "vmax = -1", "vmax");
    // Times that the source time 0.01 swallows (all below about 1e-6) are
    // refused; small ones above that are computed.
    Array3<r4> tiny;
    tiny.allocate(6, 7, 8);
    tiny.fill(1.0e-11f);
    kstr_test::expect_fatal_naming([&] { b3::eikfd3d_fir(tiny, t, 30.0f, 30.0f, 30.0f, 6, 7, 8, 10.0f, 1.0f, 0.0f); },
                                   "source time", "tiny slowness");
    tiny.fill(1.0e-6f);
    b3::eikfd3d_fir(tiny, t, 30.0f, 30.0f, 30.0f, 6, 7, 8, 10.0f, 1.0e6f, 0.0f);
    EXPECT_NEAR(t(5, 4, 4), 1.0e-5f, 1.0e-8f);
    // vmax = 0: the whole band each pass; the source node ends at 0.
    b3::eikfd3d_fir(s, t, 30.0f, 30.0f, 30.0f, 6, 7, 8, 10.0f, 0.0f, 0.0f);
    EXPECT_NEAR(t(4, 4, 4), 0.0f, 1e-6);
    EXPECT_NEAR(t(5, 4, 4), 10.0f, 1e-4);
}

// A grid whose times the source time swallows is refused with its largest
// time, which for a constant slowness s is s times the distance from the
// source to the farthest corner, however small.
TEST(Eikfd3dFir, RefusalPrintsTheLargestTime) {
    struct Case { i4 nz, ny, nx; r4 s, zs, ys, xs; };
    const Case cases[] = {
        {6, 7, 8, 6.9e-12f, 30.0f, 30.0f, 30.0f},
        {6, 7, 8, 1.0e-11f, 0.0f, 0.0f, 0.0f},
        {5, 9, 4, 3.3e-10f, 40.0f, 17.5f, 12.5f},
        {7, 5, 6, 2.0e-9f, 12.0f, 40.0f, 0.0f},
        {6, 6, 6, 1.0e-20f, 25.0f, 25.0f, 25.0f},
    };
    const r4 h = 10.0f;
    for (const Case& c : cases) {
        Array3<r4> s, t;
        s.allocate(c.nz, c.ny, c.nx);
        s.fill(c.s);
        t.allocate(c.nz, c.ny, c.nx);
        const r8 pos[3] = {c.zs, c.ys, c.xs}, len[3] = {(c.nz - 1) * r8(h), (c.ny - 1) * r8(h), (c.nx - 1) * r8(h)};
        r8 far = 0;
        for (int a = 0; a < 3; ++a) far += std::pow(std::max(pos[a], len[a] - pos[a]), 2);
        std::ostringstream expect;
        expect << "the largest time, at least " << std::sqrt(far) * c.s << ", lies below";
        kstr_test::expect_fatal_naming([&] { b3::eikfd3d_fir(s, t, c.zs, c.ys, c.xs, c.nz, c.ny, c.nx, h, 1.0f, 0.0f); },
                                       expect.str(), expect.str());
    }
}

// Each of the 26 expansion cases: a plane wave toward the case's direction
// (slightly tilted) with the case's downwind nodes cleared: the point computes
// exactly those nodes (so this case, not an earlier one, was taken), lists them
// in grid indices, and those clearly downwind get the exact plane-wave time.
TEST(Eikfd3dFir, ExpansionFramesExactForPlaneWaves) {
    const i4 n = 7, px = 4, py = 4, pz = 4;
    const r4 h = 10.0f;
    const r8 sl = 1.0 / 2000.0;
    for (std::size_t k = 0; k < b3::cases.size(); ++k) {
        const b3::frame& fr = b3::cases[k];
        // Local offsets of the computed set of the family.
        std::vector<std::array<i4, 3>> computed;
        for (i4 w = -1; w <= 1; ++w)
            for (i4 v = -1; v <= 1; ++v)
                for (i4 u = -1; u <= 1; ++u) {
                    bool c = false;
                    if (fr.family == 1) c = w == 1;
                    if (fr.family == 2) c = v == -1 || (w == 1 && v >= 0);
                    if (fr.family == 3) c = u == 1 || v == 1 || w == 1;
                    if (c) computed.push_back({u, v, w});
                }
        auto to_grid = [&](const std::array<i4, 3>& off) {
            std::array<i4, 3> g = {px, py, pz};
            for (int a = 0; a < 3; ++a) g[fr.axis[a]] += fr.sense[a] * off[a];
            return g;
        };
        // Direction in local terms, then in grid terms.
        std::array<r8, 3> loc = fr.family == 1 ? std::array<r8, 3>{0.08, -0.05, 1.0}
                              : fr.family == 2 ? std::array<r8, 3>{0.07, -1.0, 1.1}
                                               : std::array<r8, 3>{1.0, 0.95, 1.05};
        r8 p[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a) p[fr.axis[a]] += fr.sense[a] * loc[a];
        const r8 norm = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (r8& c : p) c *= sl / norm;
        auto plane = [&](i4 x, i4 y, i4 z) { return 1.0 + h * (p[0] * (x - px) + p[1] * (y - py) + p[2] * (z - pz)); };
        std::vector<r4> t(n * n * n), s(n * n * n, r4(sl));
        auto at = [&](i4 x, i4 y, i4 z) { return (x - 1) + n * (y - 1) + n * n * (z - 1); };
        for (i4 z = 1; z <= n; ++z)
            for (i4 y = 1; y <= n; ++y)
                for (i4 x = 1; x <= n; ++x) t[at(x, y, z)] = r4(plane(x, y, z));
        for (const auto& off : computed) {
            const auto g = to_grid(off);
            t[at(g[0], g[1], g[2])] = 0.0f;
        }
        const auto listed = b3::eband_point(t, s, n, n, n, h, px, py, pz);
        ASSERT_EQ(listed.size(), computed.size()) << "case " << k + 1;
        for (const auto& off : computed) {
            const auto g = to_grid(off);
            bool found = false;
            for (const auto& e : listed) found = found || e == g;
            EXPECT_TRUE(found) << "case " << k + 1 << " node " << g[0] << "," << g[1] << "," << g[2];
            const r8 ex = plane(g[0], g[1], g[2]);
            const r4 v = t[at(g[0], g[1], g[2])];
            if (ex > 1.0 + 0.3 * h * sl) {
                EXPECT_NEAR(v, ex, 3e-6 * ex) << "case " << k + 1;
            } else {
                EXPECT_GE(v, 1.0 - 2.0 * h * sl) << "case " << k + 1;  // base may lie behind the point
            }
        }
    }
}

// Source starts: on a node, the 5 x 5 x 5 box less the 19 nearest nodes
// (106) enters the band, the face neighbours at 0.5 h (s0 + s) after t0; off a
// node, the 4 x 4 x 4 box around the source cell; the alternative start lists
// its whole box in time order.
TEST(Eikfd3dFir, SourceStarts) {
    const i4 n = 11;
    const r4 h = 10.0f, t0 = 0.01f;
    std::vector<r4> s(n * n * n), t(n * n * n, 0.0f);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = 1.0f / (2000.0f + k % 7);
    auto at = [&](i4 x, i4 y, i4 z) { return (x - 1) + n * (y - 1) + n * n * (z - 1); };
    auto on = b3::source_start(false, t, s, n, n, n, h, 50.0f, 50.0f, 50.0f, t0);
    EXPECT_EQ(on.size(), 106u);
    EXPECT_EQ(t[at(6, 6, 6)], t0);
    EXPECT_EQ(t[at(7, 6, 6)], 0.5f * h * 1.0f * (s[at(6, 6, 6)] + s[at(7, 6, 6)]) + t0);
    std::fill(t.begin(), t.end(), 0.0f);
    auto off = b3::source_start(false, t, s, n, n, n, h, 53.0f, 47.0f, 51.0f, t0);
    EXPECT_EQ(off.size(), 64u);
    for (const auto& e : off) EXPECT_GT(t[at(e[0], e[1], e[2])], t0);
    std::fill(t.begin(), t.end(), 0.0f);
    auto alt = b3::source_start(true, t, s, n, n, n, h, 53.0f, 47.0f, 51.0f, t0);
    EXPECT_EQ(alt.size(), 125u);
    for (std::size_t k = 1; k < alt.size(); ++k)
        EXPECT_LE(t[at(alt[k - 1][0], alt[k - 1][1], alt[k - 1][2])], t[at(alt[k][0], alt[k][1], alt[k][2])]);
    EXPECT_EQ(t[at(alt[0][0], alt[0][1], alt[0][2])], t[at(6, 6, 6)]);
}

// No node of the oblique-plane model half a cell before the exact time, none
// more than two cells after.
TEST(Eikfd3dFir, NoNodeEarlyBesideAnObliquePlane) {
    const auto [early, late] = eik_test::oblique_plane_errors([](auto& s, auto& t, const auto& src, i4 m, r4 h) {
        b3::eikfd3d_fir(s, t, r4(src[0]), r4(src[1]), r4(src[2]), m, m, m, h, 4000.0f, 2000.0f);
    });
    EXPECT_LE(early, 0.5);
    EXPECT_LE(late, 2.0);
}
