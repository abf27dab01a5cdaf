#include "eik_settle3d.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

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

// The grid of one settle, depth fastest.
struct Grid {
    i4 nz, ny, nx;
    r8 h;
    std::vector<r8> s;
    i8 str[3];
    i4 ext[3];
    i4 coord(i8 k, int a) const { return static_cast<i4>((k / str[a]) % ext[a]); }
};

// The upwind update of node k from its accepted neighbours (the earlier one
// per axis): per axis the one-sided second-order difference
// (3 T - 4 t1 + t2) / 2h where the node two steps back is accepted, earlier,
// and no interface lies between the three nodes, the first-order difference
// otherwise; axes are added in time order while the root lies beyond the
// next one.  The step's slowness is the mean of the node's and its
// neighbours' edge means.  A root earlier than a neighbour it uses is not
// causal: the first-order root then stands.  ck: the node's 0-based indices.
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
r8 update(const Grid& g, const std::vector<r8>& t, const std::vector<unsigned char>& done, i8 k, const i4 (&ck)[3]) {
    constexpr r8 inf = std::numeric_limits<r8>::infinity();
    r8 alpha[3], beta[3], tb[3], sa[3];
    bool across[3];
    int m = 0;
    const r8 sk = g.s[k];
    for (int ax = 0; ax < 3; ++ax) {
        const i4 c = ck[ax];
        const i8 st = g.str[ax];
        r8 best = inf;
        int dir = 0;
        if (c > 0 && done[k - st] && t[k - st] < best) { best = t[k - st]; dir = -1; }
        if (c < g.ext[ax] - 1 && done[k + st] && t[k + st] < best) { best = t[k + st]; dir = 1; }
        if (dir == 0) continue;
        const i8 q1 = k + dir * st, q2 = k + 2 * dir * st;
        across[m] = contrasted(static_cast<r4>(sk), static_cast<r4>(g.s[q1]));
        const bool two = (dir < 0 ? c > 1 : c < g.ext[ax] - 2) && done[q2] && t[q2] <= best && !across[m] &&
                         !contrasted(static_cast<r4>(sk), static_cast<r4>(g.s[q2]));
        tb[m] = best;
        sa[m] = g.s[q1];
        if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - t[q2]) / 3.0; }
        else { alpha[m] = 1.0; beta[m] = best; }
        ++m;
    }
    if (m == 0) return inf;
    // The isotropic update from the axes in `use` (bits), second or first order.
    auto solve = [&](bool second, unsigned use) {
        int ord[3], n = 0;
        r8 key[3];
        for (int i = 0; i < m; ++i) {
            key[i] = second ? beta[i] : tb[i];
            if (use & (1u << i)) ord[n++] = i;
        }
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && key[ord[j]] < key[ord[j - 1]]; --j) std::swap(ord[j], ord[j - 1]);
        r8 a = 0.0, b = 0.0, cc = 0.0, ssum = 0.0, tt = inf, latest = -inf;
        for (int i = 0; i < n; ++i) {
            const int q = ord[i];
            if (i > 0 && tt <= key[q]) break;
            const r8 al = second ? alpha[q] : 1.0;
            ssum += sa[q];
            const r8 f = g.h * 0.5 * (sk + ssum / (i + 1));
            a += al;
            b += al * key[q];
            cc += al * key[q] * key[q];
            const r8 disc = b * b - a * (cc - f * f);
            if (disc < 0.0) break;
            tt = (b + std::sqrt(disc)) / a;
            latest = std::max(latest, tb[q]);
        }
        return tt >= latest ? tt : inf;
    };
    auto best_of = [&](unsigned use) {
        if (use == 0) return inf;
        const r8 v = solve(true, use);
        return std::isfinite(v) ? v : solve(false, use);
    };
    const unsigned all = (1u << m) - 1;
    int ca = -1, nacross = 0;
    for (int i = 0; i < m; ++i)
        if (across[i]) { ca = i; ++nacross; }
    if (nacross != 1 || m == 1) return best_of(all);
    const unsigned own = all & ~(1u << ca);
    const r8 tc = tb[ca], sc = sa[ca], h2 = g.h * g.h;
    auto crossing = [&](bool second) {
        auto residual = [&](r8 T) {
            r8 gg = 0.0;
            for (int i = 0; i < m; ++i) {
                if (!(own & (1u << i))) continue;
                const r8 c = second ? beta[i] : tb[i], al = second ? alpha[i] : 1.0;
                if (c < T) gg += al * (T - c) * (T - c);
            }
            gg /= h2;
            return (T - tc) - 0.5 * g.h * (std::sqrt(std::max(sk * sk - gg, 0.0)) + std::sqrt(std::max(sc * sc - gg, 0.0)));
        };
        r8 lo = tc, hi = tc + 0.5 * g.h * (sk + sc);
        for (int it = 0; it < 60 && hi - lo > 1e-12 * hi; ++it) {
            const r8 mid = 0.5 * (lo + hi);
            if (residual(mid) > 0.0) hi = mid;
            else lo = mid;
        }
        // Causal: no own-side neighbour used is later than the root.
        for (int i = 0; i < m; ++i)
            if ((own & (1u << i)) && (second ? beta[i] : tb[i]) < hi && tb[i] > hi) return inf;
        return hi;
    };
    r8 vc = crossing(true);
    if (!std::isfinite(vc)) vc = crossing(false);
    // The isotropic update over all axes mixes the two sides' slownesses and
    // runs early where the wave leaves the interface near grazing; it stands
    // only where the crossing wave is earlier still.
    const r8 va = best_of(all);
    return std::min(best_of(own), std::isfinite(vc) ? std::max(va, vc) : va);
}

// Fast marching over g from the times t: nodes with `fixed` keep theirs, every
// other finite time is an upper bound.  Nodes are accepted in increasing time.
void march(const Grid& g, std::vector<r8>& t, const std::vector<unsigned char>& fixed) {
    const i8 n = static_cast<i8>(t.size());
    using Item = std::pair<r8, i8>;
    std::vector<Item> items;
    for (i8 k = 0; k < n; ++k)
        if (std::isfinite(t[k])) items.push_back({t[k], k});
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap(std::greater<Item>(), std::move(items));
    std::vector<unsigned char> done(static_cast<std::size_t>(n), 0);
    while (!heap.empty()) {
        const auto [tv, k] = heap.top();
        heap.pop();
        if (done[k] || tv > t[k]) continue;
        done[k] = 1;
        const i4 ck[3] = {g.coord(k, 0), g.coord(k, 1), g.coord(k, 2)};
        for (int ax = 0; ax < 3; ++ax) {
            const i4 c = ck[ax];
            for (int sg : {-1, 1}) {
                if ((sg < 0 && c == 0) || (sg > 0 && c == g.ext[ax] - 1)) continue;
                const i8 q = k + sg * g.str[ax];
                if (done[q] || fixed[q]) continue;
                i4 cq[3] = {ck[0], ck[1], ck[2]};
                cq[ax] += sg;
                const r8 v = update(g, t, done, q, cq);
                if (v < t[q]) {
                    t[q] = v;
                    heap.push({v, q});
                }
            }
        }
    }
}

}  // namespace

void settle(View<const r4, 3> s, View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h, const std::vector<unsigned char>& given) {
    Grid g{nz, ny, nx, static_cast<r8>(h), {}, {1, nz, static_cast<i8>(nz) * ny}, {nz, ny, nx}};
    const std::size_t n = static_cast<std::size_t>(nz) * ny * nx;
    g.s.resize(n);
    std::vector<r8> pass(n);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * ((iy - 1) + static_cast<std::size_t>(ny) * (ix - 1));
                g.s[k] = s(iz, iy, ix);
                pass[k] = t(iz, iy, ix);
            }
    // 1. The causal march from the given nodes alone.
    std::vector<r8> causal(n, std::numeric_limits<r8>::infinity());
    for (std::size_t k = 0; k < n; ++k)
        if (given[k]) causal[k] = pass[k];
    march(g, causal, given);
    // 2. Pass times clamped to the causal ones: raised when clearly earlier,
    // lowered when later.
    for (std::size_t k = 0; k < n; ++k)
        if (!given[k]) pass[k] = pass[k] < causal[k] - kEarly * g.h * g.s[k] ? causal[k] : std::min(pass[k], causal[k]);
    std::vector<r8>().swap(causal);
    // 3. The march again, every time an upper bound.
    march(g, pass, given);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * ((iy - 1) + static_cast<std::size_t>(ny) * (ix - 1));
                if (!given[k]) t(iz, iy, ix) = static_cast<r4>(pass[k]);
            }
}

}  // namespace eik_settle3d
