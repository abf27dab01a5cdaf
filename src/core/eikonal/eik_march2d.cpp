#include "eik_march2d.hpp"

namespace eik_march2d {

using kstr::View;

namespace {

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
// of line, so that the update's common path stays compact.
[[gnu::noinline]] double across_root(const Axes& a, double sk, double h) {
    const double alpha[2] = {a.two[0] ? eik_upwind::kSecondWeight : 1.0, a.two[1] ? eik_upwind::kSecondWeight : 1.0};
    return eik_upwind::root(alpha, a.beta, a.tb, a.sa, a.across, 2, sk, h);
}
[[gnu::noinline]] double one_sided(const Axes& a, double sk, double h) {
    return std::min(plain_root1(a, 0, sk, h), plain_root1(a, 1, sk, h));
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
double march_update(const Node* p, std::ptrdiff_t w, double h) {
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

// The march's arrays, kept from call to call on each thread.
struct Work {
    Grid g;
    // The nodes' slownesses and contrast bits hold for the medium of this
    // build number (0: none).
    std::uint64_t medium = 0;
};
thread_local Work work;

}  // namespace

int relax(const Grid& g, idx k, eik_heap::Item* lowered) {
    const Node* pk = g.node.data() + k;
    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(g.w), off[4] = {-1, 1, -w, w};
    int n = 0;
    for (const std::ptrdiff_t o : off) {
        const Node* q = pk + o;
        if (q->flag & (kDone | kGiven | kOut)) continue;
        const double v = march_update(q, w, g.h);
        if (v < kInf) lowered[n++] = eik_heap::item(static_cast<float>(v), static_cast<idx>(static_cast<std::ptrdiff_t>(k) + o));
    }
    return n;
}

Grid& prepare(const eik_medium::Medium2& m, r4 h, const eik_settle2d::Box& given) {
    static_assert(eik_medium::kPad == 2, "the march's records are padded as its medium");
    const i4 nz = m.nz, nx = m.nx;
    constexpr double inf = std::numeric_limits<double>::infinity();
    Grid& g = work.g;
    g.h = h;
    g.w = static_cast<std::size_t>(nz) + 4;
    const std::size_t w = g.w, n = w * (static_cast<std::size_t>(nx) + 4);
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle2d", "grid of ", nz, " x ", nx, " nodes exceeds the 32-bit node index");
    auto at = [&](i4 iz, i4 ix) { return static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1); };
    g.z1 = std::max(given.z1, 1);
    g.z2 = std::min(given.z2, nz);
    g.x1 = std::max(given.x1, 1);
    g.x2 = std::min(given.x2, nx);
    const i4 z1 = g.z1, z2 = g.z2, x1 = g.x1, x2 = g.x2;
    // The medium of the last call: only the times and flags are reset.
    const bool same = work.medium == m.id && g.node.size() == n;
    work.medium = 0;
    g.node.resize(n);
    Node* nd = g.node.data();
    if (same) {
        for (i4 ix = 1; ix <= nx; ++ix) {
            Node* col = nd + at(1, ix);
            for (i4 iz = 0; iz < nz; ++iz) {
                col[iz].tp = unset;
                col[iz].flag = 0;
            }
        }
        for (i4 ix = x1; ix <= x2; ++ix)
            for (i4 iz = z1; iz <= z2; ++iz) nd[at(iz, ix)].flag = kGiven;
        work.medium = m.id;
        return g;
    }
    // Every node written once: the padding outside, the grid's nodes
    // unreached, then the given ones marked.
    const Node out = {eik_speed::TimeOrPlace::of_time(inf), 0.0f, kOut, 0};
    std::fill(nd, nd + 2 * w, out);
    std::fill(nd + w * (static_cast<std::size_t>(nx) + 2), nd + n, out);
    for (i4 ix = 1; ix <= nx; ++ix) {
        Node* col = nd + at(1, ix);
        col[-2] = col[-1] = col[nz] = col[nz + 1] = out;
        const std::uint16_t* cc = m.cut.data() + at(1, ix);
        for (i4 iz = 0; iz < nz; ++iz) col[iz] = {unset, m.s[at(iz + 1, ix)], 0, static_cast<unsigned char>(cc[iz])};
    }
    for (i4 ix = x1; ix <= x2; ++ix)
        for (i4 iz = z1; iz <= z2; ++iz) nd[at(iz, ix)].flag = kGiven;
    work.medium = m.id;
    return g;
}

}  // namespace eik_march2d
