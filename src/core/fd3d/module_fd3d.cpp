#include "module_fd3d.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "fd2d_vector.hpp"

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
        kstr::fatal(std::string(who) + ": " + what + " holds " + str(v.n[0]) + " x " + str(v.n[1]) + " x " +
                    str(v.n[2]) + " cells, the step needs " + str(nz) + " x " + str(ny) + " x " + str(nx));
    if (nz > 1 && v.s[0] != 1) kstr::fatal(std::string(who) + ": " + what + " must be contiguous along depth");
}

// ---------------------------------------------------------------------------
// Damped second-order step of one column segment of n cells, from its first
// cell; off holds the star offsets of p1.
template <int M>
inline void abc_column(r4* __restrict o, const r4* __restrict u0, const r4* __restrict u1, const r4* __restrict v,
                       const r4* __restrict ka, r4 dtdx, r4 c1t3, i8 n, const std::array<i8, 6>& off) {
#pragma omp simd
    for (i8 i = 0; i < n; ++i) {
        const r4 r = v[i] * dtdx;
        const r4 alpha = r * r;
        const r4 kap = ka[i];
        const r4 temp1 = (c1t3 * alpha + 2.0f) - kap * kap;
        const r4 temp2 = 1.0f - kap;
        const r4 temp3 = 1.0f + kap;
        const r4 s = star3d_sum<M>(u1, i, off);
        o[i] = ((temp1 * u1[i] - temp2 * u0[i]) + alpha * s) / temp3;
    }
}

#if defined(__AVX512F__)
namespace vec = module_fd2d::vec;

// The step of one column in vectors of 16 cells that start at 64-byte
// boundaries of o, rows b .. e-1 (0-based offsets from o, u0, u1, v, ka).
// A whole vector whose kappa is 0 on every lane takes the undamped form:
// temp1 = c1t3 alpha + 2 (minus 0), temp2 p0 = p0 and the division by
// temp3 = 1 are exact, so the bits are those of the damped form; every other
// vector, and the vectors across the ends of the column, take the damped
// form on the lanes of the column.  sx, sy: the x and y strides of p1.
template <int M>
struct Column {
    __m512 c[M];
    __m512 dtdx, c1t3;
    i8 sx, sy;

    Column(r4 dt_dx, r4 c1t3_, i8 sx_, i8 sy_) : dtdx(_mm512_set1_ps(dt_dx)), c1t3(_mm512_set1_ps(c1t3_)), sx(sx_), sy(sy_) {
        for (int k = 0; k < M; ++k) c[k] = _mm512_set1_ps(lap_coef[M][k]);
    }

    // S of the vector at u (lanes `on`): N_k in the order x+k, x-k, y+k, y-k,
    // z+k, z-k; S = c_1 N_1 + ... + c_M N_M (N_1 alone for M = 1).
    [[gnu::always_inline]] __m512 star(const r4* u, __mmask16 on) const {
        __m512 s;
        [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
            (([&]() __attribute__((always_inline)) {
                 constexpr int k = K + 1;
                 __m512 n = _mm512_add_ps(_mm512_maskz_loadu_ps(on, u + k * sx), _mm512_maskz_loadu_ps(on, u - k * sx));
                 n = _mm512_add_ps(n, _mm512_maskz_loadu_ps(on, u + k * sy));
                 n = _mm512_add_ps(n, _mm512_maskz_loadu_ps(on, u - k * sy));
                 n = _mm512_add_ps(n, _mm512_maskz_loadu_ps(on, u + k));
                 n = _mm512_add_ps(n, _mm512_maskz_loadu_ps(on, u - k));
                 if constexpr (M == 1)
                     s = n;
                 else if constexpr (k == 1)
                     s = _mm512_mul_ps(c[0], n);
                 else
                     s = _mm512_add_ps(s, _mm512_mul_ps(c[k - 1], n));
             }()),
             ...);
        }(std::make_integer_sequence<int, M>{});
        return s;
    }

    // One vector at row offset i, lanes `on`; kap holds kappa there.
    template <bool calm>
    [[gnu::always_inline]] void cell(r4* o, const r4* u0, const r4* u1, const r4* v, __m512 kap, i8 i,
                                     __mmask16 on) const {
        const __m512 r = _mm512_mul_ps(_mm512_maskz_loadu_ps(on, v + i), dtdx);
        const __m512 alpha = _mm512_mul_ps(r, r);
        const __m512 t = _mm512_add_ps(_mm512_mul_ps(c1t3, alpha), _mm512_set1_ps(2.0f));
        const __m512 centre = _mm512_maskz_loadu_ps(on, u1 + i);
        const __m512 s = _mm512_mul_ps(alpha, star(u1 + i, on));
        __m512 out;
        if constexpr (calm) {
            out = _mm512_add_ps(_mm512_sub_ps(_mm512_mul_ps(t, centre), _mm512_loadu_ps(u0 + i)), s);
        } else {
            const __m512 one = _mm512_set1_ps(1.0f);
            const __m512 temp1 = _mm512_sub_ps(t, _mm512_mul_ps(kap, kap));
            const __m512 temp2 = _mm512_sub_ps(one, kap);
            const __m512 temp3 = _mm512_add_ps(one, kap);
            const __m512 lev = _mm512_sub_ps(_mm512_mul_ps(temp1, centre),
                                             _mm512_mul_ps(temp2, _mm512_maskz_loadu_ps(on, u0 + i)));
            out = _mm512_div_ps(_mm512_add_ps(lev, s), temp3);
        }
        _mm512_mask_storeu_ps(o + i, on, out);
    }

    [[gnu::always_inline]] void run(r4* __restrict o, const r4* __restrict u0, const r4* __restrict u1,
                                    const r4* __restrict v, const r4* __restrict ka, i8 b, i8 e) const {
        const i8 f = b - static_cast<i8>((reinterpret_cast<std::uintptr_t>(o + b) / sizeof(r4)) & 15);
        i8 i = f;
        const i8 whole_from = f == b ? b : f + 16, whole_to = f + (e - f) / 16 * 16;
        if (whole_from > whole_to) {  // one vector or two partial ones
            for (; i < e; i += 16) {
                const __mmask16 on = vec::lanes(i, b, e);
                cell<false>(o, u0, u1, v, _mm512_maskz_loadu_ps(on, ka + i), i, on);
            }
            return;
        }
        if (f < b) {
            const __mmask16 on = vec::lanes(i, b, e);
            cell<false>(o, u0, u1, v, _mm512_maskz_loadu_ps(on, ka + i), i, on);
            i += 16;
        }
        for (; i < whole_to; i += 16) {
            // The cells that come new into the caches: the leading x plane
            // of p1 and the other input streams.
            vec::prefetch_ahead(u1 + i + M * sx, 0);
            vec::prefetch_ahead(u0 + i, 0);
            vec::prefetch_ahead(v + i, 0);
            vec::prefetch_ahead(ka + i, 0);
            const __m512 kap = _mm512_loadu_ps(ka + i);
            if (_mm512_test_epi32_mask(_mm512_castps_si512(kap), _mm512_set1_epi32(0x7fffffff)) == 0)
                cell<true>(o, u0, u1, v, kap, i, vec::kAll);
            else
                cell<false>(o, u0, u1, v, kap, i, vec::kAll);
        }
        if (i < e) {
            const __mmask16 on = vec::lanes(i, b, e);
            cell<false>(o, u0, u1, v, _mm512_maskz_loadu_ps(on, ka + i), i, on);
        }
    }
};
#endif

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

// The step over z0..z1, y0..y1, x0..x1 (none empty), in blocks of y columns;
// in each block one work-shared loop over x with a static schedule (the same
// split for every block), y in the middle, z innermost, so each thread
// writes the x planes of its own block.
template <int M>
void abc_range(Vol<r4> p, Vol<const r4> p0, Vol<const r4> p1, Vol<const r4> vel, Vol<const r4> kappa, r4 dtdx,
               r4 c1t3, i8 z0, i8 z1, i8 y0, i8 y1, i8 x0, i8 x1) {
    const i8 n = z1 - z0 + 1, yb = y_block(M, p1.sy, y1 - y0 + 1);
#if defined(__AVX512F__)
    const Column<M> col(dtdx, c1t3, p1.sx, p1.sy);
    const auto column = [&](i8 iy, i8 ix) {
        col.run(p.at(z0, iy, ix), p0.at(z0, iy, ix), p1.at(z0, iy, ix), vel.at(z0, iy, ix), kappa.at(z0, iy, ix), 0,
                n);
    };
#else
    const std::array<i8, 6> off = star3d(p1.sx, p1.sy);
    const auto column = [&](i8 iy, i8 ix) {
        abc_column<M>(p.at(z0, iy, ix), p0.at(z0, iy, ix), p1.at(z0, iy, ix), vel.at(z0, iy, ix),
                      kappa.at(z0, iy, ix), dtdx, c1t3, n, off);
    };
#endif
#pragma omp parallel
    for (i8 b0 = y0; b0 <= y1; b0 += yb) {
        const i8 b1 = std::min(b0 + yb - 1, y1);
#pragma omp for schedule(static) nowait
        for (i8 ix = x0; ix <= x1; ++ix)
            for (i8 iy = b0; iy <= b1; ++iy) column(iy, ix);
    }
}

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
        kstr::fatal("FD_ORDER = " + str(fd_order) +
                    " is not supported by the 3D finite-difference kernels: use 22, 24, 26 or 28");
}

void check_npml(i4 npml, i4 fd_order) {
    const int m = half_width(fd_order);
    if (npml <= m || npml < 2)
        kstr::fatal("NPML = " + str(npml) + " is too narrow for FD_ORDER = " + str(fd_order) +
                    ": the absorbing frame needs more than " + str(std::max(m, 1)) +
                    " cells, or the stencil reaches no damped cell");
}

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
        abc_range<M>(cells(p), cells(p0), cells(p1), cells(vel), cells(kappa), dtdx, c1t3, M + 1, nz_pml - M,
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
        abc_range<M>(cells(p), cells(p0), cells(p1), cells(vel), cells(kappa), dtdx, c1t3, npml + 1, nzp, npml + 1,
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
