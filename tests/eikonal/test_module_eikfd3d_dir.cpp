// Expanding-cube traveltimes: point sources against analytic times, the
// y-invariant model against the 2D expanding square, the local stencils on
// exact plane waves, the line and face decision rules, and refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "eik_fixture.hpp"
#include "eik_oracle.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "test_support.hpp"

using eik_test::gradient_3d;
using eik_test::gradient_time;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;
namespace e3 = module_eikfd3d_dir;

namespace {

struct Errors {
    r8 max_abs = 0;  // in units of h s(node)
    r8 max_rel = 0;  // beyond 10 h from the source
};

Errors compare(const Array3<r4>& t, const Array3<r4>& s, i4 n, r4 h, r8 v0, r8 g, r8 zs, r8 ys, r8 xs) {
    Errors e;
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) {
                const r8 z = (iz - 1) * r8(h), y = (iy - 1) * r8(h), x = (ix - 1) * r8(h);
                const r8 r = std::sqrt((z - zs) * (z - zs) + (y - ys) * (y - ys) + (x - xs) * (x - xs));
                const r8 ex = gradient_time(v0, g, zs, z, r);
                const r8 err = std::fabs(t(iz, iy, ix) - ex);
                e.max_abs = std::max(e.max_abs, err / (h * s(iz, iy, ix)));
                if (r > 10 * h) e.max_rel = std::max(e.max_rel, err / ex);
            }
    return e;
}

}  // namespace

TEST(Eikfd3dDir, PointSourceMatchesAnalyticTimes) {
    struct Case { const char* name; r8 g, zf, yf, xf, abs_bound, rel_bound; };
    const Case cases[] = {
        {"constant, centre node", 0.0, 0.5, 0.5, 0.5, 0.10, 0.009},
        {"constant, off node", 0.0, 0.37, 0.52, 0.61, 0.16, 0.015},
        {"constant, corner", 0.0, 0.0, 0.0, 0.0, 0.20, 0.018},
        {"gradient 2/s", 2.0, 0.2, 0.5, 0.5, 0.15, 0.010},
    };
    const i4 n = 41;
    const r4 h = 10.0f;
    const r8 side = (n - 1) * r8(h);
    for (const auto& c : cases) {
        const r8 v0 = c.g == 0 ? 2000.0 : 1500.0;
        Array3<r4> s = gradient_3d(n, n, n, h, v0, c.g), t;
        t.allocate(n, n, n);
        const r8 zs = c.zf * side, ys = c.yf * side, xs = c.xf * side;
        e3::eikfd3d_dir(s, t, r4(zs), r4(ys), r4(xs), n, n, n, h);
        const Errors e = compare(t, s, n, h, v0, c.g, zs, ys, xs);
        EXPECT_LE(e.max_abs, c.abs_bound) << c.name;
        EXPECT_LE(e.max_rel, c.rel_bound) << c.name;
        EXPECT_EQ(t(1 + i4(std::lround(zs / h)), 1 + i4(std::lround(ys / h)), 1 + i4(std::lround(xs / h))) == 0.0f,
                  c.zf * (n - 1) == std::round(c.zf * (n - 1)) && c.xf * (n - 1) == std::round(c.xf * (n - 1)) &&
                      c.yf * (n - 1) == std::round(c.yf * (n - 1)))
            << c.name << ": the source node has time 0 exactly when the source lies on it";
    }
}

// A model that does not vary along y: the source plane of the 3D times is the
// 2D expanding square on the (z, x) section.
TEST(Eikfd3dDir, YInvariantModelMatches2D) {
    const i4 nz = 31, ny = 21, nx = 35;
    const r4 h = 10.0f;
    Array3<r4> s = gradient_3d(nz, ny, nx, h, 1500.0, 3.0), t;
    t.allocate(nz, ny, nx);
    Array2<r4> s2 = eik_test::gradient_2d(nz, nx, h, 1500.0, 3.0), t2;
    t2.allocate(nz, nx);
    const r4 zs = 83.0f, ys = 100.0f, xs = 141.0f;
    e3::eikfd3d_dir(s, t, zs, ys, xs, nz, ny, nx, h);
    module_eikfd2d_dir::eikfd2d_dir(s2, t2, zs, xs, nz, nx, h);
    r8 worst = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) worst = std::max(worst, std::fabs(r8(t(iz, 11, ix)) - t2(iz, ix)) / (h * s(iz, 11, ix)));
    EXPECT_LE(worst, 0.1);
}

namespace {

// A face of n1 x n2 nodes filled from the plane wave t = p . x, with the face
// indices i, j along the first two coordinates and the old face at normal
// coordinate 0, the new face at h.  t2 stays zero.
e3::face_work plane_face(i4 n1, i4 n2, r4 h, const r8 p[3]) {
    e3::face_work w;
    w.allocate(n1, n2, std::max(n1, n2), i8(n1) * n2);
    w.n1 = n1;
    w.n2 = n2;
    w.hh = h * h;
    const r8 sl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (i4 j = 1; j <= n2; ++j)
        for (i4 i = 1; i <= n1; ++i) {
            const auto k = w.at(i, j);
            w.s1[k] = w.s2[k] = r4(sl);
            w.t1[k] = r4(1.0 + h * (p[0] * i + p[1] * j));
        }
    return w;
}
r8 plane_time(const r8 p[3], r4 h, i4 i, i4 j, i4 layer) { return 1.0 + h * (p[0] * i + p[1] * j + p[2] * layer); }

}  // namespace

// Each local stencil is exact for a plane wave that crosses from its base node
// to its target (p . (target - base) > 0), with |p| = s.
TEST(Eikfd3dDir, StencilsExactForPlaneWaves) {
    using Fn = r4 (*)(const e3::face_work&, i4, i4);
    struct Case { const char* name; Fn f; i4 di, dj; bool base_on_new; };
    // (di, dj): where the base node lies relative to the target on the face;
    // cube cells and plane stencils have their base on the old face.
    const Case cases[] = {
        {"treat1_dr", e3::treat1_dr, +1, +1, false}, {"treat1_dl", e3::treat1_dl, +1, -1, false},
        {"treat1_ur", e3::treat1_ur, -1, +1, false}, {"treat1_ul", e3::treat1_ul, -1, -1, false},
        {"treat2_u", e3::treat2_u, -1, 0, false},    {"treat2_r", e3::treat2_r, 0, +1, false},
        {"treat2_d", e3::treat2_d, +1, 0, false},    {"treat2_l", e3::treat2_l, 0, -1, false},
        {"treat3_c", e3::treat3_c, 0, 0, false},
    };
    const r4 h = 7.0f;
    const r8 sl = 1.0 / 1700.0;
    for (const auto& c : cases)
        for (r8 tilt : {0.0, 0.45}) {
            // Wave moving from the base toward the target: components against
            // (di, dj) in the face, positive across it, plus a transverse tilt.
            r8 d[3] = {-c.di * 0.5 + (c.di == 0 ? tilt : 0.0), -c.dj * 0.4 + (c.dj == 0 ? -tilt : 0.0), 0.8};
            const r8 norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const r8 p[3] = {sl * d[0] / norm, sl * d[1] / norm, sl * d[2] / norm};
            e3::face_work w = plane_face(5, 5, h, p);
            // The new-face nodes the stencils read hold the plane time too.
            for (i4 j = 1; j <= 5; ++j)
                for (i4 i = 1; i <= 5; ++i) w.t2[w.at(i, j)] = r4(plane_time(p, h, i, j, 1));
            const r8 exact = plane_time(p, h, 3, 3, 1);
            EXPECT_NEAR(c.f(w, 3, 3), exact, 2e-6 * exact) << c.name << " tilt " << tilt;
        }
    // A flat neighbourhood (every neighbour at the same time) takes the
    // one-sided increment h S: the straight cube or plane diagonal, sqrt(3)
    // or sqrt(2) h S, would be later than the wave from a neighbour.
    const r8 flat[3] = {0.0, 0.0, 0.0};
    e3::face_work w = plane_face(3, 3, 2.0f, flat);
    for (auto& v : w.s1) v = 0.5f;
    for (auto& v : w.s2) v = 0.5f;
    for (auto& v : w.t2) v = 1.0f;
    EXPECT_NEAR(e3::treat1_ul(w, 2, 2), 2.0, 1e-6);
    EXPECT_NEAR(e3::treat2_r(w, 2, 2), 2.0, 1e-6);
    EXPECT_NEAR(e3::treat3_c(w, 2, 2), 2.0, 1e-6);
}

// The line and face expansions reproduce a gently tilted plane wave exactly
// on the interior of the face (every stencil there is upwind); on the border
// lines the wave runs toward the inner line on one side, where a causal
// stencil may not use it: those nodes stay within a twentieth of a cell.  A
// line of three takes the plane stencil.
TEST(Eikfd3dDir, LineAndFaceExpansionExactForPlaneWave) {
    const r4 h = 5.0f;
    const r8 sl = 1.0 / 2100.0;
    const r8 d[3] = {0.21, -0.13, 0.97};
    const r8 norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const r8 p[3] = {sl * d[0] / norm, sl * d[1] / norm, sl * d[2] / norm};
    for (auto [n1, n2] : {std::pair{3, 3}, std::pair{7, 4}, std::pair{9, 11}}) {
        e3::face_work w = plane_face(n1, n2, h, p);
        e3::surface_expand(w);
        for (i4 j = 1; j <= n2; ++j)
            for (i4 i = 1; i <= n1; ++i) {
                const r8 ex = plane_time(p, h, i, j, 1);
                const bool border = i == 1 || i == n1 || j == 1 || j == n2;
                if (!border) {
                    EXPECT_NEAR(w.t2[w.at(i, j)], ex, 3e-6 * ex) << n1 << "x" << n2 << " node " << i << "," << j;
                } else {
                    EXPECT_NEAR(w.t2[w.at(i, j)], ex, 0.05 * h * sl) << n1 << "x" << n2 << " node " << i << "," << j;
                }
            }
    }
    // Line of three: the middle node from the plane stencil only; the ends stay 0.
    e3::face_work w = plane_face(3, 3, h, p);
    w.n = 3;
    for (i4 k = 1; k <= 3; ++k) {
        w.es1[k] = w.es2[k] = w.es3[k] = w.es4[k] = 0.5f;
        w.et1[k] = 1.0f + k; w.et2[k] = 2.0f + k; w.et3[k] = 3.0f + k; w.et4[k] = 0.0f;
    }
    e3::eadge_expand(w);
    e3::plane_block b;
    for (i4 a = 0; a < 3; ++a) {
        b.s21[a] = b.s21[a + 3] = b.s22[a] = b.s22[a + 3] = 0.5f;
        b.t21[a] = 2.0f + a; b.t21[a + 3] = 3.0f + a; b.t22[a] = 4.0f + a; b.t22[a + 3] = 0.0f;
    }
    EXPECT_EQ(w.et4[2], e3::treat2(b, h * h));
    EXPECT_EQ(w.et4[1], 0.0f);
    EXPECT_EQ(w.et4[3], 0.0f);
}

// Neighbour flags: opposite neighbours u, d count, a diagonal is flagged on
// its own time; the threshold is strict.
TEST(Eikfd3dDir, NeighbourFlags) {
    const r4 h = 1.0f;
    const r8 flat[3] = {0.0, 0.0, 0.0};
    std::mt19937 gen(7);
    std::uniform_real_distribution<r4> u01(0.0f, 0.3f);
    e3::face_work w = plane_face(4, 4, h, flat);
    for (auto& v : w.s1) v = 1.0f;
    for (auto& v : w.s2) v = 1.0f;
    for (auto& v : w.t1) v = 1.0f + u01(gen);
    std::array<kstr::lg, 4> near{}, far{};
    w.t2[w.at(1, 2)] = 2.0f;  // u of (2, 2)
    w.t2[w.at(3, 2)] = 2.1f;  // d
    w.t2[w.at(1, 3)] = 2.2f;  // ur, not counting without r
    e3::is_near(near, w.t2.data(), w.ld1, 2, 2, w.tm);
    e3::is_far(far, w.t2.data(), w.ld1, 2, 2, w.tm);
    EXPECT_EQ(e3::count_me(near), 2);
    EXPECT_TRUE(near[0] && near[2] && far[0]);
    // The threshold is strict: a time equal to the stored 1e-4 is not known.
    w.t2[w.at(2, 3)] = 1.0e-4f;
    e3::is_near(near, w.t2.data(), w.ld1, 2, 2, w.tm);
    EXPECT_FALSE(near[1]);
}

TEST(Eikfd3dDir, RefusesBadInput) {
    Array3<r4> s, t;
    s.allocate(6, 7, 8);
    s.fill(1.0f);
    t.allocate(6, 7, 8);
    kstr_test::expect_fatal_naming([&] { e3::eikfd3d_dir(s, t, 5.0f, 80.0f, 5.0f, 6, 7, 8, 10.0f); }, "ys = 80", "y");
    kstr_test::expect_fatal_naming([&] { e3::eikfd3d_dir(s, t, -5.1f, 5.0f, 5.0f, 6, 7, 8, 10.0f); }, "zs = -5.1", "z");
    kstr_test::expect_fatal_naming([&] { e3::eikfd3d_dir(s, t, 5.0f, 5.0f, 75.0f, 6, 7, 8, 10.0f); }, "xs = 75", "x");
    kstr_test::expect_fatal_naming([&] { e3::eikfd3d_dir(s, t, 5.0f, 5.0f, 5.0f, 6, 2, 8, 10.0f); }, "6 x 2 x 8", "thin");
    kstr_test::expect_fatal_naming([&] { e3::eikfd3d_dir(s, t, 5.0f, 5.0f, 5.0f, 6, 7, 9, 10.0f); }, "slowness", "size");
}

// No node of the oblique-plane model half a cell before the exact time, none
// more than two cells after.
TEST(Eikfd3dDir, NoNodeEarlyBesideAnObliquePlane) {
    const auto [early, late] = eik_test::oblique_plane_errors([](auto& s, auto& t, const auto& src, i4 m, r4 h) {
        module_eikfd3d_dir::eikfd3d_dir(s, t, r4(src[0]), r4(src[1]), r4(src[2]), m, m, m, h);
    });
    EXPECT_LE(early, 0.5);
    EXPECT_LE(late, 2.0);
}

// The cube's steps, run again after a solve on the state it keeps, rebuild
// its grid bit for bit (a source inside and one on a face).
TEST(Eikfd3dDir, StepsAfterASolveRebuildItsGrid) {
    const i4 n = 11;
    const r4 h = 10.0f;
    const Array3<r4> s = gradient_3d(n, n, n, h, 2500.0, 0.0);
    for (const r4 zs : {50.0f, 0.0f}) {
        Array3<r4> t;
        t.allocate(n, n, n);
        e3::eikfd3d_dir(s, t, zs, 43.0f, 61.0f, n, n, n, h);
        const std::vector<r4> solved(&t(1, 1, 1), &t(1, 1, 1) + n * n * n);
        t.fill(0.0f);
        e3::aroundsource();
        e3::cubic_expand();
        EXPECT_TRUE(eik_test::same_bits(solved, std::vector<r4>(&t(1, 1, 1), &t(1, 1, 1) + n * n * n))) << "zs " << zs;
    }
}
