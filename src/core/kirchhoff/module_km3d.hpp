// 3D point-source Kirchhoff modelling and migration of one gather.
//
// Grids are the gather's window (nz, ny, nx), depth fastest, then y, then x;
// node (iz, iy, ix) lies at ((iz-1) dz, (iy-1) dy, (ix-1) dx).  The image-point
// rules are those of module_km2d (sample index, weight, angle and dip test on
// horizontal squared distances); the first imaged row of column (iy, ix) is
// max(nint(topo / dz) + 1, 1).
//
// Threads: each kernel shares the x loop among OpenMP threads with a static
// schedule.  Modelling sums into per-thread partial traces added in thread
// order after the loop; migration threads write disjoint image columns, so the
// image is bit for bit the same for any thread count.
//
// Assumptions of the kernels: the driver has run initial_variable; refl,
// image and illum are contiguous (nz, ny, nx) grids; the spectrum holds
// nt_conv values.  The drivers check their records once on entry.
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_km3d {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::str100;
using kstr::View;

// Module state, set by initial_variable (theta, dip, vmin, vmax persist).
extern i4 nt, nt_conv, nx, ny, nz, ng;
extern r4 dt, dx, dy, dz;
extern str100 eik_type, sort_in, dfor;
extern r4 dfor_coe;
extern lg issavettt, issavebothttt, istheta, isdip, iswritedata, isreaddata;
extern r4 theta, dip, theta2, dip2, vmin, vmax;
extern Array3<r4> ttt_s, ttt_g, dist_s, dist_g, oblq_s, oblq_g;
extern Array1<r4> trace;
extern Array2<i4> iz0;

// State: writes every module variable (theta, dip, vmin, vmax when renewed).
void initial_variable(const module_datatype::kmmod3d& kmmod, const module_datatype::shot3d& shot);
// State: releases the eight arrays.
void finalize_variable();
// State: reads nz, ny, nx, dfor, dfor_coe.
void read_ttt(std::string_view prefix, i4 id, View<r4, 3> table);
// "DIR": expanding cube; any other value: the band solver with the velocity
// bounds of the window's slowness s, refreshed on every call.
// State: reads eik_type, nz, ny, nx, dx; writes vmin, vmax.
void calculate_ttt(View<const r4, 3> s, View<r4, 3> t, r4 zs, r4 ys, r4 xs);

// Kernels.  State: read the tables, iz0 and the settings; modelling writes
// trace, migration reads it.
void mod_kernal(View<const r4, 3> refl, View<const c8, 1> spectrum);
void mod_kernal_control(View<const r4, 3> refl, View<const c8, 1> spectrum, r4 zs, r4 ys, r4 xs, r4 zg, r4 yg,
                        r4 xg);
void mig_kernal(View<r4, 3> image, lg IsIllum, View<r4, 3> illum, View<const c8, 1> spectrum);
void mig_kernal_control(View<r4, 3> image, lg IsIllum, View<r4, 3> illum, View<const c8, 1> spectrum, r4 zs, r4 ys,
                        r4 xs, r4 zg, r4 yg, r4 xg);

// Drivers: one gather per call.
void km3d_mod(const module_datatype::kmmod3d& kmmod, module_datatype::shot3d& shot, std::string_view datafile,
              std::string_view sprefix, std::string_view gprefix);
void km3d_mig(const module_datatype::kmmod3d& kmmod, const module_datatype::shot3d& shot,
              module_datatype::image3d& image, std::string_view datafile, std::string_view sprefix,
              std::string_view gprefix);

}  // namespace module_km3d
