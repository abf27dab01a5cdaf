// Plane-wave band solver: a vertical wave row by row, oblique waves against the
// plane-wave time downwind of the upwind edge, the start row kept whatever the
// sign of its delays, and refused start rows.
#include <gtest/gtest.h>

#include <cmath>

#include "module_pweikfd2d_fir.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_pweikfd2d_fir::pweikfd2d_fir;

namespace {
Array2<r4> constant(i4 nz, i4 nx, r4 s0) {
    Array2<r4> s;
    s.allocate(nz, nx);
    s.fill(s0);
    return s;
}
}  // namespace

// theta = 0: every row |k - k0| h s after the start row, which keeps time 0.
TEST(Pweikfd2dFir, VerticalWaveIsExact) {
    const i4 nz = 31, nx = 23;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array2<r4> s = constant(nz, nx, s0);
    for (i4 k0 : {1, 12, 31}) {
        Array2<r4> t;
        t.allocate(nz, nx);
        pweikfd2d_fir(s, t, 0.0f, 40.0f, (k0 - 1) * h, nz, nx, h, h);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 ex = std::abs(iz - k0) * r8(h) * s0;
                ASSERT_NEAR(t(iz, ix), ex, 1e-5 * ex + 1e-9) << "k0=" << k0 << " node " << iz << "," << ix;
            }
    }
}

// Oblique waves of either sign: downwind of the upwind edge the error is a
// small fraction of h s, also on the border columns (a border stencil that
// copied its neighbour's time made them a whole step early); the start row
// holds its delays, negative upwind of xref.
TEST(Pweikfd2dFir, ObliqueWaveMatchesPlaneTime) {
    const i4 nz = 41, nx = 61;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    Array2<r4> s = constant(nz, nx, s0);
    const i4 k0 = 21;
    const r8 xref = 150.0;
    for (r4 theta : {20.0f, 40.0f, -15.0f, -20.0f}) {
        Array2<r4> t;
        t.allocate(nz, nx);
        pweikfd2d_fir(s, t, theta, r4(xref), (k0 - 1) * h, nz, nx, h, h);
        const r4 p = std::sin(theta / 180.0f * 3.1415927f);
        for (i4 ix = 1; ix <= nx; ++ix) EXPECT_EQ(t(k0, ix), ((static_cast<r4>(ix) * h - r4(xref + h)) * p) * s0);
        EXPECT_LT(theta > 0 ? t(k0, 1) : t(k0, nx), 0.0f);
        const r8 th = theta / 180.0 * M_PI;
        r8 worst = 0;
        i4 wz = 0, wx = 0;
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 x = (ix - 1) * r8(h), dz = std::abs(iz - k0) * r8(h);
                // Distance downwind of the upwind edge (the right edge for negative angles).
                const r8 down = theta > 0 ? x : (nx - 1) * r8(h) - x;
                if (down <= dz * std::tan(std::fabs(th)) + 3 * h) continue;
                const r8 ex = s0 * ((x - xref) * std::sin(th) + dz * std::cos(th));
                const r8 e = std::fabs(t(iz, ix) - ex) / (h * s0);
                if (e > worst) { worst = e; wz = iz; wx = ix; }
            }
        EXPECT_LE(worst, 0.05) << "theta=" << theta << " at node (" << wz << ", " << wx << ")";
    }
}

TEST(Pweikfd2dFir, RefusesStartRowOutsideGrid) {
    Array2<r4> s = constant(6, 5, 1.0f), t;
    t.allocate(6, 5);
    kstr_test::expect_fatal_naming([&] { pweikfd2d_fir(s, t, 10.0f, 0.0f, -6.0f, 6, 5, 10.0f, 10.0f); }, "zp = -6", "up");
    kstr_test::expect_fatal_naming([&] { pweikfd2d_fir(s, t, 10.0f, 0.0f, 55.0f, 6, 5, 10.0f, 10.0f); }, "zp = 55", "down");
    kstr_test::expect_fatal_naming([&] { pweikfd2d_fir(s, t, 10.0f, 0.0f, 5.0f, 6, 1, 10.0f, 10.0f); }, "6 x 1", "row");
}
