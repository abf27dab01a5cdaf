#include "eik_settle2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <vector>

namespace eik_settle2d {

using kstr::i8;
using kstr::View;

namespace {

// Tolerance of the plane-front fit of a cell's corner times.
constexpr double kFit = 1.1;
// Neighbouring slownesses differing by more than this mark an interface
// (the solvers' contrast rule).
constexpr double kContrast = 1.1;
inline bool smooth(double a, double b) { return !(a > kContrast * b) && !(b > kContrast * a); }

// One side of node k along one axis: the neighbour n1 (time t1, slowness
// s1) and, where the node beyond it is earlier still and no interface lies
// between them, the second-order difference (3 T - 4 t1 + t2) / 2 written as
// alpha (T - tau).
struct Side {
    double t1, s1, alpha, tau, one;
    bool second;
};
inline Side side(const r4* t, const r4* s, std::size_t k, std::ptrdiff_t step, double sp, double h) {
    Side d;
    const std::size_t n1 = k + step, n2 = k + 2 * step;
    d.t1 = t[n1];
    d.s1 = s[n1];
    const double t2 = t[n2];
    d.second = t2 <= d.t1 && smooth(sp, d.s1) && smooth(d.s1, s[n2]);
    if (d.second) {
        d.alpha = 1.5;
        d.tau = (4.0 * d.t1 - t2) / 3.0;
        d.one = d.tau + h * sp / 1.5;
    } else {
        d.alpha = 1.0;
        d.tau = d.t1;
        d.one = d.t1 + h * 0.5 * (sp + d.s1);
    }
    return d;
}

// The earliest causal update of node k of the padded working grid (column
// stride w; padding times are +inf), or t[k] when none is earlier.
inline double update(const r4* t, const r4* s, std::size_t k, std::size_t w, double h) {
    const double sp = s[k];
    double best = t[k];
    const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(w);
    const Side z[2] = {side(t, s, k, -1, sp, h), side(t, s, k, 1, sp, h)};
    const Side x[2] = {side(t, s, k, -sw, sp, h), side(t, s, k, sw, sp, h)};
    for (int j = 0; j < 2; ++j) best = std::min(best, std::min(z[j].one, x[j].one));
    for (int jz = 0; jz < 2; ++jz)
        for (int jx = 0; jx < 2; ++jx) {
            const Side& a = z[jz];
            const Side& b = x[jx];
            if (!(a.t1 < best) || !(b.t1 < best)) continue;  // an unknown side or one not earlier
            // Both axes: alpha_a^2 (T - tau_a)^2 + alpha_b^2 (T - tau_b)^2 = f^2.
            const double f = a.second && b.second ? h * sp : h * (0.5 * sp + 0.25 * (a.s1 + b.s1));
            const double qa = a.alpha * a.alpha, qb = b.alpha * b.alpha;
            const double d = a.tau - b.tau;
            const double rad = (qa + qb) * f * f - qa * qb * d * d;
            if (rad >= 0.0) {
                const double v = (qa * a.tau + qb * b.tau + std::sqrt(rad)) / (qa + qb);
                if (v >= std::max(a.tau, b.tau) && v < best) best = v;
            }
            // The cell root from the diagonal node c.
            const std::size_t c = k + (jz == 0 ? -1 : 1) + (jx == 0 ? -sw : sw);
            const double tc = t[c];
            const double da = a.t1 - tc, db = b.t1 - tc;
            if (!(da >= 0.0) || !(db >= 0.0)) continue;
            const double m = h * 0.25 * ((sp + a.s1) + (b.s1 + static_cast<double>(s[c])));
            const double e = a.t1 - b.t1;
            const double rc = 2.0 * m * m - e * e;
            if (rc < 0.0 || da * da + db * db > kFit * m * m) continue;
            const double v = tc + std::sqrt(rc);
            const double one = std::min(a.t1 + h * 0.5 * (sp + a.s1), b.t1 + h * 0.5 * (sp + b.s1));
            if (v >= std::max(a.t1, b.t1) && v <= one && v < best) best = v;
        }
    return best;
}

}  // namespace

i4 settle(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, i4 fixed_row) {
    // Working copies padded by two nodes on every side (times +inf there).
    const std::size_t w = static_cast<std::size_t>(nz) + 4;
    const std::size_t n = w * (static_cast<std::size_t>(nx) + 4);
    constexpr r4 inf = std::numeric_limits<r4>::infinity();
    std::vector<r4> tw(n, inf), sw(n, 0.0f);
    // need[k]: node k has a neighbour that fell since its last update.
    std::vector<unsigned char> need(n, 0);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1);
            tw[k] = t(iz, ix);
            sw[k] = s(iz, ix);
            need[k] = iz != fixed_row;
        }
    const double hd = h;
    i4 sweeps = 0;
    bool fell = true;
    // Rounds of the four orders; a bound on the rounds keeps a pathological
    // grid from cycling on rounding (every fall is a strict 32-bit decrease).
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
                    const std::size_t k = static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1);
                    if (!need[k] || iz == fixed_row) continue;
                    need[k] = 0;
                    const r4 v = static_cast<r4>(update(tw.data(), sw.data(), k, w, hd));
                    if (!(v < tw[k])) continue;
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
            const r4 v = tw[static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1)];
            if (v < t(iz, ix)) t(iz, ix) = v;
        }
    return sweeps;
}

}  // namespace eik_settle2d
