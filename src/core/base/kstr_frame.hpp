// Sides of a padded grid and the one walk over a band of its cells.  The
// boundary operations of a frame (strip save and restore, sponge bands,
// free-surface mirror) name the side they work on and pass what to do per
// cell; the ranges of each side are written once, here.
//
// Assumptions: the walks trust their caller.  A box lies inside every grid
// that the per-cell function touches; ranges are 1-based and inclusive, an
// empty range (last < first) visits nothing.
#pragma once

#include <array>
#include <type_traits>

#include "kstr_base.hpp"

namespace kstr::frame {

// The sides of a frame, in the order the boundary operations visit them: 2D
// takes the first four; front and back are the faces of the third axis.
enum class Side { top, bottom, left, right, front, back };

// A box of cells of a column-major grid: rows z0 .. z1, columns x0 .. x1.
struct Box2 {
    i8 z0 = 1, z1 = 0, x0 = 1, x1 = 0;
    constexpr bool empty() const { return z1 < z0 || x1 < x0; }
};

// Calls f(iz, ix) for every cell of b: columns outer, rows inner, so that a
// per-cell body indexing a unit-stride column vectorises.
template <class F>
inline void walk(const Box2& b, F&& f) {
    for (i8 ix = b.x0; ix <= b.x1; ++ix)
        for (i8 iz = b.z0; iz <= b.z1; ++iz) f(iz, ix);
}

// Calls f(std::integral_constant<Side, S>{}) for the four sides of a 2D
// frame, top, bottom, left, right.
template <class F>
inline void each_side2d(F&& f) {
    f(std::integral_constant<Side, Side::top>{});
    f(std::integral_constant<Side, Side::bottom>{});
    f(std::integral_constant<Side, Side::left>{});
    f(std::integral_constant<Side, Side::right>{});
}

// Band of the w outermost rows (top, bottom) or columns (left, right) of a
// grid of nz x nx cells; the top and bottom bands span every column, the side
// bands every row.
template <Side S>
constexpr Box2 outer_band(i8 nz, i8 nx, i8 w) {
    static_assert(S == Side::top || S == Side::bottom || S == Side::left || S == Side::right);
    if constexpr (S == Side::top) return {1, w, 1, nx};
    if constexpr (S == Side::bottom) return {nz - w + 1, nz, 1, nx};
    if constexpr (S == Side::left) return {1, nz, 1, w};
    return {1, nz, nx - w + 1, nx};
}

// Strip of width w across side S of the window win: the frame row (column)
// next to the window and the w-1 window rows (columns) inside it, along the
// window's extent.  A strip array holds its cell (iz, ix) at
// (iz - box.z0 + 1, ix - box.x0 + 1).
template <Side S>
constexpr Box2 edge_strip(const Box2& win, i8 w) {
    static_assert(S == Side::top || S == Side::bottom || S == Side::left || S == Side::right);
    if constexpr (S == Side::top) return {win.z0 - 1, win.z0 + w - 2, win.x0, win.x1};
    if constexpr (S == Side::bottom) return {win.z1 + 2 - w, win.z1 + 1, win.x0, win.x1};
    if constexpr (S == Side::left) return {win.z0, win.z1, win.x0 - 1, win.x0 + w - 2};
    return {win.z0, win.z1, win.x1 + 2 - w, win.x1 + 1};
}

}  // namespace kstr::frame
