#include "eik_settle2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

#include "eik_upwind.hpp"
#include "module_eikfd2d_dir.hpp"

namespace eik_settle2d {

using kstr::i8;
using kstr::View;

namespace {

// Tolerance of the plane-front fit of a cell's corner times.
constexpr double kFit = 1.1;

// A node falls only by more than this fraction of h s: where the pass is
// right to that level its (higher-order) time stands.
constexpr double kFall = 0.02;
// No interface between two nodes, by the solvers' one contrast rule.
inline bool smooth(r4 a, r4 b) { return !module_eikfd2d_dir::contrasted(a, b); }

// A plane wave refracted at the interface halfway between node P and its
// neighbour b (slowness sb), with the neighbour a on P's side along the
// interface: the slowness p along the interface is the same on both sides,
// T - t_a = h p and T - t_b = h/2 (sqrt(sp^2 - p^2) + sqrt(sb^2 - p^2)).
// Returns T, or +inf when no p in [0, min(sp, sb)] fits (the wave along the
// interface is faster than the slower side allows, or t_a is too late).
inline double refracted(double ta, double tb, double sp, double sb, double h) {
    const double pmax = std::min(sp, sb);
    auto g = [&](double p) {
        return (ta + h * p) - (tb + 0.5 * h * (std::sqrt(std::max(sp * sp - p * p, 0.0)) +
                                               std::sqrt(std::max(sb * sb - p * p, 0.0))));
    };
    if (!(g(0.0) <= 0.0) || !(g(pmax) >= 0.0)) return std::numeric_limits<double>::infinity();
    double lo = 0.0, hi = pmax;
    for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (g(mid) < 0.0) lo = mid;
        else hi = mid;
    }
    return ta + h * hi;
}

// The earliest causal update of node k of the padded working grid (column
// stride w; padding times are +inf), or t[k] when none is earlier.
inline double update(const r4* t, const r4* s, std::size_t k, std::size_t w, double h) {
    const double sp = s[k];
    double best = t[k];
    const std::size_t az[2] = {k - 1, k + 1}, ax[2] = {k - w, k + w};
    double one_z[2], one_x[2];
    for (int j = 0; j < 2; ++j) {
        one_z[j] = static_cast<double>(t[az[j]]) + h * 0.5 * (sp + s[az[j]]);
        one_x[j] = static_cast<double>(t[ax[j]]) + h * 0.5 * (sp + s[ax[j]]);
        best = std::min(best, std::min(one_z[j], one_x[j]));
    }
    for (int jz = 0; jz < 2; ++jz)
        for (int jx = 0; jx < 2; ++jx) {
            const std::size_t a = az[jz], b = ax[jx];
            const double ta = t[a], tb = t[b];
            if (!(ta < best) || !(tb < best)) continue;  // an unknown side or one not earlier
            const double d = ta - tb, hi = std::max(ta, tb);
            const double sa = s[a], sb = s[b];
            const bool smooth_a = smooth(s[k], s[a]), smooth_b = smooth(s[k], s[b]);
            if (smooth_a && !smooth_b) {
                best = std::min(best, refracted(ta, tb, sp, sb, h));
            } else if (smooth_b && !smooth_a) {
                best = std::min(best, refracted(tb, ta, sp, sa, h));
            } else {
                // Both axes, first order, each at its edge's mean slowness:
                // ((T - t_a) / f_a)^2 + ((T - t_b) / f_b)^2 = 1.
                const double fa = one_z[jz] - ta, fb = one_x[jx] - tb;
                const double qa = 1.0 / (fa * fa), qb = 1.0 / (fb * fb);
                const double rad = (qa + qb) - qa * qb * d * d;
                if (rad >= 0.0) {
                    const double v = (qa * ta + qb * tb + std::sqrt(rad)) / (qa + qb);
                    if (v >= hi && v < best) best = v;
                }
            }
            // The cell root from the diagonal node c, inside one medium.
            const std::size_t c = jx == 0 ? a - w : a + w;
            const double tc = t[c];
            if (!smooth_a || !smooth_b || !smooth(s[k], s[c])) continue;
            const double da = ta - tc, db = tb - tc;
            if (!(da >= 0.0) || !(db >= 0.0)) continue;
            const double m = h * 0.25 * ((sp + s[a]) + (static_cast<double>(s[b]) + s[c]));
            const double rc = 2.0 * m * m - d * d;
            if (rc < 0.0 || da * da + db * db > kFit * m * m) continue;
            const double v = tc + std::sqrt(rc);
            if (v >= hi && v <= std::min(one_z[jz], one_x[jx]) && v < best) best = v;
        }
    return best;
}


// ---- The causal march (fast marching in double) ----

// A pass time this many cells (h s of the node) before the causal march is
// not causal and is raised to it.
constexpr double kEarly = 0.3;

using idx = std::uint32_t;

// Node flags: accepted, given (boundary data), outside the grid (padding).
constexpr unsigned char kDone = 1, kGiven = 2, kOut = 4;

// The march's grid, padded by two nodes on every side, depth fastest.
struct Grid {
    double h;
    std::size_t w;  // column stride
    std::vector<r4> s;
    std::vector<unsigned char> flag;
};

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
// below; the own-side update alone stands when earlier.  Infinity with no
// accepted neighbour.
double march_update(const Grid& g, const double* t, std::size_t k) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double alpha[2], beta[2], tb[2], sa[2];
    bool across[2];
    int m = 0;
    const double sk = g.s[k];
    const unsigned char* flag = g.flag.data();
    const std::size_t str[2] = {1, g.w};
    for (int ax = 0; ax < 2; ++ax) {
        const std::size_t st = str[ax];
        double best = inf;
        std::size_t q1 = 0, q2 = 0;
        if ((flag[k - st] & kDone) && t[k - st] < best) { best = t[k - st]; q1 = k - st; q2 = k - 2 * st; }
        if ((flag[k + st] & kDone) && t[k + st] < best) { best = t[k + st]; q1 = k + st; q2 = k + 2 * st; }
        if (q1 == 0) continue;
        across[m] = !smooth(g.s[k], g.s[q1]);
        const bool two = (flag[q2] & kDone) && t[q2] <= best && !across[m] && smooth(g.s[k], g.s[q2]);
        tb[m] = best;
        sa[m] = g.s[q1];
        if (two) { alpha[m] = 2.25; beta[m] = (4.0 * best - t[q2]) / 3.0; }
        else { alpha[m] = 1.0; beta[m] = best; }
        ++m;
    }
    return eik_upwind::root(alpha, beta, tb, sa, across, m, sk, g.h);
}

// Fast marching over g from the given nodes' times t (every other time
// +inf): nodes accepted in increasing (time, index) order from a binary heap
// of (time, node) pairs; a pair whose node has fallen since is skipped.
void march(Grid& g, std::vector<double>& tv) {
    const std::size_t n = tv.size();
    double* t = tv.data();
    unsigned char* flag = g.flag.data();
    using Item = std::pair<double, idx>;
    std::vector<Item> heap;
    for (std::size_t k = 0; k < n; ++k)
        if (std::isfinite(t[k])) heap.push_back({t[k], static_cast<idx>(k)});
    const auto later = std::greater<Item>();
    std::make_heap(heap.begin(), heap.end(), later);
    const std::size_t nbr[2] = {1, g.w};
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const Item top = heap.back();
        heap.pop_back();
        const idx k = top.second;
        if ((flag[k] & kDone) || top.first != t[k]) continue;
        flag[k] |= kDone;
        for (int d = 0; d < 4; ++d) {
            const std::size_t q = d < 2 ? k - nbr[d] : k + nbr[d - 2];
            if (flag[q] & (kDone | kGiven | kOut)) continue;
            const double v = march_update(g, t, q);
            if (v < t[q]) {
                t[q] = v;
                heap.push_back({v, static_cast<idx>(q)});
                std::push_heap(heap.begin(), heap.end(), later);
            }
        }
    }
}

// The causal guard: a march from the given nodes alone; every pass time more
// than kEarly cells before it is raised to it, a later one lowered; then the
// march again from those times as upper bounds.
void guard(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given) {
    Grid g;
    g.h = h;
    g.w = static_cast<std::size_t>(nz) + 4;
    const std::size_t n = g.w * (static_cast<std::size_t>(nx) + 4);
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle2d", "grid of ", nz, " x ", nx, " nodes exceeds the 32-bit node index");
    g.s.assign(n, 0.0f);
    g.flag.assign(n, kOut);
    std::vector<double> tt(n, std::numeric_limits<double>::infinity());
    auto at = [&](i4 iz, i4 ix) { return static_cast<std::size_t>(iz + 1) + g.w * static_cast<std::size_t>(ix + 1); };
    auto is_given = [&](i4 iz, i4 ix) { return iz >= given.z1 && iz <= given.z2 && ix >= given.x1 && ix <= given.x2; };
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = at(iz, ix);
            g.s[k] = s(iz, ix);
            g.flag[k] = is_given(iz, ix) ? kGiven : 0;
            if (is_given(iz, ix)) tt[k] = t(iz, ix);
        }
    march(g, tt);
    // Raised only: a later pass time is left to the decrease-only sweeps,
    // which keep the pass's higher-order times where they are right.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            if (is_given(iz, ix)) continue;
            const std::size_t k = at(iz, ix);
            const double causal = tt[k];
            if (t(iz, ix) < causal - kEarly * g.h * static_cast<double>(g.s[k])) t(iz, ix) = static_cast<r4>(causal);
        }
}

}  // namespace

i4 settle(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given) {
    const Box b{std::max(given.z1, 1), std::min(given.z2, nz), std::max(given.x1, 1), std::min(given.x2, nx)};
    guard(s, t, nz, nx, h, b);
    // The decrease-only sweeps, the given nodes kept.
    // Working copies padded by one node on every side (times +inf there).
    const std::size_t w = static_cast<std::size_t>(nz) + 2;
    const std::size_t n = w * (static_cast<std::size_t>(nx) + 2);
    constexpr r4 inf = std::numeric_limits<r4>::infinity();
    std::vector<r4> tw(n, inf), sw(n, 0.0f);
    // need[k]: node k has a neighbour that fell since its last update.
    std::vector<unsigned char> need(n, 0), fixed(n, 1);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix);
            tw[k] = t(iz, ix);
            sw[k] = s(iz, ix);
            fixed[k] = iz >= b.z1 && iz <= b.z2 && ix >= b.x1 && ix <= b.x2;
            need[k] = !fixed[k];
        }
    const double hd = h;
    i4 sweeps = 0;
    bool fell = true;
    // Rounds of the four orders; a bound on the rounds keeps a
    // pathological grid from cycling on rounding (every fall is a strict
    // 32-bit decrease).
    const i4 max_rounds = 4 * (nz + nx);
    for (i4 round = 0; fell && round < max_rounds; ++round) {
        fell = false;
        for (int order = 0; order < 4; ++order) {
            ++sweeps;
            const bool zup = (order & 1) == 0, xup = order < 2;
            for (i4 jx = 1; jx <= nx; ++jx) {
                const i4 ix = xup ? jx : nx + 1 - jx;
                for (i4 jz = 1; jz <= nz; ++jz) {
                    const i4 iz = zup ? jz : nz + 1 - jz;
                    const std::size_t k = static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix);
                    if (!need[k] || fixed[k]) continue;
                    need[k] = 0;
                    const r4 v = static_cast<r4>(update(tw.data(), sw.data(), k, w, hd));
                    if (!(v < tw[k] - static_cast<r4>(kFall * hd * sw[k]))) continue;
                    tw[k] = v;
                    fell = true;
                    for (std::size_t q : {k - 1, k + 1, k - w, k + w, k - w - 1, k - w + 1, k + w - 1, k + w + 1})
                        need[q] = 1;
                }
            }
        }
    }
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r4 v = tw[static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix)];
            if (v < t(iz, ix)) t(iz, ix) = v;
        }
    return sweeps;
}

}  // namespace eik_settle2d
