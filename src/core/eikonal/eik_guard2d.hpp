// The causal guard of the 2D settle: a fast march in double from the given
// nodes alone (nodes accepted in increasing (time, node index) order, each
// from upwind updates of accepted, earlier neighbours: second order along an
// axis clear of an interface, a single neighbour across an interface also
// taken as a plane wave crossing it halfway, one-sided where the diagonal node
// shows the two neighbours on two fronts).  A pass time more than 0.1 h s
// before the march is not causal and is raised to it; one more than 0.3 h s
// after it has lost the first arrival and is lowered to 0.15 h s after it.
#pragma once

#include "eik_settle2d.hpp"
#include "kstr_base.hpp"

namespace eik_guard2d {

using kstr::i4;
using kstr::r4;

// What the guard found at a node: raised or lowered (kMoved), or left more
// than 0.2 h s after the march (kBehind: late, if less than it lowers).
constexpr unsigned char kMoved = 1, kBehind = 2;

// Guards t(1..nz, 1..nx) through slowness s, step h; the given nodes (a
// clipped box) keep their times.  mark[iz + (nz + 2) ix] is set to kMoved,
// kBehind or 0 for node (iz, ix), left as it is on the given nodes; mark
// holds (nz + 2) (nx + 2) entries.
void guard(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, i4 nz, i4 nx, r4 h, const eik_settle2d::Box& given,
           unsigned char* mark);

}  // namespace eik_guard2d
