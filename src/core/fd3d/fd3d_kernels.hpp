// The damped step of module_fd3d, one copy per instruction set (a body of
// kstr_isa_copies.hpp, no include guard).

#include "fd2d_vector.hpp"

namespace module_fd3d::KSTR_ISA_NS {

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

#if KSTR_ISA_AVX512
namespace vec = module_fd2d::KSTR_ISA_NS::vec;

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

// The step over z0..z1, y0..y1, x0..x1 (none empty), in blocks of y columns;
// in each block one work-shared loop over x with a static schedule (the same
// split for every block), y in the middle, z innermost, so each thread
// writes the x planes of its own block.
template <int M>
void abc_range(Vol<r4> p, Vol<const r4> p0, Vol<const r4> p1, Vol<const r4> vel, Vol<const r4> kappa, r4 dtdx,
               r4 c1t3, i8 z0, i8 z1, i8 y0, i8 y1, i8 x0, i8 x1) {
    const i8 n = z1 - z0 + 1, yb = y_block(M, p1.sy, y1 - y0 + 1);
#if KSTR_ISA_AVX512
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

}  // namespace module_fd3d::KSTR_ISA_NS
