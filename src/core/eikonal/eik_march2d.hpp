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
    // A node is put only while in the heap, its slot holding a place.
    void put(std::uint32_t k, std::uint32_t i) { nd[k].tp.move(i); }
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

// What the two axes' earlier accepted neighbours give a node's update, as
// eik_upwind's roots take them: per axis i its time tb, the key beta, its
// slowness sa, whether second order, whether across an interface, and its
// offset from the node.
struct Axes {
    double tb[2], beta[2], sa[2];
    bool two[2], across[2];
    std::ptrdiff_t off[2];
};

// The root from axis i alone.
inline double plain_root1(const Axes& a, int i, double sk, double h) {
    return eik_upwind::plain_root<1>(a.two[i], a.beta + i, a.tb + i, a.sa + i, sk, h);
}

// The two-axis root where one axis lies across an interface, and the lesser
// of the one-axis roots where the two axes lie on two fronts: both rare, out
// of line and with the axes taken by value, so that the update's common
// path stays compact and keeps its axes in registers (an address taken
// would keep them on the stack).
double across_root(Axes a, double sk, double h);
double one_sided(Axes a, double sk, double h);

// The upwind update of node k from its accepted neighbours (the earlier one
// per axis): per axis the one-sided second-order difference
// (3 T - 4 t1 + t2) / 2h where the node two steps back is accepted, not
// later, and neither neighbour lies across an interface from k, the
// first-order difference otherwise; the second axis is added while the
// one-axis root lies beyond it.  The step's slowness is the mean of the
// node's and its neighbours' mean.  A root earlier than a neighbour it uses
// is not causal: the first-order root then stands.
//
// Where exactly one of two neighbours lies across an interface, the wave
// from it is taken as a plane wave crossing the interface halfway: its
// slowness along the interface g is measured by the difference to the
// own-side neighbour, and each half step is crossed at its side's normal
// slowness, T - t_across = h/2 (sqrt(s_k^2 - g^2) + sqrt(s_across^2 - g^2)).
// The two-axis root mixes the two sides' slownesses and runs early where the
// wave leaves the interface near grazing: the crossing wave bounds it from
// below; the own-side update alone stands when earlier.  Where the diagonal
// node between the two neighbours shows them on two fronts (kink), the
// one-axis roots stand.  Infinity with no accepted neighbour.  Everywhere
// the arithmetic is eik_upwind::root's.  A node not accepted reads as time
// +inf, so that an accepted neighbour is one earlier than that.  Internal to
// each translation unit, so that its one call site (the policy's relax)
// takes it whole: the compiler does not inline a function of this size
// otherwise, and the call made each update some 20 instructions dearer.
static inline double march_update(const Node* p, std::ptrdiff_t w, double h) {
    const double sk = p->s;
    const unsigned cut = p->cut;
    // The earlier accepted neighbour along axis ax, stride st.
    Axes a;
    auto axis = [&](std::ptrdiff_t st, unsigned ax) {
        const double tl = p[-st].t(), th = p[st].t();
        double best = tl < kInf ? tl : kInf;
        const bool hi = th < best;
        if (hi) best = th;
        if (!(best < kInf)) return false;
        const std::ptrdiff_t o = hi ? st : -st;
        const unsigned bits = cut >> (2 * (2 * ax + hi));
        const double t2 = p[2 * o].t();
        a.tb[ax] = best;
        a.two[ax] = !(bits & 3u) && t2 <= best;
        a.beta[ax] = a.two[ax] ? (4.0 * best - t2) / 3.0 : best;
        a.sa[ax] = p[o].s;
        a.across[ax] = bits & 1u;
        a.off[ax] = o;
        return true;
    };
    const bool hz = axis(1, 0), hx = axis(w, 1);
    if (!(hz && hx)) {
        if (!(hz || hx)) return kInf;
        const int i = hz ? 0 : 1;
        const double beta = a.beta[i], tb = a.tb[i], sa = a.sa[i];
        return eik_upwind::plain_root<1>(a.two[i], &beta, &tb, &sa, sk, h);
    }
    double v;
    if (a.across[0] != a.across[1]) [[unlikely]]
        v = across_root(a, sk, h);
    else
        v = eik_upwind::plain_root<2>(a.two[0] | a.two[1] << 1, a.beta, a.tb, a.sa, sk, h);
    // Where the two neighbours lie on two fronts the one-sided roots stand.
    const Node& c = p[a.off[0] + a.off[1]];
    if (!(c.flag & kDone) || !eik_upwind::kink(c.t(), a.tb[0], a.tb[1], v, h * sk)) return v;
    return one_sided(a, sk, h);
}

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
    // The records, the column stride and the step, kept as values: the
    // loop's byte-wide flag writes could otherwise alias the grid's vector
    // and reload it at every use.
    Node* nd;
    std::size_t w;
    double h;
    std::ptrdiff_t off[4];  // the four neighbours' offsets
    kstr::View<const r4, 2> t;
    Accept& take;
    Policy(Grid& g, kstr::View<const r4, 2> t_in, Accept& take_in)
        : nd(g.node.data()), w(g.w), h(g.h), t(t_in), take(take_in) {
        const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(w);
        off[0] = -1, off[1] = 1, off[2] = -sw, off[3] = sw;
    }
    void ahead(const eik_heap::Heap<NodePlaces>&) const {}
    void accept(idx k, float key) {
        const idx w32 = static_cast<idx>(w);  // a 32-bit division: the grid's indices fit
        const i4 iz = static_cast<i4>(k % w32) - 1, ix = static_cast<i4>(k / w32) - 1;
        Node& a = nd[k];
        const double ta = (a.flag & kGiven) ? static_cast<double>(t(iz, ix)) : take(iz, ix, key);
        a.tp = eik_speed::TimeOrPlace::of_time(ta);
        a.flag |= kDone;
    }
    template <class Set>
    void relax(idx k, Set& set) const {
        const Node* pk = nd + k;
        for (const std::ptrdiff_t o : off) {
            const Node* q = pk + o;
            if (q->flag & (kDone | kGiven | kOut)) continue;
            const double v = march_update(q, off[3], h);
            if (v < kInf) set(eik_heap::item(static_cast<float>(v), static_cast<idx>(static_cast<std::ptrdiff_t>(k) + o)));
        }
    }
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
