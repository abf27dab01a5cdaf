// The damped step of module_fd2d, one copy per instruction set (a body of
// kstr_isa_copies.hpp, no include guard).

#include "fd2d_vector.hpp"

namespace module_fd2d::KSTR_ISA_NS {

// ---------------------------------------------------------------------------
// Damped step of rows r0 .. r1 of one column.
template <int M>
[[gnu::flatten]] inline void abc_rows(r4* __restrict out, const r4* __restrict u, const r4* __restrict v, const r4* __restrict t1,
                     const r4* __restrict t2, const r4* __restrict al, const Star& off, i8 r0, i8 r1) {
#pragma GCC ivdep
    for (i8 i = r0 - 1; i < r1; ++i) out[i] = (t1[i] * u[i] - t2[i] * v[i]) + al[i] * star<M>(u, i, off);
}

// The same from kappa: temp1 = (c1t2 alpha + 2) - kappa and temp2 = 1 - kappa
// formed inline with the float operations of the stored grids.
template <int M>
[[gnu::flatten]] inline void abc_rows_kappa(r4* __restrict out, const r4* __restrict u, const r4* __restrict v,
                                            const r4* __restrict k, const r4* __restrict al, r4 c1t2, const Star& off,
                                            i8 r0, i8 r1) {
#pragma GCC ivdep
    for (i8 i = r0 - 1; i < r1; ++i) {
        const r4 t1 = (c1t2 * al[i] + 2.0f) - k[i], t2 = 1.0f - k[i];
        out[i] = (t1 * u[i] - t2 * v[i]) + al[i] * star<M>(u, i, off);
    }
}

// The same where temp2 = 1 and temp1 = c1t2 alpha + 2 (no damping): both are
// formed inline, and 1 p0 is p0, so the bits are those of abc_rows.
template <int M>
[[gnu::flatten]] inline void abc_rows_undamped(r4* __restrict out, const r4* __restrict u, const r4* __restrict v,
                              const r4* __restrict al, r4 c1t2, const Star& off, i8 r0, i8 r1) {
#pragma GCC ivdep
    for (i8 i = r0 - 1; i < r1; ++i) {
        const r4 t1 = al[i] * c1t2 + 2.0f;
        out[i] = (t1 * u[i] - v[i]) + al[i] * star<M>(u, i, off);
    }
}

// Damped step over rows r0 .. r1 and columns c0 .. c1; the cells of `calm`
// have no damping (see abc_rows_undamped), an empty box has none.  Successive
// calls on a thread sweep the columns in opposite directions, so that a step
// starts on the columns whose levels the previous one left in the caches;
// every new value depends on p0 and p1 alone, so the order changes no bit.
// With AVX-512 columns of up to kPairRows rows go in pairs of the same
// undamped rows.  With K, temp1 holds kappa and temp2 is not read (the damped
// cells as abc_rows_kappa).
template <int M, bool K = false>
void abc_block(Cols<r4> p, Cols<const r4> p0, Cols<const r4> p1, Cols<const r4> temp1, Cols<const r4> temp2,
               Cols<const r4> alpha, i8 r0, i8 r1, i8 c0, i8 c1, const Box2& calm, r4 c1t2) {
    const Star off = star2d(p1.ld);
    const bool back = (sweeps++ & 1) != 0;
#if KSTR_ISA_AVX512
    const bool stream = (r1 - r0 + 1) * (c1 - c0 + 1) >= kStreamCells;
    const bool vectors = std::min({p.ld, p0.ld, p1.ld, temp1.ld, K ? temp1.ld : temp2.ld, alpha.ld}) >= vec::kMinLead;
#endif
    for (i8 b0 = r0; b0 <= r1; b0 += kRowBlock) {
        const i8 b1 = std::min(b0 + kRowBlock - 1, r1);
        const i8 z0 = std::max(b0, calm.z0), z1 = std::min(b1, calm.z1);
        const auto split = [&](i8 ix) { return ix >= calm.x0 && ix <= calm.x1 && z0 <= z1; };
#if KSTR_ISA_AVX512
        if (vectors) {
            // W columns from column ix.
            const auto group = [&]<int W>(i8 ix, std::integral_constant<int, W>) __attribute__((always_inline)) {
                const bool s = split(ix);
                const vec::Columns g{p.col(ix), p1.col(ix), p0.col(ix), temp1.col(ix), temp2.col(ix), alpha.col(ix),
                                     p.ld,      p1.ld,      p0.ld,      temp1.ld,      temp2.ld,      alpha.ld,
                                     back ? -W : W};
                const i8 q0 = s ? z0 - 1 : 0, q1 = s ? z1 : 0;
                if (stream && vec::streamable(g, b0 - 1, W))
                    vec::abc_columns<M, W, true, K>(g, c1t2, b0 - 1, b1, q0, q1);
                else
                    vec::abc_columns<M, W, false, K>(g, c1t2, b0 - 1, b1, q0, q1);
            };
            const bool pairs = b1 - b0 < kPairRows;
            constexpr std::integral_constant<int, 1> one;
            constexpr std::integral_constant<int, 2> two;
            if (!back) {
                for (i8 ix = c0; ix <= c1;) {
                    if (pairs && ix < c1 && split(ix + 1) == split(ix)) {
                        group(ix, two);
                        ix += 2;
                    } else {
                        group(ix++, one);
                    }
                }
            } else {
                for (i8 ix = c1; ix >= c0;) {
                    if (pairs && ix > c0 && split(ix - 1) == split(ix)) {
                        group(ix - 1, two);
                        ix -= 2;
                    } else {
                        group(ix--, one);
                    }
                }
            }
            continue;
        }
#endif
        for (i8 k = 0; k <= c1 - c0; ++k) {
            const i8 ix = back ? c1 - k : c0 + k;
            r4* const out = p.col(ix);
            const r4* const u = p1.col(ix);
            const r4* const v = p0.col(ix);
            const r4* const t1 = temp1.col(ix);
            const r4* const t2 = temp2.col(ix);
            const r4* const al = alpha.col(ix);
            const auto damped = [&](i8 a, i8 z) {
                if constexpr (K)
                    abc_rows_kappa<M>(out, u, v, t1, al, c1t2, off, a, z);
                else
                    abc_rows<M>(out, u, v, t1, t2, al, off, a, z);
            };
            if (split(ix)) {
                damped(b0, z0 - 1);
                abc_rows_undamped<M>(out, u, v, al, c1t2, off, z0, z1);
                damped(z1 + 1, b1);
            } else {
                damped(b0, b1);
            }
        }
    }
#if KSTR_ISA_AVX512
    if (stream) _mm_sfence();
#endif
}

}  // namespace module_fd2d::KSTR_ISA_NS
