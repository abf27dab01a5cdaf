// 2D elastic modelling of one shot gather with the staggered-grid
// velocity-stress scheme: particle velocities u (horizontal) and w (vertical),
// stresses tau_xx, tau_zz, tau_xz on the padded (nz_pml, nx_pml) grid of the
// gather's window, an absorbing frame of npml cells (factor temp = 1 - dt*damp
// on every field), an optional free surface on row npml, four point-source
// kinds and the recording of w, u and w, or pressure.
//
// Staggering of element (iz, ix): tau_xx, tau_zz on the node; u half a cell
// towards smaller x; w half a cell deeper; tau_xz at (iz + 1/2, ix - 1/2).
//
// Assumptions of the kernels and per-step operations: the set-up (the drivers'
// initial_variable and setup_source_receiver) has checked the order code, the
// frame rule (which leaves room for the free surface), the source and receiver cells and the
// recording rows; every array has the padded shape, contiguous in depth.  The
// module state is process-wide: one call at a time per process.
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_e2d {

using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::View;

// ---------------------------------------------------------------------------
// Module state.
extern i4 nx, nz, npml, nx_pml, nz_pml, nt, fd_order, dnt_mod;
extern r4 dx, dt, dtdx, vmin;
extern lg isfs, iswritedata;
extern kstr::str100 source_type, data_type;
extern Array1<i4> fs, igx, igz;
extern i4 isx, isz;
// Coefficient grids: (dt/dx)/den, lambda*dt/dx, mu*dt/dx, 1 - dt*damp.
extern Array2<r4> alpha_vel, alpha_lambda, alpha_mu, temp;
extern Array2<r4> u, w, tau_xx, tau_zz, tau_xz;
// First row the kernels update: npml with the free surface, else M + 1.
extern i4 sp;
// Growth over the reference of the growth watch at which a driver ends the
// run as unstable (see the drivers).
inline constexpr r4 growth_limit = 1.0e4f;

// ---------------------------------------------------------------------------
// Lame parameters: mu = vs^2 den, lambda = vp^2 den - 2 mu.  A negative
// lambda prints "Vp/Vs is phyiscally impossible" once; the grids stay.
void cal_lambda_mu(View<const r4, 2> vp, View<const r4, 2> vs, View<const r4, 2> den, View<r4, 2> lambda,
                   View<r4, 2> mu);

// Complete set-up from the gather's records.  Refuses (naming the gather) an
// unsupported order code, a recording interval below one step, a frame that
// breaks the frame rule (kstr_frame.hpp), model grids of the wrong shape, a non-positive
// density and a wavelet shorter than NT or with a sample that is not finite.
// With the free surface and an order above 22, warns (once per process) when
// Poisson's ratio in the rows the surface stencil reaches is fs_poisson_limit
// or more.
void initial_variable(const module_datatype::fdmod2d& fdmod, const module_datatype::shot2d& shot);
// Grid part of the set-up for a caller that has set nx, nz, npml, dt, dx.
void i_v_kernal(View<const r4, 2> vp, View<const r4, 2> vs, View<const r4, 2> lambda, View<const r4, 2> mu,
                View<const r4, 2> den, View<const i4, 1> itopo);
void nx_nz_pml();
void finalize_variable();

// ---------------------------------------------------------------------------
// Kernels of one step.  The velocity kernel updates u and w from the stresses,
// the stress kernel the three stresses from the velocities; each window is the
// largest in which its stencil stays inside the grid, starting at row sp.  An
// order code other than 22..28 leaves every field unchanged.
void e2d_abc_kernal_vel_working(View<r4, 2> u, View<r4, 2> w, View<const r4, 2> tau_xx, View<const r4, 2> tau_xz,
                                View<const r4, 2> tau_zz, View<const r4, 2> temp, View<const r4, 2> alpha_vel,
                                i4 nz_pml, i4 nx_pml, i4 fd_order, lg isfs, i4 npml);
void e2d_abc_kernal_stress_working(View<const r4, 2> u, View<const r4, 2> w, View<r4, 2> tau_xx, View<r4, 2> tau_xz,
                                   View<r4, 2> tau_zz, View<const r4, 2> temp, View<const r4, 2> alpha_lambda,
                                   View<const r4, 2> alpha_mu, i4 nz_pml, i4 nx_pml, i4 fd_order, lg isfs, i4 npml);

// ---------------------------------------------------------------------------
// Sources, free surface, recording.

// Source and receiver cells; a point on its column's surface row moves one row
// down.  Prints the four placement lines.  A cell outside the padded grid
// (for "S" also its neighbours) ends the run naming `gather` and the trace.
void setup_source_receiver(const module_datatype::shot2d& shot, std::string_view gather = {});
// State: reads isx, isz.
void add_source_p(View<r4, 2> tau_xx, View<r4, 2> tau_zz, r4 s);
void add_source_tauzz(View<r4, 2> tau_zz, r4 s);
void add_source_s(r4 s, View<r4, 2> u, View<r4, 2> w);
void add_source_w(r4 s, View<r4, 2> w);
// Noise source: n samples, each added to a and b at one cell drawn uniformly
// over the (n_z, n_x) grid.  State: writes isx, isz (the last drawn cell).
void add_source_n(View<r4, 2> a, View<r4, 2> b, i4 n_x, i4 n_z, i4 n, View<const r4, 1> samples);
// Free surface on row npml: order 22 images the stresses and extrapolates w
// above the surface; orders 24 to 28 keep every field above it zero, give the
// surface row half a cell (u) and the plane-stress modulus (tau_xx), so the
// discrete energy cannot grow.  Run after the velocity and the stress kernel.
// State: reads npml, nx_pml, fd_order, alpha_vel, alpha_lambda, alpha_mu,
// tau_xz (add_fs_vel); writes u, w (add_fs_vel), tau_xx, tau_zz, tau_xz
// (add_fs_stress).
void add_fs_vel();
void add_fs_stress();
// Recording at step it (every step for dnt_mod 1, else steps 1, 1+dnt_mod, ...).
// State: reads igx, igz, dnt_mod.
void store_data_w(View<const r4, 2> w, View<r4, 2> data_w, i4 ng, i4 it);
void store_data_uw(View<const r4, 2> u, View<const r4, 2> w, View<r4, 2> data_u, View<r4, 2> data_w, i4 ng, i4 it);
void store_data_p(View<const r4, 2> tau_xx, View<const r4, 2> tau_zz, View<r4, 2> data_p, i4 ng, i4 it);
// wfs.wf_w(it, iz, ix) = w(npml + iz, npml + ix) over the interior.
void store_wf_w(module_datatype::wfstore2d& wfs, View<const r4, 2> w, i4 it, i4 nz, i4 nx, i4 npml);

// ---------------------------------------------------------------------------
// Drivers.  Both watch the growth of the particle velocity and end a run
// whose field is not finite or grows growth_limit times beyond a reference
// the instability cannot reach first: over the first arrivals (the wavelet's
// main part, at most 12 half-widths past its peak, and the slowest wave's
// travel from the source through the surface rows) the velocity the source
// has injected so far, after them the smaller of that and the largest value
// over the first arrivals.  The watch samples every 8th column every 10 steps
// and the whole grid every 500 steps and at the last.  After the first
// arrivals the energy of the field is taken every 100 steps and at the last
// against the budget of elastic_watch.hpp: a passive model holds at most its
// energy at an earlier look plus the work its source has done since (the
// change of energy each injection makes at the source's cells, by magnitude,
// from the first step), so a wavelet that never falls quiet is watched too;
// energy 100 times above that (floored at 1e-9 of the largest energy seen) is
// growth, however slow.  The message names the
// step, the rows, the cell where the field is largest and the remedy: the time
// step with the stable step the grid needs.  The watch changes no computed
// value.
// modeling records into the gather (IsWriteData false) or into the
// trace files file_u, file_w, file_p (created when missing, written in place
// when present, closed on return);
// modeling_fp keeps the interior w of every step in wfs.wf_w (nt, nz, nx).
void modeling(const module_datatype::fdmod2d& fdmod, module_datatype::shot2d& shot, std::string_view file_u,
              std::string_view file_w, std::string_view file_p);
void modeling_fp(const module_datatype::fdmod2d& fdmod, module_datatype::shot2d& shot,
                 module_datatype::wfstore2d& wfs);

}  // namespace module_e2d
