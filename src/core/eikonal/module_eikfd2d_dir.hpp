// 2D first-arrival traveltimes from a point source by the expanding square:
// straight-ray times in a 5 x 5 box around the source node, then one ring of
// nodes after another, each side of a ring updated from the line inside it.
//
// Grids are (nz, nx), depth first, one step h on both axes; node (iz, ix) lies
// at depth (iz-1) h and lateral position (ix-1) h.  Slowness is time per unit
// length.  All arithmetic is in 32-bit floats in the order written below.
//
// On a grid with an interface (neighbouring slownesses differing by more
// than 10 %) the rings would miss the waves that run back toward the source
// (head waves, waves round slow bodies): the box is handed to the causal
// march of eik_settle2d, which gives every other node its time.
//
// This header also holds the small pieces the other eikonal modules share:
// rounding of positions to nodes, the checks of a source position, and the two
// line formulas of the side update (the plane-wave row solver uses them too).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "kstr_base.hpp"
#include "module_utility.hpp"

namespace module_eikfd2d_dir {

using kstr::i4;
using kstr::r4;

// Nearest integer, halves away from zero, of a quotient that the caller has
// checked to be finite and of moderate size.
inline i4 nint(r4 q) { return static_cast<i4>(std::lround(q)); }

// Where a point source, a plane wave's start row or its start layer may lie,
// the one rule of every solver: along each axis of n nodes, anywhere whose
// nearest node nint(pos/h) + 1 (halves away from zero) is one of 1..n, so
// from just past -h/2 to just short of (n - 1/2) h.  Returns that node; a
// position outside (or not finite) is fatal with a message naming the
// routine, the axis and the value.
i4 node_of(std::string_view routine, std::string_view axis, r4 pos, r4 h, i4 n);

// The grid step must be positive and finite, nz >= min_nz, nx >= min_nx, and
// the view extents at least the grid size; otherwise fatal.
void check_grid_2d(std::string_view routine, kstr::View<const r4, 2> s, kstr::View<r4, 2> t, i4 nz, i4 nx, r4 h,
                   i4 min_nz, i4 min_nx);
// Likewise in 3D: ny, nx >= 3 and nz >= min_nz; `need` ends the message of a
// grid too small ("needs at least 3 nodes per axis").
void check_grid_3d(std::string_view routine, kstr::View<const r4, 3> s, kstr::View<r4, 3> t, i4 nz, i4 ny, i4 nx,
                   r4 h, i4 min_nz, std::string_view need);

// Every slowness of s(1..nz, 1..nx) (and likewise in 3D) must be positive and
// finite, and small enough that the squared times of the stencils stay finite
// across the grid; otherwise fatal, naming the routine, the first bad node in
// storage order and its value.
// With `contrast` given, it also tells whether two neighbouring nodes differ
// by more than 10 % (in the same pass).
void check_slowness_2d(std::string_view routine, kstr::View<const r4, 2> s, i4 nz, i4 nx, r4 h,
                       bool* contrast = nullptr);
void check_slowness_3d(std::string_view routine, kstr::View<const r4, 3> s, i4 nz, i4 ny, i4 nx, r4 h);
// Every time of the result must be finite; otherwise fatal, naming the node.
void check_times_2d(std::string_view routine, kstr::View<const r4, 2> t, i4 nz, i4 nx);
void check_times_3d(std::string_view routine, kstr::View<const r4, 3> t, i4 nz, i4 ny, i4 nx);
// A scalar argument (angle, reference position) must be finite.
void check_finite(std::string_view routine, std::string_view what, r4 v);

// Side-update formulas (one ring side or one row), on line arrays indexed
// from 1 (element 0 unused): inner line times ti and slowness si, outer line slowness so and the
// outer times to computed so far.
//
// Value at a local minimum k of ti (an end when k is 1 or n).
inline r4 minimum_value(const r4* ti, const r4* si, const r4* so, i4 k, i4 n, r4 h) {
    if (k == 1 || k == n) return ti[k] + h * module_utility::average_real2(so[k], si[k]);
    const r4 a = h * module_utility::average_real2(module_utility::average_real3(si[k - 1], si[k], si[k + 1]), so[k]);
    const r4 dt = ti[k - 1] - ti[k + 1];
    const r4 d = a * a - 0.25f * (dt * dt);
    return d >= 0.0f ? ti[k] + std::sqrt(d) : ti[k] + a;
}
// Sweep step at position p coming from its neighbour q on the outer line:
// the cell root from the diagonal node ti[q], used only when it is not
// earlier than either of the two times it comes from (ti[p], to[q]).
// Otherwise (or with a negative radicand) the wave does not cross the cell
// from that corner and the one-sided update along the earlier edge stands.
// The one-sided updates use their edge's own slowness and bound the root:
// with the cell mean alone a front along an interface would run at a speed
// that belongs to neither side.
// The outer time to[q] may come as the value tq itself: a sweep keeps the
// time it has just written in a register for its next step.
inline r4 sweep_value(const r4* ti, const r4* si, const r4* so, r4 tq, i4 p, i4 q, r4 h) {
    const r4 a = h * module_utility::average_real4(si[p], si[q], so[p], so[q]);
    const r4 dt = ti[p] - tq;
    const r4 d = 2.0f * (a * a) - dt * dt;
    const r4 one = std::min(ti[p] + h * module_utility::average_real2(si[p], so[p]),
                            tq + h * module_utility::average_real2(so[q], so[p]));
    // A negative radicand gives NaN, which fails every comparison.
    const r4 v = ti[q] + std::sqrt(d);
    const bool use = (v >= ti[p]) & (v >= tq) & (v <= one);
    return use ? v : one;
}
inline r4 sweep_value(const r4* ti, const r4* si, const r4* so, const r4* to, i4 p, i4 q, r4 h) {
    return sweep_value(ti, si, so, to[q], p, q, h);
}

// Neighbouring slownesses differing by more than this factor mark an
// interface (every solver and both settles take this one rule).
inline constexpr r4 kContrast = 1.1f;
inline bool contrasted(r4 a, r4 b) { return (a > kContrast * b) | (b > kContrast * a); }

// Traveltimes t(1..nz, 1..nx) from the source at depth zs and lateral
// position xs (lengths from node (1, 1)) through the slowness s.  Refuses a
// source whose node lies outside the grid, h <= 0, grids under 2 x 2, a
// slowness that is not positive and finite (or so large that times
// overflow) and, last, a result with a non-finite time.
void eikfd2d_dir(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, r4 zs, r4 xs, i4 nz, i4 nx, r4 h);

// The steps of one call, on the state that eikfd2d_dir sets up (and keeps
// until the next call): aroundsource fills the box, squareexpand the rings
// (on any grid, as on a smooth one), trat updates the current side from the
// line arrays.
void aroundsource(kstr::View<const r4, 2> s, kstr::View<r4, 2> t);
void squareexpand(kstr::View<const r4, 2> s, kstr::View<r4, 2> t);
void trat();

}  // namespace module_eikfd2d_dir
