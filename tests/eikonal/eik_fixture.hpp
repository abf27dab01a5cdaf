// Shared fixtures of the eikonal tests: slowness models and their analytic
// first-arrival times, and error measures in units of h s.
#pragma once

#include <algorithm>
#include <cmath>

#include "kstr_base.hpp"

namespace eik_test {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;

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

}  // namespace eik_test
