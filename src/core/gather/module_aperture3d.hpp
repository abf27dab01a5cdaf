// 3D gather windows and the per-gather records of the 3D chains.
//
// A 3D gather works on a window of the global (depth, y, x) grid: the x and
// y range its sources and receivers span, widened by APER_X and APER_Y, over
// the model depth widened by APER_Z above and below.  Each axis follows the
// 2D rule of module_aperture2d (near edge truncated toward zero, far edge
// rounded to the nearest cell), with its own spacing: DX, DY (read from the
// key "DX") and DZ.  Global index j of an axis lies at origin + (j-1)*d;
// local index j of the window is global index i1 + j - 1.
//
// Window-relative positions are measured from the window's first cell,
// (x - X0) - (ix1-1)*DX, (y - Y0) - (iy1-1)*DY, (z - Z0) - (iz1-1)*DZ, so a
// position inside the model falls on the same global cell with the window
// on or off.  With the window off the whole model is the window (indices
// 1..NX, 1..NY, 1..NZ) and positions are measured from X0, Y0, Z0.
//
// A builder returns false, creating nothing, when its gather is skipped: no
// positions, or a window of no cells; a warning names the gather.  The
// combined builders then leave their records reset.
//
// The window lives in module state: one gather is prepared at a time.
#pragma once

#include "kstr_base.hpp"
#include "module_aperture2d.hpp"
#include "module_datatype.hpp"

namespace module_aperture3d {

using kstr::i4;
using kstr::r4;
using kstr::View;
using module_datatype::aperture;
using module_datatype::coord3d;
using module_datatype::fd3d;
using module_datatype::fdmod3d;
using module_datatype::image3d;
using module_datatype::model3d;
using module_datatype::other;
using module_datatype::shot3d;
using module_datatype::source;
using module_datatype::wfstore3d;

// ---------------------------------------------------------------------------
// Window state.  With the window on the edges are measured from X0, Y0, Z0;
// with it off xmin = X0, ymin = Y0, zmin = Z0.  An unusable window has
// nx = ny = nz = 0.
extern r4 xmin, xmax, ymin, ymax, zmin, zmax;
extern i4 ix1, ix2, iy1, iy2, iz1, iz2;
extern i4 nx, ny, nz;
// Frame width and padded window size of the finite-difference records.
extern i4 npml, nx_pml, ny_pml, nz_pml;

// ---------------------------------------------------------------------------
// Windows of each gather kind into the module state (the window switch is not
// tested).  False when the window is unusable (no positions, no cells).

// General kind: sources and receivers of the gather's traces.
bool coord_min_max(const coord3d& coord, const aperture& aper, const model3d& model, i4 index);
// Multisource kind: the gather's sources and receivers.
bool ms_coord_min_max(const module_datatype::ms_coord3d& mscoord, const aperture& aper, const model3d& model,
                      i4 index);
// One-sided plane wave: the gather's receivers.
bool pw1_coord_min_max(const module_datatype::pw1_coord3d& pwcoord, const aperture& aper, const model3d& model,
                       i4 index);
// Two-sided plane wave and eikonal kinds: the whole model.
bool pw2_coord_min_max(const aperture& aper, const model3d& model);
bool eik_coord_min_max(const aperture& aper, const model3d& model);

// Widens the extremes held in xmin..zmax by the margins and turns them into
// ix1..iz2; the sizes go to nz_out, ny_out, nx_out (0 for an unusable
// window), the module's nx, ny, nz stay.
bool nz_ny_nx(i4& nz_out, i4& ny_out, i4& nx_out, r4 aperz, r4 apery, r4 aperx, r4 z0, r4 y0, r4 x0, r4 dz,
              r4 dy, r4 dx);

// Clips a window's index range to a global axis (the 2D rule).
using module_aperture2d::l2g_i1i2;

// Placement.  Window on (aper given and IsAper): g is zeroed and the part of
// the local grid (window iz1..iz2, iy1..iy2, ix1..ix2) inside the nz x ny x nx
// global grid is copied into it.  Otherwise g = local over the whole of g,
// which then must have the local grid's extents.  The caller adds g.
void aperture_image_l2g_real(const aperture* aper, View<const r4, 3> img, i4 iz1, i4 iz2, i4 iy1, i4 iy2, i4 ix1,
                             i4 ix2, View<r4, 3> g, i4 nz, i4 ny, i4 nx);
void aperture_image_l2g_int(const aperture* aper, View<const i4, 3> img, i4 iz1, i4 iz2, i4 iy1, i4 iy2, i4 ix1,
                            i4 ix2, View<i4, 3> g, i4 nz, i4 ny, i4 nx);

// ---------------------------------------------------------------------------
// Finite-difference records.  Every grid of the global model present is cut
// to the window (beyond the model the nearest edge value) and framed by NPML
// cells repeating the window's edge; itopo (ny, nx) likewise, its rows
// counted from the window's first row (row + 1 - iz1); the wavelet is
// expanded to NT samples.

bool init_shot(const coord3d& coord, const aperture& aper, const model3d& model, const other& oth, i4 index,
               shot3d& shot);
bool init_image(const coord3d& coord, const aperture& aper, const model3d& model, const other& oth, i4 index,
                image3d& img);
bool init_fdmod(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                const source& src, i4 index, fdmod3d& fdmod);
// Zeroed store (nz+2, ny+2, nx+2, NT); its size in bytes is checked first.
bool init_wf(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd, i4 index,
             wfstore3d& wf);
bool init_shot_fdm(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                   const source& src, const other& oth, i4 index, shot3d& shot, fdmod3d& fdmod);
bool init_shot_img_fdm(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                       const source& src, const other& oth, i4 index, shot3d& shot, image3d& img, fdmod3d& fdmod);
// finalize_shot needs the eight per-trace vectors, finalize_image the image,
// finalize_wf the store (absent is fatal); the rest release what is present.
void finalize_shot(shot3d& shot);
void finalize_image(image3d& img);
void finalize_fdmod(fdmod3d& fdmod);
void finalize_wf(wfstore3d& wf);
void finalize_shot_fdm(shot3d& shot, fdmod3d& fdmod);
void finalize_shot_img_fdm(shot3d& shot, image3d& img, fdmod3d& fdmod);

// ---------------------------------------------------------------------------
// Multisource records: window of the multisource kind; the model record
// carries grids 1 and 2 only.

using module_datatype::ms_coord3d;
using module_datatype::ms_shot3d;

bool init_ms_shot(const ms_coord3d& mscoord, const aperture& aper, const model3d& model, const other& oth,
                  i4 index, ms_shot3d& shot);
bool init_ms_fdmod(const ms_coord3d& mscoord, const aperture& aper, const model3d& model, const fd3d& fd,
                   const source& src, i4 index, fdmod3d& fdmod);
bool init_ms_image(const ms_coord3d& mscoord, const aperture& aper, const model3d& model, const other& oth,
                   i4 index, image3d& img);
bool init_ms_shot_fdm(const ms_coord3d& mscoord, const aperture& aper, const model3d& model, const fd3d& fd,
                      const source& src, const other& oth, i4 index, ms_shot3d& shot, fdmod3d& fdmod);
bool init_ms_shot_img_fdm(const ms_coord3d& mscoord, const aperture& aper, const model3d& model, const fd3d& fd,
                          const source& src, const other& oth, i4 index, ms_shot3d& shot, image3d& img,
                          fdmod3d& fdmod);
// Needs the eight source and receiver vectors (absent is fatal); data if present.
void finalize_ms_shot(ms_shot3d& shot);
void finalize_ms_shot_fdm(ms_shot3d& shot, fdmod3d& fdmod);
void finalize_ms_shot_img_fdm(ms_shot3d& shot, image3d& img, fdmod3d& fdmod);

// ---------------------------------------------------------------------------
// Kirchhoff records: the bare window of grids 1 and 2, the wavelet spectrum
// on NT_CONV = NW + NT - 1 samples, the window's surface (ny, nx).

using module_datatype::km3d;
using module_datatype::kmmod3d;

bool init_kmmod(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                const source& src, i4 index, kmmod3d& kmmod);
bool init_shot_kmm(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                   const source& src, const other& oth, i4 index, shot3d& shot, kmmod3d& kmmod);
bool init_shot_img_kmm(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 index, shot3d& shot, image3d& img, kmmod3d& kmmod);
// Needs the spectrum and the surface (absent is fatal); grids 1, 2 if present.
void finalize_kmmod(kmmod3d& kmmod);
void finalize_shot_kmm(shot3d& shot, kmmod3d& kmmod);
// The image must exist.
void finalize_shot_img_kmm(shot3d& shot, image3d& img, kmmod3d& kmmod);

// ---------------------------------------------------------------------------
// Plane-wave Kirchhoff records (one-sided: window of the receivers;
// two-sided: the whole model) and plane-wave start times.

using module_datatype::pw1_coord3d;
using module_datatype::pw1_shot3d;
using module_datatype::pw2_coord3d;
using module_datatype::pw2_shot3d;

bool init_pw1_shot(const pw1_coord3d& pwcoord, const aperture& aper, const model3d& model, const other& oth,
                   i4 ipro, pw1_shot3d& shot);
bool init_pw2_shot(const pw2_coord3d& pwcoord, const aperture& aper, const model3d& model, const other& oth,
                   i4 ipro, pw2_shot3d& shot);
bool init_pw1_image(const pw1_coord3d& pwcoord, const aperture& aper, const model3d& model, const other& oth,
                    i4 ipro, image3d& img);
bool init_pw2_image(const aperture& aper, const model3d& model, const other& oth, image3d& img);
bool init_pw1_kmmod(const pw1_coord3d& pwcoord, const aperture& aper, const model3d& model, const km3d& km,
                    const source& src, i4 ipro, kmmod3d& kmmod);
bool init_pw2_kmmod(const aperture& aper, const model3d& model, const km3d& km, const source& src,
                    kmmod3d& kmmod);
bool init_pw1_shot_kmm(const pw1_coord3d& pwcoord, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 ipro, pw1_shot3d& shot, kmmod3d& kmmod);
bool init_pw1_shot_img_kmm(const pw1_coord3d& pwcoord, const aperture& aper, const model3d& model,
                           const km3d& km, const source& src, const other& oth, i4 ipro, pw1_shot3d& shot,
                           image3d& img, kmmod3d& kmmod);
bool init_pw2_shot_kmm(const pw2_coord3d& pwcoord, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 ipro, pw2_shot3d& shot, kmmod3d& kmmod);
bool init_pw2_shot_img_kmm(const pw2_coord3d& pwcoord, const aperture& aper, const model3d& model,
                           const km3d& km, const source& src, const other& oth, i4 ipro, pw2_shot3d& shot,
                           image3d& img, kmmod3d& kmmod);
// Gather and image arrays that are absent are skipped.
void finalize_pw1_shot(pw1_shot3d& shot);
void finalize_pw2_shot(pw2_shot3d& shot);
void finalize_pw1_shot_kmm(pw1_shot3d& shot, kmmod3d& kmmod);
void finalize_pw1_shot_img_kmm(pw1_shot3d& shot, image3d& img, kmmod3d& kmmod);
void finalize_pw2_shot_kmm(pw2_shot3d& shot, kmmod3d& kmmod);
void finalize_pw2_shot_img_kmm(pw2_shot3d& shot, image3d& img, kmmod3d& kmmod);

// Start times of a plane wave of angles theta_x, theta_y (degrees) through
// (x0, y0) on the layer iz0 = nint(z0/h) + 1 of the velocity grid v:
// pt(iy, ix) = sx*x/v + sy*y/v with x = (ix-1)*h - x0, y = (iy-1)*h - y0,
// sx = sin(theta_x/180*pi).  A layer outside v, a grid too small, or a
// velocity on the layer that is zero or not finite is fatal.
void pt_init(View<const r4, 3> v, r4 x0, r4 y0, r4 z0, r4 theta_x, r4 theta_y, i4 nx, i4 ny, r4 h,
             View<r4, 2> pt);

// ---------------------------------------------------------------------------
// Eikonal and ray records (see module_aperture2d).

using module_datatype::eik_coord3d;
using module_datatype::eikmod3d;
using module_datatype::ref3d;

bool init_eik(const eik_coord3d& ecoord, const aperture& aper, const model3d& model, i4 isrc, eikmod3d& eik);
void finalize_eik(eikmod3d& eik);
bool init_ref(const coord3d& coord, const aperture& aper, const model3d& model, const module_datatype::inv& inv,
              View<const i4, 2> surf, i4 ipro, ref3d& ref);

}  // namespace module_aperture3d
