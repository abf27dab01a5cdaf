// Builds a small synthetic 2D survey for lumbrek with the library's own Born
// modelling: a smooth velocity that increases with depth, a flat reflector and
// a dipping reflector, a line of shots at the surface recorded by receivers
// over the whole model.  Writes, into DIR:
//   par.txt       parameter file for lumbrek
//   vel.bin       background velocity (NZ by NX float32, depth first)
//   refl.bin      the reflectivity that made the data (for comparison)
//   coord.txt     geometry, text form
//   csg_<id>.bin  one gather per shot
//   make_example_survey DIR [--small] [--shots N]     (N from 1 to 100)
//   make_example_survey -h | --help
// Any other command line is refused: one "ERROR:" line, the usage, exit
// status 2, nothing written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kstr_base.hpp"
#include "module_a2d.hpp"
#include "module_acquisition2d.hpp"
#include "module_aperture2d.hpp"
#include "module_datatype.hpp"
#include "module_global.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_read_para.hpp"
#include "module_source.hpp"
#include "module_string.hpp"

namespace dt = module_datatype;
using kstr::i4;
using kstr::r4;

namespace {

struct Layout {
    i4 nz, nx, nt, nshot, npml;
    r4 dx, dt, freq;
    i4 flat_iz;  // row of the flat reflector
};

r4 background_velocity(r4 depth) { return 1800.0f + 0.8f * depth; }

// Row of the dipping reflector in column ix (it dips down to the right over the
// left two thirds of the model).
i4 dip_row(const Layout& l, i4 ix) { return l.nz / 4 + (ix * l.nz) / (4 * l.nx); }

void write_parfile(const std::string& path, const Layout& l) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) kstr::fatal("ERROR: cannot create " + path);
    std::fprintf(f,
                 "VEL_FILE=vel.bin\n"
                 "COORD_IN_FILE=coord.txt\n"
                 "COORDFILE_TYPE=ASCII\n"
                 "TOPO_FILE=n/a\n"
                 "SOURCE_FILE=source.bin\n"
                 "CSG_OUT=csg_\n"
                 "IMAGE_FILE=img.bin\n"
                 "IMAGE_ILLUM_FILE=img_illum.bin\n"
                 "PRE_ILLUM_IMG_OUT=img_shot_\n"
                 "LOG_FILE=working.log\n"
                 "NX=%d\nNZ=%d\nDX=%g\n"
                 "X0=0.0\nZ0=0.0\n"
                 "IsAper=T\nAPER_X=600.0\nAPER_Z=0.0\n"
                 "NT=%d\nDT=%g\nNT_OUT=%d\nDT_OUT=%g\n"
                 "NPML=%d\nFD_TYPE=2ND\nFD_ORDER=28\nBC_TYPE=1\n"
                 "IsSource=T\nFREQ=%g\nNW=%d\nDTW=%g\n"
                 "IsFS=F\nIsSaveBC=T\nIsSaveWF=F\n"
                 "IsIllum=T\nIsSaveIllum=F\nIllum_Order=2.0\nIsPreStackImg=T\n"
                 "IsShotConti=T\n",
                 l.nx, l.nz, static_cast<double>(l.dx), l.nt, static_cast<double>(l.dt), l.nt,
                 static_cast<double>(l.dt), l.npml, static_cast<double>(l.freq), l.nt, static_cast<double>(l.dt));
    if (std::fclose(f) != 0) kstr::fatal("ERROR: cannot write " + path);
}

constexpr int max_shots = 100;

void usage(std::FILE* to, const char* prog) {
    std::fprintf(to,
                 "usage: %s DIR [--small] [--shots N]\n"
                 "       %s -h | --help\n"
                 "Writes a synthetic 2D survey for lumbrek into the folder DIR (created when missing):\n"
                 "par.txt, vel.bin, refl.bin, coord.txt and one gather csg_<id>.bin per shot.\n"
                 "DIR comes first and is the only folder; each option at most once.\n"
                 "  --small    a 60 by 120 model with 4 shots instead of 120 by 320 with 8\n"
                 "  --shots N  N shots, a whole number from 1 to %d\n",
                 prog, prog, max_shots);
}

// A refused command line: one "ERROR:" line, the usage, exit status 2, and
// nothing written.
[[noreturn]] void refuse(const char* prog, const std::string& why) {
    std::fprintf(stderr, "ERROR: %s\n", why.c_str());
    usage(stderr, prog);
    std::exit(2);
}

// The value of --shots: decimal digits only, 1 to max_shots.
int shot_count(const char* prog, const char* text) {
    const std::string v = text;
    const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t lead = digits ? std::min(v.find_first_not_of('0'), v.size()) : 0;
    // At most three significant digits: anything longer is out of range anyway.
    const int n = digits && v.size() - lead <= 3 ? std::atoi(v.c_str()) : -1;
    if (n < 1 || n > max_shots)
        refuse(prog, "--shots '" + v + "' is not a whole number from 1 to " + std::to_string(max_shots));
    return n;
}

// The command line, checked whole before anything is written.
struct Options {
    std::filesystem::path dir;
    bool small = false;
    int shots = 0;  // 0: the layout's own count
};

Options parse(int argc, char** argv) {
    const char* prog = argv[0];
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "-h" || a == "--help") {
            usage(stdout, prog);
            std::exit(0);
        }
    }
    if (argc < 2) refuse(prog, "no output folder given");
    if (argv[1][0] == '\0') refuse(prog, "the output folder name is empty");
    // An option in the folder's place would become a folder of that name.
    if (argv[1][0] == '-')
        refuse(prog, std::string("output folder '") + argv[1] +
                         "' starts with '-': give the folder first, then the options");
    Options o;
    o.dir = argv[1];
    bool seen_small = false, seen_shots = false;
    for (int k = 2; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--small") {
            if (seen_small) refuse(prog, "option --small given twice");
            seen_small = o.small = true;
        } else if (a == "--shots") {
            if (seen_shots) refuse(prog, "option --shots given twice");
            if (k + 1 >= argc) refuse(prog, "option --shots needs a value");
            seen_shots = true;
            o.shots = shot_count(prog, argv[++k]);
        } else if (a.empty() || a[0] != '-') {
            refuse(prog, "a second output folder '" + a + "' after '" + o.dir.string() + "': give one folder");
        } else {
            refuse(prog, "unknown option '" + a + "'");
        }
    }
    std::error_code ec;
    const auto st = std::filesystem::status(o.dir, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_directory(st))
        refuse(prog, "output folder '" + o.dir.string() + "' exists and is not a folder");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    Layout l{120, 320, 1400, 8, 30, 10.0f, 0.001f, 12.0f, 90};
    if (opt.small) l = Layout{60, 120, 700, 4, 20, 10.0f, 0.001f, 20.0f, 45};
    if (opt.shots > 0) l.nshot = opt.shots;
    std::error_code ec;
    std::filesystem::create_directories(opt.dir, ec);
    if (ec) refuse(argv[0], "cannot create the output folder '" + opt.dir.string() + "': " + ec.message());
    std::filesystem::current_path(opt.dir, ec);
    if (ec) refuse(argv[0], "cannot enter the output folder '" + opt.dir.string() + "': " + ec.message());

    module_global::set_command_line(argc, argv);
    module_kstr_mpi::init_mpi();

    // Model: smooth background, reflectivity of the two interfaces.
    kstr::Array2<r4> vel, refl;
    vel.allocate(l.nz, l.nx);
    refl.allocate(l.nz, l.nx);
    for (i4 ix = 1; ix <= l.nx; ++ix) {
        for (i4 iz = 1; iz <= l.nz; ++iz) vel(iz, ix) = background_velocity(static_cast<r4>(iz - 1) * l.dx);
        refl(l.flat_iz, ix) = 0.1f;
        if (ix <= 2 * l.nx / 3) refl(dip_row(l, ix), ix) = 0.06f;
    }
    module_io::write_binfile_r4_2d("vel.bin", vel, l.nz, l.nx);
    module_io::write_binfile_r4_2d("refl.bin", refl, l.nz, l.nx);

    // Geometry: shots spread over the model, receivers on every second cell.
    dt::coord2d coord;
    const i4 ng = (l.nx + 1) / 2;
    coord.npro = l.nshot;
    coord.ngmax = ng;
    coord.ng_total = ng * l.nshot;
    coord.proid.allocate(l.nshot);
    coord.ng.allocate(l.nshot);
    for (auto* a : {&coord.sid, &coord.gid}) a->allocate(ng, l.nshot);
    for (auto* a : {&coord.xs, &coord.zs, &coord.xg, &coord.zg, &coord.t}) a->allocate(ng, l.nshot);
    const r4 xlen = static_cast<r4>(l.nx - 1) * l.dx;
    for (i4 is = 1; is <= l.nshot; ++is) {
        coord.proid(is) = is;
        coord.ng(is) = ng;
        const r4 xs = xlen * (static_cast<r4>(is) - 0.5f) / static_cast<r4>(l.nshot);
        for (i4 ig = 1; ig <= ng; ++ig) {
            coord.sid(ig, is) = is;
            coord.gid(ig, is) = ig;
            coord.xs(ig, is) = std::round(xs / l.dx) * l.dx;
            coord.zs(ig, is) = 2.0f * l.dx;
            coord.xg(ig, is) = static_cast<r4>(2 * (ig - 1)) * l.dx;
            coord.zg(ig, is) = 2.0f * l.dx;
        }
    }
    if (module_kstr_mpi::rank == 0) module_acquisition2d::write_gen_coordfile("coord.txt", "ASCII", coord);
    write_parfile("par.txt", l);
    MPI_Barrier(MPI_COMM_WORLD);

    // Born data of every shot, through the same configuration lumbrek reads.
    dt::fname fn;
    dt::other oth;
    dt::aperture aper;
    dt::source src;
    dt::fd2d fd;
    dt::model2d model;
    module_read_para::readparamfile_a2d("par.txt", fn, oth, aper, src, fd, model);
    fd.itopo.allocate(l.nx);
    for (i4 ix = 1; ix <= l.nx; ++ix) fd.itopo(ix) = l.npml + 1;
    model.vel = vel.clone();
    model.refl = refl.clone();
    src.wavelet.allocate(src.NW);
    module_source::ricker(src);
    for (i4 is = 1 + module_kstr_mpi::rank; is <= l.nshot; is += module_kstr_mpi::nsize) {
        dt::shot2d shot;
        dt::image2d img;
        dt::fdmod2d fdmod;
        dt::bc2d bc;
        dt::wfstore2d wf;
        if (!module_aperture2d::init_shot_img_fdm(coord, aper, model, fd, src, oth, is, shot, img, fdmod)) continue;
        module_a2d::linear_modeling(fdmod, bc, wf, shot, "");
        const kstr::str400 name = module_string::filename("csg_", coord.proid(is), ".bin");
        module_io::write_binfile_r4_2d(name, shot.data, shot.nt, shot.ng);
        module_kstr_mpi::print_line("modelled gather", coord.proid(is), " into ", name.trimmed());
        module_aperture2d::finalize_shot_img_fdm(shot, img, fdmod);
    }
    module_kstr_mpi::stop_mpi();
    return 0;
}
