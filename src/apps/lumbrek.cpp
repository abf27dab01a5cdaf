// lumbrek: 2D acoustic reverse-time migration of a whole survey.  Every MPI
// process migrates its share of the gathers; the images are summed onto rank 0,
// which writes the stacked image and, with IsIllum, the illumination-compensated
// image.
//   mpirun -np N lumbrek par=FILE
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kstr_base.hpp"
#include "module_a2d.hpp"
#include "module_acquisition2d.hpp"
#include "module_aperture2d.hpp"
#include "module_datatype.hpp"
#include "module_fd2d.hpp"
#include "module_global.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_math.hpp"
#include "module_parser.hpp"
#include "module_read_para.hpp"
#include "module_source.hpp"
#include "module_string.hpp"
#include "module_utility.hpp"

namespace dt = module_datatype;
using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using module_kstr_mpi::free_form;

namespace {

// Wavefields decaying in the absorbing frame would otherwise turn denormal,
// which is slow on every x86 core.
void flush_denormals() {
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ | DAZ
#endif
}

r4 cpu_seconds() { return static_cast<r4>(std::clock()) / static_cast<r4>(CLOCKS_PER_SEC); }

// The parameters without which the run cannot be set up; refused on rank 0
// before any large allocation (every process holds the same records).
void check_run_parameters(const dt::model2d& m, const dt::fd2d& fd, const dt::source& src, const dt::other& oth) {
    auto positive_i = [](const char* key, i4 v) {
        if (v <= 0) kstr::fatal(free_form("ERROR: parameter ", key, " must be given and positive, got", v));
    };
    auto positive_r = [](const char* key, r4 v) {
        if (!(v > 0.0f)) kstr::fatal(free_form("ERROR: parameter ", key, " must be given and positive, got", v));
    };
    positive_i("NX", m.NX);
    positive_i("NZ", m.NZ);
    positive_r("DX", m.DX);
    positive_i("NT", fd.NT);
    positive_r("DT", fd.DT);
    positive_i("NW", src.NW);
    positive_i("NT_OUT", oth.NT_OUT);
    positive_r("DT_OUT", oth.DT_OUT);
    if (fd.FD_TYPE == "2ND") {
        module_fd2d::check_fd_order(fd.FD_ORDER);
        module_fd2d::check_npml(fd.NPML, fd.FD_ORDER);
        if (fd.BC_TYPE != 1 && fd.BC_TYPE != 2)
            kstr::fatal(free_form("ERROR: parameter BC_TYPE must be 1 (absorbing) or 2 (sponge), got", fd.BC_TYPE));
    } else if (fd.NPML < 0) {
        kstr::fatal(free_form("ERROR: parameter NPML must not be negative, got", fd.NPML));
    }
}

// Lines 1 to 14 of the report, common to console and log.
template <class Out>
void report_head(Out&& out, const dt::model2d& m, const dt::fd2d& fd, const dt::other& oth, const dt::coord2d& c,
                 const dt::aperture& a, const dt::fname& fn) {
    out(free_form("nx=", m.NX, " nz=", m.NZ, " npml=", fd.NPML, " dx=", m.DX));
    out(free_form("nt=", fd.NT, " nt_out=", oth.NT_OUT, " dt=", fd.DT));
    out(free_form("ns=", c.npro, " ngmax=", c.ngmax));
    out(std::string());
    out(free_form("x0=", a.X0, " z0=", a.Z0));
    out(free_form("IsAper=", a.IsAper));
    if (a.IsAper) {
        out(free_form("Aper_x=", a.APER_X));
        out(free_form("Aper_z=", a.APER_Z));
    }
    out(std::string());
    out(free_form("Velocity file:", fn.VEL_FILE));
    out(free_form("Coordinats file type:", oth.COORDFILE_TYPE));
    out(free_form("Coordinats file:", fn.COORD_IN_FILE));
    out(free_form("Topography file:", fn.TOPO_FILE));
    out(std::string());
}

// Lines 21 to 39 of the report, common to console and log.
template <class Out>
void report_tail(Out&& out, const dt::fd2d& fd, const dt::other& oth, const dt::fname& fn, const dt::source& src) {
    if (fd.FD_TYPE == "2ND") out(free_form("Finite difference type: 2nd Order FD"));
    if (fd.FD_TYPE == "SG") out(free_form("Finite difference type: Staggerred FD"));
    if (fd.BC_TYPE == 1) out(free_form("Boundary condition type: Absorbing"));
    if (fd.BC_TYPE == 2) out(free_form("Boundary condition type: Sponge"));
    out(free_form("Finite Difference Accuracy=", fd.FD_ORDER));
    out(std::string());
    out(free_form("IsMakeSource=", src.IsSource));
    if (src.IsSource)
        out(free_form("Frequency=", src.FREQ));
    else
        out(free_form("Source file:", fn.SOURCE_FILE));
    out(std::string());
    out(free_form("IsFreeSurface=", fd.IsFS));
    if (!fd.IsFS) out(free_form("IsDipole=", fd.IsDipole));
    out(free_form("IsSaveBC=", fd.IsSaveBC));
    out(free_form("IsSaveWF=", fd.IsSaveWF));
    out(free_form("CSG_OUT File=", fn.CSG_OUT));
    out(free_form("Is Read Data during Calculation=", fd.IsReadData));
    out(free_form("IsPreStackImg=", oth.IsPreStackImg));
    out(free_form("IsIllum=", oth.IsIllum));
    if (oth.IsIllum) out(free_form("IsSaveIllum", oth.IsSaveIllum));
}

void display_parameters(const dt::model2d& m, const dt::fd2d& fd, const dt::other& oth, const dt::coord2d& c,
                        const dt::aperture& a, const dt::fname& fn, const dt::source& src) {
    auto out = [](const std::string& line) { module_kstr_mpi::detail::write_line(line); };
    report_head(out, m, fd, oth, c, a, fn);
    out(free_form("VMIN=", m.VMIN, " ,VMAX=", m.VMAX));
    const r4 dx_req = m.VMIN / (src.FREQ * 15.0f);
    out(free_form("DX REQUIRED=VMIN/(15*FREQ)=", dx_req));
    if (m.DX > dx_req) out(free_form("WARRING!!! Stability condition MAY BE VIOLATED"));
    const r4 dt_req = m.DX * 0.6f / m.VMAX;
    out(free_form("DT REQUIRED=0.6*DX/VMAX=", dt_req));
    if (fd.DT > dt_req) out(free_form("WARRING!!! Stability condition MAY BE VIOLATED"));
    out(std::string());
    report_tail(out, fd, oth, fn, src);
}

// Opens the run log (replacing an earlier one) and writes the report; the log
// stays open until log_end.
std::FILE* log_parameters(const dt::model2d& m, const dt::fd2d& fd, const dt::other& oth, const dt::coord2d& c,
                          const dt::aperture& a, const dt::source& src, const dt::fname& fn) {
    const std::string name = fn.LOG_FILE.str();
    std::FILE* log = std::fopen(name.c_str(), "w");
    if (!log) kstr::fatal("ERROR: cannot open run log " + name);
    bool ok = true;
    auto out = [&](const std::string& line) {
        ok = ok && std::fputs(line.c_str(), log) >= 0 && std::fputc('\n', log) != EOF;
    };
    module_global::read_clock();
    out(free_form("Date ", module_global::date));
    out(free_form("Time ", module_global::time_now));
    out(std::string());
    report_head(out, m, fd, oth, c, a, fn);
    report_tail(out, fd, oth, fn, src);
    if (!ok || std::fflush(log) != 0) kstr::fatal("ERROR: cannot write run log " + name);
    return log;
}

// A model or gather file shorter than its array ends the run (the array
// readers themselves fill a short file as far as it goes).  A file that cannot
// be inspected is left to the reader, which names it.
void require_whole_file(const std::string& name, i8 count, const char* what) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return;
    const i8 need = count * static_cast<i8>(sizeof(r4));
    if (static_cast<i8>(size) < need)
        kstr::fatal("ERROR: file " + name + " holds " + std::to_string(size) + " bytes, fewer than the " +
                    std::to_string(need) + " of the " + what);
}

// TEMP = the local image placed in the whole model; sum += TEMP.
void place_and_add(const dt::aperture& aper, const Array2<r4>& local, const dt::image2d& img, Array2<r4>& sum,
                   i4 nz, i4 nx) {
    Array2<r4> temp;
    temp.allocate(nz, nx);
    module_aperture2d::aperture_image_l2g_real(&aper, local, img.iz1, img.iz2, img.ix1, img.ix2, temp, nz, nx);
    r4* s = sum.data();
    const r4* t = temp.data();
    for (i8 k = 0; k < sum.size(); ++k) s[k] = s[k] + t[k];
}

}  // namespace

int main(int argc, char** argv) {
    flush_denormals();
    const r4 t_start = cpu_seconds();
    module_global::set_command_line(argc, argv);
    module_parser::readcmdstring("par", module_global::parfile, "parfile");
    module_kstr_mpi::init_mpi();
    const i4 rank = module_kstr_mpi::rank;

    // Configuration.
    dt::fname fn;
    dt::other oth;
    dt::aperture aper;
    dt::source src;
    dt::fd2d fd;
    dt::model2d model;
    module_read_para::readparamfile_a2d(module_global::parfile.trimmed(), fn, oth, aper, src, fd, model);
    if (rank == 0) check_run_parameters(model, fd, src, oth);
    MPI_Barrier(MPI_COMM_WORLD);
    const i4 nz = model.NZ, nx = model.NX;

    // Geometry and topography.
    dt::coord2d coord_all;
    module_acquisition2d::read_gen_coordfile_mpi(fn.COORD_IN_FILE, oth.COORDFILE_TYPE, coord_all);
    fd.itopo.allocate(nx);
    module_acquisition2d::read_topofile_mpi(fn.TOPO_FILE, nx, fd.NPML, model.DX, aper.Z0, fd, &nz);

    // Model and its velocity range.
    const i8 ncell = static_cast<i8>(nz) * nx;
    if (rank == 0) require_whole_file(fn.VEL_FILE.str(), ncell, "NZ by NX velocity grid");
    model.vel.allocate(nz, nx);
    module_io::read_binfile_mpi_r4_2d(fn.VEL_FILE, model.vel, nz, nx);
    if (fd.FD_TYPE == "SG") {
        if (rank == 0) require_whole_file(fn.DEN_FILE.str(), ncell, "NZ by NX density grid");
        model.den.allocate(nz, nx);
        module_io::read_binfile_mpi_r4_2d(fn.DEN_FILE, model.den, nz, nx);
    }
    {
        r4 vmin = model.vel.data()[0], vmax = vmin;
        for (r4 v : model.vel) {
            if (v < vmin) vmin = v;
            if (v > vmax) vmax = v;
        }
        model.VMIN = vmin;
        model.VMAX = vmax;
    }

    // Report.
    std::FILE* log = nullptr;
    if (rank == 0) {
        module_kstr_mpi::print_line("Reverse Time Migration!");
        display_parameters(model, fd, oth, coord_all, aper, fn, src);
        log = log_parameters(model, fd, oth, coord_all, aper, src, fn);
    }

    // Wavelet.
    src.wavelet.allocate(src.NW);
    if (src.IsSource) {
        module_source::ricker(src);
        if (fd.FD_TYPE == "SG") module_math::inde_integrate_r4_1d(src.wavelet, src.NW);
        if (rank == 0) module_io::write_binfile_r4_1d(fn.SOURCE_FILE, src.wavelet, src.NW);
    } else {
        module_source::read_sourcefile_mpi(fn.SOURCE_FILE.trimmed(), src.wavelet, src.NW);
    }

    // Work split.
    Array1<i4> ipro_me;
    ipro_me.allocate(coord_all.npro);
    i4 npro_me = 0;
    if (oth.IsShotConti)
        module_kstr_mpi::get_assigned_continue(coord_all.npro, npro_me, ipro_me);
    else
        module_kstr_mpi::get_assigned_evenly(coord_all.npro, npro_me, ipro_me);
    dt::coord2d coord;
    module_acquisition2d::assign_gen_coord(coord_all, coord, npro_me, ipro_me);
    dt::deallocate_2d_coord(coord_all);

    // Accumulators.
    Array2<r4> image_temp, image_illum_temp;
    image_temp.allocate(nz, nx);
    if (oth.IsIllum) image_illum_temp.allocate(nz, nx);

    const dt::bc2d no_bc{};
    const dt::wfstore2d no_wf{};
    for (i4 ipro = 1; ipro <= npro_me; ++ipro) {
        dt::shot2d shot;
        dt::image2d img;
        dt::fdmod2d fdmod;
        if (!module_aperture2d::init_shot_img_fdm(coord, aper, model, fd, src, oth, ipro, shot, img, fdmod))
            continue;  // no traces or an empty window: nothing to migrate
        const i4 id = coord.proid(ipro);
        const kstr::str400 csg = module_string::filename(fn.CSG_OUT, id, ".bin");
        if (!fd.IsReadData) {
            require_whole_file(csg.str(), static_cast<i8>(shot.nt) * shot.ng, "gather (NT_OUT samples by traces)");
            shot.data.allocate(shot.nt, shot.ng);
            module_io::read_binfile_r4_2d(csg, shot.data, shot.nt, shot.ng);
        }
        module_global::read_clock();
        module_kstr_mpi::print_line(module_global::time_now, " RTM, ipro=", ipro, " npro_me=", npro_me);

        if (fd.FD_TYPE == "2ND" || fd.FD_TYPE == "SG")
            module_a2d::rtm(shot, no_bc, no_wf, fdmod, img, csg.trimmed());

        module_utility::output_illum_2d(oth.IsIllum, oth.IsSaveIllum, fn.PRE_ILLUM_OUT.view(), id, img.illum,
                                        img.ix1, img.ix2, img.nz, img.nx);
        module_utility::output_prestack_image_2d(oth.IsPreStackImg, fn.PRE_ILLUM_IMG_OUT.view(), id, img.image,
                                                 img.ix1, img.ix2, img.nz, img.nx);
        place_and_add(aper, img.image, img, image_temp, nz, nx);
        if (oth.IsIllum) {
            // Compensated image; an unlit cell contributes nothing instead of Inf or NaN.
            r4* a = img.image.data();
            const r4* w = img.illum.data();
            for (i8 k = 0; k < img.image.size(); ++k) a[k] = w[k] != 0.0f ? a[k] / w[k] : 0.0f;
            place_and_add(aper, img.image, img, image_illum_temp, nz, nx);
        }
        module_aperture2d::finalize_shot_img_fdm(shot, img, fdmod);
    }

    // Reduction and output.
    {
        Array2<r4> image;
        if (rank == 0) image.allocate(nz, nx);
        MPI_Barrier(MPI_COMM_WORLD);
        module_kstr_mpi::mpi_sum_r4_2d(image_temp, rank == 0 ? image.data() : nullptr, nz, nx);
        if (rank == 0) module_io::write_binfile_r4_2d(fn.IMAGE_FILE, image, nz, nx);
        MPI_Barrier(MPI_COMM_WORLD);
        image_temp.release();
    }
    if (oth.IsIllum) {
        Array2<r4> image_illum;
        if (rank == 0) image_illum.allocate(nz, nx);
        MPI_Barrier(MPI_COMM_WORLD);
        module_kstr_mpi::mpi_sum_r4_2d(image_illum_temp, rank == 0 ? image_illum.data() : nullptr, nz, nx);
        if (rank == 0) module_io::write_binfile_r4_2d(fn.IMAGE_ILLUM_FILE, image_illum, nz, nx);
        MPI_Barrier(MPI_COMM_WORLD);
        image_illum_temp.release();
    }

    // End.
    dt::deallocate_fd2d_m2d_s(fd, model, src);
    dt::deallocate_2d_coord(coord);
    ipro_me.release();
    if (rank == 0) module_utility::log_end(log, fn.LOG_FILE.trimmed());
    module_kstr_mpi::stop_mpi();
    const r4 elapsed = cpu_seconds() - t_start;
    if (rank == 0) {
        module_kstr_mpi::print_line("Runtime = ", elapsed);
        module_kstr_mpi::print_line("Runtime = ", elapsed / static_cast<r4>(module_kstr_mpi::nsize));
    }
    return 0;
}
