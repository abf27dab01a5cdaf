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

// The damped step in vectors of 16 cells down a column.  The vertical
// neighbours are shifted out of three consecutive vectors of the centre
// column (valignd), so a cell costs one load of its own column, the loads of
// the neighbour columns and one of each coefficient stream.  Every cell takes
// the float operations of abc_rows (undamped rows: of abc_rows_undamped) in
// their order.  Streams are prefetched kPrefetch cells ahead (the address is
// formed as an integer and may lie past an array: a prefetch never faults).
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

// f(std::integral_constant<int, I>) for I = 0 .. N-1.
template <int N, class F>
[[gnu::always_inline]] inline void each(const F& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
        (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, N>{});
}

// S of one vector (star<M>): the vertical neighbours shifted out of the
// vectors above, centre and below, the horizontal ones side(-k) (left) and
// side(k) (right), k an integral constant.  (The masked valignd with every lane set avoids a GCC 12
// warning of the unmasked form.)
template <int M, class Side>
[[gnu::always_inline]] inline __m512 star_of(__m512 above, __m512 centre, __m512 below, const __m512* c,
                                             const Side& side) {
    const __m512i a = _mm512_castps_si512(above), m = _mm512_castps_si512(centre), b = _mm512_castps_si512(below);
    __m512 s;
    [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
        (([&]() __attribute__((always_inline)) {
             constexpr int k = K + 1;
             __m512 r = _mm512_add_ps(_mm512_castsi512_ps(_mm512_maskz_alignr_epi32(kAll, m, a, 16 - k)),
                                      _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(kAll, b, m, k)));
             r = _mm512_add_ps(r, side(std::integral_constant<int, -k>{}));
             r = _mm512_add_ps(r, side(std::integral_constant<int, k>{}));
             if constexpr (k == 1)
                 s = _mm512_mul_ps(c[0], r);
             else
                 s = _mm512_add_ps(s, _mm512_mul_ps(c[k - 1], r));
         }()),
         ...);
    }(std::make_integer_sequence<int, M>{});
    return s;
}

// S of the vector at offset i of column u, the horizontal neighbours loaded
// on the lanes `on`.
template <int M>
[[gnu::always_inline]] inline __m512 star_vector(const r4* u, __m512 above, __m512 centre, __m512 below,
                                                 const __m512* c, i8 ld, i8 i, __mmask16 on) {
    return star_of<M>(above, centre, below, c, [&](auto d) __attribute__((always_inline)) {
        return _mm512_maskz_loadu_ps(on, u + i + int{d} * ld);
    });
}

// temp1 p1 - temp2 p0 (damped) and t p1 - p0, t = alpha c1t2 + 2 (undamped).
[[gnu::always_inline]] inline __m512 level_damped(const r4* t1, const r4* t2, const r4* v, __m512 centre, i8 i,
                                                  __mmask16 on) {
    return _mm512_sub_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(on, t1 + i), centre),
                         _mm512_mul_ps(_mm512_maskz_loadu_ps(on, t2 + i), _mm512_maskz_loadu_ps(on, v + i)));
}
// The damped form from kappa: temp1 = (c1t2 alpha + 2) - kappa and temp2 =
// 1 - kappa formed in registers with the float operations of the stored
// grids, so the bits are those of level_damped.
[[gnu::always_inline]] inline __m512 level_kappa(const r4* k, const r4* v, __m512 alpha, __m512 centre, __m512 c1t2,
                                                 i8 i, __mmask16 on) {
    const __m512 kap = _mm512_maskz_loadu_ps(on, k + i);
    const __m512 t1 = _mm512_sub_ps(_mm512_add_ps(_mm512_mul_ps(alpha, c1t2), _mm512_set1_ps(2.0f)), kap);
    const __m512 t2 = _mm512_sub_ps(_mm512_set1_ps(1.0f), kap);
    return _mm512_sub_ps(_mm512_mul_ps(t1, centre), _mm512_mul_ps(t2, _mm512_maskz_loadu_ps(on, v + i)));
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

// W adjacent columns of the step: the first column of each grid (p, p1, p0,
// temp1, temp2, alpha; with the kappa form t1 is kappa and t2 is not read),
// each grid's column distance, and the first column of
// the group stepped after these, counted from the first of them (W when the
// sweep runs forward, -W backward).
struct Columns {
    r4* out;
    const r4 *u, *v, *t1, *t2, *al;
    i8 ldo, ld, ldv, ld1, ld2, lda;
    i8 next;
};

// W adjacent columns (W = 1 or 2), rows b .. e-1 (0-based offsets), of which
// rows q0 .. q1-1 are undamped (none when q1 <= q0), in vectors at the same
// row offsets in every column, starting at 64-byte boundaries of the first
// column of p1.  A vector of the pair reads the 2M columns beside the pair
// once for both columns, and each column is the horizontal neighbour of the
// other.  The whole vectors inside the rows stepped and of one kind run with
// plain loads and stores (streamed with NT; the vector below may reach past
// the rows read, into the next column, on lanes no stored cell uses), no lane
// mask formed; the vectors across the ends of the column or of the undamped
// rows take masked loads (only the lanes of rows that the step reads) and
// masked stores.  With W = 1, extra(i, on, above, centre, below) sees the rows
// of p1 around each vector after it is stored (centre: rows i .. i+15, lanes
// `on` stepped), for work that reads the current level as the step loads it.
// With K the damped cells read kappa (g.t1) instead of temp1 and temp2
// (level_kappa): one stream fewer, the same bits.
template <int M, int W, bool NT, bool K = false, class Extra = NoExtra>
[[gnu::always_inline]] inline void abc_columns(const Columns& g, r4 c1t2, i8 b, i8 e, i8 q0, i8 q1,
                                               const Extra& extra = {}) {
    static_assert(W == 1 || W == 2);
    static_assert(W == 1 || std::is_same_v<Extra, NoExtra>);
    if (e <= b) return;
    q0 = std::clamp(q0, b, e);
    q1 = std::clamp(q1, q0, e);
    __m512 c[M];
    each<M>([&](auto k) __attribute__((always_inline)) { c[k] = _mm512_set1_ps(kstr::stencil::lap_coef[M][k]); });
    const __m512 c1t2v = _mm512_set1_ps(c1t2);
    const r4* const u = g.u;
    const i8 ld = g.ld;
    // Rows of p1 the columns read: b-M .. e+M-1.
    const i8 lo = b - M, hi = e + M;
    const i8 f = b - static_cast<i8>((reinterpret_cast<std::uintptr_t>(u + b) / sizeof(r4)) & 15);
    __m512 above[W], centre[W];
    each<W>([&](auto w) __attribute__((always_inline)) {
        above[w] = _mm512_maskz_loadu_ps(lanes(f - 16, lo, hi), u + w * ld + f - 16);
        centre[w] = _mm512_maskz_loadu_ps(lanes(f, lo, hi), u + w * ld + f);
    });
    // The vector at offset i: kind 0 damped, 1 undamped, 2 damped on the
    // lanes `on` & ~calm and undamped on `calm`; lanes `on` stored, the lanes
    // `down` of the vectors below loaded.
    const auto vector = [&]<int kind, bool masked>(i8 i, __mmask16 on, __mmask16 calm, __mmask16 down)
                            __attribute__((always_inline)) {
        const auto load = [&](const r4* a, __mmask16 k) __attribute__((always_inline)) {
            return masked ? _mm512_maskz_loadu_ps(k, a) : _mm512_loadu_ps(a);
        };
        __m512 below[W], side[2 * M];
        each<W>([&](auto w) __attribute__((always_inline)) { below[w] = load(u + w * ld + i + 16, down); });
        // Columns -M .. -1 and W .. W+M-1 from the first one.
        each<M>([&](auto j) __attribute__((always_inline)) {
            side[j] = load(u + i - (j + 1) * ld, on);
            side[M + j] = load(u + i + (W + j) * ld, on);
        });
        each<W>([&](auto w) __attribute__((always_inline)) {
            const __m512 s = star_of<M>(above[w], centre[w], below[w], c, [&](auto d) __attribute__((always_inline)) {
                constexpr int j = w + d;
                if constexpr (j < 0)
                    return side[-j - 1];
                else if constexpr (j >= W)
                    return side[M + j - W];
                else
                    return centre[j];
            });
            const r4* const v = g.v + w * g.ldv;
            const __m512 alpha = load(g.al + w * g.lda + i, on);
            __m512 lev;
            if constexpr (kind == 1) {
                lev = level_calm(v, alpha, centre[w], c1t2v, i, on);
            } else {
                const r4 *const t1 = g.t1 + w * g.ld1, *const t2 = g.t2 + w * g.ld2;
                const auto damped = [&](__mmask16 k) __attribute__((always_inline)) {
                    if constexpr (K)
                        return level_kappa(t1, v, alpha, centre[w], c1t2v, i, k);
                    else
                        return level_damped(t1, t2, v, centre[w], i, k);
                };
                if constexpr (kind == 0)
                    lev = damped(on);
                else
                    lev = _mm512_mask_blend_ps(calm, damped(on & ~calm), level_calm(v, alpha, centre[w], c1t2v, i, calm));
            }
            const __m512 o = _mm512_add_ps(lev, _mm512_mul_ps(alpha, s));
            r4* const po = g.out + w * g.ldo + i;
            if constexpr (masked)
                _mm512_mask_storeu_ps(po, on, o);
            else if constexpr (NT)
                _mm512_stream_ps(po, o);
            else
                _mm512_storeu_ps(po, o);
        });
        if constexpr (W == 1) extra(i, on, above[0], centre[0], below[0]);
        each<W>([&](auto w) __attribute__((always_inline)) {
            above[w] = centre[w];
            centre[w] = below[w];
        });
    };
    // The streams are requested kPrefetch rows ahead, past the last row in
    // the next W columns of the sweep, and for a pair the same rows of the
    // next pair (of p1 the columns a group reads first: M beyond it in the
    // direction of the sweep); the address is formed as an integer and may
    // lie outside the grids, a prefetch never faults.
    const i8 first = g.next > 0 ? M : -M;
    const auto ask = [](const r4* a, i8 r) __attribute__((always_inline)) {
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(a) + r * sizeof(r4)), 0, 3);
    };
    // Whole vectors of one kind.
    const auto run = [&]<int kind>(std::integral_constant<int, kind>, i8 from, i8 to) __attribute__((always_inline)) {
        for (i8 i = from; i < to; i += 16) {
            // Pairs (short columns): the same rows of the next group.
            const bool wrap = W == 2 || i + kPrefetch >= e;
            const i8 r = W == 2 ? i : wrap ? i + kPrefetch - (e - b) : i + kPrefetch, n = wrap ? g.next : 0;
            each<W>([&](auto w) __attribute__((always_inline)) {
                ask(u + (n + first + w) * ld, r);
                ask(g.v + (n + w) * g.ldv, r);
                if constexpr (kind == 0) {
                    ask(g.t1 + (n + w) * g.ld1, r);
                    if constexpr (!K) ask(g.t2 + (n + w) * g.ld2, r);
                }
                ask(g.al + (n + w) * g.lda, r);
                if constexpr (!NT) ask(g.out + (n + w) * g.ldo, r);
            });
            vector.template operator()<kind, false>(i, kAll, 0, kAll);
        }
    };
    // A vector across an end of the column or of the undamped rows (inside
    // the column: only temp1, temp2 and p0 masked, by kind).
    const auto edge = [&](i8 i) __attribute__((always_inline)) {
        if (i >= b && i + 16 <= e) {
            vector.template operator()<2, false>(i, kAll, lanes(i, q0, q1), kAll);
            return;
        }
        const __mmask16 on = lanes(i, b, e), calm = lanes(i, q0, q1), down = lanes(i + 16, lo, hi);
        if (calm == on)
            vector.template operator()<1, true>(i, on, calm, down);
        else if (calm == 0)
            vector.template operator()<0, true>(i, on, calm, down);
        else
            vector.template operator()<2, true>(i, on, calm, down);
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

// Whether the vectors of abc_columns fall on 64-byte boundaries of every
// column of p, so that they can be streamed.
[[gnu::always_inline]] inline bool streamable(const Columns& g, i8 b, int w) {
    const i8 f = b - static_cast<i8>((reinterpret_cast<std::uintptr_t>(g.u + b) / sizeof(r4)) & 15);
    for (int k = 0; k < w; ++k)
        if ((reinterpret_cast<std::uintptr_t>(g.out + k * g.ldo + f) & 63) != 0) return false;
    return true;
}

// One column (abc_columns with W = 1): with `stream` the whole vectors of p
// are stored non-temporally when they fall on 64-byte boundaries.  Every grid
// must have at least kMinLead cells between columns, so that the vectors
// reaching above the first row or below the last one stay inside the
// neighbouring columns (the kernels start at column M+1 and end at n-M).
template <int M, class Extra = NoExtra>
[[gnu::always_inline]] inline void abc_column(r4* __restrict out, const r4* __restrict u, const r4* __restrict v,
                                              const r4* __restrict t1, const r4* __restrict t2,
                                              const r4* __restrict al, r4 c1t2, i8 ld, i8 b, i8 e, i8 q0, i8 q1,
                                              bool stream, const Extra& extra = {}) {
    const Columns g{out, u, v, t1, t2, al, ld, ld, ld, ld, ld, ld, 1};
    if (stream && streamable(g, b, 1))
        abc_columns<M, 1, true>(g, c1t2, b, e, q0, q1, extra);
    else
        abc_columns<M, 1, false>(g, c1t2, b, e, q0, q1, extra);
}

}  // namespace module_fd2d::KSTR_ISA_NS::vec

#endif
