// 3D first-arrival traveltimes from a point source by the expanding cube:
// straight-ray times in a box of at most 5 x 5 x 5 nodes around the source,
// then the box grows by one layer per pass: six faces (each from the face one
// layer further in), twelve edges where two new faces meet, eight corners.
//
// Grids are (nz, ny, nx), depth first, one step h on every axis; node
// (iz, iy, ix) lies at ((iz-1) h, (iy-1) h, (ix-1) h).  All arithmetic is in
// 32-bit floats in the order written below.  On a grid with an interface
// (neighbouring slownesses more than 10 % apart) the growing box would miss
// the arrivals that come back toward the source (head waves, waves round
// slow bodies): there the start box is handed to the causal march of
// eik_settle3d, which takes the whole grid.  Smooth grids never take that
// path.
//
// The face, line and stencil routines work on a face_work, the working state
// of one solver: module_eikfd3d_dir keeps one, the plane-wave layer solver
// (module_pweikfd3d_dir) its own.
//
// Assumptions of the face routines (the drivers ensure them): n1, n2 >= 3 and
// at most the allocated face size; t1, s1, s2 filled and t2 zero over the face;
// a stencil is called only where every node it reads lies in the face.
#pragma once

#include <array>
#include <vector>

#include "kstr_base.hpp"

namespace module_eikfd3d_dir {

using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;

// Face arrays (n1 x n2 used of ld1 x ld2, column-major, 1-based), line
// buffers (1-based, element 0 unused), sort work and the known threshold.
struct face_work {
    i4 n1 = 0, n2 = 0;
    i4 ld1 = 0, ld2 = 0;
    r4 hh = 0.0f;
    r4 tm = 1.0e-4f;
    std::vector<r4> s1, s2, t1, t2;
    i4 n = 0;
    std::vector<r4> es1, es2, es3, es4, et1, et2, et3, et4;
    std::vector<r4> t1sort;
    std::vector<i4> indx;

    // Face arrays of ld1 x ld2, lines of `line` nodes, sort work of `keys`, all zero.
    void allocate(i4 ld1_in, i4 ld2_in, i4 line, i8 keys);
    void release();
    i8 at(i4 i, i4 j) const { return static_cast<i8>(i - 1) + static_cast<i8>(j - 1) * ld1; }
};

// One grid cube in the block layout of the cube-cell stencil: (1,1), (2,1),
// (1,2), (2,2) column-major; s11, t11 on the old face, s12, t12 on the new.
struct cube_block {
    std::array<r4, 4> s11{}, s12{}, t11{}, t12{};
};
// Two lines of three nodes on each face: element (a, c) at [a-1 + 3 (c-1)].
struct plane_block {
    std::array<r4, 6> s21{}, s22{}, t21{}, t22{};
};
// The 3 x 3 neighbourhood: old-face slowness and times, new-face slowness.
struct normal_block {
    std::array<r4, 9> s31{}, s32{}, t31{};
};

// The three formulas on filled blocks (hh = h*h).  treat1 is the cube-cell
// stencil: t11(1,1) + sqrt(R)/sqrt(2), with R = 6 hh S^2 minus the squared
// pairwise differences of the two groups of three corners; treat2 the plane
// stencil through a known neighbour; treat3 the normal stencil across the
// layer.  A negative radicand takes the flat-neighbourhood value.
r4 treat1(const cube_block& b, r4 hh);
r4 treat2(const plane_block& b, r4 hh);
r4 treat3(const normal_block& b, r4 hh);
// treat1 with the first term formed ((hh 6) S) S, as the box-corner step does.
r4 treat1_corner(const cube_block& b, r4 hh);

// Face stencils for new-face node (i, j) of w.
r4 treat1_dr(const face_work& w, i4 i, i4 j);
r4 treat1_dl(const face_work& w, i4 i, i4 j);
r4 treat1_ur(const face_work& w, i4 i, i4 j);
r4 treat1_ul(const face_work& w, i4 i, i4 j);
r4 treat2_u(const face_work& w, i4 i, i4 j);
r4 treat2_r(const face_work& w, i4 i, i4 j);
r4 treat2_d(const face_work& w, i4 i, i4 j);
r4 treat2_l(const face_work& w, i4 i, i4 j);
r4 treat3_c(const face_work& w, i4 i, i4 j);

// Known flags (time > tm) of the in-face neighbours u, r, d, l and of the
// diagonals ur, dr, dl, ul of (i, j) on the face array t (ld1 rows); count_me
// counts true flags.
void is_near(std::array<lg, 4>& flags, const r4* t, i4 ld1, i4 i, i4 j, r4 tm);
void is_far(std::array<lg, 4>& flags, const r4* t, i4 ld1, i4 i, i4 j, r4 tm);
i4 count_me(const std::array<lg, 4>& flags);

// One line of new nodes (et4(2..n-1)) from the three known lines beside it,
// in increasing order of the diagonally opposite line's times.
void eadge_expand(face_work& w);
// The whole new face t2 from the old face: sorted interior pass, four border
// lines, four corners.
void surface_expand(face_work& w);

// Traveltimes t(1..nz, 1..ny, 1..nx) from the source at (zs, ys, xs) (lengths
// from node (1, 1, 1)).  Refuses a source whose node lies outside the grid,
// h <= 0 and grids under 3 nodes along an axis.
void eikfd3d_dir(kstr::View<const r4, 3> s, kstr::View<r4, 3> t, r4 zs, r4 ys, r4 xs, i4 nz, i4 ny, i4 nx, r4 h);

// The steps of one call on the state eikfd3d_dir sets up and keeps until the
// next call (its grids are the views it was given, which must still be
// alive): aroundsource fills the source box, cubic_expand the rest.
void aroundsource();
void cubic_expand();

}  // namespace module_eikfd3d_dir
