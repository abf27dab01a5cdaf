/*
 * Reads a headerless binary file into an array for the calling process alone. Both entry templates
 * trim the name, turn the extents into a checked element count and take the leading part of the
 * caller's view, then hand a packed destination to one chunked read loop. That destination is the
 * array itself when its elements are adjacent; otherwise, and for scaled 16-bit files, it is a
 * temporary buffer unpacked after the file is closed.
 */
#include "module_kstr_io.hpp"

#include "module_kstr_mpi.hpp"  // before anything else includes mpi.h

#include "module_input_file.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace module_kstr_io {

namespace detail {
// MPI counts are int, hence the upper limit. The value must stay above 0: with 0 each request
// would ask for and get nothing, and the read loop would never end.
i8 read_chunk_elements = std::numeric_limits<int>::max();
}  // namespace detail

namespace {

std::string mpi_error_text(int code) {
    char buf[MPI_MAX_ERROR_STRING];
    int len = 0;
    if (MPI_Error_string(code, buf, &len) != MPI_SUCCESS) return "MPI error " + std::to_string(code);
    return std::string(buf, static_cast<std::size_t>(len));
}

// Element count of the extents; a negative extent is refused.
template <int R>
i8 element_count(const std::array<i4, R>& n, const std::string& name) {
    // Extents {3, 4, 5} give 1, 3, 12, 60; a zero extent gives 0.
    i8 c = 1;
    for (int k = 0; k < R; ++k) {
        if (n[k] < 0) kstr::fatal(kstr::text("ERROR: extent ", n[k], " below 0 for file ", name));
        if (__builtin_mul_overflow(c, static_cast<i8>(n[k]), &c))
            kstr::fatal(kstr::text("ERROR: element count overflows 64 bits for file ", name));
    }
    return c;
}

// Opens the file on MPI_COMM_SELF, reads count elements from byte 0 into buf,
// closes it.  A file holding fewer elements ends the run.
template <class T>
void read_whole(const std::string& name, T* buf, i8 count) {
    namespace m = module_kstr_mpi;
    const MPI_Datatype type = m::mpi_datatype<T>();
    module_input_file::require_regular(name);  // a FIFO or a device would block or never end
    MPI_File fid;
    // File handles return error codes by default, so a failed open arrives here and can be
    // reported with the file name.
    m::ierr = MPI_File_open(MPI_COMM_SELF, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &fid);
    if (m::ierr != MPI_SUCCESS) kstr::fatal(kstr::text("ERROR: cannot open file ", name, ": ",
                                                       mpi_error_text(m::ierr)));
    // At most 2^31-1 elements and 1 GiB per request.
    const i8 chunk = std::min(detail::read_chunk_elements, static_cast<i8>((i8(1) << 30) / sizeof(T)));
    i8 done = 0;
    // With count 0 nothing is read, yet the file must still open and close.
    while (done < count) {
        const int want = static_cast<int>(std::min(count - done, chunk));
        MPI_Status st;
        // The file pointer advances with each read, so no offset is passed. 200,000,000 r8
        // elements take two requests: 134,217,728, then 65,782,272.
        m::ierr = MPI_File_read(fid, buf + done, want, type, &st);
        if (m::ierr != MPI_SUCCESS) {
            const std::string why = mpi_error_text(m::ierr);
            MPI_File_close(&fid);
            kstr::fatal(kstr::text("ERROR: cannot read file ", name, ": ", why));
        }
        int got = 0;
        MPI_Get_count(&st, type, &got);
        if (got == MPI_UNDEFINED) got = 0;  // a partial element only: the file ends here
        done += got;
        if (got < want) break;  // end of file
    }
    m::ierr = MPI_File_close(&fid);
    if (m::ierr != MPI_SUCCESS) kstr::fatal(kstr::text("ERROR: cannot close file ", name, ": ",
                                                       mpi_error_text(m::ierr)));
    if (done < count)
        kstr::fatal(kstr::text("ERROR: file ", name, " holds ", done, " elements, fewer than the ", count,
                               " of the array"));
}

}  // namespace

namespace detail {

template <class T, int R>
void read_self(FileName f, View<T, R> a, const std::array<i4, R>& n) {
    const std::string name = module_io::trimmed_name(f);
    const i8 count = element_count<R>(n, name);
    const View<T, R> v = module_io::detail::leading(a, n, name);
    if (v.contiguous()) {
        read_whole(name, v.p, count);
    } else {
        // Reading straight into a view with gaps would overwrite the elements between its own.
        std::unique_ptr<T[]> buf(new T[static_cast<std::size_t>(count)]);
        read_whole(name, buf.get(), count);
        module_io::detail::scatter(v, buf.get());
    }
}

// Needs the buffer even for a contiguous array, since stored elements are 2 bytes and the array's
// are 4.
template <int R>
void read_self_dfor(FileName f, View<r4, R> a, const std::array<i4, R>& n, r4 c) {
    const std::string name = module_io::trimmed_name(f);
    const i8 count = element_count<R>(n, name);
    const View<r4, R> v = module_io::detail::leading(a, n, name);
    std::unique_ptr<i2[]> buf(new i2[static_cast<std::size_t>(count)]);
    read_whole(name, buf.get(), count);  // closed before the conversion
    const module_io::DforScale sc = module_io::dfor_scale(c);
    const i2* q = buf.get();
    // q is captured by reference so it moves on with each element; the visiting order must
    // therefore be the file's. With c = 2 a stored 1234 becomes 12.34.
    module_io::detail::for_each_cm(v, [&q, sc](r4& x) { x = module_io::dfor_i2tor4(*q++, sc); });
}

// The header only declares the templates, so a type or rank not instantiated here fails at link
// time.
#define KSTR_SELF(T)                                                                  \
    template void read_self<T, 1>(FileName, View<T, 1>, const std::array<i4, 1>&);    \
    template void read_self<T, 2>(FileName, View<T, 2>, const std::array<i4, 2>&);    \
    template void read_self<T, 3>(FileName, View<T, 3>, const std::array<i4, 3>&);    \
    template void read_self<T, 4>(FileName, View<T, 4>, const std::array<i4, 4>&);
KSTR_SELF(i2)
KSTR_SELF(i4)
KSTR_SELF(r4)
KSTR_SELF(r8)
#undef KSTR_SELF
template void read_self_dfor<1>(FileName, View<r4, 1>, const std::array<i4, 1>&, r4);
template void read_self_dfor<2>(FileName, View<r4, 2>, const std::array<i4, 2>&, r4);
template void read_self_dfor<3>(FileName, View<r4, 3>, const std::array<i4, 3>&, r4);
template void read_self_dfor<4>(FileName, View<r4, 4>, const std::array<i4, 4>&, r4);

}  // namespace detail

}  // namespace module_kstr_io
