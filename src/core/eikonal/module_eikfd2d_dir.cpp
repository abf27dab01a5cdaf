#include "module_eikfd2d_dir.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "eik_settle2d.hpp"
#include "module_math.hpp"

namespace module_eikfd2d_dir {

using kstr::i8;
using kstr::View;

i4 node_of(std::string_view routine, std::string_view axis, r4 pos, r4 h, i4 n) {
    const r4 q = pos / h;
    // The bound keeps the rounding to a 32-bit node index from overflowing.
    if (!std::isfinite(q) || std::fabs(q) > 1.0e9f || nint(q) + 1 < 1 || nint(q) + 1 > n)
        kstr::fatal(routine, axis, " = ", pos, " lies outside the grid (node range 1..", n, ", step ", h, ")");
    return nint(q) + 1;
}

void check_grid_2d(std::string_view routine, View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, i4 min_nz,
                   i4 min_nx) {
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal(routine, "grid step h = ", h, " must be positive");
    if (nz < min_nz || nx < min_nx)
        kstr::fatal(routine, "grid nz x nx = ", nz, " x ", nx, " needs at least ", min_nz, " x ", min_nx, " nodes");
    if (s.n[0] < nz || s.n[1] < nx) kstr::fatal(routine, "slowness grid smaller than nz x nx");
    if (t.n[0] < nz || t.n[1] < nx) kstr::fatal(routine, "traveltime grid smaller than nz x nx");
}

void check_grid_3d(std::string_view routine, View<const r4, 3> s, View<r4, 3> t, i4 nz, i4 ny, i4 nx, r4 h, i4 min_nz,
                   std::string_view need) {
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal(routine, "grid step h = ", h, " must be positive");
    if (nz < min_nz || ny < 3 || nx < 3) kstr::fatal(routine, "grid nz x ny x nx = ", nz, " x ", ny, " x ", nx, " ", need);
    if (s.n[0] < nz || s.n[1] < ny || s.n[2] < nx) kstr::fatal(routine, "slowness grid smaller than nz x ny x nx");
    if (t.n[0] < nz || t.n[1] < ny || t.n[2] < nx) kstr::fatal(routine, "traveltime grid smaller than nz x ny x nx");
}

namespace {

// Largest slowness whose times across a grid of extent sum `span` nodes and
// step h stay finite when squared.
double slowness_limit(r4 h, double span) { return 1.0e18 / (static_cast<double>(h) * span); }

std::string node_name(std::initializer_list<i4> idx) {
    std::string r = "(";
    for (i4 k : idx) r += kstr::text(r.size() > 1 ? ", " : "", k);
    return r + ")";
}

void refuse_slowness(std::string_view routine, r4 v, const std::string& node, double limit) {
    if (v > 0.0f && std::isfinite(v))
        kstr::fatal(routine, "slowness ", v, " at node ", node, " is too large for the grid (times would overflow; limit ",
                    limit, ")");
    kstr::fatal(routine, "slowness ", v, " at node ", node, " must be positive and finite");
}

// Whether every value of a depth column of n values (stride s0) lies in
// (0, lim] (slowness) or is finite (times): a flag folded without branches,
// so the loop vectorises; NaN fails every comparison.
bool column_in_range(const r4* c, i8 s0, i4 n, r4 lim) {
    int bad = 0;
    if (s0 == 1) {
        for (i4 k = 0; k < n; ++k) bad |= !((c[k] > 0.0f) & (c[k] <= lim));
    } else {
        for (i4 k = 0; k < n; ++k) bad |= !((c[k * s0] > 0.0f) & (c[k * s0] <= lim));
    }
    return bad == 0;
}
bool column_finite(const r4* c, i8 s0, i4 n) {
    constexpr r4 big = std::numeric_limits<r4>::max();
    int bad = 0;
    if (s0 == 1) {
        for (i4 k = 0; k < n; ++k) bad |= !(std::fabs(c[k]) <= big);
    } else {
        for (i4 k = 0; k < n; ++k) bad |= !(std::fabs(c[k * s0]) <= big);
    }
    return bad == 0;
}

}  // namespace

namespace {
// Whether one depth column c of n contiguous values is contrasted within
// itself or against its right neighbour d (branch-free, so it vectorises).
bool column_contrast(const r4* __restrict c, const r4* __restrict d, i4 n) {
    int any = 0;
    for (i4 k = 0; k < n - 1; ++k) any |= (c[k] > kContrast * c[k + 1]) | (c[k + 1] > kContrast * c[k]);
    for (i4 k = 0; k < n; ++k) any |= (c[k] > kContrast * d[k]) | (d[k] > kContrast * c[k]);
    return any != 0;
}
}  // namespace

void check_slowness_2d(std::string_view routine, View<const r4, 2> s, i4 nz, i4 nx, r4 h, bool* contrast) {
    const double limit = slowness_limit(h, static_cast<double>(nz) + nx);
    const r4 lim = static_cast<r4>(limit);
    bool found = false;
    std::vector<r4> c, d;
    for (i4 ix = 1; ix <= nx; ++ix) {
        if (!column_in_range(&s(1, ix), s.s[0], nz, lim))
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r4 v = s(iz, ix);
                if (!(v > 0.0f && v <= lim)) refuse_slowness(routine, v, node_name({iz, ix}), limit);
            }
        if (!contrast || found) continue;
        const i4 jx = ix < nx ? ix + 1 : ix;
        if (s.s[0] == 1) {
            found = column_contrast(&s(1, ix), &s(1, jx), nz);
        } else {
            c.resize(static_cast<std::size_t>(nz));
            d.resize(c.size());
            for (i4 iz = 1; iz <= nz; ++iz) { c[iz - 1] = s(iz, ix); d[iz - 1] = s(iz, jx); }
            found = column_contrast(c.data(), d.data(), nz);
        }
    }
    if (contrast) *contrast = found;
}

void check_slowness_3d(std::string_view routine, View<const r4, 3> s, i4 nz, i4 ny, i4 nx, r4 h) {
    const double limit = slowness_limit(h, static_cast<double>(nz) + ny + nx);
    const r4 lim = static_cast<r4>(limit);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            if (column_in_range(&s(1, iy, ix), s.s[0], nz, lim)) continue;
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r4 v = s(iz, iy, ix);
                if (!(v > 0.0f && v <= lim)) refuse_slowness(routine, v, node_name({iz, iy, ix}), limit);
            }
        }
}

void check_times_2d(std::string_view routine, View<const r4, 2> t, i4 nz, i4 nx) {
    for (i4 ix = 1; ix <= nx; ++ix) {
        if (column_finite(&t(1, ix), t.s[0], nz)) continue;
        for (i4 iz = 1; iz <= nz; ++iz)
            if (!std::isfinite(t(iz, ix)))
                kstr::fatal(routine, "time ", t(iz, ix), " at node ", node_name({iz, ix}), " is not finite");
    }
}

void check_times_3d(std::string_view routine, View<const r4, 3> t, i4 nz, i4 ny, i4 nx) {
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            if (column_finite(&t(1, iy, ix), t.s[0], nz)) continue;
            for (i4 iz = 1; iz <= nz; ++iz)
                if (!std::isfinite(t(iz, iy, ix)))
                    kstr::fatal(routine, "time ", t(iz, iy, ix), " at node ", node_name({iz, iy, ix}), " is not finite");
        }
}

void check_finite(std::string_view routine, std::string_view what, r4 v) {
    if (!std::isfinite(v)) kstr::fatal(routine, what, " = ", v, " must be finite");
}

namespace {

// Working state of one call.
i4 nz = 0, nx = 0;
r4 h = 0.0f;
r4 sz = 0.0f, sx = 0.0f;
i4 isz = 0, isx = 0;
i4 n_array_max = 0;
// Line arrays, 1-based (element 0 unused).
std::vector<r4> s_inner, s_outer, t_inner, t_outer;
std::vector<i4> min_loc, max_loc;
i4 min_number = 0, max_number = 0;
i4 n_array = 0;
i4 s_index = 0;
// reached[p] == update marks a position that a sweep of the current side
// update has already set (update counts the side updates of a call).
std::vector<i4> reached;
i4 update = 0;

enum class Side { top, right, bottom, left };

// The side of ring r: its outer line at fixed row (top, bottom) or column
// (left, right), the inner line one step toward the source, and the extent
// along it.
struct SideLine { i4 outer, inner, first, last, centre; };
SideLine side_line(Side side, i4 r) {
    i4 outer = 0, inner = 0, first = 0, last = 0, centre = 0;
    switch (side) {
        case Side::top:
            outer = isz - r; inner = outer + 1;
            first = std::max(isx - r + 1, 1); last = std::min(isx + r - 1, nx); centre = isx;
            break;
        case Side::right:
            outer = isx + r; inner = outer - 1;
            first = std::max(isz - r, 1); last = std::min(isz + r - 1, nz); centre = isz;
            break;
        case Side::bottom:
            outer = isz + r; inner = outer - 1;
            first = std::max(isx - r + 1, 1); last = std::min(isx + r, nx); centre = isx;
            break;
        case Side::left:
            outer = isx - r; inner = outer + 1;
            first = std::max(isz - r, 1); last = std::min(isz + r, nz); centre = isz;
            break;
    }
    return {outer, inner, first, last, centre};
}

// Whether ring r has the given side inside the grid.  State: reads isz, isx, nz, nx.
inline bool side_present(Side side, i4 r) {
    switch (side) {
        case Side::top: return isz - r >= 1;
        case Side::right: return isx + r <= nx;
        case Side::bottom: return isz + r <= nz;
        case Side::left: return isx - r >= 1;
    }
    return false;
}


// Set when a side update wrote a time that is not finite.
bool nonfinite = false;

// Copies n values of a grid line with the given step to a contiguous line,
// and back; depth columns usually have step 1.
inline void line_in(r4* __restrict d, const r4* __restrict g, i8 step, i4 n) {
    if (step == 1) std::copy(g, g + n, d);
    else for (i4 k = 0; k < n; ++k) d[k] = g[k * step];
}
inline void line_out(r4* __restrict g, const r4* __restrict d, i8 step, i4 n) {
    if (step == 1) std::copy(d, d + n, g);
    else for (i4 k = 0; k < n; ++k) g[k * step] = d[k];
}

// Updates the side of ring r from its inner line.
// State: reads isz, isx, nz, nx; writes n_array, s_index and the line arrays;
// t is written from t_outer after the update.
void update_side(View<const r4, 2> s, View<r4, 2> t, Side side, i4 r) {
    const SideLine l = side_line(side, r);
    const bool row = side == Side::top || side == Side::bottom;
    n_array = l.last - l.first + 1;
    s_index = l.centre - l.first + 1;
    const i4 n = n_array;
    // Steps between neighbours along the side.
    const i8 ss = s.s[row ? 1 : 0], ts = t.s[row ? 1 : 0];
    line_in(s_inner.data() + 1, row ? &s(l.inner, l.first) : &s(l.first, l.inner), ss, n);
    line_in(s_outer.data() + 1, row ? &s(l.outer, l.first) : &s(l.first, l.outer), ss, n);
    line_in(t_inner.data() + 1, row ? &t(l.inner, l.first) : &t(l.first, l.inner), ts, n);
    trat();
    int bad = 0;
    for (i4 k = 1; k <= n; ++k) bad |= !(std::fabs(t_outer[k]) <= std::numeric_limits<r4>::max());
    line_out(row ? &t(l.outer, l.first) : &t(l.first, l.outer), t_outer.data() + 1, ts, n);
    nonfinite |= bad != 0;
}

// The maximum that ends a sweep: a maximum between two minima is reached
// from both sides and keeps the earlier of the two arrivals.
// State: reads and writes t_outer, reached.
inline void end_sweep(i4 m, r4 v) {
    if (reached[m] == update) t_outer[m] = std::min(t_outer[m], v);
    else t_outer[m] = v;
    reached[m] = update;
}

// Steps from p = k + d on to m (excluded) in direction d (+1 or -1), each
// from the time just written, kept in a register; returns the step at m.
// State: none (all through the arguments).
r4 sweep_run(const r4* __restrict ti, const r4* __restrict si, const r4* __restrict so, r4* __restrict to, i4 k,
             i4 m, i4 d, r4 hh) {
    r4 tq = to[k];
    for (i4 p = k + d; p != m; p += d) {
        tq = sweep_value(ti, si, so, tq, p, p - d, hh);
        to[p] = tq;
    }
    return sweep_value(ti, si, so, tq, m, m - d, hh);
}

// Sweeps from the minimum at k toward the nearest maximum on one side, that
// maximum included.  State: reads the line arrays; writes t_outer, reached.
void sweep_right(i4 k) {
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    const i4* it = std::upper_bound(mb, me, k);
    if (it == me) return;
    const i4 m = *it;
    end_sweep(m, sweep_run(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), k, m, 1, h));
}
void sweep_left(i4 k) {
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    const i4* it = std::lower_bound(mb, me, k);
    if (it == mb) return;
    const i4 m = *(it - 1);
    end_sweep(m, sweep_run(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), k, m, -1, h));
}

// The sweeps from every minimum, the one nearest the source (c) last on
// each side.  State: reads min_loc, min_number.
void sweeps(i4 c) {
    for (i4 j = 1; j <= c - 1; ++j) sweep_right(min_loc[j]);
    for (i4 j = c; j >= 1; --j) sweep_left(min_loc[j]);
    for (i4 j = min_number; j >= c + 1; --j) sweep_left(min_loc[j]);
    for (i4 j = c; j <= min_number; ++j) sweep_right(min_loc[j]);
}

}  // namespace

// State: reads isz, isx, sz, sx, h, nz, nx.
void aroundsource(View<const r4, 2> s, View<r4, 2> t) {
    for (i4 ix = std::max(isx - 2, 1); ix <= std::min(isx + 2, nx); ++ix)
        for (i4 iz = std::max(isz - 2, 1); iz <= std::min(isz + 2, nz); ++iz) {
            const View<const r4, 2> block = s.section({{{std::min(iz, isz), std::max(iz, isz)},
                                                        {std::min(ix, isx), std::max(ix, isx)}}});
            const r4 m = module_utility::average_2d_real(block);
            const r4 dz = static_cast<r4>(iz - 1) * h - sz;
            const r4 dx = static_cast<r4>(ix - 1) * h - sx;
            t(iz, ix) = std::sqrt(dz * dz + dx * dx) * m;
        }
}

// State: reads isz, isx, nz, nx; through update_side the line arrays.
void squareexpand(View<const r4, 2> s, View<r4, 2> t) {
    const i4 rmax = std::max({isx - 1, nx - isx, isz - 1, nz - isz});
    for (i4 r = 3; r <= rmax; ++r)
        for (Side sd : {Side::top, Side::right, Side::bottom, Side::left})
            if (side_present(sd, r)) update_side(s, t, sd, r);
}

// State: reads t_inner, s_inner, s_outer, n_array, s_index, h; writes t_outer,
// min_loc, max_loc, min_number, max_number.
void trat() {
    if (reached.size() < static_cast<std::size_t>(n_array) + 1) reached.assign(static_cast<std::size_t>(n_array) + 1, 0);
    ++update;
    const View<const r4, 1> line(t_inner.data() + 1, {n_array});
    module_math::local_min_r4_1d(line, n_array, min_number, View<i4, 1>(min_loc.data() + 1, {n_array}));
    module_math::local_max_r4_1d(line, n_array, max_number, View<i4, 1>(max_loc.data() + 1, {n_array}));
    for (i4 j = 1; j <= min_number; ++j) {
        const i4 k = min_loc[j];
        t_outer[k] = minimum_value(t_inner.data(), s_inner.data(), s_outer.data(), k, n_array, h);
    }
    i4 c = 1, best = nx + nz;
    for (i4 j = 1; j <= min_number; ++j) {
        const i4 dist = std::abs(min_loc[j] - s_index);
        if (dist < best) { best = dist; c = j; }
    }
    sweeps(c);
}

void eikfd2d_dir(View<const r4, 2> s, View<r4, 2> t, r4 zs, r4 xs, i4 nz_in, i4 nx_in, r4 h_in) {
    check_grid_2d("eikfd2d_dir", s, t, nz_in, nx_in, h_in, 2, 2);
    const i4 isz_in = node_of("eikfd2d_dir", "source depth zs", zs, h_in, nz_in);
    const i4 isx_in = node_of("eikfd2d_dir", "source position xs", xs, h_in, nx_in);
    bool contrast = false;
    check_slowness_2d("eikfd2d_dir", s, nz_in, nx_in, h_in, &contrast);
    for (i4 ix = 1; ix <= nx_in; ++ix)
        for (i4 iz = 1; iz <= nz_in; ++iz) t(iz, ix) = 0.0f;
    sz = zs; sx = xs; h = h_in; nz = nz_in; nx = nx_in;
    isz = isz_in; isx = isx_in;
    nonfinite = false;
    // The line arrays stay allocated until the next call, so that the steps
    // aroundsource and squareexpand can be run again on this call's state.
    n_array_max = std::max(nz, nx);
    const std::size_t len = static_cast<std::size_t>(n_array_max) + 1;
    for (auto* v : {&s_inner, &s_outer, &t_inner, &t_outer}) v->assign(len, 0.0f);
    for (auto* v : {&min_loc, &max_loc, &reached}) v->assign(len, 0);
    update = 0;
    aroundsource(s, t);
    // On a contrasted grid the rings would leave waves running back toward
    // the source (head waves, waves round slow bodies) late: the settle's
    // march gives every node beyond the box its time instead.
    if (contrast) eik_settle2d::settle(s, t, nz, nx, h, {isz - 2, isz + 2, isx - 2, isx + 2});
    else squareexpand(s, t);
    // The rings were checked as they were written; the box and the settled
    // grid are checked here.
    bool box_bad = false;
    for (i4 ix = std::max(isx - 2, 1); ix <= std::min(isx + 2, nx); ++ix)
        for (i4 iz = std::max(isz - 2, 1); iz <= std::min(isz + 2, nz); ++iz) box_bad |= !std::isfinite(t(iz, ix));
    if (nonfinite || box_bad || contrast) check_times_2d("eikfd2d_dir", t, nz_in, nx_in);
}

}  // namespace module_eikfd2d_dir
