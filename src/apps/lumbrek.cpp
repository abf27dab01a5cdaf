// lumbrek: 2D acoustic reverse-time migration of a whole survey.  Every MPI
// process migrates its share of the gathers; the images are summed onto rank 0,
// which writes the stacked image and, with IsIllum, the illumination-compensated
// image.
//   mpirun -np N lumbrek par=FILE
//   lumbrek -h | --help      the usage and every key of the parameter file
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kstr_base.hpp"
#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_a2d.hpp"
#include "module_acquisition2d.hpp"
#include "module_aperture2d.hpp"
#include "module_datatype.hpp"
#include "module_fd2d.hpp"
#include "module_global.hpp"
#include "module_input_file.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_math.hpp"
#include "module_parser.hpp"
#include "module_read_para.hpp"
#include "module_run_files.hpp"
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

// Same sampling within a relative 1e-4 (the values come from decimal text).
bool same_interval(r4 a, r4 b) { return std::fabs(static_cast<double>(a) - b) <= 1.0e-4 * std::fabs(b); }

// Migration injects one gather sample and one wavelet sample per time step:
// both must be sampled at DT.
void check_sampling(const dt::fd2d& fd, const dt::source& src, const dt::other& oth) {
    if (!same_interval(oth.DT_OUT, fd.DT))
        kstr::fatal(kstr::text("ERROR: DT_OUT=", oth.DT_OUT, " differs from DT=", fd.DT, ": the migration injects "
                               "one gather sample per time step, so the gathers must be sampled at DT (set "
                               "DT_OUT=DT and give gathers sampled at DT)"));
    // The back-propagation injects gather rows NT-2 down to 1.
    if (fd.NT - 2 >= 1 && oth.NT_OUT < fd.NT - 2)
        kstr::fatal(kstr::text("ERROR: NT_OUT=", oth.NT_OUT, " is fewer than the ", fd.NT - 2, " gather samples "
                               "that the back-propagation of NT=", fd.NT, " steps injects; give NT_OUT of at "
                               "least NT-2 or lower NT"));
    if (src.IsSource && !same_interval(src.DTW, fd.DT))
        kstr::fatal(kstr::text("ERROR: DTW=", src.DTW, " differs from DT=", fd.DT, ": with IsSource the wavelet "
                               "is injected one sample per time step, so it must be sampled at DT (set DTW=DT)"));
}

// The frame rule (check_npml) refuses a frame that reflects like a wall; a
// thin frame that obeys it still reflects noticeably.
void warn_thin_frame(const dt::fd2d& fd) {
    if (fd.NPML < 20) {
        // About 10% at 20 cells and 40% at 10, a factor 4 per 10 cells.
        const double level = std::min(100.0, 160.0 * std::pow(0.25, fd.NPML / 10.0));
        module_kstr_mpi::print_line(kstr::text("WARNING: NPML=", fd.NPML, " cells: the absorbing frame reflects about ",
                                               std::lround(level),
                                               "% of an incident wave (about 10% at 20 cells, 40% at 10); use NPML=20 or more"));
    }
}

// File-name prefix up to its first blank, as the numbered names use it.
std::string prefix_of(const kstr::str100& p) {
    const std::string t = p.str();
    return t.substr(0, t.find(' '));
}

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
    if (!(fd.FD_TYPE == "2ND") && !(fd.FD_TYPE == "SG"))
        kstr::fatal(kstr::text("ERROR: parameter FD_TYPE must be 2ND (second-order finite differences) or SG "
                               "(staggered grid), got '", fd.FD_TYPE.str(), "'"));
    if (fd.FD_TYPE == "2ND") {
        if (kstr::stencil::half_width(fd.FD_ORDER) == 0)
            kstr::fatal("ERROR: parameter FD_ORDER",
                        kstr::stencil::unsupported_code(fd.FD_ORDER, " by the 2D finite-difference chain"));
        kstr::frame::require_npml("ERROR: parameter NPML", fd.NPML, fd.FD_ORDER);
        warn_thin_frame(fd);
        if (fd.BC_TYPE != 1 && fd.BC_TYPE != 2)
            kstr::fatal(free_form("ERROR: parameter BC_TYPE must be 1 (absorbing) or 2 (sponge), got", fd.BC_TYPE));
    } else if (fd.NPML < 0) {
        kstr::fatal(free_form("ERROR: parameter NPML must not be negative, got", fd.NPML));
    }
    check_sampling(fd, src, oth);
}

// The file-name keys that the run uses (the same list on every process).
struct file_key {
    const char* key;
    kstr::str100 dt::fname::*slot;
};
std::vector<file_key> run_file_keys(const dt::fd2d& fd, const dt::other& oth) {
    std::vector<file_key> k = {{"VEL_FILE", &dt::fname::VEL_FILE},       {"COORD_IN_FILE", &dt::fname::COORD_IN_FILE},
                               {"TOPO_FILE", &dt::fname::TOPO_FILE},     {"SOURCE_FILE", &dt::fname::SOURCE_FILE},
                               {"CSG_OUT", &dt::fname::CSG_OUT},         {"IMAGE_FILE", &dt::fname::IMAGE_FILE},
                               {"LOG_FILE", &dt::fname::LOG_FILE}};
    if (fd.FD_TYPE == "SG") k.push_back({"DEN_FILE", &dt::fname::DEN_FILE});
    if (oth.IsIllum) k.push_back({"IMAGE_ILLUM_FILE", &dt::fname::IMAGE_ILLUM_FILE});
    if (oth.IsIllum && oth.IsSaveIllum) k.push_back({"PRE_ILLUM_OUT", &dt::fname::PRE_ILLUM_OUT});
    if (oth.IsPreStackImg) k.push_back({"PRE_ILLUM_IMG_OUT", &dt::fname::PRE_ILLUM_IMG_OUT});
    return k;
}

// Every file name of the run is settled once, by one rule, from the value
// the parameter file writes (before the 100-character slot could cut it) or
// the key's default, on rank 0, and broadcast: from here on the slot holds
// the one string that is checked, opened, staged, renamed and printed.
void settle_file_names(std::string_view parfile, dt::fname& fn, const dt::fd2d& fd, const dt::other& oth) {
    const std::vector<file_key> keys = run_file_keys(fd, oth);
    if (module_kstr_mpi::rank == 0) {
        for (const file_key& k : keys) {
            const std::optional<std::string> raw = module_parser::detail::find_parameter(parfile, k.key);
            const std::string name = module_run_files::file_name_value(
                k.key, raw ? std::string_view(*raw) : (fn.*k.slot).view(), kstr::str100::length);
            fn.*k.slot = name;
        }
    }
    for (const file_key& k : keys)
        module_kstr_mpi::ierr = MPI_Bcast((fn.*k.slot).c, static_cast<int>(kstr::str100::length), MPI_CHAR, 0,
                                          MPI_COMM_WORLD);
}

// The parameter file's name by the same rule, on every process (rank 0
// refuses a name with a control character).
void settle_parfile_name() {
    const std::string par = module_run_files::trimmed_value(module_global::parfile.view());
    module_global::parfile = par;
    if (module_kstr_mpi::rank == 0) {
        const std::string refusal = module_run_files::refusal_of_name("par", par, 0);
        if (!refusal.empty()) kstr::fatal(refusal);
    }
}

// Every output of the run can be created where it is named (rank 0), once
// the files of the run are checked: a probe file is created in each directory
// and removed.  Per-gather outputs are checked by their prefixes.
void check_output_places(const dt::fname& fn, const dt::source& src, const dt::other& oth) {
    struct stat st {};
    const std::string log = module_io::trimmed_name(fn.LOG_FILE.view());
    if (::stat(log.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))  // a device needs no directory entry
        module_utility::require_output_directory("LOG_FILE", log);
    module_utility::require_output_directory("IMAGE_FILE", fn.IMAGE_FILE.view());
    if (oth.IsIllum) module_utility::require_output_directory("IMAGE_ILLUM_FILE", fn.IMAGE_ILLUM_FILE.view());
    if (src.IsSource) module_utility::require_output_directory("SOURCE_FILE", fn.SOURCE_FILE.view());
    if (oth.IsIllum && oth.IsSaveIllum)
        module_utility::require_output_directory("PRE_ILLUM_OUT", prefix_of(fn.PRE_ILLUM_OUT));
    if (oth.IsPreStackImg)
        module_utility::require_output_directory("PRE_ILLUM_IMG_OUT", prefix_of(fn.PRE_ILLUM_IMG_OUT));
}

// An output name is refused before any work, naming the key, unless it names
// a file that is absent or regular (an earlier result, replaced): an empty
// name, a name that ends in a directory, and a directory, FIFO or device
// under the name; with keeps_old, a directory under NAME.old, where the file
// of an earlier run is kept.  The names where an output is staged are
// checked with the survey (check_survey).  The run log, opened for writing
// and never renamed, may also be a character device (/dev/null).
void check_output_name(std::string_view key, const std::string& file, bool keeps_old = false,
                       bool device_ok = false) {
    if (file.empty())
        kstr::fatal(kstr::text("ERROR: ", key, " is empty; it names the file that the run writes"));
    const std::string leaf = file.substr(file.find_last_of('/') + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        kstr::fatal(kstr::text("ERROR: ", key, "=", file, " names a directory, not a file; name the file that the "
                               "run writes"));
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !(device_ok && S_ISCHR(st.st_mode)))
        kstr::fatal(kstr::text("ERROR: ", key, "=", file, " is ", module_input_file::kind_of(st.st_mode),
                               ", not a regular file; an output replaces only a regular file of an earlier run, "
                               "so name another file"));
    if (device_ok) return;
    const std::string old = file + ".old";
    if (keeps_old && ::lstat(old.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        kstr::fatal(kstr::text("ERROR: ", key, "=", file, ": ", old, ", where the file of an earlier run is kept, is a "
                               "directory; remove it or name another file"));
}

std::string name_of(const kstr::str100& v) { return module_io::trimmed_name(v.view()); }

// The whole-run outputs name files that can be written (rank 0, before any
// work); the per-gather outputs are checked with the survey.
void check_output_names(const dt::fname& fn, const dt::source& src, const dt::other& oth) {
    check_output_name("IMAGE_FILE", name_of(fn.IMAGE_FILE), true);
    if (oth.IsIllum) check_output_name("IMAGE_ILLUM_FILE", name_of(fn.IMAGE_ILLUM_FILE), true);
    check_output_name("LOG_FILE", name_of(fn.LOG_FILE), false, true);
    if (src.IsSource) check_output_name("SOURCE_FILE", name_of(fn.SOURCE_FILE), true);
    if (oth.IsIllum && oth.IsSaveIllum && prefix_of(fn.PRE_ILLUM_OUT).empty())
        kstr::fatal("ERROR: PRE_ILLUM_OUT is empty; it is the prefix of the illumination files of the gathers");
    if (oth.IsPreStackImg && prefix_of(fn.PRE_ILLUM_IMG_OUT).empty())
        kstr::fatal("ERROR: PRE_ILLUM_IMG_OUT is empty; it is the prefix of the prestack images of the gathers");
}

// The files of the run besides the gathers and their outputs: what it reads,
// then what it writes.  The stacked images and a made wavelet are staged
// beside their names and committed at the end, an earlier file kept as
// NAME.old; the run log is written in place.
void add_run_files(module_run_files::file_list& list, const dt::fname& fn, const dt::source& src,
                   const dt::other& oth, const dt::fd2d& fd) {
    namespace rf = module_run_files;
    rf::add_input(list, "par", std::string(module_global::parfile.trimmed()));
    rf::add_input(list, "VEL_FILE", name_of(fn.VEL_FILE));
    if (fd.FD_TYPE == "SG") rf::add_input(list, "DEN_FILE", name_of(fn.DEN_FILE));
    rf::add_input(list, "COORD_IN_FILE", name_of(fn.COORD_IN_FILE));
    // The topography is read only when it opens; otherwise the surface is flat.
    struct stat st {};
    if (::stat(name_of(fn.TOPO_FILE).c_str(), &st) == 0) rf::add_input(list, "TOPO_FILE", name_of(fn.TOPO_FILE));
    if (!src.IsSource) rf::add_input(list, "SOURCE_FILE", name_of(fn.SOURCE_FILE));
    rf::add_output(list, "IMAGE_FILE", name_of(fn.IMAGE_FILE), true, true);
    if (oth.IsIllum) rf::add_output(list, "IMAGE_ILLUM_FILE", name_of(fn.IMAGE_ILLUM_FILE), true, true);
    rf::add_output(list, "LOG_FILE", name_of(fn.LOG_FILE), false, false);
    if (src.IsSource) rf::add_output(list, "SOURCE_FILE", name_of(fn.SOURCE_FILE), true, true);
}

// Names of the per-gather outputs of gather id `id` with window columns ix1..ix2.
std::string illum_name(const dt::fname& fn, i4 id, i4 ix1, i4 ix2) {
    // PRE_ILLUM_OUT + id + "_ix_" + ix1 + "_" + ix2 + ".bin"
    kstr::str400 name = module_string::filename(fn.PRE_ILLUM_OUT.view(), id, "_ix_");
    name = module_string::filename(name.view(), ix1, "_");
    name = module_string::filename(name.view(), ix2, ".bin");
    return module_io::trimmed_name(name.view());
}
std::string prestack_name(const dt::fname& fn, i4 id) {
    return module_io::trimmed_name(module_string::filename(fn.PRE_ILLUM_IMG_OUT, id, ".bin").view());
}

// What a gather's counts ask memory for, named in a failed allocation.
std::string gather_scope(i4 id, const std::string& csg, i4 ng, const dt::other& oth, const dt::fd2d& fd) {
    return kstr::text("gather id ", id, ", CSG_OUT file ", csg, " (", ng, " traces of NT_OUT=", oth.NT_OUT,
                      " samples), NT=", fd.NT, " steps");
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
    if (!log) kstr::fatal(kstr::text("ERROR: cannot open run log ", name));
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
    if (!ok || std::fflush(log) != 0) kstr::fatal(kstr::text("ERROR: cannot write run log ", name));
    return log;
}

// A model grid file must hold exactly NZ by NX samples, and every cell must be
// finite and positive (rank 0, before the grid is read and after).
void check_model_file(const char* key, const kstr::str100& name, i4 nz, i4 nx) {
    module_io::require_file_bytes(name.view(), static_cast<i8>(nz) * nx * static_cast<i8>(sizeof(r4)),
                                  kstr::text("the NZ=", nz, " by NX=", nx, " samples of 4 bytes that ", key,
                                             " must hold"));
}

void check_model_cells(const char* key, const kstr::str100& name, const Array2<r4>& grid, i4 nz, i4 nx,
                       const char* what) {
    i4 row = 0, col = 0;
    if (module_utility::first_bad_cell_2d(grid, nz, nx, true, row, col))
        kstr::fatal(kstr::text("ERROR: ", key, "=", name.str(), ": cell (row ", row, ", column ", col, ") holds ",
                               grid(row, col), "; every ", what, " must be finite and above zero"));
}

// Courant number of the run against the interior stability limit of its
// order (rank 0).
void check_stability(const dt::model2d& m, const dt::fd2d& fd) {
    const double limit = module_utility::courant_limit_2d(fd.FD_ORDER);
    if (limit <= 0.0) return;
    const double courant = static_cast<double>(m.VMAX) * fd.DT / m.DX;
    if (courant > limit)
        kstr::fatal(kstr::text("ERROR: DT=", fd.DT, " gives the Courant number VMAX*DT/DX=", courant, " (VMAX=",
                               m.VMAX, ", DX=", m.DX, "), above the stability limit ", limit, " of FD_ORDER=",
                               fd.FD_ORDER, "; use DT of at most ", limit * m.DX / m.VMAX,
                               " (the absorbing frame lowers the limit by 5 to 14%: DT=",
                               0.85 * limit * m.DX / m.VMAX, " or less is safe)"));
}

// DT to suggest after a gather went unstable: the frame lowers the stable
// limit by 5 to 14% below the interior one.
double dt_to_try(const dt::model2d& m, const dt::fd2d& fd) {
    const double limit = module_utility::courant_limit_2d(fd.FD_ORDER);
    return std::min(0.85 * limit * m.DX / m.VMAX, 0.85 * fd.DT);
}

// Every gather of the survey before any is migrated (rank 0): its trace file
// exists and holds exactly NT_OUT samples per trace, and its source and
// receivers map to cells of its padded grid.  Then every file of the run:
// no output may reach an input or another output (hard links and every
// spelling of a path count as the file they reach), checked before anything
// is written, created or renamed.
void check_survey(const dt::coord2d& coord, const dt::aperture& aper, const dt::model2d& model, const dt::fd2d& fd,
                  const dt::source& src, const dt::other& oth, const dt::fname& fn,
                  std::vector<module_run_files::staged_output>& staged) {
    const i4 npml = fd.NPML;
    const r4 dx = model.DX;
    module_run_files::file_list files;
    add_run_files(files, fn, src, oth, fd);
    for (i4 ipro = 1; ipro <= coord.npro; ++ipro) {
        const i4 ng = coord.ng(ipro);
        if (ng < 1) continue;  // skipped with a warning by the gather loop
        const i4 id = coord.proid(ipro);
        const std::string csg = module_string::filename(fn.CSG_OUT, id, ".bin").str();
        module_io::require_file_bytes(csg, static_cast<i8>(oth.NT_OUT) * ng * static_cast<i8>(sizeof(r4)),
                                      kstr::text("the NT_OUT=", oth.NT_OUT, " samples by ", ng,
                                                 " traces of 4 bytes of gather id ", id, " (CSG_OUT)"));
        module_run_files::add_gather_input(files, "CSG_OUT", prefix_of(fn.CSG_OUT), id, module_io::trimmed_name(csg));
        const kstr::alloc_scope scope(gather_scope(id, csg, ng, oth, fd));
        dt::shot2d shot;
        dt::image2d img;
        dt::fdmod2d fdmod;
        if (!module_aperture2d::init_shot_img_fdm(coord, aper, model, fd, src, oth, ipro, shot, img, fdmod))
            continue;
        if (oth.IsIllum && oth.IsSaveIllum) {
            const std::string out = illum_name(fn, id, img.ix1, img.ix2);
            check_output_name("PRE_ILLUM_OUT", out);
            module_run_files::add_gather_output(files, "PRE_ILLUM_OUT", prefix_of(fn.PRE_ILLUM_OUT), id, out, true);
            staged.push_back({"PRE_ILLUM_OUT", out, false});
        }
        if (oth.IsPreStackImg) {
            const std::string out = prestack_name(fn, id);
            check_output_name("PRE_ILLUM_IMG_OUT", out);
            module_run_files::add_gather_output(files, "PRE_ILLUM_IMG_OUT", prefix_of(fn.PRE_ILLUM_IMG_OUT), id, out,
                                                true);
            staged.push_back({"PRE_ILLUM_IMG_OUT", out, false});
        }
        // The gather's grid and its placement of points, as the migration makes them.
        const kstr::frame::Frame2 frame = kstr::frame::make_frame2(img.nz, img.nx, npml, fd.FD_ORDER, fd.IsFS);
        const auto& fs = fdmod.fd2d.itopo;
        // Accepted positions, in the survey's coordinates.
        const double x_lo = aper.X0 + static_cast<double>(img.ix1 - 1 - npml) * dx;
        const double x_hi = aper.X0 + static_cast<double>(img.ix1 - 1 + img.nx + npml) * dx;
        const double z_lo = aper.Z0 + static_cast<double>(img.iz1 - 1 - npml) * dx;
        const double z_hi = aper.Z0 + static_cast<double>(img.iz1 - 1 + img.nz + npml) * dx;
        auto outside = [&](r4 x, r4 z) { return !frame.place(x, z, dx, [&](i4 ix) { return fs(ix); }).inside; };
        auto refuse = [&](const std::string& who, const char* what, r4 x, r4 z) {
            kstr::fatal(kstr::text("ERROR: gather file ", csg, who, ": the ", what, " lies outside the padded grid at x=", x,
                                   " m, z=", z, " m; this gather accepts x from ", x_lo, " to ", x_hi, " m and z from ",
                                   z_lo, " to ", z_hi, " m (NPML=", npml, " cells of DX=", dx, " around its window)"));
        };
        if (outside(shot.xs(1), shot.zs(1)))
            refuse(kstr::text(" (source id ", shot.sid(1), ")"), "source", coord.xs(1, ipro),
                   coord.zs(1, ipro));
        for (i4 k = 1; k <= ng; ++k)
            if (outside(shot.xg(k), shot.zg(k)))
                refuse(kstr::text(", trace ", k, " (receiver id ", shot.gid(k), ")"),
                       "receiver", coord.xg(k, ipro), coord.zg(k, ipro));
        module_aperture2d::finalize_shot_img_fdm(shot, img, fdmod);
    }
    module_run_files::check_file_list(files);
    // Nothing may stand where an output is staged: it is created new.
    module_run_files::require_staging_free("IMAGE_FILE", name_of(fn.IMAGE_FILE));
    if (oth.IsIllum) module_run_files::require_staging_free("IMAGE_ILLUM_FILE", name_of(fn.IMAGE_ILLUM_FILE));
    if (src.IsSource) module_run_files::require_staging_free("SOURCE_FILE", name_of(fn.SOURCE_FILE));
    for (const module_run_files::staged_output& o : staged) module_run_files::require_staging_free(o.key, o.name);
}

// A gather's image (and illumination) must be finite; otherwise the wavefield
// grew without bound.
void check_gather_image(const dt::image2d& img, bool illum, const std::string& csg, i4 id, const dt::model2d& m,
                        const dt::fd2d& fd) {
    i4 row = 0, col = 0;
    const bool bad = module_utility::first_bad_cell_2d(img.image, img.nz, img.nx, false, row, col) ||
                     (illum && module_utility::first_bad_cell_2d(img.illum, img.nz, img.nx, false, row, col));
    if (bad)
        kstr::fatal(kstr::text("ERROR: gather id ", id, " (file ", csg, "): the wavefield became unstable and its "
                               "image is not finite (window row ", row, ", column ", col, ") with DT=", fd.DT,
                               "; try DT=", dt_to_try(m, fd), " or less"));
}

// The summed image must be finite before it is written (rank 0).
void check_final_image(const char* key, const kstr::str100& name, const Array2<r4>& a, i4 nz, i4 nx) {
    i4 row = 0, col = 0;
    if (module_utility::first_bad_cell_2d(a, nz, nx, false, row, col))
        kstr::fatal(kstr::text("ERROR: the image for ", key, "=", name.str(), " is not finite at cell (row ", row,
                               ", column ", col, "); nothing was written"));
}

// A grid written beside its name and renamed to it when complete (rank 0
// for the whole-run files, each process for its own gathers' files).
void stage_grid(const std::string& name, const Array2<r4>& a, i4 n1, i4 n2) {
    if (!a.allocated() || a.size(1) < n1 || a.size(2) < n2)
        kstr::fatal(kstr::text("ERROR: file ", name, ": the grid to write holds fewer than ", n1, " by ", n2,
                               " cells"));
    if (a.size(1) == n1) {
        module_run_files::write_staged(name, a.data(), static_cast<i8>(n1) * n2 * static_cast<i8>(sizeof(r4)));
        return;
    }
    std::vector<r4> packed(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2));
    for (i4 j = 1; j <= n2; ++j)
        for (i4 i = 1; i <= n1; ++i) packed[static_cast<std::size_t>(j - 1) * n1 + (i - 1)] = a(i, j);
    module_run_files::write_staged(name, packed.data(), static_cast<i8>(packed.size() * sizeof(r4)));
}

// The per-gather outputs, each staged beside its name by the process that
// migrated the gather; rank 0 renames them to their names with the stacked
// images once every process has finished its gathers.
void output_gather_files(const dt::other& oth, const dt::fname& fn, i4 id, const dt::image2d& img) {
    if (oth.IsIllum && oth.IsSaveIllum) stage_grid(illum_name(fn, id, img.ix1, img.ix2), img.illum, img.nz, img.nx);
    if (oth.IsPreStackImg) stage_grid(prestack_name(fn, id), img.image, img.nz, img.nx);
}

// TEMP = the local image placed in the whole model; sum += TEMP.
void place_and_add(const dt::aperture& aper, const Array2<r4>& local, const dt::image2d& img, Array2<r4>& sum,
                   i4 nz, i4 nx) {
    Array2<r4> temp;
    {
        const kstr::alloc_scope scope("the gather's image placed in the NZ=", nz, " by NX=", nx, " cells of the model");
        temp.allocate(nz, nx);
    }
    module_aperture2d::aperture_image_l2g_real(&aper, local, img.iz1, img.iz2, img.ix1, img.ix2, temp, nz, nx);
    r4* s = sum.data();
    const r4* t = temp.data();
    for (i8 k = 0; k < sum.size(); ++k) s[k] = s[k] + t[k];
}

// -h or --help anywhere on the command line asks for the usage.
bool wants_help(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "-h") == 0 || std::strcmp(argv[k], "--help") == 0) return true;
    return false;
}

// Under a launcher every process is asked; the first one answers.
bool first_process() {
    for (const char* v : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"})
        if (const char* r = std::getenv(v)) return std::strcmp(r, "0") == 0;
    return true;
}

// The usage, with the keys from the reader's key tables.
void print_usage() {
    std::fputs("Usage: mpirun -np N lumbrek par=FILE\n"
               "       lumbrek -h | --help\n"
               "\n"
               "2D acoustic reverse-time migration of a whole survey: every process migrates its share\n"
               "of the gathers and rank 0 writes the stacked images.  FILE is the parameter file\n"
               "(default: parfile): one KEY=value per line, the key from column 1, exactly one\n"
               "separator character, then the value; blanks and tabs around a file name are not part\n"
               "of it.  A run that fails leaves every earlier output as it was.\n"
               "\n"
               "Keys (a default \"as KEY\" is the value of that key; -1 means not set):\n",
               stdout);
    std::fputs(module_read_para::key_table_text(module_read_para::key_docs_a2d()).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before MPI starts: the usage ends the program with status 0 on
    // every process, also under a launcher.
    if (wants_help(argc, argv)) {
        if (first_process()) print_usage();
        return 0;
    }
    // A file-size limit is a write that fails, naming the file, not a signal:
    // from the start, as MPI's start-up writes files too.
    ::signal(SIGXFSZ, SIG_IGN);
    flush_denormals();
    const r4 t_start = cpu_seconds();
    module_global::set_command_line(argc, argv);
    module_parser::readcmdstring("par", module_global::parfile, "parfile");
    module_kstr_mpi::init_mpi();
    module_run_files::install_cleanup();
    const i4 rank = module_kstr_mpi::rank;
    settle_parfile_name();

    // Configuration.
    dt::fname fn;
    dt::other oth;
    dt::aperture aper;
    dt::source src;
    dt::fd2d fd;
    dt::model2d model;
    module_read_para::readparamfile_a2d(module_global::parfile.trimmed(), fn, oth, aper, src, fd, model);
    settle_file_names(module_global::parfile.trimmed(), fn, fd, oth);
    if (rank == 0) {
        check_output_names(fn, src, oth);
        check_run_parameters(model, fd, src, oth);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const i4 nz = model.NZ, nx = model.NX;
    // Every array of the run is sized by the parameter file, or by a file it names.
    const kstr::alloc_scope run_scope("parameter file ", module_global::parfile.trimmed());

    // Geometry and topography.
    dt::coord2d coord_all;
    {
        const kstr::alloc_scope scope("the survey geometry of COORD_IN_FILE=", name_of(fn.COORD_IN_FILE));
        module_acquisition2d::read_gen_coordfile_mpi(fn.COORD_IN_FILE, oth.COORDFILE_TYPE, coord_all);
    }
    {
        const kstr::alloc_scope scope("the surface rows of NX=", nx, " columns");
        fd.itopo.allocate(nx);
    }
    module_acquisition2d::read_topofile_mpi(fn.TOPO_FILE, nx, fd.NPML, model.DX, aper.Z0, fd, &nz);

    // Model and its velocity range.
    if (rank == 0) check_model_file("VEL_FILE", fn.VEL_FILE, nz, nx);
    {
        const kstr::alloc_scope scope("the velocity model of NZ=", nz, " by NX=", nx, " cells, VEL_FILE=",
                                      name_of(fn.VEL_FILE));
        model.vel.allocate(nz, nx);
    }
    module_io::read_binfile_mpi_r4_2d(fn.VEL_FILE, model.vel, nz, nx);
    if (rank == 0) check_model_cells("VEL_FILE", fn.VEL_FILE, model.vel, nz, nx, "velocity");
    if (fd.FD_TYPE == "SG") {
        if (rank == 0) check_model_file("DEN_FILE", fn.DEN_FILE, nz, nx);
        const kstr::alloc_scope scope("the density model of NZ=", nz, " by NX=", nx, " cells, DEN_FILE=",
                                      name_of(fn.DEN_FILE));
        model.den.allocate(nz, nx);
        module_io::read_binfile_mpi_r4_2d(fn.DEN_FILE, model.den, nz, nx);
        if (rank == 0) check_model_cells("DEN_FILE", fn.DEN_FILE, model.den, nz, nx, "density");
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

    // Report on the console.
    if (rank == 0) {
        module_kstr_mpi::print_line("Reverse Time Migration!");
        display_parameters(model, fd, oth, coord_all, aper, fn, src);
        check_stability(model, fd);
    }

    // Wavelet, in memory until the files of the run are checked.
    {
        const kstr::alloc_scope scope("the wavelet of NW=", src.NW, " samples");
        src.wavelet.allocate(src.NW);
    }
    if (src.IsSource) {
        module_source::ricker(src);
        if (fd.FD_TYPE == "SG") module_math::inde_integrate_r4_1d(src.wavelet, src.NW);
    } else {
        module_source::read_sourcefile_mpi(fn.SOURCE_FILE.trimmed(), src.wavelet, src.NW);
    }

    // The whole survey and every file of the run are checked before any
    // gather is migrated and before the first file is written: the run log,
    // the wavelet made here, the images and the per-gather files.  Every
    // output but the log is staged, and rank 0 commits them all together at
    // the end, once every process has succeeded.
    std::FILE* log = nullptr;
    std::vector<module_run_files::staged_output> outputs;
    if (rank == 0) {
        check_survey(coord_all, aper, model, fd, src, oth, fn, outputs);
        for (const module_run_files::staged_output& o : outputs) module_run_files::expect_staged(o.name);
        check_output_places(fn, src, oth);
        log = log_parameters(model, fd, oth, coord_all, aper, src, fn);
        if (src.IsSource) {
            const std::string name = name_of(fn.SOURCE_FILE);
            module_run_files::write_staged(name, src.wavelet.data(),
                                           static_cast<i8>(src.NW) * static_cast<i8>(sizeof(r4)));
            outputs.push_back({"SOURCE_FILE", name, true});
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);

    // Work split.
    Array1<i4> ipro_me;
    {
        const kstr::alloc_scope scope("the gather list of the ", coord_all.npro, " gathers of COORD_IN_FILE=",
                                      name_of(fn.COORD_IN_FILE));
        ipro_me.allocate(coord_all.npro);
    }
    i4 npro_me = 0;
    if (oth.IsShotConti)
        module_kstr_mpi::get_assigned_continue(coord_all.npro, npro_me, ipro_me);
    else
        module_kstr_mpi::get_assigned_evenly(coord_all.npro, npro_me, ipro_me);
    dt::coord2d coord;
    {
        const kstr::alloc_scope scope("the own gathers of the survey geometry of COORD_IN_FILE=",
                                      name_of(fn.COORD_IN_FILE));
        module_acquisition2d::assign_gen_coord(coord_all, coord, npro_me, ipro_me);
    }
    dt::deallocate_2d_coord(coord_all);

    // Accumulators.
    Array2<r4> image_temp, image_illum_temp;
    {
        const kstr::alloc_scope scope("the image sums of NZ=", nz, " by NX=", nx, " cells");
        image_temp.allocate(nz, nx);
        if (oth.IsIllum) image_illum_temp.allocate(nz, nx);
    }

    const dt::bc2d no_bc{};
    const dt::wfstore2d no_wf{};
    for (i4 ipro = 1; ipro <= npro_me; ++ipro) {
        dt::shot2d shot;
        dt::image2d img;
        dt::fdmod2d fdmod;
        const i4 id = coord.proid(ipro);
        const kstr::str400 csg = module_string::filename(fn.CSG_OUT, id, ".bin");
        const kstr::alloc_scope scope(gather_scope(id, csg.str(), coord.ng(ipro), oth, fd));
        if (!module_aperture2d::init_shot_img_fdm(coord, aper, model, fd, src, oth, ipro, shot, img, fdmod))
            continue;  // no traces or an empty window: nothing to migrate
        if (!fd.IsReadData) {
            const kstr::alloc_scope traces("the traces read from the gather file");
            shot.data.allocate(shot.nt, shot.ng);
            module_io::read_binfile_r4_2d(csg, shot.data, shot.nt, shot.ng);
        }
        module_global::read_clock();
        module_kstr_mpi::print_line(module_global::time_now, " RTM, ipro=", ipro, " npro_me=", npro_me);

        if (fd.FD_TYPE == "2ND" || fd.FD_TYPE == "SG")
            module_a2d::rtm(shot, no_bc, no_wf, fdmod, img, csg.trimmed());
        check_gather_image(img, oth.IsIllum, csg.str(), id, model, fd);

        output_gather_files(oth, fn, id, img);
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

    // Reduction and output.  Every process has finished its gathers once the
    // sums are in: rank 0 stages the stacked images and commits every output
    // of the run (an earlier image, or wavelet, kept as NAME.old).
    {
        Array2<r4> image;
        if (rank == 0) {
            const kstr::alloc_scope scope("the summed image of NZ=", nz, " by NX=", nx, " cells for IMAGE_FILE=",
                                          name_of(fn.IMAGE_FILE));
            image.allocate(nz, nx);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        module_kstr_mpi::mpi_sum_r4_2d(image_temp, rank == 0 ? image.data() : nullptr, nz, nx);
        if (rank == 0) {
            check_final_image("IMAGE_FILE", fn.IMAGE_FILE, image, nz, nx);
            stage_grid(name_of(fn.IMAGE_FILE), image, nz, nx);
            outputs.push_back({"IMAGE_FILE", name_of(fn.IMAGE_FILE), true});
        }
        MPI_Barrier(MPI_COMM_WORLD);
        image_temp.release();
    }
    if (oth.IsIllum) {
        Array2<r4> image_illum;
        if (rank == 0) {
            const kstr::alloc_scope scope("the summed image of NZ=", nz, " by NX=", nx, " cells for IMAGE_ILLUM_FILE=",
                                          name_of(fn.IMAGE_ILLUM_FILE));
            image_illum.allocate(nz, nx);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        module_kstr_mpi::mpi_sum_r4_2d(image_illum_temp, rank == 0 ? image_illum.data() : nullptr, nz, nx);
        if (rank == 0) {
            check_final_image("IMAGE_ILLUM_FILE", fn.IMAGE_ILLUM_FILE, image_illum, nz, nx);
            stage_grid(name_of(fn.IMAGE_ILLUM_FILE), image_illum, nz, nx);
            outputs.push_back({"IMAGE_ILLUM_FILE", name_of(fn.IMAGE_ILLUM_FILE), true});
        }
        MPI_Barrier(MPI_COMM_WORLD);
        image_illum_temp.release();
    }
    if (rank == 0) module_run_files::commit_staged(outputs);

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
