/*
 * Describes each 2D coordinate record as a compile-time table and hands it to the shared templates
 * of module_acquisition_common, which do the reading, writing, broadcasting and hand-out. The
 * tables pair record members with their place in the file, so a format is changed here and not in
 * the reading code. Only two jobs are worked out locally: building pw1 geometries from the first
 * trace of each general gather, and turning topography depths into grid rows. The collective
 * routines must be entered by every process, since rank 0 reads and the others receive.
 */
#include "module_acquisition2d.hpp"

#include <limits>
#include <string>
#include <vector>

namespace module_acquisition2d {

namespace acq = module_acquisition_common;
using acq::finite;
using acq::fld;
using kstr::i8;
using module_datatype::fd2d;

namespace {

// The order of fields is the order of the columns in the file. The numbers after each member are
// the blanks before it, its width and its decimals on a written text line: proid fills columns
// 1-7, sid 9-15, gid 17-23 and xs 25-32. Members wrapped in finite are refused when not finite,
// and the string is the name given to that check; t is left unwrapped.
struct gen_layout {
    using record = coord2d;
    // Eight fields of 4 bytes each; adding or removing a field changes this number too.
    static constexpr int reclen = 32;
    static constexpr auto fields = std::make_tuple(
        fld(&coord2d::proid, 0, 7), fld(&coord2d::sid, 1, 7), fld(&coord2d::gid, 1, 7),
        finite(fld(&coord2d::xs, 1, 8, 2), "xs"), finite(fld(&coord2d::zs, 1, 8, 2), "zs"),
        finite(fld(&coord2d::xg, 1, 8, 2), "xg"), finite(fld(&coord2d::zg, 1, 8, 2), "zg"), fld(&coord2d::t, 1, 8, 5));
    // Empty because source and receiver values are all held per trace in this family, unlike the
    // plane-wave layouts below.
    static constexpr auto gather_values = std::make_tuple();
    static constexpr auto trace_values = std::make_tuple(&coord2d::sid, &coord2d::gid, &coord2d::xs, &coord2d::zs,
                                                         &coord2d::xg, &coord2d::zg, &coord2d::t);
    // Also names ng, which is no column of the file but is counted while records are grouped, so
    // the other ranks need it as well.
    static constexpr auto bcast = std::make_tuple(&coord2d::proid, &coord2d::ng, &coord2d::sid, &coord2d::gid,
                                                  &coord2d::xs, &coord2d::zs, &coord2d::xg, &coord2d::zg, &coord2d::t);
    static constexpr auto gather_probe = nullptr;
    static constexpr auto trace_probe = &coord2d::sid;
    static constexpr bool distinct_ids = true;
};

// Here the plane-wave values zp1, theta_x1 and xref_1 belong to the gather, though every record of
// the file repeats them; gid, the position and t vary by trace. A new member has to go into
// fields, into one of the two value lists and into bcast, or it would be missed by one of the
// steps.
struct pw1_layout {
    using R = pw1_coord2d;
    using record = R;
    static constexpr int reclen = 32;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 7), fld(&R::gid, 0, 7), finite(fld(&R::zp1, 0, 8, 2), "zp1"),
                        finite(fld(&R::theta_x1, 1, 9, 5), "theta_x1"), finite(fld(&R::xref_1, 1, 8, 2), "xref_1"),
                        finite(fld(&R::xg, 1, 8, 2), "xg"), finite(fld(&R::zg, 1, 8, 2), "zg"), fld(&R::t, 1, 9, 5));
    static constexpr auto gather_values = std::make_tuple(&R::zp1, &R::theta_x1, &R::xref_1);
    static constexpr auto trace_values = std::make_tuple(&R::gid, &R::xg, &R::zg, &R::t);
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::ng, &R::zp1, &R::theta_x1, &R::xref_1, &R::gid,
                                                  &R::xg, &R::zg, &R::t);
    static constexpr auto gather_probe = &R::zp1;
    static constexpr auto trace_probe = &R::gid;
};

struct pw2_layout {
    using R = pw2_coord2d;
    using record = R;
    // Nine 4-byte fields, one more than pw1, because a second plane wave of three values replaces
    // the receiver's two coordinates.
    static constexpr int reclen = 36;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 7), fld(&R::gid, 0, 7), finite(fld(&R::zp1, 0, 8, 2), "zp1"),
                        finite(fld(&R::theta_x1, 1, 9, 5), "theta_x1"), finite(fld(&R::xref_1, 1, 8, 2), "xref_1"),
                        finite(fld(&R::zp2, 1, 8, 2), "zp2"), finite(fld(&R::theta_x2, 1, 8, 5), "theta_x2"),
                        finite(fld(&R::xref_2, 1, 8, 2), "xref_2"), fld(&R::t, 1, 8, 5));
    // Only the first plane wave is constant in a gather; the second one takes the receiver's role
    // and is stored per trace.
    static constexpr auto gather_values = std::make_tuple(&R::zp1, &R::theta_x1, &R::xref_1);
    static constexpr auto trace_values = std::make_tuple(&R::gid, &R::zp2, &R::theta_x2, &R::xref_2, &R::t);
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::ng, &R::zp1, &R::theta_x1, &R::xref_1, &R::gid,
                                                  &R::zp2, &R::theta_x2, &R::xref_2, &R::t);
    static constexpr auto gather_probe = &R::zp1;
    static constexpr auto trace_probe = &R::gid;
};

// Sources and receivers come in separate blocks, so each has its own field table instead of one
// shared record.
struct ms_layout {
    using R = ms_coord2d;
    using record = R;
    // Sized by the source record with its five 4-byte fields; a receiver has four, 16 bytes, and
    // is filled up to the same length.
    static constexpr int reclen = 20;
    struct src {
        using record = R;
        static constexpr auto fields = std::make_tuple(
            fld(&R::sid, 0, 7), finite(fld(&R::xs, 1, 10, 2), "xs"), finite(fld(&R::zs, 1, 10, 2), "zs"),
            finite(fld(&R::delay, 1, 8, 4), "delay"), finite(fld(&R::polarity, 1, 5, 2), "polarity"));
    };
    struct rcv {
        using record = R;
        static constexpr auto fields = std::make_tuple(fld(&R::gid, 0, 7), finite(fld(&R::xg, 1, 10, 2), "xg"),
                                                       finite(fld(&R::zg, 1, 10, 2), "zg"), fld(&R::tg, 1, 8, 4));
    };
};

// The widths are zero because this list is only read, and text input is free-form.
struct eik_layout {
    using R = eik_coord2d;
    using record = R;
    static constexpr int reclen = 16;
    static constexpr auto fields = std::make_tuple(fld(&R::proid, 0, 0), fld(&R::sid, 0, 0),
                                                   finite(fld(&R::xs, 0, 0), "xs"), finite(fld(&R::zs, 0, 0), "zs"));
    static constexpr auto bcast = std::make_tuple(&R::proid, &R::sid, &R::xs, &R::zs);
};

// Fills the same record type as pw1_layout but from another column order: here zp1 comes last,
// there it precedes the angle. The two tables are therefore not interchangeable.
struct pw1_list {
    using R = pw1_coord2d;
    using record = R;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 0), finite(fld(&R::theta_x1, 0, 0), "theta_x1"),
                        finite(fld(&R::xref_1, 0, 0), "xref_1"), finite(fld(&R::zp1, 0, 0), "zp1"));
    // Each line stands for one plane wave, whereas pw2_list sets this to true because consecutive
    // lines with the same id form one gather.
    static constexpr bool grouped = false;
    static constexpr auto bcast = std::make_tuple(&R::theta_x1, &R::xref_1, &R::zp1);
};

struct pw2_list {
    using R = pw2_coord2d;
    using record = R;
    static constexpr auto fields =
        std::make_tuple(fld(&R::proid, 0, 0), fld(&R::gid, 0, 0), finite(fld(&R::theta_x1, 0, 0), "theta_x1"),
                        finite(fld(&R::xref_1, 0, 0), "xref_1"), finite(fld(&R::zp1, 0, 0), "zp1"),
                        finite(fld(&R::theta_x2, 0, 0), "theta_x2"), finite(fld(&R::xref_2, 0, 0), "xref_2"),
                        finite(fld(&R::zp2, 0, 0), "zp2"));
    static constexpr bool grouped = true;
    static constexpr auto bcast = std::make_tuple(&R::theta_x1, &R::xref_1, &R::zp1, &R::gid, &R::theta_x2,
                                                  &R::xref_2, &R::zp2);
};

// The exact size matters because callers assign rows 1..nx and then broadcast nx elements from
// this array.
void check_itopo(const fd2d& fd, i4 nx, const std::string& name) {
    if (nx < 1) kstr::fatal(kstr::text("ERROR: nx ", nx, " below 1, for topography file ", name));
    if (!fd.itopo.allocated() || fd.itopo.size() != nx)
        kstr::fatal(kstr::text("ERROR: itopo holds ", fd.itopo.size(), " elements, not nx = ", nx,
                               ", for topography file ", name));
}

// One trace per gather of coord, at row 1 of its id, x and depth arrays, in
// every plane-wave gather of pw1.
void gathers_to_pw1(const coord2d& coord, const kstr::Array2<i4>& id, const kstr::Array2<r4>& x,
                    const kstr::Array2<r4>& z, pw1_coord2d& pw1, const char* what) {
    // G gathers become G traces in each of P plane waves. With G = 3 and P = 2, ng is 3 for both
    // waves and ng_total is 6.
    const i4 G = coord.npro, P = pw1.npro;
    if (G < 0 || P < 0)
        kstr::fatal(kstr::text("ERROR: ", what, ": gather counts ", G, " and ", P, " below 0"));
    // Row 1 must exist and there must be a column per gather, since the copy reads (1, k) for k up
    // to G. With no gathers the arrays may be unallocated.
    for (const auto* a : {&x, &z})
        if (G > 0 && (!a->allocated() || a->size(1) < 1 || a->size(2) < G))
            kstr::fatal(kstr::text("ERROR: ", what, ": the general geometry holds no first trace for its ", G,
                                   " gathers"));
    if (G > 0 && (!id.allocated() || id.size(1) < 1 || id.size(2) < G))
        kstr::fatal(kstr::text("ERROR: ", what, ": the general geometry holds no first trace for its ", G,
                               " gathers"));
    // Multiplied in 64 bits so the limit can be tested: 50,000 waves of 50,000 traces make 2.5e9,
    // beyond a 32-bit count.
    const i8 total = static_cast<i8>(P) * G;
    if (total > std::numeric_limits<i4>::max())
        kstr::fatal(kstr::text("ERROR: ", what, ": ", P, " plane waves of ", G, " traces exceed a 32-bit trace "
                               "total"));
    pw1.ngmax = G;
    pw1.ng_total = static_cast<i4>(total);
    pw1.ng.allocate(P);
    for (i4 i = 1; i <= P; ++i) pw1.ng(i) = G;
    pw1.gid.allocate(G, P);
    pw1.xg.allocate(G, P);
    pw1.zg.allocate(G, P);
    pw1.t.allocate(G, P);
    // The gather index k of the source becomes the trace index, and the same column is repeated
    // for every wave i. No value is assigned to t here.
    for (i4 i = 1; i <= P; ++i)
        for (i4 k = 1; k <= G; ++k) {
            pw1.gid(k, i) = id(1, k);
            pw1.xg(k, i) = x(1, k);
            pw1.zg(k, i) = z(1, k);
        }
}

}  // namespace

// These macros supply the family functions declared in the header. The multisource family appears
// only in the index group, because its split source and receiver tables need the separate
// templates called below.
KSTR_ACQ_TRACE_FAMILY(gen, coord2d, gen_layout)
KSTR_ACQ_TRACE_FAMILY(pw1, pw1_coord2d, pw1_layout)
KSTR_ACQ_TRACE_FAMILY(pw2, pw2_coord2d, pw2_layout)
KSTR_ACQ_INDEX(gen, coord2d)
KSTR_ACQ_INDEX(pw1, pw1_coord2d)
KSTR_ACQ_INDEX(pw2, pw2_coord2d)
KSTR_ACQ_INDEX(ms, ms_coord2d)

void read_ms_coordfile(FileName file, FileName filetype, ms_coord2d& coord) {
    acq::read_ms<ms_layout>(file, filetype, coord);
}
void read_ms_coordfile_mpi(FileName file, FileName filetype, ms_coord2d& coord) {
    acq::read_ms_mpi<ms_layout>(file, filetype, coord);
}
void write_ms_coordfile(FileName file, FileName filetype, const ms_coord2d& coord) {
    acq::write_ms<ms_layout>(file, filetype, coord);
}
void read_ms_coordfile_single(FileName file, FileName filetype, ms_coord2d& coord) {
    acq::read_ms_single<ms_layout>(file, filetype, coord);
}
void write_ms_coordfile_single(FileName file, FileName filetype, const ms_coord2d& coord) {
    acq::write_ms_single<ms_layout>(file, filetype, coord);
}
void assign_ms_coord(const ms_coord2d& all, ms_coord2d& mine, i4 n, IntList list) {
    acq::assign_ms<ms_layout>(all, mine, n, list);
}

void read_eik_coordfile(FileName file, FileName filetype, eik_coord2d& eik) {
    acq::read_entries<eik_layout>(file, filetype, eik);
}
void read_eik_coordfile_mpi(FileName file, FileName filetype, eik_coord2d& eik) {
    acq::read_entries_mpi<eik_layout>(file, filetype, eik);
}

void read_pw1_par(FileName file, pw1_coord2d& pw1) { acq::read_list<pw1_list>(file, pw1); }
void read_pw1_par_mpi(FileName file, pw1_coord2d& pw1) { acq::read_list_mpi<pw1_list>(file, pw1); }
void read_pw2_par(FileName file, pw2_coord2d& pw2) { acq::read_list<pw2_list>(file, pw2); }
void read_pw2_par_mpi(FileName file, pw2_coord2d& pw2) { acq::read_list_mpi<pw2_list>(file, pw2); }

void coord_csg2pw1(const coord2d& coord, pw1_coord2d& pw1) {
    // The shot id and position are stored in pw1.gid, xg and zg, so each shot acts as a trace
    // position.
    gathers_to_pw1(coord, coord.sid, coord.xs, coord.zs, pw1, "coord_csg2pw1");
}
void coord_crg2pw1(const coord2d& coord, pw1_coord2d& pw1) {
    gathers_to_pw1(coord, coord.gid, coord.xg, coord.zg, pw1, "coord_crg2pw1");
}

// ---------------------------------------------------------------------------
void read_topofile(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, fd2d& fd, const i4* nz) {
    const std::string name = acq::file_name(file);
    check_itopo(fd, nx, name);
    // The row limit is worked out before the file is read, so bad arguments are refused even when
    // the flat surface ends up being used.
    const i8 max_row = acq::check_topo_args(name, dx, npml, nz);
    std::vector<r4> depth;
    if (!acq::read_depths(name, nx, depth)) {
        // One row serves all nx columns, and max_row is deliberately not passed on, as the limit
        // applies to depths from the file alone.
        const i4 row = acq::flat_surface_row(z0, dx, npml, name);
        for (i4 i = 1; i <= nx; ++i) fd.itopo(i) = row;
        return;
    }
    // The depth vector counts from 0 and itopo from 1. With npml = 20 and dx = 10, a depth of 55
    // gives row 20 + 5 + 1 = 26.
    for (i4 i = 1; i <= nx; ++i)
        fd.itopo(i) = acq::surface_row(depth[static_cast<std::size_t>(i - 1)], dx, npml, max_row, name);
}

void read_topofile_mpi(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, fd2d& fd, const i4* nz) {
    // Checked on every process, because only rank 0 goes through the check inside read_topofile
    // while all of them take part in the broadcast of nx elements.
    check_itopo(fd, nx, acq::file_name(file));
    if (module_kstr_mpi::rank == 0) read_topofile(file, nx, npml, dx, z0, fd, nz);
    acq::barrier();
    acq::bcast_array(fd.itopo, nx);
}

}  // namespace module_acquisition2d
