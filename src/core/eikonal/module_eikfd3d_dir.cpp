#include "module_eikfd3d_dir.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "eik_settle3d.hpp"
#include "module_array.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_utility.hpp"

namespace module_eikfd3d_dir {

using kstr::View;
using module_utility::average_real2;

// ---------------------------------------------------------------------------
// Work arrays.
void face_work::allocate(i4 ld1_in, i4 ld2_in, i4 line, i8 keys) {
    ld1 = ld1_in;
    ld2 = ld2_in;
    const std::size_t face = static_cast<std::size_t>(ld1) * static_cast<std::size_t>(ld2);
    for (auto* v : {&s1, &s2, &t1, &t2}) v->assign(face, 0.0f);
    for (auto* v : {&es1, &es2, &es3, &es4, &et1, &et2, &et3, &et4}) v->assign(static_cast<std::size_t>(line) + 1, 0.0f);
    t1sort.assign(static_cast<std::size_t>(keys), 0.0f);
    indx.assign(static_cast<std::size_t>(keys), 0);
}

void face_work::release() {
    for (auto* v : {&s1, &s2, &t1, &t2, &es1, &es2, &es3, &es4, &et1, &et2, &et3, &et4, &t1sort})
        std::vector<r4>().swap(*v);
    std::vector<i4>().swap(indx);
    n1 = n2 = ld1 = ld2 = n = 0;
}

// ---------------------------------------------------------------------------
// Formulas on blocks.
namespace {

inline r4 mean4(const std::array<r4, 4>& a) { return (((a[0] + a[1]) + a[2]) + a[3]) / 4.0f; }

// Cube-cell radicand less the six squared differences, given its first term.
inline r4 cube_radicand(const cube_block& b, r4 base) {
    const r4 d1 = b.t11[2] - b.t11[1];  // t11(1,2) - t11(2,1)
    const r4 d2 = b.t12[0] - b.t11[1];  // t12(1,1) - t11(2,1)
    const r4 d3 = b.t11[2] - b.t12[0];  // t11(1,2) - t12(1,1)
    const r4 d4 = b.t12[1] - b.t11[3];  // t12(2,1) - t11(2,2)
    const r4 d5 = b.t11[3] - b.t12[2];  // t11(2,2) - t12(1,2)
    const r4 d6 = b.t12[1] - b.t12[2];  // t12(2,1) - t12(1,2)
    r4 r = base - d1 * d1 - d2 * d2 - d3 * d3 - d4 * d4 - d5 * d5 - d6 * d6;
    if (r < 0.0f) r = base;
    return r;
}

// Causality.  A stencil's root is used only when it is not earlier than any
// neighbour of the unknown it comes from, and not later than the one-sided
// update from any of them (each along its edge, with the edge's slowness);
// otherwise the wave does not cross the stencil's cell from its base corner
// and the lower-dimensional updates on the cell's faces and edges stand.
// The bound by the one-sided updates is tested on squares, so the common case
// costs no square root.

// Root v from the neighbours x[0..k-1] (slowness sx) of an unknown of
// slowness sn: within the causal range of every neighbour.
template <int K>
inline bool causal(r4 v, const r4 (&x)[K], const r4 (&sx)[K], r4 sn, r4 hh) {
    for (int q = 0; q < K; ++q) {
        if (v < x[q]) return false;
        const r4 m = (sx[q] + sn) * 0.5f, d = v - x[q];
        if (d * d > hh * (m * m)) return false;
    }
    return true;
}
// The earliest one-sided update from the neighbours x[0..k-1].
template <int K>
inline r4 one_sided(const r4 (&x)[K], const r4 (&sx)[K], r4 sn, r4 h) {
    r4 best = x[0] + h * ((sx[0] + sn) * 0.5f);
    for (int q = 1; q < K; ++q) best = std::min(best, x[q] + h * ((sx[q] + sn) * 0.5f));
    return best;
}
// Square-cell update of an unknown of slowness sn from its neighbours a, b
// (slowness sa, sb) and their common neighbour d (slowness sd).
inline r4 square_cell(r4 a, r4 b, r4 d, r4 sa, r4 sb, r4 sd, r4 sn, r4 hh, r4 h) {
    const r4 m = (((sd + sa) + sb) + sn) * 0.25f;
    const r4 e = a - b;
    const r4 r = (2.0f * hh) * (m * m) - e * e;
    const r4 x[2] = {a, b}, sx[2] = {sa, sb};
    if (r >= 0.0f) {
        const r4 v = d + std::sqrt(r);
        if (causal(v, x, sx, sn, hh)) return v;
    }
    return one_sided(x, sx, sn, h);
}

// The cube-cell root checked against the three neighbours of the unknown
// t12(2,2): t11(2,2) behind it, t12(2,1) and t12(1,2) beside it; otherwise the
// best update on the three cube faces through the unknown.
inline r4 causal_cube(const cube_block& b, r4 v, r4 hh) {
    const r4 x[3] = {b.t11[3], b.t12[1], b.t12[2]}, sx[3] = {b.s11[3], b.s12[1], b.s12[2]};
    const r4 sn = b.s12[3];
    if (causal(v, x, sx, sn, hh)) return v;
    const r4 h = std::sqrt(hh);
    const r4 f1 = square_cell(b.t11[3], b.t12[1], b.t11[1], b.s11[3], b.s12[1], b.s11[1], sn, hh, h);
    const r4 f2 = square_cell(b.t11[3], b.t12[2], b.t11[2], b.s11[3], b.s12[2], b.s11[2], sn, hh, h);
    const r4 f3 = square_cell(b.t12[1], b.t12[2], b.t12[0], b.s12[1], b.s12[2], b.s12[0], sn, hh, h);
    return std::min({f1, f2, f3});
}

}  // namespace

r4 treat1(const cube_block& b, r4 hh) {
    const r4 s = average_real2(mean4(b.s11), mean4(b.s12));
    return causal_cube(b, b.t11[0] + std::sqrt(cube_radicand(b, (6.0f * hh) * (s * s))) * 0.70710677f, hh);
}

r4 treat1_corner(const cube_block& b, r4 hh) {
    const r4 s = average_real2(mean4(b.s11), mean4(b.s12));
    return causal_cube(b, b.t11[0] + std::sqrt(cube_radicand(b, ((hh * 6.0f) * s) * s)) * 0.70710677f, hh);
}

// The plane root checked against the two neighbours of the unknown t22(2,2):
// t22(2,1) beside it and t21(2,2) behind it; otherwise the square-cell update
// in their plane, with t21(2,1) as the common neighbour.
r4 treat2(const plane_block& b, r4 hh) {
    const r4 a = ((b.s21[0] + b.s21[1]) + b.s21[2]) / 3.0f;
    const r4 s = (((a + b.s21[4]) + b.s22[1]) + b.s22[4]) * 0.25f;
    const r4 base = (2.0f * hh) * (s * s);
    // t21(1,1) - t21(3,1)
    const r4 d = b.t21[0] - b.t21[2];
    const r4 e = b.t22[1] - b.t21[4];  // t22(2,1) - t21(2,2)
    r4 r = base - 0.5f * (d * d) - e * e;
    const r4 x[2] = {b.t22[1], b.t21[4]}, sx[2] = {b.s22[1], b.s21[4]};
    if (r >= 0.0f) {
        const r4 v = b.t21[1] + std::sqrt(r);
        if (causal(v, x, sx, b.s22[4], hh)) return v;
    }
    return square_cell(b.t22[1], b.t21[4], b.t21[1], b.s22[1], b.s21[4], b.s21[1], b.s22[4], hh, std::sqrt(hh));
}

r4 treat3(const normal_block& b, r4 hh) {
    const r4 bs = ((((b.s31[0] + b.s31[1]) + b.s31[2]) + b.s31[3]) + b.s31[6]) / 5.0f;
    const r4 s = (bs + b.s32[4]) * 0.5f;
    const r4 base = hh * (s * s);
    // t31(2,1) - t31(2,3) and t31(1,2) - t31(3,2)
    const r4 dj = b.t31[1] - b.t31[7];
    const r4 di = b.t31[3] - b.t31[5];
    r4 r = base - 0.25f * (dj * dj + di * di);
    if (r < 0.0f) r = base;
    return b.t31[4] + std::sqrt(r);
}

// ---------------------------------------------------------------------------
// Face stencils.
namespace {

// Cube towards diagonal (a, b): block row 1 = face row i+a, row 2 = row i;
// column 1 = face column j+b, column 2 = column j.
r4 cube_towards(const face_work& w, i4 i, i4 j, i4 a, i4 b) {
    cube_block c;
    const i8 k[4] = {w.at(i + a, j + b), w.at(i, j + b), w.at(i + a, j), w.at(i, j)};
    for (int q = 0; q < 4; ++q) {
        c.s11[q] = w.s1[k[q]];
        c.s12[q] = w.s2[k[q]];
        c.t11[q] = w.t1[k[q]];
        c.t12[q] = w.t2[k[q]];
    }
    return treat1(c, w.hh);
}

// Plane stencil through neighbour N + delta, transverse direction tau.
r4 plane_through(const face_work& w, i4 i, i4 j, i4 di, i4 dj, i4 ti, i4 tj) {
    plane_block p;
    for (i4 a = 1; a <= 3; ++a) {
        const i8 kn = w.at(i + di + (a - 2) * ti, j + dj + (a - 2) * tj);
        const i8 kc = w.at(i + (a - 2) * ti, j + (a - 2) * tj);
        p.s21[a - 1] = w.s1[kn]; p.s21[a + 2] = w.s1[kc];
        p.s22[a - 1] = w.s2[kn]; p.s22[a + 2] = w.s2[kc];
        p.t21[a - 1] = w.t1[kn]; p.t21[a + 2] = w.t1[kc];
        p.t22[a - 1] = w.t2[kn]; p.t22[a + 2] = w.t2[kc];
    }
    return treat2(p, w.hh);
}

}  // namespace

r4 treat1_dr(const face_work& w, i4 i, i4 j) { return cube_towards(w, i, j, +1, +1); }
r4 treat1_dl(const face_work& w, i4 i, i4 j) { return cube_towards(w, i, j, +1, -1); }
r4 treat1_ur(const face_work& w, i4 i, i4 j) { return cube_towards(w, i, j, -1, +1); }
r4 treat1_ul(const face_work& w, i4 i, i4 j) { return cube_towards(w, i, j, -1, -1); }
r4 treat2_u(const face_work& w, i4 i, i4 j) { return plane_through(w, i, j, -1, 0, 0, 1); }
r4 treat2_d(const face_work& w, i4 i, i4 j) { return plane_through(w, i, j, +1, 0, 0, 1); }
r4 treat2_r(const face_work& w, i4 i, i4 j) { return plane_through(w, i, j, 0, +1, 1, 0); }
r4 treat2_l(const face_work& w, i4 i, i4 j) { return plane_through(w, i, j, 0, -1, 1, 0); }

r4 treat3_c(const face_work& w, i4 i, i4 j) {
    normal_block nb;
    for (i4 b = 1; b <= 3; ++b)
        for (i4 a = 1; a <= 3; ++a) {
            const i8 k = w.at(i + a - 2, j + b - 2);
            const int e = (a - 1) + 3 * (b - 1);
            nb.s31[e] = w.s1[k];
            nb.s32[e] = w.s2[k];
            nb.t31[e] = w.t1[k];
        }
    return treat3(nb, w.hh);
}

void is_near(std::array<lg, 4>& flags, const r4* t, i4 ld1, i4 i, i4 j, r4 tm) {
    auto v = [&](i4 a, i4 b) { return t[static_cast<i8>(a - 1) + static_cast<i8>(b - 1) * ld1]; };
    flags = {v(i - 1, j) > tm, v(i, j + 1) > tm, v(i + 1, j) > tm, v(i, j - 1) > tm};
}
void is_far(std::array<lg, 4>& flags, const r4* t, i4 ld1, i4 i, i4 j, r4 tm) {
    auto v = [&](i4 a, i4 b) { return t[static_cast<i8>(a - 1) + static_cast<i8>(b - 1) * ld1]; };
    flags = {v(i - 1, j + 1) > tm, v(i + 1, j + 1) > tm, v(i + 1, j - 1) > tm, v(i - 1, j - 1) > tm};
}
i4 count_me(const std::array<lg, 4>& flags) {
    return static_cast<i4>(flags[0]) + flags[1] + flags[2] + flags[3];
}

// ---------------------------------------------------------------------------
// Lines and faces.
namespace {

// Cube cell between line positions q and p.  State: reads the line buffers of w.
r4 line_cell(const face_work& w, i4 q, i4 p) {
    cube_block c;
    c.s11 = {w.es1[q], w.es2[q], w.es1[p], w.es2[p]};
    c.s12 = {w.es3[q], w.es4[q], w.es3[p], w.es4[p]};
    c.t11 = {w.et1[q], w.et2[q], w.et1[p], w.et2[p]};
    c.t12 = {w.et3[q], w.et4[q], w.et3[p], w.et4[p]};
    return treat1(c, w.hh);
}

// Plane across the line at p, the inner lines as the known neighbour.
r4 line_plane(const face_work& w, i4 p) {
    plane_block b;
    for (i4 a = 0; a < 3; ++a) {
        const i4 q = p - 1 + a;
        b.s21[a] = w.es1[q]; b.s21[a + 3] = w.es2[q];
        b.s22[a] = w.es3[q]; b.s22[a + 3] = w.es4[q];
        b.t21[a] = w.et1[q]; b.t21[a + 3] = w.et2[q];
        b.t22[a] = w.et3[q]; b.t22[a + 3] = w.et4[q];
    }
    return treat2(b, w.hh);
}

// Smaller of a running minimum and a candidate (the first candidate starts it).
inline r4 take_min(bool& have, r4 best, r4 v) {
    if (!have) { have = true; return v; }
    return v < best ? v : best;
}

// One interior node of the new face by the decision table.
r4 solve_interior(const face_work& w, i4 i, i4 j) {
    std::array<lg, 4> near{}, far{};
    is_near(near, w.t2.data(), w.ld1, i, j, w.tm);
    const i4 c = count_me(near);
    if (c == 0) return treat3_c(w, i, j);
    if (c == 1) {
        if (near[0]) return treat2_u(w, i, j);
        if (near[1]) return treat2_r(w, i, j);
        if (near[2]) return treat2_d(w, i, j);
        return treat2_l(w, i, j);
    }
    is_far(far, w.t2.data(), w.ld1, i, j, w.tm);
    // A diagonal counts when it and both in-face neighbours flanking it are known.
    const bool ur = far[0] && near[0] && near[1];
    const bool dr = far[1] && near[2] && near[1];
    const bool dl = far[2] && near[2] && near[3];
    const bool ul = far[3] && near[0] && near[3];
    bool have = false;
    r4 best = 0.0f;
    if (ur || dr || dl || ul) {
        if (ur) best = take_min(have, best, treat1_ur(w, i, j));
        if (dr) best = take_min(have, best, treat1_dr(w, i, j));
        if (dl) best = take_min(have, best, treat1_dl(w, i, j));
        if (ul) best = take_min(have, best, treat1_ul(w, i, j));
        return best;
    }
    if (near[0]) best = take_min(have, best, treat2_u(w, i, j));
    if (near[1]) best = take_min(have, best, treat2_r(w, i, j));
    if (near[2]) best = take_min(have, best, treat2_d(w, i, j));
    if (near[3]) best = take_min(have, best, treat2_l(w, i, j));
    return best;
}

enum class Border { top_row, right_column, bottom_row, left_column };

// Fills the line buffers of one border line of the face, solves it and writes
// positions 2..n-1 back.  State: reads s1, s2, t1, t2; writes the line
// buffers, n and the border line of t2.
void solve_border(face_work& w, Border side) {
    const bool row = side == Border::top_row || side == Border::bottom_row;
    const i4 fixed = side == Border::top_row ? 1 : side == Border::bottom_row ? w.n1
                   : side == Border::left_column ? 1 : w.n2;
    const i4 inner = side == Border::top_row || side == Border::left_column ? 2 : fixed - 1;
    w.n = row ? w.n2 : w.n1;
    for (i4 p = 1; p <= w.n; ++p) {
        const i8 kb = row ? w.at(fixed, p) : w.at(p, fixed);
        const i8 ki = row ? w.at(inner, p) : w.at(p, inner);
        w.es1[p] = w.s1[ki]; w.es2[p] = w.s1[kb];
        w.es3[p] = w.s2[ki]; w.es4[p] = w.s2[kb];
        w.et1[p] = w.t1[ki]; w.et2[p] = w.t1[kb];
        w.et3[p] = w.t2[ki]; w.et4[p] = 0.0f;
    }
    eadge_expand(w);
    for (i4 p = 2; p <= w.n - 1; ++p) w.t2[row ? w.at(fixed, p) : w.at(p, fixed)] = w.et4[p];
}

}  // namespace

void eadge_expand(face_work& w) {
    const i4 m = w.n - 2;
    if (m <= 0) return;
    for (i4 k = 1; k <= m; ++k) w.t1sort[k - 1] = w.et1[k + 1];
    module_array::indexx(m, View<const r4, 1>(w.t1sort.data(), {m}), View<i4, 1>(w.indx.data(), {m}));
    for (i4 k = 1; k <= m; ++k) {
        const i4 p = w.indx[k - 1] + 1;
        const bool below = w.et4[p - 1] > w.tm, above = w.et4[p + 1] > w.tm;
        r4 v;
        if (below && above) {
            const r4 a = line_cell(w, p - 1, p), b = line_cell(w, p + 1, p);
            v = b < a ? b : a;
        } else if (below) {
            v = line_cell(w, p - 1, p);
        } else if (above) {
            v = line_cell(w, p + 1, p);
        } else {
            v = line_plane(w, p);
        }
        w.et4[p] = v;
    }
}

void surface_expand(face_work& w) {
    const i4 m1 = w.n1 - 2, m2 = w.n2 - 2;
    const i4 m = m1 * m2;
    if (m > 0) {
        for (i4 k = 1; k <= m; ++k) w.t1sort[k - 1] = w.t1[w.at(2 + (k - 1) % m1, 2 + (k - 1) / m1)];
        module_array::indexx(m, View<const r4, 1>(w.t1sort.data(), {m}), View<i4, 1>(w.indx.data(), {m}));
        for (i4 k = 1; k <= m; ++k) {
            const i4 q = w.indx[k - 1];
            const i4 i = 2 + (q - 1) % m1, j = 2 + (q - 1) / m1;
            w.t2[w.at(i, j)] = solve_interior(w, i, j);
        }
    }
    solve_border(w, Border::top_row);
    solve_border(w, Border::right_column);
    solve_border(w, Border::bottom_row);
    solve_border(w, Border::left_column);
    w.t2[w.at(1, w.n2)] = treat1_dl(w, 1, w.n2);
    w.t2[w.at(w.n1, w.n2)] = treat1_ul(w, w.n1, w.n2);
    w.t2[w.at(w.n1, 1)] = treat1_ur(w, w.n1, 1);
    w.t2[w.at(1, 1)] = treat1_dr(w, 1, 1);
}

// ---------------------------------------------------------------------------
// The expanding cube.
namespace {

// Working state of one call.  Axes are numbered z = 0, y = 1, x = 2.
View<const r4, 3> s_grid;
View<r4, 3> t_grid;
std::array<i4, 3> nn{};       // nz, ny, nx
r4 h = 0.0f, hh = 0.0f;
std::array<r4, 3> src{};      // sz, sy, sx
std::array<i4, 3> isrc{};     // isz, isy, isx
std::array<i4, 3> lo{}, hi{}; // box: itop, iback, ileft and ibottom, ifront, iright
face_work work;

// The six faces in pass order: normal axis, outward sense, first and second
// face index axes.
struct FaceDef { int axis, sense, a1, a2; };
enum Face { top, right, back, left, front, bottom };
constexpr FaceDef kFaces[6] = {
    {0, -1, 1, 2}, {2, +1, 0, 1}, {1, -1, 0, 2}, {2, -1, 0, 1}, {1, +1, 0, 2}, {0, +1, 1, 2},
};
// Edges in solving order, each the two faces that meet there.
constexpr int kEdges[12][2] = {
    {top, left}, {top, right}, {top, front}, {top, back}, {bottom, left}, {bottom, right},
    {bottom, front}, {bottom, back}, {front, left}, {front, right}, {back, left}, {back, right},
};
// Corners in solving order: the z, y and x faces that meet there.
constexpr int kCorners[8][3] = {
    {top, front, left}, {top, front, right}, {top, back, left}, {top, back, right},
    {bottom, front, left}, {bottom, front, right}, {bottom, back, left}, {bottom, back, right},
};

inline i8 off(const std::array<i4, 3>& p) {
    return static_cast<i8>(p[0] - 1) * t_grid.s[0] + static_cast<i8>(p[1] - 1) * t_grid.s[1] +
           static_cast<i8>(p[2] - 1) * t_grid.s[2];
}
inline i8 soff(const std::array<i4, 3>& p) {
    return static_cast<i8>(p[0] - 1) * s_grid.s[0] + static_cast<i8>(p[1] - 1) * s_grid.s[1] +
           static_cast<i8>(p[2] - 1) * s_grid.s[2];
}
// The box extent of a face (its layer) and the step into the box.
inline i4 extent(int f) { return kFaces[f].sense < 0 ? lo[kFaces[f].axis] : hi[kFaces[f].axis]; }

// The new layer of face f at pass r from the layer inside it.
// State: reads s_grid, t_grid, isrc, nn; writes work and one layer of t_grid.
void expand_face(int f, i4 r) {
    const FaceDef& d = kFaces[f];
    const i4 layer = isrc[d.axis] + d.sense * r;
    const i4 b1 = std::max(isrc[d.a1] - r + 1, 1), e1 = std::min(isrc[d.a1] + r - 1, nn[d.a1]);
    const i4 b2 = std::max(isrc[d.a2] - r + 1, 1), e2 = std::min(isrc[d.a2] + r - 1, nn[d.a2]);
    work.n1 = e1 - b1 + 1;
    work.n2 = e2 - b2 + 1;
    std::array<i4, 3> pn{}, po{};
    pn[d.axis] = layer;
    po[d.axis] = layer - d.sense;
    for (i4 j = 1; j <= work.n2; ++j)
        for (i4 i = 1; i <= work.n1; ++i) {
            pn[d.a1] = po[d.a1] = b1 + i - 1;
            pn[d.a2] = po[d.a2] = b2 + j - 1;
            const i8 k = work.at(i, j);
            work.s1[k] = s_grid.p[soff(po)];
            work.t1[k] = t_grid.p[off(po)];
            work.s2[k] = s_grid.p[soff(pn)];
            work.t2[k] = 0.0f;
        }
    surface_expand(work);
    for (i4 j = 1; j <= work.n2; ++j)
        for (i4 i = 1; i <= work.n1; ++i) {
            pn[d.a1] = b1 + i - 1;
            pn[d.a2] = b2 + j - 1;
            t_grid.p[off(pn)] = work.t2[work.at(i, j)];
        }
}

// The edge where faces f and g meet, over the whole current box.
// State: reads s_grid, t_grid, lo, hi; writes work's line buffers and t_grid.
void expand_edge(int f, int g) {
    const int fa = kFaces[f].axis < kFaces[g].axis ? f : g;
    const int fb = fa == f ? g : f;
    const int a = kFaces[fa].axis, b = kFaces[fb].axis, c = 3 - a - b;
    const i4 ea = extent(fa), eb = extent(fb);
    const i4 ea_in = ea - kFaces[fa].sense, eb_in = eb - kFaces[fb].sense;
    work.n = hi[c] - lo[c] + 1;
    std::array<i4, 3> p1{}, p2{}, p3{}, p4{};
    p1[a] = ea_in; p1[b] = eb_in;
    p2[a] = ea_in; p2[b] = eb;
    p3[a] = ea;    p3[b] = eb_in;
    p4[a] = ea;    p4[b] = eb;
    for (i4 k = 1; k <= work.n; ++k) {
        p1[c] = p2[c] = p3[c] = p4[c] = lo[c] + k - 1;
        work.es1[k] = s_grid.p[soff(p1)]; work.et1[k] = t_grid.p[off(p1)];
        work.es2[k] = s_grid.p[soff(p2)]; work.et2[k] = t_grid.p[off(p2)];
        work.es3[k] = s_grid.p[soff(p3)]; work.et3[k] = t_grid.p[off(p3)];
        work.es4[k] = s_grid.p[soff(p4)]; work.et4[k] = 0.0f;
    }
    eadge_expand(work);
    for (i4 k = 2; k <= work.n - 1; ++k) {
        p4[c] = lo[c] + k - 1;
        t_grid.p[off(p4)] = work.et4[k];
    }
}

// The corner of the z, y and x faces fz, fy, fx by the cube-cell formula, the
// old face one step inward along z.  State: reads s_grid, t_grid, lo, hi;
// writes one node of t_grid.
void expand_corner(int fz, int fy, int fx) {
    const std::array<i4, 3> e = {extent(fz), extent(fy), extent(fx)};
    const std::array<i4, 3> in = {e[0] - kFaces[fz].sense, e[1] - kFaces[fy].sense, e[2] - kFaces[fx].sense};
    cube_block blk;
    // Block rows along y (row 1 inward), columns along x (column 1 inward).
    for (int q = 0; q < 4; ++q) {
        const i4 y = (q % 2 == 0) ? in[1] : e[1];
        const i4 x = (q / 2 == 0) ? in[2] : e[2];
        const std::array<i4, 3> po = {in[0], y, x}, pn = {e[0], y, x};
        blk.s11[q] = s_grid.p[soff(po)];
        blk.s12[q] = s_grid.p[soff(pn)];
        blk.t11[q] = t_grid.p[off(po)];
        blk.t12[q] = t_grid.p[off(pn)];
    }
    t_grid.p[off(e)] = treat1_corner(blk, hh);
}

}  // namespace

// State: reads s_grid, src, isrc, nn, h; writes lo, hi and the box of t_grid.
void aroundsource() {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(isrc[a] - 2, 1);
        hi[a] = std::min(isrc[a] + 2, nn[a]);
    }
    for (i4 ix = lo[2]; ix <= hi[2]; ++ix)
        for (i4 iy = lo[1]; iy <= hi[1]; ++iy)
            for (i4 iz = lo[0]; iz <= hi[0]; ++iz) {
                t_grid.p[off({iz, iy, ix})] =
                    eik_settle3d::straight_time(s_grid, iz, iy, ix, isrc[0], isrc[1], isrc[2], src[0], src[1], src[2], h);
            }
}

// State: reads isrc, nn; writes lo, hi, work and t_grid.
void cubic_expand() {
    const i4 rmax = std::max({nn[1] - isrc[1], nn[0] - isrc[0], nn[2] - isrc[2], isrc[0] - 1, isrc[1] - 1,
                              isrc[2] - 1});
    if (eik_settle3d::has_interface(s_grid, nn[0], nn[1], nn[2])) {
        // Beside an interface the box, growing away from the source, misses
        // the arrivals that come back toward it (head waves, waves round slow
        // bodies): the causal march from the start box takes the whole grid.
        std::vector<unsigned char> given(static_cast<std::size_t>(nn[0]) * nn[1] * nn[2], 0);
        for (i4 ix = lo[2]; ix <= hi[2]; ++ix)
            for (i4 iy = lo[1]; iy <= hi[1]; ++iy)
                for (i4 iz = lo[0]; iz <= hi[0]; ++iz)
                    given[static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nn[0]) * ((iy - 1) + static_cast<std::size_t>(nn[1]) * (ix - 1))] = 1;
        eik_settle3d::settle(s_grid, t_grid, nn[0], nn[1], nn[2], h, given);
        return;
    }
    for (i4 r = 3; r <= rmax; ++r) {
        bool added[6];
        for (int f = 0; f < 6; ++f) {
            const FaceDef& d = kFaces[f];
            const i4 layer = isrc[d.axis] + d.sense * r;
            added[f] = layer >= 1 && layer <= nn[d.axis];
            if (!added[f]) continue;
            expand_face(f, r);
            if (d.sense < 0) lo[d.axis] = layer;
            else hi[d.axis] = layer;
        }
        for (const auto& e : kEdges)
            if (added[e[0]] && added[e[1]]) expand_edge(e[0], e[1]);
        for (const auto& c : kCorners)
            if (added[c[0]] || added[c[1]] || added[c[2]]) expand_corner(c[0], c[1], c[2]);
    }
}

void eikfd3d_dir(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs, i4 nz, i4 ny, i4 nx, r4 h_in) {
    const std::string name = "eikfd3d_dir";
    module_eikfd2d_dir::check_grid_3d(name, s, t, nz, ny, nx, h_in, 3, "needs at least 3 nodes per axis");
    const i4 isz = module_eikfd2d_dir::node_of(name, "source depth zs", zs, h_in, nz);
    const i4 isy = module_eikfd2d_dir::node_of(name, "source position ys", ys, h_in, ny);
    const i4 isx = module_eikfd2d_dir::node_of(name, "source position xs", xs, h_in, nx);
    module_eikfd2d_dir::check_slowness_3d(name, s, nz, ny, nx, h_in);
    s_grid = s;
    t_grid = t;
    nn = {nz, ny, nx};
    h = h_in;
    hh = h * h;
    src = {zs, ys, xs};
    isrc = {isz, isy, isx};
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) t_grid.p[off({iz, iy, ix})] = 0.0f;
    const i4 m = std::max({nz, ny, nx});
    std::array<i4, 3> ext = {nz, ny, nx};
    std::sort(ext.begin(), ext.end());
    work.hh = hh;
    work.tm = 1.0e-4f;
    work.allocate(m, m, m, static_cast<i8>(ext[1]) * ext[2]);
    aroundsource();
    cubic_expand();
    // The state stays until the next call (the grids as views of the
    // caller's), so that the steps can be run again on it.
    module_eikfd2d_dir::check_times_3d(name, t, nz, ny, nx);
}

}  // namespace module_eikfd3d_dir
