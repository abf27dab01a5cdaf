// Whole array files that one process reads for itself through MPI-IO on
// MPI_COMM_SELF: headerless binary arrays as stored, and scaled 16-bit files
// converted to 32-bit floats.  No other process takes part.
//
// The file must hold at least the elements of the array (the leading n1*...*nd
// of the file are read, the rest ignored); a file that cannot be opened or
// read, or that is shorter than the array, ends the run naming the file.
#pragma once

#include <array>

#include "kstr_base.hpp"
#include "module_io.hpp"

namespace module_kstr_io {

using kstr::i2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;
using kstr::View;
using module_io::FileName;

namespace detail {
template <class T, int R>
void read_self(FileName f, View<T, R> a, const std::array<i4, R>& n);
template <int R>
void read_self_dfor(FileName f, View<r4, R> a, const std::array<i4, R>& n, r4 c);
// Largest element count of one MPI read (test hook).
extern i8 read_chunk_elements;
}  // namespace detail

// (file, a, n1, ..., nd)
inline void mpi_readself_i2_1d_1i(FileName f, View<i2, 1> a, i4 n1) { detail::read_self<i2, 1>(f, a, {n1}); }
inline void mpi_readself_i2_2d_1i(FileName f, View<i2, 2> a, i4 n1, i4 n2) { detail::read_self<i2, 2>(f, a, {n1, n2}); }
inline void mpi_readself_i2_3d_1i(FileName f, View<i2, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_self<i2, 3>(f, a, {n1, n2, n3}); }
inline void mpi_readself_i2_4d_1i(FileName f, View<i2, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_self<i2, 4>(f, a, {n1, n2, n3, n4}); }
inline void mpi_readself_i4_1d_1i(FileName f, View<i4, 1> a, i4 n1) { detail::read_self<i4, 1>(f, a, {n1}); }
inline void mpi_readself_i4_2d_1i(FileName f, View<i4, 2> a, i4 n1, i4 n2) { detail::read_self<i4, 2>(f, a, {n1, n2}); }
inline void mpi_readself_i4_3d_1i(FileName f, View<i4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_self<i4, 3>(f, a, {n1, n2, n3}); }
inline void mpi_readself_i4_4d_1i(FileName f, View<i4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_self<i4, 4>(f, a, {n1, n2, n3, n4}); }
inline void mpi_readself_r4_1d_1r(FileName f, View<r4, 1> a, i4 n1) { detail::read_self<r4, 1>(f, a, {n1}); }
inline void mpi_readself_r4_2d_1r(FileName f, View<r4, 2> a, i4 n1, i4 n2) { detail::read_self<r4, 2>(f, a, {n1, n2}); }
inline void mpi_readself_r4_3d_1r(FileName f, View<r4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_self<r4, 3>(f, a, {n1, n2, n3}); }
inline void mpi_readself_r4_4d_1r(FileName f, View<r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_self<r4, 4>(f, a, {n1, n2, n3, n4}); }
inline void mpi_readself_r8_1d_1r(FileName f, View<r8, 1> a, i4 n1) { detail::read_self<r8, 1>(f, a, {n1}); }
inline void mpi_readself_r8_2d_1r(FileName f, View<r8, 2> a, i4 n1, i4 n2) { detail::read_self<r8, 2>(f, a, {n1, n2}); }
inline void mpi_readself_r8_3d_1r(FileName f, View<r8, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_self<r8, 3>(f, a, {n1, n2, n3}); }
inline void mpi_readself_r8_4d_1r(FileName f, View<r8, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_self<r8, 4>(f, a, {n1, n2, n3, n4}); }

// Scaled 16-bit files (file, a, n1, ..., nd, c): a = k / 10^|c| for c >= 0,
// k * 10^|c| for c < 0.
inline void mpi_readself_dfor_i2tor4_1d_1r(FileName f, View<r4, 1> a, i4 n1, r4 c) { detail::read_self_dfor<1>(f, a, {n1}, c); }
inline void mpi_readself_dfor_i2tor4_2d_1r(FileName f, View<r4, 2> a, i4 n1, i4 n2, r4 c) { detail::read_self_dfor<2>(f, a, {n1, n2}, c); }
inline void mpi_readself_dfor_i2tor4_3d_1r(FileName f, View<r4, 3> a, i4 n1, i4 n2, i4 n3, r4 c) { detail::read_self_dfor<3>(f, a, {n1, n2, n3}, c); }
inline void mpi_readself_dfor_i2tor4_4d_1r(FileName f, View<r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4, r4 c) { detail::read_self_dfor<4>(f, a, {n1, n2, n3, n4}, c); }

}  // namespace module_kstr_io
