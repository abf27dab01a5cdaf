// Single-source 3D acoustic engine on one gather's padded window: forward
// modelling, Born modelling, reverse-time migration and illumination.
//
// Every volume is (nz_pml, ny_pml, nx_pml), depth fastest; the interior (the
// gather's model window) is z = npml+1..nzp, y = npml+1..nyp, x = npml+1..nxp.
// The state below is process-wide: a driver sets it up on entry, owns it for
// the length of the call and releases its volumes before it returns, so one
// driver runs at a time per process.
//
// The set-up refuses NT below 1, a window without interior cells, a negative
// NPML or receiver count, DT or DX not finite and positive, and a velocity
// cell not finite and above zero, naming the gather and the key or cell.
// Every driver checks its gather once before the time loop: a source or
// receiver outside the padded grid, a frame too narrow for the strips, the
// free surface or the dipole, a recording interval below half a time step, a
// gather, wavelet, image or store of the wrong shape, a store too large for
// memory and a trace gather file that cannot be opened or written end the run
// naming the gather (and the trace).  A gather the chain cannot step (FD_TYPE
// other than "2ND" - or "Lax_wen" in modeling -, BC_TYPE other than 1, an order
// code outside the scheme's) prints "Under construction!" once and leaves zero
// results.
//
// Point operations (add_source_*, subtract_source, add_seis, add_fs,
// store_data) trust the cells checked by setup_source_receiver.
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_a3d {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::Array4;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;

using vol = View<r4, 3>;
using cvol = View<const r4, 3>;

// ---------------------------------------------------------------------------
// Module state.
extern kstr::str100 fd_type;
extern i4 fd_order, bc_type, nt, nx, ny, nz, npml;
extern r4 dt, dx, dy, dz;
extern lg isfs, isdipole, iswritedata, issavebc, issavewf;
extern i4 nx_pml, ny_pml, nz_pml, nxp, nyp, nzp;
extern r4 dtdx;
extern i4 dnt_mod, nit_display, it_display, fs_thick, bc_len;
extern r4 c1t3, vmin;
extern Array3<r4> damp, kappa, temp1, temp2, temp3, temp4;
extern Array2<i4> fs;             // surface row per (y, x) column
extern i4 isx, isy, isz;          // source cell
extern Array1<i4> igx, igy, igz;  // receiver cells
extern r4 beta_dt;
extern i4 ic;      // imaging and scattering selector, 0 in every run
extern i4 icheck;  // counter of check_time_now
// Source-side (p*) and receiver or scattered (q*) levels and the views new,
// previous and current that rotate over them.
extern Array3<r4> p, p0, p1, q, q0, q1;
extern vol pp, pp0, pp1, pq, pq0, pq1;
// Stores of the migration's own forward pass.
extern Array4<r4> p_top, p_bottom, p_left, p_right, p_front, p_back, pwf;
extern Array3<r4> p_nt, p_nt_1;
extern Array3<r4> illum_source, illum_receiver;

// ---------------------------------------------------------------------------
// Set-up and release.

// Settings, padded sizes, recording decimation, surface rows and the
// coefficients of FD_TYPE ("SG" prints "Under construction!").
void initial_variables(const module_datatype::fdmod3d& f, const module_datatype::shot3d& s, i8* mem = nullptr);
// The coefficient part of the set-up for a caller that filled the scalars.
void i_v_kernal(cvol vel, View<const i4, 2> itopo, i8* mem = nullptr);
void nx_ny_nz_pml();
// Source and receiver cells; a point on its column's surface row moves one
// row down; a point outside the padded grid ends the run naming `gather` and
// the trace.  Receivers sharing a cell are grouped for add_seis.  Under a
// twin's injection only the receivers are placed (isx, isy, isz are 0).
void setup_source_receiver(const module_datatype::shot3d& s, i8* mem = nullptr, std::string_view gather = {});
void finalize_variables(i8* mem = nullptr);
// Prints icheck and the time of day, then counts icheck up.
void check_time_now();

// ---------------------------------------------------------------------------
// Point operations at the placed cells.  Weight (v dt)^2 of the cell.

// p(isz) += w b; without free surface a dipole of opposite sign two rows up.
void add_source_mod(vol p, cvol vel, r4 dt, r4 w, lg isfs, lg isdipole);
// Migration source: the dipole follows isdipole alone.
void add_source_mig(vol p, cvol vel, r4 dt, r4 w, lg isdipole);
// Removes the source term of step it+2.
void subtract_source(vol p, cvol vel, r4 dt, View<const r4, 1> wavelet, i4 it, lg isdipole);
// Injects row it of every trace at its receiver cell; receivers in one cell
// add in trace order, one thread per cell.
void add_seis(vol q, cvol vel, r4 dt, i4 ng, View<const r4, 2> data, i4 it);
// Flat free surface: plane ntop+1 zero, the nmirror planes above it the
// negated mirror of those below.
void add_fs(vol p, i4 ntop, i4 nmirror);
// Records p at the receiver cells into row (it-1)/dnt_mod+1 at the recorded steps.
void store_data(cvol p, i4 ng, i4 it, View<r4, 2> data);

// ---------------------------------------------------------------------------
// Imaging and secondary source (selectors 0, 1, 2; others add nothing).

// image(z-npml, y-npml, x-npml) += 0: ps1 pr, 1: (ps0 - ps1) pr,
// 2: six-point Laplacian of ps1 times pr, over the interior.
void image_condition(i4 ic, vol image, i4 nzp, i4 nyp, i4 nxp, i4 npml, cvol ps0, cvol ps1, cvol pr);
// q += 0: pcur m f, 1: (pnew - pcur) m f, 2: Laplacian of pcur times m f
// (cells 2..n-1), f = (v dt)^2, over nz by ny by nx cells.
void pertubation(i4 ic, cvol m, cvol vel, r4 dt, cvol pnew, cvol pcur, vol q, i4 nz, i4 ny, i4 nx);

// ---------------------------------------------------------------------------
// Drivers of one gather.

// Forward modelling into s.data, or with IsWriteData into csg_file (4-byte
// samples trace after trace, never truncated).
void modeling(const module_datatype::fdmod3d& f, module_datatype::shot3d& s, std::string_view csg_file,
              i8* mem = nullptr);
// Forward modelling that also fills the caller's boundary or wavefield store.
void modeling_savebc(const module_datatype::fdmod3d& f, module_datatype::bcset3d& store,
                     module_datatype::shot3d& s, i8* mem = nullptr);
void modeling_savewf(const module_datatype::fdmod3d& f, module_datatype::wfstore3d& store,
                     module_datatype::shot3d& s, i8* mem = nullptr);
// Reverse-time migration into image (nz, ny, nx), zeroed first.  The source
// wavefield is kept as strips (IsSaveBC) and/or whole (IsSaveWF); with neither
// flag it keeps strips, with one warning.
void rtm(const module_datatype::shot3d& s, const module_datatype::fdmod3d& f, vol image, i8* mem = nullptr);
// Migration from a store filled by modeling_save* or linear_modeling_save*.
void rtm_savebc(const module_datatype::shot3d& s, const module_datatype::bcset3d& store,
                const module_datatype::fdmod3d& f, vol image, i8* mem = nullptr);
void rtm_savewf(const module_datatype::shot3d& s, const module_datatype::wfstore3d& store,
                const module_datatype::fdmod3d& f, vol image, i8* mem = nullptr);
// Sum over the steps of |p|^Illum_Order on the interior into image.illum;
// with IsIllumReceiver times the same sum of a wavelet fired at every receiver.
void illum(const module_datatype::fdmod3d& f, const module_datatype::shot3d& s, module_datatype::image3d& image,
           i8* mem = nullptr);
// Born modelling with the perturbation model3d.refl; the save variants keep
// the background field in the caller's store.
void linear_modeling(const module_datatype::fdmod3d& f, module_datatype::shot3d& s, i8* mem = nullptr);
void linear_modeling_savebc(const module_datatype::fdmod3d& f, module_datatype::bcset3d& store,
                            module_datatype::shot3d& s, i8* mem = nullptr);
void linear_modeling_savewf(const module_datatype::fdmod3d& f, module_datatype::wfstore3d& store,
                            module_datatype::shot3d& s, i8* mem = nullptr);

}  // namespace module_a3d
