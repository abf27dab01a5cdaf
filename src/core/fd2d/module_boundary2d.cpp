/*
 * Shapes the edges of a padded 2D wavefield in three ways: a damping grid that grows quadratically
 * into the frame, strips around the interior that are copied out and back step by step, and a
 * cosine-shaped sponge. For the strips, a bc_init call sets the shared sizes and allocates the
 * arrays, time_slice picks one step, savebc2d or loadbc2d moves the cells, and the matching
 * bc_final call releases the storage. For the sponge, spgcoef fills six vectors that sponge2d then
 * applies in place. Indices are 1-based, and arrays too small for a request end in kstr::fatal.
 */
#include "module_boundary2d.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "kstr_frame.hpp"

namespace module_boundary2d {

// These sizes describe one grid at a time: a later bc_init or local call overwrites them, so two
// grids of different size cannot both rely on them. The local calls leave bc_len alone, and
// nzw_pml changes only when a water-layer size is passed.
i4 bc_len = 0;
i4 nz_pml = 0;
i4 nx_pml = 0;
i4 nzw_pml = 0;

namespace {

using kstr::i8;
using kstr::frame::Box2;
using kstr::frame::each_side2d;
using kstr::frame::edge_strip;
using kstr::frame::outer_band;
using kstr::frame::Side;
using kstr::frame::walk;

std::string str(i8 v) { return std::to_string(v); }

// Only a lower bound is tested, so larger grids pass. Strides are not tested; code that walks raw
// pointers needs its own stride check, as in sponge2d.
template <class T>
void need_grid(const kstr::View<T, 2>& g, i8 rows, i8 cols, const char* who, const char* what) {
    if (rows <= 0 || cols <= 0) return;
    if (g.n[0] < rows || g.n[1] < cols)
        kstr::fatal(who, what, " holds ", g.n[0], " x ", g.n[1], " cells, it must hold ", rows, " x ", cols);
}

// sponge2d reads these vectors through raw pointers, which works only when neighbours lie one
// element apart. A single value has no neighbour, so n = 1 skips the stride test.
template <class T>
void need_vec(const kstr::View<T, 1>& v, i8 n, const char* who, const char* what) {
    if (n <= 0) return;
    if (v.n[0] < n)
        kstr::fatal(who, what, " holds ", v.n[0], " values, it must hold ", n);
    if (n > 1 && v.s[0] != 1) kstr::fatal(who, what, " must be contiguous");
}

// Quadratic damping profile of a frame of npml >= 2 cells.
void damp_profile(i4 npml, r4 dx, r4 v, r4* prof) {
    // L spans the first to the last frame cell, so t runs from 0 to 1. With npml = 3 and dx = 10,
    // L = 20, t = 0, 0.5, 1 and prof = 0, d0/4, d0. A single cell would make L zero and divide by
    // it, which is why need_frame has to run first.
    const r4 L = static_cast<r4>(npml - 1) * dx;
    const r4 d0 = (v * 48.354286f) / (L + L);
    for (i4 i = 1; i <= npml; ++i) {
        const r4 t = (static_cast<r4>(i - 1) * dx) / L;
        prof[i - 1] = d0 * t * t;
    }
}

// Zero passes because it means no frame at all; both callers return before damp_profile in that
// case.
void need_frame(i4 npml, const char* who) {
    if (npml == 1 || npml < 0)
        kstr::fatal(std::string(who) + ": NPML = " + str(npml) +
                    " gives no damping profile; the absorbing frame needs NPML >= 2");
}

// Cells of p that the strips of one step cover must lie inside p, and the
// strip arrays must hold them.
template <class P, class S>
void need_strips(const char* who, const P& p, i4 nz, i4 nx, i4 nzp, i4 nxp, i4 npml, const S& top, const S& bottom,
                 const S& left, const S& right, i4 w) {
    if (w <= 0 || (nx <= 0 && nz <= 0)) return;
    if (npml < 1)
        kstr::fatal(who, "NPML = ", npml, ": the boundary strips need a frame of at least one cell");
    const i8 rows = p.n[0], cols = p.n[1];
    auto inside = [](i8 lo, i8 hi, i8 n) { return lo >= 1 && hi <= n; };
    bool ok = true;
    // Top and bottom strips start one row out in the frame and reach w - 1 rows into the interior.
    // With npml = 10, nzp = 110 and w = 3 they cover rows 10..12 and 109..111, across the interior
    // columns only.
    if (nx >= 1) {
        ok = ok && inside(npml, npml + w - 1, rows) && inside(nzp + 2 - w, nzp + 1, rows) &&
             inside(npml + 1, npml + nx, cols);
        need_grid(top, w, nx, who, "top strip");
        need_grid(bottom, w, nx, who, "bottom strip");
    }
    if (nz >= 1) {
        ok = ok && inside(npml + 1, npml + nz, rows) && inside(npml, npml + w - 1, cols) &&
             inside(nxp + 2 - w, nxp + 1, cols);
        need_grid(left, nz, w, who, "left strip");
        need_grid(right, nz, w, who, "right strip");
    }
    if (!ok)
        kstr::fatal(who, "strips of width ", w, " around rows ", npml + 1, "..", nzp, ", columns ", npml + 1, "..",
                    nxp, " leave the ", rows, " x ", cols, " wavefield");
}

// The four strips of one step, side by side: f(strip cell, iz, ix) for every
// cell (iz, ix) of the padded grid that a strip holds.
template <class S, class F>
void walk_strips(i4 nz, i4 nx, i4 npml, i4 w, const S& top, const S& bottom, const S& left, const S& right, F&& f) {
    const Box2 win{npml + 1, static_cast<i8>(npml) + nz, npml + 1, static_cast<i8>(npml) + nx};
    each_side2d([&](auto side) {
        constexpr Side sd = decltype(side)::value;
        const S& strip = sd == Side::top ? top : sd == Side::bottom ? bottom : sd == Side::left ? left : right;
        const Box2 b = edge_strip<sd>(win, w);
        // Subtracting the box origin turns padded-grid coordinates into 1-based strip indices, so
        // cell (b.z0, b.x0) lands on strip(1, 1).
        walk(b, [&](i8 iz, i8 ix) { f(strip(iz - b.z0 + 1, ix - b.x0 + 1), iz, ix); });
    });
}

void make_set(bcset2d& s, i4 nr, i4 nx, i4 w, i4 nt, i4 nr_pml, i4 ncol_pml) {
    s.top.allocate(w, nx, nt);
    s.bottom.allocate(w, nx, nt);
    s.left.allocate(nr, w, nt);
    s.right.allocate(nr, w, nt);
    s.p_nt.allocate(nr_pml, ncol_pml);
    s.p_nt_1.allocate(nr_pml, ncol_pml);
}

// Padded extents of the frame of a grid (and of the water-layer grid when nzw
// is given).
// State: writes nz_pml, nx_pml (and nzw_pml).
kstr::frame::Frame2 take_sizes(const kstr::frame::Frame2& f, const i4* nzw) {
    nz_pml = static_cast<i4>(f.nz_pml);
    nx_pml = static_cast<i4>(f.nx_pml);
    if (nzw) nzw_pml = kstr::frame::padded(*nzw, f.npml, "nzw_pml");
    return f;
}

void free_set(bcset2d& s) {
    s.top.release();
    s.bottom.release();
    s.left.release();
    s.right.release();
    s.p_nt.release();
    s.p_nt_1.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Damping profile of the absorbing frame.

void abc_get_damp2d(i4 nx, i4 nz, i4 npml, r4 dx, r4 v, kstr::View<r4, 2> damp) {
    need_frame(npml, "abc_get_damp2d");
    const kstr::frame::Frame2 f = kstr::frame::make_frame2(nz, nx, npml, 0, false);
    const i8 n1 = f.nz_pml, n2 = f.nx_pml;
    need_grid(damp, n1, n2, "abc_get_damp2d", "the damping grid");
    // The whole view is cleared, also beyond the padded size; the loops below then write frame
    // cells only.
    for (i8 j = 1; j <= damp.n[1]; ++j)
        for (i8 i = 1; i <= damp.n[0]; ++i) damp(i, j) = 0.0f;
    if (npml == 0) return;
    std::vector<r4> prof(static_cast<std::size_t>(npml));
    damp_profile(npml, dx, v, prof.data());
    for (i4 k = 1; k <= npml; ++k) {
        const r4 d = prof[k - 1];
        for (i8 iz = 1; iz <= n1; ++iz) {
            damp(iz, npml + 1 - k) = d;
            damp(iz, npml + nx + k) = d;
        }
    }
    for (i4 k = 1; k <= npml; ++k) {
        const r4 d = prof[k - 1];
        // The row pass stops short of columns at distance k or more, which keep their equal or
        // larger value from the column pass. With npml = 3 and k = 2 it runs from column 3 to nx +
        // 4, so column 1, at distance 3, keeps prof[2].
        for (i8 ix = npml + 2 - k; ix <= npml + nx + k - 1; ++ix) {
            damp(npml + 1 - k, ix) = d;
            damp(npml + nz + k, ix) = d;
        }
    }
}

void abc_get_damp1d(i4 npml, r4 dx, r4 v, kstr::View<r4, 1> damp) {
    need_frame(npml, "abc_get_damp1d");
    if (npml == 0) return;
    if (damp.n[0] < npml)
        kstr::fatal("abc_get_damp1d", "the profile vector holds ", damp.n[0], " values, NPML = ", npml);
    std::vector<r4> prof(static_cast<std::size_t>(npml));
    damp_profile(npml, dx, v, prof.data());
    for (i4 i = 1; i <= npml; ++i) damp(i) = prof[i - 1];
}

// ---------------------------------------------------------------------------
// Boundary strips.

void savebc2d(kstr::View<const r4, 2> p, i4 nz, i4 nx, i4 nzp, i4 nxp, i4 npml, kstr::View<r4, 2> top,
              kstr::View<r4, 2> bottom, kstr::View<r4, 2> left, kstr::View<r4, 2> right, i4 w) {
    need_strips("savebc2d", p, nz, nx, nzp, nxp, npml, top, bottom, left, right, w);
    if (w <= 0) return;
    walk_strips(nz, nx, npml, w, top, bottom, left, right, [&](r4& s, i8 iz, i8 ix) { s = p(iz, ix); });
}

void loadbc2d(kstr::View<r4, 2> p, i4 nz, i4 nx, i4 nzp, i4 nxp, i4 npml, kstr::View<const r4, 2> top,
              kstr::View<const r4, 2> bottom, kstr::View<const r4, 2> left, kstr::View<const r4, 2> right, i4 w) {
    need_strips("loadbc2d", p, nz, nx, nzp, nxp, npml, top, bottom, left, right, w);
    if (w <= 0) return;
    walk_strips(nz, nx, npml, w, top, bottom, left, right, [&](const r4& s, i8 iz, i8 ix) { p(iz, ix) = s; });
}

// The result is a view into a, not a copy, and is valid only while a keeps its storage. Each step
// occupies size(1) x size(2) consecutive values: for strips of 3 x 100, step 4 starts at offset
// 900.
kstr::View<r4, 2> time_slice(kstr::Array3<r4>& a, i4 it) {
    if (!a.allocated() || it < 1 || it > a.size(3))
        kstr::fatal("time_slice", "step ", it, " outside the strip array of ", a.size(3), " steps");
    return kstr::View<r4, 2>(a.data() + (it - 1) * a.size(1) * a.size(2), {a.size(1), a.size(2)});
}

kstr::View<const r4, 2> time_slice(const kstr::Array3<r4>& a, i4 it) {
    if (!a.allocated() || it < 1 || it > a.size(3))
        kstr::fatal("time_slice", "step ", it, " outside the strip array of ", a.size(3), " steps");
    return kstr::View<const r4, 2>(a.data() + (it - 1) * a.size(1) * a.size(2), {a.size(1), a.size(2)});
}

// ---------------------------------------------------------------------------
// Boundary stores.

void local_general(i4 nz, i4 nx, i4 npml) { take_sizes(kstr::frame::make_frame2(nz, nx, npml, 0, false), nullptr); }

void local_water(i4 nz, i4 nzw, i4 nx, i4 npml) { take_sizes(kstr::frame::make_frame2(nz, nx, npml, 0, false), &nzw); }

// take_sizes has to run before make_set, which is given the nz_pml and nx_pml that it has just
// refreshed.
void bc_init_general(bcset2d& set, i4 nz, i4 nx, i4 npml, i4 nt, i4 fd_order) {
    bc_len = take_sizes(kstr::frame::make_frame2(nz, nx, npml, fd_order, false), nullptr).bc_len;
    make_set(set, nz, nx, bc_len, nt, nz_pml, nx_pml);
}

void bc_init_sm(bc2d& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order) {
    bc_len = take_sizes(kstr::frame::make_frame2(nz, nx, npml, fd_order, false), &nzw).bc_len;
    make_set(bc.set3, nz, nx, bc_len, nt, nz_pml, nx_pml);
    make_set(bc.set1, nzw, nx, bc_len, nt, nzw_pml, nx_pml);
    make_set(bc.set2, nzw, nx, bc_len, nt, nzw_pml, nx_pml);
}

void bc_init_sm1(bc2d& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order) {
    bc_init_sm(bc, nz, nzw, nx, npml, nt, fd_order);
}

// Strips here are two cells wide whatever fd_order is, while bc_len still follows fd_order. Copies
// on these sets therefore need w of at most 2; a larger bc_len passed as w is stopped by
// need_strips.
void bc_init_sm2(bc2d_sm2& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order) {
    bc_len = take_sizes(kstr::frame::make_frame2(nz, nx, npml, fd_order, false), &nzw).bc_len;
    make_set(bc.set1, nzw, nx, 2, nt, nzw_pml, nx_pml);
    make_set(bc.set2, nzw, nx, 2, nt, nzw_pml, nx_pml);
    make_set(bc.set3, nzw, nx, 2, nt, nzw_pml, nx_pml);
    make_set(bc.set4, nzw, nx, 2, nt, nzw_pml, nx_pml);
    make_set(bc.set5, nz, nx, 2, nt, nz_pml, nx_pml);
}

void bc_final_general(bcset2d& set) { free_set(set); }

void bc_final_sm(bc2d& bc) {
    free_set(bc.set3);
    free_set(bc.set1);
    free_set(bc.set2);
}

void bc_final_sm1(bc2d& bc) { bc_final_sm(bc); }

void bc_final_sm2(bc2d_sm2& bc) {
    free_set(bc.set5);
    free_set(bc.set1);
    free_set(bc.set2);
    free_set(bc.set3);
    free_set(bc.set4);
}

// ---------------------------------------------------------------------------
// Sponge.

void cos_coef(kstr::View<r4, 1> c, i4 n) {
    if (n <= 0) return;
    if (c.n[0] < n) kstr::fatal("cos_coef", "the vector holds ", c.n[0], " values, n = ", n);
    for (i4 i = 1; i <= n; ++i) {
        // Dividing by n + 1 keeps both ends short of 0 and pi. For n = 3, x = pi/4, pi/2, 3pi/4
        // and c is about 0.146, 0.5, 0.854.
        const r4 x = (static_cast<r4>(i) * 3.1415927f) / static_cast<r4>(n + 1);
        c(i) = 0.5f * (1.0f - std::cos(x));
    }
}

void spgcoef(kstr::View<r4, 1> spgx, kstr::View<r4, 1> spgz, kstr::View<r4, 1> spcx1, kstr::View<r4, 1> spcx2,
             kstr::View<r4, 1> spcz1, kstr::View<r4, 1> spcz2, kstr::View<const r4, 2> v, i4 nx_pml, i4 nz_pml,
             i4 npml, r4 dx, r4 dz, r4 dt) {
    const char* who = "spgcoef";
    // Both tests guard the reads of v below: with npml = 0, row nz_pml - npml + 1 would lie past
    // the grid, and row npml + 1 exists only if nz_pml > npml.
    if (npml < 1) kstr::fatal("spgcoef", "NPML = ", npml, ": the sponge needs a frame of at least one cell");
    if (nz_pml < npml + 1 || nx_pml < npml + 1)
        kstr::fatal("spgcoef", "NPML = ", npml, " leaves no interior in a ", nz_pml, " x ", nx_pml, " grid");
    need_grid(v, nz_pml, nx_pml, who, "the velocity grid");
    need_vec(spgx, nx_pml, who, "spgx");
    need_vec(spcz1, nx_pml, who, "spcz1");
    need_vec(spcz2, nx_pml, who, "spcz2");
    need_vec(spgz, nz_pml, who, "spgz");
    need_vec(spcx1, nz_pml, who, "spcx1");
    need_vec(spcx2, nz_pml, who, "spcx2");

    std::vector<r4> t(static_cast<std::size_t>(npml));
    cos_coef(kstr::View<r4, 1>(t.data(), {static_cast<kstr::i8>(npml)}), npml);
    const r4 fn = static_cast<r4>(npml);

    for (i4 i = 1; i <= nz_pml; ++i) spgz(i) = 0.0f;
    const r4 f_top = ((1000.0f * dt) / dz) / fn;
    const r4 f_bottom = ((600.0f * dt) / dz) / fn;
    // The taper is weakest next to the interior and strongest at the outer edge: i = 1 fills rows
    // npml and nz_pml - npml + 1, i = npml fills rows 1 and nz_pml. With dt = 0.001, dz = 10 and
    // npml = 20, f_top = 0.005 and f_bottom = 0.003.
    for (i4 i = 1; i <= npml; ++i) {
        spgz(npml + 1 - i) = f_top * t[i - 1];
        spgz(nz_pml - npml + i) = f_bottom * t[i - 1];
    }
    for (i4 i = 1; i <= nx_pml; ++i) spgx(i) = 0.0f;
    const r4 f_side = ((800.0f * dt) / dx) / fn;
    for (i4 i = 1; i <= npml; ++i) {
        spgx(npml + 1 - i) = f_side * t[i - 1];
        spgx(nx_pml - npml + i) = f_side * t[i - 1];
    }
    for (i4 ix = 1; ix <= nx_pml; ++ix) {
        spcz1(ix) = 0.3f * std::sqrt(v(npml + 1, ix));
        spcz2(ix) = 0.3f * std::sqrt(v(nz_pml - npml + 1, ix));
    }
    for (i4 iz = 1; iz <= nz_pml; ++iz) {
        spcx1(iz) = 0.3f * std::sqrt(v(iz, npml + 1));
        spcx2(iz) = 0.3f * std::sqrt(v(iz, nx_pml - npml + 1));
    }
}

void sponge2d(kstr::View<r4, 2> p, kstr::View<const r4, 1> spgx, kstr::View<const r4, 1> spgz,
              kstr::View<const r4, 1> spcx1, kstr::View<const r4, 1> spcx2, kstr::View<const r4, 1> spcz1,
              kstr::View<const r4, 1> spcz2, i4 nx_pml, i4 nz_pml, i4 npml) {
    // Without a frame nothing is attenuated. The factors multiply p in place, so a second call on
    // the same level damps it again.
    if (npml <= 0 || nz_pml <= 0 || nx_pml <= 0) return;
    const char* who = "sponge2d";
    if (npml > nz_pml || npml > nx_pml)
        kstr::fatal("sponge2d", "NPML = ", npml, " is wider than the ", nz_pml, " x ", nx_pml, " grid");
    need_grid(p, nz_pml, nx_pml, who, "the wavefield");
    // The loop below indexes p as a raw array with unit depth stride; only the column stride comes
    // from the view.
    if (nz_pml > 1 && p.s[0] != 1) kstr::fatal("sponge2d: the wavefield must be contiguous along depth");
    need_vec(spgx, nx_pml, who, "spgx");
    need_vec(spcz1, nx_pml, who, "spcz1");
    need_vec(spcz2, nx_pml, who, "spcz2");
    need_vec(spgz, nz_pml, who, "spgz");
    need_vec(spcx1, nz_pml, who, "spcx1");
    need_vec(spcx2, nz_pml, who, "spcx2");

    // Each band multiplies its cells by (1 - profile x velocity coefficient):
    // depth profile by the column's coefficient in the top and bottom bands,
    // horizontal profile by the row's coefficient in the side bands.
    r4* __restrict const g = p.p;
    const i8 ld = p.s[1];
    const r4* __restrict const gz = spgz.p;
    const r4* __restrict const gx = spgx.p;
    each_side2d([&](auto side) {
        constexpr Side sd = decltype(side)::value;
        const r4* __restrict const c = sd == Side::top      ? spcz1.p
                                       : sd == Side::bottom ? spcz2.p
                                       : sd == Side::left   ? spcx1.p
                                                            : spcx2.p;
        walk(outer_band<sd>(nz_pml, nx_pml, npml), [&](i8 iz, i8 ix) {
            r4& cell = g[(iz - 1) + (ix - 1) * ld];
            if constexpr (sd == Side::top || sd == Side::bottom)
                cell = (1.0f - gz[iz - 1] * c[ix - 1]) * cell;
            else
                cell = (1.0f - gx[ix - 1] * c[iz - 1]) * cell;
        });
    });
}

}  // namespace module_boundary2d
