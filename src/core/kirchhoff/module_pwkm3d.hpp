// 3D plane-wave Kirchhoff modelling and migration of one gather.
//
// One-sided gathers (pw1): a source plane wave recorded by point receivers,
// weight w = oblq_g / sqrt(dist_g) of the receiver side; an optional limit on
// the receiver ray's angle.  Two-sided gathers (pw2): plane waves on both
// sides, one receiver-side plane wave per trace, no weights.
//
// Grids are the gather's window (nz, ny, nx), depth fastest; node (iz, iy, ix)
// lies at ((iz-1) dz, (iy-1) dy, (ix-1) dx) for distances and angles, and
// every traveltime table is built on cubic cells of side dx.  model3d%vel
// holds slowness.  The image-point rules are module_km2d's (sample index
// dropped below 1 and beyond nt; column (iy, ix) imaged from max(iz0, 1)).
//
// Threads: each kernel shares the x loop among OpenMP threads with a static
// schedule.  Modelling sums every column ix into a partial trace of its own,
// added in column order after the loop; migration threads write disjoint image
// columns.  Traces and images are bit for bit the same for any thread count.
//
// Assumptions of the kernels: the set-up of the current driver call has run,
// ttt_s, ttt_g (pw1: dist_g, oblq_g) hold the tables of the current trace, and
// refl / image / illum are contiguous (nz, ny, nx) grids (the drivers check
// their records once on entry).
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_pwkm2d.hpp"

namespace module_pwkm3d {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;

// Module state (set by pw1_initial_variable / pw2_initial_variable).
extern i4 nt, nt_conv, ng, nx, ny, nz;
extern r4 dx, dy, dz, dt;
extern kstr::str100 eik_type, dfor;
extern r4 dfor_coe;
extern lg issavettt, issavebothttt, iswritedata, isreaddata, istheta;
extern r4 theta, theta2, vmin, vmax;
extern Array3<r4> ttt_s, ttt_g, dist_g, oblq_g;
extern Array1<r4> trace;
extern Array2<i4> iz0;

// State: writes the settings, allocates the pw1 arrays, iz0 from topo / dz,
// theta2 when IsTheta, vmin and vmax from the slowness grid.
void pw1_initial_variable(const module_datatype::kmmod3d& kmm, const module_datatype::pw1_shot3d& shot);
// State: writes the settings, allocates ttt_s, ttt_g, trace, iz0 (topo / dx).
void pw2_initial_variable(const module_datatype::kmmod3d& kmm, const module_datatype::pw2_shot3d& shot);
// State: releases ttt_s, ttt_g, dist_g and oblq_g (when dist_g exists), trace, iz0.
void finalize_variable();
// Table file prefix (whole, up to its first blank) + id + ".bin", float32 or,
// with dfor "SHORT", scaled 16-bit (module_km2d::read_table_file); a file
// whose size is not the grid's, an entry that is not a finite number, or a
// negative one in a point-source table, is fatal (module_pwkm2d::Times).
// State: reads nz, ny, nx, dfor, dfor_coe.
void read_ttt(std::string_view prefix, i4 id, View<r4, 3> t,
              module_pwkm2d::Times kind = module_pwkm2d::Times::plane_wave);
// "DIR": expanding cube; otherwise the band solver with vmax, vmin.
// State: reads eik_type, nz, ny, nx, dx, vmax, vmin.
void calculate_ttt(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs);
// Plane wave of angles theta_x, theta_y (degrees), time zero at (xref, yref)
// on the start layer nint(zp/dx) + 1.  State: reads nz, ny, nx, dx.
void calculate_pwttt(View<const r4, 3> s, View<r4, 3> t, r4 theta_x, r4 xref, r4 theta_y, r4 yref, r4 zp);

// One-sided kernels.  State: read the tables, weights, iz0 and settings
// (control: theta2); modelling writes trace, migration reads it.
void pw1mod_kernal(View<const r4, 3> refl, View<const c8, 1> spec);
void pw1mod_kernal_control(View<const r4, 3> refl, View<const c8, 1> spec, r4 zg, r4 yg, r4 xg);
void pw1mig_kernal(View<r4, 3> image, lg isillum, View<r4, 3> illum, View<const c8, 1> spec);
void pw1mig_kernal_control(View<r4, 3> image, lg isillum, View<r4, 3> illum, View<const c8, 1> spec, r4 zg, r4 yg,
                           r4 xg);
// Two-sided kernels (unweighted).
void pw2mod_kernal(View<const r4, 3> refl, View<const c8, 1> spec);
void pw2mig_kernal(View<r4, 3> image, View<const c8, 1> spec);

// Drivers: one gather per call.
void pw1km3d_mod(const module_datatype::kmmod3d& kmm, module_datatype::pw1_shot3d& shot, std::string_view datafile,
                 std::string_view pwttt_prefix, std::string_view gttt_prefix);
void pw1km3d_mig(const module_datatype::kmmod3d& kmm, const module_datatype::pw1_shot3d& shot,
                 module_datatype::image3d& img, std::string_view datafile, std::string_view pwttt_prefix,
                 std::string_view gttt_prefix);
void pw2km3d_mod(const module_datatype::kmmod3d& kmm, module_datatype::pw2_shot3d& shot, std::string_view datafile,
                 std::string_view sttt_prefix, std::string_view gttt_prefix);
void pw2km3d_mig(const module_datatype::kmmod3d& kmm, const module_datatype::pw2_shot3d& shot,
                 module_datatype::image3d& img, std::string_view datafile, std::string_view sttt_prefix,
                 std::string_view gttt_prefix);

}  // namespace module_pwkm3d
