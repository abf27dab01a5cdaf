#include "module_pweikfd2d_fir.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "eik_settle2d.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_math.hpp"

namespace module_pweikfd2d_fir {

using kstr::i8;
using kstr::View;

void trat_plane(const r4* ti, const r4* si, const r4* so, r4* to, i4 n, r4 h) {
    std::vector<i4> min_loc(static_cast<std::size_t>(n) + 1, 0), max_loc(static_cast<std::size_t>(n) + 1, 0);
    i4 min_number = 0, max_number = 0;
    const View<const r4, 1> line(ti + 1, {n});
    module_math::local_min_r4_1d(line, n, min_number, View<i4, 1>(min_loc.data() + 1, {n}));
    module_math::local_max_r4_1d(line, n, max_number, View<i4, 1>(max_loc.data() + 1, {n}));
    for (i4 j = 1; j <= min_number; ++j) {
        const i4 u = min_loc[j];
        if (u == 1 || u == n) {
            to[u] = ti[u] + h * (so[u] + si[u]) / 2.0f;
        } else {
            const r4 sm = ((si[u - 1] + si[u] + si[u + 1]) / 3.0f + so[u]) / 2.0f;
            const r4 v = h * sm;
            const r4 d = ti[u + 1] - ti[u - 1];
            const r4 rad = v * v - 0.25f * (d * d);
            to[u] = rad >= 0.0f ? ti[u] + std::sqrt(rad) : ti[u] + v;
        }
    }
    // Step between positions lo and lo + 1, coming from `from` (the other one).
    auto step = [&](i4 lo, i4 target, i4 from) {
        const r4 hm = h * (si[lo] + si[lo + 1] + so[lo] + so[lo + 1]) / 4.0f;
        const r4 d = ti[target] - to[from];
        const r4 rad = 2.0f * (hm * hm) - d * d;
        return rad >= 0.0f ? ti[from] + std::sqrt(rad) : hm + std::min(ti[target], to[from]);
    };
    const i4* mb = max_loc.data() + 1;
    const i4* me = mb + max_number;
    for (i4 j = 1; j <= min_number; ++j) {
        const i4 i = min_loc[j];
        const i4* it = std::upper_bound(mb, me, i);
        if (it == me) continue;
        for (i4 k = i; k <= *it - 1; ++k) to[k + 1] = step(k, k + 1, k);
    }
    for (i4 j = min_number; j >= 1; --j) {
        const i4 c = min_loc[j];
        const i4* it = std::lower_bound(mb, me, c);
        if (it == mb) continue;
        const i4 b = *(it - 1);
        for (i4 i = c - 1; i >= b; --i) {
            const r4 value = step(i, i, i + 1);
            if (i > b) to[i] = value;
            else to[b] = to[b] > 1.0e-6f ? std::min(to[b], value) : value;
        }
    }
}

// State: reads and writes the working grids of w and its new band.
void around_source_fir(module_eikfd2d_fir::band_work& w, i4 izp) {
    // Rows izp-1, izp+1, izp-2, izp+2 over columns 2..nx-1, the outer line
    // carried from one update to the next.
    const i4 nzw = w.nz, nxw = w.nx;
    const i4 n = nxw - 2;
    std::vector<r4> ti(static_cast<std::size_t>(n) + 1), si(ti.size()), so(ti.size()), to(ti.size(), 0.0f);
    auto update = [&](i4 row_in, i4 row_new) {
        for (i4 k = 1; k <= n; ++k) {
            ti[k] = w.t[w.at(row_in, k + 1)];
            si[k] = w.s[w.at(row_in, k + 1)];
            so[k] = w.s[w.at(row_new, k + 1)];
        }
        // A maximum that no rightward sweep reaches (the first node for a
        // negative angle) would otherwise keep the time the previous update
        // left there, a copy of the row before: a whole step early.
        std::fill(to.begin(), to.end(), 0.0f);
        trat_plane(ti.data(), si.data(), so.data(), to.data(), n, w.h);
        for (i4 k = 1; k <= n; ++k) w.put(row_new, k + 1, to[k]);
    };
    i4 up = 0, down = 0;
    for (i4 k = 0; k <= 1; ++k) {
        if (izp - k - 1 >= 1) { update(izp - k, izp - k - 1); ++up; }
        if (izp + k + 1 <= nzw) { update(izp + k, izp + k + 1); ++down; }
    }
    w.new_x.assign(1, 0);
    w.new_z.assign(1, 0);
    for (i4 ix = 2; ix <= nxw - 1; ++ix)
        for (i4 iz = std::max(izp - up, 2); iz <= std::min(izp + down, nzw - 1); ++iz) w.append(iz, ix);
}

void pweikfd2d_fir(View<const r4, 2> s, View<r4, 2> t, r4 theta_x, r4 xref, r4 zp, i4 nz, i4 nx, r4 dz, r4 dx) {
    const std::string name = "pweikfd2d_fir";
    module_eikfd2d_dir::check_grid_2d(name, s, t, nz, nx, dx, 1, 2);
    // Working grid: the caller's node (iz, ix) is working node (iz+1, ix+1).
    const i4 nzw = nz + 2, nxw = nx + 2;
    const r4 xr = xref + dx, zw = zp + dz;
    module_eikfd2d_dir::node_of(name, "start depth zp", zp, dx, nz);
    // The start row in the working grid, from zp shifted by dz (equal to dx).
    const r4 q = zw / dx;
    if (!std::isfinite(q) || std::fabs(q) > 1.0e9f || module_eikfd2d_dir::nint(q) + 1 < 2 ||
        module_eikfd2d_dir::nint(q) + 1 > nzw - 1)
        kstr::fatal(name, "start depth zp + dz = ", zw, " lies outside the grid (", nz, " rows, step ", dx,
                    "): give dz equal to dx");
    const i4 izp = module_eikfd2d_dir::nint(q) + 1;
    module_eikfd2d_dir::check_finite(name, "angle theta_x", theta_x);
    if (!(std::fabs(theta_x) < 90.0f))
        kstr::fatal(name, "angle theta_x = ", theta_x, " must lie strictly between -90 and 90 degrees");
    module_eikfd2d_dir::check_finite(name, "reference position xref", xref);
    bool contrast = false;
    module_eikfd2d_dir::check_slowness_2d(name, s, nz, nx, dx, &contrast);
    const r4 sin_theta = std::sin(theta_x / 180.0f * 3.1415927f);
    std::printf(" theta_x0,xref,izp\n %g %g %d\n", static_cast<double>(theta_x), static_cast<double>(xr), izp);
    std::fflush(stdout);
    // On a contrasted grid the band cannot send the waves that run back
    // toward the start row or along interfaces: the settle's march from the
    // start row gives every other node its time, and the band's working grid
    // is not built.
    if (contrast) {
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz)
                t(iz, ix) = iz == izp - 1 ? ((static_cast<r4>(ix) * dx - xr) * sin_theta) * s(izp - 1, ix) : 0.0f;
        eik_settle2d::settle(s, t, nz, nx, dx, {izp - 1, izp - 1, 1, nx});
        module_eikfd2d_dir::check_times_2d(name, t, nz, nx);
        return;
    }
    std::vector<r4> sw(static_cast<std::size_t>(nzw) * nxw), tw(sw.size(), 0.0f);
    std::vector<unsigned char> known(sw.size(), 0);
    module_eikfd2d_fir::band_work w;
    w.nz = nzw;
    w.nx = nxw;
    w.h = dx;
    w.hh = dx * dx;
    w.s = sw.data();
    w.t = tw.data();
    w.known = &known;
    w.border_is_pad = true;
    r4 smin = std::numeric_limits<r4>::max();
    for (i4 ix = 1; ix <= nxw; ++ix)
        for (i4 iz = 1; iz <= nzw; ++iz) {
            const r4 v = s(std::clamp(iz - 1, 1, nz), std::clamp(ix - 1, 1, nx));
            sw[static_cast<std::size_t>(w.at(iz, ix))] = v;
            smin = std::min(smin, v);
        }
    w.dt = dx * smin;
    for (i4 ix = 1; ix <= nxw; ++ix)
        w.put(izp, ix, ((static_cast<r4>(ix - 1) * w.h - xr) * sin_theta) * sw[static_cast<std::size_t>(w.at(izp, ix))]);
    around_source_fir(w, izp);
    module_eikfd2d_fir::band_passes(w);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const std::size_t k = static_cast<std::size_t>(w.at(iz + 1, ix + 1));
            if (!known[k] || !std::isfinite(tw[k]))
                kstr::fatal(name, "time ", tw[k], " at node (", iz, ", ", ix, ") is not finite or was never computed");
            t(iz, ix) = tw[k];
        }
}

}  // namespace module_pweikfd2d_fir
