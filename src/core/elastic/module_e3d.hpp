// 3D elastic modelling of one shot with the staggered-grid velocity-stress
// scheme on the padded (nz_pml, ny_pml, nx_pml) grid, z fastest.
//
// Staggering of element (k, j, i): tau_xx, tau_yy, tau_zz and total on the
// node; u, v, w half a cell further in +x, +y, +z; tau_xy in +x and +y,
// tau_xz in +x and +z, tau_yz in +y and +z.
//
// Assumptions of the kernels and per-step operations: the driver's set-up has
// checked the order code, the frame rule (room for the free surface), the source and
// receiver cells and the recording rows; the kernels check their extents once
// per call.  Each kernel is one OpenMP loop over x with a static schedule;
// every element is written by one thread, so results do not depend on the
// thread count.  Module state is process-wide: one call at a time per process.
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_e3d {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;
using V3 = View<r4, 3>;
using C3 = View<const r4, 3>;

// ---------------------------------------------------------------------------
// Module state.
extern i4 fd_order, nt, nx, ny, nz, npml, dnt_mod, fs_thick, nx_pml, ny_pml, nz_pml, nxp, nyp, nzp;
extern r4 dt, dx, dy, dz, vmin, dtdx;
extern lg iswritedata, isfs;
extern kstr::str100 source_type, data_type;
extern Array2<i4> fs;
// Surface-row coefficients of orders 24 to 28 (set-up): lambda / (lambda +
// 2 mu) and the u and v factors 2 dtdx / (den + den').
extern Array2<r4> fs_ratio, fs_bu, fs_bv;
extern Array3<r4> temp, u, v, w, tau_xx, tau_yy, tau_zz, tau_xy, tau_xz, tau_yz, total;
extern i4 isx, isy, isz;
extern Array1<i4> igx, igy, igz;
// First depth row of the running kernel.
extern i4 sp;

// ---------------------------------------------------------------------------
// Set-up and release.  initial_variables refuses (naming the gather) an
// unsupported order, a thin frame, a recording interval below one step, too
// few gather samples, grids of the wrong shape and a non-positive density.
void initial_variables(const module_datatype::fdmod3d& fdmod, const module_datatype::shot3d& shot, i8* mem = nullptr);
void i_v_kernal(const module_datatype::model3d& model, const module_datatype::fd3d& fd, i8* mem = nullptr);
void nx_ny_nz_pml();
void finalize_variables();

// ---------------------------------------------------------------------------
// Velocity kernels, total stress (lambda dtdx div v) and stress kernels, with
// the argument orders of the scheme's interface.
void e3d_abc_kernal_u_whole(V3 u, C3 tau_xx, C3 tau_xy, C3 tau_xz, C3 temp, C3 den, r4 dtdx, i4 nx_pml, i4 ny_pml,
                            i4 nz_pml, i4 fd_order, lg isfs, i4 npml);
void e3d_abc_kernal_v_whole(i4 fd_order, V3 v, C3 tau_xy, C3 tau_yy, C3 tau_yz, C3 temp, C3 den, r4 dtdx, i4 nx_pml,
                            i4 ny_pml, i4 nz_pml, lg isfs, i4 npml);
void e3d_abc_kernal_w_whole(i4 nx_pml, i4 ny_pml, i4 nz_pml, V3 w, C3 tau_xz, C3 tau_yz, C3 tau_zz, C3 temp, C3 den,
                            r4 dtdx, i4 fd_order, lg isfs, i4 npml);
void e3d_abc_kernal_totalstress_whole(V3 total, C3 u, C3 v, C3 w, C3 lambda, r4 dtdx, i4 nx_pml, i4 ny_pml,
                                      i4 nz_pml, i4 fd_order, lg isfs, i4 npml);
void e3d_abc_kernal_tauxx_whole(C3 total, i4 fd_order, C3 u, V3 tau_xx, C3 temp, C3 mu, r4 dtdx, i4 nx_pml,
                                i4 ny_pml, i4 nz_pml, lg isfs, i4 npml);
void e3d_abc_kernal_tauyy_whole(i4 fd_order, C3 total, C3 v, V3 tau_yy, C3 temp, C3 mu, r4 dtdx, i4 nx_pml,
                                i4 ny_pml, i4 nz_pml, lg isfs, i4 npml);
void e3d_abc_kernal_tauzz_whole(i4 nx_pml, i4 ny_pml, i4 nz_pml, C3 total, C3 w, V3 tau_zz, C3 temp, C3 mu, r4 dtdx,
                                i4 fd_order, lg isfs, i4 npml);
void e3d_abc_kernal_tauxy_whole(i4 fd_order, i4 nx_pml, V3 tau_xy, C3 u, C3 v, C3 temp, C3 mu, r4 dtdx, i4 ny_pml,
                                i4 nz_pml, lg isfs, i4 npml);
void e3d_abc_kernal_tauxz_whole(i4 fd_order, i4 nx_pml, i4 ny_pml, i4 nz_pml, V3 tau_xz, C3 u, C3 w, C3 temp, C3 mu,
                                r4 dtdx, lg isfs, i4 npml);
void e3d_abc_kernal_tauyz_whole(i4 fd_order, i4 nx_pml, i4 ny_pml, V3 tau_yz, i4 nz_pml, C3 v, C3 w, C3 temp, C3 mu,
                                r4 dtdx, lg isfs, i4 npml);

// ---------------------------------------------------------------------------
// Sources, receivers, free surface, recording.
// State: writes igx, igy, igz, isx, isy, isz; reads npml, dx, dy, dz, fs.
void setup_source_receiver(const module_datatype::shot3d& shot, i8* mem = nullptr, std::string_view gather = {});
// State: read isx, isy, isz.
void add_source_p(r4 f, V3 tau_xx, V3 tau_yy, V3 tau_zz);
void add_source_tauzz(V3 tau_zz, r4 f);
void add_source_s(V3 u, V3 v, V3 w, r4 f);
void add_source_w(r4 f, V3 w);
// Free surface on row npml, after the stress and the velocity kernels.  Order
// 22 images the stresses and sets the velocities above the surface from zero
// traction.  Orders 24 to 28 keep every field above the surface zero, give
// the surface row half a cell (the vertical shear terms of u and v doubled)
// and tau_xx, tau_yy the plane-stress moduli (minus r tau_zz, then tau_zz
// zero), so each half step is the negative transpose of the other and the
// discrete energy cannot grow.  State: read npml, fs_thick, nx_pml, ny_pml;
// orders 24 to 28 also fs_ratio, fs_bu, fs_bv, tau_xz and tau_yz
// (add_fs_vel) and write tau_xx, tau_yy (add_fs_stress).
void add_fs_stress(V3 tau_xz, V3 tau_yz, V3 tau_zz, i4 fd_order);
void add_fs_vel(V3 u, V3 v, V3 w, C3 lambda, C3 mu, i4 fd_order);
// State: read igx, igy, igz, dnt_mod.
void store_data_w(C3 w, View<r4, 2> data_w, i4 ng, i4 it);
void store_data_uvw(C3 u, C3 v, C3 w, View<r4, 2> data_u, View<r4, 2> data_v, View<r4, 2> data_w, i4 ng, i4 it);

// The driver's two half steps on the module's fields, in its order: the
// three velocity kernels, then add_fs_vel with the surface; the total stress,
// the six stress kernels, then add_fs_stress with the surface.
void velocity_half_step(const module_datatype::model3d& md);
void stress_half_step(const module_datatype::model3d& md);

// One shot: records into the gather, or with IsWriteData into the trace files
// file_w, file_v, file_u (created when missing, written in place when present,
// closed on return).  Prints a line when VMIN is not positive (the frame then
// does not damp).  The growth watch: every 100 steps and at the last the
// energy of the field (summed per x plane in plane order, so the same for any
// thread count) against the budget of elastic_watch.hpp (the energy of an
// earlier look plus the work the source has done since, from the first step,
// whatever the wavelet's tail); energy 100 times above it, or a field that is
// not finite (at a receiver or anywhere at a look), ends the run naming the
// step, the cell of the largest velocity and the remedy: with DT above the
// grid's stable step (the Gershgorin bound of the two half steps' product,
// lowered by the frame's damping) that stable step, which runs.  The watch
// reads the fields only: a run it lets end is bit-equal to one without it.
void modeling(const module_datatype::fdmod3d& fdmod, module_datatype::shot3d& shot, std::string_view file_w,
              std::string_view file_v, std::string_view file_u, i8* mem = nullptr);

}  // namespace module_e3d
