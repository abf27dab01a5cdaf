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
//                                            in file order; the first is &record::proid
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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
// binary because its type is not exactly "ASCII" is caught here).
class record_reader {
public:
    record_reader(std::string name, FileName filetype, int reclen);
    ~record_reader();
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    // Reads the next record of n values (is_int[k]: value k is an integer)
    // into w[0..n-1].  False when it cannot be read: the text ends before its
    // last value, or the binary record lies (partly) beyond the end.  A text
    // value that is not a number is fatal.
    bool next(int n, const bool* is_int, word* w);
    void rewind();
    const std::string& name() const { return name_; }

private:
    bool next_text(int n, const bool* is_int, word* w);
    bool next_binary(int n, word* w);
    void check_stream();
    void check_whole_records(FileName filetype);

    std::string name_;
    bool ascii_;
    int reclen_;
    std::FILE* f_ = nullptr;
    std::unique_ptr<char[]> vbuf_;
    bool line_open_ = false;  // text: the last record ended inside its line
    std::string tok_;
    std::vector<unsigned char> rec_;
};

// Writer of fixed records; the file is created or replaced.
class record_writer {
public:
    record_writer(std::string name, bool ascii, int reclen);
    ~record_writer();
    record_writer(const record_writer&) = delete;
    record_writer& operator=(const record_writer&) = delete;

    bool ascii() const { return ascii_; }
    // Text: one line (the line feed is added).
    void line(const std::string& s);
    // Binary: n values into the leading fields of one record, the rest zero.
    void binary(int n, const word* w);
    // Closes the file; a failed write or close is fatal.
    void close();

private:
    void put(const void* p, std::size_t n);

    std::string name_;
    bool ascii_;
    int reclen_;
    std::FILE* f_ = nullptr;
    std::unique_ptr<char[]> vbuf_;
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
};
template <class M>
constexpr field<M> fld(M m, int sep, int width, int decimals = 0) {
    return {m, {sep, width, decimals}};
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
        if constexpr (std::is_same_v<typename MT::elem, i4>) put_int(s, decode<i4>(w[k]), f.fmt.width);
        else put_fixed(s, decode<r4>(w[k]), f.fmt.width, f.fmt.decimals);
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
    }
    r.npro = static_cast<i4>(runs.size());
    detail::create<L>(r, r.npro, 0);
    for (i4 j = 1; j <= r.npro; ++j) r.ng(j) = runs[static_cast<std::size_t>(j - 1)];
    gather_counts(r.ng.data(), r.npro, r.ngmax, r.ng_total, "file " + in.name());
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
    if (module_kstr_mpi::rank != 0) detail::create<L>(r, r.npro, r.ngmax);
    barrier();
    const i4 rows = std::max(r.ngmax, 0);
    detail::each(L::bcast, [&](auto m) {
        auto& a = r.*m;
        if constexpr (detail::member<decltype(m)>::per_trace) bcast_array(a, rows, r.npro);
        else bcast_array(a, r.npro);
    });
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

// One-gather reading into gather 1; the caller sets ng(1).
template <class L>
void read_single(FileName file, FileName filetype, typename L::record& r) {
    constexpr int N = detail::nfields<L>;
    static constexpr auto is_int = detail::int_fields<L>();
    const std::string name = file_name(file);
    if (r.proid.size() < 1 || r.ng.size() < 1) no_first_gather(name);
    const i4 n = std::max(r.ng(1), 0);
    detail::each(L::trace_values, [&](auto m) { (r.*m).allocate(n, 1); });
    detail::each(L::gather_values, [&](auto m) { (r.*m).allocate(1); });
    record_reader in(name, filetype, L::reclen);
    std::array<word, N> w{};
    for (i4 k = 1; k <= n; ++k) {
        if (!in.next(N, is_int.data(), w.data())) single_short(name, k - 1, n);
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

}  // namespace module_acquisition_common
