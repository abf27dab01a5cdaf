// 2D acquisition geometry: general coordinate files (text or binary, whole,
// collective, one-gather and gather index forms), the hand-out of a process's
// own gathers, and topography files that give the surface row of every column.
//
// A general coordinate file holds one record per trace, eight values: gather
// id, sid, gid, xs, zs, xg, zg, t.  Binary: 32-byte little-endian records.
// Text: free-form values on reading; lines of 68 characters on writing
// (I7, 2(1X,I7), 4(1X,F8.2), 1X,F8.5).  A gather is a run of consecutive
// records with the same gather id.  A file type "ASCII" selects the text form,
// anything else the binary form.
#pragma once

#include "kstr_base.hpp"
#include "module_acquisition_common.hpp"
#include "module_datatype.hpp"

namespace module_acquisition2d {

using kstr::i4;
using kstr::r4;
using module_acquisition_common::FileName;

using module_acquisition_common::get_isascii;
using module_acquisition_common::read_coordfile_all_core;
using module_acquisition_common::write_coordfile_all_core;

// Resets coord and fills it with every gather of the file.
void read_gen_coordfile(FileName file, FileName filetype, module_datatype::coord2d& coord);
// Collective: rank 0 reads, every process ends with rank 0's record.
void read_gen_coordfile_mpi(FileName file, FileName filetype, module_datatype::coord2d& coord);
// Writes gathers 1..npro; the file is created or replaced.
void write_gen_coordfile(FileName file, FileName filetype, const module_datatype::coord2d& coord);
// Reads ng(1) records (set by the caller) into gather 1; counts untouched.
void read_gen_coordfile_single(FileName file, FileName filetype, module_datatype::coord2d& coord);
// Writes gather 1 as a one-gather file.
void write_gen_coordfile_single(FileName file, FileName filetype, const module_datatype::coord2d& coord);
// Resets coord and fills proid, ng and the counts from a gather index file.
void read_gen_coordfile_all(FileName file, FileName filetype, module_datatype::coord2d& coord);
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, module_datatype::coord2d& coord);
void write_gen_coordfile_all(FileName file, FileName filetype, const module_datatype::coord2d& coord);
// mine receives the gathers all(list(1..n)) in list order; list holds
// positions 1..all%npro, not gather ids.
void assign_gen_coord(const module_datatype::coord2d& all, module_datatype::coord2d& mine, i4 n,
                      kstr::View<const i4, 1> list);

// fd%itopo(1..nx) = npml + trunc(depth/dx) + 1 from the first nx floats of the
// file; a file that cannot be opened means every depth is z0.  fd%itopo must
// hold exactly nx elements.  When nz is given, a row of the file outside
// 1..nz+2*npml is fatal (without it, only rows below 1); the flat surface at
// z0 is accepted wherever it lies.
void read_topofile(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, module_datatype::fd2d& fd,
                   const i4* nz = nullptr);
// Collective: rank 0 reads and converts, every process ends with its rows.
void read_topofile_mpi(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, module_datatype::fd2d& fd,
                       const i4* nz = nullptr);

}  // namespace module_acquisition2d
