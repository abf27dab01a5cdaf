// 3D acquisition geometry: the twins of module_acquisition2d with a y
// coordinate (and, for plane waves, a y angle and a y reference) after every
// x; pw1 geometries are built from gather files into plane-wave files.
//
// Record layouts (binary L bytes; text lines written in fixed widths):
//   general    proid sid gid xs ys zs xg yg zg t             L 40, I7,2(1X,I7),6(1X,F8.2),1X,F8.5 (86)
//   pw1        proid gid zp1 theta_x1 xref_1 theta_y1 yref_1 xg yg zg t
//                                                            L 44, I7,I7,1X,F8.2,1X,F9.5,1X,F8.2,1X,F9.5,
//                                                                  4(1X,F8.2),1X,F9.5 (98)
//   pw2        proid gid zp1 theta_x1 xref_1 theta_y1 yref_1 zp2 theta_x2 xref_2 theta_y2 yref_2 t
//                                                            L 52, I7,I7, then 1X,F8.d with d =
//                                                                  2,5,2,5,2,2,5,2,5,2,2 (113)
//   eikonal    proid sid xs ys zs                            L 20, no writer
//   multisource: header npro | gather id nsrc ng | sources sid x y z delay
//              polarity (I7,3(1X,F10.2),1X,F8.4,1X,F5.2) | receivers gid x y z tg
//              (I7,3(1X,F10.2),1X,F8.4); L 24, fillers zero
// The readers refuse what the 2D readers refuse (module_acquisition2d.hpp).
#pragma once

#include "kstr_base.hpp"
#include "module_acquisition_common.hpp"
#include "module_datatype.hpp"

namespace module_acquisition3d {

using kstr::i4;
using kstr::r4;
using module_acquisition_common::FileName;
using module_datatype::coord3d;
using module_datatype::eik_coord3d;
using module_datatype::ms_coord3d;
using module_datatype::pw1_coord3d;
using module_datatype::pw2_coord3d;
using IntList = kstr::View<const i4, 1>;

using module_acquisition_common::get_isascii;
using module_acquisition_common::read_coordfile_all_core;
using module_acquisition_common::write_coordfile_all_core;

void read_gen_coordfile(FileName file, FileName filetype, coord3d& coord);
void read_gen_coordfile_mpi(FileName file, FileName filetype, coord3d& coord);
void write_gen_coordfile(FileName file, FileName filetype, const coord3d& coord);
void read_gen_coordfile_single(FileName file, FileName filetype, coord3d& coord);
void write_gen_coordfile_single(FileName file, FileName filetype, const coord3d& coord);
void read_gen_coordfile_all(FileName file, FileName filetype, coord3d& coord);
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, coord3d& coord);
void write_gen_coordfile_all(FileName file, FileName filetype, const coord3d& coord);
void assign_gen_coord(const coord3d& all, coord3d& mine, i4 n, IntList list);

void read_ms_coordfile(FileName file, FileName filetype, ms_coord3d& coord);
void read_ms_coordfile_mpi(FileName file, FileName filetype, ms_coord3d& coord);
void write_ms_coordfile(FileName file, FileName filetype, const ms_coord3d& coord);
void read_ms_coordfile_single(FileName file, FileName filetype, ms_coord3d& coord);
void write_ms_coordfile_single(FileName file, FileName filetype, const ms_coord3d& coord);
void read_ms_coordfile_all(FileName file, FileName filetype, ms_coord3d& coord);
void read_ms_coordfile_all_mpi(FileName file, FileName filetype, ms_coord3d& coord);
void write_ms_coordfile_all(FileName file, FileName filetype, const ms_coord3d& coord);
// Fatal from a record without nsrc (a gather index reading); from one without
// sid, mine receives the per-gather values and counts only.
void assign_ms_coord(const ms_coord3d& all, ms_coord3d& mine, i4 n, IntList list);

void read_pw1_coordfile(FileName file, FileName filetype, pw1_coord3d& coord);
void read_pw1_coordfile_mpi(FileName file, FileName filetype, pw1_coord3d& coord);
void write_pw1_coordfile(FileName file, FileName filetype, const pw1_coord3d& coord);
void read_pw1_coordfile_single(FileName file, FileName filetype, pw1_coord3d& coord);
void write_pw1_coordfile_single(FileName file, FileName filetype, const pw1_coord3d& coord);
void read_pw1_coordfile_all(FileName file, FileName filetype, pw1_coord3d& coord);
void read_pw1_coordfile_all_mpi(FileName file, FileName filetype, pw1_coord3d& coord);
void write_pw1_coordfile_all(FileName file, FileName filetype, const pw1_coord3d& coord);
void assign_pw1_coord(const pw1_coord3d& all, pw1_coord3d& mine, i4 n, IntList list);

void read_pw2_coordfile(FileName file, FileName filetype, pw2_coord3d& coord);
void read_pw2_coordfile_mpi(FileName file, FileName filetype, pw2_coord3d& coord);
void write_pw2_coordfile(FileName file, FileName filetype, const pw2_coord3d& coord);
void read_pw2_coordfile_single(FileName file, FileName filetype, pw2_coord3d& coord);
void write_pw2_coordfile_single(FileName file, FileName filetype, const pw2_coord3d& coord);
void read_pw2_coordfile_all(FileName file, FileName filetype, pw2_coord3d& coord);
void read_pw2_coordfile_all_mpi(FileName file, FileName filetype, pw2_coord3d& coord);
void write_pw2_coordfile_all(FileName file, FileName filetype, const pw2_coord3d& coord);
void assign_pw2_coord(const pw2_coord3d& all, pw2_coord3d& mine, i4 n, IntList list);

void read_eik_coordfile(FileName file, FileName filetype, eik_coord3d& eik);
void read_eik_coordfile_mpi(FileName file, FileName filetype, eik_coord3d& eik);

// Plane-wave parameter lists (text, at most 2,000,000 entries or lines):
//   pw1: proid theta_x1 xref_1 theta_y1 yref_1 zp1
//   pw2: proid gid theta_x1 xref_1 theta_y1 yref_1 zp1 theta_x2 xref_2 theta_y2 yref_2 zp2
void read_pw1_par(FileName file, pw1_coord3d& pw1);
void read_pw1_par_mpi(FileName file, pw1_coord3d& pw1);
void read_pw2_par(FileName file, pw2_coord3d& pw2);
void read_pw2_par_mpi(FileName file, pw2_coord3d& pw2);

// pw1 geometries from gather files: the first record of the one-gather files
// gather_prefix + k + suffix (k = 1..coord%npro by position; suffix ".dat" for
// text, ".bin" for binary) gives trace k at its shot (csg) or receiver (crg);
// the index file gets (proid(i), G) per plane wave and the plane-wave file
// pw_prefix + i + suffix the G traces of plane wave i, t = 0.  pw1 is not changed.
void coord_csg2pw1(const coord3d& coord, const pw1_coord3d& pw1, FileName filetype, FileName gather_prefix,
                   FileName index_file, FileName pw_prefix);
void coord_crg2pw1(const coord3d& coord, const pw1_coord3d& pw1, FileName filetype, FileName gather_prefix,
                   FileName index_file, FileName pw_prefix);

// fd%itopo(j, i) = npml + trunc(depth/dx) + 1, the depth of y row j and
// column i being float (j-1)*nx + (i-1) of the file (ny records of nx
// floats); a file that cannot be opened means every depth is z0.  fd%itopo
// must be ny by nx.  When nz is given, a row of the file outside
// 1..nz+2*npml is fatal; the flat surface at z0 is accepted wherever it lies.
void read_topofile(FileName file, i4 ny, i4 nx, i4 npml, r4 dx, r4 z0, module_datatype::fd3d& fd,
                   const i4* nz = nullptr);
void read_topofile_mpi(FileName file, i4 ny, i4 nx, i4 npml, r4 dx, r4 z0, module_datatype::fd3d& fd,
                       const i4* nz = nullptr);

}  // namespace module_acquisition3d
