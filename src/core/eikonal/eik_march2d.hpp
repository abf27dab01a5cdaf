// The order of the 2D settle: a fast march in double from the given nodes
// (nodes accepted in increasing order of key rounded to single precision,
// then of node index).  A node's key is its upwind update from accepted,
// earlier neighbours (second order along an axis clear of an interface, a
// single neighbour across an interface also taken as a plane wave crossing
// it halfway, one-sided where the diagonal node shows the two neighbours on
// two fronts); on acceptance the caller gives the node its time, which its
// neighbours' keys then read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "eik_heap.hpp"
#include "eik_settle2d.hpp"
#include "eik_speed.hpp"
#include "eik_upwind.hpp"
#include "kstr_base.hpp"

namespace eik_march2d {

using kstr::i4;
using kstr::r4;

using idx = std::uint32_t;

// Node flags: accepted, given (boundary data), outside the grid (padding).
constexpr unsigned char kDone = 1, kGiven = 2, kOut = 4;

// One record per node, so that an update reads one cache line per neighbour.
// The contrast bits, fixed once per grid: bit d marks an interface between
// the node and its axis neighbour one step away in direction d (0: -z, 1: -x,
// 2: +z, 3: +x, the march's neighbour order), bit 4 + d the one two steps away.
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

// eik_upwind::sorted_root's steps with the weights known (2.25 second order,
// 1 first), in its operation order: the root over one axis from key kk (beta,
// or the neighbour's time t1), ff the squared step f = h/2 (s_k + s_1).  Its
// sums start from 0 + x, which only drops the sign of a zero x: a sign the
// root never shows.
template <bool second>
inline double root1(double kk, double t1, double ff) {
    constexpr double al = second ? 2.25 : 1.0;
    const double p = al * kk, disc = p * p - al * (p * kk - ff);
    if (disc < 0.0) return kInf;
    const double tt = (p + std::sqrt(disc)) / al;
    return tt >= t1 ? tt : kInf;
}

// The root over two axes in key order (ka from time ta first, kb from tb),
// the second added while the first one's root lies beyond it; ffa the first
// axis' squared step, ff2 that of the step over both.
template <bool second_a, bool second_b>
inline double root2(double ka, double ta, double ffa, double kb, double tb, double ff2) {
    constexpr double aa = second_a ? 2.25 : 1.0, ab = second_b ? 2.25 : 1.0, a = aa + ab;
    const double pa = aa * ka, ca = pa * ka, da = pa * pa - aa * (ca - ffa);
    if (da < 0.0) return kInf;
    const double t0 = (pa + std::sqrt(da)) / aa;
    if (t0 <= kb) return t0 >= ta ? t0 : kInf;
    const double pb = ab * kb, b = pa + pb, cc = ca + pb * kb, d = b * b - a * (cc - ff2);
    if (d < 0.0) return t0 >= ta ? t0 : kInf;
    const double tt = (b + std::sqrt(d)) / a;
    return tt >= std::max(ta, tb) ? tt : kInf;
}

// What an axis' earlier accepted neighbour gives a node's update.
struct Axis {
    double t, beta;      // its time, the key
    double s;            // its slowness
    bool two, across;    // second order; across an interface
    std::ptrdiff_t off;  // its offset from the node
};

// The squared step over one axis, f = h/2 (s_k + s_1).
inline double step1(double hh, double sk, double s1) {
    const double f = hh * (sk + s1);
    return f * f;
}

// The one-axis root, second order where the axis has it and it is causal.
inline double plain1(const Axis& a, double hh, double sk) {
    const double ff = step1(hh, sk, a.s);
    if (a.two) {
        const double v = root1<true>(a.beta, a.t, ff);
        if (std::isfinite(v)) return v;
    }
    return root1<false>(a.t, a.t, ff);
}

// The two-axis root where no single axis lies across an interface, as
// eik_upwind::root: the axes sorted by key (the second first only where
// strictly earlier), second order where causal, else first order.
inline double plain2(const Axis& z, const Axis& x, double ff2, double hh, double sk) {
    if (z.two | x.two) {
        const bool sw = x.beta < z.beta;
        const double ka = sw ? x.beta : z.beta, ta = sw ? x.t : z.t, ffa = step1(hh, sk, sw ? x.s : z.s);
        const double kb = sw ? z.beta : x.beta, tb = sw ? z.t : x.t;
        const bool a2 = sw ? x.two : z.two, b2 = sw ? z.two : x.two;
        const double v = !a2  ? root2<false, true>(ka, ta, ffa, kb, tb, ff2)
                         : !b2 ? root2<true, false>(ka, ta, ffa, kb, tb, ff2)
                               : root2<true, true>(ka, ta, ffa, kb, tb, ff2);
        if (std::isfinite(v)) return v;
    }
    const bool sw = x.t < z.t;
    const double ta = sw ? x.t : z.t, ffa = step1(hh, sk, sw ? x.s : z.s), tb = sw ? z.t : x.t;
    return root2<false, false>(ta, ta, ffa, tb, tb, ff2);
}

// The two-axis root where one axis lies across an interface.
inline double across_root(const Axis& z, const Axis& x, double sk, double h) {
    const double alpha[2] = {z.two ? 2.25 : 1.0, x.two ? 2.25 : 1.0}, beta[2] = {z.beta, x.beta}, tb[2] = {z.t, x.t},
                 sa[2] = {z.s, x.s};
    const bool across[2] = {z.across, x.across};
    return eik_upwind::root(alpha, beta, tb, sa, across, 2, sk, h);
}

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
// +inf, so that an accepted neighbour is one earlier than that.
inline double march_update(const Node* p, std::ptrdiff_t w, double h, double hh) {
    const double sk = p->s;
    const unsigned cut = p->cut;
    // The earlier accepted neighbour along stride st (directions lo, lo + 2).
    auto axis = [&](std::ptrdiff_t st, unsigned lo, Axis& a) {
        const double tl = p[-st].t(), th = p[st].t();
        double best = tl < kInf ? tl : kInf;
        const bool hi = th < best;
        if (hi) best = th;
        if (!(best < kInf)) return false;
        const std::ptrdiff_t o = hi ? st : -st;
        const unsigned bits = cut >> (hi ? lo + 2 : lo);
        const double t2 = p[2 * o].t();
        a.t = best;
        a.two = !(bits & 0x11u) && t2 <= best;
        a.beta = a.two ? (4.0 * best - t2) / 3.0 : best;
        a.s = p[o].s;
        a.across = bits & 1u;
        a.off = o;
        return true;
    };
    Axis z{}, x{};
    const bool hz = axis(1, 0, z), hx = axis(w, 1, x);
    if (!(hz && hx)) return hz ? plain1(z, hh, sk) : hx ? plain1(x, hh, sk) : kInf;
    double v;
    if (z.across != x.across) [[unlikely]] {
        v = across_root(z, x, sk, h);
    } else {
        const double f = hh * (sk + 0.5 * (z.s + x.s));
        v = plain2(z, x, f * f, hh, sk);
    }
    // Where the two neighbours lie on two fronts the one-sided roots stand.
    const Node& c = p[z.off + x.off];
    if (!(c.flag & kDone) || !eik_upwind::kink(c.t(), z.t, x.t, v, h * sk)) return v;
    return std::min(plain1(z, hh, sk), plain1(x, hh, sk));
}

// The march's grid on this thread for slowness s(1..nz, 1..nx), step h,
// from the given nodes: records built (or, for the slowness of the last
// call, reset) and the given nodes, clipped to the grid, marked.
Grid& prepare(kstr::View<const r4, 2> s, i4 nz, i4 nx, r4 h, const eik_settle2d::Box& given);

// Fast marching over g from the given nodes' times t (in its clipped box):
// nodes accepted in increasing (key, index) order, each but
// the given ones taking the time accept returns before its neighbours' keys
// are updated from it.  The heap works in keys, sized to the grid.
template <class Accept>
void run(Grid& g, kstr::View<const r4, 2> t, Accept& accept) {
    const std::size_t n = g.node.size(), w = g.w;
    std::vector<std::uint64_t>& keys = g.keys;
    const double h = g.h;
    Node* nd = g.node.data();
    keys.assign(n + 4, eik_heap::kPast);
    eik_heap::Heap<NodePlaces> heap{keys.data(), {nd}};
    for (i4 ix = g.x1; ix <= g.x2; ++ix)
        for (i4 iz = g.z1; iz <= g.z2; ++iz)
            if (std::isfinite(t(iz, ix)))
                heap.set(eik_heap::item(t(iz, ix), static_cast<idx>(static_cast<std::size_t>(iz + 1) +
                                                                  w * static_cast<std::size_t>(ix + 1))));
    const double hh = h * 0.5;
    const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(w), off[4] = {-1, 1, -sw, sw};
    // The earliest node takes its time while still on top and leaves the heap
    // after: its time, which the updates wait for, starts first, and the
    // heap's moves, which do not need it, run beside the time's computation.
    while (heap.n > 0) {
        const idx k = eik_heap::node(heap.a[0]);
        const Node* pk = nd + k;
        const i4 iz = static_cast<i4>(k % w) - 1, ix = static_cast<i4>(k / w) - 1;
        Node& a = nd[k];
        const double ta = (a.flag & kGiven) ? static_cast<double>(t(iz, ix)) : accept(iz, ix, eik_heap::time(heap.a[0]));
        a.tp = eik_speed::TimeOrPlace::of_time(ta);
        a.flag |= kDone;
        heap.pop();
        for (int d = 0; d < 4; ++d) {
            const std::ptrdiff_t o = off[d];
            const Node* q = pk + o;
            if (q->flag & (kDone | kGiven | kOut)) continue;
            // A key no earlier, once rounded, leaves the node in place.
            const double v = march_update(q, sw, h, hh);
            if (v < kInf) heap.set(eik_heap::item(static_cast<float>(v), static_cast<idx>(k + o)));
        }
    }
}

// Marches over slowness s(1..nz, 1..nx), step h, from the given nodes (a
// clipped box) at their times in t; every other node is accepted once,
// taking the time accept(iz, ix, key) returns (key: the march's upwind
// update, rounded to single precision), which its neighbours' keys then
// read; the given nodes keep their own times and are not passed.
template <class Accept>
void march(kstr::View<const r4, 2> s, kstr::View<const r4, 2> t, i4 nz, i4 nx, r4 h, const eik_settle2d::Box& given,
           Accept&& accept) {
    Grid& g = prepare(s, nz, nx, h, given);
    if (g.z1 <= g.z2 && g.x1 <= g.x2) run(g, t, accept);
}

}  // namespace eik_march2d
