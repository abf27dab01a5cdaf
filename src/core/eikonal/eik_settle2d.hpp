// Settling of a 2D first-arrival estimate on a contrasted grid.
//
// The expanding and marching passes grow their fronts in one direction (rings
// away from the source, rows away from the start row, a band by time) and
// cannot bring back a wave that runs back toward where they came from: head
// waves along interfaces, waves round slow bodies.  Their times are upper
// bounds there.  The settle lowers every node to the causal upwind updates of
// its neighbours, swept over the grid in the four alternating orders until no
// node falls:
//   - across an edge, t_n + h (s + s_n) / 2 (the edge's mean slowness, so an
//     interface halfway between two nodes is crossed at the slowness of each
//     side for half a step);
//   - from two neighbours a, b on the two axes of one quadrant, the
//     first-order root of (T - t_a)^2 + (T - t_b)^2 = (h m)^2 with m the mean
//     of the two edge slownesses, used when T is not earlier than t_a, t_b;
//   - the cell root from the quadrant's diagonal node c, t_c + sqrt(2 a^2 -
//     (t_a - t_b)^2) with a = h times the cell's mean slowness, used only when
//     it is causal (not earlier than t_a, t_b, not later than the edge
//     updates) and when the three corner times fit one plane front of that
//     slowness: (t_a - t_c)^2 + (t_b - t_c)^2 <= a^2 (1 + 1e-2).  A corner that
//     belongs to another front (a kink) would make it earlier than either.
// Every update only uses times earlier than its result, so the settle never
// makes a node earlier than the causal solution of these stencils, and it
// only lowers times.  Arithmetic in double; a node is written only when its
// 32-bit time falls.
#pragma once

#include "kstr_base.hpp"

namespace eik_settle2d {

using kstr::i4;
using kstr::r4;

// Settles t(1..nz, 1..nx) through slowness s, step h.  Row fixed_row (when in
// 1..nz) is boundary data and keeps its times.  Returns the number of sweeps.
i4 settle(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, i4 nz, i4 nx, r4 h, i4 fixed_row = 0);

}  // namespace eik_settle2d
