#include "module_eikfd2d_dir.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "module_math.hpp"

namespace module_eikfd2d_dir {

using kstr::i8;
using kstr::View;

i4 node_of(std::string_view routine, std::string_view axis, r4 pos, r4 h, i4 n) {
    const r4 q = pos / h;
    // The bound keeps the rounding to a 32-bit node index from overflowing.
    if (!std::isfinite(q) || std::fabs(q) > 1.0e9f || nint(q) + 1 < 1 || nint(q) + 1 > n)
        kstr::fatal(std::string(routine) + ": " + std::string(axis) + " = " + std::to_string(pos) +
                    " lies outside the grid (node range 1.." + std::to_string(n) + ", step " +
                    std::to_string(h) + ")");
    return nint(q) + 1;
}

void check_grid_2d(std::string_view routine, View<const r4, 2> s, View<r4, 2> t, i4 nz, i4 nx, r4 h, i4 min_nz,
                   i4 min_nx) {
    const std::string r(routine);
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal(r + ": grid step h = " + std::to_string(h) + " must be positive");
    if (nz < min_nz || nx < min_nx)
        kstr::fatal(r + ": grid nz x nx = " + std::to_string(nz) + " x " + std::to_string(nx) + " needs at least " +
                    std::to_string(min_nz) + " x " + std::to_string(min_nx) + " nodes");
    if (s.n[0] < nz || s.n[1] < nx) kstr::fatal(r + ": slowness grid smaller than nz x nx");
    if (t.n[0] < nz || t.n[1] < nx) kstr::fatal(r + ": traveltime grid smaller than nz x nx");
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

namespace {

// Largest slowness whose times across a grid of extent sum `span` nodes and
// step h stay finite when squared.
double slowness_limit(r4 h, double span) { return 1.0e18 / (static_cast<double>(h) * span); }

std::string node_name(std::initializer_list<i4> idx) {
    std::string r = "(";
    for (i4 k : idx) r += (r.size() > 1 ? ", " : "") + std::to_string(k);
    return r + ")";
}

void refuse_slowness(std::string_view routine, r4 v, const std::string& node, double limit) {
    if (v > 0.0f && std::isfinite(v))
        kstr::fatal(std::string(routine) + ": slowness " + num(v) + " at node " + node +
                    " is too large for the grid (times would overflow; limit " + num(limit) + ")");
    kstr::fatal(std::string(routine) + ": slowness " + num(v) + " at node " + node + " must be positive and finite");
}

}  // namespace

namespace {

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

void check_slowness_2d(std::string_view routine, View<const r4, 2> s, i4 nz, i4 nx, r4 h) {
    const double limit = slowness_limit(h, static_cast<double>(nz) + nx);
    const r4 lim = static_cast<r4>(limit);
    for (i4 ix = 1; ix <= nx; ++ix) {
        if (column_in_range(&s(1, ix), s.s[0], nz, lim)) continue;
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r4 v = s(iz, ix);
            if (!(v > 0.0f && v <= lim)) refuse_slowness(routine, v, node_name({iz, ix}), limit);
        }
    }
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
                kstr::fatal(std::string(routine) + ": time " + num(t(iz, ix)) + " at node " + node_name({iz, ix}) +
                            " is not finite");
    }
}

void check_times_3d(std::string_view routine, View<const r4, 3> t, i4 nz, i4 ny, i4 nx) {
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) {
            if (column_finite(&t(1, iy, ix), t.s[0], nz)) continue;
            for (i4 iz = 1; iz <= nz; ++iz)
                if (!std::isfinite(t(iz, iy, ix)))
                    kstr::fatal(std::string(routine) + ": time " + num(t(iz, iy, ix)) + " at node " +
                                node_name({iz, iy, ix}) + " is not finite");
        }
}

void check_finite(std::string_view routine, std::string_view what, r4 v) {
    if (!std::isfinite(v)) kstr::fatal(std::string(routine) + ": " + std::string(what) + " = " + num(v) + " must be finite");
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

// State: reads isz, isx, nz, nx; writes n_array, s_index and the line arrays;
// t is written from t_outer after the update.
void update_side(View<const r4, 2> s, View<r4, 2> t, Side side, i4 r) {
    // The outer line at fixed row (top, bottom) or column (left, right), its
    // inner line one step toward the source, and the extent along it.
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
    const bool row = side == Side::top || side == Side::bottom;
    n_array = last - first + 1;
    s_index = centre - first + 1;
    for (i4 k = 1; k <= n_array; ++k) {
        const i4 a = first + k - 1;
        if (row) {
            s_inner[k] = s(inner, a); s_outer[k] = s(outer, a); t_inner[k] = t(inner, a);
        } else {
            s_inner[k] = s(a, inner); s_outer[k] = s(a, outer); t_inner[k] = t(a, inner);
        }
    }
    trat();
    for (i4 k = 1; k <= n_array; ++k) {
        const i4 a = first + k - 1;
        if (row) t(outer, a) = t_outer[k];
        else t(a, outer) = t_outer[k];
    }
}

// The maximum that ends a sweep: a maximum between two minima is reached
// from both sides and keeps the earlier of the two arrivals.
// State: reads and writes t_outer, reached.
inline void end_sweep(i4 m, r4 v) {
    if (reached[m] == update) t_outer[m] = std::min(t_outer[m], v);
    else t_outer[m] = v;
    reached[m] = update;
}

// Sweeps from the minimum at k toward the nearest maximum on one side, that
// maximum included.  State: reads the line arrays; writes t_outer, reached.
void sweep_right(i4 k) {
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    const i4* it = std::upper_bound(mb, me, k);
    if (it == me) return;
    const i4 m = *it;
    for (i4 p = k + 1; p < m; ++p)
        t_outer[p] = sweep_value(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), p, p - 1, h);
    end_sweep(m, sweep_value(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), m, m - 1, h));
}
void sweep_left(i4 k) {
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    const i4* it = std::lower_bound(mb, me, k);
    if (it == mb) return;
    const i4 m = *(it - 1);
    for (i4 p = k - 1; p > m; --p)
        t_outer[p] = sweep_value(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), p, p + 1, h);
    end_sweep(m, sweep_value(t_inner.data(), s_inner.data(), s_outer.data(), t_outer.data(), m, m + 1, h));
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
    for (i4 r = 3; r <= rmax; ++r) {
        if (isz - r >= 1) update_side(s, t, Side::top, r);
        if (isx + r <= nx) update_side(s, t, Side::right, r);
        if (isz + r <= nz) update_side(s, t, Side::bottom, r);
        if (isx - r >= 1) update_side(s, t, Side::left, r);
    }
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
    for (i4 j = 1; j <= c - 1; ++j) sweep_right(min_loc[j]);
    for (i4 j = c; j >= 1; --j) sweep_left(min_loc[j]);
    for (i4 j = min_number; j >= c + 1; --j) sweep_left(min_loc[j]);
    for (i4 j = c; j <= min_number; ++j) sweep_right(min_loc[j]);
}

void eikfd2d_dir(View<const r4, 2> s, View<r4, 2> t, r4 zs, r4 xs, i4 nz_in, i4 nx_in, r4 h_in) {
    check_grid_2d("eikfd2d_dir", s, t, nz_in, nx_in, h_in, 2, 2);
    const i4 isz_in = node_of("eikfd2d_dir", "source depth zs", zs, h_in, nz_in);
    const i4 isx_in = node_of("eikfd2d_dir", "source position xs", xs, h_in, nx_in);
    check_slowness_2d("eikfd2d_dir", s, nz_in, nx_in, h_in);
    for (i4 ix = 1; ix <= nx_in; ++ix)
        for (i4 iz = 1; iz <= nz_in; ++iz) t(iz, ix) = 0.0f;
    sz = zs; sx = xs; h = h_in; nz = nz_in; nx = nx_in;
    isz = isz_in; isx = isx_in;
    n_array_max = std::max(nz, nx);
    const std::size_t len = static_cast<std::size_t>(n_array_max) + 1;
    for (auto* v : {&s_inner, &s_outer, &t_inner, &t_outer}) v->assign(len, 0.0f);
    for (auto* v : {&min_loc, &max_loc, &reached}) v->assign(len, 0);
    update = 0;
    aroundsource(s, t);
    squareexpand(s, t);
    for (auto* v : {&s_inner, &s_outer, &t_inner, &t_outer}) std::vector<r4>().swap(*v);
    for (auto* v : {&min_loc, &max_loc, &reached}) std::vector<i4>().swap(*v);
    check_times_2d("eikfd2d_dir", t, nz_in, nx_in);
}

}  // namespace module_eikfd2d_dir
