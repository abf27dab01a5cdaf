// Boundaries of the padded 2D grid: the quadratic damping profile of the
// absorbing frame, the boundary-strip store from which a wavefield is rebuilt
// backwards in time over the interior, and the raised-cosine sponge.
//
// Padded grid: nz_pml = nz + 2 npml rows by nx_pml = nx + 2 npml columns, the
// interior being rows npml+1 .. nzp = npml+nz and columns npml+1 .. nxp.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_boundary2d {

using kstr::i4;
using kstr::r4;

// Boundary stores (records of the data model): strips of every time step
// (third index) and the last two padded levels.
using module_datatype::bc2d;
using module_datatype::bc2d_sm2;
using module_datatype::bcset2d;

// Grid sizes of the last build (or local_general / local_water).
extern i4 bc_len;   // strip width: stencil half-width + 1
extern i4 nz_pml;   // padded rows
extern i4 nx_pml;   // padded columns
extern i4 nzw_pml;  // padded rows of the water-layer grid

// Damping grid of (nz + 2 npml) x (nx + 2 npml): 0 in the interior, frame cell
// prof(max(kx, kz)) with prof(i) = d0 ((i-1) dx / L)^2, L = (npml-1) dx,
// d0 = 48.354286 v / 2L.  npml = 1 (L = 0) and npml < 0 are fatal.
void abc_get_damp2d(i4 nx, i4 nz, i4 npml, r4 dx, r4 v, kstr::View<r4, 2> damp);
// damp(1 .. npml) = prof; nothing else is touched.
void abc_get_damp1d(i4 npml, r4 dx, r4 v, kstr::View<r4, 1> damp);

// Strip copies of one time step (bc_len rows or columns across each edge of
// the interior, frame row or column next to the interior included).
void savebc2d(kstr::View<const r4, 2> p, i4 nz, i4 nx, i4 nzp, i4 nxp, i4 npml, kstr::View<r4, 2> top,
              kstr::View<r4, 2> bottom, kstr::View<r4, 2> left, kstr::View<r4, 2> right, i4 w);
void loadbc2d(kstr::View<r4, 2> p, i4 nz, i4 nx, i4 nzp, i4 nxp, i4 npml, kstr::View<const r4, 2> top,
              kstr::View<const r4, 2> bottom, kstr::View<const r4, 2> left, kstr::View<const r4, 2> right, i4 w);

// The two-dimensional slice a(:, :, it) of a strip array.
kstr::View<r4, 2> time_slice(kstr::Array3<r4>& a, i4 it);
kstr::View<const r4, 2> time_slice(const kstr::Array3<r4>& a, i4 it);

void bc_init_general(bcset2d& set, i4 nz, i4 nx, i4 npml, i4 nt, i4 fd_order);
void bc_init_sm(bc2d& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order);
void bc_init_sm1(bc2d& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order);
void bc_init_sm2(bc2d_sm2& bc, i4 nz, i4 nzw, i4 nx, i4 npml, i4 nt, i4 fd_order);
void bc_final_general(bcset2d& set);
void bc_final_sm(bc2d& bc);
void bc_final_sm1(bc2d& bc);
void bc_final_sm2(bc2d_sm2& bc);
void local_general(i4 nz, i4 nx, i4 npml);
void local_water(i4 nz, i4 nzw, i4 nx, i4 npml);

// Sponge coefficients: depth and horizontal taper profiles and the velocity
// coefficients of the four bands.  npml < 1 is fatal.
void spgcoef(kstr::View<r4, 1> spgx, kstr::View<r4, 1> spgz, kstr::View<r4, 1> spcx1, kstr::View<r4, 1> spcx2,
             kstr::View<r4, 1> spcz1, kstr::View<r4, 1> spcz2, kstr::View<const r4, 2> v, i4 nx_pml, i4 nz_pml,
             i4 npml, r4 dx, r4 dz, r4 dt);
// Multiplies every frame cell of p by (1 - profile x velocity coefficient):
// top and bottom bands first, then the left and right ones.
void sponge2d(kstr::View<r4, 2> p, kstr::View<const r4, 1> spgx, kstr::View<const r4, 1> spgz,
              kstr::View<const r4, 1> spcx1, kstr::View<const r4, 1> spcx2, kstr::View<const r4, 1> spcz1,
              kstr::View<const r4, 1> spcz2, i4 nx_pml, i4 nz_pml, i4 npml);
// c(i) = 0.5 (1 - cos(pi i / (n+1))), i = 1 .. n.
void cos_coef(kstr::View<r4, 1> c, i4 n);

}  // namespace module_boundary2d
