/*
 * Describes the 3D acquisition records as compile-time tables of member pointers, print widths and
 * finiteness marks, and passes these to the shared module_acquisition_common templates that read,
 * write, broadcast and hand out geometry. The public functions are mostly macro expansions or
 * one-line forwards that pair a table with a template. Two parts hold logic of their own:
 * gathers_to_pw1 turns the first record of several gather files into the traces of plane-wave
 * files, and the topography readers turn depths into grid rows of fd.itopo. The order inside a
 * fields table is the order of values in the file, so moving an entry changes the file format.
 */
#include "module_acquisition3d.hpp"

#include <limits>
#include <string>
#include <vector>

#include "module_string.hpp"

namespace module_acquisition3d {

namespace acq = module_acquisition_common;
using acq::finite;
using acq::fld;
using kstr::i8;
using module_datatype::fd3d;

namespace {

// The numbers in fld are the blanks before a value, its width and, for reals, its decimals; they
// shape text output only. One text line is 7 + 2*8 + 6*9 + 9 = 86 columns.
struct gen_layout {
    using R = coord3d;
    using record = R;
    // Ten 4-byte words, one per entry of fields. A field added there must raise this by 4, or
    // binary files no longer line up.
    static constexpr int reclen = 40;
    // An entry's place is also its word index in a decoded record: proid 0, sid 1, gid 2, xs to zs
    // 3 to 5, xg to zg 6 to 8, t 9. at_shot and at_receiver below depend on these indices. t
    // carries no finite mark, unlike the coordinates.
    static constexpr auto fields = std::make_tuple(
        fld(&R::proid, 0, 7), fld(&R::sid, 1, 7), fld(&R::gid, 1, 7), finite(fld(&R::xs, 1, 8, 2), "xs"),
        finite(fld(&R::ys, 1, 8, 2), "ys"), finite(fld(&R::zs, 1, 8, 2), "zs"), finite(fld(&R::xg, 1, 8, 2), "xg"),
        finite(fld(&R::yg, 1, 8, 2), "yg"), finite(fld(&R::zg, 1, 8, 2), "zg"), fld(&R::t, 1, 8, 5));
    // Nothing but the id and the count is constant over a general gather, so both shot and
    // receiver coordinates are kept per trace.
    static constexpr auto gather_values = std::make_tuple();
    static constexpr auto trace_values =
        std::make_tuple(&R::sid, &R::gid, &R::xs, &R::ys, &R::zs, &R::xg, &R::yg, &R::zg, &R::t);
    // ng is broadcast though it is no field of the file: in a trace file it comes from counting
    // records, not from a value.
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::ng, &R::sid, &R::gid, &R::xs, &R::ys, &R::zs,
                                                  &R::xg, &R::yg, &R::zg, &R::t);
    static constexpr auto gather_probe = nullptr;
    static constexpr auto trace_probe = &R::sid;
    static constexpr bool distinct_ids = true;
};

// File order differs from the record's: each angle is followed by its reference.
struct pw1_layout {
    using R = pw1_coord3d;
    using record = R;
    // Eleven 4-byte words. The angles print one column wider than the coordinates, which keeps
    // -179.12345 out of reach of nine columns but lets -89.12345 fit.
    static constexpr int reclen = 44;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 7), fld(&R::gid, 0, 7), finite(fld(&R::zp1, 1, 8, 2), "zp1"),
                        finite(fld(&R::theta_x1, 1, 9, 5), "theta_x1"), finite(fld(&R::xref_1, 1, 8, 2), "xref_1"),
                        finite(fld(&R::theta_y1, 1, 9, 5), "theta_y1"), finite(fld(&R::yref_1, 1, 8, 2), "yref_1"),
                        finite(fld(&R::xg, 1, 8, 2), "xg"), finite(fld(&R::yg, 1, 8, 2), "yg"),
                        finite(fld(&R::zg, 1, 8, 2), "zg"), fld(&R::t, 1, 9, 5));
    // The plane-wave parameters are held once per gather, indexed by plane wave as gathers_to_pw1
    // does with pw1.zp1(i), while the file repeats them in each record.
    static constexpr auto gather_values = std::make_tuple(&R::zp1, &R::theta_x1, &R::xref_1, &R::theta_y1, &R::yref_1);
    static constexpr auto trace_values = std::make_tuple(&R::gid, &R::xg, &R::yg, &R::zg, &R::t);
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::ng, &R::zp1, &R::theta_x1, &R::xref_1, &R::theta_y1,
                                                  &R::yref_1, &R::gid, &R::xg, &R::yg, &R::zg, &R::t);
    static constexpr auto gather_probe = &R::zp1;
    static constexpr auto trace_probe = &R::gid;
};

struct pw2_layout {
    using R = pw2_coord3d;
    using record = R;
    // Thirteen 4-byte words; the text line is 7 + 7 + 11*9 = 113 columns.
    static constexpr int reclen = 52;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 7), fld(&R::gid, 0, 7), finite(fld(&R::zp1, 1, 8, 2), "zp1"),
                        finite(fld(&R::theta_x1, 1, 8, 5), "theta_x1"), finite(fld(&R::xref_1, 1, 8, 2), "xref_1"),
                        finite(fld(&R::theta_y1, 1, 8, 5), "theta_y1"), finite(fld(&R::yref_1, 1, 8, 2), "yref_1"),
                        finite(fld(&R::zp2, 1, 8, 2), "zp2"), finite(fld(&R::theta_x2, 1, 8, 5), "theta_x2"),
                        finite(fld(&R::xref_2, 1, 8, 2), "xref_2"), finite(fld(&R::theta_y2, 1, 8, 5), "theta_y2"),
                        finite(fld(&R::yref_2, 1, 8, 2), "yref_2"), fld(&R::t, 1, 8, 2));
    static constexpr auto gather_values = std::make_tuple(&R::zp1, &R::theta_x1, &R::xref_1, &R::theta_y1, &R::yref_1);
    // The second plane wave stands where other layouts have a receiver position, so its five
    // parameters vary along the gather and are kept per trace, while those of the first are per
    // gather.
    static constexpr auto trace_values =
        std::make_tuple(&R::gid, &R::zp2, &R::theta_x2, &R::xref_2, &R::theta_y2, &R::yref_2, &R::t);
    static constexpr auto bcast =
        std::make_tuple(&R::proid, &R::ng, &R::zp1, &R::theta_x1, &R::xref_1, &R::theta_y1, &R::yref_1, &R::gid,
                        &R::zp2, &R::theta_x2, &R::xref_2, &R::theta_y2, &R::yref_2, &R::t);
    static constexpr auto gather_probe = &R::zp1;
    static constexpr auto trace_probe = &R::gid;
};

struct ms_layout {
    using R = ms_coord3d;
    using record = R;
    // Source and receiver records share one binary length. A source fills all six words; a
    // receiver has five values (20 bytes), and record_writer::binary leaves the last word zero.
    static constexpr int reclen = 24;
    struct src {
        using record = R;
        static constexpr auto fields =
            std::make_tuple(fld(&R::sid, 0, 7), finite(fld(&R::xs, 1, 10, 2), "xs"),
                            finite(fld(&R::ys, 1, 10, 2), "ys"), finite(fld(&R::zs, 1, 10, 2), "zs"),
                            finite(fld(&R::delay, 1, 8, 4), "delay"), finite(fld(&R::polarity, 1, 5, 2), "polarity"));
    };
    struct rcv {
        using record = R;
        static constexpr auto fields = std::make_tuple(fld(&R::gid, 0, 7), finite(fld(&R::xg, 1, 10, 2), "xg"),
                                                       finite(fld(&R::yg, 1, 10, 2), "yg"),
                                                       finite(fld(&R::zg, 1, 10, 2), "zg"), fld(&R::tg, 1, 8, 4));
    };
};

struct eik_layout {
    using R = eik_coord3d;
    using record = R;
    static constexpr int reclen = 20;
    // Widths of 0 are enough here because the layout is only read; a writer would need real widths
    // first.
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 0), fld(&R::sid, 0, 0), finite(fld(&R::xs, 0, 0), "xs"),
                        finite(fld(&R::ys, 0, 0), "ys"), finite(fld(&R::zs, 0, 0), "zs"));
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::sid, &R::xs, &R::ys, &R::zs);
};

struct pw1_list {
    using R = pw1_coord3d;
    using record = R;
    // List order, with zp1 last, whereas pw1_layout has zp1 third. The two tables describe the
    // same record type but cannot stand in for each other.
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 0), finite(fld(&R::theta_x1, 0, 0), "theta_x1"),
                        finite(fld(&R::xref_1, 0, 0), "xref_1"), finite(fld(&R::theta_y1, 0, 0), "theta_y1"),
                        finite(fld(&R::yref_1, 0, 0), "yref_1"), finite(fld(&R::zp1, 0, 0), "zp1"));
    static constexpr bool grouped = false;
    static constexpr auto bcast = std::make_tuple(&R::theta_x1, &R::xref_1, &R::theta_y1, &R::yref_1, &R::zp1);
};

struct pw2_list {
    using R = pw2_coord3d;
    using record = R;
    // Each plane wave lists both angle and reference pairs before its zp value, unlike pw2_layout,
    // which puts zp1 and zp2 first.
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 0), fld(&R::gid, 0, 0), finite(fld(&R::theta_x1, 0, 0), "theta_x1"),
                        finite(fld(&R::xref_1, 0, 0), "xref_1"), finite(fld(&R::theta_y1, 0, 0), "theta_y1"),
                        finite(fld(&R::yref_1, 0, 0), "yref_1"), finite(fld(&R::zp1, 0, 0), "zp1"),
                        finite(fld(&R::theta_x2, 0, 0), "theta_x2"), finite(fld(&R::xref_2, 0, 0), "xref_2"),
                        finite(fld(&R::theta_y2, 0, 0), "theta_y2"), finite(fld(&R::yref_2, 0, 0), "yref_2"),
                        finite(fld(&R::zp2, 0, 0), "zp2"));
    static constexpr bool grouped = true;
    static constexpr auto bcast =
        std::make_tuple(&R::theta_x1, &R::xref_1, &R::zp1, &R::theta_y1, &R::yref_1, &R::gid, &R::theta_x2,
                        &R::xref_2, &R::zp2, &R::theta_y2, &R::yref_2);
};

// Extent 1 of itopo is y and extent 2 is x. For ny = 3 and nx = 5 a 5 by 3 array is refused,
// although it has the right number of elements.
void check_itopo(const fd3d& fd, i4 ny, i4 nx, const std::string& name) {
    if (ny < 1 || nx < 1)
        kstr::fatal(kstr::text("ERROR: ny ", ny, " or nx ", nx, " below 1, for topography file ", name));
    if (!fd.itopo.allocated() || fd.itopo.size(1) != ny || fd.itopo.size(2) != nx)
        kstr::fatal(kstr::text("ERROR: itopo is ", fd.itopo.size(1), " by ", fd.itopo.size(2), ", not ny = ", ny,
                               " by nx = ", nx, ", for topography file ", name));
}

// Where the first record of a gather file puts its trace: the value positions
// (in the general 3D record) of the id, x, y and depth.
struct trace_place {
    int id, x, y, z;
};
// Word indices of sid, xs, ys and zs in gen_layout::fields.
constexpr trace_place at_shot{1, 3, 4, 5};
// Word indices of gid, xg, yg and zg in gen_layout::fields.
constexpr trace_place at_receiver{2, 6, 7, 8};

// Works in three steps: write the index file, read one record from each of the G gather files into
// arrays, then write P files that each repeat those G traces with their own plane wave. With G = 3
// and P = 2, three files are read once and two files of three records are written. The arrays keep
// the gather files from being opened again for each plane wave.
void gathers_to_pw1(const coord3d& coord, const pw1_coord3d& pw1, FileName filetype, FileName gather_prefix,
                    FileName index_file, FileName pw_prefix, trace_place at, const char* what) {
    constexpr int N = acq::detail::nfields<gen_layout>;
    static constexpr auto is_int = acq::detail::int_fields<gen_layout>();
    // Zero is accepted for both. P = 0 gives an index file without records and no plane-wave
    // files; G = 0 gives plane-wave files without records.
    const i4 G = coord.npro, P = pw1.npro;
    if (G < 0 || P < 0)
        kstr::fatal(kstr::text("ERROR: ", what, ": gather counts ", G, " and ", P, " below 0"));
    // Sizes are looked at only when there are plane waves, so a record with P = 0 may leave its
    // arrays empty. All of them are indexed up to P below.
    if (P > 0)
        for (const auto* a : {&pw1.zp1, &pw1.theta_x1, &pw1.xref_1, &pw1.theta_y1, &pw1.yref_1})
            if (a->size() < P || pw1.proid.size() < P)
                kstr::fatal(kstr::text("ERROR: ", what, ": the plane-wave record holds fewer than its ", P,
                                       " plane waves"));
    // One file type governs input and output: the suffix is used for the gather files read and the
    // plane-wave files written.
    const bool ascii = get_isascii(filetype);
    const char* suffix = ascii ? ".dat" : ".bin";

    kstr::Array1<i4> ng;
    ng.allocate(P);
    for (i4 i = 1; i <= P; ++i) ng(i) = G;
    write_coordfile_all_core(index_file, filetype, P, pw1.proid, ng);

    kstr::Array1<i4> id;
    kstr::Array1<r4> x, y, z;
    id.allocate(G);
    x.allocate(G);
    y.allocate(G);
    z.allocate(G);
    std::array<acq::word, N> w{};
    for (i4 k = 1; k <= G; ++k) {
        const std::string name = acq::file_name(module_string::filename(gather_prefix.s, k, suffix));
        // The file number k is the position 1..G, not a gather id from coord.proid. Records after
        // the first are not read, so their values have no effect.
        acq::record_reader in(name, filetype, gen_layout::reclen);
        if (!in.next(N, is_int.data(), w.data())) kstr::fatal(kstr::text("ERROR: gather file ", name,
                                                                         " holds no record"));
        // A word is raw bits, so the decode type must match the field's type; the parser has
        // already used is_int to choose integer or real.
        id(k) = acq::decode<i4>(w[at.id]);
        x(k) = acq::decode<r4>(w[at.x]);
        y(k) = acq::decode<r4>(w[at.y]);
        z(k) = acq::decode<r4>(w[at.z]);
    }

    std::array<acq::word, acq::detail::nfields<pw1_layout>> v{};
    for (i4 i = 1; i <= P; ++i) {
        const std::string name = acq::file_name(module_string::filename(pw_prefix.s, i, suffix));
        acq::record_writer out(name, ascii, pw1_layout::reclen);
        for (i4 k = 1; k <= G; ++k) {
            // The order must follow pw1_layout::fields: proid, gid, zp1, theta_x1, xref_1,
            // theta_y1, yref_1, xg, yg, zg, t. Since all are plain words by now, the compiler
            // cannot notice two swapped entries.
            v = {acq::encode(pw1.proid(i)), acq::encode(id(k)),          acq::encode(pw1.zp1(i)),
                 acq::encode(pw1.theta_x1(i)), acq::encode(pw1.xref_1(i)), acq::encode(pw1.theta_y1(i)),
                 acq::encode(pw1.yref_1(i)), acq::encode(x(k)),           acq::encode(y(k)),
                 acq::encode(z(k)),          acq::encode(0.0f)};
            acq::detail::put_record<pw1_layout>(out, v.data());
        }
        // Closing here, not in the destructor, makes a failed final flush fatal before the next
        // file is started.
        out.close();
    }
}

}  // namespace

// These lines define the functions declared for gen, pw1 and pw2. The multisource record gets only
// its index functions this way; its other functions are written out below because its files use a
// separate layout for sources and receivers.
KSTR_ACQ_TRACE_FAMILY(gen, coord3d, gen_layout)
KSTR_ACQ_TRACE_FAMILY(pw1, pw1_coord3d, pw1_layout)
KSTR_ACQ_TRACE_FAMILY(pw2, pw2_coord3d, pw2_layout)
KSTR_ACQ_INDEX(gen, coord3d)
KSTR_ACQ_INDEX(pw1, pw1_coord3d)
KSTR_ACQ_INDEX(pw2, pw2_coord3d)
KSTR_ACQ_INDEX(ms, ms_coord3d)

void read_ms_coordfile(FileName file, FileName filetype, ms_coord3d& coord) {
    acq::read_ms<ms_layout>(file, filetype, coord);
}
void read_ms_coordfile_mpi(FileName file, FileName filetype, ms_coord3d& coord) {
    acq::read_ms_mpi<ms_layout>(file, filetype, coord);
}
void write_ms_coordfile(FileName file, FileName filetype, const ms_coord3d& coord) {
    acq::write_ms<ms_layout>(file, filetype, coord);
}
void read_ms_coordfile_single(FileName file, FileName filetype, ms_coord3d& coord) {
    acq::read_ms_single<ms_layout>(file, filetype, coord);
}
void write_ms_coordfile_single(FileName file, FileName filetype, const ms_coord3d& coord) {
    acq::write_ms_single<ms_layout>(file, filetype, coord);
}
void assign_ms_coord(const ms_coord3d& all, ms_coord3d& mine, i4 n, IntList list) {
    acq::assign_ms<ms_layout>(all, mine, n, list);
}

void read_eik_coordfile(FileName file, FileName filetype, eik_coord3d& eik) {
    acq::read_entries<eik_layout>(file, filetype, eik);
}
void read_eik_coordfile_mpi(FileName file, FileName filetype, eik_coord3d& eik) {
    acq::read_entries_mpi<eik_layout>(file, filetype, eik);
}

void read_pw1_par(FileName file, pw1_coord3d& pw1) { acq::read_list<pw1_list>(file, pw1); }
void read_pw1_par_mpi(FileName file, pw1_coord3d& pw1) { acq::read_list_mpi<pw1_list>(file, pw1); }
void read_pw2_par(FileName file, pw2_coord3d& pw2) { acq::read_list<pw2_list>(file, pw2); }
void read_pw2_par_mpi(FileName file, pw2_coord3d& pw2) { acq::read_list_mpi<pw2_list>(file, pw2); }

void coord_csg2pw1(const coord3d& coord, const pw1_coord3d& pw1, FileName filetype, FileName gather_prefix,
                   FileName index_file, FileName pw_prefix) {
    gathers_to_pw1(coord, pw1, filetype, gather_prefix, index_file, pw_prefix, at_shot, "coord_csg2pw1");
}
void coord_crg2pw1(const coord3d& coord, const pw1_coord3d& pw1, FileName filetype, FileName gather_prefix,
                   FileName index_file, FileName pw_prefix) {
    gathers_to_pw1(coord, pw1, filetype, gather_prefix, index_file, pw_prefix, at_receiver, "coord_crg2pw1");
}

// ---------------------------------------------------------------------------
void read_topofile(FileName file, i4 ny, i4 nx, i4 npml, r4 dx, r4 z0, fd3d& fd, const i4* nz) {
    const std::string name = acq::file_name(file);
    check_itopo(fd, ny, nx, name);
    // The arguments are checked before the file is tried, so a bad dx is fatal even when the flat
    // surface ends up being used, and flat_surface_row never divides by zero.
    const i8 max_row = acq::check_topo_args(name, dx, npml, nz);
    // The cast comes before the product: 50,000 by 50,000 points is 2.5e9, beyond 32 bits.
    const i8 count = static_cast<i8>(ny) * nx;
    std::vector<r4> depth;
    // False means only that the file did not open. A short or unreadable file is fatal inside
    // read_depths and does not fall back to z0.
    if (!acq::read_depths(name, count, depth)) {
        const i4 row = acq::flat_surface_row(z0, dx, npml, name);
        for (i4 i = 1; i <= nx; ++i)
            for (i4 j = 1; j <= ny; ++j) fd.itopo(j, i) = row;
        return;
    }
    // The file runs x fastest within each y row; itopo is (y, x).
    for (i4 j = 1; j <= ny; ++j)
        for (i4 i = 1; i <= nx; ++i)
            fd.itopo(j, i) = acq::surface_row(depth[static_cast<std::size_t>((j - 1) * i8{nx} + (i - 1))], dx, npml,
                                              max_row, name);
}

void read_topofile_mpi(FileName file, i4 ny, i4 nx, i4 npml, r4 dx, r4 z0, fd3d& fd, const i4* nz) {
    // Runs on each rank, since the broadcast below fills ny by nx elements of that rank's own
    // itopo, which must already be allocated.
    check_itopo(fd, ny, nx, acq::file_name(file));
    // Only rank 0 opens the file and uses dx, z0, npml and nz. The other ranks receive finished
    // rows and do no conversion.
    if (module_kstr_mpi::rank == 0) read_topofile(file, ny, nx, npml, dx, z0, fd, nz);
    acq::barrier();
    acq::bcast_array(fd.itopo, ny, nx);
}

}  // namespace module_acquisition3d
