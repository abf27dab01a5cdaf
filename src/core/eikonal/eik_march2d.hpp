// The order of the 2D settle: a fast march in double from the given nodes
// (nodes accepted in increasing order of key rounded to single precision,
// then of node index).  A node's key is its upwind update from accepted,
// earlier neighbours (second order along an axis clear of an interface, a
// single neighbour across an interface also taken as a plane wave crossing
// it halfway, one-sided where the diagonal node shows the two neighbours on
// two fronts); on acceptance the caller gives the node its time, which its
// neighbours' keys then read.
#pragma once

#include "eik_settle2d.hpp"
#include "kstr_base.hpp"

namespace eik_march2d {

using kstr::i4;
using kstr::r4;

// The time of node (iz, ix) once accepted, given its key (the march's upwind
// update, rounded to single precision); the given nodes keep their own times
// and are not passed.
using Accept = double (*)(void* ctx, i4 iz, i4 ix, double key);

// Marches over slowness s(1..nz, 1..nx), step h, from the given nodes (a
// clipped box) at their times in t; every other node is accepted once,
// through accept(ctx, ...), and its neighbours' keys read the time it returns.
void march(kstr::View<const r4, 2> s, kstr::View<const r4, 2> t, i4 nz, i4 nx, r4 h, const eik_settle2d::Box& given,
           Accept accept, void* ctx);

}  // namespace eik_march2d
