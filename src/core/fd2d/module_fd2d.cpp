/*
 * Advances 2D and 3D wavefields by one explicit finite-difference time step and forms the spatial
 * second derivatives of a 2D grid. A typical step turns fd_order into a stencil half-width, checks
 * the extents and strides of its grids, and enters a template compiled for that half-width, whose
 * loops run on raw column pointers. Some steps cover a whole padded grid, others only the window
 * that starts at npml + 1. The sponge step runs in one call or split, with the column ranges first
 * and the frame call after them. Between calls only a per-thread scratch grid is kept.
 */
#include "module_fd2d.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>


#include "fd2d_step.hpp"
#include "kstr_frame.hpp"
#include "kstr_isa.hpp"
#include "module_boundary2d.hpp"

namespace module_fd2d {

namespace {

// The grid must hold rows x cols cells, contiguous down each column.
template <class T>
void need(const kstr::View<T, 2>& g, i8 rows, i8 ncols, const char* who, const char* what) {
    // The kernels walk down a column with plain increments, so any other depth stride would pick
    // up wrong cells. The distance between columns is not tested here.
    if (rows <= 0 || ncols <= 0) return;
    if (g.n[0] < rows || g.n[1] < ncols)
        kstr::fatal(who, what, " holds ", g.n[0], " x ", g.n[1], " cells, the step needs ", rows, " x ", ncols);
    if (rows > 1 && g.s[0] != 1) kstr::fatal(who, what, " must be contiguous along depth");
}

// Pairs a grid with the name shown in an error message. Writable grids convert to the read-only
// view, so one list can hold outputs and inputs.
struct Named {
    cgrid g;
    const char* what;
};
void need_all(i8 rows, i8 ncols, const char* who, std::initializer_list<Named> grids) {
    for (const Named& n : grids) need(n.g, rows, ncols, who, n.what);
}

// A cell at npml + 1 reads back to npml + 1 - m, which is a valid index only if npml >= m. With
// npml = 3 and m = 4 it would be 0.
void need_frame(i4 npml, int m, i4 fd_order, const char* who) {
    if (npml < m)
        kstr::fatal(who, "NPML = ", npml, " is narrower than the stencil half-width ", m, " of FD_ORDER = ", fd_order);
}

// The damped and the fused steps run the kernel copy for kstr::isa(), each
// copy in a unit of its own (fd2d_kernels_<set>.cpp).

// ---------------------------------------------------------------------------
// Sponge: spatial term of column u into o (rows r0 .. r1).
template <int M>
[[gnu::flatten]] inline void sponge_term(r4* __restrict o, const r4* __restrict u, const r4* __restrict beta, const Star& off,
                        r4 c1t2, i8 r0, i8 r1) {
#pragma GCC ivdep
    // r0 and r1 are 1-based and inclusive while i is a zero-based offset: r0 = 3, r1 = 5 visits
    // o[2] to o[4]. A range with r1 < r0 does nothing, which sponge_first_pass relies on.
    for (i8 i = r0 - 1; i < r1; ++i) o[i] = centred_star<M>(u, i, off, c1t2) * beta[i];
}

// Second-order update in time: twice the current level minus the previous one plus the spatial
// term. Nothing is scaled here, so w must already carry the time-step factor, and out must not
// overlap the inputs because the pointers are __restrict.
inline void leapfrog(r4* __restrict out, const r4* __restrict u, const r4* __restrict v, const r4* __restrict w,
                     i8 r0, i8 r1) {
#pragma GCC ivdep
    for (i8 i = r0 - 1; i < r1; ++i) out[i] = (2.0f * u[i] - v[i]) + w[i];
}

inline void zero_rows(r4* __restrict o, i8 r0, i8 r1) {
    for (i8 i = r0 - 1; i < r1; ++i) o[i] = 0.0f;
}

// Whole-grid sponge pass before the attenuation, columns c0 .. c1: u1, and p
// on the cells that the sponge leaves alone (rows and columns bl+1 .. n-bl).
// With keep_u1 false, u1 is written only where the frame pass reads it (frame
// cells and the rim); the other cells take the spatial term straight into p,
// the same value that u1 would have carried.
template <int M, bool keep_u1>
[[gnu::flatten]] void sponge_first_pass(Cols<r4> p, Cols<const r4> p0, Cols<const r4> p1, Cols<r4> u1, Cols<const r4> beta, r4 c1t2,
                       i8 nz, i8 nx, i8 bl, i8 c0, i8 c1) {
    const Star off = star2d(p1.ld);
    for (i8 ix = c0; ix <= c1; ++ix) {
        r4* __restrict o = u1.col(ix);
        const r4* __restrict u = p1.col(ix);
        // Only calm columns can have cells of p finished in this pass. Frame columns get u1 alone,
        // as their p has to come from the attenuated levels later.
        const bool calm = ix > bl && ix <= nx - bl;
        bool stencil = false;
        if constexpr (M > 0) stencil = ix >= M + 1 && ix <= nx - M && nz >= 2 * M + 1;
        if (!stencil) {
            // No stencil fits this column, so its spatial term is zero and calm cells advance by 2
            // p1 - p0. A calm column gets here when it lies within M of a side, when nz is below
            // 2M + 1, or when M is 0.
            zero_rows(o, 1, nz);
            if (calm) leapfrog(p.col(ix), u, p0.col(ix), o, bl + 1, nz - bl);
            continue;
        }
        // Rim rows have no full stencil, yet later updates read u1 there, so values left from an
        // earlier step must be cleared.
        zero_rows(o, 1, M);
        zero_rows(o, nz - M + 1, nz);
        if (keep_u1 || !calm) {
            sponge_term<M>(o, u, beta.col(ix), off, c1t2, M + 1, nz - M);
            if (calm) leapfrog(p.col(ix), u, p0.col(ix), o, bl + 1, nz - bl);
            continue;
        }
        // Rows f0 .. f1 take the term straight into p; the rows of the frame
        // and of the rim keep it in u1 as the frame pass reads it.
        const i8 f0 = std::max<i8>(bl, M) + 1, f1 = std::min<i8>(nz - bl, nz - M);
        const r4* __restrict b = beta.col(ix);
        const r4* __restrict v = p0.col(ix);
        r4* __restrict out = p.col(ix);
        sponge_term<M>(o, u, b, off, c1t2, M + 1, f0 - 1);
        sponge_term<M>(o, u, b, off, c1t2, f1 + 1, nz - M);
#pragma GCC ivdep
        for (i8 i = f0 - 1; i < f1; ++i) out[i] = (2.0f * u[i] - v[i]) + centred_star<M>(u, i, off, c1t2) * b[i];
        // Both ranges hold rows only when bl < M: calm rim rows, where u1 is zero. For M = 4, bl =
        // 1 and nz = 100 they are 2..4 and 97..99.
        leapfrog(out, u, v, o, bl + 1, std::min(f0 - 1, nz - bl));
        leapfrog(out, u, v, o, std::max(f1 + 1, bl + 1), nz - bl);
    }
}

// Frame cells of the sponge step, from the attenuated levels and u1.
void sponge_frame_cells(Cols<r4> p, Cols<const r4> p0, Cols<const r4> p1, Cols<const r4> u1, i8 nz, i8 nx, i8 bl) {
    // With no frame, the first pass has already finished every cell of p.
    if (bl == 0) return;
    // The bottom band starts no earlier than bl + 1, so the bands do not overlap on a shallow
    // grid. With nz = 10, bl = 3 gives rows 1..3 and 8..10, and bl = 6 gives 1..6 and 7..10.
    const i8 top = std::min(bl, nz), bot = std::max(bl + 1, nz - bl + 1);
    for (i8 ix = 1; ix <= nx; ++ix) {
        r4* out = p.col(ix);
        const r4* u = p1.col(ix);
        const r4* v = p0.col(ix);
        // This spatial term was formed before attenuation, while u and v are attenuated by now.
        // Running this pass before sponge2d would give a different wavefield.
        const r4* w = u1.col(ix);
        if (ix <= bl || ix > nx - bl) {
            leapfrog(out, u, v, w, 1, nz);
        } else {
            leapfrog(out, u, v, w, 1, top);
            leapfrog(out, u, v, w, bot, nz);
        }
    }
}

// ---------------------------------------------------------------------------
// Staggered half steps over the ranges of the scheme.
template <int M>
void sg_p_block(Cols<const r4> vx, Cols<const r4> vz, Cols<r4> p, Cols<const r4> temp, Cols<const r4> alpha, i8 nz,
                i8 nx) {
    constexpr const r4* c = sg_coef[M];
    const i8 ld = vx.ld;
    // The differences reach M columns back but only M - 1 forward, which shifts the range by one.
    // With M = 2 and nx = 10, columns 3..9 are updated from vx columns 1..10; depth follows the
    // same rule.
    for (i8 ix = M + 1; ix <= nx - M + 1; ++ix) {
        const r4* __restrict x = vx.col(ix);
        const r4* __restrict z = vz.col(ix);
        r4* __restrict o = p.col(ix);
        const r4* __restrict t = temp.col(ix);
        const r4* __restrict a = alpha.col(ix);
#pragma GCC ivdep
        for (i8 i = M; i < nz - M + 1; ++i) {
            auto delta = [&](i8 k) { return (x[i + (k - 1) * ld] - x[i - k * ld]) + (z[i + k - 1] - z[i - k]); };
            // p is updated in place: its old value is scaled by t before the weighted velocity
            // differences are subtracted, so running the step twice applies the damping twice.
            o[i] = t[i] * o[i] - a[i] * weighted<M>(c, delta);
        }
    }
}

template <int M>
void sg_vel_block(Cols<r4> vx, Cols<r4> vz, Cols<const r4> p, Cols<const r4> temp, Cols<const r4> alpha, i8 nz,
                  i8 nx) {
    constexpr const r4* c = sg_coef[M];
    const i8 ld = p.ld;
    // The mirror image of sg_p_block, with M columns forward and M - 1 back. With M = 2 and nx =
    // 10, columns 2..8 are updated from p columns 1..10.
    for (i8 ix = M; ix <= nx - M; ++ix) {
        r4* __restrict x = vx.col(ix);
        r4* __restrict z = vz.col(ix);
        const r4* __restrict q = p.col(ix);
        const r4* __restrict t = temp.col(ix);
        const r4* __restrict a = alpha.col(ix);
#pragma GCC ivdep
        for (i8 i = M - 1; i < nz - M; ++i) {
            auto dx = [&](i8 k) { return q[i + k * ld] - q[i - (k - 1) * ld]; };
            auto dz = [&](i8 k) { return q[i + k] - q[i - k + 1]; };
            const r4 gx = weighted<M>(c, dx), gz = weighted<M>(c, dz);
            x[i] = t[i] * x[i] - a[i] * gx;
            z[i] = t[i] * z[i] - a[i] * gz;
        }
    }
}

// ---------------------------------------------------------------------------
// One-axis second derivatives of the fourth-order-in-time step: weights w[0]
// (centre) .. w[M], pairs summed first, terms added from the centre outward.
struct Weights {
    // Room for the centre and four rings, so M can be at most 4. Entries beyond the half-width
    // stay zero.
    r4 w[5] = {};
};

template <int M>
inline r4 d2(const r4* __restrict u, i8 i, i8 step, const Weights& w) {
    // The step selects the axis: 1 runs down the column and the column stride runs across columns,
    // so one routine serves both derivatives.
    const std::array<i8, 2> pair{step, -step};
    return weighted_from<M>(w.w[0] * u[i], &w.w[1], [&](i8 k) { return ring(u, i, k, pair); });
}

Weights lw_weights(int m, r4 h) {
    Weights w;
    // An unsupported order leaves all weights at zero; the M = 0 branch of lap_column does not
    // read them.
    if (m <= 0) return w;
    const r4 h2 = h * h;
    w.w[0] = lw_centre[m] / h2;
    for (int k = 1; k <= m; ++k) w.w[k] = lap_coef[m][k - 1] / h2;
    return w;
}

// Laplacian of column ix as X + Z, each 0 where it is not formed (x term on
// columns M+1 .. nx-M, z term on rows M+1 .. nz-M); emit(i, value) takes it
// at row offset i.
template <int M, class Emit>
inline void lap_column(const r4* __restrict u, i8 ld, i8 ix, i8 nz, i8 nx, const Weights wx, const Weights wz,
                       Emit&& emit) {
    // The flags pick one loop shape per column, so no row has to test which terms exist. With M =
    // 2 and nz = 10, a column with both terms gets x alone at offsets 0..1, x + z at 2..7 and x
    // alone at 8..9. With nz below 5 the z term is not formed at all.
    const bool hx = M > 0 && ix >= M + 1 && ix <= nx - M;
    const bool hz = M > 0 && nz >= 2 * M + 1;
    // Every branch calls emit once for each offset 0 .. nz-1, so the callers' output columns need
    // no clearing beforehand.
    if constexpr (M == 0) {
#pragma GCC ivdep
        for (i8 i = 0; i < nz; ++i) emit(i, 0.0f + 0.0f);
    } else if (hx && hz) {
#pragma GCC ivdep
        for (i8 i = 0; i < M; ++i) emit(i, d2<M>(u, i, ld, wx) + 0.0f);
#pragma GCC ivdep
        for (i8 i = M; i < nz - M; ++i) emit(i, d2<M>(u, i, ld, wx) + d2<M>(u, i, 1, wz));
#pragma GCC ivdep
        for (i8 i = nz - M; i < nz; ++i) emit(i, d2<M>(u, i, ld, wx) + 0.0f);
    } else if (hx) {
#pragma GCC ivdep
        for (i8 i = 0; i < nz; ++i) emit(i, d2<M>(u, i, ld, wx) + 0.0f);
    } else if (hz) {
#pragma GCC ivdep
        for (i8 i = 0; i < M; ++i) emit(i, 0.0f + 0.0f);
#pragma GCC ivdep
        for (i8 i = M; i < nz - M; ++i) emit(i, 0.0f + d2<M>(u, i, 1, wz));
#pragma GCC ivdep
        for (i8 i = nz - M; i < nz; ++i) emit(i, 0.0f + 0.0f);
    } else {
#pragma GCC ivdep
        for (i8 i = 0; i < nz; ++i) emit(i, 0.0f + 0.0f);
    }
}

template <class F>
void with_lw_half_width(int m, F&& f) {
    // with_half_width reports whether it found a match. If not, f runs with M = 0, and an
    // unsupported order still yields a defined result without spatial terms.
    if (!with_half_width(m, f)) f(std::integral_constant<int, 0>{});
}

// Scratch grid of the fourth-order-in-time step, kept between calls.
thread_local kstr::Array2<r4> lw_scratch;

}  // namespace

// ---------------------------------------------------------------------------

void check_fd_order(i4 fd_order) {
    // Half-width 0 marks an unsupported order. The steps do not stop on it: they return early or
    // go on without a new spatial term. A caller that wants an error has to make this check.
    if (half_width(fd_order) == 0)
        kstr::fatal("check_fd_order", kstr::stencil::unsupported_code(fd_order, " by the 2D finite-difference chain"));
}

void check_npml(i4 npml, i4 fd_order) { kstr::frame::require_npml("check_npml", npml, fd_order); }

void a2d_abc_kernal_whole(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, i4 nz, i4 nx,
                          i4 fd_order) {
    const int m = half_width(fd_order);
    // With fewer than 2m + 1 cells along an axis no point has m neighbours on both sides, so p is
    // left unchanged, as it is for an unsupported order. For m = 4 the smallest usable grid is 9 x
    // 9.
    if (m == 0 || nz < 2 * m + 1 || nx < 2 * m + 1) return;
    need_all(nz, nx, "a2d_abc_kernal_whole",
             {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {temp1, "temp1"}, {temp2, "temp2"}, {alpha, "alpha"}});
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        // The loop range leaves out a rim of M cells. The default Box2 and the zero fill the
        // places where the undamped variant passes its window and c1t2.
        KSTR_ISA_PICK(abc_block<M, false>)(cols(p), cols(p0), cols(p1), cols(temp1), cols(temp2), cols(alpha), M + 1, nz - M, M + 1, nx - M,
                     Box2{}, 0.0f);
    });
}

void a2d_abc_kernal_whole_undamped(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, r4 c1t2, i4 z0,
                                   i4 z1, i4 x0, i4 x1, i4 nz, i4 nx, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nz < 2 * m + 1 || nx < 2 * m + 1) return;
    need_all(nz, nx, "a2d_abc_kernal_whole_undamped",
             {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {temp1, "temp1"}, {temp2, "temp2"}, {alpha, "alpha"}});
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        KSTR_ISA_PICK(abc_block<M, false>)(cols(p), cols(p0), cols(p1), cols(temp1), cols(temp2), cols(alpha), M + 1, nz - M, M + 1, nx - M,
                     Box2{z0, z1, x0, x1}, c1t2);
    });
}

void a2d_abc_kernal_whole_kappa(grid p, cgrid p0, cgrid p1, cgrid kappa, cgrid alpha, r4 c1t2, i4 z0, i4 z1, i4 x0,
                                i4 x1, i4 nz, i4 nx, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nz < 2 * m + 1 || nx < 2 * m + 1) return;
    need_all(nz, nx, "a2d_abc_kernal_whole_kappa", {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {kappa, "kappa"}, {alpha, "alpha"}});
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        // The kernel form chosen by the true flag takes kappa in place of temp1 and temp2, so the
        // same grid fills both arguments.
        KSTR_ISA_PICK(abc_block<M, true>)(cols(p), cols(p0), cols(p1), cols(kappa), cols(kappa), cols(alpha), M + 1,
                                            nz - M, M + 1, nx - M, Box2{z0, z1, x0, x1}, c1t2);
    });
}

void a2d_abc_kernal_working(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, i4 npml, i4 nzp,
                            i4 nxp, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nzp < npml + 1 || nxp < npml + 1) return;
    const char* who = "a2d_abc_kernal_working";
    need_frame(npml, m, fd_order, who);
    need_all(nzp, nxp, who, {{p, "p"}, {p0, "p0"}, {temp1, "temp1"}, {temp2, "temp2"}, {alpha, "alpha"}});
    // Only p1 is read outside the window, so it alone must extend m cells further. With npml = 20,
    // nzp = 120 and m = 4 the step reads p1 rows 17..124; need_frame covers the low side.
    need(p1, nzp + m, nxp + m, who, "p1");
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        KSTR_ISA_PICK(abc_block<M, false>)(cols(p), cols(p0), cols(p1), cols(temp1), cols(temp2), cols(alpha), npml + 1, nzp, npml + 1, nxp,
                     Box2{}, 0.0f);
    });
}

void a2d_abc_kernal_working_undamped(grid p, cgrid p0, cgrid p1, cgrid alpha, r4 c1t2, i4 npml, i4 nzp, i4 nxp,
                                     i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nzp < npml + 1 || nxp < npml + 1) return;
    const char* who = "a2d_abc_kernal_working_undamped";
    need_frame(npml, m, fd_order, who);
    need_all(nzp, nxp, who, {{p, "p"}, {p0, "p0"}, {alpha, "alpha"}});
    need(p1, nzp + m, nxp + m, who, "p1");
    // Every cell of the window is undamped: temp1 and temp2 are never read.
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        // alpha merely fills the two temp places. That holds only while the box equals the loop
        // range; with a smaller box, alpha would be taken for damping coefficients.
        KSTR_ISA_PICK(abc_block<M, false>)(cols(p), cols(p0), cols(p1), cols(alpha), cols(alpha), cols(alpha), npml + 1, nzp, npml + 1, nxp,
                     Box2{npml + 1, nzp, npml + 1, nxp}, c1t2);
    });
}

bool a2d_abc_kernal_working_undamped_image(grid p, cgrid p0, cgrid p1, cgrid alpha, r4 c1t2, i4 npml, i4 nzp, i4 nxp,
                                           i4 fd_order, i4 sel, cgrid rec, grid img) {
    const int m = half_width(fd_order);
    // The result tells whether the step was taken: false for an unsupported order, with p
    // untouched, true for an empty window, and otherwise whatever the kernel reports.
    if (m == 0) return false;
    if (nzp < npml + 1 || nxp < npml + 1) return true;
    const char* who = "a2d_abc_kernal_working_undamped_image";
    need_frame(npml, m, fd_order, who);
    need_all(nzp, nxp, who, {{p, "p"}, {p0, "p0"}, {alpha, "alpha"}, {rec, "rec"}});
    need(p1, nzp + m, nxp + m, who, "p1");
    // Only sel 0, 1 and 2 form an image; other values reach the kernel as -1 and img is not
    // size-checked. img has the extent of the interior, nzp - npml rows by nxp - npml columns,
    // without the frame.
    const bool imaging = sel >= 0 && sel <= 2;
    if (imaging) need(img, nzp - npml, nxp - npml, who, "img");
    const FusedStep f{cols(p), cols(p0), cols(p1), cols(alpha), cols(rec), cols(img), c1t2, npml, nzp, nxp};
    bool done = false;
    with_half_width(m, [&](auto hw) {
        done = KSTR_ISA_PICK(undamped_image<decltype(hw)::value>)(f, imaging ? sel : -1);
    });
    return done;
}

void a2d_sponge_kernal_whole(grid p, grid p0, grid p1, grid u1, r4 c1t2, cgrid beta_dtdx, cvec spgx, cvec spgz,
                             cvec spcx1, cvec spcx2, cvec spcz1, cvec spcz2, i4 npml, i4 nz_pml, i4 nx_pml,
                             i4 fd_order) {
    const char* who = "a2d_sponge_kernal_whole";
    const i8 nz = nz_pml, nx = nx_pml;
    // The whole u1 as passed is cleared, beyond nz x nx too.
    for (i8 ix = 1; ix <= u1.n[1]; ++ix)
        for (i8 iz = (ix <= nx ? nz + 1 : 1); iz <= u1.n[0]; ++iz) u1(iz, ix) = 0.0f;
    // The clearing above skips the cells inside nz x nx because the first pass, run with keep_u1
    // true, writes each of them.
    if (nz <= 0 || nx <= 0) return;
    const int m = half_width(fd_order);
    need_all(nz, nx, who, {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {u1, "u1"}});
    if (m > 0) need(beta_dtdx, nz, nx, who, "beta_dtdx");
    // A negative npml counts as no frame. sponge2d and sponge_frame_cells then return at once, and
    // the first pass is the whole step.
    const i8 bl = std::max<i8>(npml, 0);
    with_lw_half_width(m, [&](auto hw) {
        sponge_first_pass<decltype(hw)::value, true>(cols(p), cols(p0), cols(p1), cols(u1), cols(beta_dtdx), c1t2, nz,
                                                     nx, bl, 1, nx);
    });
    // The order is fixed: the first pass reads p0 and p1 before attenuation, the frame cells read
    // them after it. Both levels are changed in place, so the caller gets them back attenuated.
    module_boundary2d::sponge2d(p1, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx_pml, nz_pml, npml);
    module_boundary2d::sponge2d(p0, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx_pml, nz_pml, npml);
    sponge_frame_cells(cols(p), cols(p0), cols(p1), cols(u1), nz, nx, bl);
}

void a2d_sponge_kernal_whole_columns(grid p, cgrid p0, cgrid p1, grid u1, r4 c1t2, cgrid beta_dtdx, i4 npml, i4 nz_pml,
                                     i4 nx_pml, i4 c0, i4 c1, i4 fd_order) {
    // The range is clipped to the grid: c0 = 0, c1 = 200 with nx_pml = 150 runs columns 1..150. A
    // call writes only its own columns of p and u1, so disjoint ranges may run in any order.
    const i8 nz = nz_pml, nx = nx_pml, x0 = std::max(c0, 1), x1 = std::min(c1, nx_pml);
    if (nz <= 0 || x1 < x0) return;
    const char* who = "a2d_sponge_kernal_whole_columns";
    const int m = half_width(fd_order);
    need_all(nz, nx, who, {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {u1, "u1"}});
    if (m > 0) need(beta_dtdx, nz, nx, who, "beta_dtdx");
    const i8 bl = std::max<i8>(npml, 0);
    with_lw_half_width(m, [&](auto hw) {
        sponge_first_pass<decltype(hw)::value, false>(cols(p), cols(p0), cols(p1), cols(u1), cols(beta_dtdx), c1t2, nz,
                                                      nx, bl, x0, x1);
    });
}

void a2d_sponge_kernal_whole_frame(grid p, grid p0, grid p1, cgrid u1, cvec spgx, cvec spgz, cvec spcx1, cvec spcx2,
                                   cvec spcz1, cvec spcz2, i4 npml, i4 nz_pml, i4 nx_pml) {
    const i8 nz = nz_pml, nx = nx_pml;
    if (nz <= 0 || nx <= 0) return;
    need_all(nz, nx, "a2d_sponge_kernal_whole_frame", {{p, "p"}, {p0, "p0"}, {p1, "p1"}, {u1, "u1"}});
    // All column ranges of the step must be done by now. Their stencils read p1 beyond their own
    // columns, and attenuating earlier would change those values. u1 must be the grid they filled.
    module_boundary2d::sponge2d(p1, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx_pml, nz_pml, npml);
    module_boundary2d::sponge2d(p0, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx_pml, nz_pml, npml);
    sponge_frame_cells(cols(p), cols(p0), cols(p1), cols(u1), nz, nx, std::max<i8>(npml, 0));
}

void a2d_sponge_kernal_working(grid p, cgrid p0, cgrid p1, grid u1, r4 c1t2, cgrid beta_dtdx, i4 npml, i4 R, i4 C,
                               i4 fd_order) {
    if (R < npml + 1 || C < npml + 1) return;
    const char* who = "a2d_sponge_kernal_working";
    const int m = half_width(fd_order);
    need_frame(npml, m, fd_order, who);
    need_all(R, C, who, {{p, "p"}, {p0, "p0"}, {u1, "u1"}});
    need(p1, R + m, C + m, who, "p1");
    if (m > 0) need(beta_dtdx, R, C, who, "beta_dtdx");
    const auto cp = cols(p);
    const auto cp0 = cols(p0), cp1 = cols(p1), cb = cols(beta_dtdx);
    const auto cu = cols(u1);
    // No attenuation follows in this variant, so each column of p is finished right after its
    // spatial term. Outside the window, u1 and p keep their contents.
    const bool stencil = with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        const Star off = star2d(cp1.ld);
        for (i8 ix = npml + 1; ix <= C; ++ix) {
            r4* __restrict o = cu.col(ix);
            sponge_term<M>(o, cp1.col(ix), cb.col(ix), off, c1t2, npml + 1, R);
            leapfrog(cp.col(ix), cp1.col(ix), cp0.col(ix), o, npml + 1, R);
        }
    });
    // Without a matching half-width u1 is read but not written, so the values the caller left
    // there act as the spatial term.
    if (!stencil)
        for (i8 ix = npml + 1; ix <= C; ++ix) leapfrog(cp.col(ix), cp1.col(ix), cp0.col(ix), cu.col(ix), npml + 1, R);
}

void a2d_abc_kernal_sg_p_working(cgrid vx, cgrid vz, grid p, cgrid temp, cgrid alpha, i4 nz, i4 nx, i4 fd_order) {
    const int m = half_width(fd_order);
    // A staggered difference spans an even number of points, so 2m cells are enough. With nz = 2m
    // exactly one row, m + 1, is updated.
    if (m == 0 || nz < 2 * m || nx < 2 * m) return;
    need_all(nz, nx, "a2d_abc_kernal_sg_p_working", {{vx, "vx"}, {vz, "vz"}, {p, "p"}, {temp, "temp"}, {alpha, "alpha"}});
    with_half_width(m, [&](auto hw) {
        sg_p_block<decltype(hw)::value>(cols(vx), cols(vz), cols(p), cols(temp), cols(alpha), nz, nx);
    });
}

void a2d_abc_kernal_sg_vel_working(grid vx, grid vz, cgrid p, cgrid temp, cgrid alpha, i4 nz, i4 nx, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nz < 2 * m || nx < 2 * m) return;
    need_all(nz, nx, "a2d_abc_kernal_sg_vel_working", {{vx, "vx"}, {vz, "vz"}, {p, "p"}, {temp, "temp"}, {alpha, "alpha"}});
    with_half_width(m, [&](auto hw) {
        sg_vel_block<decltype(hw)::value>(cols(vx), cols(vz), cols(p), cols(temp), cols(alpha), nz, nx);
    });
}

void cal_space_2nddx_2d_whole(cgrid u, grid uxx, r4 dx, i4 fd_order, i4 nz, i4 nx) {
    const int m = half_width_lw(fd_order);
    if (m == 0 || nz < 1 || nx < 2 * m + 1) return;
    const char* who = "cal_space_2nddx_2d_whole";
    need(u, nz, nx, who, "u");
    need(uxx, nz, nx, who, "uxx");
    const Weights w = lw_weights(m, dx);
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        const auto cu = cols(u);
        const auto co = cols(uxx);
        // Columns without M neighbours on each side are not written and keep what uxx held,
        // whereas cal_space_laplace_2d_whole writes every cell.
        for (i8 ix = M + 1; ix <= nx - M; ++ix) {
            const r4* __restrict a = cu.col(ix);
            r4* __restrict o = co.col(ix);
            for (i8 i = 0; i < nz; ++i) o[i] = d2<M>(a, i, cu.ld, w);
        }
    });
}

void cal_space_2nddz_2d_whole(cgrid u, grid uzz, r4 dz, i4 fd_order, i4 nz, i4 nx) {
    const int m = half_width_lw(fd_order);
    if (m == 0 || nx < 1 || nz < 2 * m + 1) return;
    const char* who = "cal_space_2nddz_2d_whole";
    need(u, nz, nx, who, "u");
    need(uzz, nz, nx, who, "uzz");
    const Weights w = lw_weights(m, dz);
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        const auto cu = cols(u);
        const auto co = cols(uzz);
        for (i8 ix = 1; ix <= nx; ++ix) {
            const r4* __restrict a = cu.col(ix);
            r4* __restrict o = co.col(ix);
            // The first and last M rows of uzz keep their old values.
            for (i8 i = M; i < nz - M; ++i) o[i] = d2<M>(a, i, 1, w);
        }
    });
}

void cal_space_laplace_2d_whole(cgrid u, grid lap, r4 dx, r4 dz, i4 fd_order, i4 nz, i4 nx) {
    if (nz < 1 || nx < 1) return;
    const char* who = "cal_space_laplace_2d_whole";
    need(u, nz, nx, who, "u");
    need(lap, nz, nx, who, "lap");
    const int m = half_width_lw(fd_order);
    const Weights wx = lw_weights(m, dx), wz = lw_weights(m, dz);
    // An unsupported order does not return early here: lap is filled with zeros.
    with_lw_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        const auto cu = cols(u);
        const auto co = cols(lap);
        for (i8 ix = 1; ix <= nx; ++ix) {
            r4* __restrict o = co.col(ix);
            lap_column<M>(cu.col(ix), cu.ld, ix, nz, nx, wx, wz, [&](i8 i, r4 v) { o[i] = v; });
        }
    });
}

void a2d_abc_kernal_whole_lax_wendroff(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid temp3,
                                       cgrid temp4, cgrid vel, r4 dx, r4 dz, i4 nz, i4 nx, i4 fd_order) {
    if (nz < 1 || nx < 1) return;
    const char* who = "a2d_abc_kernal_whole_lax_wendroff";
    need(p, nz, nx, who, "p");
    need(p0, nz, nx, who, "p0");
    need(p1, nz, nx, who, "p1");
    need(temp1, nz, nx, who, "temp1");
    need(temp2, nz, nx, who, "temp2");
    need(temp3, nz, nx, who, "temp3");
    need(temp4, nz, nx, who, "temp4");
    need(vel, nz, nx, who, "vel");
    const int m = half_width_lw(fd_order);
    const Weights wx = lw_weights(m, dx), wz = lw_weights(m, dz);
    // The scratch grid is reused while both extents match, so repeated steps on one grid allocate
    // once. Stale contents do not matter, because the first sweep writes every cell. Being
    // thread-local, it is not shared by steps that run on different threads.
    if (!lw_scratch.allocated() || lw_scratch.size(1) != nz || lw_scratch.size(2) != nx) lw_scratch.allocate(nz, nx);
    const Cols<r4> cl{lw_scratch.data(), nz};
    const Cols<const r4> cl_in{lw_scratch.data(), nz};
    with_lw_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        // L = (vel vel) (X + Z) of p1.
        const auto cu = cols(p1);
        const auto cv = cols(vel);
        for (i8 ix = 1; ix <= nx; ++ix) {
            r4* __restrict o = cl.col(ix);
            const r4* __restrict v = cv.col(ix);
            lap_column<M>(cu.col(ix), cu.ld, ix, nz, nx, wx, wz, [&](i8 i, r4 s) { o[i] = (v[i] * v[i]) * s; });
        }
        // Q = X + Z of L, folded into the new level.
        const auto cp = cols(p);
        const auto c0 = cols(p0), c1 = cols(p1), a = cols(temp1), b = cols(temp2), c = cols(temp3), d = cols(temp4);
        // This sweep cannot be merged into the first one, because Q at column ix reads L up to
        // column ix + M, which must already be complete.
        for (i8 ix = 1; ix <= nx; ++ix) {
            r4* __restrict o = cp.col(ix);
            const r4* __restrict l = cl_in.col(ix);
            const r4* __restrict q0 = c0.col(ix);
            const r4* __restrict q1 = c1.col(ix);
            const r4* __restrict t1 = a.col(ix);
            const r4* __restrict t2 = b.col(ix);
            const r4* __restrict t3 = c.col(ix);
            const r4* __restrict t4 = d.col(ix);
            // The stride is nz, that of the scratch grid, not that of p1. For an unsupported order
            // l and q are zero, and the new level reduces to temp2 p0 + temp3 p1.
            lap_column<M>(l, nz, ix, nz, nx, wx, wz,
                          [&](i8 i, r4 q) { o[i] = ((t1[i] * l[i] + t2[i] * q0[i]) + t3[i] * q1[i]) + t4[i] * q; });
        }
    });
}

}  // namespace module_fd2d

// ===========================================================================
// Serial 3D acoustic steps from stored coefficient volumes.
namespace module_fd2d {

namespace {

using kstr::i8;

// The volume must hold nz x ny x nx cells, contiguous along depth.
template <class T>
void need3(const kstr::View<T, 3>& v, i8 nz, i8 ny, i8 nx, const char* who, const char* what) {
    if (nz <= 0 || ny <= 0 || nx <= 0) return;
    if (v.n[0] < nz || v.n[1] < ny || v.n[2] < nx)
        kstr::fatal(who, what, " holds ", v.n[0], " x ", v.n[1], " x ", v.n[2], " cells, the step needs ", nz,
                    " x ", ny, " x ", nx);
    // Strides between lines and planes are free, since cell3 takes them from each view; depth
    // alone is walked with plain increments.
    if (nz > 1 && v.s[0] != 1) kstr::fatal(who, what, " must be contiguous along depth");
}

// Address of cell (iz, iy, ix) of a volume with unit depth stride.
template <class T>
inline T* cell3(const kstr::View<T, 3>& v, i8 iz, i8 iy, i8 ix) {
    // With s[1] = 10 and s[2] = 200, cell (2, 3, 4) lies at offset 1 + 20 + 600 = 621.
    return v.p + (iz - 1) + (iy - 1) * v.s[1] + (ix - 1) * v.s[2];
}

template <int M>
void abc3d_range(vol3 p, cvol3 p0, cvol3 p1, cvol3 t1, cvol3 t2, cvol3 t3, cvol3 al, i8 z0, i8 z1, i8 y0, i8 y1,
                 i8 x0, i8 x1) {
    const i8 n = z1 - z0 + 1;
    // Neighbours are read from p1 only, so its strides alone define the offsets, and the other
    // volumes may be laid out with different ones.
    const std::array<i8, 6> off = kstr::stencil::star3d(p1.s[2], p1.s[1]);
    for (i8 ix = x0; ix <= x1; ++ix)
        for (i8 iy = y0; iy <= y1; ++iy) {
            r4* __restrict o = cell3(p, z0, iy, ix);
            const r4* __restrict u0 = cell3(p0, z0, iy, ix);
            const r4* __restrict u1 = cell3(p1, z0, iy, ix);
            const r4* __restrict a = cell3(t1, z0, iy, ix);
            const r4* __restrict b = cell3(t2, z0, iy, ix);
            const r4* __restrict c = cell3(t3, z0, iy, ix);
            const r4* __restrict w = cell3(al, z0, iy, ix);
#pragma GCC ivdep
            for (i8 i = 0; i < n; ++i) {
                const r4 s = kstr::stencil::star3d_sum<M>(u1, i, off);
                // t3 divides, so it must be nonzero over the whole range. The output must not
                // share storage with p0 or p1, as the pointers are __restrict.
                o[i] = ((a[i] * u1[i] - b[i] * u0[i]) + s * w[i]) / c[i];
            }
        }
}

}  // namespace

void a3d_abc_kernal_whole(vol3 p, cvol3 p0, cvol3 p1, cvol3 temp1, cvol3 temp2, cvol3 temp3, cvol3 alpha,
                          i4 nz_pml, i4 ny_pml, i4 nx_pml, i4 fd_order) {
    const int m = half_width(fd_order);
    // One extent below 2m + 1 is enough to skip the step and leave p as it was.
    if (m == 0 || nz_pml < 2 * m + 1 || ny_pml < 2 * m + 1 || nx_pml < 2 * m + 1) return;
    const char* who = "module_fd2d::a3d_abc_kernal_whole";
    for (const auto& [v, name] : {std::pair<cvol3, const char*>{p, "p"}, {p0, "p0"}, {p1, "p1"}, {temp1, "temp1"},
                                  {temp2, "temp2"}, {temp3, "temp3"}, {alpha, "alpha"}})
        need3(v, nz_pml, ny_pml, nx_pml, who, name);
    kstr::stencil::with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        abc3d_range<M>(p, p0, p1, temp1, temp2, temp3, alpha, M + 1, nz_pml - M, M + 1, ny_pml - M, M + 1,
                       nx_pml - M);
    });
}

void a3d_abc_kernal_working(vol3 p, cvol3 p0, cvol3 p1, cvol3 temp1, cvol3 temp2, cvol3 temp3, cvol3 alpha,
                            i4 npml, i4 nzp, i4 nyp, i4 nxp, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nzp < npml + 1 || nyp < npml + 1 || nxp < npml + 1) return;
    const char* who = "module_fd2d::a3d_abc_kernal_working";
    if (npml < m)
        kstr::fatal(who, "NPML = ", npml, " is narrower than the stencil half-width ", m, " of FD_ORDER = ", fd_order);
    for (const auto& [v, name] : {std::pair<cvol3, const char*>{p, "p"}, {p0, "p0"}, {temp1, "temp1"},
                                  {temp2, "temp2"}, {temp3, "temp3"}, {alpha, "alpha"}})
        need3(v, nzp, nyp, nxp, who, name);
    // p1 must reach m cells past the window on all three high sides, while npml >= m covers the
    // low ones. Widening to i8 before the addition keeps the sums from overflowing i4.
    need3(p1, static_cast<i8>(nzp) + m, static_cast<i8>(nyp) + m, static_cast<i8>(nxp) + m, who, "p1");
    kstr::stencil::with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        abc3d_range<M>(p, p0, p1, temp1, temp2, temp3, alpha, npml + 1, nzp, npml + 1, nyp, npml + 1, nxp);
    });
}

}  // namespace module_fd2d
