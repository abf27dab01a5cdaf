// 2D acoustic finite-difference time steps on a padded grid (depth first,
// column-major, 1-based):
//  - second order in time with an absorbing (damping) frame folded into three
//    per-cell coefficient grids: whole grid and working window;
//  - second order in time with the sponge frame: whole grid (attenuates the
//    frame of the current and previous levels) and working window;
//  - staggered-grid pressure and particle-velocity half steps;
//  - fourth order in time (Lax-Wendroff) with its one-axis second derivatives.
//
// Order codes: 22, 24, 26, 28 are second order in time and 2nd to 8th order in
// space; 42 .. 48 the same space orders, fourth order in time; their stencil
// half-widths M come from the order-code table of kstr_stencil.hpp.  A kernel
// given a code it does not run writes nothing (see each kernel for what the
// rest of its step still does); drivers refuse such codes beforehand with
// check_fd_order.
//
// Every grid argument must be unit-stride down its columns and hold at least
// the cells the kernel touches; a grid too small is a fatal error.  The three
// time levels must be three different arrays.  Float operations follow a fixed
// order, so results are reproducible bit for bit.
#pragma once

#include "kstr_base.hpp"
#include "kstr_stencil.hpp"

namespace module_fd2d {

using kstr::i4;
using kstr::r4;

using grid = kstr::View<r4, 2>;
using cgrid = kstr::View<const r4, 2>;
using cvec = kstr::View<const r4, 1>;

// Weight tables and order codes of the stencils (see kstr_stencil.hpp).
using kstr::stencil::half_width;
using kstr::stencil::half_width_lw;
using kstr::stencil::lap_c1t2;
using kstr::stencil::lap_coef;
using kstr::stencil::lw_centre;
using kstr::stencil::sg_coef;

// Fatal unless fd_order is one the 2D chain runs (second order in time).
void check_fd_order(i4 fd_order);
// Fatal unless the frame obeys the frame rule of fd_order (kstr_frame.hpp).
void check_npml(i4 npml, i4 fd_order);

// Damped step: p = (temp1 p1 - temp2 p0) + alpha S, S the stencil sum of p1.
// Whole kernel: rows M+1 .. nz-M, columns M+1 .. nx-M.
void a2d_abc_kernal_whole(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, i4 nz, i4 nx,
                          i4 fd_order);
// Working kernel: rows npml+1 .. nzp, columns npml+1 .. nxp.
void a2d_abc_kernal_working(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, i4 npml, i4 nzp,
                            i4 nxp, i4 fd_order);

// The damped steps where the caller guarantees that a box of cells carries no
// damping: there temp2 = 1 and temp1 = c1t2 alpha + 2 exactly (the set-up's
// coefficients with kappa = 0), and those cells are formed from p1, p0 and
// alpha alone, with the bits of the kernels above.  Whole: rows z0 .. z1,
// columns x0 .. x1 undamped; working: the whole window undamped (temp1 and
// temp2 are not arguments).
void a2d_abc_kernal_whole_undamped(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid alpha, r4 c1t2, i4 z0,
                                   i4 z1, i4 x0, i4 x1, i4 nz, i4 nx, i4 fd_order);
void a2d_abc_kernal_working_undamped(grid p, cgrid p0, cgrid p1, cgrid alpha, r4 c1t2, i4 npml, i4 nzp, i4 nxp,
                                     i4 fd_order);
// a2d_abc_kernal_whole_undamped from the damping kappa of each cell instead
// of temp1 and temp2: for grids built as temp1 = (c1t2 alpha + 2) - kappa and
// temp2 = 1 - kappa, with c1t2 the centre weight of fd_order, both are formed
// per cell with those float operations, so the bits are those of the stored
// form and the frame reads one grid fewer.  kappa = 0 on the undamped box.
void a2d_abc_kernal_whole_kappa(grid p, cgrid p0, cgrid p1, cgrid kappa, cgrid alpha, r4 c1t2, i4 z0, i4 z1, i4 x0,
                                i4 x1, i4 nz, i4 nx, i4 fd_order);

// The undamped working step (as a2d_abc_kernal_working_undamped) fused with
// the imaging of the level it steps: for selector sel, over the window,
// img(iz - npml, ix - npml) += 0: p1 rec, 1: (p0 - p1) rec, 2: the five-point
// Laplacian ((((p1 above + p1 below) + p1 left) + p1 right) - 4 p1) times rec,
// each cell with the float operations of the step and of that plain product
// in their order; any other sel images nothing (img is not read).  One sweep
// reads each column of p1 once for both.  True when done (an empty window
// too); false, writing nothing, where its vectors do not apply: an order
// code it does not run, an instruction set without AVX-512, or columns of a
// level grid (p, p0, p1, alpha, rec) fewer than kFusedMinLead cells apart.
// The caller then takes the separate kernels.  rec and img must be distinct
// from the levels.
inline constexpr kstr::i8 kFusedMinLead = 32;
bool a2d_abc_kernal_working_undamped_image(grid p, cgrid p0, cgrid p1, cgrid alpha, r4 c1t2, i4 npml, i4 nzp, i4 nxp,
                                           i4 fd_order, i4 sel, cgrid rec, grid img);

// Sponge step over the whole grid: u1 = (c1t2 p1 + S) beta_dtdx from the
// unattenuated p1 (0 on the rim of M cells), then p1 and p0 attenuated in the
// frame, then p = (2 p1 - p0) + u1 on every cell.
void a2d_sponge_kernal_whole(grid p, grid p0, grid p1, grid u1, r4 c1t2, cgrid beta_dtdx, cvec spgx, cvec spgz,
                             cvec spcx1, cvec spcx2, cvec spcz1, cvec spcz2, i4 npml, i4 nz_pml, i4 nx_pml,
                             i4 fd_order);
// The same step in two passes, for drivers that fuse it with other work:
// _columns takes columns c0 .. c1 before any attenuation (p1 and p0 as they
// stand) and leaves p of the cells the sponge does not touch, and the spatial
// term in u1 only where the frame pass reads it (frame cells and rim); once
// every column is done, _frame attenuates p1 and p0 in the frame and forms p
// on the frame cells.  Together they give the bits of a2d_sponge_kernal_whole
// in p, p1 and p0; no driver reads the interior of u1.
void a2d_sponge_kernal_whole_columns(grid p, cgrid p0, cgrid p1, grid u1, r4 c1t2, cgrid beta_dtdx, i4 npml, i4 nz_pml,
                                     i4 nx_pml, i4 c0, i4 c1, i4 fd_order);
void a2d_sponge_kernal_whole_frame(grid p, grid p0, grid p1, cgrid u1, cvec spgx, cvec spgz, cvec spcx1, cvec spcx2,
                                   cvec spcz1, cvec spcz2, i4 npml, i4 nz_pml, i4 nx_pml);
// Sponge working step over rows npml+1 .. R, columns npml+1 .. C, no
// attenuation; with an unsupported code p is formed from u1 as it stands.
void a2d_sponge_kernal_working(grid p, cgrid p0, cgrid p1, grid u1, r4 c1t2, cgrid beta_dtdx, i4 npml, i4 R, i4 C,
                               i4 fd_order);

// Staggered pressure half step: p = temp p - alpha div(v) on rows and columns
// M+1 .. n-M+1.
void a2d_abc_kernal_sg_p_working(cgrid vx, cgrid vz, grid p, cgrid temp, cgrid alpha, i4 nz, i4 nx, i4 fd_order);
// Staggered velocity half step: vx = temp vx - alpha dp/dx, vz likewise with
// dp/dz, both on rows and columns M .. n-M.
void a2d_abc_kernal_sg_vel_working(grid vx, grid vz, cgrid p, cgrid temp, cgrid alpha, i4 nz, i4 nx, i4 fd_order);

// Fourth-order-in-time step on every cell:
// p = ((temp1 L + temp2 p0) + temp3 p1) + temp4 Q, L = vel^2 lap(p1),
// Q = lap(L), lap the two-axis operator of codes 42 .. 48.
void a2d_abc_kernal_whole_lax_wendroff(grid p, cgrid p0, cgrid p1, cgrid temp1, cgrid temp2, cgrid temp3,
                                       cgrid temp4, cgrid vel, r4 dx, r4 dz, i4 nz, i4 nx, i4 fd_order);
// Second x derivative on columns M+1 .. nx-M (every row).
void cal_space_2nddx_2d_whole(cgrid u, grid uxx, r4 dx, i4 fd_order, i4 nz, i4 nx);
// Second z derivative on rows M+1 .. nz-M (every column).
void cal_space_2nddz_2d_whole(cgrid u, grid uzz, r4 dz, i4 fd_order, i4 nz, i4 nx);
// Sum of both derivatives on every cell, each 0 where it is not formed.
void cal_space_laplace_2d_whole(cgrid u, grid lap, r4 dx, r4 dz, i4 fd_order, i4 nz, i4 nx);

}  // namespace module_fd2d

// ===========================================================================
// Serial 3D acoustic steps from stored coefficient volumes (depth z first,
// then y, then x), on the calling thread.  Same codes, weights, neighbour order
// and update ranges as the threaded module_fd3d kernels:
//   p = ((temp1 p1 - temp2 p0) + S alpha) / temp3,
// S = c_1 N_1 + ... + c_M N_M, N_k the six neighbours of p1 at distance k
// (x+k, x-k, y+k, y-k, z+k, z-k); the centre weight is part of temp1.
// Assumptions: p is distinct from the inputs, the volumes are contiguous along
// depth; each call checks that they hold the cells it touches.
namespace module_fd2d {

using vol3 = kstr::View<r4, 3>;
using cvol3 = kstr::View<const r4, 3>;

// Whole volume: z = M+1 .. nz_pml-M, y = M+1 .. ny_pml-M, x = M+1 .. nx_pml-M.
void a3d_abc_kernal_whole(vol3 p, cvol3 p0, cvol3 p1, cvol3 temp1, cvol3 temp2, cvol3 temp3, cvol3 alpha,
                          i4 nz_pml, i4 ny_pml, i4 nx_pml, i4 fd_order);
// Interior: z = npml+1 .. nzp, y = npml+1 .. nyp, x = npml+1 .. nxp (npml >= M).
void a3d_abc_kernal_working(vol3 p, cvol3 p0, cvol3 p1, cvol3 temp1, cvol3 temp2, cvol3 temp3, cvol3 alpha,
                            i4 npml, i4 nzp, i4 nyp, i4 nxp, i4 fd_order);

}  // namespace module_fd2d
