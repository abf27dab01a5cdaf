#include "eik_settle2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <vector>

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

}  // namespace

i4 settle(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, i4 fixed_row) {
    // Working copies padded by one node on every side (times +inf there).
    const std::size_t w = static_cast<std::size_t>(nz) + 2;
    const std::size_t n = w * (static_cast<std::size_t>(nx) + 2);
    constexpr r4 inf = std::numeric_limits<r4>::infinity();
    std::vector<r4> tw(n, inf), sw(n, 0.0f);
    // need[k]: node k has a neighbour that fell since its last update.
    std::vector<unsigned char> need(n, 0);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix);
            tw[k] = t(iz, ix);
            sw[k] = s(iz, ix);
            need[k] = iz != fixed_row;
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
                    if (!need[k] || iz == fixed_row) continue;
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
