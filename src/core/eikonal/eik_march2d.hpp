// The order of the 2D settle: a fast march in double from the given nodes
// (nodes accepted in increasing order of key rounded to single precision,
// then of node index).  A node's key is its upwind update from accepted,
// earlier neighbours (second order along an axis clear of an interface, a
// single neighbour across an interface also taken as a plane wave crossing
// it halfway, one-sided where the diagonal node shows the two neighbours on
// two fronts); on acceptance the caller gives the node its time, which its
// neighbours' keys then read.  The loop is eik_march's, with the policy below
// over the medium's padded grid (eik_medium).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "eik_heap.hpp"
#include "eik_march.hpp"
#include "eik_medium.hpp"
#include "eik_settle2d.hpp"
#include "eik_speed.hpp"
#include "eik_upwind.hpp"
#include "kstr_base.hpp"

namespace eik_march2d {

using kstr::i4;
using kstr::r4;

// The march's records and steps, for march() at the end.

using eik_march::idx;

// Node flags: accepted, given (boundary data), outside the grid (padding).
constexpr unsigned char kDone = 1, kGiven = 2, kOut = 4;

// One record per node, padded as the medium, with its slowness, so that an
// update reads one cache line per neighbour (reading the medium's slowness
// instead made the settle's calls up to 15-20 % slower on the bench's
// contrasted grids).  The contrast bits are the medium's (eik_medium: bits 2 d and 2 d + 1 for
// the nodes one and two steps away in direction d = 2 axis + side).
// Until the node is accepted its time is a quiet NaN that holds its place
// in the heap (eik_speed::TimeOrPlace; eik_heap::kNone until pushed), which
// an update reads as no neighbour, as it reads +inf outside the grid.
struct Node {
    eik_speed::TimeOrPlace tp;
    r4 s;
    unsigned char flag, cut;
    double t() const { return tp.time(); }
};
// The heap's places, in the records of the nodes not yet accepted.
struct NodePlaces {
    Node* nd;
    std::uint32_t get(std::uint32_t k) const { return nd[k].tp.place(); }
    void put(std::uint32_t k, std::uint32_t i) { nd[k].tp = eik_speed::TimeOrPlace::of_place(i); }
};

// The march's grid, padded by two nodes on every side, depth fastest.
struct Grid {
    double h;
    std::size_t w;  // column stride
    std::vector<Node> node;
    std::vector<std::uint64_t> keys;  // the heap's
    i4 z1, z2, x1, x2;                // the given nodes' box, clipped
};

constexpr double kInf = std::numeric_limits<double>::infinity();
// A node's time until it is accepted: no time, and no place in the heap.
inline const eik_speed::TimeOrPlace unset = eik_speed::TimeOrPlace::of_place(eik_heap::kNone);

// Writes to lowered the heap items of the neighbours of node k (just
// accepted) not yet accepted nor given whose march_update (eik_march2d.cpp)
// is finite, and returns their count (at most 4).
int relax(const Grid& g, idx k, eik_heap::Item* lowered);

// The march's grid on this thread for medium m, step h, from the given
// nodes: records built (or, for the medium of the last call, reset) and the
// given nodes, clipped to the grid, marked.
Grid& prepare(const eik_medium::Medium2& m, r4 h, const eik_settle2d::Box& given);

// The 2D march as eik_march's policy: over g from the given nodes' times t
// (in its clipped box), each node but the given ones taking the time accept
// returns, and each accepted node lowering the keys of its four neighbours
// not yet accepted (nor given) to their march_update.
template <class Accept>
struct Policy {
    static constexpr int kMostLowered = 4;
    Grid& g;
    kstr::View<const r4, 2> t;
    Accept& take;
    idx hinted = 0;  // the node whose neighbourhood ahead() fetched last
    // The columns beside the top node, which its neighbours' updates read,
    // fetched while the top takes its time.
    void ahead(const eik_heap::Heap<NodePlaces>& heap) {
        hinted = eik_heap::node(heap.a[0]);
        const Node* pk = g.node.data() + hinted;
        const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(g.w);
        for (const std::ptrdiff_t o : {-2 * w, -w, w, 2 * w}) eik_speed::prefetch(pk + o);
    }
    void accept(idx k, float key) {
        const i4 iz = static_cast<i4>(k % g.w) - 1, ix = static_cast<i4>(k / g.w) - 1;
        Node& a = g.node[k];
        const double ta = (a.flag & kGiven) ? static_cast<double>(t(iz, ix)) : take(iz, ix, key);
        a.tp = eik_speed::TimeOrPlace::of_time(ta);
        a.flag |= kDone;
    }
    int relax(idx k, eik_heap::Item* lowered) const { return eik_march2d::relax(g, k, lowered); }
};

// Fast marching over g from the given nodes' times t (in its clipped box),
// eik_march's loop with the 2D policy.  The heap works in keys, sized to the
// grid, its places in the nodes' time slots.
template <class Accept>
void run(Grid& g, kstr::View<const r4, 2> t, Accept& accept) {
    const std::size_t n = g.node.size(), w = g.w;
    g.keys.assign(n + 4, eik_heap::kPast);
    eik_heap::Heap<NodePlaces> heap{g.keys.data(), {g.node.data()}};
    for (i4 ix = g.x1; ix <= g.x2; ++ix)
        for (i4 iz = g.z1; iz <= g.z2; ++iz)
            if (std::isfinite(t(iz, ix)))
                heap.set(eik_heap::item(t(iz, ix), static_cast<idx>(static_cast<std::size_t>(iz + 1) +
                                                                  w * static_cast<std::size_t>(ix + 1))));
    Policy<Accept> p(g, t, accept);
    eik_march::run(heap, p);
}

// Marches over medium m (eik_medium::medium's for this thread), step h,
// from the given nodes (a clipped box) at their times in t(1..nz, 1..nx); every other node is accepted once,
// taking the time accept(iz, ix, key) returns (key: the march's upwind
// update, rounded to single precision), which its neighbours' keys then
// read; the given nodes keep their own times and are not passed.
template <class Accept>
void march(const eik_medium::Medium2& m, kstr::View<const r4, 2> t, r4 h, const eik_settle2d::Box& given,
           Accept&& accept) {
    Grid& g = prepare(m, h, given);
    if (g.z1 <= g.z2 && g.x1 <= g.x2) run(g, t, accept);
}

}  // namespace eik_march2d
