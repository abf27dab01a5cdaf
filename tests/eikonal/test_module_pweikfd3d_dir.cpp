// 3D plane-wave layer solver: vertical waves exact from every start layer,
// oblique waves against the plane-wave time downwind, a y-invariant wave
// against the 2D row solver, refused start layers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd3d_dir.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_pweikfd3d_dir::pweikfd3d_dir;

namespace {
Array3<r4> constant(i4 nz, i4 ny, i4 nx, r4 s0) {
    Array3<r4> s;
    s.allocate(nz, ny, nx);
    s.fill(s0);
    return s;
}
}  // namespace

TEST(Pweikfd3dDir, VerticalWaveIsExact) {
    const i4 nz = 13, ny = 9, nx = 11;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array3<r4> s = constant(nz, ny, nx, s0);
    for (i4 k0 : {1, 6, 13}) {
        Array3<r4> t;
        t.allocate(nz, ny, nx);
        pweikfd3d_dir(s, t, 0.0f, 30.0f, 0.0f, 20.0f, (k0 - 1) * h, nz, ny, nx, h);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iy = 1; iy <= ny; ++iy)
                for (i4 iz = 1; iz <= nz; ++iz) {
                    const r8 ex = std::abs(iz - k0) * r8(h) * s0;
                    ASSERT_NEAR(t(iz, iy, ix), ex, 1e-5 * ex + 1e-9) << "k0=" << k0 << " " << iz << "," << iy << "," << ix;
                }
    }
}

// Oblique wave: below the start layer and downwind of the upwind sides
// (x and y beyond d tan of their angles + 2h) the error is within 0.05 h s.
TEST(Pweikfd3dDir, ObliqueWaveMatchesPlaneTime) {
    const i4 nz = 21, ny = 25, nx = 31;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array3<r4> s = constant(nz, ny, nx, s0), t;
    t.allocate(nz, ny, nx);
    const r4 ax = 20.0f, ay = 10.0f;
    const i4 k0 = 8;
    pweikfd3d_dir(s, t, ax, 50.0f, ay, 40.0f, (k0 - 1) * h, nz, ny, nx, h);
    const r8 px = std::sin(ax / 180.0 * M_PI), py = std::sin(ay / 180.0 * M_PI);
    const r8 pz = std::sqrt(1.0 - px * px - py * py);
    r8 worst = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 x = (ix - 1) * r8(h), y = (iy - 1) * r8(h), d = std::abs(iz - k0) * r8(h);
                if (x <= d * px / pz + 2 * h || y <= d * py / pz + 2 * h) continue;
                const r8 ex = s0 * ((x - 50.0) * px + (y - 40.0) * py + d * pz);
                worst = std::max(worst, std::fabs(t(iz, iy, ix) - ex) / (h * s0));
            }
    EXPECT_LE(worst, 0.05);
}

// A wave with no y component in a y-invariant model: downwind of the upwind
// edge, the mid-y section carries the 2D row solver's times.
TEST(Pweikfd3dDir, YInvariantWaveMatches2D) {
    const i4 nz = 15, ny = 7, nx = 23;
    const r4 h = 10.0f;
    Array3<r4> s;
    s.allocate(nz, ny, nx);
    Array2<r4> s2, t2;
    s2.allocate(nz, nx);
    t2.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            s2(iz, ix) = 1.0f / (1500.0f + 4.0f * (iz - 1) * h);
            for (i4 iy = 1; iy <= ny; ++iy) s(iz, iy, ix) = s2(iz, ix);
        }
    Array3<r4> t;
    t.allocate(nz, ny, nx);
    pweikfd3d_dir(s, t, 25.0f, 60.0f, 0.0f, 0.0f, 40.0f, nz, ny, nx, h);
    module_pweikfd2d_dir::pweikfd2d_dir(s2, t2, 25.0f, 60.0f, 40.0f, nz, nx, h);
    r8 worst = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            // The two solvers differ on the upwind edge, where each takes its
            // own one-sided step; compare downwind of it.
            if ((ix - 1) * r8(h) <= std::abs(iz - 5) * r8(h) * std::tan(25.0 / 180.0 * M_PI) + 2 * h) continue;
            worst = std::max(worst, std::fabs(r8(t(iz, 4, ix)) - t2(iz, ix)) / (h * s2(iz, ix)));
        }
    EXPECT_LE(worst, 0.1);
}

TEST(Pweikfd3dDir, RefusesStartLayerOutsideGrid) {
    Array3<r4> s = constant(5, 4, 4, 1.0f), t;
    t.allocate(5, 4, 4);
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 0, 0, 0, 0, -6.0f, 5, 4, 4, 10.0f); }, "z0 = -6", "above");
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 0, 0, 0, 0, 45.0f, 5, 4, 4, 10.0f); }, "z0 = 45", "below");
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 0, 0, 0, 0, 0.0f, 5, 2, 4, 10.0f); }, "5 x 2 x 4", "thin");
    // One layer: the start layer is the whole result.
    pweikfd3d_dir(s, t, 30.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 4, 4, 10.0f);
    EXPECT_EQ(t(1, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(t(1, 1, 4), 30.0f * 0.5f);
    EXPECT_EQ(t(2, 1, 1), 0.0f);
}

// Angles of 90 degrees or more would act as smaller ones (120 as 60):
// refused, naming the angle; just under 90 is computed.
TEST(Pweikfd3dDir, RefusesAnglesOf90DegreesOrMore) {
    Array3<r4> s = constant(5, 4, 4, 1.0f / 2000.0f), t;
    t.allocate(5, 4, 4);
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 120.0f, 0, 0, 0, 0.0f, 5, 4, 4, 10.0f); }, "ang_x = 120", "120");
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 0, 0, -90.5f, 0, 0.0f, 5, 4, 4, 10.0f); }, "ang_y = -90.5", "-90.5");
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 90.0f, 0, 0, 0, 0.0f, 5, 4, 4, 10.0f); }, "ang_x = 90", "90");
    kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, 0, 0, -90.0f, 0, 0.0f, 5, 4, 4, 10.0f); }, "ang_y = -90", "-90");
    pweikfd3d_dir(s, t, 89.0f, 0, 0, 0, 0.0f, 5, 4, 4, 10.0f);
    EXPECT_NEAR(t(1, 1, 4), 30.0 * std::sin(89.0 / 180.0 * M_PI) / 2000.0, 1e-7);
    pweikfd3d_dir(s, t, 0, 0, -89.0f, 0, 0.0f, 5, 4, 4, 10.0f);
    EXPECT_NEAR(t(1, 4, 1), -30.0 * std::sin(89.0 / 180.0 * M_PI) / 2000.0, 1e-7);
}

// The grazing rule over the family of angle pairs: |ang_x| + |ang_y| = 90
// split every 7.5 degrees with all signs, and sums a little under, within
// the slack kGrazing, or past it.  A pair up to 90 + kGrazing is computed
// (its start layer the plane-wave delays, every time finite); a pair past it
// is refused, naming both angles and their squared sines' sum.
TEST(Pweikfd3dDir, GrazingAnglePairsByOneRule) {
    const i4 nz = 6, ny = 9, nx = 9;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array3<r4> s = constant(nz, ny, nx, s0), t;
    t.allocate(nz, ny, nx);
    struct Pair { r4 ax, ay; };
    std::vector<std::pair<Pair, bool>> table;  // pair, accepted
    for (int i = 1; i <= 11; ++i) {
        const r4 a = 7.5f * static_cast<r4>(i);
        for (const r4 sx : {1.0f, -1.0f})
            for (const r4 sy : {1.0f, -1.0f}) {
                table.push_back({{sx * a, sy * (90.0f - a)}, true});
                table.push_back({{sx * a, sy * (90.0f - a - 0.01f)}, true});
                table.push_back({{sx * (a - 0.001f), sy * (90.0f - a)}, true});
                table.push_back({{sx * a, sy * (90.0f - a + 0.00004f)}, true});
                table.push_back({{sx * a, sy * (90.0f - a + 0.001f)}, false});
                table.push_back({{sx * (a + 0.01f), sy * (90.0f - a)}, false});
                table.push_back({{sx * a, sy * (90.5f - a)}, false});
            }
    }
    // The pairs.
    for (const Pair p : {Pair{20, 70}, Pair{10, 80}, Pair{45, 45}, Pair{30, 60}, Pair{60, 30}, Pair{89, 1}})
        table.push_back({p, true});
    for (const auto& [p, accepted] : table) {
        const r8 sum = std::fabs(r8(p.ax)) + std::fabs(r8(p.ay));
        const std::string label = "(" + std::to_string(p.ax) + ", " + std::to_string(p.ay) + ")";
        if (!accepted) {
            std::ostringstream angles;
            angles << "angles ang_x = " << p.ax << ", ang_y = " << p.ay << " give sin^2 sum ";
            kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, p.ax, 40.0f, p.ay, 40.0f, 20.0f, nz, ny, nx, h); },
                                           angles.str(), label);
            kstr_test::expect_fatal_naming([&] { pweikfd3d_dir(s, t, p.ax, 40.0f, p.ay, 40.0f, 20.0f, nz, ny, nx, h); },
                                           "past the grazing 90", label);
            ASSERT_GT(sum, 90.0 + module_pweikfd3d_dir::kGrazing) << label;
            continue;
        }
        ASSERT_LE(sum, 90.0 + module_pweikfd3d_dir::kGrazing) << label;
        pweikfd3d_dir(s, t, p.ax, 40.0f, p.ay, 40.0f, 20.0f, nz, ny, nx, h);
        // The start layer holds the plane-wave delays; every time is finite.
        const r8 px = std::sin(p.ax / 180.0 * M_PI), py = std::sin(p.ay / 180.0 * M_PI);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iy = 1; iy <= ny; ++iy) {
                const r8 ex = s0 * (((ix - 1) * r8(h) - 40.0) * px + ((iy - 1) * r8(h) - 40.0) * py);
                ASSERT_NEAR(t(3, iy, ix), ex, 1e-6) << label;
                for (i4 iz = 1; iz <= nz; ++iz) ASSERT_TRUE(std::isfinite(t(iz, iy, ix))) << label;
            }
    }
}
