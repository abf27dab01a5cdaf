#include "module_acquisition3d.hpp"

#include <string>
#include <vector>

namespace module_acquisition3d {

namespace acq = module_acquisition_common;
using kstr::i8;
using module_datatype::coord3d;
using module_datatype::fd3d;

namespace {

struct gen_layout {
    using record = coord3d;
    static constexpr int reclen = 40;
    static constexpr auto fields =
        std::make_tuple(acq::fld(&coord3d::proid, 0, 7), acq::fld(&coord3d::sid, 1, 7), acq::fld(&coord3d::gid, 1, 7),
                        acq::fld(&coord3d::xs, 1, 8, 2), acq::fld(&coord3d::ys, 1, 8, 2),
                        acq::fld(&coord3d::zs, 1, 8, 2), acq::fld(&coord3d::xg, 1, 8, 2),
                        acq::fld(&coord3d::yg, 1, 8, 2), acq::fld(&coord3d::zg, 1, 8, 2),
                        acq::fld(&coord3d::t, 1, 8, 5));
    static constexpr auto gather_values = std::make_tuple();
    static constexpr auto trace_values =
        std::make_tuple(&coord3d::sid, &coord3d::gid, &coord3d::xs, &coord3d::ys, &coord3d::zs, &coord3d::xg,
                        &coord3d::yg, &coord3d::zg, &coord3d::t);
    static constexpr auto bcast =
        std::make_tuple(&coord3d::proid, &coord3d::ng, &coord3d::sid, &coord3d::gid, &coord3d::xs, &coord3d::ys,
                        &coord3d::zs, &coord3d::xg, &coord3d::yg, &coord3d::zg, &coord3d::t);
    static constexpr auto gather_probe = nullptr;
    static constexpr auto trace_probe = &coord3d::sid;
    static constexpr bool distinct_ids = true;
};

void check_itopo(const fd3d& fd, i4 ny, i4 nx, const std::string& name) {
    if (ny < 1 || nx < 1)
        kstr::fatal("ERROR: ny " + std::to_string(ny) + " or nx " + std::to_string(nx) +
                    " below 1, for topography file " + name);
    if (!fd.itopo.allocated() || fd.itopo.size(1) != ny || fd.itopo.size(2) != nx)
        kstr::fatal("ERROR: itopo is " + std::to_string(fd.itopo.size(1)) + " by " + std::to_string(fd.itopo.size(2)) +
                    ", not ny = " + std::to_string(ny) + " by nx = " + std::to_string(nx) +
                    ", for topography file " + name);
}

}  // namespace

void read_gen_coordfile(FileName file, FileName filetype, coord3d& coord) {
    acq::read_gathers<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_mpi(FileName file, FileName filetype, coord3d& coord) {
    acq::read_gathers_mpi<gen_layout>(file, filetype, coord);
}
void write_gen_coordfile(FileName file, FileName filetype, const coord3d& coord) {
    acq::write_gathers<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_single(FileName file, FileName filetype, coord3d& coord) {
    acq::read_single<gen_layout>(file, filetype, coord);
}
void write_gen_coordfile_single(FileName file, FileName filetype, const coord3d& coord) {
    acq::write_single<gen_layout>(file, filetype, coord);
}
void read_gen_coordfile_all(FileName file, FileName filetype, coord3d& coord) {
    acq::read_index(file, filetype, coord);
}
void read_gen_coordfile_all_mpi(FileName file, FileName filetype, coord3d& coord) {
    acq::read_index_mpi(file, filetype, coord);
}
void write_gen_coordfile_all(FileName file, FileName filetype, const coord3d& coord) {
    acq::write_index(file, filetype, coord);
}
void assign_gen_coord(const coord3d& all, coord3d& mine, i4 n, kstr::View<const i4, 1> list) {
    acq::assign<gen_layout>(all, mine, n, list);
}

// ---------------------------------------------------------------------------
void read_topofile(FileName file, i4 ny, i4 nx, i4 npml, r4 dx, r4 z0, fd3d& fd, const i4* nz) {
    const std::string name = acq::file_name(file);
    check_itopo(fd, ny, nx, name);
    const i8 max_row = acq::check_topo_args(name, dx, npml, nz);
    const i8 count = static_cast<i8>(ny) * nx;
    std::vector<r4> depth;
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
    check_itopo(fd, ny, nx, acq::file_name(file));
    if (module_kstr_mpi::rank == 0) read_topofile(file, ny, nx, npml, dx, z0, fd, nz);
    acq::barrier();
    acq::bcast_array(fd.itopo, ny, nx);
}

}  // namespace module_acquisition3d
