#include "eik_march2d.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "eik_upwind.hpp"
#include "module_eikfd2d_dir.hpp"

namespace eik_march2d {

using kstr::View;

namespace {

using idx = std::uint32_t;

// Node flags: accepted, given (boundary data), outside the grid (padding).
constexpr unsigned char kDone = 1, kGiven = 2, kOut = 4;

// One record per node, so that an update reads one cache line per neighbour.
// The contrast bits, fixed once per grid: bit d marks an interface between
// the node and its axis neighbour one step away in direction d (0: -z, 1: -x,
// 2: +z, 3: +x, the march's neighbour order), bit 4 + d the one two steps away.
struct Node {
    double t;
    r4 s;
    unsigned char flag, cut;
};

// The march's grid, padded by two nodes on every side, depth fastest.
struct Grid {
    double h;
    std::size_t w;  // column stride
    std::vector<Node> node;
};

// eik_upwind::root where no single axis lies across an interface (its
// isotropic update over all n <= 2 axes), without its general bookkeeping:
// the second-order root, the first-order one where that is not causal (with
// no second-order axis the two are the same computation).
inline double plain_root(const double* alpha, const double* beta, const double* tb, const double* sa, int n, bool two,
                         double sk, double h) {
    int ord[2] = {0, 1};
    const double v = eik_upwind::sorted_root(ord, n, beta, alpha, tb, sa, true, sk, h);
    if (!two || std::isfinite(v)) return v;
    ord[0] = 0;
    ord[1] = 1;
    return eik_upwind::sorted_root(ord, n, tb, alpha, tb, sa, false, sk, h);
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
// but at that crossing the plain root does eik_upwind::root's arithmetic.
double march_update(const Grid& g, std::size_t k) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double alpha[2], beta[2], tb[2], sa[2];
    bool across[2];
    std::size_t near[2] = {0, 0};
    int m = 0;
    bool two_any = false;
    const Node* nd = g.node.data();
    const double sk = nd[k].s;
    const unsigned cut = nd[k].cut;
    const std::size_t str[2] = {1, g.w};
    for (int ax = 0; ax < 2; ++ax) {
        const std::size_t st = str[ax];
        const Node &lo = nd[k - st], &hi = nd[k + st];
        double best = inf;
        int dir = -1;
        if ((lo.flag & kDone) && lo.t < best) { best = lo.t; dir = ax; }
        if ((hi.flag & kDone) && hi.t < best) { best = hi.t; dir = ax + 2; }
        if (dir < 0) continue;
        const std::size_t q1 = dir < 2 ? k - st : k + st, q2 = dir < 2 ? k - 2 * st : k + 2 * st;
        across[m] = (cut >> dir) & 1u;
        const Node& n2 = nd[q2];
        const bool two = !((cut >> dir) & 0x11u) && (n2.flag & kDone) && n2.t <= best;
        tb[m] = best;
        sa[m] = nd[q1].s;
        near[m] = q1;
        if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - n2.t) / 3.0; two_any = true; }
        else { alpha[m] = 1.0; beta[m] = best; }
        ++m;
    }
    if (m == 0) return inf;
    const double v = m == 2 && across[0] != across[1]
                         ? eik_upwind::root(alpha, beta, tb, sa, across, m, sk, g.h)
                         : plain_root(alpha, beta, tb, sa, m, two_any, sk, g.h);
    if (m < 2) return v;
    // Where the two neighbours lie on two fronts the one-sided roots stand.
    const std::size_t c = near[0] + near[1] - k;
    if (!(nd[c].flag & kDone) || !eik_upwind::kink(nd[c].t, tb[0], tb[1], v, g.h * sk)) return v;
    return std::min(plain_root(alpha, beta, tb, sa, 1, alpha[0] != 1.0, sk, g.h),
                    plain_root(alpha + 1, beta + 1, tb + 1, sa + 1, 1, alpha[1] != 1.0, sk, g.h));
}

// The reached nodes not yet accepted, earliest (time, index) on top: a
// 4-ary heap with each node's place in it, so a node lowered again moves up
// in place.  An item holds its time as an unsigned key of the same order
// (the bits of a nonnegative double order as integers; a negative one's are
// flipped; -0 is taken as +0, equal as doubles); equal times, rare, fall to
// the index.  The keys lie apart from the nodes, so that a node's four
// children's keys share a cache line or two; three largest items stand past
// the last one, so that every node has its four children and the earliest
// is picked without a branch.
struct Heap {
    static constexpr idx kNone = ~idx(0);
    static constexpr std::uint64_t kEnd = ~std::uint64_t(0);
    std::uint64_t* key;  // the items' keys
    idx* node;           // and nodes
    idx* pos;            // each node's item, kNone out of the heap
    std::size_t n = 0;
    static std::uint64_t order(double t) {
        const std::uint64_t u = std::bit_cast<std::uint64_t>(t == 0.0 ? 0.0 : t);
        return u >> 63 ? ~u : u | (std::uint64_t(1) << 63);
    }
    // The item (x, j) before the item (y, k).
    static bool less(std::uint64_t x, idx j, std::uint64_t y, idx k) {
        bool lt = x < y;
        if (x == y) [[unlikely]] lt = j < k;
        return lt;
    }
    void place(std::size_t i, std::uint64_t y, idx k) {
        key[i] = y;
        node[i] = k;
        pos[k] = static_cast<idx>(i);
    }
    void up(std::size_t i, std::uint64_t y, idx k) {
        while (i > 0) {
            const std::size_t p = (i - 1) / 4;
            if (!less(y, k, key[p], node[p])) break;
            place(i, key[p], node[p]);
            i = p;
        }
        place(i, y, k);
    }
    void set(idx k, double t) {
        if (pos[k] == kNone) {
            ++n;
            key[n + 3] = kEnd;
            node[n + 3] = kNone;
            up(n - 1, order(t), k);
        } else up(pos[k], order(t), k);
    }
    idx pop() {
        const idx top = node[0];
        pos[top] = kNone;
        --n;
        const std::uint64_t ly = key[n];
        const idx lk = node[n];
        key[n] = kEnd;
        node[n] = kNone;
        if (n == 0) return top;
        // The hole runs down the earliest children to a leaf, where the last
        // item comes back up.
        std::size_t i = 0;
        for (;;) {
            std::size_t c = 4 * i + 1;
            if (c >= n) break;
            const std::uint64_t k0 = key[c], k1 = key[c + 1], k2 = key[c + 2], k3 = key[c + 3];
            const bool l1 = less(k1, node[c + 1], k0, node[c]), l3 = less(k3, node[c + 3], k2, node[c + 2]);
            const std::size_t c01 = c + l1, c23 = c + 2 + l3;
            const std::uint64_t v01 = l1 ? k1 : k0, v23 = l3 ? k3 : k2;
            c = less(v23, node[c23], v01, node[c01]) ? c23 : c01;
            place(i, key[c], node[c]);
            i = c;
        }
        up(i, ly, lk);
        return top;
    }
};

// Fast marching over g from the given nodes' times (every other time +inf,
// the given ones in the clipped box of padded nodes z1..z2, x1..x2): nodes
// accepted in increasing (key, index) order, each but the given ones taking
// the time accept returns before its neighbours' keys are updated from it.  The heap works in keys, items
// and pos, sized to the grid.
void run(Grid& g, std::vector<std::uint64_t>& keys, std::vector<idx>& items, std::vector<idx>& pos,
         std::size_t z1, std::size_t z2, std::size_t x1, std::size_t x2, Accept accept, void* ctx) {
    const std::size_t n = g.node.size();
    Node* nd = g.node.data();
    keys.resize(n + 4);
    items.resize(n + 4);
    for (int j = 0; j < 4; ++j) { keys[j] = Heap::kEnd; items[j] = Heap::kNone; }
    pos.assign(n, Heap::kNone);
    Heap heap{keys.data(), items.data(), pos.data()};
    for (std::size_t x = x1; x <= x2; ++x)
        for (std::size_t k = z1 + g.w * x, e = z2 + g.w * x; k <= e; ++k)
            if (std::isfinite(nd[k].t)) heap.set(static_cast<idx>(k), nd[k].t);
    const std::size_t nbr[2] = {1, g.w};
    while (heap.n > 0) {
        const idx k = heap.pop();
        if (!(nd[k].flag & kGiven)) {
            const std::size_t xk = k / g.w;
            nd[k].t = accept(ctx, static_cast<i4>(k - xk * g.w) - 1, static_cast<i4>(xk) - 1);
        }
        nd[k].flag |= kDone;
        for (int d = 0; d < 4; ++d) {
            const std::size_t q = d < 2 ? k - nbr[d] : k + nbr[d - 2];
            if (nd[q].flag & (kDone | kGiven | kOut)) continue;
            const double v = march_update(g, q);
            if (v < nd[q].t) {
                nd[q].t = v;
                heap.set(static_cast<idx>(q), v);
            }
        }
    }
}

// The march's arrays, kept from call to call on each thread.
struct Work {
    Grid g;
    std::vector<std::uint64_t> keys;
    std::vector<idx> items;
    std::vector<idx> pos;
};
thread_local Work work;

}  // namespace

void march(View<const r4, 2> s, View<const r4, 2> t, i4 nz, i4 nx, r4 h, const eik_settle2d::Box& given,
           Accept accept, void* ctx) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Grid& g = work.g;
    g.h = h;
    g.w = static_cast<std::size_t>(nz) + 4;
    const std::size_t w = g.w, n = w * (static_cast<std::size_t>(nx) + 4);
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle2d", "grid of ", nz, " x ", nx, " nodes exceeds the 32-bit node index");
    g.node.resize(n);
    Node* nd = g.node.data();
    auto at = [&](i4 iz, i4 ix) { return static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1); };
    const i4 z1 = std::max(given.z1, 1), z2 = std::min(given.z2, nz), x1 = std::max(given.x1, 1),
             x2 = std::min(given.x2, nx);
    // Every node written once: the padding outside, the grid's nodes
    // unreached, then the given ones with their times.
    const Node out = {inf, 0.0f, kOut, 0};
    std::fill(nd, nd + 2 * w, out);
    std::fill(nd + w * (static_cast<std::size_t>(nx) + 2), nd + n, out);
    for (i4 ix = 1; ix <= nx; ++ix) {
        Node* col = nd + at(1, ix);
        col[-2] = col[-1] = col[nz] = col[nz + 1] = out;
        const r4* sc = &s(1, ix);
        for (i4 iz = 0; iz < nz; ++iz) col[iz] = {inf, sc[iz * s.s[0]], 0, 0};
    }
    for (i4 ix = x1; ix <= x2; ++ix)
        for (i4 iz = z1; iz <= z2; ++iz) {
            Node& q = nd[at(iz, ix)];
            q.flag = kGiven;
            q.t = t(iz, ix);
        }
    // The contrast bits of every grid node (a padding neighbour's bits are
    // never read: it is never accepted).  The rule is symmetric: each pair
    // is tested once, from its first node.
    const std::size_t off[2] = {1, w};
    for (i4 ix = 1; ix <= nx; ++ix)
        for (std::size_t k = at(1, ix), e = at(nz, ix); k <= e; ++k)
            for (int ax = 0; ax < 2; ++ax)
                for (int r = 1; r <= 2; ++r) {
                    const std::size_t q = k + r * off[ax];
                    if (!module_eikfd2d_dir::contrasted(nd[k].s, nd[q].s)) continue;
                    const int b = 4 * (r - 1) + ax;
                    nd[k].cut |= static_cast<unsigned char>(1u << (b + 2));
                    nd[q].cut |= static_cast<unsigned char>(1u << b);
                }
    if (z1 <= z2 && x1 <= x2)
        run(g, work.keys, work.items, work.pos, static_cast<std::size_t>(z1 + 1), static_cast<std::size_t>(z2 + 1),
            static_cast<std::size_t>(x1 + 1), static_cast<std::size_t>(x2 + 1), accept, ctx);
}

}  // namespace eik_march2d
