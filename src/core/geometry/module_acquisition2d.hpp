// 2D acquisition geometry: the coordinate-file families (general, multisource,
// source-side plane wave pw1, double plane wave pw2) in text and binary form,
// with whole, collective, one-gather and gather index files and the hand-out
// of a process's own gathers; eikonal source lists; plane-wave parameter
// lists; pw1 geometries built from shot or receiver gathers; topography files.
//
// Record layouts (binary: little-endian 4-byte fields, L bytes per record;
// text: free-form values on reading, fixed-width lines on writing):
//   general    proid sid gid xs zs xg zg t                  L 32, I7,2(1X,I7),4(1X,F8.2),1X,F8.5 (68)
//   pw1        proid gid zp1 theta_x1 xref_1 xg zg t        L 32, I7,I7,F8.2,1X,F9.5,3(1X,F8.2),1X,F9.5 (69)
//   pw2        proid gid zp1 theta_x1 xref_1 zp2 theta_x2 xref_2 t
//                                                           L 36, I7,I7,F8.2,1X,F9.5,1X,F8.2,1X,F8.2,
//                                                                 1X,F8.5,1X,F8.2,1X,F8.5 (77)
//   eikonal    proid sid xs zs                              L 16, no writer
//   multisource: header npro (I4) | per gather id nsrc ng (3I7) | sources
//              sid x z delay polarity (I7,2(1X,F10.2),1X,F8.4,1X,F5.2) |
//              receivers gid x z tg (I7,2(1X,F10.2),1X,F8.4); L 20, fillers zero
// A gather is a run of consecutive records with the same gather id (general:
// an id in two separate runs is refused).  A file type "ASCII" selects the
// text form, anything else the binary form; a binary file must be a whole
// number of records.  Gather index files hold (proid, ng) per gather, L 8.
// Every reader refuses, before it sizes an array: counts that the file cannot
// hold, a negative count in a multisource or gather index file, a record
// beyond the memory limit (module_acquisition_common::record_memory_limit),
// and a position, depth, angle, reference position, delay or polarity that is
// not finite (the carried times t and tg are not checked).  A file without a
// gather (or entry), a text file that ends inside a record and a short text
// line whose record takes values of the next line are refused naming the
// file and the line; only regular files are read.
#pragma once

#include "kstr_base.hpp"
#include "module_acquisition_common.hpp"
#include "module_datatype.hpp"

namespace module_acquisition2d {

using kstr::i4;
using kstr::r4;
using module_acquisition_common::FileName;
using module_datatype::coord2d;
using module_datatype::eik_coord2d;
using module_datatype::ms_coord2d;
using module_datatype::pw1_coord2d;
using module_datatype::pw2_coord2d;
using IntList = kstr::View<const i4, 1>;

using module_acquisition_common::get_isascii;
using module_acquisition_common::read_coordfile_all_core;
using module_acquisition_common::write_coordfile_all_core;

// General family.  read_*: resets and fills with every gather of the file;
// _mpi: collective, rank 0 reads, every process ends with rank 0's record;
// write_*: gathers 1..npro, the file created or replaced; _single: gather 1
// as a one-gather file (the reader takes ng(1), set by the caller, records and
// leaves the counts); _all: gather index files (proid, ng and the counts).
void read_gen_coordfile(FileName file, FileName filetype, coord2d& coord);
void read_gen_coordfile_mpi(FileName file, FileName filetype, coord2d& coord);
void write_gen_coordfile(FileName file, FileName filetype, const coord2d& coord);
void read_gen_coordfile_single(FileName file, FileName filetype, coord2d& coord);
void write_gen_coordfile_single(FileName file, FileName filetype, const coord2d& coord);
void read_gen_coordfile_all(FileName file, FileName filetype, coord2d& coord);
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, coord2d& coord);
void write_gen_coordfile_all(FileName file, FileName filetype, const coord2d& coord);
// mine receives the gathers all(list(1..n)) in list order; list holds
// positions 1..all%npro, not gather ids.
void assign_gen_coord(const coord2d& all, coord2d& mine, i4 n, IntList list);

// Multisource family: the same operations; every read must find all the
// records its counts announce.  The one-gather file holds (nsrc, ng), the
// sources and the receivers of gather 1 (no id).
void read_ms_coordfile(FileName file, FileName filetype, ms_coord2d& coord);
void read_ms_coordfile_mpi(FileName file, FileName filetype, ms_coord2d& coord);
void write_ms_coordfile(FileName file, FileName filetype, const ms_coord2d& coord);
void read_ms_coordfile_single(FileName file, FileName filetype, ms_coord2d& coord);
void write_ms_coordfile_single(FileName file, FileName filetype, const ms_coord2d& coord);
void read_ms_coordfile_all(FileName file, FileName filetype, ms_coord2d& coord);
void read_ms_coordfile_all_mpi(FileName file, FileName filetype, ms_coord2d& coord);
void write_ms_coordfile_all(FileName file, FileName filetype, const ms_coord2d& coord);
void assign_ms_coord(const ms_coord2d& all, ms_coord2d& mine, i4 n, IntList list);

// Source-side plane-wave family.
void read_pw1_coordfile(FileName file, FileName filetype, pw1_coord2d& coord);
void read_pw1_coordfile_mpi(FileName file, FileName filetype, pw1_coord2d& coord);
void write_pw1_coordfile(FileName file, FileName filetype, const pw1_coord2d& coord);
void read_pw1_coordfile_single(FileName file, FileName filetype, pw1_coord2d& coord);
void write_pw1_coordfile_single(FileName file, FileName filetype, const pw1_coord2d& coord);
void read_pw1_coordfile_all(FileName file, FileName filetype, pw1_coord2d& coord);
void read_pw1_coordfile_all_mpi(FileName file, FileName filetype, pw1_coord2d& coord);
void write_pw1_coordfile_all(FileName file, FileName filetype, const pw1_coord2d& coord);
void assign_pw1_coord(const pw1_coord2d& all, pw1_coord2d& mine, i4 n, IntList list);

// Double plane-wave family.
void read_pw2_coordfile(FileName file, FileName filetype, pw2_coord2d& coord);
void read_pw2_coordfile_mpi(FileName file, FileName filetype, pw2_coord2d& coord);
void write_pw2_coordfile(FileName file, FileName filetype, const pw2_coord2d& coord);
void read_pw2_coordfile_single(FileName file, FileName filetype, pw2_coord2d& coord);
void write_pw2_coordfile_single(FileName file, FileName filetype, const pw2_coord2d& coord);
void read_pw2_coordfile_all(FileName file, FileName filetype, pw2_coord2d& coord);
void read_pw2_coordfile_all_mpi(FileName file, FileName filetype, pw2_coord2d& coord);
void write_pw2_coordfile_all(FileName file, FileName filetype, const pw2_coord2d& coord);
void assign_pw2_coord(const pw2_coord2d& all, pw2_coord2d& mine, i4 n, IntList list);

// Eikonal source lists: every record one entry (no grouping); resets eik.
void read_eik_coordfile(FileName file, FileName filetype, eik_coord2d& eik);
void read_eik_coordfile_mpi(FileName file, FileName filetype, eik_coord2d& eik);

// Plane-wave parameter lists (text, at most 2,000,000 entries or lines: a
// longer list is refused).  The record is not reset.
//   pw1: proid theta_x1 xref_1 zp1 per plane wave -> proid, the three reals, npro
//   pw2: proid gid theta_x1 xref_1 zp1 theta_x2 xref_2 zp2 per trace, gathers as
//        runs of equal ids -> proid, ng, gid, the six reals and the counts
void read_pw1_par(FileName file, pw1_coord2d& pw1);
void read_pw1_par_mpi(FileName file, pw1_coord2d& pw1);
void read_pw2_par(FileName file, pw2_coord2d& pw2);
void read_pw2_par_mpi(FileName file, pw2_coord2d& pw2);

// pw1 geometries from gathers: every plane wave of pw1 (npro, proid and the
// plane-wave values kept) gets one trace per gather of coord, at the first
// trace's shot (csg) or receiver (crg); t = 0.
void coord_csg2pw1(const coord2d& coord, pw1_coord2d& pw1);
void coord_crg2pw1(const coord2d& coord, pw1_coord2d& pw1);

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
