// 2D plane-wave traveltimes, row by row: the start row holds the delays of a
// plane wave of angle theta through the reference position xref, and the grid
// is built outward from it one whole row at a time, alternately one row up and
// one row down, with the line formulas of the expanding square.
//
// Grids (nz, nx), depth first, step h; times on the start row are negative on
// the side where (x - xref) sin(theta) < 0.  Like the expanding square, the
// rows cannot send a front back toward the start row.
#pragma once

#include "kstr_base.hpp"

namespace module_pweikfd2d_dir {

using kstr::i4;
using kstr::r4;

// Traveltimes t(1..nz, 1..nx) of the plane wave of angle theta (degrees) with
// time 0 at lateral position xref on the start row nint(z0/h) + 1.  Refuses a
// start row outside the grid, h <= 0 and rows of fewer than 2 nodes.
void pweikfd2d_dir(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, r4 theta, r4 xref, r4 z0, i4 nz, i4 nx, r4 h);

// Update of one row from the row next to it, on the line arrays of the call
// (exposed for tests: set through pweikfd2d_dir only).
void trat();

}  // namespace module_pweikfd2d_dir
