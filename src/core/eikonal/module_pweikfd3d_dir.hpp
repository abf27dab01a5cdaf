// 3D plane-wave traveltimes, layer by layer: the start layer holds the delays
// of a plane wave with angles ang_x, ang_y through the reference position
// (x0, y0), and the grid is built outward from it one whole depth layer at a
// time, alternately one layer up and one down, each layer by the face
// expansion of the expanding cube on a face of ny x nx nodes (first face
// index y, second x).
//
// Grids (nz, ny, nx), depth first, step h.  New-face times at or below 1e-4
// (from zero or negative start delays) do not count as known.
#pragma once

#include "kstr_base.hpp"
#include "module_eikfd3d_dir.hpp"

namespace module_pweikfd3d_dir {

using kstr::i4;
using kstr::r4;

// The slack of the grazing rule, in degrees: angle pairs with |ang_x| +
// |ang_y| up to 90 + kGrazing are accepted (sin^2 ang_x + sin^2 ang_y <= 1
// up to the rounding of the angles).
constexpr double kGrazing = 1e-4;

// The one rule for the angle pair of a 3D plane wave: both angles finite and
// strictly inside (-90, 90), and |ang_x| + |ang_y| <= 90 + kGrazing, taken on
// the angles in double (sin^2 ang_x + sin^2 ang_y <= 1 up to their rounding).
// The solver refuses by it; every caller that vets a pair before the solver
// runs uses it too.
bool angles_admissible(r4 ang_x, r4 ang_y);

// Traveltimes t(1..nz, 1..ny, 1..nx); the start layer is nint(z0/h) + 1.
// Refuses a start layer outside the grid, h <= 0, layers narrower than 3
// nodes in y or x, angles of 90 degrees or more in magnitude, and pairs past
// grazing (|ang_x| + |ang_y| > 90 + kGrazing).  On a grid
// with an interface the start layer is handed to the causal march of
// eik_settle3d in place of the layer steps.
// The face, line and stencil routines are those of the expanding cube, run on
// this solver's own face work (face extents ny x nx).
using module_eikfd3d_dir::count_me;
using module_eikfd3d_dir::eadge_expand;
using module_eikfd3d_dir::is_far;
using module_eikfd3d_dir::is_near;
using module_eikfd3d_dir::surface_expand;
using module_eikfd3d_dir::treat1;
using module_eikfd3d_dir::treat1_dl;
using module_eikfd3d_dir::treat1_dr;
using module_eikfd3d_dir::treat1_ul;
using module_eikfd3d_dir::treat1_ur;
using module_eikfd3d_dir::treat2;
using module_eikfd3d_dir::treat2_d;
using module_eikfd3d_dir::treat2_l;
using module_eikfd3d_dir::treat2_r;
using module_eikfd3d_dir::treat2_u;
using module_eikfd3d_dir::treat3;
using module_eikfd3d_dir::treat3_c;

void pweikfd3d_dir(kstr::View<const r4, 3> s, kstr::View<r4, 3> t, r4 ang_x, r4 x0, r4 ang_y, r4 y0, r4 z0, i4 nz,
                   i4 ny, i4 nx, r4 h);

}  // namespace module_pweikfd3d_dir
