/*
 * Copies a 3D geometry into flat per-trace vectors and fills a new geometry from them in a given
 * order, using the walking and checking templates of the 2D module. Between the two calls the
 * caller supplies the gather counts and the order vector.
 */
#include "module_resort3d.hpp"

#include <algorithm>

#include "module_resort2d.hpp"

namespace module_resort3d {

using kstr::i8;
namespace steps = module_resort2d::detail;

// Separate storage from the 2D module's vectors of the same names, so a 2D resort neither fills
// nor releases these.
kstr::Array1<i4> sid, gid, num_chan;
kstr::Array1<r4> xs, ys, zs, xg, yg, zg, t;

// Gathers with no traces take up no positions: counts 2, 0, 1 put gather 3's trace at position 3.
void convert_2d_to_1d(const coord3d& c) {
    const i8 walked = steps::walked_traces(c, c.sid.size(1), c.sid.size(2));
    for (const auto* a : {&c.gid}) steps::walked_traces(c, a->size(1), a->size(2));
    for (const auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg, &c.t}) steps::walked_traces(c, a->size(1), a->size(2));
    for (const auto* a : {&sid, &gid})
        if (a->size() < walked) steps::inconsistent("a work vector holds fewer than the geometry's traces");
    for (const auto* a : {&xs, &ys, &zs, &xg, &yg, &zg, &t})
        if (a->size() < walked) steps::inconsistent("a work vector holds fewer than the geometry's traces");
    steps::each_trace(c, [&](i8 p, i4 j, i4 i) {
        xs(p) = c.xs(j, i);
        ys(p) = c.ys(j, i);
        zs(p) = c.zs(j, i);
        xg(p) = c.xg(j, i);
        yg(p) = c.yg(j, i);
        zg(p) = c.zg(j, i);
        sid(p) = c.sid(j, i);
        gid(p) = c.gid(j, i);
        t(p) = c.t(j, i);
    });
}

// The order vector is consumed gather by gather: with num_chan = (2, 1) and order = (3, 1, 2),
// gather 1 receives positions 3 and 1, gather 2 position 2.
void convert_1d_to_2d(coord3d& c, kstr::View<const i4, 1> order) {
    i8 npos = std::min(sid.size(), gid.size());
    for (const auto* a : {&xs, &ys, &zs, &xg, &yg, &zg, &t}) npos = std::min(npos, a->size());
    i8 rows = std::min(c.sid.size(1), c.gid.size(1)), cols = std::min(c.sid.size(2), c.gid.size(2));
    for (const auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg, &c.t}) {
        rows = std::min(rows, a->size(1));
        cols = std::min(cols, a->size(2));
    }
    steps::check_fill(c, num_chan, order, rows, cols, npos);
    steps::each_slot(c, num_chan, order, [&](i4 j, i4 i, i4 p) {
        c.xs(j, i) = xs(p);
        c.ys(j, i) = ys(p);
        c.zs(j, i) = zs(p);
        c.xg(j, i) = xg(p);
        c.yg(j, i) = yg(p);
        c.zg(j, i) = zg(p);
        c.sid(j, i) = sid(p);
        c.gid(j, i) = gid(p);
        c.t(j, i) = t(p);
    });
}

}  // namespace module_resort3d
