#include "module_pweikfd2d_dir.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "eik_settle2d.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_math.hpp"

namespace module_pweikfd2d_dir {

using kstr::i8;
using kstr::View;
using module_eikfd2d_dir::minimum_value;
using module_eikfd2d_dir::sweep_value;

namespace {

// Working state of one call; row arrays 1-based (element 0 unused).
i4 nz = 0, nx = 0;
r4 h = 0.0f;
std::vector<r4> t_inner, t_outer, s_inner, s_outer;
std::vector<i4> min_loc, max_loc;
// The last row built upward (0) and downward (1): its times and slowness,
// and its index (0 before the first).  It is the inner row of the next one
// in the same direction, which then needs no copy from the grid.
std::vector<r4> last_t[2], last_s[2];
i4 last_row[2] = {0, 0};

// Copies one row (n values, step `step` in the grid) to a 1-based line.
void row_in_line(r4* __restrict d, const r4* __restrict g, i8 step, i4 n) {
    for (i4 k = 0; k < n; ++k) d[k + 1] = g[k * step];
}

// State: reads nx, s, t of the call; writes the row arrays, the last rows
// and row `row_new` of t.
void update_row(View<const r4, 2> s, View<r4, 2> t, i4 row_in, i4 row_new) {
    const int dir = row_new > row_in ? 1 : 0;
    if (last_row[dir] == row_in) {
        t_inner.swap(last_t[dir]);
        s_inner.swap(last_s[dir]);
    } else {
        row_in_line(t_inner.data(), &t(row_in, 1), t.s[1], nx);
        row_in_line(s_inner.data(), &s(row_in, 1), s.s[1], nx);
    }
    row_in_line(s_outer.data(), &s(row_new, 1), s.s[1], nx);
    trat();
    r4* g = &t(row_new, 1);
    const i8 step = t.s[1];
    for (i4 ix = 1; ix <= nx; ++ix) g[(ix - 1) * step] = t_outer[ix];
    t_outer.swap(last_t[dir]);
    s_outer.swap(last_s[dir]);
    last_row[dir] = row_new;
}

}  // namespace

// State: reads t_inner, s_inner, s_outer, nx, h; writes t_outer (cleared
// first, so a maximum that no rightward sweep reached compares only with 0).
void trat() {
    std::fill(t_outer.begin(), t_outer.end(), 0.0f);
    i4 min_number = 0, max_number = 0;
    const View<const r4, 1> line(t_inner.data() + 1, {nx});
    module_math::local_min_r4_1d(line, nx, min_number, View<i4, 1>(min_loc.data() + 1, {nx}));
    module_math::local_max_r4_1d(line, nx, max_number, View<i4, 1>(max_loc.data() + 1, {nx}));
    const r4* ti = t_inner.data();
    const r4* si = s_inner.data();
    const r4* so = s_outer.data();
    r4* to = t_outer.data();
    for (i4 j = 1; j <= min_number; ++j) to[min_loc[j]] = minimum_value(ti, si, so, min_loc[j], nx, h);
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    // Each step comes from the time just written, kept in a register.
    for (i4 j = 1; j <= min_number; ++j) {
        const i4 k = min_loc[j];
        const i4* it = std::upper_bound(mb, me, k);
        if (it == me) continue;
        r4 tq = to[k];
        for (i4 p = k + 1; p <= *it; ++p) to[p] = tq = sweep_value(ti, si, so, tq, p, p - 1, h);
    }
    for (i4 j = min_number; j >= 1; --j) {
        const i4 k = min_loc[j];
        const i4* it = std::lower_bound(mb, me, k);
        if (it == mb) continue;
        const i4 b = *(it - 1);
        r4 tq = to[k];
        for (i4 p = k - 1; p > b; --p) to[p] = tq = sweep_value(ti, si, so, tq, p, p + 1, h);
        const r4 value = sweep_value(ti, si, so, tq, b, b + 1, h);
        to[b] = to[b] > 1.0e-6f ? std::min(to[b], value) : value;
    }
}

void pweikfd2d_dir(View<const r4, 2> s, View<r4, 2> t, r4 theta, r4 xref, r4 z0, i4 nz_in, i4 nx_in, r4 h_in) {
    module_eikfd2d_dir::check_grid_2d("pweikfd2d_dir", s, t, nz_in, nx_in, h_in, 1, 2);
    const i4 izp = module_eikfd2d_dir::node_of("pweikfd2d_dir", "start depth z0", z0, h_in, nz_in);
    module_eikfd2d_dir::check_finite("pweikfd2d_dir", "angle theta", theta);
    // The rows carry a wave toward growing depth from the start row's delays:
    // an angle of 90 degrees or more would run along or against the row
    // (120 would act as 60).
    if (!(std::fabs(theta) < 90.0f))
        kstr::fatal("pweikfd2d_dir", "angle theta = ", theta, " must lie strictly between -90 and 90 degrees");
    module_eikfd2d_dir::check_finite("pweikfd2d_dir", "reference position xref", xref);
    bool contrast = false;
    module_eikfd2d_dir::check_slowness_2d("pweikfd2d_dir", s, nz_in, nx_in, h_in, &contrast);
    nz = nz_in; nx = nx_in; h = h_in;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = 0.0f;
    const r4 p = std::sin(theta / 180.0f * 3.1415927f);
    for (i4 ix = 1; ix <= nx; ++ix) t(izp, ix) = ((static_cast<r4>(ix - 1) * h - xref) * p) * s(izp, ix);
    const std::size_t len = static_cast<std::size_t>(nx) + 1;
    for (auto* v : {&t_inner, &t_outer, &s_inner, &s_outer, &last_t[0], &last_t[1], &last_s[0], &last_s[1]})
        v->assign(len, 0.0f);
    last_row[0] = last_row[1] = 0;
    for (auto* v : {&min_loc, &max_loc}) v->assign(len, 0);
    // The rows cannot send a front back toward the start row (head waves
    // past the critical angle): on a contrasted grid the settle's march gives
    // every node off the start row its time instead.
    if (contrast) {
        eik_settle2d::settle(s, t, nz, nx, h, {izp, izp, 1, nx});
    } else {
        const i4 k_rows = std::max(nz - izp, izp - 1);
        for (i4 i = 0; i <= k_rows - 1; ++i) {
            if (izp - i - 1 >= 1) update_row(s, t, izp - i, izp - i - 1);
            if (izp + i + 1 <= nz) update_row(s, t, izp + i, izp + i + 1);
        }
    }
    module_eikfd2d_dir::check_times_2d("pweikfd2d_dir", t, nz, nx);
}

}  // namespace module_pweikfd2d_dir
