#include "eik_settle3d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "eik_upwind.hpp"
#include "module_eikfd2d_dir.hpp"

namespace eik_settle3d {

using kstr::i8;
using kstr::r8;
using kstr::View;
using module_eikfd2d_dir::contrasted;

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

// A pass time this many cells (h s of the node) before the causal march is raised.
constexpr r8 kEarly = 0.1;

using idx = std::uint32_t;

// Per node and axis direction d = 2 ax + (0 minus, 1 plus), 4 bits at 4 d:
// the neighbour exists, the node two steps back exists, and each lies
// across an interface from the node.
constexpr std::uint32_t kHas1 = 1, kHas2 = 2, kAcross1 = 4, kAcross2 = 8;
// Node flags above those: accepted, given (boundary data), lowered during
// the march (its place in the initial order is stale).
constexpr std::uint32_t kDone = 1u << 24, kGiven = 1u << 25, kLowered = 1u << 26;
// The node meets a neighbour across an edge of their cells (one step along
// two axes) between two cells both slower than the pair, past the contrast
// rule: a thin dipping layer one node wide, whose cells meet only at edges.
constexpr std::uint32_t kPinch = 1u << 27;

// One node: its time, slowness, neighbour bits and flags, in one place for
// the march, which visits nodes in time order.
struct Node {
    r8 t;
    r4 s;
    std::uint32_t bits;
};

// The grid of one settle, depth fastest.
struct Grid {
    r8 h;
    i8 str[3];
    std::vector<Node> node;
    i4 ext[3];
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

// Node k's coordinates from 0, depth fastest.
struct Coords {
    i8 c[3];
    Coords(const Grid& g, idx k)
        : c{static_cast<i8>(k) % g.ext[0], (static_cast<i8>(k) / g.ext[0]) % g.ext[1],
            static_cast<i8>(k) / (static_cast<i8>(g.ext[0]) * g.ext[1])} {}
};

// Node k's neighbour across edge e, or -1 off the grid; c: k's coordinates.
inline i8 edge_neighbour(const Grid& g, idx k, const i8* c, const EdgeStep& e) {
    const i8 ci = c[e.i] + e.a, cj = c[e.j] + e.b;
    if (ci < 0 || ci >= g.ext[e.i] || cj < 0 || cj >= g.ext[e.j]) return -1;
    return static_cast<i8>(k) + e.a * g.str[e.i] + e.b * g.str[e.j];
}

// Whether the edge between cells k and q (q across edge e) is pinched: the
// two cells beside it are both slower than k and q.
inline bool pinched(const Grid& g, idx k, i8 q, const EdgeStep& e) {
    const Node* nd = g.node.data();
    const r4 side = std::min(nd[k + e.a * g.str[e.i]].s, nd[k + e.b * g.str[e.j]].s);
    const r4 pair = std::max(nd[k].s, nd[q].s);
    return side > pair && contrasted(side, pair);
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
r8 update(const Grid& g, idx k) {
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
        r8 best = inf;
        int dir = 0;
        if ((lo & kHas1) && (nd[k - st].bits & kDone) && nd[k - st].t < best) { best = nd[k - st].t; dir = -1; }
        if ((hi & kHas1) && (nd[k + st].bits & kDone) && nd[k + st].t < best) { best = nd[k + st].t; dir = 1; }
        if (dir == 0) continue;
        const std::uint32_t side = dir < 0 ? lo : hi;
        const i8 q1 = static_cast<i8>(k) + dir * st, q2 = q1 + dir * st;
        across[m] = (side & kAcross1) != 0;
        const bool two = (side & kHas2) && (nd[q2].bits & kDone) && nd[q2].t <= best && !across[m] && !(side & kAcross2);
        tb[m] = best;
        sa[m] = nd[q1].s;
        if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - nd[q2].t) / 3.0; }
        else { alpha[m] = 1.0; beta[m] = best; }
        ++m;
    }
    r8 v = eik_upwind::root(alpha, beta, tb, sa, across, m, sk, g.h);
    if (!(nb & kPinch)) return v;
    // Across a pinched edge, the step to the neighbour there runs through the
    // edge: h sqrt 2 at the two cells' mean slowness.  With the face
    // neighbours on the node's side, such neighbours span the layer's plane;
    // from two of them, q1 and q2 at offsets p1 and p2 (in steps), the
    // first-order update over the segment between them,
    //   T = min over l in (0, 1) of l t1 + (1 - l) t2 + h s |l p1 + (1 - l) p2|,
    // with s the mean of the node's and the pair's slownesses, where the
    // minimum lies inside the segment and is no earlier than t1 and t2.
    struct Near {
        i4 p[3];
        r8 t, s;
    };
    Near near[18];
    int nn = 0;
    for (int ax = 0; ax < 3; ++ax)
        for (int side = 0; side < 2; ++side) {
            const std::uint32_t bits = nb >> (4 * (2 * ax + side));
            if (!(bits & kHas1) || (bits & kAcross1)) continue;
            const idx q = static_cast<idx>(side ? k + g.str[ax] : k - g.str[ax]);
            if (!(nd[q].bits & kDone)) continue;
            Near& w = near[nn++];
            w = {{0, 0, 0}, nd[q].t, nd[q].s};
            w.p[ax] = side ? 1 : -1;
        }
    const Coords at(g, k);
    for (const EdgeStep& e : kEdges) {
        const i8 q = edge_neighbour(g, k, at.c, e);
        if (q < 0 || !(nd[q].bits & kDone) || !pinched(g, k, q, e)) continue;
        v = std::min(v, nd[q].t + g.h * std::sqrt(2.0) * 0.5 * (sk + nd[q].s));
        Near& w = near[nn++];
        w = {{0, 0, 0}, nd[q].t, nd[q].s};
        w.p[e.i] = e.a;
        w.p[e.j] = e.b;
    }
    for (int i = 0; i < nn; ++i)
        for (int j = i + 1; j < nn; ++j) {
            const Near &n1 = near[i], &n2 = near[j];
            r8 aa = 0, ab = 0, bb = 0;  // a = p1 - p2, b = p2
            for (int c = 0; c < 3; ++c) {
                const r8 ac = n1.p[c] - n2.p[c], bc = n2.p[c];
                aa += ac * ac;
                ab += ac * bc;
                bb += bc * bc;
            }
            const r8 dd = aa * bb - ab * ab;
            if (aa > 3.0 || dd < 1e-12) continue;  // not a small triangle round the node
            const r8 sig = g.h * (0.5 * sk + 0.25 * (n1.s + n2.s)), r = -(n1.t - n2.t) / sig;
            if (r * r >= aa) continue;
            const r8 u = std::copysign(std::fabs(r) * std::sqrt(dd / (aa - r * r)), r), l = (u - ab) / aa;
            if (!(l > 0.0 && l < 1.0)) continue;
            const r8 root = n2.t + l * (n1.t - n2.t) + sig * std::sqrt(aa * l * l + 2.0 * ab * l + bb);
            if (root >= std::max(n1.t, n2.t)) v = std::min(v, root);
        }
    return v;
}

// The lowered nodes not yet accepted, earliest (time, index) on top: a
// binary heap of (time, index) with each node's place in it, so a node
// lowered again moves up in place.
struct Heap {
    struct Item {
        r8 t;
        idx k;
    };
    static constexpr idx kNone = ~idx(0);
    std::vector<Item> a;
    std::vector<idx> pos;
    static bool less(const Item& x, const Item& y) { return x.t < y.t || (x.t == y.t && x.k < y.k); }
    bool empty() const { return a.empty(); }
    void place(std::size_t i, const Item& it) {
        a[i] = it;
        pos[it.k] = static_cast<idx>(i);
    }
    void up(std::size_t i, const Item it) {
        while (i > 0) {
            const std::size_t p = (i - 1) / 2;
            if (!less(it, a[p])) break;
            place(i, a[p]);
            i = p;
        }
        place(i, it);
    }
    void set(idx k, r8 t) {
        if (pos[k] == kNone) {
            a.push_back({t, k});
            up(a.size() - 1, {t, k});
        } else up(pos[k], {t, k});
    }
    idx pop() {
        const idx top = a[0].k;
        pos[top] = kNone;
        const Item last = a.back();
        a.pop_back();
        const std::size_t n = a.size();
        if (n == 0) return top;
        std::size_t i = 0;
        for (;;) {
            std::size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && less(a[c + 1], a[c])) ++c;
            if (!less(a[c], last)) break;
            place(i, a[c]);
            i = c;
        }
        place(i, last);
        return top;
    }
};

// The nodes with finite times in increasing (time, index) order: a stable
// radix sort over nodes in index order on the upper 32 bits of the times'
// patterns (ordered as unsigned integers once the sign is folded in; -0
// taken as +0), then each run of equal upper bits put in full order.
std::unique_ptr<idx[]> ordered(const std::vector<Node>& node, std::size_t& n) {
    const Node* nd = node.data();
    auto key64 = [&](idx k) {
        std::uint64_t u;
        const r8 v = nd[k].t + 0.0;
        std::memcpy(&u, &v, sizeof u);
        return u >> 63 ? ~u : u | (std::uint64_t(1) << 63);
    };
    n = 0;
    for (const Node& v : node) n += std::isfinite(v.t);
    // Scratch left uninitialised: every element is written before it is read.
    std::unique_ptr<std::uint32_t[]> key(new std::uint32_t[n]), key2(new std::uint32_t[n]);
    std::unique_ptr<idx[]> id(new idx[n]), id2(new idx[n]);
    for (std::size_t k = 0, i = 0; k < node.size(); ++k)
        if (std::isfinite(nd[k].t)) {
            key[i] = static_cast<std::uint32_t>(key64(static_cast<idx>(k)) >> 32);
            id[i++] = static_cast<idx>(k);
        }
    constexpr int kBits = 11;
    std::vector<std::size_t> count(std::size_t(1) << kBits);
    for (int shift = 0; shift < 32; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        const std::uint32_t mask = (1u << kBits) - 1;
        for (std::size_t i = 0; i < n; ++i) ++count[(key[i] >> shift) & mask];
        if (n == 0 || count[(key[0] >> shift) & mask] == n) continue;
        std::size_t sum = 0;
        for (auto& c : count) { const std::size_t c0 = c; c = sum; sum += c0; }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = count[(key[i] >> shift) & mask]++;
            key2[p] = key[i];
            id2[p] = id[i];
        }
        key.swap(key2);
        id.swap(id2);
    }
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && key[j] == key[i]) ++j;
        for (std::size_t a = i + 1; a < j; ++a) {
            const idx k = id[a];
            const r8 tk = nd[k].t;
            std::size_t b = a;
            for (; b > i && (tk < nd[id[b - 1]].t || (tk == nd[id[b - 1]].t && k < id[b - 1])); --b) id[b] = id[b - 1];
            id[b] = k;
        }
        i = j;
    }
    return id;
}

// Fast marching over g from the nodes' times: given nodes keep theirs, every
// other finite time is an upper bound.  Nodes are accepted in increasing
// (time, index) order: the next of the initial order unless a lowered node
// in the heap comes first.
void march(Grid& g, Heap& heap) {
    std::size_t nord = 0;
    const std::unique_ptr<idx[]> order = ordered(g.node, nord);
    Node* nd = g.node.data();
    for (Node& v : g.node) v.bits &= ~(kDone | kLowered);
    // The heap's places once the order is built (the sort's scratch is gone).
    heap.pos.assign(g.node.size(), Heap::kNone);
    std::size_t next = 0;
    for (;;) {
        while (next < nord && (nd[order[next]].bits & (kDone | kLowered))) ++next;
        idx k;
        if (next < nord && (heap.empty() || Heap::less({nd[order[next]].t, order[next]}, heap.a[0]))) k = order[next++];
        else if (!heap.empty()) k = heap.pop();
        else break;
        nd[k].bits |= kDone;
        const std::uint32_t nb = nd[k].bits;
        auto relax = [&](idx q) {
            if (nd[q].bits & (kDone | kGiven)) return;
            const r8 v = update(g, q);
            if (v < nd[q].t) {
                nd[q].t = v;
                nd[q].bits |= kLowered;
                heap.set(q, v);
            }
        };
        for (int d = 0; d < 6; ++d) {
            if (!((nb >> (4 * d)) & kHas1)) continue;
            const i8 st = g.str[d >> 1];
            relax(static_cast<idx>(d & 1 ? k + st : k - st));
        }
        if (nb & kPinch) {
            const Coords at(g, k);
            for (const EdgeStep& e : kEdges) {
                const i8 q = edge_neighbour(g, k, at.c, e);
                if (q >= 0 && pinched(g, k, q, e)) relax(static_cast<idx>(q));
            }
        }
    }
    std::vector<idx>().swap(heap.pos);
}

}  // namespace

void settle(View<const r4, 3> s, View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h, const std::vector<unsigned char>& given) {
    const std::size_t n = static_cast<std::size_t>(nz) * ny * nx;
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle3d", "grid of ", nz, " x ", ny, " x ", nx, " nodes exceeds the 32-bit node index");
    Grid g{static_cast<r8>(h), {1, nz, static_cast<i8>(nz) * ny}, std::vector<Node>(n), {nz, ny, nx}};
    Node* nd = g.node.data();
    const i4 ext[3] = {nz, ny, nx};
    auto at = [&](i4 iz, i4 iy, i4 ix) { return static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * ((iy - 1) + static_cast<std::size_t>(ny) * (ix - 1)); };
    // 1. The causal march from the given nodes alone.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = at(iz, iy, ix);
                nd[k].s = s(iz, iy, ix);
                nd[k].t = given[k] ? static_cast<r8>(t(iz, iy, ix)) : std::numeric_limits<r8>::infinity();
            }
    // Neighbour bits: which neighbours exist and which lie across an interface.
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iy = 0; iy < ny; ++iy)
            for (i4 iz = 0; iz < nz; ++iz) {
                const std::size_t k = at(iz + 1, iy + 1, ix + 1);
                const i4 c[3] = {iz, iy, ix};
                std::uint32_t bits = given[k] ? kGiven : 0;
                for (int ax = 0; ax < 3; ++ax) {
                    const i8 st = g.str[ax];
                    for (int side = 0; side < 2; ++side) {
                        const int sg = side ? 1 : -1;
                        std::uint32_t b = 0;
                        if (side ? c[ax] < ext[ax] - 1 : c[ax] > 0) {
                            b |= kHas1;
                            if (contrasted(nd[k].s, nd[k + sg * st].s)) b |= kAcross1;
                            if (side ? c[ax] < ext[ax] - 2 : c[ax] > 1) {
                                b |= kHas2;
                                if (contrasted(nd[k].s, nd[k + 2 * sg * st].s)) b |= kAcross2;
                            }
                        }
                        bits |= b << (4 * (2 * ax + side));
                    }
                }
                nd[k].bits = bits;
            }
    // Pinched edges, only where a face neighbour lies across an interface.
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iy = 0; iy < ny; ++iy)
            for (i4 iz = 0; iz < nz; ++iz) {
                const idx k = static_cast<idx>(at(iz + 1, iy + 1, ix + 1));
                constexpr std::uint32_t across = kAcross1 * 0x111111u;
                if (!(nd[k].bits & across)) continue;
                const i8 c[3] = {iz, iy, ix};
                for (const EdgeStep& e : kEdges) {
                    const i8 q = edge_neighbour(g, k, c, e);
                    if (q >= 0 && pinched(g, k, q, e)) {
                        nd[k].bits |= kPinch;
                        break;
                    }
                }
            }
    Heap heap;
    march(g, heap);
    // 2. Pass times clamped to the causal ones: raised when clearly earlier,
    // lowered when later.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = at(iz, iy, ix);
                if (given[k]) continue;
                const r8 pass = t(iz, iy, ix), causal = nd[k].t;
                nd[k].t = pass < causal - kEarly * g.h * static_cast<r8>(nd[k].s) ? causal : std::min(pass, causal);
            }
    // 3. The march again, every time an upper bound.
    march(g, heap);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = at(iz, iy, ix);
                if (!given[k]) t(iz, iy, ix) = static_cast<r4>(nd[k].t);
            }
}

}  // namespace eik_settle3d
