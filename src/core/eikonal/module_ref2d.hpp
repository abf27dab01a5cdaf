// Reading a 2D traveltime grid between nodes and tracing rays back through it:
// bilinear interpolation, and steepest-descent paths in steps of one grid step
// from a receiver toward the source whose visited cells receive an even share
// of a residual (a back-projection for traveltime tomography).
//
// Grids t(nz, nx), depth first, step h; points are lengths from node (1, 1).
#pragma once

#include <array>

#include "kstr_base.hpp"

namespace module_ref2d {

using kstr::i4;
using kstr::r4;

// Time at (x, z) by bilinear interpolation in the cell of the point (the last
// cell for a point on the last node of an axis).  A point outside the grid,
// h <= 0 or a grid under 2 x 2 is refused.
void accurate_time(r4& tout, kstr::View<const r4, 2> t, r4 x, r4 z, r4 h);

// Traces from the start point (x, z) down the time gradient toward the end
// point (xs, zs), marking visited cells (marks = 0 or 1) and spreading res over
// them: spread = marks res / (L count), L the path length.  Tracing stops
// within 1.5 h of the end point, after 2 (nx + nz) steps, where the gradient
// vanishes or where the path would leave the grid; the end node is always
// joined.  Border nodes use one-sided differences.  Start or end points
// outside the grid are refused.
void ray2(i4 nz, i4 nx, r4 x, r4 z, r4 xs, r4 zs, r4 h, kstr::View<const r4, 2> t, kstr::View<r4, 2> spread,
          kstr::View<r4, 2> marks, r4 res);

// The ray tracer of both ranks, axes in grid order (z, x) or (z, y, x): start
// point pos, end point end, at most max_steps steps.  `routine` names the
// caller in messages.
namespace detail {
template <int R>
void trace(const char* routine, const std::array<i4, R>& n, std::array<r4, R> pos, const std::array<r4, R>& end,
           r4 h, kstr::View<const r4, R> t, kstr::View<r4, R> spread, kstr::View<r4, R> marks, r4 res,
           i4 max_steps);
}  // namespace detail

}  // namespace module_ref2d
