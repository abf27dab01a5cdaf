// First arrivals of a 3D grid with interfaces (neighbouring slownesses more
// than 10 % apart, module_eikfd2d_dir's contrast rule).  The expanding and
// layer passes build the grid in an order fixed before the times are known,
// so beside an interface they miss arrivals that come back from farther out
// (head waves, waves round slow bodies) or take a slope from the wrong side;
// on such grids the solvers hand their start nodes (the source box, a plane
// wave's start layer) to one causal march instead:
//   fast marching in double (eik_march's loop), nodes accepted in increasing
//   (time, node index) order, each from upwind updates that use only
//   accepted, earlier neighbours: second order along an axis clear of an
//   interface, first order across one, each edge at the mean slowness of its
//   two nodes (an interface between two nodes lies halfway).
// A single neighbour across an interface is also taken as a plane wave
// crossing it halfway, which holds the mixed-slowness update from running
// early where the wave leaves the interface near grazing.  Two kinds of node
// also step across the edges and corners of their cells, straight to a
// neighbour there at the pair's mean slowness, and take the first-order
// update over the segment between two such or face neighbours:
//   - a node whose cell meets a neighbour's only along an edge between two
//     slower cells (a thin dipping layer one node wide, past the contrast
//     rule), toward that neighbour;
//   - a node beside a slower body (a slower face neighbour across an
//     interface, its own medium running on for two steps on the far side,
//     off the flat stretches along the grid that face steps follow), toward
//     the edge and corner neighbours on its own side: a front that
//     runs round the body follows its staircase, which face steps alone
//     cannot (on a slow lens they left the lens's lower flank a cell late).
// Times are kept in double; the result is rounded to the grid's floats.
#pragma once

#include <vector>

#include "kstr_base.hpp"

namespace eik_settle3d {

using kstr::i4;
using kstr::r4;

// Whether any two neighbouring nodes of s(1..nz, 1..ny, 1..nx) are contrasted.
bool has_interface(kstr::View<const r4, 3> s, i4 nz, i4 ny, i4 nx);

// The straight ray's time from the source at (zs, ys, xs) to node
// (iz, iy, ix), over the mean slowness of the block of nodes between it and
// the source's nearest node (izs, iys, ixs): the start times of the nodes
// round a source.
r4 straight_time(kstr::View<const r4, 3> s, i4 iz, i4 iy, i4 ix, i4 izs, i4 iys, i4 ixs, r4 zs, r4 ys, r4 xs, r4 h);

// Fills t(1..nz, 1..ny, 1..nx) in the slowness s with step h by the march.
// `given` (nz ny nx flags, depth fastest) marks the nodes whose times are
// boundary data (the source box, a plane wave's start layer): they keep their
// times, and every other node of t is overwritten.
void settle(kstr::View<const r4, 3> s, kstr::View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h,
            const std::vector<unsigned char>& given);

}  // namespace eik_settle3d
