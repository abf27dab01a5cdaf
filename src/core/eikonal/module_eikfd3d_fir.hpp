// 3D first-arrival traveltimes from a point source by the expanding band:
// straight-ray times around the source seed a band of nodes sorted by time;
// each pass expands, in time order, every band point within h / vmax of the
// earliest, and the nodes computed in the pass are sorted and merged with the
// band points the pass left.  One band point is expanded in the first of 26
// directions (6 face, 12 edge, 8 corner) whose upwind neighbours all have
// times: its neighbourhood is turned into that direction's local frame, a
// 4 x 4 x 4 cube, where one of three stencil routines fills the missing nodes.
//
// The solver works on a transposed copy of the grid, (nx, ny, nz) with x
// fastest, padded by 5 cells on every side when the source lies closer than
// 2h to a face through the first node or past the last node of an axis.  A node with time 0 has no time; every
// computed time includes the source time 0.01, removed at the end (so a node
// the band never reached ends with -0.01).
//
// On a grid with an interface (neighbouring slownesses differing by more
// than 10 %) the band, which moves on by time steps of its fastest speed,
// would leave the arrivals that return along an interface late: the source
// start's nodes on the source's side of it, and every node on that side
// within two steps of the source's nearest node (at the straight ray's time,
// as eikfd3d_dir starts), are handed to the causal march of eik_settle3d,
// which takes the whole grid.  Smooth grids never take that
// path.
//
// Assumptions of eband and treat1..treat3 (the driver ensures them): band
// points are interior nodes of the working grid; the cube, the window and the
// work list are set by eband before a stencil routine runs.
#pragma once

#include <array>
#include <vector>

#include "kstr_base.hpp"

namespace module_eikfd3d_fir {

using kstr::i4;
using kstr::i8;
using kstr::r4;

// Local frame of one expansion case: stencil family (1 face, 2 edge,
// 3 corner) and, per local axis a, b, c, the grid axis (0 x, 1 y, 2 z) and its
// sense.
struct frame {
    i4 family;
    std::array<i4, 3> axis;
    std::array<i4, 3> sense;
};
// The 26 cases in the order they are tried.
extern const std::array<frame, 26> cases;

// The local cube of one expansion: t1, s1 indexed (a, b, c) from 1 to 4, the
// window (first and last grid node along each local axis, in local indices)
// and the work-list entries the stencil routine appends (local indices).
struct cube {
    std::array<r4, 64> t1{}, s1{};
    std::array<i4, 3> lo{}, hi{};
    r4 hh = 0.0f;
    std::vector<std::array<i4, 3>> appended;
    static int at(i4 a, i4 b, i4 c) { return (a - 1) + 4 * (b - 1) + 16 * (c - 1); }
};

// Stencil routines of the face, edge and corner families on the cube.
void treat1(cube& q);
void treat2(cube& q);
void treat3(cube& q);

// Sorts entries 1..n of the lists (1-based) by the time of their nodes in the
// working grid t (x fastest, nx by ny): the quicksort with a congruential
// pivot of Numerical Recipes' QCKSRT, insertion below 8 entries.
void qcksrt(i4 n, const std::vector<r4>& t, i4 nx, i4 ny, std::vector<i4>& lx, std::vector<i4>& ly,
            std::vector<i4>& lz);
// Merges sorted lists a (na entries) and b (nb) into c by time; equal times
// take b's entry first.  Lists are 1-based; c is resized to na + nb + 1.
void arr2(const std::vector<r4>& t, i4 nx, i4 ny, i4& nout, i4 na, i4 nb, const std::vector<i4>& ax,
          const std::vector<i4>& ay, const std::vector<i4>& az, const std::vector<i4>& bx,
          const std::vector<i4>& by, const std::vector<i4>& bz, std::vector<i4>& cx, std::vector<i4>& cy,
          std::vector<i4>& cz);

// Expands band entry i of the current solve.
void eband(i4 i);
// Expands the single band point (px, py, pz) of the working grids t, s
// (nx, ny, nz, x fastest) with step h, as a pass would; returns the work-list
// entries it adds, in grid indices.
std::vector<std::array<i4, 3>> eband_point(std::vector<r4>& t, const std::vector<r4>& s, i4 nx, i4 ny, i4 nz,
                                           r4 h, i4 px, i4 py, i4 pz);

// Traveltimes t(1..nz, 1..ny, 1..nx) from the source at (zs, ys, xs); the band
// advances by h / vmax per pass (vmax = 0: the whole band per pass); vmin is
// read without effect.  Refuses a source by module_eikfd2d_dir::node_of, h <= 0, vmax < 0,
// grids under 3 nodes along an axis, and grids whose largest time is too small
// to resolve beside the source time 0.01 (below 1024 of its roundings, about
// 1e-6).  On a grid with an interface the source start's nodes on the
// source's side of it, with the nodes on that side within two steps of the
// source's nearest node, are handed to the causal march of eik_settle3d in
// place of the band.
void eikfd3d_fir(kstr::View<const r4, 3> s, kstr::View<r4, 3> t, r4 zs, r4 ys, r4 xs, i4 nz, i4 ny, i4 nx, r4 h,
                 r4 vmax, r4 vmin);

// Source starts on the working grid of the current solve: xsou_old (the one
// the solver uses) and xsou (an alternative, not called by the solver).
void xsou_old(r4 xs, r4 ys, r4 zs, r4 t0);
void xsou(r4 xs, r4 ys, r4 zs, r4 t0);
// Runs one source start (xsou when `alternative`, else xsou_old) on the given
// working grids; returns the work list it fills, in grid indices.
std::vector<std::array<i4, 3>> source_start(bool alternative, std::vector<r4>& t, const std::vector<r4>& s, i4 nx,
                                            i4 ny, i4 nz, r4 h, r4 xs, r4 ys, r4 zs, r4 t0);

}  // namespace module_eikfd3d_fir
