// 2D plane-wave traveltimes by the expanding band: the plane wave's delays on
// one start row, a strip of up to two rows on each side of it from the row
// update, then the band passes and stencil cases of the point-source band
// solver, on a working copy of the grid padded by one node on every side (so
// that every node of the caller's grid is an interior node).
//
// Nodes carry an explicit known flag: the start row and the strip are known
// whatever the sign of their times, and the times are returned as computed.
#pragma once

#include "kstr_base.hpp"
#include "module_eikfd2d_fir.hpp"

namespace module_pweikfd2d_fir {

using kstr::i4;
using kstr::r4;

// Traveltimes t(1..nz, 1..nx) of the plane wave of angle theta_x (degrees),
// time 0 at lateral position xref on the start row at depth zp; dz shifts zp
// into the working grid (give it equal to dx), dx is the step.  Refuses a
// start row outside the grid, dx <= 0 and rows of fewer than 2 nodes.
void pweikfd2d_fir(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, r4 theta_x, r4 xref, r4 zp, i4 nz, i4 nx, r4 dz,
                   r4 dx);

// One row update on lines of n nodes (1-based, element 0 unused): inner times
// ti, inner and outer slowness si, so; the outer times to are updated in place
// (a maximum that no rightward sweep reached compares with what to held).
void trat_plane(const r4* ti, const r4* si, const r4* so, r4* to, i4 n, r4 h);

// The strip rows around start row izp (working grid of w, start row set) and
// the first band: every interior node of the strip, column by column.  Each
// strip row starts from a cleared outer line.
void around_source_fir(module_eikfd2d_fir::band_work& w, i4 izp);

// The band sort and the stencil cases are those of the point-source band
// solver, run on this solver's working grids.
using module_eikfd2d_fir::arr1;
using module_eikfd2d_fir::eband;
using module_eikfd2d_fir::trat1;
using module_eikfd2d_fir::trat2;
using module_eikfd2d_fir::trat3;
using module_eikfd2d_fir::trat4;
using module_eikfd2d_fir::trat5;
using module_eikfd2d_fir::trat6;
using module_eikfd2d_fir::trat7;
using module_eikfd2d_fir::trat8;
using module_eikfd2d_fir::trat9;
using module_eikfd2d_fir::trat10;
using module_eikfd2d_fir::trat11;
using module_eikfd2d_fir::trat12;
using module_eikfd2d_fir::trat13;
using module_eikfd2d_fir::trat14;

}  // namespace module_pweikfd2d_fir
