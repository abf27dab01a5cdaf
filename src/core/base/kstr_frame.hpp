// The padded grid of a gather and its sides.  Frame2 / Frame3 hold what an
// order code and a frame width make of a window, derived once: the stencil
// half-width, strip width, free-surface thickness and centre weight, the
// padded sizes, the interior and damped boxes, the cell of a position and the
// frame rule.  The boundary operations of a frame (strip save and restore,
// sponge bands, free-surface mirror) name the side they work on and pass what
// to do per cell; the ranges of each side are written once, here.
//
// Assumptions: the walks trust their caller.  A box lies inside every grid
// that the per-cell function touches; ranges are 1-based and inclusive, an
// empty range (last < first) visits nothing.
#pragma once

#include <array>
#include <string_view>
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

// A box of cells of a 3D grid: rows z0 .. z1, y planes y0 .. y1, x planes
// x0 .. x1.
struct Box3 {
    i8 z0 = 1, z1 = 0, y0 = 1, y1 = 0, x0 = 1, x1 = 0;
    constexpr bool empty() const { return z1 < z0 || y1 < y0 || x1 < x0; }
};

// ---------------------------------------------------------------------------
// The frame rule: a frame of npml cells is wider than the stencil half-width
// M of the order code, so that the stencil at the edge of the interior
// reaches damped cells (the innermost frame cell carries no damping), and it
// holds the two cells the damping profile needs.  It also leaves room for the
// M rows the free surface mirrors into the frame.
i4 least_npml(i4 fd_order);
// Fatal, naming who, NPML, FD_ORDER and the least NPML, unless
// npml >= least_npml(fd_order).
void require_npml(std::string_view who, i4 npml, i4 fd_order);

// Cell (1-based, behind a frame of npml cells) of a window-relative position
// along one axis of step d: npml + trunc(pos/d) + 1; a position beyond any
// grid gives the lowest i4, outside every index range.
i4 cell_of(r4 pos, r4 d, i4 npml);
// The surface-row rule: a point placed on the surface row of its column moves
// one row down.
constexpr i4 below_surface(i4 row, i4 surface) { return row == surface ? row + 1 : row; }

// Cell of a point of the padded 2D grid: row iz, column ix; inside when both
// lie in the grid.
struct Cell2 {
    i4 iz = 0, ix = 0;
    bool inside = false;
};

// The padded 2D grid of a gather: an interior of nz x nx cells (the window)
// behind a frame of npml cells on every side, stepped with order code
// fd_order.
struct Frame2 {
    i4 nz = 0, nx = 0, npml = 0, fd_order = 0;
    bool free_surface = false;
    i4 M = 0;         // stencil half-width, 0 for a code not second order in time
    i4 bc_len = 1;    // width of a boundary strip, M + 1
    i4 fs_thick = 0;  // rows the free surface mirrors into the frame, M
    r4 c1t2 = 0.0f;   // centre weight of the Laplacian, 0 without a code
    i8 nz_pml = 0, nx_pml = 0;  // padded rows, columns: n + 2 npml
    i8 nzp = 0, nxp = 0;        // last interior row, column: n + npml
    i8 cells = 0;               // nz_pml nx_pml
    Box2 interior;              // the window, undamped: npml+1 .. nzp, npml+1 .. nxp
    Box2 grid;                  // every padded cell

    // Band of frame cells on side S, the damped cells there: npml rows or
    // columns across the grid.
    template <Side S>
    constexpr Box2 damped() const { return outer_band<S>(nz_pml, nx_pml, npml); }
    constexpr bool inside(i8 iz, i8 ix) const { return iz >= 1 && iz <= nz_pml && ix >= 1 && ix <= nx_pml; }
    // Cell of the window-relative point (x, z) of step d, the surface-row rule
    // applied with surface(ix) the surface row of column ix: a point outside
    // the grid keeps its first row.
    template <class Surface>
    Cell2 place(r4 x, r4 z, r4 d, const Surface& surface) const {
        Cell2 c{cell_of(z, d, npml), cell_of(x, d, npml), false};
        if (!inside(c.iz, c.ix)) return c;
        c.iz = below_surface(c.iz, surface(c.ix));
        c.inside = inside(c.iz, c.ix);
        return c;
    }
};

// The padded 3D grid of a gather: nz x ny x nx interior cells, the frame of
// npml cells on every face.  The mirrored planes (and, plus one, the strip
// width) read the code as (fd_order - 20) / 2, as the 3D drivers take it for
// every code: M for 22 .. 28, 11 .. 14 for 42 .. 48.
struct Frame3 {
    i4 nz = 0, ny = 0, nx = 0, npml = 0, fd_order = 0;
    bool free_surface = false;
    i4 M = 0;         // stencil half-width, 0 for a code not second order in time
    i4 fs_thick = 0;  // planes the free surface mirrors into the frame
    i4 bc_len = 1;    // width of a boundary strip, fs_thick + 1
    r4 c1t3 = 0.0f;   // centre weight of the Laplacian, 0 without a code
    i8 nz_pml = 0, ny_pml = 0, nx_pml = 0;
    i8 nzp = 0, nyp = 0, nxp = 0;
    i8 cells = 0;
    Box3 interior;
    Box3 grid;

    constexpr bool inside(i8 iz, i8 iy, i8 ix) const {
        return iz >= 1 && iz <= nz_pml && iy >= 1 && iy <= ny_pml && ix >= 1 && ix <= nx_pml;
    }
};

// The frames of a window.  Fatal when a padded extent leaves 32 bits
// ("<axis>_pml: <n> cells framed by <npml> on each side give <v>, beyond a
// 32-bit extent") or the cell count 64 bits.  The frame rule is the
// caller's (require_npml): a frame is made before its settings are checked.
Frame2 make_frame2(i4 nz, i4 nx, i4 npml, i4 fd_order, bool free_surface);
Frame3 make_frame3(i4 nz, i4 ny, i4 nx, i4 npml, i4 fd_order, bool free_surface);
// n + 2 npml, fatal as above ("<what>: ...") beyond a 32-bit extent.
i4 padded(i4 n, i4 npml, std::string_view what);

}  // namespace kstr::frame
