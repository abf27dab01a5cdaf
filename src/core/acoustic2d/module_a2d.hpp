// Single-source 2D acoustic finite-difference engine on one gather's padded
// window: forward modelling, Born modelling and reverse-time migration with
// cross-correlation imaging and source illumination.
//
// Every field lives on the padded grid of nz_pml rows by nx_pml columns; the
// interior (the gather's model window) is rows npml+1..nzp, columns
// npml+1..nxp.  The state below is process-wide: a driver sets it up on entry,
// owns it for the length of the call and releases its grids before it returns,
// so one driver runs at a time per process.
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_a2d {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;

// ---------------------------------------------------------------------------
// Module state.
// Settings copied from the gather's records.
extern kstr::str100 fd_type;
extern i4 fd_order, bc_type, nt, nz, nx, npml;
extern r4 dt, dx;
extern lg isfs, isdipole, issavebc, issavewf, iswritedata, isreaddata;
// Derived scalars.
extern i4 nx_pml, nz_pml, nxp, nzp, nx1, nz1;
extern r4 dtdx;
extern i4 fs_thick, bc_len, dnt_mod;
extern r4 c1t2, vmin;
extern i4 ic;    // imaging and perturbation selector, 0 in every run
extern i8 disp;  // byte offset into the trace gather file
// Coefficient grids (nz_pml by nx_pml).
extern Array2<r4> beta_dt, alpha, temp1, temp2, damp, kappa, beta_dtdx, u1;
// Sponge profiles: spgx, spcz1, spcz2 by column; spgz, spcx1, spcx2 by row.
extern Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
// Surface row per padded column, source cell, receiver cells.
extern Array1<i4> fs, igx, igz;
extern i4 isx, isz;
// Wavefield levels of the source side (p*) and of the receiver or scattered
// side (q*), and the references new (pp, pq), current (pp1, pq1) and
// previous (pp0, pq0) that rotate over them.
extern Array2<r4> p, p0, p1, q, q0, q1;
extern View<r4, 2> pp, pp0, pp1, pq, pq0, pq1;
// Source-wavefield stores of the migration: boundary strips of every step
// with the last two levels, or the interior plus a one-cell ring of every step.
extern Array3<r4> p_top, p_bottom, p_left, p_right, pwf;
extern Array2<r4> p_nt, p_nt_1;

// ---------------------------------------------------------------------------
// Set-up and release.

// Fills the settings, derived scalars, coefficient grids and surface rows from
// one gather's window and its sample interval.  With an FD_TYPE other than
// "2ND" it prints "Under construction!" and builds no coefficients.
void initial_variables_mod(const module_datatype::fdmod2d& fdmod, const module_datatype::shot2d& shot);
// The same set-up from bare arrays, for a caller that has put nx, nz, npml,
// fd_order, bc_type, fd_type, dt and dx into the state itself.
void i_v_kernal(View<const r4, 2> vel, View<const i4, 1> itopo);
// Padded sizes and first and last interior rows and columns.
void nx_nz_pml();
// Source and receiver cells of a gather; a point on the surface row of its
// column moves one row down.  A point outside the padded grid ends the run,
// naming `gather` (when given) and the trace.  Under a twin's injection only
// the receivers are placed (isx, isz are 0).
void setup_source_receiver(const module_datatype::shot2d& shot, std::string_view gather = {});
// Releases the cells, surface rows and coefficient grids of the current bc_type.
void finalize_variables();

// ---------------------------------------------------------------------------
// Point operations at the cells fixed by the set-up.

// field(isz,isx) += beta*s; without free surface a dipole of opposite sign two rows up.
void add_source_2nd_mod(View<r4, 2> field, View<const r4, 2> beta, r4 s, lg free_surface, lg dipole);
// Migration source: the dipole follows `dipole` alone.
void add_source_2nd_mig(View<r4, 2> field, View<const r4, 2> beta, r4 s, lg dipole);
// Removes the source term of step step+2 (sample w(step+2)).
void subtract_source(View<r4, 2> field, View<const r4, 2> beta, View<const r4, 1> w, i4 step, lg dipole);
// Flat free surface at row k+1: zero there, the n rows above the negated mirror of those below.
void add_fs(View<r4, 2> field, i4 k, i4 n);
// Records field at the receiver cells into row (step-1)/dnt_mod+1 of d at the recorded steps.
void store_data(View<const r4, 2> field, i4 ng, i4 step, View<r4, 2> d);
// Injects row `step` of every trace at its receiver cell, weighted by beta.
void add_seis(View<r4, 2> field, View<const r4, 2> beta, i4 ng, View<const r4, 2> d, i4 step);

// ---------------------------------------------------------------------------
// Imaging and secondary source.

// Adds one backward step into img over the interior: sel 0 b*c, 1 (a-b)*c,
// 2 the five-point Laplacian of b times c; any other selector adds nothing.
// The interior is rows frame+1 .. last_row, columns frame+1 .. last_col.
void image_condition(i4 sel, View<r4, 2> img, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                     View<const r4, 2> b, View<const r4, 2> c);
// Adds the Born secondary source into out: sel 0 pcur*m*b, 1 (pnew-pcur)*m*b,
// 2 the five-point Laplacian of pcur times m*b; any other selector nothing.
void pertubation(i4 sel, View<const r4, 2> m, View<const r4, 2> b, View<const r4, 2> pnew, View<const r4, 2> pcur,
                 View<r4, 2> out, i4 nrow, i4 ncol);

// Subsurface-offset imaging of one backward step: for lag(k) = k-1-h,
// h = (nlag-1)/2, img3(i-frame, j-frame, k) += the selector's product of b
// shifted +lag columns with c shifted -lag columns, over columns
// frame+1+h .. last_col-h.  Prints the lag list as one line.
void image_condition_h(i4 sel, View<r4, 3> img3, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                       View<const r4, 2> b, View<const r4, 2> c, i4 nlag);

// ---------------------------------------------------------------------------
// Drivers of one gather.  A gather the chain cannot step (FD_TYPE other than
// "2ND", BC_TYPE other than 1 and 2, FD_ORDER other than 22 to 28) prints
// "Under construction!" once and leaves zero results: image, illumination,
// traces in memory.  A source or receiver outside the padded grid, a frame that
// breaks the frame rule (kstr_frame.hpp: NPML wider than the stencil
// half-width), a dipole above the grid, a gather too short for
// the samples to be recorded or injected, a supplied store of the wrong shape
// and a gather file that cannot be opened, read or written end the run with a
// message naming the gather (and the trace).

// Reverse-time migration: image and (with IsIllum) source illumination of the
// gather into `image`.  The source wavefield comes from the strips of
// bc.set1 or the whole store wf when the caller supplies one, else from a
// forward pass that keeps strips (IsSaveBC, also when neither switch is set)
// or whole wavefields (IsSaveWF) in module memory.  With IsReadData the traces
// are read sample by sample from `file`, otherwise taken from shot.data.
void rtm(const module_datatype::shot2d& shot, const module_datatype::bc2d& bc, const module_datatype::wfstore2d& wf,
         const module_datatype::fdmod2d& fdmod, module_datatype::image2d& image, std::string_view file);
// rtm with the subsurface-offset image: image.image (and illum) as rtm clears
// them, image.image_h (at least nz by nx by nlag, the caller's) gains the
// offset images of the gather instead of image.image.  A frame of fewer than
// 2 cells or an offset image of fewer than nlag slices ends the run.
void rtm_h(const module_datatype::shot2d& shot, const module_datatype::bc2d& bc, const module_datatype::wfstore2d& wf,
           const module_datatype::fdmod2d& fdmod, module_datatype::image2d& image, std::string_view file, i4 nlag);
// Forward modelling: the gather into shot.data, or with IsWriteData into
// `file`; fills bc.set1 (when allocated) or else wf.wf (when allocated) with
// the source wavefield for a later rtm.
void modeling(const module_datatype::fdmod2d& fdmod, module_datatype::bc2d& bc, module_datatype::wfstore2d& wf,
              module_datatype::shot2d& shot, std::string_view file);
// Born modelling with the perturbation model2d.refl; stores the background
// wavefield like modeling.
void linear_modeling(const module_datatype::fdmod2d& fdmod, module_datatype::bc2d& bc, module_datatype::wfstore2d& wf,
                     module_datatype::shot2d& shot, std::string_view file);

// Maximum-amplitude map: M(i, j) = the largest (signed) pressure that forward
// modelling of the gather reaches at interior cell (npml+i, npml+j) over the
// NT steps, taken after each step's source and free surface; -100000 before
// any step and everywhere when the chain cannot step the gather.  M may not
// be larger than the nz by nx window.
void geometric(const module_datatype::fdmod2d& fdmod, const module_datatype::shot2d& shot, View<r4, 2> m);

}  // namespace module_a2d
