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

// Bits of a node's flags: an interface between it and its neighbour
// k - 1, k + 1, k - w, k + w (bits 0-3), k - w - 1, k - w + 1, k + w - 1,
// k + w + 1 (bits 4-7); a link to the diagonal neighbour of bit 4 + j (bits
// 8 + j), for the straight steps (below).
constexpr unsigned kAxes = 0x0fu;
constexpr int kLink = 8;
constexpr unsigned kLinks = 0xfu << kLink;
// The diagonal neighbours j = 0..3 (the order of bits 4-7), in steps.
constexpr int kDiagZ[4] = {-1, 1, -1, 1}, kDiagX[4] = {-1, -1, 1, 1};

// What an update reads of a node, in one record: its time (+inf until
// accepted, and on the padding), its slowness and its flags.
struct Site {
    r4 t, s;
    std::uint16_t flags;
};

// One node's update: what every candidate reads of the node and its
// neighbours, and the best time so far with the origin that gives it.
struct NodeUpdate {
    const Site* g;
    std::size_t k, w;
    double h, sp;
    unsigned f;     // k's flags (0 on a plain node)
    double best;    // the earliest time so far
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

// A node linked to diagonal neighbours also steps straight to them, h sqrt 2
// at the pair's mean slowness, and takes the first-order update over the
// segment between two of its accepted face neighbours on its own side and
// linked diagonal ones: from q1 and q2 at offsets p1 and p2 (in steps),
//   T = min over l in (0, 1) of l t1 + (1 - l) t2 + h s |l p1 + (1 - l) p2|,
// with s the mean of the node's and the pair's slownesses, where the minimum
// lies inside the segment and is no earlier than t1 and t2.  A front that runs
// round a slower body follows its staircase this way, and one through a thin
// dipping layer one node wide (cells that meet only at corners) passes it.
struct Near {
    double pz, px, t, s;
};

// The segment update from the pair n1, n2 where it is earlier than v; v
// otherwise.
inline double pair_update(const Near& n1, const Near& n2, double sk, double h, double v) {
    if (std::max(n1.t, n2.t) >= v) return v;  // the root is no earlier than both
    const double az = n1.pz - n2.pz, ax = n1.px - n2.px;  // a = p1 - p2, b = p2
    const double aa = az * az + ax * ax, ab = az * n2.pz + ax * n2.px, bb = n2.pz * n2.pz + n2.px * n2.px;
    const double dd = aa * bb - ab * ab;
    if (aa > 3.0 || dd < 1e-12) return v;  // not a small triangle round the node
    const double sig = h * (0.5 * sk + 0.25 * (n1.s + n2.s)), r = -(n1.t - n2.t) / sig;
    if (r * r >= aa) return v;
    const double u = std::copysign(std::fabs(r) * std::sqrt(dd / (aa - r * r)), r), l = (u - ab) / aa;
    if (!(l > 0.0 && l < 1.0)) return v;
    const double root = n2.t + l * (n1.t - n2.t) + sig * std::sqrt(aa * l * l + 2.0 * ab * l + bb);
    return root >= std::max(n1.t, n2.t) ? std::min(v, root) : v;
}

// The straight steps and segment updates of a linked node.
inline void diagonal_steps(NodeUpdate& u) {
    const Site* g = u.g;
    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(u.w);
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(u.k);
    Near near[8];
    int nn = 0;
    constexpr int face_z[4] = {-1, 1, 0, 0}, face_x[4] = {0, 0, -1, 1};
    for (int d = 0; d < 4; ++d) {
        if ((u.f >> d) & 1u) continue;  // across an interface
        const Site& q = g[k + face_z[d] + face_x[d] * w];
        if (q.t < std::numeric_limits<r4>::infinity()) near[nn++] = {double(face_z[d]), double(face_x[d]), q.t, q.s};
    }
    for (int j = 0; j < 4; ++j) {
        if (!((u.f >> (kLink + j)) & 1u)) continue;
        const Site& q = g[k + kDiagZ[j] + kDiagX[j] * w];
        if (!(q.t < std::numeric_limits<r4>::infinity())) continue;
        near[nn++] = {double(kDiagZ[j]), double(kDiagX[j]), q.t, q.s};
        u.best = std::min(u.best, q.t + u.h * std::sqrt(2.0) * 0.5 * (u.sp + q.s));
    }
    for (int i = 0; i < nn; ++i)
        for (int j = i + 1; j < nn; ++j) u.best = pair_update(near[i], near[j], u.sp, u.h, u.best);
}

// The earliest causal update of node k of the padded working grid (column
// stride w; the times of padding and of nodes not yet accepted are +inf), or
// g[k].t when none is earlier: the edges, quadrants and head waves, and a
// linked node's straight steps.
template <bool plain>
inline double update(const Site* g, std::size_t k, std::size_t w, double h) {
    NodeUpdate u{g, k, w, h, static_cast<double>(g[k].s), plain ? 0u : g[k].flags, g[k].t, {}, {}, {}, {}};
    edge_steps(u);
    quadrant<0, 0>(u);
    quadrant<0, 1>(u);
    quadrant<1, 0>(u);
    quadrant<1, 1>(u);
    if (u.f & kAxes) head_waves(u);
    if (u.f & kLinks) diagonal_steps(u);
    return u.best;
}


// Each node's record from the padded slowness sw (column stride w) of an
// nz x nx grid: its slowness and flags (the interfaces round it, its links),
// its time +inf.  A node links to a diagonal neighbour q (both ends marked)
//   - where their cells meet only at a corner between two cells both slower
//     than the pair, past the contrast rule (a pinched corner: a thin
//     dipping layer one node wide), or
//   - where one of them lies beside a slower body and both on one side of
//     it, with one of the two cells beside their corner on that side too.
// A node lies beside a slower body where a slower axis neighbour lies
// across an interface, its own medium runs on for two steps on the far side
// (not a sheet two nodes thin), and it is not on a flat stretch of the
// interface along the grid, which edge steps follow (some neighbour along
// the other axis lacks the interface in the same direction).
void build_medium(std::vector<Site>& site, const std::vector<r4>& sw, std::size_t w, i4 nz, i4 nx) {
    const std::size_t n = sw.size();
    std::vector<std::uint16_t> flags(n);
    std::uint16_t* fl = flags.data();
    const r4* sv = sw.data();
    const std::ptrdiff_t sw_ = static_cast<std::ptrdiff_t>(w);
    {
        // The interfaces round each node (the pairs that wrap past the
        // padded grid's edge are not read).
        const std::ptrdiff_t off[8] = {-1, 1, -sw_, sw_, -sw_ - 1, -sw_ + 1, sw_ - 1, sw_ + 1};
        auto around = [&](std::size_t k) {
            unsigned f = 0;
            for (int j = 0; j < 8; ++j) f |= static_cast<unsigned>(!smooth(sv[k], sv[k + off[j]])) << j;
            return static_cast<std::uint16_t>(f);
        };
        const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
        auto clipped = [&](std::size_t k) {
            unsigned f = 0;
            for (int j = 0; j < 8; ++j) {
                const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(k) + off[j];
                if (q >= 0 && q < nn && !smooth(sv[k], sv[q])) f |= 1u << j;
            }
            return static_cast<std::uint16_t>(f);
        };
        const std::size_t last = w * (static_cast<std::size_t>(nx) + 1);
        for (std::size_t k = 0; k < w; ++k) fl[k] = clipped(k), fl[last + k] = clipped(last + k);
        for (i4 ix = 1; ix <= nx; ++ix) {
            const std::size_t c = w * static_cast<std::size_t>(ix);
            fl[c] = clipped(c);
            fl[c + w - 1] = clipped(c + w - 1);
            for (std::size_t k = c + 1; k < c + w - 1; ++k) fl[k] = around(k);
        }
    }
    auto at = [w](i4 iz, i4 ix) { return static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix); };
    auto inside = [nz, nx](i4 iz, i4 ix) { return iz >= 1 && iz <= nz && ix >= 1 && ix <= nx; };
    constexpr int face_z[4] = {-1, 1, 0, 0}, face_x[4] = {0, 0, -1, 1};
    std::vector<std::uint8_t> beside(n, 0), pinch(n, 0);
    // Node k and diagonal neighbour j: whether the corner between them is pinched.
    auto pinched = [&](std::size_t k, int j) {
        const r4 side = std::min(sv[k + kDiagZ[j]], sv[k + kDiagX[j] * sw_]);
        const r4 pair = std::max(sv[k], sv[k + kDiagZ[j] + kDiagX[j] * sw_]);
        return side > pair && !smooth(side, pair);
    };
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = at(iz, ix);
            if (!(fl[k] & kAxes)) continue;
            for (int d = 0; d < 4; ++d) {
                if (!((fl[k] >> d) & 1u)) continue;
                const i4 dz = face_z[d], dx = face_x[d];
                if (!inside(iz + dz, ix + dx) || !(sv[at(iz + dz, ix + dx)] > sv[k])) continue;
                bool runs = true;
                for (i4 st = 1; st <= 2; ++st)
                    if (inside(iz - st * dz, ix - st * dx) && !smooth(sv[k], sv[at(iz - st * dz, ix - st * dx)]))
                        runs = false;
                if (!runs) continue;
                bool flat = true;
                for (i4 sg = -1; sg <= 1 && flat; sg += 2) {
                    const i4 jz = iz + (dz ? 0 : sg), jx = ix + (dx ? 0 : sg);
                    if (inside(jz, jx)) flat = (fl[at(jz, jx)] >> d) & 1u;
                }
                if (!flat) beside[k] = 1;
            }
            for (int j = 0; j < 4; ++j)
                if (inside(iz + kDiagZ[j], ix + kDiagX[j]) && pinched(k, j)) pinch[k] = 1;
        }
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = at(iz, ix);
            if (!beside[k] && !pinch[k]) continue;
            for (int j = 0; j < 4; ++j) {
                if (!inside(iz + kDiagZ[j], ix + kDiagX[j])) continue;
                const std::size_t q = at(iz + kDiagZ[j], ix + kDiagX[j]);
                bool link = pinched(k, j);
                if (!link && (beside[k] || beside[q]) && smooth(sv[k], sv[q])) {
                    const r4 a = sv[k + kDiagZ[j]], b = sv[k + kDiagX[j] * sw_];
                    link = (smooth(a, sv[k]) && smooth(a, sv[q])) || (smooth(b, sv[k]) && smooth(b, sv[q]));
                }
                if (!link) continue;
                fl[k] = static_cast<std::uint16_t>(fl[k] | 1u << (kLink + j));
                fl[q] = static_cast<std::uint16_t>(fl[q] | 1u << (kLink + 3 - j));
            }
        }
    site.resize(n);
    for (std::size_t k = 0; k < n; ++k) site[k] = {std::numeric_limits<r4>::infinity(), sw[k], flags[k]};
}

// The working arrays of one settle, kept from call to call on each thread
// (a table per position calls it again on a grid of the same size).
struct Work {
    std::vector<Site> site;
    std::vector<r4> sw;
    std::size_t w = 0;
    double h = 0.0;
    // What depends on the slowness alone (sw, the flags and links) holds for
    // the medium of this build number (0: none): a table per position on one
    // model builds it once.
    std::uint64_t medium = 0;
};
thread_local Work work;

// A node accepted by the march takes its earliest causal update from the
// nodes accepted before it.
double accept(Work& wk, i4 iz, i4 ix) {
    const std::size_t k = static_cast<std::size_t>(iz) + wk.w * static_cast<std::size_t>(ix);
    Site& sk = wk.site[k];
    sk.t = std::numeric_limits<r4>::infinity();
    const double v = sk.flags ? update<false>(wk.site.data(), k, wk.w, wk.h) : update<true>(wk.site.data(), k, wk.w, wk.h);
    sk.t = static_cast<r4>(v);
    return v;
}

}  // namespace

void settle(View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, const Box& given) {
    const Box b{std::max(given.z1, 1), std::min(given.z2, nz), std::max(given.x1, 1), std::min(given.x2, nx)};
    // Working copies padded by one node on every side (times +inf there and
    // on every node not yet accepted).
    const std::size_t w = static_cast<std::size_t>(nz) + 2;
    const std::size_t n = w * (static_cast<std::size_t>(nx) + 2);
    constexpr r4 inf = std::numeric_limits<r4>::infinity();
    work.w = w;
    work.h = h;
    std::vector<Site>& site = work.site;
    std::vector<r4>& sw = work.sw;
    // The medium of the last call: only the times are reset.
    const eik_medium2d::Medium& m = eik_medium2d::medium(s, nz, nx);
    const bool same = work.medium == m.id && sw.size() == n;
    work.medium = 0;
    if (!same) {
        // The medium's slowness padded by one node.
        sw.resize(n);
        std::fill(sw.begin(), sw.begin() + static_cast<std::ptrdiff_t>(w), 0.0f);
        std::fill(sw.end() - static_cast<std::ptrdiff_t>(w), sw.end(), 0.0f);
        for (i4 ix = 1; ix <= nx; ++ix) {
            r4* c = sw.data() + w * static_cast<std::size_t>(ix);
            const r4* sc = m.s.data() + m.at(1, ix);
            c[0] = c[nz + 1] = 0.0f;
            std::copy(sc, sc + nz, c + 1);
        }
        build_medium(site, sw, w, nz, nx);
    } else {
        for (Site& e : site) e.t = inf;
    }
    work.medium = m.id;
    for (i4 ix = b.x1; ix <= b.x2; ++ix)
        for (i4 iz = b.z1; iz <= b.z2; ++iz)
            site[static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix)].t = t(iz, ix);
    Work& wk = work;
    eik_march2d::march(m, View<const r4, 2>(t), h, b, [&wk](i4 iz, i4 ix, double) { return accept(wk, iz, ix); });
    // The given nodes hold their own times in the sites.
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = site[static_cast<std::size_t>(iz) + w * static_cast<std::size_t>(ix)].t;
}

}  // namespace eik_settle2d
