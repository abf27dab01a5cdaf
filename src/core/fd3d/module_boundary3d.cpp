/*
 * Builds the damping values of an absorbing frame around a padded 3D grid, and copies the
 * wavefield cells around the six interior faces into strip arrays and back. Saving and restoring
 * share the same checks and loops and differ in the copy direction, so both address identical
 * cells. The strip stores are dimensioned from sizes held in namespace variables, so each set-up
 * records the sizes before it allocates. A time slice of a store is a view that can serve as a
 * face array of the save or restore.
 */
#include "module_boundary3d.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "kstr_frame.hpp"
#include "module_array.hpp"

namespace module_boundary3d {

// The whole namespace shares one set of sizes, so a later set-up or local_* call overwrites what
// an earlier one recorded.
i4 bc_len = 0;
i4 nz_pml = 0;
i4 ny_pml = 0;
i4 nx_pml = 0;
i4 nzw_pml = 0;

namespace {

// Quadratic damping profile of a frame of n >= 2 cells.
void damp_profile(i4 n, r4 dx, r4 v, r4* prof) {
    // A frame of n cells spans n - 1 steps, so the innermost cell gets 0 and the outermost the
    // full d0. With n = 5 and dx = 10, L is 40 and k = 3 has xa = 20 / 40 = 0.5, which gives d0 /
    // 4.
    const r4 L = static_cast<r4>(n - 1) * dx;
    const r4 d0 = (48.354286f * v) / (L + L);
    for (i4 k = 1; k <= n; ++k) {
        const r4 xa = (static_cast<r4>(k - 1) * dx) / L;
        prof[k - 1] = (d0 * xa) * xa;
    }
}

void need_profile(i4 n, const char* who) {
    // With n = 1, L would be 0 and the profile would divide by it. Zero and negative n pass, and
    // the callers return on them before they build a profile.
    if (n == 1)
        kstr::fatal(std::string(who) + ": NPML = 1 gives no damping profile (a frame of one cell has zero "
                                       "thickness); the absorbing frame needs NPML >= 2");
}

template <class T>
void need_face(const kstr::View<T, 3>& f, i8 n1, i8 n2, i8 n3, const char* who, const char* what) {
    if (f.n[0] < n1 || f.n[1] < n2 || f.n[2] < n3)
        kstr::fatal(who, "the ", what, " strip holds ", f.n[0], " x ", f.n[1], " x ", f.n[2], " values, it must "
                    "hold ", n1, " x ", n2, " x ", n3);
}

// Checks once per call that the strip cells of every non-empty pair lie in p
// and that the face arrays hold their strips.
template <class P, class F>
void need_strips(const char* who, const P& p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml, const F& top,
                 const F& bottom, const F& left, const F& right, const F& front, const F& back, i4 w) {
    if (w <= 0) return;
    const i8 w1 = w - 1;
    bool ok = true;
    // ok stays false once one range fails, so the ranges of all pairs feed the one message at the
    // end.
    auto inside = [&](i8 lo, i8 hi, int axis) { ok = ok && lo >= 1 && hi <= p.n[axis]; };
    const i8 zi0 = static_cast<i8>(npml) + 1, zi1 = static_cast<i8>(npml) + nz;
    const i8 yi0 = static_cast<i8>(npml) + 1, yi1 = static_cast<i8>(npml) + ny;
    const i8 xi0 = static_cast<i8>(npml) + 1, xi1 = static_cast<i8>(npml) + nx;
    if (ny > 0 && nx > 0) {
        // The low strip starts one layer out in the frame and the high strip ends one layer out.
        // With npml = 20, nzp = 120 and w = 5 they are z = 20..24 and 117..121; npml = 0 fails
        // because the range would start at 0.
        inside(npml, npml + w1, 0);
        inside(nzp - w1 + 1, static_cast<i8>(nzp) + 1, 0);
        inside(yi0, yi1, 1);
        inside(xi0, xi1, 2);
        need_face(top, w, ny, nx, who, "top");
        need_face(bottom, w, ny, nx, who, "bottom");
    }
    if (nz > 0 && ny > 0) {
        inside(zi0, zi1, 0);
        inside(yi0, yi1, 1);
        inside(npml, npml + w1, 2);
        inside(nxp - w1 + 1, static_cast<i8>(nxp) + 1, 2);
        need_face(left, nz, ny, w, who, "left");
        need_face(right, nz, ny, w, who, "right");
    }
    if (nz > 0 && nx > 0) {
        inside(zi0, zi1, 0);
        inside(npml, npml + w1, 1);
        inside(nyp - w1 + 1, static_cast<i8>(nyp) + 1, 1);
        inside(xi0, xi1, 2);
        need_face(front, nz, w, nx, who, "front");
        need_face(back, nz, w, nx, who, "back");
    }
    if (!ok)
        kstr::fatal(who, "strips of width ", w, " around z ", zi0, "..", nzp, ", y ", yi0, "..", nyp, ", x ", xi0,
                    "..", nxp, " leave the ", p.n[0], " x ", p.n[1], " x ", p.n[2], " wavefield");
}

// The three pair loops of one save or restore; mv(cell, face element) copies
// one value in the direction of the call.  In a restore the left/right loop
// runs on one thread when the two strips overlap (nx < 2 (w - 1)): overlapping
// cells then get the same value from one writer, not two.
template <class P, class F, class Move>
void walk_strips(const P& p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml, const F& top, const F& bottom,
                 const F& left, const F& right, const F& front, const F& back, i4 w, bool overlap_serial,
                 Move&& mv) {
    if (w <= 0) return;
    const i8 w1 = w - 1;
    const i8 zb = nzp - w1, yb = nyp - w1, xb = nxp - w1;
    const i8 o = npml;
#pragma omp parallel for schedule(static)
    // With x outermost each thread keeps to its own x planes of p, so top and bottom strips that
    // overlap in a thin grid are still written by one thread.
    for (i8 x = 1; x <= nx; ++x)
        for (i8 y = 1; y <= ny; ++y)
            for (i8 j = 1; j <= w; ++j) {
                mv(p(o - 1 + j, o + y, o + x), top(j, y, x));
                mv(p(zb + j, o + y, o + x), bottom(j, y, x));
            }
    // The next loop splits on j, so two iterations can reach one x plane. For w = 5 and nx = 7 the
    // left strip covers npml..npml+4 and the right one npml+4..npml+8: left j = 5 and right j = 1
    // meet. With nx = 8 they no longer do.
    const bool serial = overlap_serial && static_cast<i8>(nx) < 2 * w1;
#pragma omp parallel for schedule(static) if (!serial)
    for (i8 j = 1; j <= w; ++j)
        for (i8 y = 1; y <= ny; ++y)
            for (i8 z = 1; z <= nz; ++z) {
                mv(p(o + z, o + y, o - 1 + j), left(z, y, j));
                mv(p(o + z, o + y, xb + j), right(z, y, j));
            }
#pragma omp parallel for schedule(static)
    // A cell near an interior edge can lie in strips of several pairs. The barrier that ends each
    // parallel loop keeps two pairs from writing it at the same time in a restore.
    for (i8 x = 1; x <= nx; ++x)
        for (i8 j = 1; j <= w; ++j)
            for (i8 z = 1; z <= nz; ++z) {
                mv(p(o + z, o - 1 + j, o + x), front(z, j, x));
                mv(p(o + z, yb + j, o + x), back(z, j, x));
            }
}

// Padded extents of the frame of a grid (and of the water-layer grid when nzw
// is given).
// State: writes nz_pml, ny_pml, nx_pml (and nzw_pml).
kstr::frame::Frame3 take_sizes(const kstr::frame::Frame3& f, const i4* nzw) {
    nz_pml = static_cast<i4>(f.nz_pml);
    ny_pml = static_cast<i4>(f.ny_pml);
    nx_pml = static_cast<i4>(f.nx_pml);
    // A null nzw leaves nzw_pml at its earlier value.
    if (nzw) nzw_pml = kstr::frame::padded(*nzw, f.npml, "nzw_pml");
    return f;
}

// Sizes of a store: bc_len from the order code, then the padded extents.
// State: writes bc_len, nz_pml, ny_pml, nx_pml (and nzw_pml when nzw is given).
void set_sizes(i4 nz, const i4* nzw, i4 ny, i4 nx, i4 npml, i4 fd_order) {
    bc_len = take_sizes(kstr::frame::make_frame3(nz, ny, nx, npml, fd_order, false), nzw).bc_len;
}

// One set on a grid of depth d (padded dp): faces, then the two volumes.
// State: reads bc_len, ny_pml, nx_pml.
void make_set(bcset3d& s, i4 d, i4 dp, i4 ny, i4 nx, i4 nt, i8* mem) {
    // bc_len, ny_pml and nx_pml must already describe this grid, so set_sizes has to run first.
    module_array::allocate_and_initial_4d_2r(s.top, s.bottom, bc_len, ny, nx, nt, mem);
    module_array::allocate_and_initial_4d_2r(s.left, s.right, d, ny, bc_len, nt, mem);
    module_array::allocate_and_initial_4d_2r(s.front, s.back, d, bc_len, nx, nt, mem);
    // These two volumes have no time axis and cover the padded grid, hence dp rather than d.
    module_array::allocate_and_initial_3d_2r(s.p_nt, s.p_nt_1, dp, ny_pml, nx_pml, mem);
}

// Leaves p_nt and p_nt_1 allocated; the bc_final_* functions release those separately.
void free_faces(bcset3d& s, i8* mem) {
    module_array::deallocate_and_free_4d_6r(s.top, s.bottom, s.left, s.right, s.front, s.back, mem);
}

}  // namespace

// ---------------------------------------------------------------------------
// Damping profile.

void abc_get_damp3d(i4 nx, i4 ny, i4 nz, i4 npml, r4 dx, r4 v, kstr::View<r4, 3> damp) {
    const char* who = "abc_get_damp3d";
    need_profile(npml, who);
    const kstr::frame::Frame3 f = kstr::frame::make_frame3(nz, ny, nx, npml, 0, false);
    const i8 n1 = f.nz_pml, n2 = f.ny_pml, n3 = f.nx_pml;
    if (n1 <= 0 || n2 <= 0 || n3 <= 0) return;
    if (damp.n[0] < n1 || damp.n[1] < n2 || damp.n[2] < n3)
        kstr::fatal(who, "the damping volume holds ", damp.n[0], " x ", damp.n[1], " x ", damp.n[2],
                    " cells, it must hold ", n1, " x ", n2, " x ", n3);
    // Every cell of the volume as passed, x planes split as in the kernels.
#pragma omp parallel for schedule(static)
    for (i8 x = 1; x <= damp.n[2]; ++x)
        for (i8 y = 1; y <= damp.n[1]; ++y)
            for (i8 z = 1; z <= damp.n[0]; ++z) damp(z, y, x) = 0.0f;
    if (npml <= 0) return;
    std::vector<r4> prof(static_cast<std::size_t>(npml));
    damp_profile(npml, dx, v, prof.data());
    const i8 m = npml;
    // x slabs over all y and z.
    for (i8 k = 1; k <= m; ++k) {
        const r4 d = prof[k - 1];
        for (i8 y = 1; y <= n2; ++y)
            for (i8 z = 1; z <= n1; ++z) {
                damp(z, y, m + 1 - k) = d;
                damp(z, y, m + nx + k) = d;
            }
    }
    // z slabs over all y and over x = npml+1-k .. npml+nx+k.
    for (i8 k = 1; k <= m; ++k) {
        const r4 d = prof[k - 1];
        // Widening by k limits the write to cells whose x layer is k or less. With npml = 20 and
        // nx = 100, k = 3 covers x = 18..123, so x = 16, in layer 5, keeps prof(5).
        for (i8 x = m + 1 - k; x <= m + nx + k; ++x)
            for (i8 y = 1; y <= n2; ++y) {
                damp(m + 1 - k, y, x) = d;
                damp(m + nz + k, y, x) = d;
            }
    }
    // y slabs over z and x widened by k: the two planes of layer k belong to
    // that iteration alone.
#pragma omp parallel for schedule(static)
    for (i8 k = 1; k <= m; ++k) {
        const r4 d = prof[k - 1];
        // Take a corner cell in x layer 2, z layer 5 and y layer 3: the z pass replaced prof(2) by
        // prof(5), and k = 3 here stops short of z layer 5, so prof(5) stays.
        for (i8 x = m + 1 - k; x <= m + nx + k; ++x)
            for (i8 z = m + 1 - k; z <= m + nz + k; ++z) {
                damp(z, m + 1 - k, x) = d;
                damp(z, m + ny + k, x) = d;
            }
    }
}

void abc_get_damp1d(i4 n, r4 dx, r4 v, kstr::View<r4, 1> damp) {
    need_profile(n, "abc_get_damp1d");
    if (n <= 0) return;
    if (damp.n[0] < n)
        kstr::fatal("abc_get_damp1d", "the profile vector holds ", damp.n[0], " values, it must hold ", n);
    std::vector<r4> prof(static_cast<std::size_t>(n));
    damp_profile(n, dx, v, prof.data());
    // Index 1 holds 0 and index n the full d0; entries past n keep what they held.
    for (i4 i = 1; i <= n; ++i) damp(i) = prof[i - 1];
}

void cos_coef(kstr::View<r4, 1> c, i4 n) {
    if (n <= 0) return;
    if (c.n[0] < n) kstr::fatal("cos_coef", "the taper holds ", c.n[0], " values, it must hold ", n);
    for (i4 i = 1; i <= n; ++i) {
        // Dividing by n + 1 keeps the taper off both limits: for n = 3 the angles are pi/4, pi/2
        // and 3pi/4, and the values about 0.146, 0.5 and 0.854.
        const r4 xi = (static_cast<r4>(i) * 3.1415927f) / static_cast<r4>(n + 1);
        c(i) = (1.0f - std::cos(xi)) * 0.5f;
    }
}

// ---------------------------------------------------------------------------
// Strips of one time step.

void savebc3d(kstr::View<const r4, 3> p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml,
              kstr::View<r4, 3> top, kstr::View<r4, 3> bottom, kstr::View<r4, 3> left, kstr::View<r4, 3> right,
              kstr::View<r4, 3> front, kstr::View<r4, 3> back, i4 w) {
    need_strips("savebc3d", p, nz, ny, nx, nzp, nyp, nxp, npml, top, bottom, left, right, front, back, w);
    // A save only reads p, and each face element has one writer, so overlapping strips need no
    // serial loop.
    walk_strips(p, nz, ny, nx, nzp, nyp, nxp, npml, top, bottom, left, right, front, back, w, false,
                [](const r4& cell, r4& face) { face = cell; });
}

void loadbc3d(kstr::View<r4, 3> p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml,
              kstr::View<const r4, 3> top, kstr::View<const r4, 3> bottom, kstr::View<const r4, 3> left,
              kstr::View<const r4, 3> right, kstr::View<const r4, 3> front, kstr::View<const r4, 3> back, i4 w) {
    need_strips("loadbc3d", p, nz, ny, nx, nzp, nyp, nxp, npml, top, bottom, left, right, front, back, w);
    // Sizes, npml and w must match those of the save, or the values land in other cells.
    walk_strips(p, nz, ny, nx, nzp, nyp, nxp, npml, top, bottom, left, right, front, back, w, true,
                [](r4& cell, const r4& face) { cell = face; });
}

kstr::View<r4, 3> time_slice(kstr::Array4<r4>& a, i4 it) {
    if (it < 1 || it > a.size(4))
        kstr::fatal("time_slice", "step ", it, " outside the store of ", a.size(4), " steps");
    // The view points into the store's own memory, so a save through it fills the store directly,
    // and it must not outlive the array.
    return kstr::View<r4, 3>(a.data() + a.offset(1, 1, 1, it), {a.size(1), a.size(2), a.size(3)});
}

kstr::View<const r4, 3> time_slice(const kstr::Array4<r4>& a, i4 it) {
    if (it < 1 || it > a.size(4))
        kstr::fatal("time_slice", "step ", it, " outside the store of ", a.size(4), " steps");
    return kstr::View<const r4, 3>(a.data() + a.offset(1, 1, 1, it), {a.size(1), a.size(2), a.size(3)});
}

// ---------------------------------------------------------------------------
// Stores.

void bc_init_general(bcset3d& set, i4 nz, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem) {
    set_sizes(nz, nullptr, ny, nx, npml, fd_order);
    make_set(set, nz, nz_pml, ny, nx, nt, mem);
}

void bc_init_sm(bc3d& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem) {
    // One call serves all three sets, since they share bc_len and the lateral extents and differ
    // only in depth.
    set_sizes(nz, &nzw, ny, nx, npml, fd_order);
    make_set(bc.set3, nz, nz_pml, ny, nx, nt, mem);
    make_set(bc.set1, nzw, nzw_pml, ny, nx, nt, mem);
    make_set(bc.set2, nzw, nzw_pml, ny, nx, nt, mem);
}

void bc_init_sm1(bc3d& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem) {
    bc_init_sm(bc, nz, nzw, ny, nx, npml, nt, fd_order, mem);
}

// Here set5 takes the full depth and set1 to set4 the depth nzw, unlike bc3d, where set3 is the
// full-depth one.
void bc_init_sm2(bc3d_sm2& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem) {
    set_sizes(nz, &nzw, ny, nx, npml, fd_order);
    make_set(bc.set5, nz, nz_pml, ny, nx, nt, mem);
    make_set(bc.set1, nzw, nzw_pml, ny, nx, nt, mem);
    make_set(bc.set2, nzw, nzw_pml, ny, nx, nt, mem);
    make_set(bc.set3, nzw, nzw_pml, ny, nx, nt, mem);
    make_set(bc.set4, nzw, nzw_pml, ny, nx, nt, mem);
}

void bc_final_general(bcset3d& set, i8* mem) {
    free_faces(set, mem);
    module_array::deallocate_and_free_3d_2r(set.p_nt, set.p_nt_1, mem);
}

void bc_final_sm(bc3d& bc, i8* mem) {
    free_faces(bc.set3, mem);
    free_faces(bc.set1, mem);
    free_faces(bc.set2, mem);
    module_array::deallocate_and_free_3d_6r(bc.set3.p_nt, bc.set3.p_nt_1, bc.set1.p_nt, bc.set1.p_nt_1,
                                            bc.set2.p_nt, bc.set2.p_nt_1, mem);
}

void bc_final_sm1(bc3d& bc, i8* mem) { bc_final_sm(bc, mem); }

void bc_final_sm2(bc3d_sm2& bc, i8* mem) {
    free_faces(bc.set5, mem);
    free_faces(bc.set1, mem);
    free_faces(bc.set2, mem);
    free_faces(bc.set3, mem);
    free_faces(bc.set4, mem);
    // Five sets hold ten padded volumes, released as six here and four in the next call; a set
    // added to the record needs its pair added too.
    module_array::deallocate_and_free_3d_6r(bc.set5.p_nt, bc.set5.p_nt_1, bc.set1.p_nt, bc.set1.p_nt_1,
                                            bc.set2.p_nt, bc.set2.p_nt_1, mem);
    module_array::deallocate_and_free_3d_4r(bc.set3.p_nt, bc.set3.p_nt_1, bc.set4.p_nt, bc.set4.p_nt_1, mem);
}

// Order code 0 is enough because only the padded extents are taken from the frame; bc_len and
// nzw_pml keep their values.
void local_general(i4 nz, i4 ny, i4 nx, i4 npml) {
    take_sizes(kstr::frame::make_frame3(nz, ny, nx, npml, 0, false), nullptr);
}

// Unlike local_general this also records nzw_pml; bc_len is again left alone.
void local_water(i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml) {
    take_sizes(kstr::frame::make_frame3(nz, ny, nx, npml, 0, false), &nzw);
}

}  // namespace module_boundary3d
