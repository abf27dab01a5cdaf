#include "module_pweikfd3d_dir.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "eik_settle3d.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd3d_dir.hpp"

namespace module_pweikfd3d_dir {

using kstr::i8;
using kstr::View;

namespace {

// Working state of one call: the face work of the layer steps (its own, not
// the expanding cube's) and the grid extents.
module_eikfd3d_dir::face_work work;
i4 ny = 0, nx = 0;

// The layer step from layer kp (known) to layer kn.  State: reads ny, nx;
// writes work and layer kn of t.
void layer_step(View<const r4, 3> s, View<r4, 3> t, i4 kp, i4 kn) {
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            const i8 k = work.at(iy, ix);
            work.s1[k] = s(kp, iy, ix);
            work.t1[k] = t(kp, iy, ix);
            work.s2[k] = s(kn, iy, ix);
            work.t2[k] = 0.0f;
        }
    module_eikfd3d_dir::surface_expand(work);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) t(kn, iy, ix) = work.t2[work.at(iy, ix)];
}

}  // namespace

bool angles_admissible(r4 ang_x, r4 ang_y) {
    if (!(std::fabs(ang_x) < 90.0f) || !(std::fabs(ang_y) < 90.0f)) return false;
    return std::fabs(static_cast<double>(ang_x)) + std::fabs(static_cast<double>(ang_y)) <= 90.0 + kGrazing;
}

void pweikfd3d_dir(View<const r4, 3> s, View<r4, 3> t, r4 ang_x, r4 x0, r4 ang_y, r4 y0, r4 z0, i4 nz, i4 ny_in,
                   i4 nx_in, r4 h) {
    const std::string name = "pweikfd3d_dir";
    module_eikfd2d_dir::check_grid_3d(name, s, t, nz, ny_in, nx_in, h, 1, "needs layers of at least 3 x 3 nodes");
    const i4 k0 = module_eikfd2d_dir::node_of(name, "start depth z0", z0, h, nz);
    module_eikfd2d_dir::check_finite(name, "angle ang_x", ang_x);
    module_eikfd2d_dir::check_finite(name, "angle ang_y", ang_y);
    // An angle's sine sets the start layer's slope: from 90 degrees on it
    // would repeat a smaller angle's (120 acts as 60).  A grazing wave comes
    // from two angles whose squared sines add up to 1.
    if (!(std::fabs(ang_x) < 90.0f))
        kstr::fatal(name, "angle ang_x = ", ang_x, " must lie strictly between -90 and 90 degrees");
    if (!(std::fabs(ang_y) < 90.0f))
        kstr::fatal(name, "angle ang_y = ", ang_y, " must lie strictly between -90 and 90 degrees");
    module_eikfd2d_dir::check_finite(name, "reference position x0", x0);
    module_eikfd2d_dir::check_finite(name, "reference position y0", y0);
    module_eikfd2d_dir::check_slowness_3d(name, s, nz, ny_in, nx_in, h);
    ny = ny_in;
    nx = nx_in;
    // Every element of the grid as passed is cleared.
    for (i8 ix = 1; ix <= t.n[2]; ++ix)
        for (i8 iy = 1; iy <= t.n[1]; ++iy)
            for (i8 iz = 1; iz <= t.n[0]; ++iz) t(iz, iy, ix) = 0.0f;
    const r4 sx = std::sin(ang_x / 180.0f * 3.1415927f);
    const r4 sy = std::sin(ang_y / 180.0f * 3.1415927f);
    // The start layer's time gradient (sx, sy) s may not exceed the slowness:
    // sin^2 ang_x + sin^2 ang_y <= 1, which for angles under 90 degrees is
    // |ang_x| + |ang_y| <= 90.  The rule is taken on the angles, whose sum
    // single precision holds to about 1e-5 degrees, with kGrazing of slack:
    // a grazing pair (20, 70) is accepted whatever the sines round to.
    if (!angles_admissible(ang_x, ang_y)) {
        const double sum = std::fabs(static_cast<double>(ang_x)) + std::fabs(static_cast<double>(ang_y));
        const double dx = std::sin(ang_x / 180.0 * 3.14159265358979323846), dy = std::sin(ang_y / 180.0 * 3.14159265358979323846);
        std::ostringstream sin2;
        sin2 << std::setprecision(10) << dx * dx + dy * dy;
        kstr::fatal(name, "angles ang_x = ", ang_x, ", ang_y = ", ang_y, " give sin^2 sum ", sin2.str(),
                    " above 1: |ang_x| + |ang_y| = ", sum, " degrees lies past the grazing 90 by more than ", kGrazing);
    }
    for (i4 ix = 1; ix <= nx; ++ix) {
        const r4 ax = (static_cast<r4>(ix - 1) * h - x0) * sx;
        for (i4 iy = 1; iy <= ny; ++iy) t(k0, iy, ix) = ((static_cast<r4>(iy - 1) * h - y0) * sy + ax) * s(k0, iy, ix);
    }
    if (eik_settle3d::has_interface(s, nz, ny, nx)) {
        // The layer steps run one way from the start layer and lose the head
        // waves that return along an interface: with an interface the causal
        // march from the start layer takes the whole grid.
        std::vector<unsigned char> given(static_cast<std::size_t>(nz) * ny * nx, 0);
        for (std::size_t k = static_cast<std::size_t>(k0 - 1); k < given.size(); k += static_cast<std::size_t>(nz)) given[k] = 1;
        eik_settle3d::settle(s, t, nz, ny, nx, h, given);
    } else {
        work.hh = h * h;
        work.tm = 1.0e-4f;
        work.allocate(ny, nx, std::max(ny, nx), static_cast<i8>(ny) * nx);
        work.n1 = ny;
        work.n2 = nx;
        const i4 iz0 = k0 - 1;
        const i4 k_layers = std::max(nz - k0, iz0);
        for (i4 i = 1; i <= k_layers; ++i) {
            if (k0 - i >= 1) layer_step(s, t, k0 - i + 1, k0 - i);
            if (k0 + i <= nz) layer_step(s, t, k0 + i - 1, k0 + i);
        }
        work.release();
    }
    module_eikfd2d_dir::check_times_3d(name, t, nz, ny, nx);
}

}  // namespace module_pweikfd3d_dir
