// Settling of a 2D first-arrival estimate on a contrasted grid.
//
// The expanding and marching passes grow their fronts in one direction (rings
// away from the source, rows away from the start row, a band by time) and
// cannot bring back a wave that runs back toward where they came from: head
// waves along interfaces, waves round slow bodies.  Their times are upper
// bounds there.  Beside an interface a pass may also take a slope or a
// slowness from the wrong side and run early (a row step across a dipping
// plane past the critical angle).
//
// The grid is read as the model it samples: each node's slowness holds on
// the square of side h round it, so an interface lies halfway between the
// nodes of its two sides.
//
// One causal march (eik_march2d) from the given nodes alone replaces the
// pass's times: nodes are accepted in the order of their upwind updates from
// accepted neighbours, and each accepted node takes the earliest of these
// updates from the nodes accepted before it (the pass's times are not read):
//    - across an edge, t_n + h (s + s_n) / 2;
//    - Snell's law at a halfway interface (the slowness p along it the same
//      on both sides), from the own-side neighbour along it where the
//      interface runs on past that neighbour (not at a step of the
//      staircase), or from the slope p the other side shows;
//    - inside a quadrant, the first-order root; inside one medium, the cell
//      root from the diagonal node where the corner times fit one front, and
//      half the corners' bend added back to the first-order root where the
//      front converges (it runs early by about h s / (5 r), r the front's
//      radius in cells, and that adds up toward a focus); neither where the
//      corners show two fronts meeting (the root is earlier than both);
//    - straight rays from an origin: each node keeps the node or the corner
//      between cells of two media whose ray gave it its time, and a node
//      tries the rays from its eight neighbours, their origins and two links
//      further up the chain; a corner of a node's cell also takes the time
//      of another one along the cell's sides (on the faster cell beside it)
//      or across it, where a front turns at a step.  A ray's time is its
//      path integral through the sampled cells, so it is never before the
//      first arrival; it passes a corner from a cell to the diagonal one, so
//      that two fast cells meeting at a corner (a thin dipping layer one
//      node wide) carry it.  Rays through corners carry a front round a
//      body's rim, out of a fast layer as a head wave and through an
//      interface, where the local updates lose a fraction of a cell at every
//      step of the staircase.
// Every update only uses times earlier than its result; arithmetic in
// double, times kept in 32 bits.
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

// Settles t(1..nz, 1..nx) through slowness s, step h: the given nodes keep
// their times, every other node takes the march's.
void settle(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given);

}  // namespace eik_settle2d
