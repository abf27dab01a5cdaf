// Settling of a 2D first-arrival estimate on a contrasted grid.
//
// The expanding and marching passes grow their fronts in one direction (rings
// away from the source, rows away from the start row, a band by time) and
// cannot bring back a wave that runs back toward where they came from: head
// waves along interfaces, waves round slow bodies.  Their times are upper
// bounds there.  Beside an interface a pass may also take a slope or a
// slowness from the wrong side and run early (a row step across a dipping
// plane past the critical angle).  The settle first guards causality: a fast
// march in double from the given nodes alone (nodes accepted in increasing
// time, each from upwind updates of accepted, earlier neighbours: second
// order along an axis clear of an interface, a single neighbour across an
// interface also taken as a plane wave crossing it halfway, which bounds the
// mixed-slowness root from below near grazing); a pass time more than 0.3
// h s before it is raised to the march's time.  It then lowers every node to
// the causal upwind updates of its neighbours, swept over the grid in the
// four alternating orders until no node falls.  The grid is read as the model it samples: each node's slowness
// holds to halfway to the next node, so an interface lies halfway between the
// nodes of its two sides.  The updates:
//   - across an edge, t_n + h (s + s_n) / 2 (half a step on each side);
//   - from two neighbours a, b on the two axes of one quadrant:
//     where the edge to b crosses an interface and the edge to a does not,
//     the plane wave refracted there by Snell's law: the slowness p along the
//     interface is the same on both sides, T - t_a = h p and
//     T - t_b = h/2 (sqrt(s^2 - p^2) + sqrt(s_b^2 - p^2)) (and likewise with
//     a and b exchanged); otherwise the first-order root of
//     ((T - t_a) / f_a)^2 + ((T - t_b) / f_b)^2 = 1, f the edges' steps;
//     each used only when T is not earlier than t_a, t_b;
//   - inside one medium, the cell root from the quadrant's diagonal node c,
//     t_c + sqrt(2 a^2 - (t_a - t_b)^2) (a = h times the cell's mean
//     slowness), used only when it is causal (not earlier than t_a, t_b, not
//     later than the edge updates) and the three corner times fit one plane
//     front of that slowness: (t_a - t_c)^2 + (t_b - t_c)^2 <= 1.1 a^2.  A
//     corner on another front (a kink) would make it earlier than either.
// Every update only uses times earlier than its result.  A node falls only by
// more than 0.02 h s, so where the pass is right to that level its
// (higher-order) time stands.  Arithmetic in double; a node is written only
// when its 32-bit time falls.
#pragma once

#include "kstr_base.hpp"

namespace eik_settle2d {

using kstr::i4;
using kstr::r4;

// Nodes z1..z2 x x1..x2 whose times are boundary data (a source box, a
// plane wave's start row); clipped to the grid.
struct Box {
    i4 z1, z2, x1, x2;
};

// Settles t(1..nz, 1..nx) through slowness s, step h; the given nodes keep
// their times.  Returns the number of sweeps.
i4 settle(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given);

}  // namespace eik_settle2d
