// Boundaries of the padded 3D volume: the quadratic damping profile of the
// absorbing frame, the save and restore of the six boundary strips of one time
// step (from which a wavefield is rebuilt backwards over the interior), and the
// records that hold the strips of every step.
//
// Padded volume: (nz + 2 npml, ny + 2 npml, nx + 2 npml), depth z first, then
// y, then x; the interior is z = npml+1 .. nzp = nz + npml (likewise y to nyp,
// x to nxp).
//
// Assumptions: savebc3d and loadbc3d check once per call that the strip cells
// lie inside p and that the face arrays hold their strips, and trust the
// caller for the rest.  Their loops and the zeroing of the damping volume are
// threaded (OpenMP, static schedule); results do not depend on the number of
// threads.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_boundary3d {

using kstr::i4;
using kstr::i8;
using kstr::r4;

using module_datatype::bc3d;
using module_datatype::bc3d_sm2;
using module_datatype::bcset3d;

// Sizes recorded by the last store set-up (or local_general / local_water).
extern i4 bc_len;   // strip width: stencil half-width + 1
extern i4 nz_pml;   // padded depth of the whole grid
extern i4 ny_pml;   // padded y extent
extern i4 nx_pml;   // padded x extent
extern i4 nzw_pml;  // padded depth of the water-layer grid

// Damping volume: 0 in the interior, frame cell prof(max(lz, ly, lx)) with the
// layer indices along each axis (1 next to the interior, npml at the outer
// face) and prof(k) = (d0 xa) xa, xa = (k-1) dx / L, L = (npml-1) dx,
// d0 = 48.354286 v / 2L.  The extents come x first.  npml <= 0 gives an
// all-zero volume; npml = 1 (L = 0) is fatal.
void abc_get_damp3d(i4 nx, i4 ny, i4 nz, i4 npml, r4 dx, r4 v, kstr::View<r4, 3> damp);
// damp(1 .. n) = the profile of n cells (L = (n-1) dx); n = 1 is fatal.
void abc_get_damp1d(i4 n, r4 dx, r4 v, kstr::View<r4, 1> damp);
// c(i) = (1 - cos(i pi / (n+1))) 0.5, i = 1 .. n.
void cos_coef(kstr::View<r4, 1> c, i4 n);

// Strips of one time step, bc_len layers across each face of the interior,
// the first frame layer included (j counts from the outside inwards on the low
// faces and from the inside outwards on the high faces):
//   top(j, y, x)    = p(npml-1+j,        npml+y, npml+x)   (bc_len, ny, nx)
//   bottom(j, y, x) = p(nzp-bc_len+1+j,  npml+y, npml+x)   (bc_len, ny, nx)
//   left(z, y, j)   = p(npml+z, npml+y, npml-1+j)          (nz, ny, bc_len)
//   right(z, y, j)  = p(npml+z, npml+y, nxp-bc_len+1+j)    (nz, ny, bc_len)
//   front(z, j, x)  = p(npml+z, npml-1+j, npml+x)          (nz, bc_len, nx)
//   back(z, j, x)   = p(npml+z, nyp-bc_len+1+j, npml+x)    (nz, bc_len, nx)
// Edges and corners of the frame belong to no strip.
void savebc3d(kstr::View<const r4, 3> p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml,
              kstr::View<r4, 3> top, kstr::View<r4, 3> bottom, kstr::View<r4, 3> left, kstr::View<r4, 3> right,
              kstr::View<r4, 3> front, kstr::View<r4, 3> back, i4 bc_len);
// Writes the strips back into the same cells of p; no other cell is touched.
void loadbc3d(kstr::View<r4, 3> p, i4 nz, i4 ny, i4 nx, i4 nzp, i4 nyp, i4 nxp, i4 npml,
              kstr::View<const r4, 3> top, kstr::View<const r4, 3> bottom, kstr::View<const r4, 3> left,
              kstr::View<const r4, 3> right, kstr::View<const r4, 3> front, kstr::View<const r4, 3> back,
              i4 bc_len);

// The three-dimensional slice a(:, :, :, it) of a strip store.
kstr::View<r4, 3> time_slice(kstr::Array4<r4>& a, i4 it);
kstr::View<const r4, 3> time_slice(const kstr::Array4<r4>& a, i4 it);

// Stores.  bc_len = (fd_order - 20)/2 + 1; every array is created zero-filled
// through the toolkit and mem (when given) follows what they hold.
void bc_init_general(bcset3d& set, i4 nz, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem = nullptr);
void bc_init_sm(bc3d& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem = nullptr);
void bc_init_sm1(bc3d& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem = nullptr);
void bc_init_sm2(bc3d_sm2& bc, i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml, i4 nt, i4 fd_order, i8* mem = nullptr);
// Releases; a record that was not created is fatal.
void bc_final_general(bcset3d& set, i8* mem = nullptr);
void bc_final_sm(bc3d& bc, i8* mem = nullptr);
void bc_final_sm1(bc3d& bc, i8* mem = nullptr);
void bc_final_sm2(bc3d_sm2& bc, i8* mem = nullptr);
// Record the padded sizes only.
void local_general(i4 nz, i4 ny, i4 nx, i4 npml);
void local_water(i4 nz, i4 nzw, i4 ny, i4 nx, i4 npml);

}  // namespace module_boundary3d
