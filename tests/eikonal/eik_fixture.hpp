// Shared fixtures of the eikonal tests: slowness models and their analytic
// first-arrival times, and error measures in units of h s.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "eik_oracle.hpp"
#include "kstr_base.hpp"

namespace eik_test {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;

// Whether two time grids hold the same bits.
inline bool same_bits(const std::vector<r4>& a, const std::vector<r4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(r4)) == 0;
}

// Velocity v0 + g z (g = 0: constant) on a 2D grid; returns the slowness.
inline Array2<r4> gradient_2d(i4 nz, i4 nx, r4 h, r8 v0, r8 g) {
    Array2<r4> s;
    s.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = static_cast<r4>(1.0 / (v0 + g * (iz - 1) * h));
    return s;
}
inline Array3<r4> gradient_3d(i4 nz, i4 ny, i4 nx, r4 h, r8 v0, r8 g) {
    Array3<r4> s;
    s.allocate(nz, ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) s(iz, iy, ix) = static_cast<r4>(1.0 / (v0 + g * (iz - 1) * h));
    return s;
}

// First-arrival time between two points at depths zs, zr and distance r in
// the velocity v0 + g z: r / v for g = 0, else (1/g) arccosh(1 + g^2 r^2 / (2 vs vr)).
inline r8 gradient_time(r8 v0, r8 g, r8 zs, r8 zr, r8 r) {
    if (g == 0.0) return r / v0;
    const r8 vs = v0 + g * zs, vr = v0 + g * zr;
    return std::acosh(1.0 + g * g * r * r / (2.0 * vs * vr)) / g;
}

// The oblique plane of the early-node report: 2000 m/s where n . x <= 176.9 m,
// 4000 m/s beyond, n = (cos 25, -sin 25 sin 30, -sin 25 cos 30) in (z, y, x);
// an 800 m cube at h = 20 with the source on the fast side.  Returns the
// largest error before and after the exact two-half-space time, in cells
// (h / 2000), over the nodes a step or more from the plane.
// solve(s, t, src (z, y, x), nodes per axis, h) fills t.
template <class Solve>
std::pair<r8, r8> oblique_plane_errors(Solve&& solve) {
    const r8 pi = 3.14159265358979323846, dip = 25.0 / 180.0 * pi, az = 30.0 / 180.0 * pi, c = 176.9;
    const std::array<r8, 3> n = {std::cos(dip), -std::sin(dip) * std::sin(az), -std::sin(dip) * std::cos(az)};
    const i4 m = 41;
    const r4 h = 20.0f;
    Array3<r4> s, t;
    s.allocate(m, m, m);
    t.allocate(m, m, m);
    auto side = [&](i4 iz, i4 iy, i4 ix) { return n[0] * (iz - 1) * h + n[1] * (iy - 1) * h + n[2] * (ix - 1) * h - c; };
    for (i4 ix = 1; ix <= m; ++ix)
        for (i4 iy = 1; iy <= m; ++iy)
            for (i4 iz = 1; iz <= m; ++iz) s(iz, iy, ix) = side(iz, iy, ix) <= 0.0 ? 1.0f / 2000.0f : 1.0f / 4000.0f;
    const std::array<r8, 3> src = {700.3, 391.7, 408.2};
    solve(s, t, src, m, h);
    const r8 cell = h / 2000.0;
    r8 early = 0.0, late = 0.0;
    for (i4 ix = 1; ix <= m; ++ix)
        for (i4 iy = 1; iy <= m; ++iy)
            for (i4 iz = 1; iz <= m; ++iz) {
                if (std::fabs(side(iz, iy, ix)) < h) continue;
                const std::array<r8, 3> q = {(iz - 1) * r8(h), (iy - 1) * r8(h), (ix - 1) * r8(h)};
                const r8 d = t(iz, iy, ix) - eik_oracle::plane_two_halfspace_time(n, c, 2000.0, 4000.0, src, q);
                early = std::max(early, -d / cell);
                late = std::max(late, d / cell);
            }
    return {early, late};
}

}  // namespace eik_test
