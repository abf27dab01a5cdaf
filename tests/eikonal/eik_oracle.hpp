// Independent first-arrival oracles for the contrast tests: closed forms for
// two half-spaces, and a first-order fast-marching solver (double precision,
// binary heap) for everything else, run on a finer grid, optionally started
// from upper bounds such as straight-ray times.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "kstr_base.hpp"

namespace eik_oracle {

using kstr::i4;
using kstr::i8;
using kstr::r8;

// First arrival between a source at distance ds > 0 from a plane interface in
// velocity v1 and a receiver at distance dr from it, lateral offset x; the
// receiver lies on the source's side (same = true) or in velocity v2 > v1
// beyond the interface.  Same side: the direct wave or the head wave; across:
// the refracted ray, found by golden-section search of the crossing point.
inline r8 two_halfspace_time(r8 v1, r8 v2, r8 ds, r8 dr, r8 x, bool same) {
    if (same) {
        const r8 direct = std::hypot(x, ds - dr) / v1;
        const r8 sc = v1 / v2, cc = std::sqrt(1.0 - sc * sc);
        if (x >= (ds + dr) * sc / cc) return std::min(direct, x / v2 + (ds + dr) * cc / v1);
        return direct;
    }
    auto f = [&](r8 a) { return std::hypot(ds, a) / v1 + std::hypot(dr, x - a) / v2; };
    r8 lo = 0.0, hi = x;
    const r8 g = 0.5 * (std::sqrt(5.0) - 1.0);
    for (int k = 0; k < 200 && hi - lo > 1e-10; ++k) {
        const r8 a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (f(a) < f(b)) hi = b;
        else lo = a;
    }
    return f(0.5 * (lo + hi));
}

// First-order fast marching on an (nz, ny, nx) grid of step h (ny = 1 for 2D),
// depth fastest.  Nodes with a finite t on entry have given times (frozen or
// upper bounds, see Grid::frozen); every other node is computed by the upwind update
// sum over axes of max(T - t_axis, 0)^2 = (h s)^2.
struct Grid {
    i4 nz = 0, ny = 1, nx = 0;
    r8 h = 0;
    std::vector<r8> s, t;
    // Given times: boundary data when frozen (1), otherwise upper bounds that
    // the march may lower (0).  Empty: every given time is frozen.
    std::vector<char> frozen;
    i8 at(i4 iz, i4 iy, i4 ix) const { return (iz - 1) + static_cast<i8>(nz) * ((iy - 1) + static_cast<i8>(ny) * (ix - 1)); }
    void resize() {
        s.assign(static_cast<std::size_t>(nz) * ny * nx, 0.0);
        t.assign(s.size(), std::numeric_limits<r8>::infinity());
    }
};

// Axes of an (nz, ny, nx) grid, depth fastest: extents, strides, and the
// 1-based coordinate of node k along axis a.
struct Axes {
    std::array<i4, 3> ext;
    std::array<i8, 3> str;
    explicit Axes(const Grid& g) : ext{g.nz, g.ny, g.nx}, str{1, g.nz, static_cast<i8>(g.nz) * g.ny} {}
    i4 coord(i8 k, int a) const { return static_cast<i4>((k / str[a]) % ext[a]) + 1; }
};

// The heap loop of the fast-marching oracles: nodes with a finite time seed
// the heap (frozen ones, see Grid::frozen, accepted at once); then nodes are
// accepted in increasing time, and each lowers its neighbours not yet
// accepted to update(q), which reads done.
template <class Update>
inline void march(Grid& g, std::vector<char>& done, Update&& update) {
    const i8 n = static_cast<i8>(g.t.size());
    using Item = std::pair<r8, i8>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (i8 k = 0; k < n; ++k)
        if (std::isfinite(g.t[k])) {
            heap.push({g.t[k], k});
            if (g.frozen.empty() || g.frozen[k]) done[k] = 2;
        }
    const Axes axes(g);
    const auto& ext = axes.ext;
    const auto& str = axes.str;
    auto coord = [&](i8 k, int a) { return axes.coord(k, a); };
    while (!heap.empty()) {
        const auto [tv, k] = heap.top();
        heap.pop();
        if (done[k] == 1 || tv > g.t[k]) continue;
        done[k] = 1;
        for (int ax = 0; ax < 3; ++ax) {
            if (ext[ax] == 1) continue;
            const i4 c = coord(k, ax);
            for (int sgn : {-1, 1}) {
                if ((sgn < 0 && c == 1) || (sgn > 0 && c == ext[ax])) continue;
                const i8 q = k + sgn * str[ax];
                if (done[q]) continue;
                const r8 v = update(q);
                if (v < g.t[q]) {
                    g.t[q] = v;
                    heap.push({v, q});
                }
            }
        }
    }
}

inline void fast_march(Grid& g) {
    std::vector<char> done(g.t.size(), 0);
    const Axes axes(g);
    const auto& ext = axes.ext;
    const auto& str = axes.str;
    auto coord = [&](i8 k, int a) { return axes.coord(k, a); };
    auto update = [&](i8 k) {
        std::array<r8, 3> a{};
        int m = 0;
        for (int ax = 0; ax < 3; ++ax) {
            if (ext[ax] == 1) continue;
            const i4 c = coord(k, ax);
            r8 v = std::numeric_limits<r8>::infinity();
            if (c > 1 && done[k - str[ax]]) v = std::min(v, g.t[k - str[ax]]);
            if (c < ext[ax] && done[k + str[ax]]) v = std::min(v, g.t[k + str[ax]]);
            if (std::isfinite(v)) a[m++] = v;
        }
        std::sort(a.begin(), a.begin() + m);
        const r8 f = g.h * g.s[k];
        r8 tt = a[0] + f;
        for (int q = 2; q <= m; ++q) {
            if (tt <= a[q - 1]) break;
            r8 sum = 0, sum2 = 0;
            for (int i = 0; i < q; ++i) { sum += a[i]; sum2 += a[i] * a[i]; }
            const r8 disc = sum * sum - q * (sum2 - f * f);
            if (disc < 0) break;
            tt = (sum + std::sqrt(disc)) / q;
        }
        return tt;
    };
    march(g, done, update);
}

// Second-order fast marching on the same grids (2D with ny = 1): along each axis the one-sided
// second-order difference (3 T - 4 t1 + t2) / (2 h) where the two upwind
// nodes are accepted, the time falls toward the second, and the three
// slownesses are within 10 % of each other (no interface between them); the
// first-order difference otherwise.  The step's slowness is the mean of the
// node's and its upwind neighbours' edge means, so an interface between two
// nodes lies halfway.  Given times are frozen or upper bounds, as in fast_march.
inline void fast_march2(Grid& g) {
    std::vector<char> done(g.t.size(), 0);
    const Axes axes(g);
    const auto& ext = axes.ext;
    const auto& str = axes.str;
    auto coord = [&](i8 k, int a) { return axes.coord(k, a); };
    auto near = [](r8 a, r8 b) { return a <= 1.1 * b && b <= 1.1 * a; };
    auto update = [&](i8 k) {
        // Per axis: weight alpha and centre beta of alpha (T - beta)^2.
        std::array<r8, 3> alpha{}, beta{}, sb{};
        int m = 0;
        for (int ax = 0; ax < 3; ++ax) {
            if (ext[ax] == 1) continue;
            const i4 c = coord(k, ax);
            r8 best = std::numeric_limits<r8>::infinity();
            int dir = 0;
            if (c > 1 && done[k - str[ax]] && g.t[k - str[ax]] < best) { best = g.t[k - str[ax]]; dir = -1; }
            if (c < ext[ax] && done[k + str[ax]] && g.t[k + str[ax]] < best) { best = g.t[k + str[ax]]; dir = 1; }
            if (dir == 0) continue;
            const i8 q1 = k + dir * str[ax], q2 = k + 2 * dir * str[ax];
            const bool two = (dir < 0 ? c > 2 : c < ext[ax] - 1) && done[q2] && g.t[q2] <= best &&
                             near(g.s[k], g.s[q1]) && near(g.s[k], g.s[q2]);
            if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - g.t[q2]) / 3.0; }
            else { alpha[m] = 1.0; beta[m] = best; }
            sb[m] = g.s[q1];
            ++m;
        }
        for (int i = 1; i < m; ++i)
            for (int j = i; j > 0 && beta[j] < beta[j - 1]; --j) {
                std::swap(beta[j], beta[j - 1]);
                std::swap(alpha[j], alpha[j - 1]);
                std::swap(sb[j], sb[j - 1]);
            }
        r8 a = 0, b = 0, c = 0, ssum = 0, tt = std::numeric_limits<r8>::infinity();
        for (int i = 0; i < m; ++i) {
            if (i > 0 && tt <= beta[i]) break;
            ssum += sb[i];
            const r8 f = g.h * 0.5 * (g.s[k] + ssum / (i + 1)), f2 = f * f;
            a += alpha[i];
            b += alpha[i] * beta[i];
            c += alpha[i] * beta[i] * beta[i];
            const r8 disc = b * b - a * (c - f2);
            if (disc < 0) break;
            tt = (b + std::sqrt(disc)) / a;
        }
        return tt;
    };
    march(g, done, update);
}

// First arrival between points p and q (z, y, x) beside the plane n . x = c
// (n a unit normal): velocity v1 on the side n . x <= c, v2 > v1 beyond.
// Two half-spaces by the closed form above, the fast-side source by
// reciprocity; two points on the fast side see the direct wave.
inline r8 plane_two_halfspace_time(const std::array<r8, 3>& n, r8 c, r8 v1, r8 v2, const std::array<r8, 3>& p,
                                   const std::array<r8, 3>& q) {
    const r8 np = n[0] * p[0] + n[1] * p[1] + n[2] * p[2], nq = n[0] * q[0] + n[1] * q[1] + n[2] * q[2];
    const std::array<r8, 3> d = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const r8 dn = nq - np;
    const r8 lat = std::sqrt(std::max(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - dn * dn, 0.0));
    const bool ps = np <= c, qs = nq <= c;
    if (!ps && !qs) return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / v2;
    if (ps) return two_halfspace_time(v1, v2, std::fabs(c - np), std::fabs(c - nq), lat, qs);
    return two_halfspace_time(v1, v2, std::fabs(c - nq), std::fabs(c - np), lat, false);
}

}  // namespace eik_oracle
