/*
 * Interpolates times bilinearly inside a grid cell and walks rays down the time gradient, one
 * template serving two and three axes. A walk checks its inputs and clears the output arrays,
 * marks the nodes it passes while adding up the path length, joins the end node, and then turns
 * marks, length and residual into the spread. The marks double as the visited test, so they must
 * be zero before the walk starts. Points and node indices are kept in grid order, depth first.
 */
#include "module_ref2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "module_eikfd2d_dir.hpp"

namespace module_ref2d {

using kstr::i8;
using kstr::View;

namespace {

const char* const kAxis2[2] = {"z", "x"};
const char* const kAxis3[3] = {"z", "y", "x"};

// A point must lie in [0, (n-1) h] on every axis (finite).
template <int R>
void check_point(const char* routine, const char* what, const std::array<r4, R>& p, const std::array<i4, R>& n,
                 r4 h) {
    for (int a = 0; a < R; ++a) {
        const r4 top = static_cast<r4>(n[a] - 1) * h;
        // Written as a negated range test so that a NaN coordinate, which fails both comparisons,
        // is refused too.
        if (!(p[a] >= 0.0f && p[a] <= top)) {
            std::string where;
            for (int b = 0; b < R; ++b)
                where += kstr::text(b ? ", " : "", R == 2 ? kAxis2[b] : kAxis3[b], " = ", p[b]);
            kstr::fatal(routine, what, " (", where, ") lies outside the grid");
        }
    }
}

template <int R>
void check_grid(const char* routine, const std::array<i4, R>& n, r4 h, const std::array<i8, R>& ext, const char* name) {
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal(routine, "grid step h = ", h, " must be positive");
    for (int a = 0; a < R; ++a) {
        if (n[a] < 2) kstr::fatal(routine, "the grid needs at least 2 nodes along every axis");
        // Larger arrays are accepted, which is why offsets go through each view's own strides.
        if (ext[a] < n[a]) kstr::fatal(routine, name, " grid smaller than the time grid");
    }
}

// Offset of node p (1-based) in a view of any rank.
template <class V, class P>
i8 offset(const V& v, const P& p) {
    i8 o = 0;
    for (std::size_t a = 0; a < p.size(); ++a) o += static_cast<i8>(p[a] - 1) * v.s[a];
    return o;
}

// Calls f(p) for every node p of the extents, in column-major order.
template <int R, class F>
void for_each_node(const std::array<i8, R>& ext, F&& f) {
    i8 total = 1;
    for (int a = 0; a < R; ++a) total *= ext[a];
    std::array<i4, R> p{};
    p.fill(1);
    // Runs like an odometer: axis 0 advances until it passes its extent, then resets to 1 and
    // carries into the next axis. Extents (2, 3) give (1,1), (2,1), (1,2) and so on; a zero extent
    // makes total 0 and f is not called.
    for (i8 k = 0; k < total; ++k) {
        f(p);
        for (int a = 0; a < R; ++a) {
            if (++p[a] <= ext[a]) break;
            p[a] = 1;
        }
    }
}

}  // namespace

namespace detail {

template <int R>
void trace(const char* routine, const std::array<i4, R>& n, std::array<r4, R> pos, const std::array<r4, R>& end,
           r4 h, View<const r4, R> t, View<r4, R> spread, View<r4, R> marks, r4 res, i4 max_steps) {
    std::array<i8, R> tn{}, sn{}, mn{};
    for (int a = 0; a < R; ++a) { tn[a] = t.n[a]; sn[a] = spread.n[a]; mn[a] = marks.n[a]; }
    check_grid<R>(routine, n, h, tn, "time");
    check_grid<R>(routine, n, h, sn, "spread");
    check_grid<R>(routine, n, h, mn, "marks");
    check_point<R>(routine, "start point", pos, n, h);
    check_point<R>(routine, "end point", end, n, h);
    if (!std::isfinite(res)) kstr::fatal(routine, "residual res = ", res, " must be finite");
    // The path follows the time gradient: every time must be finite, and a
    // grid of one time everywhere has no gradient to follow.
    std::array<i8, R> grid{};
    for (int a = 0; a < R; ++a) grid[a] = n[a];
    r4 lo = t.p[0], hi = t.p[0];
    for_each_node<R>(grid, [&](const std::array<i4, R>& q) {
        const r4 v = t.p[offset(t, q)];
        if (!std::isfinite(v)) {
            std::string node;
            for (int a = 0; a < R; ++a) node += kstr::text(a ? ", " : "", q[a]);
            kstr::fatal(routine, "time ", v, " at node (", node, ") is not finite");
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    });
    // Both outputs are cleared over their full extents, not just n, because the count below sums
    // marks over the whole array.
    for_each_node<R>(sn, [&](const std::array<i4, R>& q) { spread.p[offset(spread, q)] = 0.0f; });
    for_each_node<R>(mn, [&](const std::array<i4, R>& q) { marks.p[offset(marks, q)] = 0.0f; });
    using module_eikfd2d_dir::nint;
    // Float sums run over the axes from x to z.
    auto dist2 = [&](const std::array<r4, R>& a, const std::array<r4, R>& b) {
        r4 d = 0.0f;
        for (int k = R - 1; k >= 0; --k) { const r4 e = a[k] - b[k]; d = d + e * e; }
        return d;
    };
    // Squares are summed in integers, so a diagonal step in 2D gives h sqrt(2) with a single
    // rounded root.
    auto node_dist = [&](const std::array<i4, R>& a, const std::array<i4, R>& b) {
        i4 d = 0;
        for (int k = 0; k < R; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
        return h * std::sqrt(static_cast<r4>(d));
    };
    auto mark = [&](const std::array<i4, R>& c) -> r4& { return marks.p[offset(marks, c)]; };
    std::array<i4, R> p{};
    std::array<r4, R> node_pos{};
    for (int a = 0; a < R; ++a) {
        // Nearest node, 1-based: with h = 10 a coordinate of 24 gives node 3 at 20, and the 4
        // between them opens the path length below.
        p[a] = nint(pos[a] / h) + 1;
        node_pos[a] = static_cast<r4>(p[a] - 1) * h;
    }
    mark(p) = mark(p) + 1.0f;
    r4 len = std::sqrt(dist2(pos, node_pos));
    // Kept squared to match dist2, which takes no root: h = 10 gives 225.
    const r4 stop = (1.5f * h) * (1.5f * h);
    if (dist2(pos, end) > stop) {
        // Refused only when there is a path to trace; a start already within the stop radius needs
        // no gradient.
        if (lo == hi) kstr::fatal(routine, "time grid is constant (", lo, " at every node): no gradient to trace");
        for (i4 step = 1; step <= max_steps; ++step) {
            std::array<i4, R> j{};
            for (int a = 0; a < R; ++a) j[a] = nint(pos[a] / h) + 1;
            // Central differences (one-sided, doubled, on a border node).
            std::array<r4, R> g{};
            r4 g2 = 0.0f;
            for (int a = R - 1; a >= 0; --a) {
                // These lo and hi are the neighbour nodes along axis a and hide the time extremes
                // of the same names.
                std::array<i4, R> lo = j, hi = j;
                bool one_sided = false;
                if (j[a] > 1) lo[a] = j[a] - 1; else one_sided = true;
                if (j[a] < n[a]) hi[a] = j[a] + 1; else one_sided = true;
                const r4 d = t.p[offset(t, hi)] - t.p[offset(t, lo)];
                // A border difference spans one step instead of two, so doubling puts it on the
                // scale of the central ones. With times rising by 1 per node, both give 2; without
                // it the direction would tilt away from the border's axis.
                g[a] = one_sided ? 2.0f * d : d;
                g2 = g2 + g[a] * g[a];
            }
            const r4 gn = std::sqrt(g2);
            if (!(gn > 0.0f) || !std::isfinite(gn)) break;  // no descent direction
            std::array<r4, R> next = pos;
            bool inside = true;
            for (int a = R - 1; a >= 0; --a) {
                // Dividing by the norm makes the move one h long whatever the time scale: g = (3,
                // 4) moves by (-0.6 h, -0.8 h). pos is replaced only after every axis has passed
                // the inside test.
                next[a] = pos[a] - h * g[a] / gn;
                if (!(next[a] >= 0.0f && next[a] <= static_cast<r4>(n[a] - 1) * h)) inside = false;
            }
            if (!inside) break;  // the path would leave the grid
            pos = next;
            std::array<i4, R> k{};
            for (int a = 0; a < R; ++a) k[a] = std::max(std::min(nint(pos[a] / h) + 1, n[a]), 1);
            // A node met again adds neither mark nor length, so marks stay 0 or 1 when the path
            // lingers or circles. p still moves on below, so the next new node is measured from
            // the latest position.
            if (mark(k) < 0.5f) {
                mark(k) = mark(k) + 1.0f;
                len = len + node_dist(k, p);
            }
            p = k;
            if (dist2(pos, end) <= stop) break;
        }
    }
    std::array<i4, R> e{};
    for (int a = 0; a < R; ++a) e[a] = nint(end[a] / h) + 1;
    // Joins the end node by a straight segment from the last node reached. After an early break
    // that segment can be long, yet it marks only the end node.
    if (mark(e) < 0.5f) {
        mark(e) = mark(e) + 1.0f;
        len = len + node_dist(e, p);
    }
    if (len > 0.001f) {
        // The grid is (n) on every array; marks outside it are zero.
        r4 count = 0.0f;
        for_each_node<R>(mn, [&](const std::array<i4, R>& q) { count = count + marks.p[offset(marks, q)]; });
        // count is at least 1 because the start node is marked. With res = 6, len = 30 and 4
        // marked nodes, each gets 0.05; a path of 0.001 or less leaves spread at zero.
        const r4 w = (res / len) / count;
        std::array<i8, R> ext{};
        for (int a = 0; a < R; ++a) ext[a] = n[a];
        for_each_node<R>(ext, [&](const std::array<i4, R>& q) {
            spread.p[offset(spread, q)] = marks.p[offset(marks, q)] * w;
        });
    }
}

// The template body lives in this source file, so both ranks are instantiated here for callers in
// other files, such as ray3.
template void trace<2>(const char*, const std::array<i4, 2>&, std::array<r4, 2>, const std::array<r4, 2>&, r4,
                       View<const r4, 2>, View<r4, 2>, View<r4, 2>, r4, i4);
template void trace<3>(const char*, const std::array<i4, 3>&, std::array<r4, 3>, const std::array<r4, 3>&, r4,
                       View<const r4, 3>, View<r4, 3>, View<r4, 3>, r4, i4);

}  // namespace detail

void accurate_time(r4& tout, View<const r4, 2> t, r4 x, r4 z, r4 h) {
    const std::array<i4, 2> n = {static_cast<i4>(t.n[0]), static_cast<i4>(t.n[1])};
    check_grid<2>("module_ref2d::accurate_time", n, h, {t.n[0], t.n[1]}, "time");
    check_point<2>("module_ref2d::accurate_time", "point", {z, x}, n, h);
    // The cell of the point; the last node of an axis uses the last cell.
    const i4 ix = std::min(static_cast<i4>(x / h) + 1, n[1] - 1);
    // Capping at n - 1 keeps the iz + 1 read inside the grid.
    const i4 iz = std::min(static_cast<i4>(z / h) + 1, n[0] - 1);
    // Fraction across the cell, 0 to 1 up to rounding. On the last node, with 5 nodes, h = 10 and
    // x = 40, ix is capped at 4 and wx = (40 - 30) / 10 = 1, so the far column takes all the
    // weight.
    const r4 wx = (x - static_cast<r4>(ix - 1) * h) / h;
    const r4 wz = (z - static_cast<r4>(iz - 1) * h) / h;
    tout = ((1.0f - wz) * t(iz, ix) + wz * t(iz + 1, ix)) * (1.0f - wx) +
           ((1.0f - wz) * t(iz, ix + 1) + wz * t(iz + 1, ix + 1)) * wx;
}

void ray2(i4 nz, i4 nx, r4 x, r4 z, r4 xs, r4 zs, r4 h, View<const r4, 2> t, View<r4, 2> spread, View<r4, 2> marks,
          r4 res) {
    // Points are reordered from (x, z) to (z, x). The step cap guarantees an end when the path
    // circles without nearing the end point.
    detail::trace<2>("ray2", {nz, nx}, {z, x}, {zs, xs}, h, t, spread, marks, res, 2 * (nx + nz));
}

}  // namespace module_ref2d
