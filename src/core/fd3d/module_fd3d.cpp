#include "module_fd3d.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"

namespace module_fd3d {

namespace {

using kstr::i8;
using kstr::stencil::star3d;
using kstr::stencil::star3d_sum;
using kstr::stencil::weighted_from;
using kstr::stencil::with_half_width;

std::string str(i8 v) { return std::to_string(v); }

// Volume as the kernels use it: at(iz, iy, ix) is the address of that cell
// (unit stride along z); formed only for cells that exist.
template <class T>
struct Vol {
    T* p;
    i8 sy, sx;
    T* at(i8 iz, i8 iy, i8 ix) const { return p + (iz - 1) + (iy - 1) * sy + (ix - 1) * sx; }
};

template <class T>
Vol<T> cells(const kstr::View<T, 3>& v) {
    return {v.p, v.s[1], v.s[2]};
}

// The volume must hold nz x ny x nx cells, contiguous along depth.
template <class T>
void need(const kstr::View<T, 3>& v, i8 nz, i8 ny, i8 nx, const char* who, const char* what) {
    if (nz <= 0 || ny <= 0 || nx <= 0) return;
    if (v.n[0] < nz || v.n[1] < ny || v.n[2] < nx)
        kstr::fatal(who, what, " holds ", v.n[0], " x ", v.n[1], " x ", v.n[2], " cells, the step needs ", nz,
                    " x ", ny, " x ", nx);
    if (nz > 1 && v.s[0] != 1) kstr::fatal(who, what, " must be contiguous along depth");
}

// Bytes of p1 that the 2M+1 x planes of a block of y columns may take, so
// that they stay in the second-level cache while a thread sweeps its x
// planes: a plane of p1 is then read from memory once per step, not once
// per x neighbour.  Blocks of 32 to 64 columns of 256 cells ran 1.4x faster
// than whole planes on a 256^3 volume; when the planes fit, the block is
// the whole y range.
constexpr i8 kPlaneBytes = i8{512} << 10;

i8 y_block(int m, i8 nz, i8 ny) {
    const i8 cols = kPlaneBytes / ((2 * m + 1) * std::max<i8>(nz, 1) * static_cast<i8>(sizeof(r4))) - 2 * m;
    return std::clamp<i8>(cols, 16, std::max<i8>(ny, 16));
}

}  // namespace
}  // namespace module_fd3d

#define KSTR_ISA_BODY "fd3d_kernels.hpp"
#include "kstr_isa_copies.hpp"

namespace module_fd3d {
namespace {

// ---------------------------------------------------------------------------
// One-axis second derivatives: w[0] the centre weight, w[k] distance k.
struct Weights {
    r4 w[5] = {};
};

Weights lw_weights(int m, r4 h) {
    Weights w;
    if (m <= 0) return w;
    const r4 h2 = h * h;
    w.w[0] = lw_centre[m] / h2;
    for (int k = 1; k <= m; ++k) w.w[k] = lap_coef[m][k - 1] / h2;
    return w;
}

// w0 u(i) + w1 (u(i+s) + u(i-s)) + ... + wM (u(i+Ms) + u(i-Ms)), left to right.
template <int M>
inline r4 d2(const r4* __restrict u, i8 i, i8 step, const Weights& w) {
    return weighted_from<M>(w.w[0] * u[i], &w.w[1], [&](int k) { return u[i + k * step] + u[i - k * step]; });
}

// Laplacian (X + Z) + Y of cells i0 .. i1 (0-based along z) of the column at
// u; a term not formed there is 0.  emit(i, value) takes each cell.
template <int M, bool HX, bool HY, bool HZ, class Emit>
inline void lap_run(const r4* __restrict u, i8 i0, i8 i1, i8 sy, i8 sx, const Weights& wx, const Weights& wy,
                    const Weights& wz, Emit&& emit) {
#pragma omp simd
    for (i8 i = i0; i <= i1; ++i) {
        r4 x = 0.0f, z = 0.0f, y = 0.0f;
        if constexpr (HX) x = d2<M>(u, i, sx, wx);
        if constexpr (HZ) z = d2<M>(u, i, 1, wz);
        if constexpr (HY) y = d2<M>(u, i, sy, wy);
        emit(i, (x + z) + y);
    }
}

template <int M, bool HX, bool HY, class Emit>
inline void lap_column_xy(const r4* __restrict u, i8 nz, i8 sy, i8 sx, const Weights& wx, const Weights& wy,
                          const Weights& wz, Emit&& emit) {
    if (nz >= 2 * M + 1) {
        lap_run<M, HX, HY, false>(u, 0, M - 1, sy, sx, wx, wy, wz, emit);
        lap_run<M, HX, HY, true>(u, M, nz - M - 1, sy, sx, wx, wy, wz, emit);
        lap_run<M, HX, HY, false>(u, nz - M, nz - 1, sy, sx, wx, wy, wz, emit);
    } else {
        lap_run<M, HX, HY, false>(u, 0, nz - 1, sy, sx, wx, wy, wz, emit);
    }
}

// Laplacian of the column (iy, ix) of an nz x ny x nx volume, u at its first
// cell.  M = 0 stands for a code without derivatives: every value is 0.
template <int M, class Emit>
inline void lap_column(const r4* __restrict u, i8 iy, i8 ix, i8 nz, i8 ny, i8 nx, i8 sy, i8 sx, const Weights& wx,
                       const Weights& wy, const Weights& wz, Emit&& emit) {
    if constexpr (M == 0) {
        for (i8 i = 0; i < nz; ++i) emit(i, (0.0f + 0.0f) + 0.0f);
    } else {
        const bool hx = ix >= M + 1 && ix <= nx - M;
        const bool hy = iy >= M + 1 && iy <= ny - M;
        if (hx && hy) lap_column_xy<M, true, true>(u, nz, sy, sx, wx, wy, wz, emit);
        else if (hx) lap_column_xy<M, true, false>(u, nz, sy, sx, wx, wy, wz, emit);
        else if (hy) lap_column_xy<M, false, true>(u, nz, sy, sx, wx, wy, wz, emit);
        else lap_column_xy<M, false, false>(u, nz, sy, sx, wx, wy, wz, emit);
    }
}

template <class F>
void with_lw_half_width(int m, F&& f) {
    if (!with_half_width(m, f)) f(std::integral_constant<int, 0>{});
}

// Second derivative along axis 1 (z), 2 (y) or 3 (x) on the cells of its
// range.
template <int Axis>
void second_derivative(cvol u, vol d, r4 h, i4 fd_order, i4 nz, i4 ny, i4 nx, const char* who) {
    const int m = half_width_lw(fd_order);
    const i8 n = Axis == 1 ? nz : Axis == 2 ? ny : nx;
    if (m == 0 || nz < 1 || ny < 1 || nx < 1 || n < 2 * m + 1) return;
    need(u, nz, ny, nx, who, "u");
    need(d, nz, ny, nx, who, "d");
    const Weights w = lw_weights(m, h);
    const auto cu = cells(u);
    const auto cd = cells(d);
    const i8 step = Axis == 1 ? 1 : Axis == 2 ? cu.sy : cu.sx;
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        for (i8 ix = 1; ix <= nx; ++ix) {
            if (Axis == 3 && (ix < M + 1 || ix > nx - M)) continue;
            for (i8 iy = 1; iy <= ny; ++iy) {
                if (Axis == 2 && (iy < M + 1 || iy > ny - M)) continue;
                const i8 z0 = Axis == 1 ? M + 1 : 1, z1 = Axis == 1 ? nz - M : nz;
                const r4* __restrict a = cu.at(z0, iy, ix);
                r4* __restrict o = cd.at(z0, iy, ix);
#pragma omp simd
                for (i8 i = 0; i <= z1 - z0; ++i) o[i] = d2<M>(a, i, step, w);
            }
        }
    });
}

// Scratch volume of the fourth-order-in-time step, kept between calls.
thread_local kstr::Array3<r4> lw_scratch;

}  // namespace

// ---------------------------------------------------------------------------

void check_fd_order(i4 fd_order) {
    if (half_width(fd_order) == 0)
        kstr::fatal("check_fd_order",
                    kstr::stencil::unsupported_code(fd_order, " by the 3D finite-difference kernels"));
}

void check_npml(i4 npml, i4 fd_order) { kstr::frame::require_npml("check_npml", npml, fd_order); }

void initial_volume(vol a) {
    const i8 nz = a.n[0], ny = a.n[1], nx = a.n[2];
    if (nz <= 0 || ny <= 0 || nx <= 0) return;
    need(a, nz, ny, nx, "initial_volume", "the volume");
    const auto c = cells(a);
#pragma omp parallel for schedule(static)
    for (i8 ix = 1; ix <= nx; ++ix)
        for (i8 iy = 1; iy <= ny; ++iy) {
            r4* __restrict o = c.at(1, iy, ix);
            for (i8 i = 0; i < nz; ++i) o[i] = 0.0f;
        }
}

void a3d_abc_kernal_whole(vol p, cvol p0, cvol p1, cvol vel, cvol kappa, r4 dtdx, r4 c1t3, i4 nz_pml, i4 ny_pml,
                          i4 nx_pml, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nz_pml < 2 * m + 1 || ny_pml < 2 * m + 1 || nx_pml < 2 * m + 1) return;
    const char* who = "a3d_abc_kernal_whole";
    need(p, nz_pml, ny_pml, nx_pml, who, "p");
    need(p0, nz_pml, ny_pml, nx_pml, who, "p0");
    need(p1, nz_pml, ny_pml, nx_pml, who, "p1");
    need(vel, nz_pml, ny_pml, nx_pml, who, "vel");
    need(kappa, nz_pml, ny_pml, nx_pml, who, "kappa");
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        KSTR_ISA_PICK(abc_range<M>)(cells(p), cells(p0), cells(p1), cells(vel), cells(kappa), dtdx, c1t3, M + 1, nz_pml - M,
                     M + 1, ny_pml - M, M + 1, nx_pml - M);
    });
}

void a3d_abc_kernal_working(vol p, cvol p0, cvol p1, cvol vel, cvol kappa, r4 dtdx, r4 c1t3, i4 npml, i4 nzp,
                            i4 nyp, i4 nxp, i4 fd_order) {
    const int m = half_width(fd_order);
    if (m == 0 || nzp < npml + 1 || nyp < npml + 1 || nxp < npml + 1) return;
    const char* who = "a3d_abc_kernal_working";
    if (npml < m)
        kstr::fatal(std::string(who) + ": NPML = " + str(npml) + " is narrower than the stencil half-width " +
                    str(m) + " of FD_ORDER = " + str(fd_order));
    need(p, nzp, nyp, nxp, who, "p");
    need(p0, nzp, nyp, nxp, who, "p0");
    need(p1, static_cast<i8>(nzp) + m, static_cast<i8>(nyp) + m, static_cast<i8>(nxp) + m, who, "p1");
    need(vel, nzp, nyp, nxp, who, "vel");
    need(kappa, nzp, nyp, nxp, who, "kappa");
    with_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        KSTR_ISA_PICK(abc_range<M>)(cells(p), cells(p0), cells(p1), cells(vel), cells(kappa), dtdx, c1t3, npml + 1, nzp, npml + 1,
                     nyp, npml + 1, nxp);
    });
}

void cal_space_2nddz_3d_whole(cvol u, vol d, r4 dz, i4 fd_order, i4 nz, i4 ny, i4 nx) {
    second_derivative<1>(u, d, dz, fd_order, nz, ny, nx, "cal_space_2nddz_3d_whole");
}

void cal_space_2nddy_3d_whole(cvol u, vol d, r4 dy, i4 fd_order, i4 nz, i4 ny, i4 nx) {
    second_derivative<2>(u, d, dy, fd_order, nz, ny, nx, "cal_space_2nddy_3d_whole");
}

void cal_space_2nddx_3d_whole(cvol u, vol d, r4 dx, i4 fd_order, i4 nz, i4 ny, i4 nx) {
    second_derivative<3>(u, d, dx, fd_order, nz, ny, nx, "cal_space_2nddx_3d_whole");
}

void cal_space_laplace_3d_whole(cvol u, vol lap, r4 dx, r4 dy, r4 dz, i4 fd_order, i4 nz, i4 ny, i4 nx) {
    if (nz < 1 || ny < 1 || nx < 1) return;
    const char* who = "cal_space_laplace_3d_whole";
    need(u, nz, ny, nx, who, "u");
    need(lap, nz, ny, nx, who, "lap");
    const int m = half_width_lw(fd_order);
    const Weights wx = lw_weights(m, dx), wy = lw_weights(m, dy), wz = lw_weights(m, dz);
    const auto cu = cells(u);
    const auto cl = cells(lap);
    with_lw_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        for (i8 ix = 1; ix <= nx; ++ix)
            for (i8 iy = 1; iy <= ny; ++iy) {
                r4* __restrict o = cl.at(1, iy, ix);
                lap_column<M>(cu.at(1, iy, ix), iy, ix, nz, ny, nx, cu.sy, cu.sx, wx, wy, wz,
                              [&](i8 i, r4 v) { o[i] = v; });
            }
    });
}

void a2d_abc_kernal_whole_lax_wendroff(vol p, cvol p0, cvol p1, cvol temp1, cvol temp2, cvol temp3, cvol temp4,
                                       cvol vel, r4 dx, r4 dy, r4 dz, i4 nz_pml, i4 ny_pml, i4 nx_pml, i4 fd_order) {
    const i8 nz = nz_pml, ny = ny_pml, nx = nx_pml;
    if (nz < 1 || ny < 1 || nx < 1) return;
    const char* who = "a2d_abc_kernal_whole_lax_wendroff";
    need(p, nz, ny, nx, who, "p");
    need(p0, nz, ny, nx, who, "p0");
    need(p1, nz, ny, nx, who, "p1");
    need(temp1, nz, ny, nx, who, "temp1");
    need(temp2, nz, ny, nx, who, "temp2");
    need(temp3, nz, ny, nx, who, "temp3");
    need(temp4, nz, ny, nx, who, "temp4");
    need(vel, nz, ny, nx, who, "vel");
    const int m = half_width_lw(fd_order);
    const Weights wx = lw_weights(m, dx), wy = lw_weights(m, dy), wz = lw_weights(m, dz);
    // A: every cell is written below, so a kept volume starts each call clean.
    if (!lw_scratch.allocated() || lw_scratch.size(1) != nz || lw_scratch.size(2) != ny || lw_scratch.size(3) != nx)
        lw_scratch.allocate(nz, ny, nx);
    const Vol<r4> ca{lw_scratch.data(), nz, nz * ny};
    const Vol<const r4> ca_in{lw_scratch.data(), nz, nz * ny};
    with_lw_half_width(m, [&](auto hw) {
        constexpr int M = decltype(hw)::value;
        const auto cu = cells(p1);
        const auto cv = cells(vel);
        for (i8 ix = 1; ix <= nx; ++ix)
            for (i8 iy = 1; iy <= ny; ++iy) {
                r4* __restrict o = ca.at(1, iy, ix);
                const r4* __restrict v = cv.at(1, iy, ix);
                lap_column<M>(cu.at(1, iy, ix), iy, ix, nz, ny, nx, cu.sy, cu.sx, wx, wy, wz,
                              [&](i8 i, r4 s) { o[i] = (v[i] * v[i]) * s; });
            }
        // B = lap(A), folded into the new level.
        const auto cp = cells(p);
        const auto c0 = cells(p0), c1 = cells(p1), a = cells(temp1), b = cells(temp2), c = cells(temp3),
                   d = cells(temp4);
        for (i8 ix = 1; ix <= nx; ++ix)
            for (i8 iy = 1; iy <= ny; ++iy) {
                r4* __restrict o = cp.at(1, iy, ix);
                const r4* __restrict l = ca_in.at(1, iy, ix);
                const r4* __restrict q0 = c0.at(1, iy, ix);
                const r4* __restrict q1 = c1.at(1, iy, ix);
                const r4* __restrict t1 = a.at(1, iy, ix);
                const r4* __restrict t2 = b.at(1, iy, ix);
                const r4* __restrict t3 = c.at(1, iy, ix);
                const r4* __restrict t4 = d.at(1, iy, ix);
                lap_column<M>(l, iy, ix, nz, ny, nx, ca_in.sy, ca_in.sx, wx, wy, wz, [&](i8 i, r4 q) {
                    o[i] = ((t1[i] * l[i] + t2[i] * q0[i]) + t3[i] * q1[i]) + t4[i] * q;
                });
            }
    });
}

}  // namespace module_fd3d
