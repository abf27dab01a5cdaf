// First-arrival traveltimes from a source at the surface through a constant
// velocity of 2000 m/s, checked against distance / velocity.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <kestrune/kstr_base.hpp>           // kstr::Array, kstr::i4, kstr::r4
#include <kestrune/module_eikfd2d_dir.hpp>  // the expanding-square solver

int main() {
    using kstr::i4;
    using kstr::r4;
    const i4 nz = 101, nx = 201;  // rows (depth) and columns (distance)
    const r4 h = 10.0f;           // grid step on both axes, m
    const r4 v = 2000.0f;         // velocity, m/s

    // Grids are 1-based and column-major with depth fastest: s(iz, ix) is the
    // node at depth (iz-1)*h and distance (ix-1)*h from node (1, 1).
    kstr::Array2<r4> s, t;
    s.allocate(nz, nx);  // zeroed
    t.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = 1.0f / v;  // slowness, s/m

    const r4 zs = 0.0f, xs = 1000.0f;  // source depth and distance, m
    module_eikfd2d_dir::eikfd2d_dir(s, t, zs, xs, nz, nx, h);  // t in s

    double worst = 0.0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const double r = std::hypot((iz - 1) * h - zs, (ix - 1) * h - xs);
            worst = std::max(worst, std::fabs(t(iz, ix) - r / v));
        }
    std::printf("t(%d, %d) = %.4f s; largest error %.2e s (%.3f cell)\n", nz, nx, t(nz, nx), worst, worst * v / h);
    return worst < 0.5 * h / v ? 0 : 1;
}
