// Interpolation and ray back-tracing through analytic traveltime grids, 2D and 3D.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "module_ref2d.hpp"
#include "module_ref3d.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;

namespace {

// Distance from point (px, pz) to the segment from a to b.
r8 segment_distance(r8 px, r8 pz, r8 ax, r8 az, r8 bx, r8 bz) {
    const r8 dx = bx - ax, dz = bz - az;
    r8 u = ((px - ax) * dx + (pz - az) * dz) / (dx * dx + dz * dz);
    u = std::max(0.0, std::min(1.0, u));
    return std::hypot(px - (ax + u * dx), pz - (az + u * dz));
}

}  // namespace

// A bilinear function a + b x + c z + d x z is reproduced exactly, also on
// the last node of each axis; a point outside the grid is refused.
TEST(Ref2d, AccurateTimeIsExactForBilinear) {
    const i4 nz = 6, nx = 9;
    const r4 h = 2.0f;
    Array2<r4> t;
    t.allocate(nz, nx);
    auto f = [](r8 x, r8 z) { return 1.5 + 0.25 * x - 0.5 * z + 0.125 * x * z; };
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = r4(f((ix - 1) * h, (iz - 1) * h));
    const r4 pts[][2] = {{0, 0}, {3.3f, 7.1f}, {16.0f, 10.0f}, {15.9f, 0.2f}, {4.0f, 5.0f}};
    for (const auto& p : pts) {
        r4 out = 0;
        module_ref2d::accurate_time(out, t, p[0], p[1], h);
        EXPECT_NEAR(out, f(p[0], p[1]), 2e-6 * std::fabs(f(p[0], p[1]))) << p[0] << "," << p[1];
    }
    r4 out = 0;
    kstr_test::expect_fatal_naming([&] { module_ref2d::accurate_time(out, t, 16.1f, 1.0f, h); }, "x = 16.1", "x");
    kstr_test::expect_fatal_naming([&] { module_ref2d::accurate_time(out, t, 1.0f, -0.1f, h); }, "z = -0.1", "z");
}

TEST(Ref3d, AccurateTimeIsExactForTrilinear) {
    const i4 nz = 4, ny = 5, nx = 6;
    const r4 h = 1.5f;
    Array3<r4> t;
    t.allocate(nz, ny, nx);
    auto f = [](r8 x, r8 y, r8 z) { return 2.0 + 0.5 * x - 0.25 * y + 0.125 * z + 0.0625 * x * y * z; };
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) t(iz, iy, ix) = r4(f((ix - 1) * h, (iy - 1) * h, (iz - 1) * h));
    const r4 pts[][3] = {{0, 0, 0}, {7.5f, 6.0f, 4.5f}, {2.2f, 3.1f, 1.7f}, {6.9f, 0.4f, 4.4f}};
    for (const auto& p : pts) {
        r4 out = 0;
        module_ref3d::accurate_time(out, t, p[0], p[1], p[2], h);
        EXPECT_NEAR(out, f(p[0], p[1], p[2]), 3e-6 * std::fabs(f(p[0], p[1], p[2])));
    }
    r4 out = 0;
    kstr_test::expect_fatal_naming([&] { module_ref3d::accurate_time(out, t, 1.0f, 6.1f, 1.0f, h); }, "y = 6.1", "y");
}

// A wave travelling along x: the path runs straight along the row of the
// start, 11 cells are marked, L = 10, and each holds res / 110.
TEST(Ref2d, RayAlongRowSpreadsEvenly) {
    const i4 nz = 5, nx = 12;
    const r4 s = 0.3f;
    Array2<r4> t, spread, marks;
    t.allocate(nz, nx);
    spread.allocate(nz, nx);
    marks.allocate(nz, nx);
    spread.fill(9.0f);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = (ix - 1) * s;
    const r4 res = 2.2f;
    module_ref2d::ray2(nz, nx, 10.0f, 2.0f, 0.0f, 2.0f, 1.0f, t, spread, marks, res);
    r4 count = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const bool on = iz == 3 && ix <= 11;
            count += marks(iz, ix);
            EXPECT_EQ(marks(iz, ix), on ? 1.0f : 0.0f) << iz << "," << ix;
            EXPECT_FLOAT_EQ(spread(iz, ix), on ? res / 110.0f : 0.0f) << iz << "," << ix;
        }
    EXPECT_EQ(count, 11.0f);
}

// An oblique ray in a constant medium: marked cells lie within 0.75 h of the
// straight segment, and the path length lies between the segment's and that
// of a cell staircase.
TEST(Ref2d, ObliqueRayFollowsStraightSegment) {
    const i4 nz = 40, nx = 50;
    const r4 h = 10.0f, s0 = 1.0f / 2000.0f;
    const r8 xs = 55.0, zs = 42.0, x0 = 431.0, z0 = 333.0;
    Array2<r4> t, spread, marks;
    t.allocate(nz, nx);
    spread.allocate(nz, nx);
    marks.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = r4(s0 * std::hypot((ix - 1) * h - xs, (iz - 1) * h - zs));
    module_ref2d::ray2(nz, nx, r4(x0), r4(z0), r4(xs), r4(zs), h, t, spread, marks, 1.0f);
    r8 total = 0;
    i4 count = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            total += spread(iz, ix);
            if (marks(iz, ix) == 0.0f) continue;
            ++count;
            EXPECT_LE(segment_distance((ix - 1) * h, (iz - 1) * h, x0, z0, xs, zs), 0.75 * h) << iz << "," << ix;
        }
    const r8 seg = std::hypot(x0 - xs, z0 - zs);
    EXPECT_GE(count, i4(seg / h * 0.9));
    // spread sums to res / L.  L joins successive cells (steps of h or
    // sqrt(2) h), a staircase about 1.17 times the segment at this angle.
    EXPECT_LE(1.0 / total, 1.2 * seg + 2 * h);
    EXPECT_GE(1.0 / total, seg - 1e-3);
}

// Start and end on one node: one mark, L = 0, no spread.  Start within 1.5 h:
// no step, both nodes marked (a flat grid is fine there).  Points outside the
// grid, a flat grid that a path would have to follow (no gradient), a time
// that is not finite and a residual that is not finite are refused.
TEST(Ref2d, RayEdgeCases) {
    const i4 nz = 6, nx = 7;
    Array2<r4> t, spread, marks;
    t.allocate(nz, nx);
    spread.allocate(nz, nx);
    marks.allocate(nz, nx);
    module_ref2d::ray2(nz, nx, 2.0f, 3.0f, 2.0f, 3.0f, 1.0f, t, spread, marks, 5.0f);
    EXPECT_EQ(marks(4, 3), 1.0f);
    EXPECT_EQ(spread(4, 3), 0.0f);
    module_ref2d::ray2(nz, nx, 2.2f, 3.0f, 1.0f, 3.0f, 1.0f, t, spread, marks, 5.0f);
    EXPECT_EQ(marks(4, 3), 1.0f);
    EXPECT_EQ(marks(4, 2), 1.0f);
    EXPECT_FLOAT_EQ(spread(4, 2), 5.0f / (0.2f + 1.0f) / 2.0f);
    kstr_test::expect_fatal_naming([&] { module_ref2d::ray2(nz, nx, 6.0f, 5.0f, 0.0f, 0.0f, 1.0f, t, spread, marks, 1.0f); },
                                   "ray2: time grid is constant (0 at every node)", "flat");
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = 0.1f * ix;
    kstr_test::expect_fatal_naming(
        [&] { module_ref2d::ray2(nz, nx, 6.0f, 5.0f, 0.0f, 0.0f, 1.0f, t, spread, marks, std::nanf("")); },
        "ray2: residual res = nan must be finite", "residual");
    t(2, 5) = std::numeric_limits<r4>::quiet_NaN();
    kstr_test::expect_fatal_naming([&] { module_ref2d::ray2(nz, nx, 6.0f, 5.0f, 0.0f, 0.0f, 1.0f, t, spread, marks, 1.0f); },
                                   "ray2: time nan at node (2, 5) is not finite", "nan time");
    kstr_test::expect_fatal_naming([&] { module_ref2d::ray2(nz, nx, 6.5f, 1.0f, 0.0f, 0.0f, 1.0f, t, spread, marks, 1.0f); },
                                   "start point", "start");
    kstr_test::expect_fatal_naming([&] { module_ref2d::ray2(nz, nx, 1.0f, 1.0f, 0.0f, 5.5f, 1.0f, t, spread, marks, 1.0f); },
                                   "end point", "end");
}

// The 3D twin along x, and an oblique 3D ray near the straight segment.
TEST(Ref3d, RaysInConstantMedium) {
    const i4 nz = 5, ny = 4, nx = 12;
    Array3<r4> t, spread, marks;
    t.allocate(nz, ny, nx);
    spread.allocate(nz, ny, nx);
    marks.allocate(nz, ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) t(iz, iy, ix) = (ix - 1) * 0.5f;
    module_ref3d::ray3(nz, ny, nx, 10.0f, 1.0f, 2.0f, 0.0f, 1.0f, 2.0f, 1.0f, t, spread, marks, 1.1f);
    for (i4 ix = 1; ix <= nx; ++ix) {
        EXPECT_EQ(marks(3, 2, ix), ix <= 11 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(spread(3, 2, ix), ix <= 11 ? 1.1f / 110.0f : 0.0f);
    }
    const i4 n = 20;
    const r4 h = 5.0f;
    Array3<r4> t2, sp2, mk2;
    t2.allocate(n, n, n);
    sp2.allocate(n, n, n);
    mk2.allocate(n, n, n);
    const r8 src[3] = {12.0, 17.0, 9.0}, rcv[3] = {81.0, 70.0, 88.0};  // z, y, x
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) {
                const r8 d[3] = {(iz - 1) * h - src[0], (iy - 1) * h - src[1], (ix - 1) * h - src[2]};
                t2(iz, iy, ix) = r4(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 1800.0);
            }
    module_ref3d::ray3(n, n, n, r4(rcv[2]), r4(rcv[1]), r4(rcv[0]), r4(src[2]), r4(src[1]), r4(src[0]), h, t2, sp2, mk2,
                       1.0f);
    const r8 seg[3] = {rcv[0] - src[0], rcv[1] - src[1], rcv[2] - src[2]};
    const r8 len2 = seg[0] * seg[0] + seg[1] * seg[1] + seg[2] * seg[2];
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iy = 1; iy <= n; ++iy)
            for (i4 iz = 1; iz <= n; ++iz) {
                if (mk2(iz, iy, ix) == 0.0f) continue;
                const r8 p[3] = {(iz - 1) * h - src[0], (iy - 1) * h - src[1], (ix - 1) * h - src[2]};
                r8 u = (p[0] * seg[0] + p[1] * seg[1] + p[2] * seg[2]) / len2;
                u = std::max(0.0, std::min(1.0, u));
                r8 d2 = 0;
                for (int a = 0; a < 3; ++a) d2 += (p[a] - u * seg[a]) * (p[a] - u * seg[a]);
                EXPECT_LE(std::sqrt(d2), 0.9 * h) << iz << "," << iy << "," << ix;
            }
}
