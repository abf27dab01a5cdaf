/*
 * Interpolates times trilinearly inside a grid cell, with its own input checks, and hands ray
 * tracing to the tracer shared with the 2D module, adding only the axis order and step cap.
 */
#include "module_ref3d.hpp"

#include <algorithm>
#include <string>

#include "module_ref2d.hpp"

namespace module_ref3d {

using kstr::View;

void accurate_time(r4& tout, View<const r4, 3> t, r4 x, r4 y, r4 z, r4 h) {
    const std::string name = "module_ref3d::accurate_time";
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal(name, "grid step h = ", h, " must be positive");
    const r4 pos[3] = {z, y, x};
    for (int a = 0; a < 3; ++a) {
        // Checked before the range test and the cell choice: with 2 nodes the cap n - 1 is still a
        // valid cell, 1.
        if (t.n[a] < 2) kstr::fatal(name, "the grid needs at least 2 nodes along every axis");
        if (!(pos[a] >= 0.0f && pos[a] <= static_cast<r4>(t.n[a] - 1) * h))
            kstr::fatal(name, "point (z = ", z, ", y = ", y, ", x = ", x, ") lies outside the grid");
    }
    // The cell of the point; the last node of an axis uses the last cell.
    const i4 ix = std::min(static_cast<i4>(x / h) + 1, static_cast<i4>(t.n[2]) - 1);
    const i4 iy = std::min(static_cast<i4>(y / h) + 1, static_cast<i4>(t.n[1]) - 1);
    const i4 iz = std::min(static_cast<i4>(z / h) + 1, static_cast<i4>(t.n[0]) - 1);
    const r4 wx = (x - static_cast<r4>(ix - 1) * h) / h;
    const r4 wy = (y - static_cast<r4>(iy - 1) * h) / h;
    const r4 wz = (z - static_cast<r4>(iz - 1) * h) / h;
    // Bilinear value on depth layer kz, along x first and then y.
    auto plane = [&](i4 kz) {
        return ((1.0f - wx) * t(kz, iy, ix) + wx * t(kz, iy, ix + 1)) * (1.0f - wy) +
               ((1.0f - wx) * t(kz, iy + 1, ix) + wx * t(kz, iy + 1, ix + 1)) * wy;
    };
    // iz is capped at the last cell, so layer iz + 1 exists. Layer values 1 and 3 with wz = 0.25
    // give 1.5.
    tout = plane(iz) * (1.0f - wz) + plane(iz + 1) * wz;
}

void ray3(i4 nz, i4 ny, i4 nx, r4 x, r4 y, r4 z, r4 xs, r4 ys, r4 zs, r4 h, View<const r4, 3> t,
          View<r4, 3> spread, View<r4, 3> marks, r4 res) {
    // Coordinates go in as (z, y, x) to match the extents; swapping them would trace along the
    // wrong axes.
    module_ref2d::detail::trace<3>("ray3", {nz, ny, nx}, {z, y, x}, {zs, ys, xs}, h, t, spread, marks, res,
                                   nz + ny + nx);
}

}  // namespace module_ref3d
