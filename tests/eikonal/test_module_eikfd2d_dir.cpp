// Expanding-square traveltimes against the analytic times of constant and
// linear-gradient media, the box and ring rules, and the refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "eik_fixture.hpp"
#include "module_eikfd2d_dir.hpp"
#include "test_support.hpp"

using eik_test::gradient_2d;
using eik_test::gradient_time;
using kstr::Array2;
using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_eikfd2d_dir::eikfd2d_dir;

namespace {

struct Errors {
    r8 max_abs = 0;       // max |t - t_exact| over every node, in units of h s(node)
    r8 max_rel = 0;       // max relative error beyond 10 h from the source
    r8 mean_abs = 0;      // mean |t - t_exact| in seconds
};

Errors compare(const Array2<r4>& t, const Array2<r4>& s, i4 nz, i4 nx, r4 h, r8 v0, r8 g, r8 zs, r8 xs) {
    Errors e;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
            const r8 r = std::hypot(z - zs, x - xs);
            const r8 ex = gradient_time(v0, g, zs, z, r);
            const r8 err = std::fabs(t(iz, ix) - ex);
            e.max_abs = std::max(e.max_abs, err / (h * s(iz, ix)));
            e.mean_abs += err;
            if (r > 10 * h) e.max_rel = std::max(e.max_rel, err / ex);
        }
    e.mean_abs /= r8(nz) * nx;
    return e;
}

struct PointCase {
    const char* name;
    r8 g;              // velocity gradient (1/s); 0 = constant 2000 m/s
    r8 zfrac, xfrac;   // source position as a fraction of the 2000 m side
    r8 abs_bound;      // in h s
    r8 rel_bound;
};

}  // namespace

// Point sources on a node, off a node and in a corner, constant and gradient
// media, three grid steps.
TEST(Eikfd2dDir, PointSourceMatchesAnalyticTimes) {
    const PointCase cases[] = {
        {"constant, centre node", 0.0, 0.5, 0.5, 0.06, 0.005},
        {"constant, off node", 0.0, 0.37, 0.61, 0.12, 0.01},
        {"constant, corner", 0.0, 0.0, 0.0, 0.06, 0.005},
        {"gradient 1/s", 1.0, 0.2, 0.5, 0.15, 0.007},
        {"gradient 4/s", 4.0, 0.2, 0.5, 0.25, 0.007},
    };
    const r8 side = 2000.0;
    for (const auto& c : cases)
        for (i4 n : {51, 101, 201}) {
            const r4 h = static_cast<r4>(side / (n - 1));
            Array2<r4> s = gradient_2d(n, n, h, c.g == 0 ? 2000.0 : 1500.0, c.g);
            Array2<r4> t;
            t.allocate(n, n);
            const r8 zs = c.zfrac * side, xs = c.xfrac * side;
            eikfd2d_dir(s, t, static_cast<r4>(zs), static_cast<r4>(xs), n, n, h);
            const Errors e = compare(t, s, n, n, h, c.g == 0 ? 2000.0 : 1500.0, c.g, zs, xs);
            EXPECT_LE(e.max_abs, c.abs_bound) << c.name << " n=" << n;
            EXPECT_LE(e.max_rel, c.rel_bound) << c.name << " n=" << n;
        }
}

// In a gradient the error falls by about 2x per halving of the grid step.
TEST(Eikfd2dDir, GradientErrorFallsWithStep) {
    const r8 side = 2000.0;
    for (r8 g : {1.0, 4.0}) {
        std::vector<r8> err;
        for (i4 n : {51, 101, 201}) {
            const r4 h = static_cast<r4>(side / (n - 1));
            Array2<r4> s = gradient_2d(n, n, h, 1500.0, g);
            Array2<r4> t;
            t.allocate(n, n);
            eikfd2d_dir(s, t, 400.0f, 1000.0f, n, n, h);
            err.push_back(compare(t, s, n, n, h, 1500.0, g, 400.0, 1000.0).mean_abs);
        }
        for (std::size_t k = 1; k < err.size(); ++k) {
            const r8 ratio = err[k - 1] / err[k];
            EXPECT_GE(ratio, 1.6) << "g=" << g;
            EXPECT_LE(ratio, 2.6) << "g=" << g;
        }
    }
}

// Bounds that hold in smooth media: never faster than the fastest straight
// ray, never much slower than the straight ray, and neighbours within one
// step of each other.
TEST(Eikfd2dDir, CausalBoundsInGradient) {
    const i4 n = 81;
    const r4 h = 10.0f;
    Array2<r4> s = gradient_2d(n, n, h, 1500.0, 2.0);
    Array2<r4> t;
    t.allocate(n, n);
    const r4 zs = 123.0f, xs = 347.0f;
    eikfd2d_dir(s, t, zs, xs, n, n, h);
    const r4 smin = s(n, 1);
    for (i4 ix = 1; ix <= n; ++ix)
        for (i4 iz = 1; iz <= n; ++iz) {
            const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
            const r8 r = std::hypot(z - zs, x - xs);
            // Straight-ray integral of the slowness 1 / (v0 + g z).
            const r8 straight = std::fabs(z - zs) < 1e-9 ? r / (1500.0 + 2.0 * z)
                                                         : r / (2.0 * (z - zs)) * std::log((1500.0 + 2.0 * z) / (1500.0 + 2.0 * zs));
            EXPECT_GE(t(iz, ix), 0.995 * smin * r);
            EXPECT_LE(t(iz, ix), 1.01 * straight + 0.05 * h * s(iz, ix));
            if (iz < n) {
                EXPECT_LE(std::fabs(t(iz + 1, ix) - t(iz, ix)), 1.05 * h * std::max(s(iz, ix), s(iz + 1, ix)));
            }
            if (ix < n) {
                EXPECT_LE(std::fabs(t(iz, ix + 1) - t(iz, ix)), 1.05 * h * std::max(s(iz, ix), s(iz, ix + 1)));
            }
        }
}

// The box holds distance times slowness; a grid of at most 5 x 5 nodes around
// a central source is the box alone; a source on a node keeps time 0.
TEST(Eikfd2dDir, BoxIsStraightRayTimes) {
    const r4 h = 5.0f, s0 = 1.0f / 1800.0f;
    for (i4 n : {5, 9}) {
        Array2<r4> s, t;
        s.allocate(n, n);
        s.fill(s0);
        t.allocate(n, n);
        t.fill(-1.0f);
        const r4 c = (n - 1) / 2 * h;
        eikfd2d_dir(s, t, c, c, n, n, h);
        const i4 ic = (n - 1) / 2 + 1;
        EXPECT_EQ(t(ic, ic), 0.0f);
        for (i4 ix = 1; ix <= n; ++ix)
            for (i4 iz = 1; iz <= n; ++iz) {
                const r8 r = std::hypot((iz - ic) * r8(h), (ix - ic) * r8(h));
                EXPECT_GE(t(iz, ix), 0.0f);
                if (std::abs(iz - ic) <= 2 && std::abs(ix - ic) <= 2) {
                    EXPECT_NEAR(t(iz, ix), r * s0, 2e-6 * r * s0 + 1e-9) << iz << "," << ix;
                }
            }
    }
    // Halfway between nodes the source node rounds away from zero (x = 2.5 h
    // gives node 4), while box distances use the exact position.
    Array2<r4> s, t;
    s.allocate(9, 9);
    s.fill(s0);
    t.allocate(9, 9);
    eikfd2d_dir(s, t, 2.5f * h, 2.5f * h, 9, 9, h);
    EXPECT_NEAR(t(4, 4), std::sqrt(0.5f) * h * s0, 1e-9);
    EXPECT_NEAR(t(6, 6), std::sqrt(2.0f * 2.5f * 2.5f) * h * s0, 1e-8);
    EXPECT_GT(t(9, 9), 0.0f);
}

// Sources whose node lies outside the grid, a non-positive step and grids
// under two nodes are refused, naming what is wrong.
TEST(Eikfd2dDir, RefusesBadInput) {
    Array2<r4> s, t;
    s.allocate(10, 12);
    s.fill(1.0f);
    t.allocate(10, 12);
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, -6.0f, 5.0f, 10, 12, 10.0f); }, "zs = -6", "above");
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, 5.0f, 115.0f, 10, 12, 10.0f); }, "xs = 115", "right");
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, 5.0f, NAN, 10, 12, 10.0f); }, "xs = nan", "nan");
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, 5.0f, 5.0f, 10, 12, 0.0f); }, "grid step", "h");
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, 0.0f, 5.0f, 1, 12, 10.0f); }, "1 x 12", "thin");
    kstr_test::expect_fatal_naming([&] { eikfd2d_dir(s, t, 0.0f, 5.0f, 11, 12, 10.0f); }, "slowness grid", "extent");
    // The last node is inside: 114.9 rounds to node 12.
    eikfd2d_dir(s, t, 5.0f, 114.9f, 10, 12, 10.0f);
    EXPECT_GT(t(1, 1), 0.0f);
}

// The square's steps, run again after a solve on the state it keeps, rebuild
// its grid bit for bit: the box, then the rings (a source in the middle and
// one on a corner, whose rings have two sides).
TEST(Eikfd2dDir, StepsAfterASolveRebuildItsGrid) {
    const i4 n = 41;
    const r4 h = 10.0f;
    const Array2<r4> s = gradient_2d(n, n, h, 2500.0, 0.0);
    for (const auto& [zs, xs] : {std::pair{200.0f, 200.0f}, std::pair{0.0f, 400.0f}, std::pair{123.4f, 17.0f}}) {
        Array2<r4> t, again;
        t.allocate(n, n);
        again.allocate(n, n);
        eikfd2d_dir(s, t, zs, xs, n, n, h);
        again.fill(0.0f);
        module_eikfd2d_dir::aroundsource(s, again);
        module_eikfd2d_dir::squareexpand(s, again);
        EXPECT_EQ(std::memcmp(&t(1, 1), &again(1, 1), sizeof(r4) * n * n), 0) << "source " << zs << ", " << xs;
    }
}
