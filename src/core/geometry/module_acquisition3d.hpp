// 3D acquisition geometry: general coordinate files, the hand-out of a
// process's own gathers and topography files, the 3D twins of
// module_acquisition2d with a y coordinate right after every x.
//
// A general coordinate file holds one record per trace, ten values: gather
// id, sid, gid, xs, ys, zs, xg, yg, zg, t.  Binary: 40-byte little-endian
// records.  Text: free-form values on reading; lines of 86 characters on
// writing (I7, 2(1X,I7), 6(1X,F8.2), 1X,F8.5).
#pragma once

#include "kstr_base.hpp"
#include "module_acquisition_common.hpp"
#include "module_datatype.hpp"

namespace module_acquisition3d {

using kstr::i4;
using kstr::r4;
using module_acquisition_common::FileName;

using module_acquisition_common::get_isascii;
using module_acquisition_common::read_coordfile_all_core;
using module_acquisition_common::write_coordfile_all_core;

void read_gen_coordfile(FileName file, FileName filetype, module_datatype::coord3d& coord);
void read_gen_coordfile_mpi(FileName file, FileName filetype, module_datatype::coord3d& coord);
void write_gen_coordfile(FileName file, FileName filetype, const module_datatype::coord3d& coord);
void read_gen_coordfile_single(FileName file, FileName filetype, module_datatype::coord3d& coord);
void write_gen_coordfile_single(FileName file, FileName filetype, const module_datatype::coord3d& coord);
void read_gen_coordfile_all(FileName file, FileName filetype, module_datatype::coord3d& coord);
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, module_datatype::coord3d& coord);
void write_gen_coordfile_all(FileName file, FileName filetype, const module_datatype::coord3d& coord);
void assign_gen_coord(const module_datatype::coord3d& all, module_datatype::coord3d& mine, i4 n,
                      kstr::View<const i4, 1> list);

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
