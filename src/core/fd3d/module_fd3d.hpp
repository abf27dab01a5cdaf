// 3D acoustic finite-difference time steps on a padded volume (depth z first,
// then y, then x; column-major, 1-based):
//  - second order in time with a damping frame, threaded: whole volume and
//    interior window, coefficients formed per cell from vel and kappa;
//  - fourth order in time (Lax-Wendroff) on the calling thread, with its
//    one-axis second derivatives and the three-axis Laplacian.
//
// Order codes: 22, 24, 26, 28 are second order in time and 2nd to 8th order in
// space with stencil half-width M = (code - 20)/2; 42 .. 48 the same space
// orders, fourth order in time, M = (code - 40)/2.  A second-order kernel given
// any other code returns without writing; the fourth-order step then forms no
// space derivative but still writes its time-level update.
//
// Assumptions: the caller guarantees that the new level p is an array distinct
// from every input, that the volumes share their extents, and that the volumes
// are contiguous along depth.  Each kernel checks once per call that its
// volumes hold the cells it touches (a volume too small is a fatal error) and
// trusts everything else.  Float operations follow a fixed order, and every
// cell is computed from read-only inputs, so results are the same bit for bit
// for any number of threads.
//
// Threads: the second-order kernels and initial_volume split the x range into
// one contiguous block per thread (OpenMP, static schedule); each thread writes
// only the x planes of its block.  The second-order kernels take the y range
// in blocks of columns, each block with the same x split, so that the x
// neighbour planes of a block stay in the second-level cache; whole vectors
// of cells whose kappa is 0 skip the damping terms, whose operations there
// (minus 0, times 1, divided by 1) are exact.  initial_volume zeroes with the
// same x split, so memory first touched there lies with the thread that later
// updates it (kstr::Array zeroes, and so touches, what it allocates on the
// calling thread).
#pragma once

#include "kstr_base.hpp"
#include "kstr_stencil.hpp"

namespace module_fd3d {

using kstr::i4;
using kstr::r4;

using vol = kstr::View<r4, 3>;
using cvol = kstr::View<const r4, 3>;

// Weight tables and order codes of the stencils (see kstr_stencil.hpp).
using kstr::stencil::c1t3;
using kstr::stencil::half_width;
using kstr::stencil::half_width_lw;
using kstr::stencil::lap_c1t3;
using kstr::stencil::lap_coef;
using kstr::stencil::lw_centre;

// Fatal unless fd_order is a second-order-in-time code.
void check_fd_order(i4 fd_order);
// Fatal unless the frame obeys the frame rule of fd_order (kstr_frame.hpp).
void check_npml(i4 npml, i4 fd_order);

// Sets every cell of a to zero, the x planes split among the threads as in the
// kernels.
void initial_volume(vol a);

// Damped step over z = M+1 .. nz_pml-M, y = M+1 .. ny_pml-M, x = M+1 .. nx_pml-M:
//   alpha = (vel dtdx)^2, temp1 = (c1t3 alpha + 2) - kappa^2,
//   p = ((temp1 p1 - (1 - kappa) p0) + alpha S) / (1 + kappa),
// S = c_1 N_1 + ... + c_M N_M, N_k the six neighbours of p1 at distance k
// (x+k, x-k, y+k, y-k, z+k, z-k).
void a3d_abc_kernal_whole(vol p, cvol p0, cvol p1, cvol vel, cvol kappa, r4 dtdx, r4 c1t3, i4 nz_pml, i4 ny_pml,
                          i4 nx_pml, i4 fd_order);
// The same update over the interior z = npml+1 .. nzp, y = npml+1 .. nyp,
// x = npml+1 .. nxp; p1 must hold M cells beyond it, so npml >= M.
void a3d_abc_kernal_working(vol p, cvol p0, cvol p1, cvol vel, cvol kappa, r4 dtdx, r4 c1t3, i4 npml, i4 nzp,
                            i4 nyp, i4 nxp, i4 fd_order);

// Second derivative along z (first index), y or x with spacing h, written on
// the cells whose index along that axis lies in M+1 .. n-M (all indices of the
// two other axes); every other cell of d is left as it was.
//   d = w0 u(i) + w1 (u(i+1) + u(i-1)) + ... + wM (u(i+M) + u(i-M)), w_k = c_k / h^2.
void cal_space_2nddz_3d_whole(cvol u, vol d, r4 dz, i4 fd_order, i4 nz, i4 ny, i4 nx);
void cal_space_2nddy_3d_whole(cvol u, vol d, r4 dy, i4 fd_order, i4 nz, i4 ny, i4 nx);
void cal_space_2nddx_3d_whole(cvol u, vol d, r4 dx, i4 fd_order, i4 nz, i4 ny, i4 nx);
// lap = (X + Z) + Y on every cell, each derivative 0 where it is not formed.
void cal_space_laplace_3d_whole(cvol u, vol lap, r4 dx, r4 dy, r4 dz, i4 fd_order, i4 nz, i4 ny, i4 nx);

// Fourth-order-in-time step on every cell:
//   A = (vel vel) lap(p1), B = lap(A),
//   p = ((temp1 A + temp2 p0) + temp3 p1) + temp4 B.
// Runs on the calling thread; its scratch volume is kept per thread between
// calls and fully rewritten by each call.
void a2d_abc_kernal_whole_lax_wendroff(vol p, cvol p0, cvol p1, cvol temp1, cvol temp2, cvol temp3, cvol temp4,
                                       cvol vel, r4 dx, r4 dy, r4 dz, i4 nz_pml, i4 ny_pml, i4 nx_pml, i4 fd_order);

}  // namespace module_fd3d
