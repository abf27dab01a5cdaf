// Finite-difference stencils shared by every propagator: the order codes, the
// weight tables by half-width, and the ordered neighbour sums.  A kernel names
// the order in which it visits neighbours as a list of offsets and sums with
// one fold, so that 2D, 3D, staggered and elastic kernels add their terms in a
// fixed order and give the same bits wherever they share a stencil.
//
// Assumptions: the folds trust their caller.  Offsets are element distances in
// the caller's array (unit stride in depth); every neighbour they reach exists.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kstr_base.hpp"

namespace kstr::stencil {

// Largest half-width of any stencil.
inline constexpr int max_half_width = 4;

// Second-derivative weights of the neighbours at distance 1 .. M (row M) and
// the centre weight of the two-axis Laplacian, c1t2 = -4 (c1 + ... + cM).
// Row 0 is unused.
inline constexpr r4 lap_coef[5][4] = {
    {0.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 0.0f, 0.0f, 0.0f},
    {1.3333334f, -0.083333336f, 0.0f, 0.0f},
    {1.5f, -0.15f, 0.011111111f, 0.0f},
    {1.6f, -0.2f, 0.025396826f, -0.0017857143f},
};
inline constexpr r4 lap_c1t2[5] = {0.0f, -4.0f, -5.0f, -5.4444447f, -5.6944447f};
// Centre weight of the one-axis second derivative (half of c1t2).
inline constexpr r4 lw_centre[5] = {0.0f, -2.0f, -2.5f, -2.7222223f, -2.8472223f};
// Staggered first-derivative weights, as the scheme types them.
inline constexpr r4 sg_coef[5][4] = {
    {0.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 0.0f, 0.0f, 0.0f},
    {1.125f, -0.041666668f, 0.0f, 0.0f},
    {1.17187f, -0.0651042f, 0.0046875f, 0.0f},
    {1.19629f, -0.0797526f, 0.00957031f, -0.000697545f},
};

// ---------------------------------------------------------------------------
// Order codes: 2t + 2k read as "order t in time, order 2k in space", the
// stencil half-width M = k.  22 .. 28 are second order in time, 42 .. 48
// fourth order in time.
struct order_code {
    i4 code;
    int time_order;
    int half_width;
    r4 c1t2;  // centre weight of the two-axis Laplacian (second order in time)
};
inline constexpr std::array<order_code, 8> order_codes{{
    {22, 2, 1, lap_c1t2[1]},
    {24, 2, 2, lap_c1t2[2]},
    {26, 2, 3, lap_c1t2[3]},
    {28, 2, 4, lap_c1t2[4]},
    {42, 4, 1, 0.0f},
    {44, 4, 2, 0.0f},
    {46, 4, 3, 0.0f},
    {48, 4, 4, 0.0f},
}};

// The entry of a code of the given time order, or nullptr.
constexpr const order_code* find_code(i4 code, int time_order) {
    for (const order_code& c : order_codes)
        if (c.code == code && c.time_order == time_order) return &c;
    return nullptr;
}
// Half-width of a second-order-in-time code (22 .. 28), 0 for any other code.
constexpr int half_width(i4 code) {
    const order_code* c = find_code(code, 2);
    return c ? c->half_width : 0;
}
// Half-width of a fourth-order-in-time code (42 .. 48), 0 for any other code.
constexpr int half_width_lw(i4 code) {
    const order_code* c = find_code(code, 4);
    return c ? c->half_width : 0;
}
// c1t2 of a second-order-in-time code, 0 for any other code.
constexpr r4 c1t2(i4 code) {
    const order_code* c = find_code(code, 2);
    return c ? c->c1t2 : 0.0f;
}

// The codes of one time order as a message lists them: "22, 24, 26 or 28".
std::string code_list(int time_order);
// "FD_ORDER = <code> is not supported<by>: use 22, 24, 26 or 28", `by`
// naming what refuses (" by the 2D finite-difference chain") or empty.
std::string unsupported_code(i4 code, std::string_view by = "");

// Calls f(std::integral_constant<int, M>) for M = 1 .. max_half_width; false
// (and no call) for any other m.  The one switch on the order of a call.
template <class F>
constexpr bool with_half_width(int m, F&& f) {
    switch (m) {
        case 1: f(std::integral_constant<int, 1>{}); return true;
        case 2: f(std::integral_constant<int, 2>{}); return true;
        case 3: f(std::integral_constant<int, 3>{}); return true;
        case 4: f(std::integral_constant<int, 4>{}); return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------
// Folds.  Always inlined: a kernel compiled for a wider instruction set
// (kstr_isa_copies.hpp) then inlines its own terms into them.

// c[0]*t(1) + c[1]*t(2) + ... + c[M-1]*t(M), added left to right.
template <int M, class Term>
[[gnu::always_inline]] inline r4 weighted(const r4* c, Term&& t) {
    r4 s = c[0] * t(1);
    [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) { ((s = s + c[K + 1] * t(K + 2)), ...); }
    (std::make_integer_sequence<int, M - 1>{});
    return s;
}

// s0 + c[0]*t(1) + ... + c[M-1]*t(M), added left to right from s0.
template <int M, class Term>
[[gnu::always_inline]] inline r4 weighted_from(r4 s0, const r4* c, Term&& t) {
    r4 s = s0;
    [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) { ((s = s + c[K] * t(K + 1)), ...); }
    (std::make_integer_sequence<int, M>{});
    return s;
}

// u[i + k*off[0]] + u[i + k*off[1]] + ..., summed in list order.
template <std::size_t K>
[[gnu::always_inline]] inline r4 ring(const r4* __restrict u, i8 i, i8 k, const std::array<i8, K>& off) {
    r4 s = u[i + k * off[0]];
    [&]<std::size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) { ((s = s + u[i + k * off[J + 1]]), ...); }
    (std::make_index_sequence<K - 1>{});
    return s;
}

// Offsets of the 2D star in a column-major grid with column distance ld, in
// the order above, below, left, right; the 3D star adds front and back.
inline std::array<i8, 4> star2d(i8 ld) { return {-1, 1, -ld, ld}; }
inline std::array<i8, 6> star3d(i8 sx, i8 sy) { return {sx, -sx, sy, -sy, 1, -1}; }

// ---------------------------------------------------------------------------
// Three-axis stencils.

// Centre weight of the three-axis Laplacian, c1t3 = -6 (c1 + ... + cM), as the
// 3D second-order-in-time kernels take it.  Row 0 is unused.
inline constexpr r4 lap_c1t3[5] = {0.0f, -6.0f, -7.5f, -8.166667f, -8.541667f};

// c1t3 of a second-order-in-time code, 0 for any other code.
constexpr r4 c1t3(i4 code) {
    const int m = half_width(code);
    return m > 0 ? lap_c1t3[m] : 0.0f;
}

// S = c_1 N_1 + ... + c_M N_M of the 3D star (N_k the six neighbours at
// distance k in the order of star3d), N_1 alone for M = 1; no centre term.
template <int M>
inline r4 star3d_sum(const r4* __restrict u, i8 i, const std::array<i8, 6>& off) {
    auto n = [&](int k) { return ring(u, i, static_cast<i8>(k), off); };
    if constexpr (M == 1) {
        return n(1);
    } else {
        return weighted<M>(lap_coef[M], n);
    }
}

}  // namespace kstr::stencil
