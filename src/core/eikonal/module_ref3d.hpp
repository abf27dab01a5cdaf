// Reading a 3D traveltime grid between nodes and tracing rays back through it:
// the 3D twins of module_ref2d (trilinear interpolation; at most nz + ny + nx
// path steps).  Grids t(nz, ny, nx), depth first, step h.
#pragma once

#include "kstr_base.hpp"

namespace module_ref3d {

using kstr::i4;
using kstr::r4;

void accurate_time(r4& tout, kstr::View<const r4, 3> t, r4 x, r4 y, r4 z, r4 h);

void ray3(i4 nz, i4 ny, i4 nx, r4 x, r4 y, r4 z, r4 xs, r4 ys, r4 zs, r4 h, kstr::View<const r4, 3> t,
          kstr::View<r4, 3> spread, kstr::View<r4, 3> marks, r4 res);

}  // namespace module_ref3d
