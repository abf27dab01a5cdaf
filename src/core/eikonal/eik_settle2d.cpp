#include "eik_settle2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "eik_march2d.hpp"
#include "eik_medium.hpp"
#include "eik_upwind.hpp"
#include "module_eikfd2d_dir.hpp"

namespace eik_settle2d {

using kstr::i8;
using kstr::View;

namespace {

// Tolerance of the plane-front fit of a cell's corner times.
constexpr double kFit = 1.1;

// A quadrant's diagonal node this many cells (h s) before both its axis
// nodes has passed one front on to both: corners that bend the wrong way
// there are the staircase of an interface beside it (the front keeps the
// faster side's times), not two fronts meeting.
constexpr double kLead = 0.35;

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
    // For p in [0, pmax] the squares' differences are never below 0 (the
    // products round monotonically).
    auto g = [&](double p) {
        return (ta + h * p) - (tb + 0.5 * h * (std::sqrt(sp * sp - p * p) + std::sqrt(sb * sb - p * p)));
    };
    if (!(g(0.0) <= 0.0) || !(g(pmax) >= 0.0)) return std::numeric_limits<double>::infinity();
    double lo = 0.0, hi = pmax;
    for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        const bool last = mid == lo || mid == hi;  // then no later step moves lo or hi
        if (g(mid) < 0.0) lo = mid;
        else hi = mid;
        if (last) break;
    }
    return ta + h * hi;
}

// Rays reach at most this many steps along an axis from their origin (a
// bound on the cost of a walk; the tests' grids lie well inside it).
constexpr long kReach = 256;

// An origin of straight rays: a node k, or (kCorner | k) the corner of the
// cells of nodes k, k + 1, k + w, k + w + 1, where rays bend round an
// interface's steps, leave it as head waves or refract through it.
constexpr std::uint32_t kCorner = 1u << 31;

// A point in half steps: nodes at even coordinates, cell corners at odd ones.
struct Pt {
    long z, x;
};
// The cell (node) a segment from p toward q enters first, along one axis in
// half steps: a node's own, or past a corner the one on q's side.
// (p + 1) / 2 or (p - 1) / 2 = p >> 1 for p odd, p / 2 = p >> 1 for p even.
inline long first_cell(long p, long q) { return (p >> 1) + (p & static_cast<long>(q > p)); }

// Which boxes of nodes hold one slowness: summed counts of the neighbouring
// pairs that differ, along depth and along x, over the padded grid.
struct Uniform {
    std::size_t w = 0;
    std::size_t quotient(std::size_t k) const { return k / w; }
    std::vector<std::int32_t> dz, dx;  // (w + 1)-strided sums from node (0, 0)
    void build(const r4* s, std::size_t nzp, std::size_t nxp) {
        w = nzp;
        const std::size_t sw = nzp + 1;
        dz.resize(sw * (nxp + 1));
        dx.resize(sw * (nxp + 1));
        std::fill(dz.begin(), dz.begin() + static_cast<std::ptrdiff_t>(sw), 0);
        std::fill(dx.begin(), dx.begin() + static_cast<std::ptrdiff_t>(sw), 0);
        // Column by column: the previous column's sums plus this column's
        // running count.
        for (std::size_t ix = 0; ix < nxp; ++ix) {
            const r4* c = s + nzp * ix;
            std::int32_t* oz = dz.data() + sw * (ix + 1);
            std::int32_t* ox = dx.data() + sw * (ix + 1);
            const std::int32_t* pz = oz - sw;
            const std::int32_t* px = ox - sw;
            oz[0] = ox[0] = 0;
            for (std::size_t iz = 0; iz + 1 < nzp; ++iz) oz[iz + 1] = c[iz] != c[iz + 1];
            oz[nzp] = 0;
            if (ix + 1 < nxp)
                for (std::size_t iz = 0; iz < nzp; ++iz) ox[iz + 1] = c[iz] != c[iz + nzp];
            else
                std::fill(ox + 1, ox + nzp + 1, 0);
            std::int32_t rz = 0, rx = 0;
            for (std::size_t iz = 1; iz <= nzp; ++iz) {
                rz += oz[iz];
                rx += ox[iz];
                oz[iz] = rz + pz[iz];
                ox[iz] = rx + px[iz];
            }
        }
    }
    static std::int32_t sum(const std::vector<std::int32_t>& a, std::size_t sw, long z1, long z2, long x1, long x2) {
        if (z2 < z1 || x2 < x1) return 0;
        auto at = [&](long z, long x) { return a[static_cast<std::size_t>(z) + sw * static_cast<std::size_t>(x)]; };
        return at(z2 + 1, x2 + 1) - at(z1, x2 + 1) - at(z2 + 1, x1) + at(z1, x1);
    }
    // Whether the nodes of the box with corners (za, xa) and (zb, xb) share
    // one slowness.
    bool one(long za, long xa, long zb, long xb) const {
        const long z1 = std::min(za, zb), z2 = std::max(za, zb), x1 = std::min(xa, xb), x2 = std::max(xa, xb);
        const std::size_t sw = w + 1;
        return sum(dz, sw, z1, z2 - 1, x1, x2) == 0 && sum(dx, sw, z1, z2, x1, x2 - 1) == 0;
    }
};

// The point of origin o.
inline Pt point(std::uint32_t o, const Uniform& u) {
    const std::size_t k = o & ~kCorner, x = u.quotient(k);
    const long odd = static_cast<long>(o >> 31);
    return {2 * static_cast<long>(k - x * u.w) + odd, 2 * static_cast<long>(x) + odd};
}

// Time along the straight segment from p to q (not both corners on one grid
// line) through the model the nodes sample (each node's slowness holds on
// the square of side h round it), or +inf past the reach.  A segment through
// a corner passes from a cell to the diagonal one whatever the two beside
// them hold: two fast cells that meet at a corner (a thin dipping layer, a
// checkerboard) carry the first arrival through it.  A time along a path is
// never before the first arrival.  Each stretch of one slowness is summed
// once, and past an interface the walk ends where the box of cells left to
// the end holds the current one's slowness.  The time to + path is returned;
// a walk whose partial time plus a lower bound of the rest already exceeds
// limit ends there with +inf: the rest at the least slowness smin, but for
// its last stretch of length calm at se (the square of equal slowness round
// the end node), less a margin over the walk's rounding, so a result at most
// limit is the same bits.  The bound is taken at each interface crossed and
// at changes of slowness an eighth of the way or more after the last one (a
// bound taken less often ends fewer walks early, never another result).
// len: |q - p| in half steps.
inline double ray_time(const Uniform& u, const r4* s, double smin, double to, Pt p, Pt q, double len, std::size_t w,
                       double h, double limit, double calm = 0.0, double se = 0.0) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const long dz = q.z - p.z, dx = q.x - p.x;
    const long az = std::labs(dz), ax = std::labs(dx);
    if (std::max(az, ax) > 2 * kReach) return inf;
    const long sz = dz > 0 ? 1 : -1, sx = dx > 0 ? 1 : -1;
    const std::ptrdiff_t stz = sz, stx = sx * static_cast<std::ptrdiff_t>(w);
    // The first and last cells; the cell boundaries (odd coordinates)
    // crossed lie at half steps ez, ex, ez + 2, ... from p, short of q.
    const long cz = first_cell(p.z, q.z), cx = first_cell(p.x, q.x);
    const long lz = first_cell(q.z, p.z), lx = first_cell(q.x, p.x);
    std::size_t c = static_cast<std::size_t>(cz) + w * static_cast<std::size_t>(cx);
    const long ez = (p.z & 1) ? 2 : 1, ex = (p.x & 1) ? 2 : 1;
    r4 sc = s[c];
    double tprev = 0.0, sum = 0.0;
    if (!u.one(cz, cx, lz, lx)) {
        const double fe = calm / (0.5 * h * len);  // the last stretch, as a fraction
        // The boundaries compared in integers, ez / az against ex / ax as
        // kz = ez ax against kx = ex az (a tie crosses a corner), those short
        // of q below end = az ax; along an axis (ax or az 0) the other one's
        // keys are ez or ex against az or ax.  A boundary's fraction of the
        // way is its key / end, the same quotient.
        constexpr long never = std::numeric_limits<long>::max() / 2;
        const long end = az && ax ? az * ax : std::max(az, ax);
        const long iz = 2 * (ax ? ax : 1), ix = 2 * (az ? az : 1);
        long kz = az ? ez * (iz / 2) : never, kx = ax ? ex * (ix / 2) : never;
        const double rend = static_cast<double>(end);
        double next = 0.0;
        // A change of slowness on entering cell c past the boundary of key
        // at: 0 to go on, 1 where the rest holds the new slowness, 2 where
        // the walk cannot beat limit.
        auto change = [&](long at, r4 sn) {
            const double t = static_cast<double>(at) / rend;
            sum += static_cast<double>(sc) * (t - tprev);
            tprev = t;
            const bool cross = !smooth(sc, sn);
            if (cross || t >= next) {
                next = t + 0.125;
                const double rest = 1.0 - t, near = std::min(rest, fe);
                if (to + (sum + se * near + smin * (rest - near)) * (1.0 - 1e-9) * 0.5 * h * len > limit) return 2;
            }
            sc = sn;
            if (cross) {
                const std::size_t x = u.quotient(c);
                if (u.one(static_cast<long>(c - x * w), static_cast<long>(x), lz, lx)) return 1;
            }
            return 0;
        };
        // The keys in increasing order, a step along the major axis (the one
        // with more boundaries, the smaller key step im) at a time: before
        // each of its boundaries at most one of the minor axis' (ii >= im),
        // entered first, or at the same key a corner crossed; past the last
        // one at most one more of the minor axis'.
        auto walk = [&](long km, long ki, std::ptrdiff_t stm, std::ptrdiff_t sti, long im, long ii) {
            for (; km < end; km += im) {
                if (ki <= km) {  // a minor boundary first, or a corner
                    c += sti;
                    if (ki < km) {
                        const r4 sn = s[c];
                        if (sn != sc) [[unlikely]]
                            if (const int stop = change(ki, sn)) return stop;
                    }
                    ki += ii;
                }
                c += stm;
                const r4 sn = s[c];
                if (sn != sc) [[unlikely]]
                    if (const int stop = change(km, sn)) return stop;
            }
            // A minor boundary past the last major one, short of end (at most one).
            if (ki < end) {
                c += sti;
                const r4 sn = s[c];
                if (sn != sc) [[unlikely]]
                    return change(ki, sn);
            }
            return 0;
        };
        const int r = az >= ax ? walk(kz, kx, stz, stx, iz, ix) : walk(kx, kz, stx, stz, ix, iz);
        if (r == 2) return inf;
    }
    sum += static_cast<double>(sc) * (1.0 - tprev);
    return to + sum * 0.5 * h * len;
}

// Bits of a node's flags: an interface between it and its neighbour
// k - 1, k + 1, k - w, k + w (bits 0-3), k - w - 1, k - w + 1, k + w - 1,
// k + w + 1 (bits 4-7); the corners k - w - 1, k - 1, k, k - w of its cell
// between cells of two media (bits 8-11).
constexpr unsigned kAxes = 0x0fu;

// What an update reads of a node, in one record: its time (+inf until
// accepted, and on the padding), its slowness, the origin of the ray that
// gave it its time (a given node's is itself), its flags and its radius of
// equal slowness: the radius (in nodes, Chebyshev) of the square of nodes
// round it that share its slowness, so that a segment ending at the node
// runs through that medium for (radius + 1/2) h or its whole length.
struct Site {
    r4 t, s;
    std::uint32_t org;
    std::uint16_t flags, calm;
};

// The rays' state of the march: for every corner the earliest
// time known there (+inf), and in the nodes' flags which corners may be
// origins: those between cells of two media, short of the grid's edge.
struct Rays {
    std::vector<double> tcorner;
    std::vector<std::uint32_t> parent;  // the origin of a corner's time
    double smin = 0.0;  // the least slowness of the grid: a path's time is at least its length times it
    Uniform uniform;
    // The walks to a corner that bends rays: one from an origin at one time
    // gives one result, and the corner's time only decreases, so a later
    // update that meets the pair again cannot improve it.  The first pairs
    // walked are kept per corner (walked[slot[k] - 1] for corner k).
    struct Walked {
        static constexpr int kKeep = 8;
        std::uint32_t n, org[kKeep];
        double to[kKeep];
        bool has(std::uint32_t o, double t) const {
            for (std::uint32_t i = 0; i < n; ++i)
                if (org[i] == o && to[i] == t) return true;
            return false;
        }
        void add(std::uint32_t o, double t) {
            if (n == kKeep) return;
            org[n] = o;
            to[n] = t;
            ++n;
        }
    };
    std::vector<std::uint32_t> slot;
    std::vector<Walked> walked;
};

// |q - p| in half steps.
inline double span(Pt p, Pt q) {
    const double dz = static_cast<double>(q.z - p.z), dx = static_cast<double>(q.x - p.x);
    return std::sqrt(dz * dz + dx * dx);
}

// A lower bound of ray_time(..., p, q, ...) with no limit for a node or
// corner p and a node or corner q, len = span(p, q): the stretches of the segment
// inside the square of equal slowness round an end node at that slowness,
// the rest at the least slowness (less a margin over the walk's rounding).
// An end node's stretch (at most reach, at slowness so), taken from what is
// left (rest) of the length:
inline void stretch(double reach, double so, double& sum, double& rest) {
    const double in = std::min(rest, reach);
    sum += so * in;
    rest -= in;
}
inline void stretch(const Site* g, std::uint32_t o, double h, double& sum, double& rest) {
    stretch((g[o].calm + 0.5) * h, g[o].s, sum, rest);
}
// and the floor from the stretches' sum and the rest.
inline double floor_of(const Rays& r, double sum, double rest) { return (sum + r.smin * rest) * (1.0 - 1e-9); }
inline double path_floor(const Rays& r, const Site* g, std::uint32_t op, std::uint32_t oq, double len, double h) {
    double rest = 0.5 * h * len, sum = 0.0;
    for (const std::uint32_t o : {oq, op})
        if (!(o & kCorner)) stretch(g, o, h, sum, rest);
    return floor_of(r, sum, rest);
}

inline double origin_time(const Site* g, const Rays& r, std::uint32_t o) {
    return (o & kCorner) ? r.tcorner[o & ~kCorner] : static_cast<double>(g[o].t);
}

// One node's update: what every candidate reads of the node and its
// neighbours, and the best time so far with the origin that gives it.
struct NodeUpdate {
    const Site* g;
    const r4* s;
    Rays& rays;
    std::size_t k, w;
    Pt pk;
    double h, sp;
    unsigned f;     // k's flags (0 on a plain node)
    double best;    // the earliest time so far
    std::uint32_t from;  // its origin, k for a local update
    double tz[2], tx[2];        // the neighbours' times along z and x
    double one_z[2], one_x[2];  // the one-sided updates from them
};

// Across an edge from each axis neighbour, t_n + h (s + s_n) / 2.
inline void edge_steps(NodeUpdate& u) {
    const Site* g = u.g;
    const std::size_t k = u.k, w = u.w;
    u.tz[0] = g[k - 1].t;
    u.tz[1] = g[k + 1].t;
    u.tx[0] = g[k - w].t;
    u.tx[1] = g[k + w].t;
    for (int j = 0; j < 2; ++j) {
        u.one_z[j] = u.tz[j] + u.h * 0.5 * (u.sp + g[j ? k + 1 : k - 1].s);
        u.one_x[j] = u.tx[j] + u.h * 0.5 * (u.sp + g[j ? k + w : k - w].s);
        u.best = std::min(u.best, std::min(u.one_z[j], u.one_x[j]));
    }
}

// The quadrant of the neighbours a = k -+ 1 (jz) and b = k -+ w (jx): Snell's
// law where one of its edges crosses an interface, else the first-order root
// (with half the corners' bend added back inside one medium) and, inside one
// medium, the cell root from the diagonal node.
template <int jz, int jx>
inline void quadrant(NodeUpdate& u) {
    const Site* g = u.g;
    const std::size_t k = u.k, w = u.w;
    const double h = u.h, sp = u.sp;
    const unsigned f = u.f;
    const std::size_t a = jz ? k + 1 : k - 1, b = jx ? k + w : k - w;
    const double ta = u.tz[jz], tb = u.tx[jx];
    double best = u.best;
    if (!(ta < best) || !(tb < best)) return;  // an unknown side or one not earlier
    const double d = ta - tb, hi = std::max(ta, tb);
    const double sa = g[a].s, sb = g[b].s;
    const bool smooth_a = !((f >> jz) & 1u), smooth_b = !((f >> (2 + jx)) & 1u);
    const std::size_t c = jx == 0 ? a - w : a + w;  // the quadrant's diagonal node
    // Snell's law needs the interface to run on past the own-side
    // neighbour: the diagonal node lies across it too (not at a step
    // of the staircase, where the plane wave it assumes is early).
    if (smooth_a && !smooth_b) {
        if (!((g[b].flags >> jz) & 1u)) best = std::min(best, refracted(ta, tb, sp, sb, h));
    } else if (smooth_b && !smooth_a) {
        if (!((g[a].flags >> (2 + jx)) & 1u)) best = std::min(best, refracted(tb, ta, sp, sa, h));
    } else {
        const double tc = g[c].t;
        const bool one = smooth_a && smooth_b && !((f >> (4 + jz + 2 * jx)) & 1u);
        // Both axes, first order, each at its edge's mean slowness:
        // ((T - t_a) / f_a)^2 + ((T - t_b) / f_b)^2 = 1.  Inside one
        // medium, where the corners bend the wrong way for a plane
        // front (a converging front: T runs early by about that
        // bend, h s / (5 r) for a front of radius r cells), half the
        // bend is added back; a bend past kKink is two fronts.
        const double fa = u.one_z[jz] - ta, fb = u.one_x[jx] - tb;
        const double qa = 1.0 / (fa * fa), qb = 1.0 / (fb * fb);
        const double rad = (qa + qb) - qa * qb * d * d;
        if (rad >= 0.0) {
            const double v = (qa * ta + qb * tb + std::sqrt(rad)) / (qa + qb);
            const double uv = one ? v + 0.5 * std::max(0.0, eik_upwind::excess(tc, ta, tb, v)) : v;
            const bool lead = tc < std::min(ta, tb) - kLead * h * sp;
            if (v >= hi && uv < best && (lead || !eik_upwind::kink(tc, ta, tb, v, h * sp))) best = uv;
        }
        // Inside one medium, the cell root from the diagonal node c
        // where the corner times fit one front: second order on a
        // smooth front (it is the first-order root plus the whole
        // bend), and the better one on a diverging front.
        if (one) {
            const double da = ta - tc, db = tb - tc;
            const double m = h * 0.25 * ((sp + g[a].s) + (static_cast<double>(g[b].s) + g[c].s));
            const double rc = 2.0 * m * m - d * d;
            if (da >= 0.0 && db >= 0.0 && rc >= 0.0 && da * da + db * db <= kFit * m * m) {
                const double v = tc + std::sqrt(rc);
                if (v >= hi && v <= std::min(u.one_z[jz], u.one_x[jx]) && v < best &&
                    !eik_upwind::kink(tc, ta, tb, v, h * sp))
                    best = v;
            }
        }
    }
    u.best = best;
}

// The plane wave that crosses the interface to k from a neighbour b on
// the other side, with the slowness p along the interface that b's side
// shows (b and its neighbour b' beside k's diagonal, both across):
// T = t_b + h/2 (sqrt(s_b^2 - p^2) + sqrt(s_k^2 - p^2)).  A head wave
// leaves a fast layer this way, whatever k's own side holds.  Where p
// exceeds k's slowness on the slow side of b the wave does not cross.
inline void head_waves(NodeUpdate& u) {
    const Site* g = u.g;
    const std::size_t k = u.k, w = u.w;
    const double h = u.h, sp = u.sp;
    const std::size_t across[4] = {k - 1, k + 1, k - w, k + w};
    for (int d = 0; d < 4; ++d) {
        const std::size_t b = across[d];
        const double tb = g[b].t;
        if (!(tb < u.best) || !((u.f >> d) & 1u)) continue;
        const double sb = g[b].s;
        const std::size_t tan = d < 2 ? w : 1;
        const int side = d < 2 ? 2 : 0;  // the bits of b - tan and b + tan in b's flags
        for (int e = 0; e < 2; ++e) {
            const std::size_t b2 = e == 0 ? b - tan : b + tan;
            const double t2 = g[b2].t;
            if (!(t2 < tb) || ((g[b].flags >> (side + e)) & 1u)) continue;
            double p = (tb - t2) / h;
            if (p > sb) p = sb;
            if (p > sp) continue;
            const double v = tb + 0.5 * h * (std::sqrt(std::max(sb * sb - p * p, 0.0)) + std::sqrt(sp * sp - p * p));
            if (v < u.best) u.best = v;
        }
    }
}

// The origins a node's rays come from, each taken once in the order first
// met: a small open-addressed set on the stack (at most 24 of 64 slots; no
// origin is ~0, past the 31-bit index), so that the check stays in the
// nearest cache rather than in a grid-sized array, and the origins kept
// with their points and times for the corners of k's cell.
struct Origins {
    static constexpr int kMax = 24;
    static constexpr std::uint32_t kFree = ~std::uint32_t(0);
    std::uint32_t seen[kMax];
    Pt pts[kMax];
    double tos[kMax];
    int n = 0;
    std::uint32_t met[64];
    Origins() { std::fill(met, met + 64, kFree); }
    bool fresh(std::uint32_t o) {
        if (n == kMax) return false;
        std::uint32_t i = (o * 0x9e3779b1u) >> 26;
        for (; met[i] != kFree; i = (i + 1) & 63u)
            if (met[i] == o) return false;
        met[i] = o;
        return true;
    }
    // Counts the origin, and keeps it where the corners need it.
    void keep(bool bends, std::uint32_t o, double to, Pt po) {
        if (bends) {
            seen[n] = o;
            pts[n] = po;
            tos[n] = to;
        }
        ++n;
    }
};

// The straight ray to k from origin o (a node or a corner), walked only
// where its floor (k's own stretch, then the origin's) can beat the best.
inline void ray_from_origin(NodeUpdate& u, Origins& seen, bool bends, double calm_k, std::uint32_t o) {
    const Pt po = point(o, u.rays.uniform);
    const double to = origin_time(u.g, u.rays, o);
    seen.keep(bends, o, to, po);
    const double len = span(po, u.pk);
    double rest = 0.5 * u.h * len, sum = 0.0;
    stretch(calm_k, u.sp, sum, rest);
    // The origin's stretch of the floor; none where k's own covers the span.
    if (!(o & kCorner) && rest > 0.0) stretch(u.g, o, u.h, sum, rest);
    if (to + floor_of(u.rays, sum, rest) > u.best) return;  // no walk when it cannot win
    const double v = ray_time(u.rays.uniform, u.s, u.rays.smin, to, po, u.pk, len, u.w, u.h, u.best, calm_k, u.sp);
    if (v <= u.best) {
        u.best = v;
        u.from = o;
    }
}

// Straight rays from neighbour j of k (k - 1, k + 1, k - w, k + w, k - w - 1,
// k - w + 1, k + w - 1, k + w + 1), earlier than the local updates' gate,
// and from its origin and two links further up the origin's chain.
template <int j>
inline void rays_via_neighbour(NodeUpdate& u, Origins& seen, bool bends, double calm_k, double gate,
                               std::uint32_t& last) {
    constexpr long dz = j == 0 || j == 4 || j == 6 ? -1 : j == 1 || j == 5 || j == 7 ? 1 : 0;
    constexpr long dx = j == 2 || j == 4 || j == 5 ? -1 : j == 3 || j == 6 || j == 7 ? 1 : 0;
    constexpr int diag = j >= 4;
    const Site* g = u.g;
    const std::size_t q = u.k + static_cast<std::size_t>(dz + dx * static_cast<long>(u.w));
    const r4 tq = g[q].t;
    if (!(tq < gate)) return;
    const std::uint32_t o = g[q].org;
    if (seen.fresh(static_cast<std::uint32_t>(q))) {
        const Pt po = {u.pk.z + 2 * dz, u.pk.x + 2 * dx};
        seen.keep(bends, static_cast<std::uint32_t>(q), tq, po);
        // The segment from a neighbour runs half through its cell and
        // half through k's (through their shared corner from a diagonal
        // one): the walk's sum in closed form.
        const double v =
            tq + (static_cast<double>(g[q].s) * 0.5 + u.sp * 0.5) * 0.5 * u.h * (diag ? std::sqrt(8.0) : 2.0);
        if (v <= u.best) {
            u.best = v;
            u.from = static_cast<std::uint32_t>(q);
        }
    }
    // Its origin and two more links up the origin's chain (a ray that
    // bends at a row of corners round a rim reaches past the nearest
    // one): none new where the neighbour is its own origin or the chain
    // is the last one's.
    if (o == q || o == last) return;
    last = o;
    if (seen.fresh(o)) ray_from_origin(u, seen, bends, calm_k, o);
    std::uint32_t p = o;
    for (int d = 0; d < 2; ++d) {
        const std::uint32_t up = (p & kCorner) ? u.rays.parent[p & ~kCorner] : g[p].org;
        if (up == p) break;
        if (seen.fresh(up)) ray_from_origin(u, seen, bends, calm_k, up);
        p = up;
    }
}

// The corners of k's cell between two media (bits `bends`): each reached by
// a ray from the origins met or from another of them along a side of k's
// cell (on the faster of the two cells it separates) or across it, then half
// a diagonal of k's cell.  A front that runs past a step of the staircase
// turns at two corners of one cell.
inline void corner_relays(NodeUpdate& u, const Origins& seen, unsigned bends) {
    const Site* g = u.g;
    Rays& rays = u.rays;
    const std::size_t k = u.k, w = u.w;
    const double h = u.h, sp = u.sp;
    const Pt pk = u.pk;
    const double half_diag = h * std::sqrt(0.5) * sp;
    const std::size_t corner[4] = {k - w - 1, k - 1, k, k - w};  // round k's cell
    constexpr long corner_z[4] = {-1, -1, 1, 1}, corner_x[4] = {-1, 1, 1, -1};
    const std::size_t beyond[4] = {k - 1, k + w, k + 1, k - w};  // across side j: corner[j] to corner[j + 1]
    double tc[4];
    for (int j = 0; j < 4; ++j) {
        const std::size_t cc = corner[j];
        tc[j] = std::numeric_limits<double>::infinity();
        if (!((bends >> j) & 1u)) continue;
        const std::uint32_t co = static_cast<std::uint32_t>(cc) | kCorner;
        const Pt pc = {pk.z + corner_z[j], pk.x + corner_x[j]};
        tc[j] = rays.tcorner[cc];
        Rays::Walked& done = rays.walked[rays.slot[cc] - 1];
        for (int i = 0; i < seen.n; ++i) {
            const std::uint32_t o = seen.seen[i];
            if (o == co) continue;
            const Pt po = seen.pts[i];
            if ((o & kCorner) && (po.z == pc.z || po.x == pc.x)) continue;
            const double to = seen.tos[i];
            const double len = span(po, pc);
            if (to + path_floor(rays, g, o, co, len, h) >= tc[j] || done.has(o, to)) continue;
            const double v = ray_time(rays.uniform, u.s, rays.smin, to, po, pc, len, w, h, tc[j]);
            done.add(o, to);
            if (v < tc[j]) {
                tc[j] = v;
                rays.parent[cc] = o;
            }
        }
    }
    // From corner to corner: along the sides to the next and previous one,
    // and across k's cell to the opposite one; two rounds reach round it.
    for (int round = 0; round < 2; ++round)
        for (int j = 0; j < 4; ++j) {
            if (!((bends >> j) & 1u)) continue;
            const int next = (j + 1) & 3, opposite = (j + 2) & 3, prev = (j + 3) & 3;
            const std::pair<int, double> links[3] = {{next, h * std::min(sp, static_cast<double>(g[beyond[j]].s))},
                                                     {prev, h * std::min(sp, static_cast<double>(g[beyond[prev]].s))},
                                                     {opposite, 2.0 * half_diag}};
            for (const auto& [i, len] : links) {
                if (!((bends >> i) & 1u) || !(tc[i] + len < tc[j])) continue;
                tc[j] = tc[i] + len;
                rays.parent[corner[j]] = static_cast<std::uint32_t>(corner[i]) | kCorner;
            }
        }
    for (int j = 0; j < 4; ++j) {
        const std::size_t cc = corner[j];
        if (!((bends >> j) & 1u)) continue;
        rays.tcorner[cc] = tc[j];
        const double v = tc[j] + half_diag;
        if (v <= u.best) {
            u.best = v;
            u.from = static_cast<std::uint32_t>(corner[j]) | kCorner;
        }
    }
}

// The earliest causal update of node k (point pk) of the padded working grid
// (column stride w; the times of padding and of nodes not yet accepted are +inf), or
// g[k].t when none is earlier; *from is set to the origin of the ray that
// gives it, or to k for a local update.  The corners of k's cell keep the
// earliest times found for them.  The local updates (edges, quadrants, head
// waves) come first; the rays then read their best, the tests the rays' so
// far.  Ties go to the ray.
template <bool plain>
inline double update(const Site* g, const r4* s, Rays& rays, std::size_t k, Pt pk, std::size_t w, double h,
                     std::uint32_t* from) {
    NodeUpdate u{g, s, rays, k, w, pk, h, static_cast<double>(g[k].s), plain ? 0u : g[k].flags, g[k].t,
                 static_cast<std::uint32_t>(k), {}, {}, {}, {}};
    edge_steps(u);
    quadrant<0, 0>(u);
    quadrant<0, 1>(u);
    quadrant<1, 0>(u);
    quadrant<1, 1>(u);
    if (u.f & kAxes) head_waves(u);
    Origins seen;
    const double calm_k = (g[k].calm + 0.5) * h;
    const unsigned bends = (u.f >> 8) & 0xfu;
    const double gate = u.best;
    std::uint32_t last = kCorner;  // the last neighbour's origin whose chain was taken (none)
    rays_via_neighbour<0>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<1>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<2>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<3>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<4>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<5>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<6>(u, seen, bends, calm_k, gate, last);
    rays_via_neighbour<7>(u, seen, bends, calm_k, gate, last);
    if (bends) corner_relays(u, seen, bends);
    *from = u.from;
    return u.best;
}


// What the rays read of medium m: the least slowness, the box sums, and
// each node's record with its slowness, radius of equal slowness and flags
// (the interfaces round it and the corners of its cell that bend rays), its
// time +inf.  Node (iz, ix) of the grid at col(ix) + iz.
void build_medium(Rays& rays, std::vector<Site>& site, const eik_medium::Medium2& m) {
    const std::size_t n = m.s.size(), w = m.w;
    const i4 nz = m.nz, nx = m.nx;
    const r4* sv = m.s.data();
    auto col = [&](i4 ix) { return m.at(0, ix); };
    r4 smin = std::numeric_limits<r4>::infinity();
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) smin = std::min(smin, sv[col(ix) + static_cast<std::size_t>(iz)]);
    rays.smin = smin;
    std::vector<std::uint16_t> calm_v(n, 0), flags(n, 0);
    // The radius of equal slowness round every node: the chessboard distance
    // to the nearest node with a neighbour of another slowness (or beside the
    // grid's edge), by the two-pass distance transform.
    {
        constexpr std::uint16_t kFar = 2 * kReach + 2;
        std::uint16_t* calm = calm_v.data();
        for (i4 ix = 1; ix <= nx; ++ix) {
            const std::size_t c = col(ix);
            const bool side = ix == 1 || ix == nx;
            for (std::size_t k = c + 1; k <= c + static_cast<std::size_t>(nz); ++k) {
                const r4 v = sv[k];
                const bool edge = (sv[k - 1] != v) | (sv[k + 1] != v) | (sv[k - w] != v) | (sv[k + w] != v) |
                                  (sv[k - w - 1] != v) | (sv[k - w + 1] != v) | (sv[k + w - 1] != v) | (sv[k + w + 1] != v);
                calm[k] = edge ? 0 : kFar;
            }
            if (side)
                for (std::size_t k = c + 1; k <= c + static_cast<std::size_t>(nz); ++k) calm[k] = 0;
            calm[c + 1] = calm[c + static_cast<std::size_t>(nz)] = 0;
        }
        // Forward and backward sweeps of the two-pass transform: the previous
        // column's three neighbours at once, then the chain along the column.
        for (i4 ix = 2; ix < nx; ++ix) {
            const std::size_t c = col(ix);
            for (std::size_t k = c + 2; k < c + static_cast<std::size_t>(nz); ++k) {
                const std::uint16_t m = std::min({calm[k - w - 1], calm[k - w], calm[k - w + 1]});
                calm[k] = std::min<std::uint16_t>(calm[k], m + 1);
            }
            for (std::size_t k = c + 2; k < c + static_cast<std::size_t>(nz); ++k)
                calm[k] = std::min<std::uint16_t>(calm[k], calm[k - 1] + 1);
        }
        for (i4 ix = nx - 1; ix >= 2; --ix) {
            const std::size_t c = col(ix);
            for (std::size_t k = c + 2; k < c + static_cast<std::size_t>(nz); ++k) {
                const std::uint16_t m = std::min({calm[k + w - 1], calm[k + w], calm[k + w + 1]});
                calm[k] = std::min<std::uint16_t>(calm[k], m + 1);
            }
            for (std::size_t k = c + static_cast<std::size_t>(nz) - 1; k >= c + 2; --k)
                calm[k] = std::min<std::uint16_t>(calm[k], calm[k + 1] + 1);
        }
    }
    rays.uniform.build(sv, w, static_cast<std::size_t>(nx) + 2 * eik_medium::kPad);
    // Each node's flags: the interfaces round it (along the axes the
    // medium's contrast bits; the padding, of zero slowness, across one
    // from every node beside it), then the corners of its cell that bend
    // rays (an interface along a side of the corner's cells).  The padding's
    // flags are never read (its times are +inf).
    {
        std::uint16_t* fl = flags.data();
        const std::ptrdiff_t sw_ = static_cast<std::ptrdiff_t>(w);
        const std::ptrdiff_t diag[4] = {-sw_ - 1, -sw_ + 1, sw_ - 1, sw_ + 1};
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const std::size_t k = col(ix) + static_cast<std::size_t>(iz);
                unsigned f = 0;
                for (int d = 0; d < 4; ++d) f |= static_cast<unsigned>((m.cut[k] & eik_medium::one(d)) != 0) << d;
                f |= static_cast<unsigned>(iz == 1) | static_cast<unsigned>(iz == nz) << 1 |
                     static_cast<unsigned>(ix == 1) << 2 | static_cast<unsigned>(ix == nx) << 3;
                for (int j = 0; j < 4; ++j) f |= static_cast<unsigned>(!smooth(sv[k], sv[k + diag[j]])) << (4 + j);
                fl[k] = static_cast<std::uint16_t>(f);
            }
        // Whether corner k (of cells k, k + 1, k + w, k + w + 1) bends rays.
        std::vector<std::uint8_t> bend(n, 0);
        std::uint8_t* bd = bend.data();
        for (i4 ix = 1; ix < nx; ++ix) {
            const std::size_t c = col(ix);
            for (std::size_t k = c + 1; k < c + static_cast<std::size_t>(nz); ++k)
                bd[k] = ((fl[k] & 0xau) | (fl[k + 1] & 0x8u) | (fl[k + w] & 0x2u)) != 0;
        }
        for (i4 ix = 1; ix <= nx; ++ix) {
            const std::size_t c = col(ix);
            for (std::size_t k = c + 1; k <= c + static_cast<std::size_t>(nz); ++k)
                fl[k] = static_cast<std::uint16_t>(fl[k] | bd[k - w - 1] << 8 | bd[k - 1] << 9 | bd[k] << 10 | bd[k - w] << 11);
        }
        rays.slot.assign(n, 0u);
        std::uint32_t nb = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (bd[k]) rays.slot[k] = ++nb;
        rays.walked.resize(nb);
    }
    site.resize(n);
    for (std::size_t k = 0; k < n; ++k) site[k] = {std::numeric_limits<r4>::infinity(), sv[k], 0u, flags[k], calm_v[k]};
}

// The working arrays of one settle, kept from call to call on each thread
// (a table per position calls it again on a grid of the same size).
struct Work {
    std::vector<Site> site;
    const r4* s = nullptr;  // the medium's padded slowness, for the walks
    Rays rays;
    std::size_t w = 0;
    double h = 0.0;
    // What depends on the slowness alone (the least slowness, the radii of
    // equal slowness, the box sums, the flags and bends) holds for the
    // medium of this build number (0: none): a table per position on one
    // model builds it once.
    std::uint64_t medium = 0;
};
thread_local Work work;

// A node accepted by the march takes its earliest causal update from the
// nodes accepted before it.
double accept(Work& wk, i4 iz, i4 ix) {
    constexpr long pad = eik_medium::kPad;
    const std::size_t k = static_cast<std::size_t>(iz - 1 + pad) + wk.w * static_cast<std::size_t>(ix - 1 + pad);
    std::uint32_t from;
    Site& sk = wk.site[k];
    sk.t = std::numeric_limits<r4>::infinity();
    const Pt pk{2L * (iz - 1 + pad), 2L * (ix - 1 + pad)};
    const double v = sk.flags ? update<false>(wk.site.data(), wk.s, wk.rays, k, pk, wk.w, wk.h, &from)
                              : update<true>(wk.site.data(), wk.s, wk.rays, k, pk, wk.w, wk.h, &from);
    sk.org = from;
    sk.t = static_cast<r4>(v);
    return v;
}

}  // namespace

void settle(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given) {
    const Box b{std::max(given.z1, 1), std::min(given.z2, nz), std::max(given.x1, 1), std::min(given.x2, nx)};
    // The working records padded as the medium (times +inf there and on
    // every node not yet accepted).
    const eik_medium::Medium2& m = eik_medium::medium(s, nz, nx);
    const std::size_t w = m.w, n = m.s.size();
    constexpr r4 inf = std::numeric_limits<r4>::infinity();
    work.w = w;
    work.h = h;
    work.s = m.s.data();
    std::vector<Site>& site = work.site;
    if (n >= static_cast<std::size_t>(kCorner))
        kstr::fatal("eik_settle2d", "grid of ", nz, " x ", nx, " nodes exceeds the 31-bit ray origin index");
    Rays& rays = work.rays;
    // The medium of the last call: only the times are reset.
    const bool same = work.medium == m.id && site.size() == n;
    work.medium = 0;
    if (!same) build_medium(rays, site, m);
    else
        for (Site& e : site) e.t = inf;
    work.medium = m.id;
    // Only the given nodes' origins are read before they are accepted.
    for (i4 ix = b.x1; ix <= b.x2; ++ix)
        for (i4 iz = b.z1; iz <= b.z2; ++iz) {
            const std::size_t k = m.at(iz, ix);
            site[k].t = t(iz, ix);
            site[k].org = static_cast<std::uint32_t>(k);
        }
    rays.tcorner.assign(n, std::numeric_limits<double>::infinity());
    for (Rays::Walked& e : rays.walked) e.n = 0;
    rays.parent.resize(n);
    for (std::size_t k = 0; k < n; ++k) rays.parent[k] = static_cast<std::uint32_t>(k);
    Work& wk = work;
    eik_march2d::march(m, View<const r4, 2>(t), h, b, [&wk](i4 iz, i4 ix, double) { return accept(wk, iz, ix); });
    // The given nodes hold their own times in the sites.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = site[m.at(iz, ix)].t;
}

}  // namespace eik_settle2d
