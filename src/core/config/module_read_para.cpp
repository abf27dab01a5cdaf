/*
 * Fills the records of a run from its parameter file on rank 0 and copies them to the other
 * processes, and lists the keys of the 2D migration run with their defaults and current values.
 * Apart from file names, which come from a macro list, reading is a walk over a compile-time key
 * table: read_key picks the parser call from the member's type, default_of supplies the fallback,
 * and bc sends the member. Composites chain these steps, and since broadcasts pair up by order
 * alone, each process must take the same path. MPI must be initialised and the shared rank set
 * before the first reader runs. The listing functions walk the same tables, so they show the keys
 * and defaults that the readers use.
 */
#include "module_read_para.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "module_kstr_mpi.hpp"  // brings <mpi.h> without its C++ bindings
#include "module_parser.hpp"

namespace module_read_para {

namespace {

using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::str100;
namespace param = module_datatype::param;

// Relies on the shared rank already holding this process's number in MPI_COMM_WORLD, because the
// broadcasts below name rank 0 as their source.
bool root() { return module_kstr_mpi::rank == 0; }

// One MPI_Bcast from rank 0 per component.
void bc(i4& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_INT32_T, 0, MPI_COMM_WORLD); }
// The overload is chosen by the member's type, which also fixes the MPI type, so sender and
// receivers agree without a tag or a size being sent. Each call overwrites the shared ierr, which
// therefore holds only the result of the latest broadcast.
void bc(r4& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_FLOAT, 0, MPI_COMM_WORLD); }
void bc(lg& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_C_BOOL, 0, MPI_COMM_WORLD); }
// The whole fixed-length field travels, padding included, so receivers need no separate length and
// nothing of their old text survives.
void bc(str100& v) {
    module_kstr_mpi::ierr = MPI_Bcast(v.c, static_cast<int>(str100::length), MPI_CHAR, 0, MPI_COMM_WORLD);
}

// Read on rank 0 (checked there), then broadcast on every process: the same
// refusal on both finite-difference sets.
template <class FD>
void refuse_save_bc_and_wf(const FD& fd) {
    // Runs on rank 0 after each group, not just the one holding the two flags, so the flags must
    // already be in a known state when the first group ends.
    if (fd.IsSaveBC && fd.IsSaveWF) kstr::fatal("ERROR: IsSaveBC and IsSaveWF cannot be true at the same time");
}

// 2 NT - 1 in 64 bits; a length that does not fit 32 bits is fatal.
i4 conv_length(i4 nt) {
    // Widening before the multiplication keeps the product from overflowing 32 bits. NT = 5 gives
    // 9; NT = 1073741824 gives 2147483647, which just fits, while 1073741825 gives 2147483649 and
    // is refused below.
    const i8 n = 2 * static_cast<i8>(nt) - 1;
    if (n > INT32_MAX || n < INT32_MIN)
        kstr::fatal(kstr::text("ERROR: NT_CONV = 2*NT-1 does not fit a 32-bit integer for NT = ", nt));
    return static_cast<i4>(n);
}

// A real key holds a finite value (the parser refuses nan, inf and overflow
// already; this keeps the rule where the keys are read).
[[noreturn]] void not_finite(std::string_view key, r4 v, std::string_view file) {
    // Blanks around the name are cut for the message: two blanks, run.par and one blank give b =
    // 2, e = 8 and a length of 7. An all-blank name leaves b at npos, where substr would throw,
    // hence the separate empty case.
    const std::size_t b = file.find_first_not_of(' '), e = file.find_last_not_of(' ');
    const std::string name(b == std::string_view::npos ? std::string_view() : file.substr(b, e - b + 1));
    // The nan test must come first: nan > 0 is false, so the other tests alone would label it
    // -inf.
    kstr::fatal(kstr::text("ERROR: ", key, " = ", (std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"),
                           " is not finite in parameter file ", name));
}

// The default of a row as record r stands: a value, the value of another
// member, or 2 NT - 1.
template <class R, class T, class D>
auto default_of(const R& r, const param::row<R, T, D>& row) {
    // The kind of default is settled at compile time from the type of row.def. A default that
    // names a member is read from r at this moment, so the row it follows must stand earlier in
    // the table; otherwise the result is whatever r held before that key was read.
    if constexpr (std::is_same_v<D, T R::*>) return r.*row.def;
    else if constexpr (std::is_same_v<D, param::twice_less_one<R>>) return conv_length(r.*row.def.of);
    else return row.def;
}

// One key, by the reader of its member's kind.
template <class R, class Row>
void read_key(std::string_view file, R& r, const Row& row) {
    // Bound by reference, so the parser writes straight into the record and T below comes out as
    // the member's plain type.
    auto& v = r.*row.member;
    // Worked out before the file is searched, even when the key is present. For a 2 NT - 1 default
    // this means that an NT too large for conv_length ends the run even if the file gives the
    // dependent key itself.
    const auto def = default_of(r, row);
    using T = std::remove_reference_t<decltype(v)>;
    // The match is on exact types and is resolved per row at compile time. A member of a fifth
    // kind reaches the static_assert in the last branch and stops the build rather than being read
    // as a real.
    if constexpr (std::is_same_v<T, str100>) {
        // A default is passed for each key, so an absent text takes the table's default and the
        // parser's own "n/a" fallback does not come into play. No reader here passes `required`,
        // so absence prints nothing.
        module_parser::readparfilestring(file, row.key, v, def);
    } else if constexpr (std::is_same_v<T, i4>) {
        module_parser::readparfileinteger(file, row.key, v, def);
    } else if constexpr (std::is_same_v<T, lg>) {
        module_parser::readparfilelogical(file, row.key, v, def);
    } else {
        static_assert(std::is_same_v<T, r4>);
        module_parser::readparfilereal(file, row.key, v, def);
        // Tested after the default has been applied, so a non-finite default, including one copied
        // from another member, is refused like a value from the file.
        if (!std::isfinite(v)) not_finite(row.key, v, file);
    }
}

// The set of record r by its key table: per group, rank 0 reads every key and
// runs `check` on the record, then every process broadcasts the group.  A check
// on the values of one group fires right after that group's reads, before its
// broadcast: earlier groups leave those values reset, later ones keep them.
template <class R, class Check = std::nullptr_t>
void read_set(std::string_view file, R& r, Check check = nullptr) {
    param::each(param::table<R>::groups, [&](const auto& g) {
        if (root()) {
            // Rows are read in table order and each result is stored before the next row starts,
            // which is what lets a later default follow an earlier key.
            param::each(g, [&](const auto& row) { read_key(file, r, row); });
            // With no check given, Check is nullptr_t and this call is dropped at compile time; a
            // plain if would not compile, since nullptr cannot be called.
            if constexpr (!std::is_null_pointer_v<Check>) check(r);
        }
        // Stands outside the rank 0 branch because MPI_Bcast is collective: each process has to
        // make the same calls in the same order. The other processes never compute defaults; they
        // receive the finished values here.
        param::each(g, [&](const auto& row) { bc(r.*row.member); });
    });
}

}  // namespace

// ===========================================================================
// Sets.  source, fd, model, water-model, km and gdm records are reset first.

void readparamfile_sub_fname(std::string_view parfile, dt::fname& fn) {
    // All file names are read first and broadcast afterwards in one pass, without the grouping
    // that read_set uses.
    if (root()) {
// KSTR_FNAME_SLOTS applies the first macro to slots that have a key and the second to the rest.
// Here #name turns the member's name into its key, so renaming a member also renames the key in
// parameter files. The second macro expands to nothing, so those slots keep what the caller had.
#define KSTR_FNAME_READ_K(name, def, unit, meaning) module_parser::readparfilestring(parfile, #name, fn.name, def);
#define KSTR_FNAME_READ_U(name)
        KSTR_FNAME_SLOTS(KSTR_FNAME_READ_K, KSTR_FNAME_READ_U)
#undef KSTR_FNAME_READ_K
#undef KSTR_FNAME_READ_U
    }
// Expanding the same list again gives the broadcasts one order on all processes. A slot of the
// second kind is neither read nor sent, so its content may differ between processes.
#define KSTR_FNAME_BCAST_K(name, def, unit, meaning) bc(fn.name);
#define KSTR_FNAME_BCAST_U(name)
    KSTR_FNAME_SLOTS(KSTR_FNAME_BCAST_K, KSTR_FNAME_BCAST_U)
#undef KSTR_FNAME_BCAST_K
#undef KSTR_FNAME_BCAST_U
}

// These four do not reset the record: a member with a row is overwritten by the file's value or
// its default, while one without a row keeps its old content.
void readparamfile_sub_other(std::string_view parfile, dt::other& o) { read_set(parfile, o); }
void readparamfile_sub_aperture(std::string_view parfile, dt::aperture& a) { read_set(parfile, a); }
void readparamfile_sub_nsnr(std::string_view parfile, dt::nsnr& n) { read_set(parfile, n); }
void readparamfile_sub_inv(std::string_view parfile, dt::inv& v) { read_set(parfile, v); }

void readparamfile_sub_source(std::string_view parfile, dt::source& s) {
    // The reset runs on each process, not just rank 0, so members without a row, which are not
    // broadcast, also end up in the same default state everywhere.
    s = dt::source{};
    read_set(parfile, s);
}

void readparamfile_sub_model2d(std::string_view parfile, dt::model2d& model) {
    model = dt::model2d{};
    read_set(parfile, model);
}

void readparamfile_sub_fd2d(std::string_view parfile, dt::fd2d& fd) {
    // The reset also protects the check: it runs after each group, so flags left true by an
    // earlier read could otherwise end the job before their own group is read again.
    fd = dt::fd2d{};
    read_set(parfile, fd, refuse_save_bc_and_wf<dt::fd2d>);
}

void readparamfile_sub_fd3d(std::string_view parfile, dt::fd3d& fd) {
    fd = dt::fd3d{};
    read_set(parfile, fd, refuse_save_bc_and_wf<dt::fd3d>);
}

void readparamfile_sub_model3d(std::string_view parfile, dt::model3d& model) {
    model = dt::model3d{};
    read_set(parfile, model);
}

void readparamfile_sub_water_model2d(std::string_view parfile, dt::water_model2d& wm) {
    // Resets the inner model along with the outer record, so it has to come before both reads; a
    // reset between them would wipe the model just read. The two tables are walked separately, the
    // inner model's first.
    wm = dt::water_model2d{};
    read_set(parfile, wm.model);
    read_set(parfile, wm);
}

void readparamfile_sub_water_model3d(std::string_view parfile, dt::water_model3d& wm) {
    wm = dt::water_model3d{};
    read_set(parfile, wm.model);
    read_set(parfile, wm);
}

void readparamfile_sub_km2d(std::string_view parfile, dt::km2d& km) {
    // NT_CONV follows NT as read from the file: with NT = 1001 and no NT_CONV key it becomes 2001.
    km = dt::km2d{};
    read_set(parfile, km);
}

void readparamfile_sub_km3d(std::string_view parfile, dt::km3d& km) {
    km = dt::km3d{};
    read_set(parfile, km);
}

void readparamfile_sub_gdm2d(std::string_view parfile, dt::gdm2d& gdm) {
    gdm = dt::gdm2d{};
    read_set(parfile, gdm);
}

void readparamfile_sub_gdm3d(std::string_view parfile, dt::gdm3d& gdm) {
    gdm = dt::gdm3d{};
    read_set(parfile, gdm);
}

// ===========================================================================
// Composites: file names, general options, inversion options, aperture,
// source, the method's settings, the model.

void readparamfile_fn_o(std::string_view parfile, dt::fname& fn, dt::other& oth) {
    // As in each composite below, the steps are collective, so all processes must call the same
    // composite. One that skipped or swapped a step would pair its broadcasts with those of
    // another record.
    readparamfile_sub_fname(parfile, fn);
    readparamfile_sub_other(parfile, oth);
}

void readparamfile_fn_o_a(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_aperture(parfile, aper);
}

void readparamfile_fn_o_m(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::model2d& model) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_nm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::nsnr& ns) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_nsnr(parfile, ns);
}

void readparamfile_gen(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::model2d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_a2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::fd2d& fd, dt::model2d& model) {
    // key_docs_a2d and key_values_a2d repeat this order by hand, so a set added, removed or moved
    // here needs the same change in both.
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_fd2d(parfile, fd);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_a3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::fd3d& fd, dt::model3d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_fd3d(parfile, fd);
    readparamfile_sub_model3d(parfile, model);
}

void readparamfile_eik2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::model2d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_eik3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::model3d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_model3d(parfile, model);
}

void readparamfile_km2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                        dt::source& src, dt::km2d& km, dt::model2d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_km2d(parfile, km);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_km3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                        dt::source& src, dt::km3d& km, dt::model3d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_km3d(parfile, km);
    readparamfile_sub_model3d(parfile, model);
}

void readparamfile_gdm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::source& src, dt::gdm2d& gdm, dt::model2d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_gdm2d(parfile, gdm);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_gdm3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::source& src, dt::gdm3d& gdm, dt::model3d& model) {
    readparamfile_fn_o_a(parfile, fn, oth, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_gdm3d(parfile, gdm);
    readparamfile_sub_model3d(parfile, model);
}

void readparamfile_lskm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                          dt::aperture& aper, dt::source& src, dt::km2d& km, dt::model2d& model) {
    // The inversion options are read between the general options and the aperture, so the
    // inversion composites cannot build on readparamfile_fn_o_a and call the aperture reader
    // themselves.
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_inv(parfile, iv);
    readparamfile_sub_aperture(parfile, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_km2d(parfile, km);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_lskm3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                          dt::aperture& aper, dt::source& src, dt::km3d& km, dt::model3d& model) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_inv(parfile, iv);
    readparamfile_sub_aperture(parfile, aper);
    readparamfile_sub_source(parfile, src);
    readparamfile_sub_km3d(parfile, km);
    readparamfile_sub_model3d(parfile, model);
}

void readparamfile_lsrtm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                           dt::aperture& aper, dt::source& src, dt::fd2d& fd, dt::model2d& model) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_inv(parfile, iv);
    readparamfile_sub_aperture(parfile, aper);
    readparamfile_sub_source(parfile, src);
    // The refusal of IsSaveBC with IsSaveWF applies here too, and fires only after the five
    // earlier records have been read and broadcast.
    readparamfile_sub_fd2d(parfile, fd);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_fn_o_i_a_m2(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                               dt::aperture& aper, dt::model2d& model) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_inv(parfile, iv);
    readparamfile_sub_aperture(parfile, aper);
    readparamfile_sub_model2d(parfile, model);
}

void readparamfile_fn_o_i_a_m3(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                               dt::aperture& aper, dt::model3d& model) {
    readparamfile_fn_o(parfile, fn, oth);
    readparamfile_sub_inv(parfile, iv);
    readparamfile_sub_aperture(parfile, aper);
    readparamfile_sub_model3d(parfile, model);
}

// ===========================================================================
// Key table of the 2D migration runs.

namespace {

// The last branch answers "real" for any remaining type; it relies on the static_assert in
// read_key to keep other kinds out of the tables.
template <class T>
const char* type_name() {
    if constexpr (std::is_same_v<T, str100>) return "text";
    else if constexpr (std::is_same_v<T, i4>) return "integer";
    else if constexpr (std::is_same_v<T, lg>) return "logical";
    else return "real";
}

std::string value_text(const str100& v) { return v.str(); }
std::string value_text(i4 v) { return std::to_string(v); }
std::string value_text(lg v) { return v ? "T" : "F"; }
std::string value_text(r4 v) {
    char buf[32];
    // A float needs at most nine significant digits, so sign, point and exponent fit easily in 32
    // characters and the error code is not consulted. No terminating null is written, which is why
    // the string is built from res.ptr. The float nearest 0.1 comes out as 0.1.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);  // the shortest decimal that reads back as v
    return std::string(buf, res.ptr);
}

// Type of the member a row points to, with the reference removed so that it compares equal to the
// plain types in type_name.
template <class R, class Row>
using member_t = std::remove_reference_t<decltype(std::declval<R&>().*std::declval<Row>().member)>;

// The key of member m of R.
template <class R, class M>
std::string key_of(M R::*m) {
    // Searches the table backwards from member to key. The type test comes first because pointers
    // to members of different types cannot be compared. The walk has no early exit, so k.empty()
    // makes the first matching row win; a member without a row gives an empty text.
    std::string k;
    param::each(param::table<R>::groups, [&](const auto& g) {
        param::each(g, [&](const auto& row) {
            if constexpr (std::is_same_v<decltype(row.member), M R::*>)
                if (k.empty() && row.member == m) k = row.key;
        });
    });
    return k;
}

template <class R, class Row>
std::string default_text(const Row& row) {
    using T = member_t<R, Row>;
    using D = decltype(row.def);
    // Follows the cases of default_of but writes the rule instead of its result: a default that
    // follows member DX reads "as DX", and one derived from NT reads "2*NT-1". A new kind of
    // default has to be added in both functions.
    if constexpr (std::is_same_v<D, T R::*>) return "as " + key_of<R>(row.def);
    else if constexpr (std::is_same_v<D, param::twice_less_one<R>>) return "2*" + key_of<R>(row.def.of) + "-1";
    else if constexpr (std::is_same_v<D, std::string_view>) return std::string(row.def);
    else return value_text(row.def);
}

// f(row) for every documented row of R's table.
template <class R, class F>
void each_documented(F&& f) {
    // A row with an empty meaning is skipped here only; read_set still reads and broadcasts its
    // key.
    param::each(param::table<R>::groups, [&](const auto& g) {
        param::each(g, [&](const auto& row) {
            if (!row.meaning.empty()) f(row);
        });
    });
}

template <class R>
void add_docs(std::vector<key_doc>& out) {
    each_documented<R>([&](const auto& row) {
        using Row = std::remove_cvref_t<decltype(row)>;
        // Filled by position, so the order must stay that of key_doc's fields: key, type, unit,
        // default, meaning.
        out.push_back({std::string(row.key), type_name<member_t<R, Row>>(), std::string(row.unit),
                       default_text<R>(row), std::string(row.meaning)});
    });
}

template <class R>
void add_values(std::vector<std::pair<std::string, std::string>>& out, const R& r) {
    // Uses the same filter and order as add_docs, so entry i of the values belongs to entry i of
    // the documentation.
    each_documented<R>([&](const auto& row) { out.emplace_back(std::string(row.key), value_text(r.*row.member)); });
}

void add_line(std::string& s, const std::vector<std::string>& cells, const std::vector<std::size_t>& width) {
    std::string line = "  ";
    for (std::size_t c = 0; c < cells.size(); ++c) {
        line += cells[c];
        // Pads to the column width plus a gap of two: in a column 7 wide, a 2-character cell gets
        // 7 blanks. width[c] must be at least the cell's size, since the unsigned subtraction
        // would wrap. The last cell is left unpadded, so lines do not end in blanks.
        if (c + 1 < cells.size()) line += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    s += line + "\n";
}

// Keeps an empty unit visible as a cell of its own in both table forms.
std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

std::vector<key_doc> key_docs_a2d() {
    std::vector<key_doc> out;
// File names carry the type "file name" instead of "text", and the same empty-meaning rule as
// each_documented decides which slots are listed.
#define KSTR_FNAME_DOC_K(name, def, unit, meaning) \
    if (!std::string_view(meaning).empty()) out.push_back({#name, "file name", unit, def, meaning});
#define KSTR_FNAME_DOC_U(name)
    KSTR_FNAME_SLOTS(KSTR_FNAME_DOC_K, KSTR_FNAME_DOC_U)
#undef KSTR_FNAME_DOC_K
#undef KSTR_FNAME_DOC_U
    add_docs<dt::other>(out);
    add_docs<dt::aperture>(out);
    add_docs<dt::source>(out);
    add_docs<dt::fd2d>(out);
    add_docs<dt::model2d>(out);
    return out;
}

std::vector<std::pair<std::string, std::string>> key_values_a2d(const dt::fname& fn, const dt::other& oth,
                                                                const dt::aperture& aper, const dt::source& src,
                                                                const dt::fd2d& fd, const dt::model2d& model) {
    std::vector<std::pair<std::string, std::string>> out;
// Here name serves twice: #name is the key and fn.name the member holding the current value.
#define KSTR_FNAME_VALUE_K(name, def, unit, meaning) \
    if (!std::string_view(meaning).empty()) out.emplace_back(#name, value_text(fn.name));
#define KSTR_FNAME_VALUE_U(name)
    KSTR_FNAME_SLOTS(KSTR_FNAME_VALUE_K, KSTR_FNAME_VALUE_U)
#undef KSTR_FNAME_VALUE_K
#undef KSTR_FNAME_VALUE_U
    add_values(out, oth);
    add_values(out, aper);
    add_values(out, src);
    add_values(out, fd);
    add_values(out, model);
    return out;
}

std::string key_table_markdown(const std::vector<key_doc>& rows) {
    // An empty list still gives the header and its separator line.
    std::string s = "| key | type | unit | default | meaning |\n|---|---|---|---|---|\n";
    for (const key_doc& r : rows)
        s += "| `" + r.key + "` | " + r.type + " | " + or_dash(r.unit) + " | " + r.def + " | " + r.meaning + " |\n";
    return s;
}

std::string key_table_text(const std::vector<key_doc>& rows) {
    // The headings are a row like the others, so they count towards the widths: a column of short
    // units is still at least as wide as "UNIT".
    std::vector<std::vector<std::string>> cells = {{"KEY", "TYPE", "UNIT", "DEFAULT", "MEANING"}};
    for (const key_doc& r : rows) cells.push_back({r.key, r.type, or_dash(r.unit), r.def, r.meaning});
    // One width for each of the five cells of a row; a column added to the rows needs a larger
    // count here.
    std::vector<std::size_t> width(5, 0);
    // Widths need a full pass of their own, because even the first line's padding depends on the
    // longest cell further down.
    for (const auto& c : cells)
        for (std::size_t k = 0; k < c.size(); ++k) width[k] = std::max(width[k], c[k].size());
    std::string s;
    for (const auto& c : cells) add_line(s, c, width);
    return s;
}

}  // namespace module_read_para
