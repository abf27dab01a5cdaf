// Array files: headerless little-endian column-major binary arrays of 16-, 32-
// and 64-bit elements (read by the calling process, or by rank 0 and then
// broadcast), scaled 16-bit files of 32-bit floats, and text array files.
//
// Every operation opens, transfers and closes its file within the call.  A file
// that cannot be opened, read or written ends the run through kstr::fatal with
// a message naming the file.  File names may be blank-padded texts: leading and
// trailing blanks are not part of the name.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "kstr_base.hpp"

namespace module_io {

using kstr::i2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;
using kstr::View;

// A file name as the caller holds it: a string, or a fixed blank-padded text.
struct FileName {
    std::string_view s;
    FileName(std::string_view v) : s(v) {}         // NOLINT: implicit on purpose
    FileName(const char* v) : s(v) {}              // NOLINT
    FileName(const std::string& v) : s(v) {}       // NOLINT
    template <std::size_t N>
    FileName(const kstr::Text<N>& t) : s(t.view()) {}  // NOLINT
};

// The name without leading and trailing blanks (and without NUL padding).
std::string trimmed_name(FileName f);

namespace detail {
// Whole-array binary read: the first n1*...*nR elements of the file fill the
// leading block of a in column-major order; a non-empty short file fills as
// far as it goes and the rest of a keeps its values.
template <class T, int R>
void read_bin(FileName f, View<T, R> a, const std::array<i4, R>& n);
// Whole-array binary write: the file is created or replaced and holds exactly
// the leading n1*...*nR elements of a.
template <class T, int R>
void write_bin(FileName f, View<const T, R> a, const std::array<i4, R>& n);
// As write_bin with the extents of a itself.
template <class T, int R>
void write_bin_wo_dim(FileName f, View<const T, R> a);
// Rank 0 reads as read_bin, then every process receives rank 0's array.
template <class T, int R>
void read_bin_mpi(FileName f, View<T, R> a, const std::array<i4, R>& n);

// Scaled 16-bit files: each float stored as a 16-bit integer scaled by 10^|c|.
template <int R>
void read_dfor(FileName f, View<r4, R> a, const std::array<i4, R>& n, r4 c);
template <int R>
void write_dfor(FileName f, View<const r4, R> a, const std::array<i4, R>& n, r4 c);

// Text array files, rank 1 (one value per line) and rank 2 (one line per column).
template <class T, int R>
void read_text(FileName f, View<T, R> a, const std::array<i4, R>& n);
template <class T, int R>
void read_text_mpi(FileName f, View<T, R> a, const std::array<i4, R>& n);
template <class T, int R>
void write_text(FileName f, View<const T, R> a, const std::array<i4, R>& n);

// The leading block of a with extents n (which must fit in a).
template <class T, int R, class A>
View<T, R> leading(View<T, R> a, const A& n, const std::string& name) {
    View<T, R> v = a;
    for (int k = 0; k < R; ++k) {
        const i8 e = n[k] > 0 ? static_cast<i8>(n[k]) : 0;
        if (e > a.n[k])
            kstr::fatal(kstr::text("ERROR: extent ", e, " of axis ", k + 1, " exceeds the array (", a.n[k],
                                   ") for file ", name));
        v.n[k] = e;
    }
    return v;
}

// Visits the elements of v in column-major order.
template <class T, int R, class F>
void for_each_cm(const View<T, R>& v, F&& f) {
    std::array<i8, 4> n{1, 1, 1, 1}, s{0, 0, 0, 0};
    for (int k = 0; k < R; ++k) { n[k] = v.n[k]; s[k] = v.s[k]; }
    for (int k = 0; k < 4; ++k) if (n[k] <= 0) return;
    for (i8 l = 0; l < n[3]; ++l)
        for (i8 k = 0; k < n[2]; ++k)
            for (i8 j = 0; j < n[1]; ++j) {
                T* col = v.p + j * s[1] + k * s[2] + l * s[3];
                for (i8 i = 0; i < n[0]; ++i) f(col[i * s[0]]);
            }
}

// Contiguous copy of v in column-major order.
template <class T, int R>
std::unique_ptr<std::remove_const_t<T>[]> gather(const View<T, R>& v) {
    using U = std::remove_const_t<T>;
    std::unique_ptr<U[]> buf(new U[static_cast<std::size_t>(v.size())]);
    U* q = buf.get();
    for_each_cm(v, [&q](T& x) { *q++ = x; });
    return buf;
}

// Stores buf through v in column-major order.
template <class T, int R>
void scatter(const View<T, R>& v, const T* buf) {
    for_each_cm(v, [&buf](T& x) { x = *buf++; });
}

// Largest byte count moved by one system read or write (test hook).
extern i8 io_chunk_bytes;
}  // namespace detail

// Conversion of the scaled 16-bit format.  Sign and scale of a coefficient c:
// sign -1 when c < 0, +1 otherwise (NaN and -0 too); scale = powf(10, |c|).
struct DforScale {
    r4 sign;
    r4 s;
};
DforScale dfor_scale(r4 c);
// Float to stored integer: v*s (sign +) or v/s (sign -), truncated toward zero
// to 32 bits (NaN, infinities and values beyond 32 bits give 0), low 16 bits kept.
i2 dfor_r4toi2(r4 v, DforScale sc);
// Stored integer to float: k/s (sign +) or k*s (sign -).
inline r4 dfor_i2tor4(i2 k, DforScale sc) {
    const r4 v = static_cast<r4>(k);
    return sc.sign > 0.0f ? v / sc.s : v * sc.s;
}

// ---------------------------------------------------------------------------
// Binary readers (file, a, n1, ..., nd).
inline void read_binfile_i2_1d(FileName f, View<i2, 1> a, i4 n1) { detail::read_bin<i2, 1>(f, a, {n1}); }
inline void read_binfile_i2_2d(FileName f, View<i2, 2> a, i4 n1, i4 n2) { detail::read_bin<i2, 2>(f, a, {n1, n2}); }
inline void read_binfile_i2_3d(FileName f, View<i2, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin<i2, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_i2_4d(FileName f, View<i2, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin<i2, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_i4_1d(FileName f, View<i4, 1> a, i4 n1) { detail::read_bin<i4, 1>(f, a, {n1}); }
inline void read_binfile_i4_2d(FileName f, View<i4, 2> a, i4 n1, i4 n2) { detail::read_bin<i4, 2>(f, a, {n1, n2}); }
inline void read_binfile_i4_3d(FileName f, View<i4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin<i4, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_i4_4d(FileName f, View<i4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin<i4, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_r4_1d(FileName f, View<r4, 1> a, i4 n1) { detail::read_bin<r4, 1>(f, a, {n1}); }
inline void read_binfile_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2) { detail::read_bin<r4, 2>(f, a, {n1, n2}); }
inline void read_binfile_r4_3d(FileName f, View<r4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin<r4, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_r4_4d(FileName f, View<r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin<r4, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_r8_1d(FileName f, View<r8, 1> a, i4 n1) { detail::read_bin<r8, 1>(f, a, {n1}); }
inline void read_binfile_r8_2d(FileName f, View<r8, 2> a, i4 n1, i4 n2) { detail::read_bin<r8, 2>(f, a, {n1, n2}); }
inline void read_binfile_r8_3d(FileName f, View<r8, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin<r8, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_r8_4d(FileName f, View<r8, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin<r8, 4>(f, a, {n1, n2, n3, n4}); }

// Reads an n1 by n2 float grid one column (record of n1 floats) at a time,
// then deletes the file.
void read_binfile_delete_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2);

// ---------------------------------------------------------------------------
// Binary writers (file, a, n1, ..., nd) and (file, a) with the extents of a.
inline void write_binfile_i2_1d(FileName f, View<const i2, 1> a, i4 n1) { detail::write_bin<i2, 1>(f, a, {n1}); }
inline void write_binfile_i2_2d(FileName f, View<const i2, 2> a, i4 n1, i4 n2) { detail::write_bin<i2, 2>(f, a, {n1, n2}); }
inline void write_binfile_i2_3d(FileName f, View<const i2, 3> a, i4 n1, i4 n2, i4 n3) { detail::write_bin<i2, 3>(f, a, {n1, n2, n3}); }
inline void write_binfile_i2_4d(FileName f, View<const i2, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::write_bin<i2, 4>(f, a, {n1, n2, n3, n4}); }
inline void write_binfile_i4_1d(FileName f, View<const i4, 1> a, i4 n1) { detail::write_bin<i4, 1>(f, a, {n1}); }
inline void write_binfile_i4_2d(FileName f, View<const i4, 2> a, i4 n1, i4 n2) { detail::write_bin<i4, 2>(f, a, {n1, n2}); }
inline void write_binfile_i4_3d(FileName f, View<const i4, 3> a, i4 n1, i4 n2, i4 n3) { detail::write_bin<i4, 3>(f, a, {n1, n2, n3}); }
inline void write_binfile_i4_4d(FileName f, View<const i4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::write_bin<i4, 4>(f, a, {n1, n2, n3, n4}); }
inline void write_binfile_r4_1d(FileName f, View<const r4, 1> a, i4 n1) { detail::write_bin<r4, 1>(f, a, {n1}); }
inline void write_binfile_r4_2d(FileName f, View<const r4, 2> a, i4 n1, i4 n2) { detail::write_bin<r4, 2>(f, a, {n1, n2}); }
inline void write_binfile_r4_3d(FileName f, View<const r4, 3> a, i4 n1, i4 n2, i4 n3) { detail::write_bin<r4, 3>(f, a, {n1, n2, n3}); }
inline void write_binfile_r4_4d(FileName f, View<const r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::write_bin<r4, 4>(f, a, {n1, n2, n3, n4}); }
inline void write_binfile_r8_1d(FileName f, View<const r8, 1> a, i4 n1) { detail::write_bin<r8, 1>(f, a, {n1}); }
inline void write_binfile_r8_2d(FileName f, View<const r8, 2> a, i4 n1, i4 n2) { detail::write_bin<r8, 2>(f, a, {n1, n2}); }
inline void write_binfile_r8_3d(FileName f, View<const r8, 3> a, i4 n1, i4 n2, i4 n3) { detail::write_bin<r8, 3>(f, a, {n1, n2, n3}); }
inline void write_binfile_r8_4d(FileName f, View<const r8, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::write_bin<r8, 4>(f, a, {n1, n2, n3, n4}); }

inline void write_binfile_i2_1d_wo_dim(FileName f, View<const i2, 1> a) { detail::write_bin_wo_dim<i2, 1>(f, a); }
inline void write_binfile_i2_2d_wo_dim(FileName f, View<const i2, 2> a) { detail::write_bin_wo_dim<i2, 2>(f, a); }
inline void write_binfile_i2_3d_wo_dim(FileName f, View<const i2, 3> a) { detail::write_bin_wo_dim<i2, 3>(f, a); }
inline void write_binfile_i2_4d_wo_dim(FileName f, View<const i2, 4> a) { detail::write_bin_wo_dim<i2, 4>(f, a); }
inline void write_binfile_i4_1d_wo_dim(FileName f, View<const i4, 1> a) { detail::write_bin_wo_dim<i4, 1>(f, a); }
inline void write_binfile_i4_2d_wo_dim(FileName f, View<const i4, 2> a) { detail::write_bin_wo_dim<i4, 2>(f, a); }
inline void write_binfile_i4_3d_wo_dim(FileName f, View<const i4, 3> a) { detail::write_bin_wo_dim<i4, 3>(f, a); }
inline void write_binfile_i4_4d_wo_dim(FileName f, View<const i4, 4> a) { detail::write_bin_wo_dim<i4, 4>(f, a); }
inline void write_binfile_r4_1d_wo_dim(FileName f, View<const r4, 1> a) { detail::write_bin_wo_dim<r4, 1>(f, a); }
inline void write_binfile_r4_2d_wo_dim(FileName f, View<const r4, 2> a) { detail::write_bin_wo_dim<r4, 2>(f, a); }
inline void write_binfile_r4_3d_wo_dim(FileName f, View<const r4, 3> a) { detail::write_bin_wo_dim<r4, 3>(f, a); }
inline void write_binfile_r4_4d_wo_dim(FileName f, View<const r4, 4> a) { detail::write_bin_wo_dim<r4, 4>(f, a); }
inline void write_binfile_r8_1d_wo_dim(FileName f, View<const r8, 1> a) { detail::write_bin_wo_dim<r8, 1>(f, a); }
inline void write_binfile_r8_2d_wo_dim(FileName f, View<const r8, 2> a) { detail::write_bin_wo_dim<r8, 2>(f, a); }
inline void write_binfile_r8_3d_wo_dim(FileName f, View<const r8, 3> a) { detail::write_bin_wo_dim<r8, 3>(f, a); }
inline void write_binfile_r8_4d_wo_dim(FileName f, View<const r8, 4> a) { detail::write_bin_wo_dim<r8, 4>(f, a); }

// ---------------------------------------------------------------------------
// Binary readers in which rank 0 reads and every process receives the array
// (collective over MPI_COMM_WORLD): (file, a, n1, ..., nd).
inline void read_binfile_mpi_i2_1d(FileName f, View<i2, 1> a, i4 n1) { detail::read_bin_mpi<i2, 1>(f, a, {n1}); }
inline void read_binfile_mpi_i2_2d(FileName f, View<i2, 2> a, i4 n1, i4 n2) { detail::read_bin_mpi<i2, 2>(f, a, {n1, n2}); }
inline void read_binfile_mpi_i2_3d(FileName f, View<i2, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin_mpi<i2, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_mpi_i2_4d(FileName f, View<i2, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin_mpi<i2, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_mpi_i4_1d(FileName f, View<i4, 1> a, i4 n1) { detail::read_bin_mpi<i4, 1>(f, a, {n1}); }
inline void read_binfile_mpi_i4_2d(FileName f, View<i4, 2> a, i4 n1, i4 n2) { detail::read_bin_mpi<i4, 2>(f, a, {n1, n2}); }
inline void read_binfile_mpi_i4_3d(FileName f, View<i4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin_mpi<i4, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_mpi_i4_4d(FileName f, View<i4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin_mpi<i4, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_mpi_r4_1d(FileName f, View<r4, 1> a, i4 n1) { detail::read_bin_mpi<r4, 1>(f, a, {n1}); }
inline void read_binfile_mpi_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2) { detail::read_bin_mpi<r4, 2>(f, a, {n1, n2}); }
inline void read_binfile_mpi_r4_3d(FileName f, View<r4, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin_mpi<r4, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_mpi_r4_4d(FileName f, View<r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin_mpi<r4, 4>(f, a, {n1, n2, n3, n4}); }
inline void read_binfile_mpi_r8_1d(FileName f, View<r8, 1> a, i4 n1) { detail::read_bin_mpi<r8, 1>(f, a, {n1}); }
inline void read_binfile_mpi_r8_2d(FileName f, View<r8, 2> a, i4 n1, i4 n2) { detail::read_bin_mpi<r8, 2>(f, a, {n1, n2}); }
inline void read_binfile_mpi_r8_3d(FileName f, View<r8, 3> a, i4 n1, i4 n2, i4 n3) { detail::read_bin_mpi<r8, 3>(f, a, {n1, n2, n3}); }
inline void read_binfile_mpi_r8_4d(FileName f, View<r8, 4> a, i4 n1, i4 n2, i4 n3, i4 n4) { detail::read_bin_mpi<r8, 4>(f, a, {n1, n2, n3, n4}); }

// ---------------------------------------------------------------------------
// Scaled 16-bit files (file, a, n1, ..., nd, c).  A reader needs at least the
// 2*n1*...*nd bytes of the array in the file.
inline void read_binfile_dfor_i2tor4_1d(FileName f, View<r4, 1> a, i4 n1, r4 c) { detail::read_dfor<1>(f, a, {n1}, c); }
inline void read_binfile_dfor_i2tor4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2, r4 c) { detail::read_dfor<2>(f, a, {n1, n2}, c); }
inline void read_binfile_dfor_i2tor4_3d(FileName f, View<r4, 3> a, i4 n1, i4 n2, i4 n3, r4 c) { detail::read_dfor<3>(f, a, {n1, n2, n3}, c); }
inline void read_binfile_dfor_i2tor4_4d(FileName f, View<r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4, r4 c) { detail::read_dfor<4>(f, a, {n1, n2, n3, n4}, c); }
inline void write_binfile_dfor_r4toi2_1d(FileName f, View<const r4, 1> a, i4 n1, r4 c) { detail::write_dfor<1>(f, a, {n1}, c); }
inline void write_binfile_dfor_r4toi2_2d(FileName f, View<const r4, 2> a, i4 n1, i4 n2, r4 c) { detail::write_dfor<2>(f, a, {n1, n2}, c); }
inline void write_binfile_dfor_r4toi2_3d(FileName f, View<const r4, 3> a, i4 n1, i4 n2, i4 n3, r4 c) { detail::write_dfor<3>(f, a, {n1, n2, n3}, c); }
inline void write_binfile_dfor_r4toi2_4d(FileName f, View<const r4, 4> a, i4 n1, i4 n2, i4 n3, i4 n4, r4 c) { detail::write_dfor<4>(f, a, {n1, n2, n3, n4}, c); }

// ---------------------------------------------------------------------------
// Text array files: rank 1 (name, a, n), rank 2 (name, a, n1, n2), the
// _wo_dim writers (name, a).  Only the leading n, or n1 by n2, elements of a
// are transferred.
inline void read_asciifile_i4_1d(FileName f, View<i4, 1> a, i4 n) { detail::read_text<i4, 1>(f, a, {n}); }
inline void read_asciifile_r4_1d(FileName f, View<r4, 1> a, i4 n) { detail::read_text<r4, 1>(f, a, {n}); }
inline void read_asciifile_r8_1d(FileName f, View<r8, 1> a, i4 n) { detail::read_text<r8, 1>(f, a, {n}); }
inline void read_asciifile_i4_2d(FileName f, View<i4, 2> a, i4 n1, i4 n2) { detail::read_text<i4, 2>(f, a, {n1, n2}); }
inline void read_asciifile_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2) { detail::read_text<r4, 2>(f, a, {n1, n2}); }
inline void read_asciifile_r8_2d(FileName f, View<r8, 2> a, i4 n1, i4 n2) { detail::read_text<r8, 2>(f, a, {n1, n2}); }

inline void read_asciifile_mpi_i4_1d(FileName f, View<i4, 1> a, i4 n) { detail::read_text_mpi<i4, 1>(f, a, {n}); }
inline void read_asciifile_mpi_r4_1d(FileName f, View<r4, 1> a, i4 n) { detail::read_text_mpi<r4, 1>(f, a, {n}); }
inline void read_asciifile_mpi_r8_1d(FileName f, View<r8, 1> a, i4 n) { detail::read_text_mpi<r8, 1>(f, a, {n}); }
inline void read_asciifile_mpi_i4_2d(FileName f, View<i4, 2> a, i4 n1, i4 n2) { detail::read_text_mpi<i4, 2>(f, a, {n1, n2}); }
inline void read_asciifile_mpi_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2) { detail::read_text_mpi<r4, 2>(f, a, {n1, n2}); }
inline void read_asciifile_mpi_r8_2d(FileName f, View<r8, 2> a, i4 n1, i4 n2) { detail::read_text_mpi<r8, 2>(f, a, {n1, n2}); }

inline void write_asciifile_i4_1d(FileName f, View<const i4, 1> a, i4 n) { detail::write_text<i4, 1>(f, a, {n}); }
inline void write_asciifile_r4_1d(FileName f, View<const r4, 1> a, i4 n) { detail::write_text<r4, 1>(f, a, {n}); }
inline void write_asciifile_r8_1d(FileName f, View<const r8, 1> a, i4 n) { detail::write_text<r8, 1>(f, a, {n}); }
inline void write_asciifile_i4_2d(FileName f, View<const i4, 2> a, i4 n1, i4 n2) { detail::write_text<i4, 2>(f, a, {n1, n2}); }
inline void write_asciifile_r4_2d(FileName f, View<const r4, 2> a, i4 n1, i4 n2) { detail::write_text<r4, 2>(f, a, {n1, n2}); }
inline void write_asciifile_r8_2d(FileName f, View<const r8, 2> a, i4 n1, i4 n2) { detail::write_text<r8, 2>(f, a, {n1, n2}); }

// _wo_dim: extents from the array (at most 2^31-1 per axis).
i4 extent_of(FileName f, i8 n);
inline void write_asciifile_i4_1d_wo_dim(FileName f, View<const i4, 1> a) { write_asciifile_i4_1d(f, a, extent_of(f, a.n[0])); }
inline void write_asciifile_r4_1d_wo_dim(FileName f, View<const r4, 1> a) { write_asciifile_r4_1d(f, a, extent_of(f, a.n[0])); }
inline void write_asciifile_r8_1d_wo_dim(FileName f, View<const r8, 1> a) { write_asciifile_r8_1d(f, a, extent_of(f, a.n[0])); }
inline void write_asciifile_i4_2d_wo_dim(FileName f, View<const i4, 2> a) { write_asciifile_i4_2d(f, a, extent_of(f, a.n[0]), extent_of(f, a.n[1])); }
inline void write_asciifile_r4_2d_wo_dim(FileName f, View<const r4, 2> a) { write_asciifile_r4_2d(f, a, extent_of(f, a.n[0]), extent_of(f, a.n[1])); }
inline void write_asciifile_r8_2d_wo_dim(FileName f, View<const r8, 2> a) { write_asciifile_r8_2d(f, a, extent_of(f, a.n[0]), extent_of(f, a.n[1])); }

// ---------------------------------------------------------------------------
// Size of a whole-array file checked before it is read: the file must hold
// exactly `bytes` bytes.  `what` describes the expected content for the
// message (the key that names the file and its layout).  A missing or
// unreadable file ends the run as "cannot open file"; a file of another size
// ends it naming both sizes.
void require_file_bytes(FileName f, i8 bytes, std::string_view what);

}  // namespace module_io
