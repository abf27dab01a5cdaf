// Machinery shared by the geometry-file families of module_acquisition2d and
// module_acquisition3d: the file-type switch, sequential record files (binary
// records of 4-byte little-endian fields, or free-form text records), fixed-
// width text fields, and one gather engine driven by a family layout:
// whole-file reading, collective reading, writing, one-gather files, gather
// index files and the hand-out of a process's own gathers.
//
// A family layout L is a struct with
//   using record = ...;                      the geometry record
//   static constexpr int reclen;             binary record length in bytes
//   static constexpr auto fields;            tuple of fld(&record::x, sep, width, decimals)
//                                            in file order; the first is &record::proid;
//                                            finite(fld(...), key) marks a real refused
//                                            unless finite when read
//   static constexpr auto gather_values;     per-gather Array1 members besides proid and ng
//   static constexpr auto trace_values;      per-trace Array2 members (ngmax, npro)
//   static constexpr auto bcast;             every array in broadcast order
//   static constexpr auto gather_probe;      member whose presence means `all` holds the
//   static constexpr auto trace_probe;       per-gather / per-trace values (or nullptr)
// Binary field k lies at byte 4k of its record; a text field is `sep` blanks
// then the value in `width` characters (`decimals` for reals).
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kstr_base.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"

namespace module_acquisition_common {

using kstr::i4;
using kstr::i8;
using kstr::r4;
template <class T> using Array1 = kstr::Array1<T>;
template <class T> using Array2 = kstr::Array2<T>;
// A file name or file type as the caller holds it: a string or a blank-padded text.
using FileName = module_io::FileName;

// ngmax of a record without gathers: the maximum of an empty list.
inline constexpr i4 no_gathers_ngmax = std::numeric_limits<i4>::min();
// Only the first records of a file up to this count are used.
inline constexpr i8 max_records = 1000000000;

// True exactly when filetype is "ASCII" (trailing blanks ignored).
bool get_isascii(FileName filetype);
// The name without its trailing blanks (and NUL padding); leading blanks stay.
std::string file_name(FileName file);

// ---------------------------------------------------------------------------
// Fixed-width text fields: right-aligned, a value too wide for its field is
// written as `width` asterisks.
struct text_fmt {
    int sep;       // leading blanks
    int width;
    int decimals;  // reals: digits after the point
};
void put_int(std::string& line, i8 v, int width);
void put_fixed(std::string& line, r4 v, int width, int decimals);

// One field value of a record, as its 4 bytes.
using word = std::uint32_t;
template <class T>
inline T decode(word w) {
    static_assert(sizeof(T) == 4);
    return std::bit_cast<T>(w);
}
template <class T>
inline word encode(T v) {
    static_assert(sizeof(T) == 4);
    return std::bit_cast<word>(v);
}

// Sequential reader of fixed records: binary (reclen bytes, the values in
// its leading 4-byte fields) or free-form text (a record starts on a new line
// and takes the next n values; the rest of its last line is skipped).  The
// form comes from filetype; a binary file that is not a whole number of
// records is fatal, naming the file and the file type (a text file read as
// binary because its type is not exactly "ASCII" is caught here).  A text
// record is whole or fatal, naming the file and the line: the file may not
// end inside a record, and a record continued on a later line must end with
// that line (more values there mean that its first line was cut short).  Only
// a regular file is read.  The file is held by a scoped handle, so a refusal
// anywhere, its constructor included, closes it.
class record_reader {
public:
    record_reader(std::string name, FileName filetype, int reclen);
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    // Reads the next record of n values (is_int[k]: value k is an integer)
    // into w[0..n-1].  False at the end of the file: the text holds no further
    // value, or the binary record lies (partly) beyond the end.  A text value
    // that is not a number and an incomplete text record are fatal.
    bool next(int n, const bool* is_int, word* w);
    void rewind();
    const std::string& name() const { return name_; }
    // Bytes of the file when it is a regular file, else -1.
    i8 size() const { return size_; }
    // Least bytes that `records` records of `values` values take: binary reclen
    // each; text two per value (the value and the blank, comma or line end
    // after it).  Saturates at the largest i8 instead of overflowing.
    i8 least_bytes(i8 records, int values) const;
    // Whether the file can hold records that take `bytes` (a sum of
    // least_bytes; a text may lack its last line end).  A file of unknown size
    // holds anything.
    bool holds(i8 bytes) const;

private:
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    bool next_text(int n, const bool* is_int, word* w);
    bool next_binary(int n, word* w);
    void check_stream();
    void check_whole_records(FileName filetype);
    [[noreturn]] void cut_record(i8 start, int got, int n) const;
    // After the last value of a record that began on an earlier line: the
    // rest of the line holds no value.
    void end_continued_record(int c, i8 start, int on_first, int n);

    std::string name_;
    bool ascii_;
    int reclen_;
    i8 size_ = -1;
    std::unique_ptr<char[]> vbuf_;  // outlives the stream that buffers in it
    std::unique_ptr<std::FILE, closer> f_;
    bool line_open_ = false;  // text: the last record ended inside its line
    i8 line_ = 1;             // text: the line of the next character
    std::string tok_;
    std::vector<unsigned char> rec_;
};

// Writer of fixed records; the file is created or replaced.
class record_writer {
public:
    record_writer(std::string name, bool ascii, int reclen);
    record_writer(const record_writer&) = delete;
    record_writer& operator=(const record_writer&) = delete;

    bool ascii() const { return ascii_; }
    const std::string& name() const { return name_; }
    // Text: one line (the line feed is added).
    void line(const std::string& s);
    // Binary: n values into the leading fields of one record, the rest zero.
    void binary(int n, const word* w);
    // Closes the file; a failed write or close is fatal.
    void close();

private:
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void put(const void* p, std::size_t n);

    std::string name_;
    bool ascii_;
    int reclen_;
    std::unique_ptr<char[]> vbuf_;  // outlives the stream that buffers in it
    std::unique_ptr<std::FILE, closer> f_;
    std::vector<unsigned char> rec_;
    std::string line_;
};

// Barrier on MPI_COMM_WORLD (return code in module_kstr_mpi::ierr).
void barrier();
// Broadcast from rank 0 of the leading n (n1 by n2) elements of an array.
void bcast_array(Array1<i4>& a, i4 n);
void bcast_array(Array1<r4>& a, i4 n);
void bcast_array(Array2<i4>& a, i4 n1, i4 n2);
void bcast_array(Array2<r4>& a, i4 n1, i4 n2);

// ---------------------------------------------------------------------------
// Memory of a record.  Its per-trace arrays are dense, ngmax rows for every
// gather, so one long gather among short ones sizes every column: a reader
// computes the bytes from the counts and refuses them before allocating.

// Bytes a geometry record may take: KESTRUNE_MAX_RECORD_BYTES when set (a
// decimal byte count; anything else is fatal), else the physical memory; -1
// when neither is known.
i8 record_memory_limit();
// Fatal when a record of `bytes` exceeds record_memory_limit(), naming the
// file, the counts (`shape`) and the bytes.
void check_record_bytes(i8 bytes, const std::string& shape, const std::string& name);
// "npro N gathers of up to ngmax M traces".
std::string gather_shape(i4 npro, i4 ngmax);

namespace detail {
// Sums and products of counts that saturate at the largest i8 (arguments >= 0).
i8 sat_add(i8 a, i8 b);
i8 sat_mul(i8 a, i8 b);
// Bytes of `per_gather` arrays of npro 4-byte values and `per_trace` arrays of
// rows by npro (counts below zero count as zero), saturated.
i8 record_bytes(int per_gather, i4 npro, int per_trace, i4 rows);
}  // namespace detail

// ---------------------------------------------------------------------------
// Gather index files: one record (id, trace count) per gather.  Every complete
// record is one gather.
void read_coordfile_all_core(FileName file, FileName filetype, i4& npro, Array1<i4>& proid, i4& ngmax,
                             Array1<i4>& ng, i4& ng_total);
void write_coordfile_all_core(FileName file, FileName filetype, i4 npro, kstr::View<const i4, 1> proid,
                              kstr::View<const i4, 1> ng);

// Maximum and sum of ng(1..n) (no_gathers_ngmax and 0 for n <= 0); a sum
// beyond 32 bits is fatal, naming `what`.
void gather_counts(const i4* ng, i4 n, i4& ngmax, i4& ng_total, const std::string& what);

// ---------------------------------------------------------------------------
// Topography: depths to surface rows npml + trunc(d/dx) + 1.
// Reads count depths (4-byte little-endian floats) from the start of the file;
// false when the file cannot be opened; fewer bytes than count*4 is fatal.
bool read_depths(const std::string& name, i8 count, std::vector<r4>& depth);
// Surface row of depth d; fatal (naming the file) for a depth that is not
// finite or a row outside 1..max_row.
i4 surface_row(r4 d, r4 dx, i4 npml, i8 max_row, const std::string& name);
// Row of the flat surface at z0 taken when the topography file cannot be
// opened: any row is accepted (the surface may lie above or below the grid);
// fatal only when z0/dx is not finite or the row leaves 32 bits.
i4 flat_surface_row(r4 z0, r4 dx, i4 npml, const std::string& name);
// Fatal unless dx is finite and positive and npml >= 0; gives the last row
// allowed: nz + 2*npml when nz is given, else the 32-bit limit.
i8 check_topo_args(const std::string& name, r4 dx, i4 npml, const i4* nz);

// ===========================================================================
// Gather engine.

template <class M>
struct field {
    M m;
    text_fmt fmt;
    const char* finite = nullptr;  // a real that must be finite when read, named by this key
};
template <class M>
constexpr field<M> fld(M m, int sep, int width, int decimals = 0) {
    return {m, {sep, width, decimals}};
}
// The field with its values refused on reading unless finite (positions,
// depths, angles, delays and polarities, which the propagators and tables
// use; the carried times t and tg are not marked).
template <class M>
constexpr field<M> finite(field<M> f, const char* key) {
    f.finite = key;
    return f;
}

namespace detail {

template <class M> struct member;
template <class R, class T>
struct member<kstr::Array1<T> R::*> {
    using elem = T;
    static constexpr bool per_trace = false;
};
template <class R, class T>
struct member<kstr::Array2<T> R::*> {
    using elem = T;
    static constexpr bool per_trace = true;
};
template <class F>
using field_member = member<std::remove_cvref_t<decltype(std::declval<F>().m)>>;

template <class Tuple, class F>
void each(const Tuple& t, F&& f) {
    std::apply([&](const auto&... x) { (f(x), ...); }, t);
}

template <class L>
inline constexpr int nfields = static_cast<int>(std::tuple_size_v<std::remove_cvref_t<decltype(L::fields)>>);

template <class L>
constexpr std::array<bool, nfields<L>> int_fields() {
    std::array<bool, nfields<L>> a{};
    int k = 0;
    std::apply([&](const auto&... f) { ((a[k++] = std::is_same_v<typename field_member<decltype(f)>::elem, i4>), ...); },
               L::fields);
    return a;
}

template <class R, class P>
bool present(const R& r, P probe) {
    if constexpr (std::is_same_v<P, std::nullptr_t>) {
        return false;
    } else {
        return (r.*probe).allocated();
    }
}

// Record values of trace i of gather j into the record / out of it.
template <class L>
void store(typename L::record& r, const word* w, i8 i, i8 j) {
    int k = 0;
    each(L::fields, [&](const auto& f) {
        using MT = field_member<decltype(f)>;
        const auto v = decode<typename MT::elem>(w[k++]);
        if constexpr (MT::per_trace) (r.*(f.m))(i, j) = v;
        else (r.*(f.m))(j) = v;
    });
}
template <class L>
void load(const typename L::record& r, word* w, i8 i, i8 j) {
    int k = 0;
    each(L::fields, [&](const auto& f) {
        using MT = field_member<decltype(f)>;
        if constexpr (MT::per_trace) w[k++] = encode((r.*(f.m))(i, j));
        else w[k++] = encode((r.*(f.m))(j));
    });
}

// `where` names the record: "record 7 (gather 2)", "source 3 of gather 1".
[[noreturn]] void not_finite(const char* key, r4 v, const std::string& where, const std::string& name);
std::string record_place(i8 record, i8 gather);

// A record as read: every value of a field marked finite must be.  `where()`
// names the record, built only for the message.
template <class L, class Where>
void check_finite_at(const word* w, Where&& where, const std::string& name) {
    int k = 0;
    each(L::fields, [&](const auto& f) {
        if (f.finite && !std::isfinite(decode<r4>(w[k]))) not_finite(f.finite, decode<r4>(w[k]), where(), name);
        ++k;
    });
}
// Record `record` of gather `gather` (0: a list without gathers).
template <class L>
void check_finite(const word* w, i8 record, i8 gather, const std::string& name) {
    check_finite_at<L>(w, [&] { return record_place(record, gather); }, name);
}

// Bytes of the record of a family layout with npro gathers of up to ngmax traces.
template <class L>
i8 trace_record_bytes(i4 npro, i4 ngmax) {
    constexpr int gathers = 2 + static_cast<int>(std::tuple_size_v<std::remove_cvref_t<decltype(L::gather_values)>>);
    constexpr int traces = static_cast<int>(std::tuple_size_v<std::remove_cvref_t<decltype(L::trace_values)>>);
    return record_bytes(gathers, npro, traces, ngmax);
}

// A field written with no separator after the one before must keep a leading
// blank, else the two run together and the line no longer reads back as the
// values written: fatal, naming the file.
void check_joined_field(const std::string& line, std::size_t at, int field, const std::string& name);

template <class L>
void put_record(record_writer& out, const word* w) {
    if (!out.ascii()) {
        out.binary(nfields<L>, w);
        return;
    }
    std::string s;
    int k = 0;
    each(L::fields, [&](const auto& f) {
        using MT = field_member<decltype(f)>;
        s.append(static_cast<std::size_t>(f.fmt.sep), ' ');
        const std::size_t at = s.size();
        if constexpr (std::is_same_v<typename MT::elem, i4>) put_int(s, decode<i4>(w[k]), f.fmt.width);
        else put_fixed(s, decode<r4>(w[k]), f.fmt.width, f.fmt.decimals);
        if (k > 0 && f.fmt.sep == 0) check_joined_field(s, at, k, out.name());
        ++k;
    });
    out.line(s);
}

// proid, ng and the per-gather arrays with npro elements, the per-trace
// arrays with max(ngmax, 0) rows and npro columns, all zero.
template <class L>
void create(typename L::record& r, i4 npro, i4 ngmax) {
    r.proid.allocate(npro);
    r.ng.allocate(npro);
    each(L::gather_values, [&](auto m) { (r.*m).allocate(npro); });
    each(L::trace_values, [&](auto m) { (r.*m).allocate(std::max(ngmax, 0), npro); });
}

// `where` is what the message names: "file <name>" or the operation.
[[noreturn]] void short_array(const std::string& what, const std::string& where, i8 have, i8 need);
[[noreturn]] void gather_too_long(i8 j, i8 ng, i8 rows, const std::string& name);

// Before writing gathers 1..npro (or gather 1 alone): every array holds what
// the counts address.
template <class L>
void check_for_write(const typename L::record& r, i4 npro, const std::string& name) {
    if (npro <= 0) return;
    const std::string where = "file " + name;
    if (r.proid.size() < npro) short_array("proid", where, r.proid.size(), npro);
    if (r.ng.size() < npro) short_array("ng", where, r.ng.size(), npro);
    each(L::gather_values, [&](auto m) {
        if ((r.*m).size() < npro) short_array("a per-gather array", where, (r.*m).size(), npro);
    });
    for (i4 j = 1; j <= npro; ++j) {
        const i4 n = r.ng(j);
        if (n <= 0) continue;
        each(L::trace_values, [&](auto m) {
            const auto& a = r.*m;
            if (!a.allocated() || a.size(2) < j || a.size(1) < n) gather_too_long(j, n, a.size(1), name);
        });
    }
}

}  // namespace detail

// A family layout that sets `distinct_ids = true` names every gather by its
// id (per-gather data files are named from it): one id in two separate runs
// of records is refused.
template <class L>
inline constexpr bool distinct_gather_ids = [] {
    if constexpr (requires { L::distinct_ids; }) return L::distinct_ids;
    else return false;
}();
[[noreturn]] void repeated_gather_id(i4 id, i8 first, i8 again, i8 record, const std::string& name);

// A geometry file without a gather (or entry, or plane wave: `what`) is
// refused, naming the file: a survey of nothing would run and image nothing.
[[noreturn]] void no_gathers(const std::string& name, const char* what,
                             const char* why = "it is empty or holds no complete record");

// Resets a record: every array released, every count 0.
template <class R>
void reset(R& r) {
    r = R{};
}

// Whole-file reading: gathers are the runs of equal ids, in file order.
template <class L>
void read_gathers(FileName file, FileName filetype, typename L::record& r) {
    constexpr int N = detail::nfields<L>;
    static constexpr auto is_int = detail::int_fields<L>();
    reset(r);
    record_reader in(file_name(file), filetype, L::reclen);
    std::array<word, N> w{};
    // Gathers and their trace counts in one pass.
    std::vector<i4> runs;
    std::unordered_map<i4, i8> first_run;  // families whose gather ids name one gather each
    i4 cur = 0;
    for (i8 k = 0; k < max_records && in.next(N, is_int.data(), w.data()); ++k) {
        const i4 id = decode<i4>(w[0]);
        if (runs.empty() || id != cur) {
            runs.push_back(1);
            cur = id;
            if constexpr (distinct_gather_ids<L>) {
                const auto [it, fresh] = first_run.try_emplace(id, static_cast<i8>(runs.size()));
                if (!fresh) repeated_gather_id(id, it->second, static_cast<i8>(runs.size()), k + 1, in.name());
            }
        } else {
            ++runs.back();
        }
        detail::check_finite<L>(w.data(), k + 1, static_cast<i8>(runs.size()), in.name());
    }
    if (runs.empty()) no_gathers(in.name(), "gather");
    const i4 npro = static_cast<i4>(runs.size());
    i4 ngmax, ng_total;
    gather_counts(runs.data(), npro, ngmax, ng_total, "file " + in.name());
    check_record_bytes(detail::trace_record_bytes<L>(npro, ngmax), gather_shape(npro, ngmax), in.name());
    const kstr::alloc_scope scope("the geometry record of ", gather_shape(npro, ngmax));
    r.npro = npro;
    r.ngmax = ngmax;
    r.ng_total = ng_total;
    detail::create<L>(r, r.npro, 0);
    for (i4 j = 1; j <= r.npro; ++j) r.ng(j) = runs[static_cast<std::size_t>(j - 1)];
    if (r.npro == 0) return;
    detail::each(L::trace_values, [&](auto m) { (r.*m).allocate(r.ngmax, r.npro); });
    in.rewind();
    for (i4 j = 1; j <= r.npro; ++j)
        for (i4 i = 1; i <= r.ng(j); ++i) {
            if (!in.next(N, is_int.data(), w.data())) return;
            detail::store<L>(r, w.data(), i, j);
        }
}

// Collective reading: rank 0 reads, every process ends with its record.
template <class L>
void read_gathers_mpi(FileName file, FileName filetype, typename L::record& r) {
    reset(r);
    if (module_kstr_mpi::rank == 0) read_gathers<L>(file, filetype, r);
    barrier();
    module_kstr_mpi::mpi_bcast_i4_3i(r.npro, r.ngmax, r.ng_total);
    if (module_kstr_mpi::rank != 0) {
        check_record_bytes(detail::trace_record_bytes<L>(r.npro, r.ngmax), gather_shape(r.npro, r.ngmax),
                           file_name(file));
        const kstr::alloc_scope scope("the geometry record of ", gather_shape(r.npro, r.ngmax));
        detail::create<L>(r, r.npro, r.ngmax);
    }
    barrier();
    const i4 rows = std::max(r.ngmax, 0);
    detail::each(L::bcast, [&](auto m) {
        auto& a = r.*m;
        if constexpr (detail::member<decltype(m)>::per_trace) bcast_array(a, rows, r.npro);
        else bcast_array(a, r.npro);
    });
}

// Lists of single entries (eikonal sources): every record is one entry, no
// grouping; the layout's fields are all Array1 members with `n` elements.
template <class L>
void read_entries(FileName file, FileName filetype, typename L::record& r) {
    constexpr int N = detail::nfields<L>;
    static constexpr auto is_int = detail::int_fields<L>();
    reset(r);
    record_reader in(file_name(file), filetype, L::reclen);
    std::array<word, N> w{};
    i8 count = 0;
    while (count < max_records && in.next(N, is_int.data(), w.data())) {
        ++count;
        detail::check_finite<L>(w.data(), count, 0, in.name());
    }
    if (count == 0) no_gathers(in.name(), "entry");
    r.n = static_cast<i4>(count);
    check_record_bytes(detail::record_bytes(N, r.n, 0, 0), kstr::text("n ", r.n, " entries"), in.name());
    detail::each(L::fields, [&](const auto& f) { (r.*(f.m)).allocate(r.n); });
    in.rewind();
    for (i4 k = 1; k <= r.n; ++k) {
        if (!in.next(N, is_int.data(), w.data())) return;
        detail::store<L>(r, w.data(), 1, k);
    }
}

template <class L>
void read_entries_mpi(FileName file, FileName filetype, typename L::record& r) {
    reset(r);
    if (module_kstr_mpi::rank == 0) read_entries<L>(file, filetype, r);
    barrier();
    module_kstr_mpi::mpi_bcast_i4_1i(r.n);
    if (module_kstr_mpi::rank != 0) detail::each(L::fields, [&](const auto& f) { (r.*(f.m)).allocate(r.n); });
    barrier();
    detail::each(L::bcast, [&](auto m) { bcast_array(r.*m, r.n); });
}

// Writes gathers 1..npro, one record per trace.
template <class L>
void write_gathers(FileName file, FileName filetype, const typename L::record& r) {
    const std::string name = file_name(file);
    detail::check_for_write<L>(r, r.npro, name);
    record_writer out(name, get_isascii(filetype), L::reclen);
    std::array<word, detail::nfields<L>> w{};
    for (i4 j = 1; j <= r.npro; ++j)
        for (i4 i = 1; i <= r.ng(j); ++i) {
            detail::load<L>(r, w.data(), i, j);
            detail::put_record<L>(out, w.data());
        }
    out.close();
}

[[noreturn]] void no_first_gather(const std::string& name);
[[noreturn]] void single_short(const std::string& name, i8 got, i8 n);
[[noreturn]] void single_too_small(const std::string& name, i8 size, i8 n);

// One-gather reading into gather 1; the caller sets ng(1).
template <class L>
void read_single(FileName file, FileName filetype, typename L::record& r) {
    constexpr int N = detail::nfields<L>;
    static constexpr auto is_int = detail::int_fields<L>();
    const std::string name = file_name(file);
    if (r.proid.size() < 1 || r.ng.size() < 1) no_first_gather(name);
    const i4 n = std::max(r.ng(1), 0);
    record_reader in(name, filetype, L::reclen);
    if (!in.holds(in.least_bytes(n, N))) single_too_small(name, in.size(), n);
    detail::each(L::trace_values, [&](auto m) { (r.*m).allocate(n, 1); });
    detail::each(L::gather_values, [&](auto m) { (r.*m).allocate(1); });
    std::array<word, N> w{};
    for (i4 k = 1; k <= n; ++k) {
        if (!in.next(N, is_int.data(), w.data())) single_short(name, k - 1, n);
        detail::check_finite<L>(w.data(), k, 1, name);
        detail::store<L>(r, w.data(), k, 1);
    }
}

// One-gather writing of gather 1.
template <class L>
void write_single(FileName file, FileName filetype, const typename L::record& r) {
    const std::string name = file_name(file);
    if (r.proid.size() < 1 || r.ng.size() < 1) no_first_gather(name);
    detail::check_for_write<L>(r, 1, name);
    record_writer out(name, get_isascii(filetype), L::reclen);
    std::array<word, detail::nfields<L>> w{};
    for (i4 k = 1; k <= r.ng(1); ++k) {
        detail::load<L>(r, w.data(), k, 1);
        detail::put_record<L>(out, w.data());
    }
    out.close();
}

// Gather index reading of a family record: reset, then proid, ng and counts.
template <class R>
void read_index(FileName file, FileName filetype, R& r) {
    reset(r);
    read_coordfile_all_core(file, filetype, r.npro, r.proid, r.ngmax, r.ng, r.ng_total);
}

template <class R>
void read_index_mpi(FileName file, FileName filetype, R& r) {
    reset(r);
    if (module_kstr_mpi::rank == 0) read_index(file, filetype, r);
    barrier();
    module_kstr_mpi::mpi_bcast_i4_3i(r.npro, r.ngmax, r.ng_total);
    if (module_kstr_mpi::rank != 0) {
        r.proid.allocate(r.npro);
        r.ng.allocate(r.npro);
    }
    barrier();
    bcast_array(r.proid, r.npro);
    bcast_array(r.ng, r.npro);
}

template <class R>
void write_index(FileName file, FileName filetype, const R& r) {
    write_coordfile_all_core(file, filetype, r.npro, r.proid, r.ng);
}

namespace detail {
// Fatal unless list(1..n) are positions in 1..npro of a record that holds
// proid and ng for its npro gathers.
void check_list(i4 n, kstr::View<const i4, 1> list, i4 npro, i8 nproid, i8 nng);
[[noreturn]] void source_gather_too_long(i4 pos, i8 ng, i8 rows, i8 cols);
}  // namespace detail

// Hand-out: mine receives the gathers all(list(1..n)), in list order.
template <class L>
void assign(const typename L::record& all, typename L::record& mine, i4 n, kstr::View<const i4, 1> list) {
    detail::check_list(n, list, all.npro, all.proid.size(), all.ng.size());
    const bool gathers = detail::present(all, L::gather_probe);
    const bool traces = detail::present(all, L::trace_probe);
    if (gathers)
        detail::each(L::gather_values, [&](auto m) {
            if ((all.*m).size() < all.npro) detail::short_array("a per-gather array", "the hand-out", (all.*m).size(), all.npro);
        });
    if (traces)
        for (i4 i = 1; i <= n; ++i) {
            const i4 p = list(i), c = all.ng(p);
            if (c <= 0) continue;
            detail::each(L::trace_values, [&](auto m) {
                const auto& a = all.*m;
                if (!a.allocated() || a.size(2) < p || a.size(1) < c) detail::source_gather_too_long(p, c, a.size(1), a.size(2));
            });
        }

    mine.npro = n;
    mine.proid.allocate(n);
    mine.ng.allocate(n);
    for (i4 i = 1; i <= n; ++i) {
        mine.proid(i) = all.proid(list(i));
        mine.ng(i) = all.ng(list(i));
    }
    if (gathers)
        detail::each(L::gather_values, [&](auto m) {
            auto& a = mine.*m;
            a.allocate(n);
            for (i4 i = 1; i <= n; ++i) a(i) = (all.*m)(list(i));
        });
    gather_counts(mine.ng.data(), n, mine.ngmax, mine.ng_total, "the hand-out");
    if (!traces) return;
    detail::each(L::trace_values, [&](auto m) {
        auto& a = mine.*m;
        const auto& b = all.*m;
        a.allocate(std::max(mine.ngmax, 0), n);
        for (i4 i = 1; i <= n; ++i) {
            const i4 c = mine.ng(i);
            if (c > 0) std::memcpy(&a(1, i), &b(1, list(i)), static_cast<std::size_t>(c) * sizeof(a(1, i)));
        }
    });
}


// ===========================================================================
// Multisource files: a header with the gather count, one record per gather
// (id, source count, receiver count), then every source and every receiver,
// gather after gather.  A multisource layout M holds
//   using record = ...;
//   static constexpr int reclen;           binary record length (20 or 24)
//   struct src { fields of the source records: sid, x, (y,) z, delay, polarity };
//   struct rcv { fields of the receiver records: gid, x, (y,) z, tg };
// Every read must find all the records that the counts announce.

namespace detail {
[[noreturn]] void ms_short(const std::string& name, const std::string& what);
// The file is too small for what its counts announce (`what`), needing `need` bytes.
[[noreturn]] void ms_too_big(const record_reader& in, i8 need, const std::string& what);
[[noreturn]] void ms_no_memory(const std::string& name);
// Maximum and sum of v(1..n) without the 32-bit total check (nsrc).
i4 max_of(const i4* v, i4 n);
i8 positive_sum(const i4* v, i4 n);
void put_count(std::string& s, i8 v, int width);

template <class M>
void ms_create_sources(typename M::record& r, i4 rows, i4 cols) {
    each(M::src::fields, [&](const auto& f) { (r.*(f.m)).allocate(std::max(rows, 0), std::max(cols, 0)); });
}
template <class M>
void ms_create_receivers(typename M::record& r, i4 rows, i4 cols) {
    each(M::rcv::fields, [&](const auto& f) { (r.*(f.m)).allocate(std::max(rows, 0), std::max(cols, 0)); });
}

// Reads the sources then the receivers of gathers 1..ncol (column g) after
// the records already taken.
template <class M>
void ms_read_members(record_reader& in, typename M::record& r, i4 ncol) {
    constexpr int NS = nfields<typename M::src>;
    constexpr int NR = nfields<typename M::rcv>;
    static constexpr auto src_int = int_fields<typename M::src>();
    static constexpr auto rcv_int = int_fields<typename M::rcv>();
    std::array<word, NS> ws{};
    std::array<word, NR> wr{};
    for (i4 g = 1; g <= ncol; ++g)
        for (i4 k = 1; k <= r.nsrc(g); ++k) {
            if (!in.next(NS, src_int.data(), ws.data()))
                ms_short(in.name(), kstr::text("source ", k, " of gather ", g));
            check_finite_at<typename M::src>(ws.data(), [&] { return kstr::text("source ", k, " of gather ", g); },
                                             in.name());
            store<typename M::src>(r, ws.data(), k, g);
        }
    for (i4 g = 1; g <= ncol; ++g)
        for (i4 k = 1; k <= r.ng(g); ++k) {
            if (!in.next(NR, rcv_int.data(), wr.data()))
                ms_short(in.name(), kstr::text("receiver ", k, " of gather ", g));
            check_finite_at<typename M::rcv>(wr.data(), [&] { return kstr::text("receiver ", k, " of gather ", g); },
                                             in.name());
            store<typename M::rcv>(r, wr.data(), k, g);
        }
}

template <class M>
void ms_write_members(record_writer& out, const typename M::record& r, i4 ncol) {
    std::array<word, nfields<typename M::src>> ws{};
    std::array<word, nfields<typename M::rcv>> wr{};
    for (i4 g = 1; g <= ncol; ++g)
        for (i4 k = 1; k <= r.nsrc(g); ++k) {
            load<typename M::src>(r, ws.data(), k, g);
            put_record<typename M::src>(out, ws.data());
        }
    for (i4 g = 1; g <= ncol; ++g)
        for (i4 k = 1; k <= r.ng(g); ++k) {
            load<typename M::rcv>(r, wr.data(), k, g);
            put_record<typename M::rcv>(out, wr.data());
        }
}

// Before writing gathers 1..ncol: the counts address only what the arrays hold.
template <class M>
void ms_check_for_write(const typename M::record& r, i4 ncol, const std::string& name) {
    if (ncol <= 0) return;
    const std::string where = "file " + name;
    if (r.nsrc.size() < ncol) short_array("nsrc", where, r.nsrc.size(), ncol);
    if (r.ng.size() < ncol) short_array("ng", where, r.ng.size(), ncol);
    for (i4 g = 1; g <= ncol; ++g) {
        if (r.nsrc(g) > 0)
            each(M::src::fields, [&](const auto& f) {
                const auto& a = r.*(f.m);
                if (!a.allocated() || a.size(2) < g || a.size(1) < r.nsrc(g)) gather_too_long(g, r.nsrc(g), a.size(1), name);
            });
        if (r.ng(g) > 0)
            each(M::rcv::fields, [&](const auto& f) {
                const auto& a = r.*(f.m);
                if (!a.allocated() || a.size(2) < g || a.size(1) < r.ng(g)) gather_too_long(g, r.ng(g), a.size(1), name);
            });
    }
}

// Bytes of a multisource record and its counts as a message names them.
template <class M>
i8 ms_record_bytes(i4 npro, i4 nsmax, i4 ngmax) {
    return sat_add(record_bytes(3, npro, nfields<typename M::src>, nsmax),
                   record_bytes(0, npro, nfields<typename M::rcv>, ngmax));
}
std::string ms_shape(i4 npro, i4 nsmax, i4 ngmax);

// Counts read from a multisource file: none below zero, and the sources and
// receivers they announce (after the records of `head` bytes) within the file.
void ms_check_count(const record_reader& in, i4 v, const char* key, const std::string& where);
template <class M>
void ms_check_members(const record_reader& in, i8 head, i8 sources, i8 receivers) {
    const i8 need = sat_add(head, sat_add(in.least_bytes(sources, nfields<typename M::src>),
                                          in.least_bytes(receivers, nfields<typename M::rcv>)));
    if (!in.holds(need))
        ms_too_big(in, need, kstr::text(sources, " sources and ", receivers, " receivers"));
}
}  // namespace detail

template <class M>
void read_ms(FileName file, FileName filetype, typename M::record& r) {
    static constexpr bool int3[3] = {true, true, true};
    reset(r);
    record_reader in(file_name(file), filetype, M::reclen);
    word w[3];
    if (!in.next(1, int3, w)) detail::ms_short(in.name(), "the header");
    const i4 npro = decode<i4>(w[0]);
    detail::ms_check_count(in, npro, "npro", "the header");
    if (npro == 0) no_gathers(in.name(), "gather", "its header gives npro = 0");
    const i8 head = detail::sat_add(in.least_bytes(1, 1), in.least_bytes(npro, 3));
    if (!in.holds(head)) detail::ms_too_big(in, head, kstr::text(npro, " gathers"));
    try {
        r.npro = npro;
        r.proid.allocate(npro);
        r.nsrc.allocate(npro);
        r.ng.allocate(npro);
        for (i4 g = 1; g <= npro; ++g) {
            const std::string where = kstr::text("the record of gather ", g);
            if (!in.next(3, int3, w)) detail::ms_short(in.name(), where);
            r.proid(g) = decode<i4>(w[0]);
            r.nsrc(g) = decode<i4>(w[1]);
            r.ng(g) = decode<i4>(w[2]);
            detail::ms_check_count(in, r.nsrc(g), "nsrc", where);
            detail::ms_check_count(in, r.ng(g), "ng", where);
        }
        r.nsmax = detail::max_of(r.nsrc.data(), npro);
        gather_counts(r.ng.data(), npro, r.ngmax, r.ng_total, "file " + in.name());
        detail::ms_check_members<M>(in, head, detail::positive_sum(r.nsrc.data(), npro),
                                    detail::positive_sum(r.ng.data(), npro));
        check_record_bytes(detail::ms_record_bytes<M>(npro, r.nsmax, r.ngmax), detail::ms_shape(npro, r.nsmax, r.ngmax),
                           in.name());
        detail::ms_create_sources<M>(r, r.nsmax, npro);
        detail::ms_create_receivers<M>(r, r.ngmax, npro);
    } catch (const std::bad_alloc&) {
        detail::ms_no_memory(in.name());
    }
    detail::ms_read_members<M>(in, r, npro);
}

template <class M>
void read_ms_mpi(FileName file, FileName filetype, typename M::record& r) {
    reset(r);
    if (module_kstr_mpi::rank == 0) read_ms<M>(file, filetype, r);
    barrier();
    module_kstr_mpi::mpi_bcast_i4_4i(r.npro, r.nsmax, r.ngmax, r.ng_total);
    if (module_kstr_mpi::rank != 0) {
        check_record_bytes(detail::ms_record_bytes<M>(r.npro, r.nsmax, r.ngmax),
                           detail::ms_shape(r.npro, r.nsmax, r.ngmax), file_name(file));
        r.proid.allocate(r.npro);
        r.nsrc.allocate(r.npro);
        r.ng.allocate(r.npro);
        detail::ms_create_sources<M>(r, r.nsmax, r.npro);
        detail::ms_create_receivers<M>(r, r.ngmax, r.npro);
    }
    barrier();
    const i4 cols = std::max(r.npro, 0);
    bcast_array(r.proid, cols);
    bcast_array(r.nsrc, cols);
    bcast_array(r.ng, cols);
    detail::each(M::src::fields, [&](const auto& f) { bcast_array(r.*(f.m), std::max(r.nsmax, 0), cols); });
    detail::each(M::rcv::fields, [&](const auto& f) { bcast_array(r.*(f.m), std::max(r.ngmax, 0), cols); });
}

template <class M>
void write_ms(FileName file, FileName filetype, const typename M::record& r) {
    const std::string name = file_name(file);
    const i4 npro = std::max(r.npro, 0);
    if (npro > 0 && r.proid.size() < npro) detail::short_array("proid", "file " + name, r.proid.size(), npro);
    detail::ms_check_for_write<M>(r, npro, name);
    record_writer out(name, get_isascii(filetype), M::reclen);
    std::string s;
    if (out.ascii()) {
        s.clear();
        detail::put_count(s, r.npro, 4);  // wider when the count needs it
        out.line(s);
    } else {
        const word h[1] = {encode(r.npro)};
        out.binary(1, h);
    }
    for (i4 g = 1; g <= npro; ++g) {
        if (out.ascii()) {
            s.clear();
            put_int(s, r.proid(g), 7);
            put_int(s, r.nsrc(g), 7);
            detail::check_joined_field(s, 7, 1, name);
            put_int(s, r.ng(g), 7);
            detail::check_joined_field(s, 14, 2, name);
            out.line(s);
        } else {
            const word h[3] = {encode(r.proid(g)), encode(r.nsrc(g)), encode(r.ng(g))};
            out.binary(3, h);
        }
    }
    detail::ms_write_members<M>(out, r, npro);
    out.close();
}

// One-gather file: (source count, receiver count), then the gather's sources
// and receivers; no gather id.
template <class M>
void read_ms_single(FileName file, FileName filetype, typename M::record& r) {
    static constexpr bool int2[2] = {true, true};
    record_reader in(file_name(file), filetype, M::reclen);
    r.nsrc.allocate(1);
    r.ng.allocate(1);
    word w[2];
    if (!in.next(2, int2, w)) detail::ms_short(in.name(), "the first record");
    r.nsrc(1) = decode<i4>(w[0]);
    r.ng(1) = decode<i4>(w[1]);
    detail::ms_check_count(in, r.nsrc(1), "nsrc", "the first record");
    detail::ms_check_count(in, r.ng(1), "ng", "the first record");
    detail::ms_check_members<M>(in, in.least_bytes(1, 2), r.nsrc(1), r.ng(1));
    try {
        detail::ms_create_sources<M>(r, r.nsrc(1), 1);
        detail::ms_create_receivers<M>(r, r.ng(1), 1);
    } catch (const std::bad_alloc&) {
        detail::ms_no_memory(in.name());
    }
    detail::ms_read_members<M>(in, r, 1);
}

template <class M>
void write_ms_single(FileName file, FileName filetype, const typename M::record& r) {
    const std::string name = file_name(file);
    if (r.nsrc.size() < 1 || r.ng.size() < 1) no_first_gather(name);
    detail::ms_check_for_write<M>(r, 1, name);
    record_writer out(name, get_isascii(filetype), M::reclen);
    if (out.ascii()) {
        std::string s;
        put_int(s, r.nsrc(1), 7);
        put_int(s, r.ng(1), 7);
        detail::check_joined_field(s, 7, 1, name);
        out.line(s);
    } else {
        const word h[2] = {encode(r.nsrc(1)), encode(r.ng(1))};
        out.binary(2, h);
    }
    detail::ms_write_members<M>(out, r, 1);
    out.close();
}

namespace detail {
[[noreturn]] void ms_index_only();
}

// Hand-out of multisource gathers: ids and both counts always; sources and
// receivers when `all` holds them (its sid).
template <class M>
void assign_ms(const typename M::record& all, typename M::record& mine, i4 n, kstr::View<const i4, 1> list) {
    detail::check_list(n, list, all.npro, all.proid.size(), all.ng.size());
    if (all.npro > 0 && all.nsrc.size() < all.npro) detail::ms_index_only();
    const bool members = all.sid.allocated();
    if (members)
        for (i4 i = 1; i <= n; ++i) {
            const i4 p = list(i);
            const auto check = [&](const auto& fields, i4 c) {
                if (c <= 0) return;
                detail::each(fields, [&](const auto& f) {
                    const auto& a = all.*(f.m);
                    if (!a.allocated() || a.size(2) < p || a.size(1) < c) detail::source_gather_too_long(p, c, a.size(1), a.size(2));
                });
            };
            check(M::src::fields, all.nsrc(p));
            check(M::rcv::fields, all.ng(p));
        }
    mine.npro = n;
    mine.proid.allocate(n);
    mine.nsrc.allocate(n);
    mine.ng.allocate(n);
    for (i4 i = 1; i <= n; ++i) {
        mine.proid(i) = all.proid(list(i));
        mine.nsrc(i) = all.nsrc(list(i));
        mine.ng(i) = all.ng(list(i));
    }
    mine.nsmax = detail::max_of(mine.nsrc.data(), n);
    gather_counts(mine.ng.data(), n, mine.ngmax, mine.ng_total, "the hand-out");
    if (!members) return;
    const auto copy = [&](const auto& fields, i4 rows, const Array1<i4>& count) {
        detail::each(fields, [&](const auto& f) {
            auto& a = mine.*(f.m);
            const auto& b = all.*(f.m);
            a.allocate(std::max(rows, 0), n);
            for (i4 i = 1; i <= n; ++i) {
                const i4 c = count(i);
                if (c > 0) std::memcpy(&a(1, i), &b(1, list(i)), static_cast<std::size_t>(c) * sizeof(a(1, i)));
            }
        });
    };
    copy(M::src::fields, mine.nsmax, mine.nsrc);
    copy(M::rcv::fields, mine.ngmax, mine.ng);
}

// ===========================================================================
// Plane-wave parameter lists: text only, at most max_list_lines entries or
// lines; the record is not reset.  A list layout P holds
//   using record = ...;
//   static constexpr auto fields;    values of a line in list order (proid first)
//   static constexpr bool grouped;   false: one entry per plane wave (pw1);
//                                    true: runs of equal ids are gathers (pw2)
//   static constexpr auto bcast;     arrays in broadcast order (after proid, ng)
inline constexpr i8 max_list_lines = 2000000;

namespace detail {
[[noreturn]] void list_too_long(const std::string& name);

// Before the arrays of a list of npro plane waves (grouped: gathers of up to
// `rows` traces) are made.
template <class P>
void check_list_bytes(i4 npro, i4 rows, const std::string& name) {
    int gathers = P::grouped ? 1 : 0, traces = 0;  // a grouped list has ng
    each(P::fields, [&](const auto& f) { ++(field_member<decltype(f)>::per_trace ? traces : gathers); });
    if constexpr (P::grouped)
        check_record_bytes(record_bytes(gathers, npro, traces, rows), gather_shape(npro, rows), name);
    else
        check_record_bytes(record_bytes(gathers, npro, 0, 0), kstr::text("npro ", npro, " plane waves"), name);
}
}  // namespace detail

template <class P>
void read_list(FileName file, typename P::record& r) {
    constexpr int N = detail::nfields<P>;
    static constexpr auto is_int = detail::int_fields<P>();
    record_reader in(file_name(file), "ASCII", 4 * N);
    std::array<word, N> w{};
    std::vector<i4> runs;
    i4 cur = 0;
    i8 lines = 0;
    while (in.next(N, is_int.data(), w.data())) {
        if (++lines > max_list_lines) detail::list_too_long(in.name());
        const i4 id = decode<i4>(w[0]);
        if (!P::grouped || runs.empty() || id != cur) {
            runs.push_back(1);
            cur = id;
        } else {
            ++runs.back();
        }
        detail::check_finite<P>(w.data(), lines, static_cast<i8>(runs.size()), in.name());
    }
    if (runs.empty()) no_gathers(in.name(), "plane wave");
    const i4 npro = static_cast<i4>(runs.size());
    detail::check_list_bytes<P>(npro, P::grouped ? detail::max_of(runs.data(), npro) : 1, in.name());
    r.npro = npro;
    if constexpr (P::grouped) {
        r.ng.allocate(r.npro);
        for (i4 j = 1; j <= r.npro; ++j) r.ng(j) = runs[static_cast<std::size_t>(j - 1)];
        gather_counts(r.ng.data(), r.npro, r.ngmax, r.ng_total, "file " + in.name());
    }
    const i4 rows = P::grouped ? std::max(r.ngmax, 0) : 1;
    detail::each(P::fields, [&](const auto& f) {
        using MT = detail::field_member<decltype(f)>;
        if constexpr (MT::per_trace) (r.*(f.m)).allocate(rows, r.npro);
        else (r.*(f.m)).allocate(r.npro);
    });
    in.rewind();
    for (i4 j = 1; j <= r.npro; ++j)
        for (i4 i = 1; i <= runs[static_cast<std::size_t>(j - 1)]; ++i) {
            if (!in.next(N, is_int.data(), w.data())) return;
            detail::store<P>(r, w.data(), i, j);
        }
}

template <class P>
void read_list_mpi(FileName file, typename P::record& r) {
    if (module_kstr_mpi::rank == 0) read_list<P>(file, r);
    barrier();
    if constexpr (P::grouped) module_kstr_mpi::mpi_bcast_i4_3i(r.npro, r.ngmax, r.ng_total);
    else module_kstr_mpi::mpi_bcast_i4_1i(r.npro);
    const i4 rows = P::grouped ? std::max(r.ngmax, 0) : 1;
    if (module_kstr_mpi::rank != 0) {
        detail::check_list_bytes<P>(r.npro, rows, file_name(file));
        r.proid.allocate(r.npro);
        if constexpr (P::grouped) r.ng.allocate(r.npro);
        detail::each(P::bcast, [&](auto m) {
            if constexpr (detail::member<decltype(m)>::per_trace) (r.*m).allocate(rows, r.npro);
            else (r.*m).allocate(r.npro);
        });
    }
    barrier();
    bcast_array(r.proid, r.npro);
    if constexpr (P::grouped) bcast_array(r.ng, r.npro);
    detail::each(P::bcast, [&](auto m) {
        if constexpr (detail::member<decltype(m)>::per_trace) bcast_array(r.*m, rows, r.npro);
        else bcast_array(r.*m, r.npro);
    });
}

}  // namespace module_acquisition_common

// The entry points of a family of gathers with one record per trace, and the
// gather index operations of a family, defined in a module's namespace (which
// names FileName, IntList and i4).
#define KSTR_ACQ_TRACE_FAMILY(FAM, REC, LAYOUT)                                          \
    void read_##FAM##_coordfile(FileName file, FileName filetype, REC& coord) {        \
        module_acquisition_common::read_gathers<LAYOUT>(file, filetype, coord);        \
    }                                                                                  \
    void read_##FAM##_coordfile_mpi(FileName file, FileName filetype, REC& coord) {    \
        module_acquisition_common::read_gathers_mpi<LAYOUT>(file, filetype, coord);    \
    }                                                                                  \
    void write_##FAM##_coordfile(FileName file, FileName filetype, const REC& coord) { \
        module_acquisition_common::write_gathers<LAYOUT>(file, filetype, coord);       \
    }                                                                                  \
    void read_##FAM##_coordfile_single(FileName file, FileName filetype, REC& coord) { \
        module_acquisition_common::read_single<LAYOUT>(file, filetype, coord);         \
    }                                                                                  \
    void write_##FAM##_coordfile_single(FileName file, FileName filetype,              \
                                        const REC& coord) {                            \
        module_acquisition_common::write_single<LAYOUT>(file, filetype, coord);        \
    }                                                                                  \
    void assign_##FAM##_coord(const REC& all, REC& mine, i4 n, IntList list) {         \
        module_acquisition_common::assign<LAYOUT>(all, mine, n, list);                 \
    }

#define KSTR_ACQ_INDEX(FAM, REC)                                                           \
    void read_##FAM##_coordfile_all(FileName file, FileName filetype, REC& coord) {        \
        module_acquisition_common::read_index(file, filetype, coord);                      \
    }                                                                                      \
    void read_##FAM##_coordfile_all_mpi(FileName file, FileName filetype, REC& coord) {    \
        module_acquisition_common::read_index_mpi(file, filetype, coord);                  \
    }                                                                                      \
    void write_##FAM##_coordfile_all(FileName file, FileName filetype, const REC& coord) { \
        module_acquisition_common::write_index(file, filetype, coord);                     \
    }
