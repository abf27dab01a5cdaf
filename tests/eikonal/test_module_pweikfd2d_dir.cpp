// Plane-wave row solver: exact rows for a vertical wave, oblique waves against
// the analytic plane-wave time downwind of the upwind edge, the documented
// upwind-edge error, row order and refused start rows.
#include <gtest/gtest.h>

#include <cmath>

#include "module_pweikfd2d_dir.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_pweikfd2d_dir::pweikfd2d_dir;

namespace {
Array2<r4> constant(i4 nz, i4 nx, r4 s0) {
    Array2<r4> s;
    s.allocate(nz, nx);
    s.fill(s0);
    return s;
}
}  // namespace

// theta = 0: every row is |k - k0| h s later than the start row, for start
// rows at the top, the middle and the bottom.  Without clearing the outer line
// between rows, float ties leave whole steps of error at random nodes.
TEST(Pweikfd2dDir, VerticalWaveIsExact) {
    const i4 nz = 41, nx = 57;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array2<r4> s = constant(nz, nx, s0);
    for (i4 k0 : {1, 17, 41}) {
        Array2<r4> t;
        t.allocate(nz, nx);
        pweikfd2d_dir(s, t, 0.0f, 130.0f, (k0 - 1) * h, nz, nx, h);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 ex = std::abs(iz - k0) * r8(h) * s0;
                ASSERT_NEAR(t(iz, ix), ex, 1e-5 * ex + 1e-9) << "k0=" << k0 << " node " << iz << "," << ix;
            }
    }
}

// Oblique waves: downwind of the upwind edge (x > |z - z0| tan(theta) + 2h)
// the error is within 0.05 h s of s ((x - xref) sin + |z - z0| cos); on the
// upwind edge column the straight step gives d h s (1 - cos theta) of error.
TEST(Pweikfd2dDir, ObliqueWaveMatchesPlaneTime) {
    const i4 nz = 61, nx = 81;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array2<r4> s = constant(nz, nx, s0);
    const i4 k0 = 31;
    const r8 xref = 200.0;
    for (r4 theta : {20.0f, 40.0f, 60.0f}) {
        Array2<r4> t;
        t.allocate(nz, nx);
        pweikfd2d_dir(s, t, theta, static_cast<r4>(xref), (k0 - 1) * h, nz, nx, h);
        const r8 th = theta / 180.0 * M_PI;
        r8 worst = 0;
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 x = (ix - 1) * r8(h), dz = std::abs(iz - k0) * r8(h);
                const r8 ex = s0 * ((x - xref) * std::sin(th) + dz * std::cos(th));
                if (x > dz * std::tan(th) + 2 * h) worst = std::max(worst, std::fabs(t(iz, ix) - ex) / (h * s0));
            }
        EXPECT_LE(worst, 0.05) << "theta=" << theta;
        // Upwind edge column: each row adds h s straight down.
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r8 d = std::abs(iz - k0);
            const r8 ex = s0 * (-xref * std::sin(th) + d * h * std::cos(th));
            EXPECT_NEAR(t(iz, 1) - ex, d * h * s0 * (1 - std::cos(th)), 1e-3 * h * s0) << "theta=" << theta;
        }
    }
}

// The start row holds its delays with the node's own slowness; a half-step z0
// rounds away from zero and its remainder is dropped.
TEST(Pweikfd2dDir, StartRowAndRounding) {
    const i4 nz = 8, nx = 6;
    const r4 h = 2.0f;
    Array2<r4> s, t;
    s.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = 0.1f * iz + 0.01f * ix;
    t.allocate(nz, nx);
    pweikfd2d_dir(s, t, 30.0f, 3.0f, 2.5f * h, nz, nx, h);
    const r4 p = std::sin(30.0f / 180.0f * 3.1415927f);
    for (i4 ix = 1; ix <= nx; ++ix) EXPECT_EQ(t(4, ix), ((static_cast<r4>(ix - 1) * h - 3.0f) * p) * s(4, ix));
    EXPECT_LT(t(4, 1), 0.0f);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) EXPECT_TRUE(std::isfinite(t(iz, ix)));
}

TEST(Pweikfd2dDir, RefusesStartRowOutsideGrid) {
    Array2<r4> s = constant(10, 8, 1.0f), t;
    t.allocate(10, 8);
    kstr_test::expect_fatal_naming([&] { pweikfd2d_dir(s, t, 10.0f, 0.0f, -6.0f, 10, 8, 10.0f); }, "z0 = -6", "above");
    kstr_test::expect_fatal_naming([&] { pweikfd2d_dir(s, t, 10.0f, 0.0f, 95.0f, 10, 8, 10.0f); }, "z0 = 95", "below");
    kstr_test::expect_fatal_naming([&] { pweikfd2d_dir(s, t, 10.0f, 0.0f, 5.0f, 10, 1, 10.0f); }, "10 x 1", "row");
    // One row: the start row is the whole result.
    pweikfd2d_dir(s, t, 10.0f, 0.0f, 0.0f, 1, 8, 10.0f);
    EXPECT_EQ(t(1, 1), 0.0f);
    EXPECT_GT(t(1, 8), 0.0f);
}
