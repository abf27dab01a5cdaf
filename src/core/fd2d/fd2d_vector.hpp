// Vector pieces of the damped 2D step (AVX-512), shared by the module_fd2d
// kernels and the drivers' fused sweeps: one column of the damped step in
// vectors of 16 cells, and its parts (the neighbour sum, the level terms, the
// lane masks).  Every cell takes the float operations of the plain loops of
// module_fd2d in their order, so the bits are theirs.
//
// Assumptions: the caller checked the extents.  Columns are contiguous in
// depth, at least kMinLead cells apart, and the column stepped has a column
// on either side (the kernels start at column M+1 and end at n-M), so that
// a vector reaching above the first row or below the last one stays inside
// the neighbouring columns; only the lanes of rows that the step reads are
// loaded.
//
// One copy per instruction set: a body of kstr_isa_copies.hpp, included by
// the including body (no include guard); the vectors exist in the AVX-512
// copy, module_fd2d::avx512::vec.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kstr_base.hpp"
#include "kstr_stencil.hpp"

#if KSTR_ISA_AVX512
namespace module_fd2d::KSTR_ISA_NS::vec {

using kstr::i8;
using kstr::r4;

// The damped step of one column in vectors of 16 cells that start at 64-byte
// boundaries of p1.  The vertical neighbours are shifted out of three
// consecutive vectors of the centre column (valignd), so a cell costs one
// load of its own column, 2M loads of the neighbour columns and one of each
// coefficient stream.  Vectors at the ends of the column and across the ends
// of the undamped rows take masked loads and stores.  Every cell takes the
// float operations of abc_rows (undamped rows: of abc_rows_undamped) in
// their order.  Streams are prefetched kPrefetch cells ahead (the address is
// formed as an integer and may lie past an array: a prefetch never faults);
// with `stream` the whole aligned vectors of p are stored non-temporally.
// Every grid must have at least kMinLead cells between columns, so that the
// vectors reaching above the first row or below the last one stay inside the
// neighbouring columns (the kernels start at column M+1 and end at n-M).
constexpr i8 kPrefetch = 256;
constexpr i8 kMinLead = 32;
constexpr __mmask16 kAll = 0xffff;

[[gnu::always_inline]] inline void prefetch_ahead(const r4* a, int write) {
    const auto at = reinterpret_cast<std::uintptr_t>(a) + kPrefetch * sizeof(r4);
    if (write)
        __builtin_prefetch(reinterpret_cast<const void*>(at), 1, 0);
    else
        __builtin_prefetch(reinterpret_cast<const void*>(at), 0, 3);
}

// Lanes j of the vector at offset i with lo <= i + j < hi.
[[gnu::always_inline]] inline __mmask16 lanes(i8 i, i8 lo, i8 hi) {
    const i8 a = std::clamp<i8>(lo - i, 0, 16), z = std::clamp<i8>(hi - i, 0, 16);
    return a >= z ? 0 : static_cast<__mmask16>(((1u << z) - 1u) & ~((1u << a) - 1u));
}

// S of the vector at offset i (star<M>): vertical neighbours from above,
// centre and below, horizontal ones loaded on the lanes `on`.  (The masked
// valignd with every lane set avoids a GCC 12 warning of the unmasked form.)
template <int M>
[[gnu::always_inline]] inline __m512 star_vector(const r4* u, __m512 above, __m512 centre, __m512 below,
                                                 const __m512* c, i8 ld, i8 i, __mmask16 on) {
    const __m512i a = _mm512_castps_si512(above), m = _mm512_castps_si512(centre), b = _mm512_castps_si512(below);
    __m512 s;
    [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
        (([&]() __attribute__((always_inline)) {
             constexpr int k = K + 1;
             __m512 r = _mm512_add_ps(_mm512_castsi512_ps(_mm512_maskz_alignr_epi32(kAll, m, a, 16 - k)),
                                      _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(kAll, b, m, k)));
             r = _mm512_add_ps(r, _mm512_maskz_loadu_ps(on, u + i - k * ld));
             r = _mm512_add_ps(r, _mm512_maskz_loadu_ps(on, u + i + k * ld));
             if constexpr (k == 1)
                 s = _mm512_mul_ps(c[0], r);
             else
                 s = _mm512_add_ps(s, _mm512_mul_ps(c[k - 1], r));
         }()),
         ...);
    }(std::make_integer_sequence<int, M>{});
    return s;
}

// temp1 p1 - temp2 p0 (damped) and t p1 - p0, t = alpha c1t2 + 2 (undamped).
[[gnu::always_inline]] inline __m512 level_damped(const r4* t1, const r4* t2, const r4* v, __m512 centre, i8 i,
                                                  __mmask16 on) {
    return _mm512_sub_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(on, t1 + i), centre),
                         _mm512_mul_ps(_mm512_maskz_loadu_ps(on, t2 + i), _mm512_maskz_loadu_ps(on, v + i)));
}
[[gnu::always_inline]] inline __m512 level_calm(const r4* v, __m512 alpha, __m512 centre, __m512 c1t2, i8 i,
                                                __mmask16 on) {
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(alpha, c1t2), _mm512_set1_ps(2.0f));
    return _mm512_sub_ps(_mm512_mul_ps(t, centre), _mm512_maskz_loadu_ps(on, v + i));
}

// No work beside the step.
struct NoExtra {
    [[gnu::always_inline]] void operator()(i8, __mmask16, __m512, __m512, __m512) const {}
};

// One column: rows b .. e-1 (0-based offsets), of which rows q0 .. q1-1 are
// undamped (none when q1 <= q0).  After each vector is stored, extra(i, on,
// above, centre, below) sees the rows of p1 around it (centre: rows i ..
// i+15, lanes `on` stepped), for work that reads the current level as the
// step loads it.
template <int M, class Extra = NoExtra>
[[gnu::always_inline]] inline void abc_column(r4* __restrict out, const r4* __restrict u, const r4* __restrict v, const r4* __restrict t1,
                const r4* __restrict t2, const r4* __restrict al, r4 c1t2, i8 ld, i8 b, i8 e, i8 q0, i8 q1,
                bool stream, const Extra& extra = {}) {
    if (e <= b) return;
    q0 = std::clamp(q0, b, e);
    q1 = std::clamp(q1, q0, e);
    __m512 c[M];
    for (int k = 0; k < M; ++k) c[k] = _mm512_set1_ps(kstr::stencil::lap_coef[M][k]);
    const __m512 c1t2v = _mm512_set1_ps(c1t2);
    // Rows of p1 the column reads: b-M .. e+M-1.
    const i8 lo = b - M, hi = e + M;
    const i8 f = b - static_cast<i8>((reinterpret_cast<std::uintptr_t>(u + b) / sizeof(r4)) & 15);
    const bool nt = stream && (reinterpret_cast<std::uintptr_t>(out + f) & 63) == 0;
    __m512 above = _mm512_maskz_load_ps(lanes(f - 16, lo, hi), u + f - 16);
    __m512 centre = _mm512_maskz_load_ps(lanes(f, lo, hi), u + f);
    // Whole vectors of one kind: 0 damped, 1 undamped.
    const auto run = [&]<int kind>(std::integral_constant<int, kind>, i8 from, i8 to) __attribute__((always_inline)) {
        for (i8 i = from; i < to; i += 16) {
            prefetch_ahead(u + i + M * ld, 0);
            prefetch_ahead(v + i, 0);
            if constexpr (kind == 0) {
                prefetch_ahead(t1 + i, 0);
                prefetch_ahead(t2 + i, 0);
            }
            prefetch_ahead(al + i, 0);
            if (!nt) prefetch_ahead(out + i, 1);
            const __m512 below = _mm512_maskz_load_ps(lanes(i + 16, lo, hi), u + i + 16);
            const __m512 s = star_vector<M>(u, above, centre, below, c, ld, i, kAll);
            const __m512 alpha = _mm512_loadu_ps(al + i);
            const __m512 lev = kind == 1 ? level_calm(v, alpha, centre, c1t2v, i, kAll)
                                         : level_damped(t1, t2, v, centre, i, kAll);
            const __m512 o = _mm512_add_ps(lev, _mm512_mul_ps(alpha, s));
            if (nt)
                _mm512_stream_ps(out + i, o);
            else
                _mm512_storeu_ps(out + i, o);
            extra(i, kAll, above, centre, below);
            above = centre;
            centre = below;
        }
    };
    // A vector across an end of the column or of the undamped rows.
    const auto edge = [&](i8 i) __attribute__((always_inline)) {
        const __mmask16 on = lanes(i, b, e), calm = lanes(i, q0, q1);
        const __m512 below = _mm512_maskz_load_ps(lanes(i + 16, lo, hi), u + i + 16);
        const __m512 s = star_vector<M>(u, above, centre, below, c, ld, i, on);
        const __m512 alpha = _mm512_maskz_loadu_ps(on, al + i);
        __m512 lev;
        if (calm == on)
            lev = level_calm(v, alpha, centre, c1t2v, i, on);
        else if (calm == 0)
            lev = level_damped(t1, t2, v, centre, i, on);
        else
            lev = _mm512_mask_blend_ps(calm, level_damped(t1, t2, v, centre, i, on & ~calm),
                                       level_calm(v, alpha, centre, c1t2v, i, calm));
        _mm512_mask_storeu_ps(out + i, on, _mm512_add_ps(lev, _mm512_mul_ps(alpha, s)));
        extra(i, on, above, centre, below);
        above = centre;
        centre = below;
    };
    // Regions damped [b, q0), undamped [q0, q1), damped [q1, e): the whole
    // vectors of each region in one run, the vectors across their ends one by
    // one.
    const auto start_at = [&](i8 x) { return f + (x - f + 15) / 16 * 16; };  // first start >= x
    const auto end_at = [&](i8 y) { return f + (y - f) / 16 * 16; };         // past the last whole one
    i8 i = f;
    const auto region = [&]<int kind>(std::integral_constant<int, kind> k, i8 x, i8 y) __attribute__((always_inline)) {
        for (const i8 c0 = std::min(start_at(x), start_at(e)); i < c0; i += 16) edge(i);
        const i8 c1 = end_at(y);
        if (c1 > i) {
            run(k, i, c1);
            i = c1;
        }
    };
    region(std::integral_constant<int, 0>{}, b, q0);
    region(std::integral_constant<int, 1>{}, q0, q1);
    region(std::integral_constant<int, 0>{}, q1, e);
    for (; i < e; i += 16) edge(i);
}

}  // namespace module_fd2d::KSTR_ISA_NS::vec

#endif
