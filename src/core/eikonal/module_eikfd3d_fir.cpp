#include "module_eikfd3d_fir.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "eik_settle3d.hpp"
#include "module_array.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_utility.hpp"

namespace module_eikfd3d_fir {

using kstr::View;
using module_utility::average_real2;
using module_utility::average_real3;
using module_utility::average_real4;
using module_utility::average_real5;
using module_utility::average_real8;

// Grid axes x = 0, y = 1, z = 2; senses +1 / -1.
const std::array<frame, 26> cases = {{
    {1, {0, 1, 2}, {+1, +1, +1}}, {1, {0, 1, 2}, {+1, -1, -1}}, {1, {2, 1, 0}, {-1, +1, +1}},
    {1, {2, 1, 0}, {+1, +1, -1}}, {1, {0, 2, 1}, {+1, +1, -1}}, {1, {0, 2, 1}, {+1, -1, +1}},
    {2, {0, 1, 2}, {+1, +1, +1}}, {2, {1, 0, 2}, {-1, +1, +1}}, {2, {0, 1, 2}, {-1, -1, +1}},
    {2, {1, 0, 2}, {+1, -1, +1}}, {2, {0, 2, 1}, {+1, +1, -1}}, {2, {0, 1, 2}, {+1, -1, -1}},
    {2, {1, 2, 0}, {-1, +1, -1}}, {2, {1, 2, 0}, {+1, +1, +1}}, {2, {2, 0, 1}, {+1, -1, -1}},
    {2, {2, 0, 1}, {-1, +1, -1}}, {2, {2, 0, 1}, {-1, -1, +1}}, {2, {2, 0, 1}, {+1, +1, +1}},
    {3, {0, 1, 2}, {+1, +1, +1}}, {3, {1, 0, 2}, {-1, +1, +1}}, {3, {1, 0, 2}, {+1, -1, +1}},
    {3, {0, 1, 2}, {-1, -1, +1}}, {3, {2, 1, 0}, {-1, +1, +1}}, {3, {0, 1, 2}, {+1, -1, -1}},
    {3, {0, 2, 1}, {-1, -1, -1}}, {3, {0, 1, 2}, {-1, +1, -1}},
}};

// ---------------------------------------------------------------------------
// Stencils on the cube.
namespace {

using Idx = std::array<i4, 3>;

inline r4& T(cube& q, const Idx& p) { return q.t1[cube::at(p[0], p[1], p[2])]; }
inline r4& S(cube& q, const Idx& p) { return q.s1[cube::at(p[0], p[1], p[2])]; }
inline Idx add(Idx p, int axis, i4 d) { p[axis] += d; return p; }

// Bound of the edge and corner roots: a root is used only when it lies within
// one one-sided step (along the edge, with the edge's slowness) of every
// known neighbour of the target, so a front along an interface keeps the
// speed of one side and no root runs a whole step ahead of a neighbour;
// otherwise the square-cell updates on the faces through the target, or the
// one-sided updates, stand.  (The band's frames may take a neighbour that the
// wave reaches a little after the target, where the root is still exact for a
// plane wave, so a root below a neighbour is not refused as such.)  A time 0
// is no time.
struct Nb { r4 t, s; };
inline bool causal(r4 v, const Nb* x, int k, r4 sn, r4 hh) {
    for (int i = 0; i < k; ++i) {
        if (x[i].t == 0.0f) continue;
        const r4 m = (x[i].s + sn) * 0.5f, d = v - x[i].t;
        if (d * d > hh * (m * m)) return false;
    }
    return true;
}
inline r4 one_sided(const Nb* x, int k, r4 sn, r4 h) {
    r4 best = 0.0f;
    bool have = false;
    for (int i = 0; i < k; ++i) {
        if (x[i].t == 0.0f) continue;
        const r4 v = x[i].t + h * ((x[i].s + sn) * 0.5f);
        best = have ? std::min(best, v) : v;
        have = true;
    }
    return best;
}
// The target from its neighbours a, b and their common neighbour d on one face.
inline r4 square_cell(const Nb& a, const Nb& b, const Nb& d, r4 sn, r4 hh, r4 h) {
    const Nb x[2] = {a, b};
    if (a.t != 0.0f && b.t != 0.0f && d.t != 0.0f) {
        const r4 m = (((d.s + a.s) + b.s) + sn) * 0.25f;
        const r4 e = a.t - b.t;
        const r4 r = (2.0f * hh) * (m * m) - e * e;
        if (r >= 0.0f) {
            const r4 v = d.t + std::sqrt(r);
            if (causal(v, x, 2, sn, hh)) return v;
        }
    }
    return one_sided(x, 2, sn, h);
}

using module_eikfd2d_dir::contrasted;

// One target from its base by the face, edge or corner stencil that T - O
// gives; the target keeps a nonzero time.  Appends the target when its node is
// strictly inside the grid on every axis where it leaves the centre.
void target(cube& q, const Idx& tg, const Idx& o, const Idx& centre) {
    if (T(q, tg) != 0.0f) return;
    int steps[3], nd = 0;
    for (int k = 0; k < 3; ++k)
        if (tg[k] != o[k]) steps[nd++] = k;
    const r4 hh = q.hh;
    r4 v = 0.0f, first = 0.0f;
    if (nd == 1) {
        const int d1 = steps[0];
        const int e1 = d1 == 0 ? 1 : 0, e2 = d1 == 2 ? 1 : 2;
        const r4 tm1 = T(q, add(o, e1, -1)), tp1 = T(q, add(o, e1, +1)), sm1 = S(q, add(o, e1, -1)),
                 sp1 = S(q, add(o, e1, +1));
        const r4 tm2 = T(q, add(o, e2, -1)), tp2 = T(q, add(o, e2, +1)), sm2 = S(q, add(o, e2, -1)),
                 sp2 = S(q, add(o, e2, +1));
        const r4 sm = average_real2(average_real5(S(q, o), sm1, sp1, sm2, sp2), S(q, tg));
        first = hh * (sm * sm);
        const r4 a = tp1 - tm1;
        const r4 b = tp2 - tm2;
        v = first - 0.25f * (a * a + b * b);
    } else if (nd == 2) {
        const int d1 = steps[0], d2 = steps[1], e3 = 3 - d1 - d2;
        const Idx o1 = add(o, d1, tg[d1] - o[d1]), o2 = add(o, d2, tg[d2] - o[d2]);
        // The slowness order of the worked reading: the line mean, T, O + d2, O + d1.
        const r4 tm3 = T(q, add(o, e3, -1)), tp3 = T(q, add(o, e3, +1)), sm3 = S(q, add(o, e3, -1)),
                 sp3 = S(q, add(o, e3, +1));
        const r4 sm = average_real4(average_real3(sm3, S(q, o), sp3), S(q, tg), S(q, o2), S(q, o1));
        first = (2.0f * hh) * (sm * sm);
        const r4 a = tp3 - tm3;
        const r4 b = T(q, o1) - T(q, o2);
        v = first - 0.5f * (a * a) - b * b;
    } else {
        const Idx d = {tg[0] - o[0], tg[1] - o[1], tg[2] - o[2]};
        // Corner mean: T's c-plane (T, T with O's b, O's a and b, O's a with
        // T's b), then the same on O's c-plane.
        auto corner = [&](i4 a, i4 b, i4 c) { return S(q, {a, b, c}); };
        const r4 sm = average_real8(corner(tg[0], tg[1], tg[2]), corner(tg[0], o[1], tg[2]),
                                    corner(o[0], o[1], tg[2]), corner(o[0], tg[1], tg[2]),
                                    corner(tg[0], tg[1], o[2]), corner(tg[0], o[1], o[2]),
                                    corner(o[0], o[1], o[2]), corner(o[0], tg[1], o[2]));
        first = (3.0f * hh) * (sm * sm);
        const r4 a1 = T(q, add(o, 0, d[0])), a2 = T(q, add(o, 1, d[1])), a3 = T(q, add(o, 2, d[2]));
        const r4 b1 = T(q, add(add(o, 1, d[1]), 2, d[2])), b2 = T(q, add(add(o, 0, d[0]), 2, d[2]));
        const r4 b3 = T(q, add(add(o, 0, d[0]), 1, d[1]));
        const r4 sum = (a1 - a2) * (a1 - a2) + (a2 - a3) * (a2 - a3) + (a3 - a1) * (a3 - a1) +
                       (b1 - b2) * (b1 - b2) + (b2 - b3) * (b2 - b3) + (b3 - b1) * (b3 - b1);
        v = first - 0.5f * sum;
    }
    if (v < 0.0f) v = first;
    r4 root = T(q, o) + std::sqrt(v);
    if (nd == 2) {
        const Idx o1 = add(o, steps[0], tg[steps[0]] - o[steps[0]]), o2 = add(o, steps[1], tg[steps[1]] - o[steps[1]]);
        const Nb x[2] = {{T(q, o1), S(q, o1)}, {T(q, o2), S(q, o2)}};
        const r4 sn = S(q, tg);
        if (!causal(root, x, 2, sn, hh)) {
            const r4 alt = one_sided(x, 2, sn, std::sqrt(hh));
            if (alt != 0.0f) root = alt;
        }
    } else if (nd == 3) {
        const Idx d = {tg[0] - o[0], tg[1] - o[1], tg[2] - o[2]};
        auto nb = [&](const Idx& p) { return Nb{T(q, p), S(q, p)}; };
        // The target's neighbours b0, b1, b2 (one step back along x, y, z) and
        // the base's neighbours a0, a1, a2 (one step out along x, y, z).
        const Nb b[3] = {nb(add(add(o, 1, d[1]), 2, d[2])), nb(add(add(o, 0, d[0]), 2, d[2])),
                         nb(add(add(o, 0, d[0]), 1, d[1]))};
        const Nb a[3] = {nb(add(o, 0, d[0])), nb(add(o, 1, d[1])), nb(add(o, 2, d[2]))};
        const r4 sn = S(q, tg);
        if (!causal(root, b, 3, sn, hh)) {
            const r4 hs = std::sqrt(hh);
            // Face normal to axis k through the target: b's other two, common a_k.
            r4 best = 0.0f;
            bool have = false;
            for (int k = 0; k < 3; ++k) {
                const r4 f = square_cell(b[(k + 1) % 3], b[(k + 2) % 3], a[k], sn, hh, hs);
                if (f == 0.0f) continue;
                best = have ? std::min(best, f) : f;
                have = true;
            }
            if (have) root = best;
        }
    }
    T(q, tg) = root;
    for (int k = 0; k < 3; ++k) {
        if (tg[k] < centre[k] && !(q.lo[k] < tg[k])) return;
        if (tg[k] > centre[k] && !(tg[k] < q.hi[k])) return;
    }
    q.appended.push_back(tg);
}

struct Target { Idx t, o; };

constexpr Target kTreat1[9] = {
    {{2, 2, 3}, {2, 2, 2}}, {{1, 2, 3}, {2, 2, 2}}, {{3, 2, 3}, {2, 2, 2}}, {{2, 3, 3}, {2, 2, 2}},
    {{2, 1, 3}, {2, 2, 2}}, {{1, 3, 3}, {2, 2, 2}}, {{3, 3, 3}, {2, 2, 2}}, {{3, 1, 3}, {2, 2, 2}},
    {{1, 1, 3}, {2, 2, 2}},
};
constexpr Target kTreat2[15] = {
    {{2, 1, 2}, {2, 2, 2}}, {{2, 1, 3}, {2, 2, 2}}, {{2, 2, 4}, {2, 2, 3}}, {{2, 3, 4}, {2, 2, 3}},
    {{2, 1, 4}, {2, 2, 3}}, {{1, 2, 4}, {2, 2, 3}}, {{3, 2, 4}, {2, 2, 3}}, {{1, 1, 3}, {2, 2, 3}},
    {{3, 1, 3}, {2, 2, 3}}, {{1, 1, 2}, {2, 2, 3}}, {{3, 1, 2}, {2, 2, 3}}, {{1, 1, 4}, {2, 2, 3}},
    {{3, 1, 4}, {2, 2, 3}}, {{1, 3, 4}, {2, 2, 3}}, {{3, 3, 4}, {2, 2, 3}},
};
constexpr Target kTreat3[19] = {
    {{4, 2, 2}, {3, 2, 2}}, {{2, 4, 2}, {2, 3, 2}}, {{4, 3, 2}, {3, 2, 2}}, {{3, 4, 2}, {2, 3, 2}},
    {{4, 4, 2}, {3, 3, 2}}, {{4, 3, 3}, {3, 3, 2}}, {{3, 4, 3}, {3, 3, 2}}, {{4, 2, 3}, {3, 3, 2}},
    {{4, 4, 3}, {3, 3, 2}}, {{2, 4, 3}, {3, 3, 2}}, {{3, 3, 4}, {3, 3, 3}}, {{3, 4, 4}, {3, 3, 3}},
    {{3, 2, 4}, {3, 3, 3}}, {{4, 3, 4}, {3, 3, 3}}, {{2, 3, 4}, {3, 3, 3}}, {{4, 2, 4}, {3, 3, 3}},
    {{4, 4, 4}, {3, 3, 3}}, {{2, 4, 4}, {3, 3, 3}}, {{2, 2, 4}, {3, 3, 3}},
};

template <std::size_t N>
void run_targets(cube& q, const Target (&list)[N], const Idx& centre) {
    for (const Target& x : list) target(q, x.t, x.o, centre);
}

}  // namespace

void treat1(cube& q) { run_targets(q, kTreat1, {2, 2, 2}); }
void treat2(cube& q) { run_targets(q, kTreat2, {2, 2, 3}); }
void treat3(cube& q) { run_targets(q, kTreat3, {3, 3, 3}); }

// ---------------------------------------------------------------------------
// Sort and merge.
namespace {

inline i8 node(i4 nx, i4 ny, i4 x, i4 y, i4 z) {
    return static_cast<i8>(x - 1) + static_cast<i8>(y - 1) * nx + static_cast<i8>(z - 1) * nx * static_cast<i8>(ny);
}

}  // namespace

void qcksrt(i4 n, const std::vector<r4>& t, i4 nx, i4 ny, std::vector<i4>& lx, std::vector<i4>& ly,
            std::vector<i4>& lz) {
    constexpr i4 kM = 7, kStack = 50;
    constexpr r4 kFm = 7875.0f, kFa = 211.0f, kFc = 1663.0f, kC = 0.00012698413f;
    struct Entry { i4 x, y, z; };
    auto get = [&](i4 k) { return Entry{lx[k], ly[k], lz[k]}; };
    auto put = [&](i4 k, const Entry& e) { lx[k] = e.x; ly[k] = e.y; lz[k] = e.z; };
    auto key = [&](const Entry& e) { return t[static_cast<std::size_t>(node(nx, ny, e.x, e.y, e.z))]; };
    auto keyk = [&](i4 k) { return t[static_cast<std::size_t>(node(nx, ny, lx[k], ly[k], lz[k]))]; };
    i4 stack[kStack + 1] = {};
    i4 l = 1, ir = n, p = 0;
    r4 fx = 0.0f;
    for (;;) {
        if (ir - l < kM) {
            for (i4 j = l + 1; j <= ir; ++j) {
                const Entry a = get(j);
                const r4 ka = key(a);
                i4 i = j - 1;
                while (i >= 1 && keyk(i) > ka) {
                    put(i + 1, get(i));
                    --i;
                }
                put(i + 1, a);
            }
            if (p == 0) return;
            ir = stack[p];
            l = stack[p - 1];
            p -= 2;
            continue;
        }
        fx = std::fmod(fx * kFa + kFc, kFm);
        i4 iq = static_cast<i4>(static_cast<r4>(l) + static_cast<r4>(ir - l + 1) * kC * fx);
        if (iq > n) iq = n;
        const Entry a = get(iq);
        const r4 ka = key(a);
        put(iq, get(l));
        put(l, a);
        i4 i = l, j = ir;
        for (;;) {
            while (j > 0 && ka < keyk(j)) --j;
            if (j <= i) { put(i, a); break; }
            put(i, get(j));
            ++i;
            while (i <= n && ka > keyk(i)) ++i;
            if (j <= i) { put(j, a); i = j; break; }
            put(j, get(i));
            --j;
        }
        p += 2;
        if (p > kStack) kstr::fatal("nstack must be made larger!");
        if (ir - i >= i - l) {
            stack[p] = ir;
            stack[p - 1] = i + 1;
            ir = i - 1;
        } else {
            stack[p] = i - 1;
            stack[p - 1] = l;
            l = i + 1;
        }
    }
}

void arr2(const std::vector<r4>& t, i4 nx, i4 ny, i4& nout, i4 na, i4 nb, const std::vector<i4>& ax,
          const std::vector<i4>& ay, const std::vector<i4>& az, const std::vector<i4>& bx,
          const std::vector<i4>& by, const std::vector<i4>& bz, std::vector<i4>& cx, std::vector<i4>& cy,
          std::vector<i4>& cz) {
    auto key = [&](const std::vector<i4>& x, const std::vector<i4>& y, const std::vector<i4>& z, i4 k) {
        return t[static_cast<std::size_t>(node(nx, ny, x[k], y[k], z[k]))];
    };
    const std::size_t len = static_cast<std::size_t>(na) + nb + 1;
    cx.assign(len, 0);
    cy.assign(len, 0);
    cz.assign(len, 0);
    i4 k = 1, j = 1, m = 1;
    auto take = [&](const std::vector<i4>& x, const std::vector<i4>& y, const std::vector<i4>& z, i4 e) {
        cx[m] = x[e]; cy[m] = y[e]; cz[m] = z[e]; ++m;
    };
    while (k <= na && j <= nb) {
        if (key(bx, by, bz, j) > key(ax, ay, az, k)) take(ax, ay, az, k++);
        else take(bx, by, bz, j++);
    }
    while (k <= na) take(ax, ay, az, k++);
    while (j <= nb) take(bx, by, bz, j++);
    nout = na + nb;
}

// ---------------------------------------------------------------------------
// The solve.
namespace {

// Working state of one call.
i4 nx = 0, ny = 0, nz = 0;
r4 h = 0.0f, hh = 0.0f, tmin = 0.0f;
std::vector<r4> s_work, t_work;
std::vector<i4> mx, my, mz;          // band list, 1-based
std::vector<i4> mxwk, mywk, mzwk;    // work list, 1-based
cube work_cube;

inline i8 at(i4 x, i4 y, i4 z) { return node(nx, ny, x, y, z); }
inline r4& tw(i4 x, i4 y, i4 z) { return t_work[static_cast<std::size_t>(at(x, y, z))]; }
inline r4 sw(i4 x, i4 y, i4 z) { return s_work[static_cast<std::size_t>(at(x, y, z))]; }
inline bool outer_plane(i4 x, i4 y, i4 z) {
    return x == 1 || x == nx || y == 1 || y == ny || z == 1 || z == nz;
}
// State: appends a grid node to the work list.
inline void work_append(i4 x, i4 y, i4 z) {
    mxwk.push_back(x);
    mywk.push_back(y);
    mzwk.push_back(z);
}
inline i4 ntwk() { return static_cast<i4>(mxwk.size()) - 1; }

// Offsets (u, v, w) of the upwind set and the filled cells of each family.
struct Family {
    Idx centre;
    std::vector<Idx> upwind;
    Idx lo, hi;  // filled offsets, per local axis
};
const Family& family(i4 f) {
    static const std::array<Family, 3> all = [] {
        std::array<Family, 3> r;
        r[0] = {{2, 2, 2}, {}, {-1, -1, -1}, {1, 1, 1}};
        r[1] = {{2, 2, 3}, {}, {-1, -1, -2}, {1, 2, 1}};
        r[2] = {{3, 3, 3}, {}, {-2, -2, -2}, {1, 1, 1}};
        for (i4 w = -1; w <= 0; ++w)
            for (i4 v = -1; v <= 1; ++v)
                for (i4 u = -1; u <= 1; ++u) {
                    if (w == -1 || u != 0 || v != 0) r[0].upwind.push_back({u, v, w});
                    if (v >= 0 && (u != 0 || v != 0 || w != 0)) r[1].upwind.push_back({u, v, w});
                    if (u <= 0 && v <= 0 && (u != 0 || v != 0 || w != 0)) r[2].upwind.push_back({u, v, w});
                }
        return r;
    }();
    return all[f - 1];
}

// Grid node of local offset (u, v, w) from band point P in frame fr.
inline Idx grid_node(const frame& fr, const Idx& p, const Idx& off) {
    Idx g = p;
    for (int k = 0; k < 3; ++k) g[fr.axis[k]] += fr.sense[k] * off[k];
    return g;
}
inline bool in_grid(const Idx& g) { return g[0] >= 1 && g[0] <= nx && g[1] >= 1 && g[1] <= ny && g[2] >= 1 && g[2] <= nz; }

// Per case, the linear offsets (in the working grid) of the upwind set and
// of the filled cells with their cube positions; rebuilt when the grid's
// strides change.
struct CaseTable {
    std::vector<i8> up, fill;
    std::vector<int> cell;
};
std::array<CaseTable, 26> tables;
i4 table_nx = -1, table_ny = -1;

// State: reads nx, ny; writes tables.
void prepare_tables() {
    if (table_nx == nx && table_ny == ny) return;
    const i8 stride[3] = {1, nx, static_cast<i8>(nx) * ny};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const frame& fr = cases[k];
        const Family& fam = family(fr.family);
        auto lin = [&](const Idx& off) {
            i8 o = 0;
            for (int a = 0; a < 3; ++a) o += fr.sense[a] * off[a] * stride[fr.axis[a]];
            return o;
        };
        CaseTable& ct = tables[k];
        ct = CaseTable{};
        for (const Idx& off : fam.upwind) ct.up.push_back(lin(off));
        for (i4 w = fam.lo[2]; w <= fam.hi[2]; ++w)
            for (i4 v = fam.lo[1]; v <= fam.hi[1]; ++v)
                for (i4 u = fam.lo[0]; u <= fam.hi[0]; ++u) {
                    ct.fill.push_back(lin({u, v, w}));
                    ct.cell.push_back(cube::at(u + fam.centre[0], v + fam.centre[1], w + fam.centre[2]));
                }
    }
    table_nx = nx;
    table_ny = ny;
}

}  // namespace

// State: reads mx, my, mz, t_work, s_work, tables; writes work_cube, t_work
// and the work list.
void eband(i4 i) {
    const Idx p = {mx[i], my[i], mz[i]};
    const std::array<i4, 3> n = {nx, ny, nz};
    prepare_tables();
    const i8 base = at(p[0], p[1], p[2]);
    // Two planes clear of the grid faces: every cell of every cube is a node.
    const bool deep = p[0] >= 3 && p[0] <= nx - 2 && p[1] >= 3 && p[1] <= ny - 2 && p[2] >= 3 && p[2] <= nz - 2;
    for (std::size_t kc = 0; kc < cases.size(); ++kc) {
        const frame& fr = cases[kc];
        const Family& fam = family(fr.family);
        const CaseTable& ct = tables[kc];
        bool complete = true;
        for (const i8 o : ct.up)
            if (t_work[static_cast<std::size_t>(base + o)] == 0.0f) { complete = false; break; }
        if (!complete) continue;
        cube& q = work_cube;
        q.hh = hh;
        q.appended.clear();
        if (deep) {
            for (std::size_t c = 0; c < ct.fill.size(); ++c) {
                q.t1[ct.cell[c]] = t_work[static_cast<std::size_t>(base + ct.fill[c])];
                q.s1[ct.cell[c]] = s_work[static_cast<std::size_t>(base + ct.fill[c])];
            }
        } else {
        // Fill the cube; cells beyond the grid (two steps behind the point on
        // its second plane) take the slowness of the nearest node and the time
        // extrapolated linearly from the two nodes before them.
        for (i4 w = fam.lo[2]; w <= fam.hi[2]; ++w)
            for (i4 v = fam.lo[1]; v <= fam.hi[1]; ++v)
                for (i4 u = fam.lo[0]; u <= fam.hi[0]; ++u) {
                    const Idx off = {u, v, w};
                    const Idx g = grid_node(fr, p, off);
                    const int c = cube::at(u + fam.centre[0], v + fam.centre[1], w + fam.centre[2]);
                    if (in_grid(g)) {
                        q.t1[c] = tw(g[0], g[1], g[2]);
                        q.s1[c] = sw(g[0], g[1], g[2]);
                    } else {
                        Idx near = g, next = g;
                        for (int k = 0; k < 3; ++k) {
                            if (g[k] < 1) { near[k] = 1; next[k] = 2; }
                            else if (g[k] > n[k]) { near[k] = n[k]; next[k] = n[k] - 1; }
                        }
                        q.t1[c] = 2.0f * tw(near[0], near[1], near[2]) - tw(next[0], next[1], next[2]);
                        q.s1[c] = sw(near[0], near[1], near[2]);
                    }
                }
        }
        for (int k = 0; k < 3; ++k) {
            const i4 k0 = fam.centre[k], g = fr.axis[k], pk = p[g];
            if (fr.sense[k] > 0) { q.lo[k] = k0 + 1 - pk; q.hi[k] = k0 + n[g] - pk; }
            else { q.lo[k] = k0 + pk - n[g]; q.hi[k] = k0 + pk - 1; }
        }
        if (fr.family == 1) treat1(q);
        else if (fr.family == 2) treat2(q);
        else treat3(q);
        for (const Idx& loc : q.appended) {
            const Idx g = grid_node(fr, p, {loc[0] - fam.centre[0], loc[1] - fam.centre[1], loc[2] - fam.centre[2]});
            work_append(g[0], g[1], g[2]);
        }
        if (deep) {
            for (std::size_t c = 0; c < ct.fill.size(); ++c)
                t_work[static_cast<std::size_t>(base + ct.fill[c])] = q.t1[ct.cell[c]];
            return;
        }
        for (i4 w = fam.lo[2]; w <= fam.hi[2]; ++w)
            for (i4 v = fam.lo[1]; v <= fam.hi[1]; ++v)
                for (i4 u = fam.lo[0]; u <= fam.hi[0]; ++u) {
                    const Idx g = grid_node(fr, p, {u, v, w});
                    if (in_grid(g)) tw(g[0], g[1], g[2]) = q.t1[cube::at(u + fam.centre[0], v + fam.centre[1], w + fam.centre[2])];
                }
        return;
    }
}

// State: replaces the working grids, the band and the work list.
std::vector<std::array<i4, 3>> eband_point(std::vector<r4>& t, const std::vector<r4>& s, i4 nx_in, i4 ny_in,
                                           i4 nz_in, r4 h_in, i4 px, i4 py, i4 pz) {
    nx = nx_in; ny = ny_in; nz = nz_in;
    h = h_in; hh = h * h;
    t_work = t;
    s_work = s;
    mx = {0, px}; my = {0, py}; mz = {0, pz};
    mxwk.assign(1, 0); mywk.assign(1, 0); mzwk.assign(1, 0);
    eband(1);
    t = t_work;
    std::vector<std::array<i4, 3>> out;
    for (i4 k = 1; k <= ntwk(); ++k) out.push_back({mxwk[k], mywk[k], mzwk[k]});
    std::vector<r4>().swap(t_work);
    std::vector<r4>().swap(s_work);
    return out;
}

// State: replaces the working grids and the work list.
std::vector<std::array<i4, 3>> source_start(bool alternative, std::vector<r4>& t, const std::vector<r4>& s, i4 nx_in,
                                            i4 ny_in, i4 nz_in, r4 h_in, r4 xs, r4 ys, r4 zs, r4 t0) {
    nx = nx_in; ny = ny_in; nz = nz_in;
    h = h_in; hh = h * h;
    t_work = t;
    s_work = s;
    mxwk.assign(1, 0); mywk.assign(1, 0); mzwk.assign(1, 0);
    if (alternative) xsou(xs, ys, zs, t0);
    else xsou_old(xs, ys, zs, t0);
    t = t_work;
    std::vector<std::array<i4, 3>> out;
    for (i4 k = 1; k <= ntwk(); ++k) out.push_back({mxwk[k], mywk[k], mzwk[k]});
    std::vector<r4>().swap(t_work);
    std::vector<r4>().swap(s_work);
    return out;
}

// State: reads h, nx, ny, nz, s_work; writes t_work and the work list.
void xsou_old(r4 xs, r4 ys, r4 zs, r4 t0) {
    const i4 ix0 = static_cast<i4>(xs / h), iy0 = static_cast<i4>(ys / h), iz0 = static_cast<i4>(zs / h);
    const i4 ix = ix0 + 1, iy = iy0 + 1, iz = iz0 + 1;
    const bool on_node = std::fabs(xs / h - static_cast<r4>(ix0)) < 0.001f * h &&
                         std::fabs(ys / h - static_cast<r4>(iy0)) < 0.001f * h &&
                         std::fabs(zs / h - static_cast<r4>(iz0)) < 0.001f * h;
    auto inside = [&](i4 i, i4 j, i4 k) { return i >= 1 && i <= nx && j >= 1 && j <= ny && k >= 1 && k <= nz; };
    if (on_node) {
        tw(ix, iy, iz) = t0;
        const r4 s0 = sw(ix, iy, iz);
        for (i4 i = ix - 2; i <= ix + 2; ++i)
            for (i4 j = iy - 2; j <= iy + 2; ++j)
                for (i4 k = iz - 2; k <= iz + 2; ++k) {
                    if (!inside(i, j, k)) continue;
                    const r4 d = std::sqrt(static_cast<r4>((i - ix) * (i - ix) + (j - iy) * (j - iy) + (k - iz) * (k - iz)));
                    tw(i, j, k) = 0.5f * h * d * (s0 + sw(i, j, k)) + tw(ix, iy, iz);
                    if (!outer_plane(i, j, k) && !(d < 1.5f)) work_append(i, j, k);
                }
        return;
    }
    auto sv = [&](i4 i, i4 j, i4 k) { return inside(i, j, k) ? sw(i, j, k) : 0.0f; };
    const r4 s8 = average_real8(sv(ix, iy, iz), sv(ix + 1, iy, iz), sv(ix, iy + 1, iz), sv(ix + 1, iy + 1, iz),
                                sv(ix, iy, iz + 1), sv(ix + 1, iy, iz + 1), sv(ix, iy + 1, iz + 1),
                                sv(ix + 1, iy + 1, iz + 1));
    auto dist = [&](i4 i, i4 j, i4 k) {
        const r4 a = static_cast<r4>(i - 1) * h - xs, b = static_cast<r4>(j - 1) * h - ys,
                 c = static_cast<r4>(k - 1) * h - zs;
        return std::sqrt(a * a + b * b + c * c);
    };
    for (i4 i = ix; i <= ix + 1; ++i)
        for (i4 j = iy; j <= iy + 1; ++j)
            for (i4 k = iz; k <= iz + 1; ++k) {
                if (!inside(i, j, k)) continue;
                tw(i, j, k) = s8 * dist(i, j, k) + t0;
                if (!outer_plane(i, j, k)) work_append(i, j, k);
            }
    // The rest of the 4 x 4 x 4 box around the source cell, its corners first.
    // The stencils read nodes up to two steps behind a band point: with only
    // the box corners given, they would take unknown nodes as times of 0 and
    // put fronts far off (errors of several h s).
    auto box_node = [&](i4 i, i4 j, i4 k) {
        if (!inside(i, j, k) || tw(i, j, k) != 0.0f) return;
        tw(i, j, k) = 0.5f * (sw(i, j, k) + s8) * dist(i, j, k) + t0;
        if (!outer_plane(i, j, k)) work_append(i, j, k);
    };
    for (i4 i : {ix - 1, ix + 2})
        for (i4 j : {iy - 1, iy + 2})
            for (i4 k : {iz - 1, iz + 2}) box_node(i, j, k);
    for (i4 i = ix - 1; i <= ix + 2; ++i)
        for (i4 j = iy - 1; j <= iy + 2; ++j)
            for (i4 k = iz - 1; k <= iz + 2; ++k) box_node(i, j, k);
}

// State: reads h, nx, ny, nz, s_work; writes t_work and the work list.
void xsou(r4 xs, r4 ys, r4 zs, r4 t0) {
    using module_eikfd2d_dir::nint;
    const i4 ix = nint(xs / h) + 1, iy = nint(ys / h) + 1, iz = nint(zs / h) + 1;
    const i4 x1 = std::max(ix - 2, 1), x2 = std::min(ix + 2, nx);
    const i4 y1 = std::max(iy - 2, 1), y2 = std::min(iy + 2, ny);
    const i4 z1 = std::max(iz - 2, 1), z2 = std::min(iz + 2, nz);
    const View<const r4, 3> sv(s_work.data(), {nx, ny, nz});
    const i4 bx = x2 - x1 + 1, by = y2 - y1 + 1, bz = z2 - z1 + 1;
    kstr::Array3<r4> box;
    box.allocate(bx, by, bz);
    for (i4 k = z1; k <= z2; ++k)
        for (i4 j = y1; j <= y2; ++j)
            for (i4 i = x1; i <= x2; ++i) {
                const r4 m = module_utility::average_3d_real(sv.section(
                    {{{std::min(i, ix), std::max(i, ix)}, {std::min(j, iy), std::max(j, iy)}, {std::min(k, iz), std::max(k, iz)}}}));
                const r4 a = static_cast<r4>(i - 1) * h - xs, b = static_cast<r4>(j - 1) * h - ys,
                         c = static_cast<r4>(k - 1) * h - zs;
                tw(i, j, k) = t0 + std::sqrt(a * a + b * b + c * c) * m;
                box(i - x1 + 1, j - y1 + 1, k - z1 + 1) = tw(i, j, k);
            }
    const i4 count = bx * by * bz;
    kstr::Array1<r4> keys = module_array::arr2vec_real_3d(box, bx, by, bz);
    kstr::Array1<i4> order;
    order.allocate(count);
    module_array::indexx(count, keys, order);
    for (i4 q = 1; q <= count; ++q) {
        i4 a = 0, b = 0, c = 0;
        module_array::ind2sub_3d(bx, by, order(q), a, b, c);
        work_append(x1 + a - 1, y1 + b - 1, z1 + c - 1);
    }
}

namespace {

// The working grids of one call, emptied.  The times and slownesses keep
// their memory for the next call (a table per position solves one grid again
// and again, and a grid-sized block freed and taken anew would have all its
// pages faulted in again, some 15% of a call on a contrasted grid).
// State: writes t_work, s_work.
void release() {
    t_work.clear();
    s_work.clear();
}

// Refuses a grid whose largest time (`latest`, as computed) lies within 1024
// roundings of the source time t0: such times come out as noise.  The
// message bounds the largest time from below by the farthest node, at least
// its distance times the least slowness away (the computed largest time is
// itself that noise).  State: reads s_work, h.
void refuse_unresolved(const std::string& name, r4 latest, r4 t0, const r4 (&pos)[3], const i4 (&ext)[3]) {
    const r4 resolution = 1024.0f * (std::nextafter(t0, 1.0f) - t0);
    if (!(latest < resolution)) return;
    r4 smin = s_work[0], smax = 0.0f;
    for (const r4 v : s_work) {
        smin = std::min(smin, v);
        smax = std::max(smax, v);
    }
    double far = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double lo = pos[a], hi = static_cast<double>(ext[a] - 1) * h - pos[a];
        far += std::max(lo, hi) * std::max(lo, hi);
    }
    kstr::fatal(name, "the largest time, at least ", std::sqrt(far) * smin, ", lies below ", resolution,
                ", too small to resolve beside the source time ", t0, " (slowness ", smin, " to ", smax,
                "); scale the slowness or the lengths up");
}

}  // namespace

void eikfd3d_fir(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs, i4 nz_in, i4 ny_in, i4 nx_in, r4 h_in,
                 r4 vmax, r4 vmin) {
    (void)vmin;  // read without effect
    const std::string name = "eikfd3d_fir";
    module_eikfd2d_dir::check_grid_3d(name, s, t, nz_in, ny_in, nx_in, h_in, 3, "needs at least 3 nodes per axis");
    if (!(vmax >= 0.0f))
        kstr::fatal(name, "vmax = ", vmax, " must not be negative (0 expands the whole band per pass)");
    const r4 pos[3] = {zs, ys, xs};
    const i4 ext[3] = {nz_in, ny_in, nx_in};
    const i4 izs = module_eikfd2d_dir::node_of(name, "source depth zs", zs, h_in, nz_in);
    const i4 iys = module_eikfd2d_dir::node_of(name, "source position ys", ys, h_in, ny_in);
    const i4 ixs = module_eikfd2d_dir::node_of(name, "source position xs", xs, h_in, nx_in);
    module_eikfd2d_dir::check_slowness_3d(name, s, nz_in, ny_in, nx_in, h_in);
    h = h_in;
    hh = h * h;
    // Padded near the faces through the first node, and where the source
    // lies past the last node of an axis (its cell would reach beyond the
    // grid): the padding replicates the faces' slownesses.
    bool beyond = false;
    for (int a = 0; a < 3; ++a) beyond |= pos[a] > static_cast<r4>(ext[a] - 1) * h;
    const bool padded = 2.0f * h > xs || 2.0f * h > ys || 2.0f * h > zs || beyond;
    const i4 pad = padded ? 5 : 0;
    nx = nx_in + 2 * pad;
    ny = ny_in + 2 * pad;
    nz = nz_in + 2 * pad;
    r4 x = xs, y = ys, z = zs;
    if (padded) {
        x = xs + 5.0f * h;
        y = ys + 5.0f * h;
        z = zs + 5.0f * h;
    }
    const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
    s_work.assign(cells, 0.0f);
    t_work.assign(cells, 0.0f);
    for (i4 k = 1; k <= nz; ++k)
        for (i4 j = 1; j <= ny; ++j)
            for (i4 i = 1; i <= nx; ++i)
                s_work[static_cast<std::size_t>(at(i, j, k))] =
                    s(std::clamp(k - pad, 1, nz_in), std::clamp(j - pad, 1, ny_in), std::clamp(i - pad, 1, nx_in));
    // A grid with an interface goes to the march, not the band.
    const bool interfaces = eik_settle3d::has_interface(s, nz_in, ny_in, nx_in);
    mxwk.assign(1, 0);
    mywk.assign(1, 0);
    mzwk.assign(1, 0);
    const r4 d = h / vmax;
    const r4 t0 = 0.01f;
    tmin = 0.01f;
    xsou_old(x, y, z, t0);
    if (interfaces) {
        // The source start's nodes on the source's side of any interface are
        // given to the march: a straight-line start time across an interface
        // takes the mean of both sides' slownesses and runs early.
        const r4 s_src = s(izs, iys, ixs);
        std::vector<unsigned char> given(static_cast<std::size_t>(nz_in) * ny_in * nx_in, 0);
        auto node = [&](i4 iz, i4 iy, i4 ix) {
            return static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz_in) * ((iy - 1) + static_cast<std::size_t>(ny_in) * (ix - 1));
        };
        for (i4 ix = 1; ix <= nx_in; ++ix)
            for (i4 iy = 1; iy <= ny_in; ++iy)
                for (i4 iz = 1; iz <= nz_in; ++iz)
                    if (tw(ix + pad, iy + pad, iz + pad) != 0.0f && !contrasted(s(iz, iy, ix), s_src)) given[node(iz, iy, ix)] = 1;
        // Beside an interface the band, which moves on by time steps of its
        // fastest speed, can leave arrivals that return along an interface
        // late or take a slope from the wrong side: the causal march from the
        // source start takes the whole grid.
        for (i4 ix = 1; ix <= nx_in; ++ix)
            for (i4 iy = 1; iy <= ny_in; ++iy)
                for (i4 iz = 1; iz <= nz_in; ++iz) t(iz, iy, ix) = tw(ix + pad, iy + pad, iz + pad) - t0;
        // The march starts, as eikfd3d_dir's, from every node within two
        // steps of the source's nearest node on the source's side, the rest
        // of that box at the straight ray's time over its block's mean
        // slowness: from the 4 x 4 x 4 box alone the march's steps ran early
        // along the diagonals far off (0.27 cell 45 cells away at 10 m over
        // two layers, 0.18 from this box).
        for (i4 ix = std::max(ixs - 2, 1); ix <= std::min(ixs + 2, nx_in); ++ix)
            for (i4 iy = std::max(iys - 2, 1); iy <= std::min(iys + 2, ny_in); ++iy)
                for (i4 iz = std::max(izs - 2, 1); iz <= std::min(izs + 2, nz_in); ++iz) {
                    const std::size_t k = node(iz, iy, ix);
                    if (given[k] || contrasted(s(iz, iy, ix), s_src)) continue;
                    t(iz, iy, ix) = eik_settle3d::straight_time(s, iz, iy, ix, izs, iys, ixs, zs, ys, xs, h);
                    given[k] = 1;
                }
        eik_settle3d::settle(s, t, nz_in, ny_in, nx_in, h, given);
        r4 latest = 0.0f;
        for (i4 ix = 1; ix <= nx_in; ++ix)
            for (i4 iy = 1; iy <= ny_in; ++iy)
                for (i4 iz = 1; iz <= nz_in; ++iz) latest = std::max(latest, t(iz, iy, ix));
        refuse_unresolved(name, latest, t0, pos, ext);
        release();
        module_eikfd2d_dir::check_times_3d(name, t, nz_in, ny_in, nx_in);
        return;
    }
    mx = mxwk;
    my = mywk;
    mz = mzwk;
    i4 nt = ntwk();
    qcksrt(nt, t_work, nx, ny, mx, my, mz);
    std::vector<i4> ox, oy, oz;  // carry-over list, 1-based
    while (nt > 0) {
        mxwk.assign(1, 0);
        mywk.assign(1, 0);
        mzwk.assign(1, 0);
        tmin = tw(mx[1], my[1], mz[1]);
        i4 stop = 0;
        for (i4 i = 1; i <= nt; ++i) {
            if (tw(mx[i], my[i], mz[i]) > tmin + d) { stop = i; break; }
            eband(i);
        }
        i4 nold = 0;
        ox.assign(1, 0);
        oy.assign(1, 0);
        oz.assign(1, 0);
        if (stop > 0) {
            const i4 r = nt - stop + 1;
            for (i4 i = stop; i <= nt; ++i) {
                if (r <= 101) work_append(mx[i], my[i], mz[i]);
                else { ox.push_back(mx[i]); oy.push_back(my[i]); oz.push_back(mz[i]); }
            }
            if (r > 101) nold = r;
        }
        if (ntwk() + nold < 1) break;
        qcksrt(ntwk(), t_work, nx, ny, mxwk, mywk, mzwk);
        arr2(t_work, nx, ny, nt, ntwk(), nold, mxwk, mywk, mzwk, ox, oy, oz, mx, my, mz);
    }
    // A node of the caller's grid still at 0 was never reached by the band.
    for (i4 ix = 1; ix <= nx_in; ++ix)
        for (i4 iy = 1; iy <= ny_in; ++iy)
            for (i4 iz = 1; iz <= nz_in; ++iz)
                if (tw(ix + pad, iy + pad, iz + pad) == 0.0f)
                    kstr::fatal(name, "node (", iz, ", ", iy, ", ", ix, ") was not reached by the band");
    // Every computed time carries the source time t0: times within a few
    // hundred roundings of t0 would come out as noise or zeros.
    r4 latest = 0.0f;
    for (const r4 v : t_work) latest = std::max(latest, v - t0);
    refuse_unresolved(name, latest, t0, pos, ext);
    for (r4& v : t_work) v = v - t0;
    for (i4 ix = 1; ix <= nx_in; ++ix)
        for (i4 iy = 1; iy <= ny_in; ++iy)
            for (i4 iz = 1; iz <= nz_in; ++iz) t(iz, iy, ix) = tw(ix + pad, iy + pad, iz + pad);
    release();
    module_eikfd2d_dir::check_times_3d(name, t, nz_in, ny_in, nx_in);
}

}  // namespace module_eikfd3d_fir
