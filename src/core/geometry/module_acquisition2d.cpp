#include "module_acquisition2d.hpp"

#include <string>
#include <vector>

namespace module_acquisition2d {

namespace acq = module_acquisition_common;
using module_datatype::coord2d;
using module_datatype::fd2d;

namespace {

struct gen_layout {
    using record = coord2d;
    static constexpr int reclen = 32;
    static constexpr auto fields =
        std::make_tuple(acq::fld(&coord2d::proid, 0, 7), acq::fld(&coord2d::sid, 1, 7), acq::fld(&coord2d::gid, 1, 7),
                        acq::fld(&coord2d::xs, 1, 8, 2), acq::fld(&coord2d::zs, 1, 8, 2),
                        acq::fld(&coord2d::xg, 1, 8, 2), acq::fld(&coord2d::zg, 1, 8, 2),
                        acq::fld(&coord2d::t, 1, 8, 5));
    static constexpr auto gather_values = std::make_tuple();
    static constexpr auto trace_values = std::make_tuple(&coord2d::sid, &coord2d::gid, &coord2d::xs, &coord2d::zs,
                                                         &coord2d::xg, &coord2d::zg, &coord2d::t);
    static constexpr auto bcast = std::make_tuple(&coord2d::proid, &coord2d::ng, &coord2d::sid, &coord2d::gid,
                                                  &coord2d::xs, &coord2d::zs, &coord2d::xg, &coord2d::zg, &coord2d::t);
    static constexpr auto gather_probe = nullptr;
    static constexpr auto trace_probe = &coord2d::sid;
    static constexpr bool distinct_ids = true;
};

void check_itopo(const fd2d& fd, i4 nx, const std::string& name) {
    if (nx < 1) kstr::fatal("ERROR: nx " + std::to_string(nx) + " below 1, for topography file " + name);
    if (!fd.itopo.allocated() || fd.itopo.size() != nx)
        kstr::fatal("ERROR: itopo holds " + std::to_string(fd.itopo.size()) + " elements, not nx = " +
                    std::to_string(nx) + ", for topography file " + name);
}

}  // namespace

void read_gen_coordfile(FileName file, FileName filetype, coord2d& coord) {
    acq::read_gathers<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_mpi(FileName file, FileName filetype, coord2d& coord) {
    acq::read_gathers_mpi<gen_layout>(file, filetype, coord);
}
void write_gen_coordfile(FileName file, FileName filetype, const coord2d& coord) {
    acq::write_gathers<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_single(FileName file, FileName filetype, coord2d& coord) {
    acq::read_single<gen_layout>(file, filetype, coord);
}
void write_gen_coordfile_single(FileName file, FileName filetype, const coord2d& coord) {
    acq::write_single<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_all(FileName file, FileName filetype, coord2d& coord) {
    acq::read_index(file, filetype, coord);
}
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, coord2d& coord) {
    acq::read_index_mpi(file, filetype, coord);
}
void write_gen_coordfile_all(FileName file, FileName filetype, const coord2d& coord) {
    acq::write_index(file, filetype, coord);
}
void assign_gen_coord(const coord2d& all, coord2d& mine, i4 n, kstr::View<const i4, 1> list) {
    acq::assign<gen_layout>(all, mine, n, list);
}

// ---------------------------------------------------------------------------
void read_topofile(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, fd2d& fd, const i4* nz) {
    const std::string name = acq::file_name(file);
    check_itopo(fd, nx, name);
    const kstr::i8 max_row = acq::check_topo_args(name, dx, npml, nz);
    std::vector<r4> depth;
    if (!acq::read_depths(name, nx, depth)) {
        const i4 row = acq::flat_surface_row(z0, dx, npml, name);
        for (i4 i = 1; i <= nx; ++i) fd.itopo(i) = row;
        return;
    }
    for (i4 i = 1; i <= nx; ++i) fd.itopo(i) = acq::surface_row(depth[static_cast<std::size_t>(i - 1)], dx, npml, max_row, name);
}

void read_topofile_mpi(FileName file, i4 nx, i4 npml, r4 dx, r4 z0, fd2d& fd, const i4* nz) {
    check_itopo(fd, nx, acq::file_name(file));
    if (module_kstr_mpi::rank == 0) read_topofile(file, nx, npml, dx, z0, fd, nz);
    acq::barrier();
    acq::bcast_array(fd.itopo, nx);
}

}  // namespace module_acquisition2d
