// Flatten and fill steps of gather resorting for the 3D general geometry
// (no 3D resort operation): the module_resort2d steps with ys and yg.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_resort3d {

using kstr::i4;
using kstr::r4;
using module_datatype::coord3d;

// Work vectors, created by the caller; num_chan holds the caller's counts.
extern kstr::Array1<i4> sid, gid, num_chan;
extern kstr::Array1<r4> xs, ys, zs, xg, yg, zg, t;

// State: writes sid, gid, xs, ys, zs, xg, yg, zg, t.
void convert_2d_to_1d(const coord3d& coord);
// State: reads num_chan, sid, gid, xs, ys, zs, xg, yg, zg, t.
void convert_1d_to_2d(coord3d& coord, kstr::View<const i4, 1> order);

}  // namespace module_resort3d
