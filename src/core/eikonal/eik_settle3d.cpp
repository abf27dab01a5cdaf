#include "eik_settle3d.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "eik_heap.hpp"
#include "eik_march.hpp"
#include "eik_medium.hpp"
#include "eik_speed.hpp"
#include "eik_upwind.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_utility.hpp"

namespace eik_settle3d {

using kstr::i8;
using kstr::r8;
using kstr::View;
using module_eikfd2d_dir::contrasted;

r4 straight_time(View<const r4, 3> s, i4 iz, i4 iy, i4 ix, i4 izs, i4 iys, i4 ixs, r4 zs, r4 ys, r4 xs, r4 h) {
    const r4 m = module_utility::average_3d_real(s.section({{{std::min(iz, izs), std::max(iz, izs)},
                                                             {std::min(iy, iys), std::max(iy, iys)},
                                                             {std::min(ix, ixs), std::max(ix, ixs)}}}));
    const r4 dx = static_cast<r4>(ix - 1) * h - xs;
    const r4 dy = static_cast<r4>(iy - 1) * h - ys;
    const r4 dz = static_cast<r4>(iz - 1) * h - zs;
    return m * std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool has_interface(View<const r4, 3> s, i4 nz, i4 ny, i4 nx) {
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            int any = 0;
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r4 v = s(iz, iy, ix);
                if (iz < nz) any |= contrasted(v, s(iz + 1, iy, ix));
                if (iy < ny) any |= contrasted(v, s(iz, iy + 1, ix));
                if (ix < nx) any |= contrasted(v, s(iz, iy, ix + 1));
            }
            if (any) return true;
        }
    return false;
}

namespace {

using idx = std::uint32_t;

// Per node and axis direction d = 2 ax + (0 minus, 1 plus), 4 bits at 4 d:
// the neighbour exists, the node two steps back exists, and each lies
// across an interface from the node.
constexpr std::uint32_t kHas1 = 1, kHas2 = 2, kAcross1 = 4, kAcross2 = 8;
// Node flags above those: accepted, given (boundary data).
constexpr std::uint32_t kDone = 1u << 24, kGiven = 1u << 25;
// The node meets a neighbour across an edge of their cells (one step along
// two axes) between two cells both slower than the pair, past the contrast
// rule: a thin dipping layer one node wide, whose cells meet only at edges.
constexpr std::uint32_t kPinch = 1u << 27;
// The node lies beside a slower body (a slower face neighbour across an
// interface, its own medium running on for two steps on the far side, and
// not on a flat stretch of the interface along the grid), and the node takes
// part in an edge or corner link (below).
constexpr std::uint32_t kBeside = 1u << 28, kLinks = 1u << 29;

// One node in 16 bytes: its time t (the time reached so far, and once
// accepted (kDone) its time), slowness, neighbour bits and flags, in one
// place for the march.
struct Node {
    r8 t;
    r4 s;
    std::uint32_t bits;
    Node() {}  // left unset: settle fills every field
};

// A node's accepted time, infinity until accepted: the updates use only
// accepted neighbours.
inline r8 accepted(const Node& n) { return (n.bits & kDone) ? n.t : std::numeric_limits<r8>::infinity(); }

// The grid of one settle, depth fastest.
struct Grid {
    r8 h;
    i8 str[3];
    std::vector<Node> node;
    i4 ext[3];
    // Per node the links of its edge and corner steps (below): bit e for
    // its neighbour across edge kEdges[e], bit 12 + c across corner
    // kCorners[c]; and those neighbours' offsets.
    std::vector<std::uint32_t> link;
    i8 edge_off[12], corner_off[8];
    void offsets();
};

// The twelve neighbours across an edge: steps (a, b) along axes (i, j).
struct EdgeStep {
    int i, j, a, b;
};
constexpr EdgeStep kEdges[12] = {
    {0, 1, -1, -1}, {0, 1, -1, 1}, {0, 1, 1, -1}, {0, 1, 1, 1},
    {0, 2, -1, -1}, {0, 2, -1, 1}, {0, 2, 1, -1}, {0, 2, 1, 1},
    {1, 2, -1, -1}, {1, 2, -1, 1}, {1, 2, 1, -1}, {1, 2, 1, 1},
};

// The eight neighbours across a corner of the cell: steps (a, b, c).
struct CornerStep {
    int a, b, c;
};
constexpr CornerStep kCorners[8] = {
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}, {1, -1, -1}, {1, -1, 1}, {1, 1, -1}, {1, 1, 1},
};

void Grid::offsets() {
    for (int e = 0; e < 12; ++e) edge_off[e] = kEdges[e].a * str[kEdges[e].i] + kEdges[e].b * str[kEdges[e].j];
    for (int c = 0; c < 8; ++c) corner_off[c] = kCorners[c].a * str[0] + kCorners[c].b * str[1] + kCorners[c].c * str[2];
}

// The edge (corner) that leads back: the steps reversed.
constexpr int back_edge(int e) { return (e & ~3) | (3 - (e & 3)); }
constexpr int back_corner(int c) { return 7 - c; }

// Node k's neighbour across edge e, or -1 off the grid; c: k's coordinates.
inline i8 edge_neighbour(const Grid& g, idx k, const i8* c, const EdgeStep& e) {
    const i8 ci = c[e.i] + e.a, cj = c[e.j] + e.b;
    if (ci < 0 || ci >= g.ext[e.i] || cj < 0 || cj >= g.ext[e.j]) return -1;
    return static_cast<i8>(k) + e.a * g.str[e.i] + e.b * g.str[e.j];
}

// Node k's neighbour across corner e, or -1 off the grid; c: k's coordinates.
inline i8 corner_neighbour(const Grid& g, idx k, const i8* c, const CornerStep& e) {
    const int st[3] = {e.a, e.b, e.c};
    i8 q = static_cast<i8>(k);
    for (int ax = 0; ax < 3; ++ax) {
        const i8 ca = c[ax] + st[ax];
        if (ca < 0 || ca >= g.ext[ax]) return -1;
        q += st[ax] * g.str[ax];
    }
    return q;
}

// Whether nodes k and q (q across a corner of their cells) are linked: one
// of them lies beside a slower body and both on one side of it.  The
// straight step between them runs through their own two cells.
inline bool corner_linked(const Grid& g, idx k, i8 q) {
    const Node* nd = g.node.data();
    return ((nd[k].bits | nd[q].bits) & kBeside) && !contrasted(nd[k].s, nd[q].s);
}

// Whether the edge between cells k and q (q across edge e) is pinched: the
// two cells beside it are both slower than k and q.
inline bool pinched(const Grid& g, idx k, i8 q, const EdgeStep& e) {
    const Node* nd = g.node.data();
    const r4 side = std::min(nd[k + e.a * g.str[e.i]].s, nd[k + e.b * g.str[e.j]].s);
    const r4 pair = std::max(nd[k].s, nd[q].s);
    return side > pair && contrasted(side, pair);
}


// Whether nodes k and q (q across edge e) are linked through their edge: the
// edge is pinched, or k and q lie on one side of an interface with a cell
// beside the edge on that side too, where one of them lies beside a slower
// body, whose front on their side its face steps alone cannot follow round.
inline bool linked(const Grid& g, idx k, i8 q, const EdgeStep& e) {
    const Node* nd = g.node.data();
    if (pinched(g, k, q, e)) return true;
    if (!((nd[k].bits | nd[q].bits) & kBeside) || contrasted(nd[k].s, nd[q].s)) return false;
    const r4 a = nd[k + e.a * g.str[e.i]].s, b = nd[k + e.b * g.str[e.j]].s;
    return (!contrasted(a, nd[k].s) && !contrasted(a, nd[q].s)) || (!contrasted(b, nd[k].s) && !contrasted(b, nd[q].s));
}

// The upwind update of node k from its accepted neighbours (the earlier one
// per axis): per axis the one-sided second-order difference
// (3 T - 4 t1 + t2) / 2h where the node two steps back is accepted, earlier,
// and no interface lies between the three nodes, the first-order difference
// otherwise; axes are added in time order while the root lies beyond the
// next one.  The step's slowness is the mean of the node's and its
// neighbours' edge means.  A root earlier than a neighbour it uses is not
// causal: the first-order root then stands.
//
// Where exactly one of the neighbours lies across an interface, the wave
// from it is a plane wave crossing the interface halfway: it keeps its
// slowness along the interface, g, measured by the differences to the
// node's own-side neighbours, and crosses each half step at its side's normal
// slowness, T - t_across = h/2 (sqrt(s_k^2 - g^2) + sqrt(s_across^2 - g^2)),
// solved by bisection (the residual grows with T).  The update over all axes
// mixes the two sides' slownesses and, where the wave leaves the interface
// near grazing, comes out early: the crossing wave bounds it from below.  The
// own-side update alone stands when earlier.  Infinity with no accepted
// neighbour.
r8 axes_update(const Grid& g, idx k) {
    constexpr r8 inf = std::numeric_limits<r8>::infinity();
    r8 alpha[3], beta[3], tb[3], sa[3];
    bool across[3];
    int m = 0;
    const Node* nd = g.node.data();
    const r8 sk = nd[k].s;
    const std::uint32_t nb = nd[k].bits;
    for (int ax = 0; ax < 3; ++ax) {
        const i8 st = g.str[ax];
        const std::uint32_t lo = nb >> (8 * ax), hi = lo >> 4;
        // Nodes not accepted read infinity; on a tie the minus side.
        const r8 tm = (lo & kHas1) ? accepted(nd[k - st]) : inf, tp = (hi & kHas1) ? accepted(nd[k + st]) : inf;
        const bool plus = tp < tm;
        const r8 best = plus ? tp : tm;
        if (!(best < inf)) continue;
        const std::uint32_t side = plus ? hi : lo;
        const i8 q1 = plus ? static_cast<i8>(k) + st : static_cast<i8>(k) - st, q2 = plus ? q1 + st : q1 - st;
        across[m] = (side & kAcross1) != 0;
        const bool two = (side & kHas2) && !(side & (kAcross1 | kAcross2)) && accepted(nd[q2]) <= best;
        tb[m] = best;
        sa[m] = nd[q1].s;
        if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - nd[q2].t) / 3.0; }
        else { alpha[m] = 1.0; beta[m] = best; }
        ++m;
    }
    constexpr std::uint32_t kAnyAcross = kAcross1 * 0x111111u;
    if (!(nb & (kAnyAcross | kPinch | kBeside))) return eik_upwind::plain_root(m, alpha, beta, tb, sa, sk, g.h);
    return eik_upwind::root(alpha, beta, tb, sa, across, m, sk, g.h, 1e-10);
}

// A node linked across edges or corners (kPinch, kBeside) also steps
// straight to the neighbours there.  Across a pinched edge, the step to the
// neighbour there runs through the edge: h sqrt 2 at the two cells' mean
// slowness.  With the face neighbours on the node's side, such neighbours
// span the layer's plane; from two of them, q1 and q2 at offsets p1 and p2
// (in steps), the first-order update over the segment between them,
//   T = min over l in (0, 1) of l t1 + (1 - l) t2 + h s |l p1 + (1 - l) p2|,
// with s the mean of the node's and the pair's slownesses, where the
// minimum lies inside the segment and is no earlier than t1 and t2.
struct Near {
    i4 p[3];
    r8 t, s;
    i8 q;
};

// The accepted neighbours node k steps to, in one order (its face neighbours
// on its side, the linked edge neighbours, the linked corner neighbours),
// each with its straight step's time in *step (infinity for a face
// neighbour); returns their count.
int near_list(const Grid& g, idx k, Near* near, r8* step) {
    const Node* nd = g.node.data();
    const std::uint32_t nb = nd[k].bits;
    const r8 sk = nd[k].s;
    int nn = 0;
    for (int ax = 0; ax < 3; ++ax)
        for (int side = 0; side < 2; ++side) {
            const std::uint32_t bits = nb >> (4 * (2 * ax + side));
            if (!(bits & kHas1) || (bits & kAcross1)) continue;
            const idx q = static_cast<idx>(side ? k + g.str[ax] : k - g.str[ax]);
            if (!(nd[q].bits & kDone)) continue;
            Near& w = near[nn];
            w = {{0, 0, 0}, nd[q].t, nd[q].s, q};
            w.p[ax] = side ? 1 : -1;
            step[nn++] = std::numeric_limits<r8>::infinity();
        }
    const std::uint32_t lk = g.link[k];
    for (std::uint32_t m = lk & 0xfffu; m; m &= m - 1) {
        const int ei = std::countr_zero(m);
        const EdgeStep& e = kEdges[ei];
        const i8 q = static_cast<i8>(k) + g.edge_off[ei];
        if (!(nd[q].bits & kDone)) continue;
        Near& w = near[nn];
        w = {{0, 0, 0}, nd[q].t, nd[q].s, q};
        w.p[e.i] = e.a;
        w.p[e.j] = e.b;
        step[nn++] = nd[q].t + g.h * std::sqrt(2.0) * 0.5 * (sk + nd[q].s);
    }
    if (nb & kBeside)
        for (std::uint32_t m = lk >> 12; m; m &= m - 1) {
            const int ci = std::countr_zero(m);
            const CornerStep& e = kCorners[ci];
            const i8 q = static_cast<i8>(k) + g.corner_off[ci];
            if (!(nd[q].bits & kDone)) continue;
            near[nn] = {{e.a, e.b, e.c}, nd[q].t, nd[q].s, q};
            step[nn++] = nd[q].t + g.h * std::sqrt(3.0) * 0.5 * (sk + nd[q].s);
        }
    return nn;
}

// The segment update from the pair n1, n2 (n1 first in near_list's order)
// where it is earlier than v; v otherwise.
inline r8 pair_update(const Near& n1, const Near& n2, r8 sk, r8 h, r8 v) {
    // The root is no earlier than both: a pair as late as v cannot lower it.
    if (std::max(n1.t, n2.t) >= v) return v;
    r8 aa = 0, ab = 0, bb = 0;  // a = p1 - p2, b = p2
    for (int c = 0; c < 3; ++c) {
        const r8 ac = n1.p[c] - n2.p[c], bc = n2.p[c];
        aa += ac * ac;
        ab += ac * bc;
        bb += bc * bc;
    }
    const r8 dd = aa * bb - ab * ab;
    if (aa > 3.0 || dd < 1e-12) return v;  // not a small triangle round the node
    const r8 sig = h * (0.5 * sk + 0.25 * (n1.s + n2.s)), r = -(n1.t - n2.t) / sig;
    if (r * r >= aa) return v;
    const r8 u = std::copysign(std::fabs(r) * std::sqrt(dd / (aa - r * r)), r), l = (u - ab) / aa;
    if (!(l > 0.0 && l < 1.0)) return v;
    const r8 root = n2.t + l * (n1.t - n2.t) + sig * std::sqrt(aa * l * l + 2.0 * ab * l + bb);
    return root >= std::max(n1.t, n2.t) ? std::min(v, root) : v;
}

// Node k's update once its neighbour kq has been accepted, where it is
// earlier than k's time so far (v).  From a face neighbour the update over
// the axes is taken again, as the plain nodes' is: like theirs it reads the
// nodes two steps away as they stand then, and a node two steps away
// accepted later is read at the next face neighbour's acceptance, not at a
// linked one's.  For a linked node, the straight step from kq and the
// segments with kq at one end: the others gave no time earlier than v when
// their later end was accepted, and their inputs have not changed since.
r8 relaxed(const Grid& g, idx k, idx kq, bool face, r8 v) {
    const Node* nd = g.node.data();
    if (face) v = std::min(v, axes_update(g, k));
    if (!(nd[k].bits & (kPinch | kBeside))) return v;
    Near near[26];
    r8 step[26];
    const int nn = near_list(g, k, near, step);
    int at = -1;
    for (int i = 0; i < nn; ++i)
        if (near[i].q == static_cast<i8>(kq)) at = i;
    if (at < 0) return v;
    v = std::min(v, step[at]);
    const r8 sk = nd[k].s;
    for (int i = 0; i < at; ++i) v = pair_update(near[i], near[at], sk, g.h, v);
    for (int j = at + 1; j < nn; ++j) v = pair_update(near[at], near[j], sk, g.h, v);
    return v;
}

// A node with all six face neighbours, none across an interface, and no
// edge or corner links: axes_update()'s plain case, inline.
constexpr std::uint32_t kAllHas1 = kHas1 * 0x111111u;
constexpr std::uint32_t kPlainMask = kAllHas1 | kAcross1 * 0x111111u | kPinch | kBeside;
inline bool plain(std::uint32_t bits) { return (bits & kPlainMask) == kAllHas1; }

// All three axes take part, an axis without an accepted neighbour keyed at
// infinity: sorted last, it ends the root's loop just as the shorter list
// would (the root is finite once an axis is added), so the count of axes
// needs no branch.
inline r8 update_plain(const Grid& g, idx k) {
    constexpr r8 inf = std::numeric_limits<r8>::infinity();
    r8 alpha[3], beta[3], tb[3], sa[3];
    const Node* nd = g.node.data();
    const std::uint32_t nb = nd[k].bits;
    for (int ax = 0; ax < 3; ++ax) {
        const i8 st = g.str[ax];
        const r8 tm = accepted(nd[k - st]), tp = accepted(nd[k + st]);
        const bool plus = tp < tm;
        const r8 best = plus ? tp : tm;
        const std::uint32_t side = nb >> (8 * ax + (plus ? 4 : 0));
        const i8 q1 = plus ? static_cast<i8>(k) + st : static_cast<i8>(k) - st, q2 = plus ? q1 + st : q1 - st;
        const bool two = (side & kHas2) && !(side & kAcross2) && best < inf && accepted(nd[q2]) <= best;
        tb[ax] = best;
        sa[ax] = nd[q1].s;
        if (two) { alpha[ax] = 2.25; beta[ax] = (4.0 * best - nd[q2].t) / 3.0; }
        else { alpha[ax] = 1.0; beta[ax] = best; }
    }
    return eik_upwind::plain_root<3>(alpha, beta, tb, sa, nd[k].s, g.h);
}

// The 3D march as eik_march's policy: each accepted node lowers its face
// neighbours not yet accepted (nor given), and those linked to it across an
// edge or a corner, to their update (the plain one inline) where it is
// earlier than their time so far.
struct Policy {
    Grid& g;
    i8 reach[12], last, face[6];
    i8 hinted = 0;  // the node whose neighbourhood ahead() fetched last
    explicit Policy(Grid& g_in) : g(g_in) {
        const i8 sy = g.str[1], sx = g.str[2];
        const i8 r[12] = {sy, -sy, sx, -sx, 2 * sy, -2 * sy, 2 * sx, -2 * sx, sy + sx, sy - sx, sx - sy, -sy - sx};
        std::copy(r, r + 12, reach);
        last = static_cast<i8>(g.node.size()) - 1;
        const i8 f[6] = {-1, 1, -sy, sy, -sx, sx};  // direction d = 2 ax + (0 minus, 1 plus)
        std::copy(f, f + 6, face);
    }
    // The updates of an accepted node's neighbours read the nodes up to two
    // steps from it: those off its depth column, and the reached times and
    // heap places of its side neighbours, are fetched all at once for the
    // next node on top, most often the next one accepted (the earliest of
    // the top's children), a whole step ahead.
    // The node hinted is kept: a function that only gives hints may be taken
    // for one without effects, and its call dropped.
    void ahead(const eik_heap::Heap<>& heap) {
        const eik_heap::Item c01 = std::min(heap.a[1], heap.a[2]), c23 = std::min(heap.a[3], heap.a[4]);
        const i8 next = static_cast<i8>(eik_heap::node(heap.n > 1 ? std::min(c01, c23) : heap.a[0]));
        hinted = next;
        for (int i = 0; i < 12; ++i) {
            const i8 q = std::clamp(next + reach[i], i8(0), last);
            eik_speed::prefetch(g.node.data() + q);
            if (i < 4) eik_speed::prefetch(heap.at.at + q);
        }
    }
    void accept(idx k, float) { g.node[k].bits |= kDone; }
    template <class Set>
    void relax(idx k, Set& set) const {
        Node* nd = g.node.data();
        auto lower = [&](idx q, bool face) {
            const std::uint32_t qb = nd[q].bits;
            if (qb & (kDone | kGiven)) return;
            const r8 v = plain(qb) ? update_plain(g, q) : relaxed(g, q, k, face, nd[q].t);
            if (v < nd[q].t) {
                nd[q].t = v;
                set(eik_heap::item(static_cast<r4>(v), q));
            }
        };
        const std::uint32_t nb = nd[k].bits;
        for (int d = 0; d < 6; ++d)
            if ((nb >> (4 * d)) & kHas1) lower(static_cast<idx>(static_cast<i8>(k) + face[d]), true);
        // The edge and corner links, rare.
        if (nb & kLinks) [[unlikely]] {
            const std::uint32_t lk = g.link[k];
            for (std::uint32_t m = lk & 0xfffu; m; m &= m - 1) {
                const i8 q = static_cast<i8>(k) + g.edge_off[std::countr_zero(m)];
                if (nd[q].bits & (kPinch | kBeside)) lower(static_cast<idx>(q), false);
            }
            for (std::uint32_t m = lk >> 12; m; m &= m - 1) {
                const i8 q = static_cast<i8>(k) + g.corner_off[std::countr_zero(m)];
                if (nd[q].bits & kBeside) lower(static_cast<idx>(q), false);
            }
        }
    }
};

// Fast marching over g from the given nodes, eik_march's loop with the 3D
// policy.
void march(Grid& g, std::vector<eik_heap::Item>& items, std::vector<idx>& place) {
    Node* nd = g.node.data();
    items.assign(g.node.size() + 4, eik_heap::kPast);
    place.assign(g.node.size(), eik_heap::kNone);
    eik_heap::Heap<> heap{items.data(), {place.data()}};
    for (std::size_t k = 0; k < g.node.size(); ++k)
        if (nd[k].bits & kGiven) heap.set(eik_heap::item(static_cast<r4>(nd[k].t), static_cast<idx>(k)));
    Policy p(g);
    eik_march::run(heap, p);
}

// The nodes' records from medium m (unpadded, depth fastest): their
// slownesses and neighbour bits (which neighbours exist, from the node's
// place in the grid, and which lie across an interface, the medium's
// contrast bits), every time +inf; then the nodes beside a slower body or a
// pinched edge, and the edge and corner links.
void build_medium(Grid& g, const eik_medium::Medium3& m) {
    const i4 nz = g.ext[0], ny = g.ext[1], nx = g.ext[2];
    const std::size_t n = static_cast<std::size_t>(nz) * ny * nx;
    g.node.resize(n);
    Node* nd = g.node.data();
    const i4 ext[3] = {nz, ny, nx};
    auto at = [&](i4 iz, i4 iy, i4 ix) { return static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * ((iy - 1) + static_cast<std::size_t>(ny) * (ix - 1)); };
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            const i4 c[3] = {0, iy - 1, ix - 1};
            std::uint32_t lat = 0;
            for (int ax = 1; ax < 3; ++ax)
                for (int side = 0; side < 2; ++side) {
                    const int sh = 4 * (2 * ax + side);
                    if (side ? c[ax] < ext[ax] - 1 : c[ax] > 0) lat |= kHas1 << sh;
                    if (side ? c[ax] < ext[ax] - 2 : c[ax] > 1) lat |= kHas2 << sh;
                }
            const std::size_t c0 = at(1, iy, ix), mc = m.at(1, iy, ix);
            for (i4 iz = 0; iz < nz; ++iz) {
                std::uint32_t b = lat;
                if (iz > 0) b |= kHas1;
                if (iz > 1) b |= kHas2;
                if (iz < nz - 1) b |= kHas1 << 4;
                if (iz < nz - 2) b |= kHas2 << 4;
                const unsigned cut = m.cut[mc + static_cast<std::size_t>(iz)];
                for (int d = 0; d < 6; ++d) {
                    if (cut & eik_medium::one(d)) b |= kAcross1 << (4 * d);
                    if (cut & eik_medium::two(d)) b |= kAcross2 << (4 * d);
                }
                Node& e = nd[c0 + static_cast<std::size_t>(iz)];
                e.t = std::numeric_limits<r8>::infinity();
                e.s = m.s[mc + static_cast<std::size_t>(iz)];
                e.bits = b;
            }
        }
    // Pinched edges, only where a face neighbour lies across an interface.
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iy = 0; iy < ny; ++iy)
            for (i4 iz = 0; iz < nz; ++iz) {
                const idx k = static_cast<idx>(at(iz + 1, iy + 1, ix + 1));
                constexpr std::uint32_t across = kAcross1 * 0x111111u;
                if (!(nd[k].bits & across)) continue;
                for (int d = 0; d < 6; ++d) {
                    if (!((nd[k].bits >> (4 * d)) & kAcross1)) continue;
                    // Not in a sheet two nodes thin or less: on the far side
                    // the node's medium runs on for two steps.
                    if ((nd[k].bits >> (4 * (d ^ 1))) & (kAcross1 | kAcross2)) continue;
                    const i8 st = g.str[d >> 1];
                    if (!(nd[d & 1 ? k + st : k - st].s > nd[k].s)) continue;
                    // Not on a flat stretch of an interface along the grid,
                    // which the face steps follow: some side neighbour lacks
                    // the interface in the same direction.
                    const i4 c[3] = {iz, iy, ix};
                    bool flat = true;
                    for (int b = 0; b < 3 && flat; ++b) {
                        if (b == (d >> 1)) continue;
                        for (int sg = -1; sg <= 1 && flat; sg += 2) {
                            if (sg < 0 ? c[b] == 0 : c[b] == ext[b] - 1) continue;
                            const std::uint32_t side = nd[k + sg * g.str[b]].bits >> (4 * d);
                            flat = (side & kAcross1) != 0;
                        }
                    }
                    if (!flat) nd[k].bits |= kBeside;
                }
                const i8 c[3] = {iz, iy, ix};
                for (const EdgeStep& e : kEdges) {
                    const i8 q = edge_neighbour(g, k, c, e);
                    if (q >= 0 && pinched(g, k, q, e)) nd[k].bits |= kPinch;
                }
            }
    // Edge and corner links, both ends marked (the relations are symmetric;
    // every link has an end with kBeside or kPinch).
    g.link.assign(n, 0u);
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iy = 0; iy < ny; ++iy)
            for (i4 iz = 0; iz < nz; ++iz) {
                const idx k = static_cast<idx>(at(iz + 1, iy + 1, ix + 1));
                if (!(nd[k].bits & (kBeside | kPinch))) continue;
                const i8 c[3] = {iz, iy, ix};
                for (int ei = 0; ei < 12; ++ei) {
                    const i8 q = edge_neighbour(g, k, c, kEdges[ei]);
                    if (q >= 0 && linked(g, k, q, kEdges[ei])) {
                        nd[k].bits |= kLinks;
                        nd[q].bits |= kLinks;
                        g.link[k] |= 1u << ei;
                        g.link[static_cast<std::size_t>(q)] |= 1u << back_edge(ei);
                    }
                }
                if (!(nd[k].bits & kBeside)) continue;
                for (int ci = 0; ci < 8; ++ci) {
                    const i8 q = corner_neighbour(g, k, c, kCorners[ci]);
                    if (q >= 0 && corner_linked(g, k, q)) {
                        nd[k].bits |= kLinks;
                        nd[q].bits |= kLinks;
                        g.link[k] |= 1u << (12 + ci);
                        g.link[static_cast<std::size_t>(q)] |= 1u << (12 + back_corner(ci));
                    }
                }
            }
}

// The working arrays of one settle, kept from call to call on each thread (a
// table per position settles one model again and again), and what depends
// on the slowness alone (each node's slowness, neighbour bits and links) for
// the medium of build number `medium` (0: none).
struct Work {
    std::vector<Node> node;
    std::vector<std::uint32_t> link;
    std::vector<eik_heap::Item> items;
    std::vector<idx> place;
    std::uint64_t medium = 0;
};
thread_local Work work;

}  // namespace

void settle(View<const r4, 3> s, View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h, const std::vector<unsigned char>& given) {
    const std::size_t n = static_cast<std::size_t>(nz) * ny * nx;
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle3d", "grid of ", nz, " x ", ny, " x ", nx, " nodes exceeds the 32-bit node index");
    const eik_medium::Medium3& m = eik_medium::medium(s, nz, ny, nx);
    const bool same = work.medium == m.id && work.node.size() == n && work.link.size() == n;
    work.medium = 0;
    Grid g{static_cast<r8>(h), {1, nz, static_cast<i8>(nz) * ny}, std::move(work.node), {nz, ny, nx},
           std::move(work.link), {}, {}};
    g.offsets();
    if (!same) build_medium(g, m);
    auto at = [&](i4 iz, i4 iy, i4 ix) { return static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * ((iy - 1) + static_cast<std::size_t>(ny) * (ix - 1)); };
    Node* nd = g.node.data();
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = at(iz, iy, ix);
                nd[k].t = given[k] ? static_cast<r8>(t(iz, iy, ix)) : std::numeric_limits<r8>::infinity();
                nd[k].bits = (nd[k].bits & ~(kDone | kGiven)) | (given[k] ? kGiven : 0u);
            }
    march(g, work.items, work.place);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = at(iz, iy, ix);
                if (!given[k]) t(iz, iy, ix) = static_cast<r4>(nd[k].t);
            }
    work.node = std::move(g.node);
    work.link = std::move(g.link);
    work.medium = m.id;
}

}  // namespace eik_settle3d
