// Settling of a 3D first-arrival estimate on a grid with interfaces
// (neighbouring slownesses more than 10 % apart, module_eikfd2d_dir's
// contrast rule).  The expanding and marching passes build the grid in an
// order fixed before the times are known, so beside an interface they may
// miss an arrival that comes back from farther out (a head wave) and leave a
// node late, or take a slope or slowness from the wrong side and leave it
// early.  The settle keeps the pass's times where they are causal and mends
// the rest:
//  1. an ordered causal march (fast marching: nodes accepted in increasing
//     time, each from upwind updates that use only accepted, earlier
//     neighbours, second order along an axis clear of an interface) from the
//     given nodes alone;
//  2. a pass time more than a tenth of a cell (h s / 10, s the node's
//     slowness) before that march is not causal and is raised to the march's
//     time; a later one is lowered to it;
//  3. a second ordered march, every node starting from the time of step 2 as
//     an upper bound, lowers each node to the upwind update from its accepted
//     neighbours where that is earlier, so the pass's second-order times
//     carry to the nodes the first march left late.
// Where a node's cell meets a neighbour's only along an edge between two
// slower cells (a thin dipping layer one node wide), the march also steps
// across that edge (h sqrt 2 at the pair's mean slowness) and takes the
// first-order update over the segment between two such or same-side face
// neighbours, so the layer carries its arrivals in any direction along it.
// The upwind update takes each edge at the mean slowness of its two nodes
// (an interface between two nodes lies halfway); a single neighbour across
// an interface is also taken as a plane wave crossing it halfway, which holds
// the mixed-slowness update from running early where the wave leaves the
// interface near grazing.  Both marches accept nodes in increasing (time,
// node index) order.  The work is in double; the result is rounded to the
// grid's floats.
#pragma once

#include <vector>

#include "kstr_base.hpp"

namespace eik_settle3d {

using kstr::i4;
using kstr::r4;

// Whether any two neighbouring nodes of s(1..nz, 1..ny, 1..nx) are contrasted.
bool has_interface(kstr::View<const r4, 3> s, i4 nz, i4 ny, i4 nx);

// Settles t(1..nz, 1..ny, 1..nx) in the slowness s with step h.  `given`
// (nz ny nx flags, depth fastest) marks the nodes whose times are boundary
// data (the source box, a plane wave's start layer): they keep their times.
void settle(kstr::View<const r4, 3> s, kstr::View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h,
            const std::vector<unsigned char>& given);

}  // namespace eik_settle3d
