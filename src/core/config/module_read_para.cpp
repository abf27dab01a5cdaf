#include "module_read_para.hpp"

#include <cstdint>
#include <string>

#include "module_kstr_mpi.hpp"  // brings <mpi.h> without its C++ bindings
#include "module_parser.hpp"

namespace module_read_para {

namespace {

using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::str100;

bool root() { return module_kstr_mpi::rank == 0; }

// One MPI_Bcast from rank 0 per component.
void bc(i4& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_INT32_T, 0, MPI_COMM_WORLD); }
void bc(r4& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_FLOAT, 0, MPI_COMM_WORLD); }
void bc(lg& v) { module_kstr_mpi::ierr = MPI_Bcast(&v, 1, MPI_C_BOOL, 0, MPI_COMM_WORLD); }
void bc(str100& v) {
    module_kstr_mpi::ierr = MPI_Bcast(v.c, static_cast<int>(str100::length), MPI_CHAR, 0, MPI_COMM_WORLD);
}
template <class... T>
void bcast(T&... v) {
    (bc(v), ...);
}

// Key readers of one parameter file, each with the set's default.
struct keys {
    std::string_view file;
    void text(std::string_view key, str100& v, std::string_view def) const {
        module_parser::readparfilestring(file, key, v, def);
    }
    void integer(std::string_view key, i4& v, i4 def) const {
        module_parser::readparfileinteger(file, key, v, def);
    }
    void real(std::string_view key, r4& v, r4 def) const { module_parser::readparfilereal(file, key, v, def); }
    void logical(std::string_view key, lg& v, lg def) const {
        module_parser::readparfilelogical(file, key, v, def);
    }
};

// Read on rank 0 (checked there), then broadcast on every process: the same
// refusal on both finite-difference sets.
void refuse_save_bc_and_wf(lg is_save_bc, lg is_save_wf) {
    if (is_save_bc && is_save_wf) kstr::fatal("IsSaveBC and IsSaveWF cannot be true at the same time");
}

// 2 NT - 1 in 64 bits; a length that does not fit 32 bits is fatal.
i4 conv_length(i4 nt) {
    const i8 n = 2 * static_cast<i8>(nt) - 1;
    if (n > INT32_MAX || n < INT32_MIN)
        kstr::fatal("NT_CONV = 2*NT-1 does not fit a 32-bit integer for NT = " + std::to_string(nt));
    return static_cast<i4>(n);
}

// The 2D model set without the reset (shared with the water model).
void model2d_group(const keys& k, dt::model2d& m) {
    if (root()) {
        k.integer("NX", m.NX, -1);
        k.integer("NZ", m.NZ, -1);
        k.integer("NX_S", m.NX_S, 1);
        k.integer("NZ_S", m.NZ_S, 1);
        k.integer("NX_E", m.NX_E, m.NX);
        k.integer("NZ_E", m.NZ_E, m.NZ);
        k.real("DX", m.DX, -1.0f);
        k.real("DZ", m.DZ, m.DX);
        k.real("VMIN", m.VMIN, -1.0f);
        k.real("VMAX", m.VMAX, -1.0f);
    }
    bcast(m.NX, m.NZ, m.NX_S, m.NX_E, m.NZ_S, m.NZ_E, m.DX, m.DZ, m.VMIN, m.VMAX);
}

// The 3D model set without the reset.
void model3d_group(const keys& k, dt::model3d& m) {
    if (root()) {
        k.integer("NX", m.NX, -1);
        k.integer("NY", m.NY, -1);
        k.integer("NZ", m.NZ, -1);
        k.real("DX", m.DX, -1.0f);
        k.real("DX", m.DY, m.DX);
        k.real("DZ", m.DZ, m.DX);
        k.real("VMIN", m.VMIN, -1.0f);
        k.real("VMAX", m.VMAX, -1.0f);
    }
    bcast(m.NX, m.NY, m.NZ, m.DX, m.DY, m.DZ, m.VMIN, m.VMAX);
}

}  // namespace

// ===========================================================================
// Sets.

void readparamfile_sub_fname(std::string_view parfile, dt::fname& fn) {
    const keys k{parfile};
    if (root()) {
#define KSTR_FNAME_READ_K(name, def) k.text(#name, fn.name, def);
#define KSTR_FNAME_READ_U(name)
        KSTR_FNAME_SLOTS(KSTR_FNAME_READ_K, KSTR_FNAME_READ_U)
#undef KSTR_FNAME_READ_K
#undef KSTR_FNAME_READ_U
    }
#define KSTR_FNAME_BCAST_K(name, def) bc(fn.name);
#define KSTR_FNAME_BCAST_U(name)
    KSTR_FNAME_SLOTS(KSTR_FNAME_BCAST_K, KSTR_FNAME_BCAST_U)
#undef KSTR_FNAME_BCAST_K
#undef KSTR_FNAME_BCAST_U
}

void readparamfile_sub_other(std::string_view parfile, dt::other& o) {
    const keys k{parfile};
    if (root()) {
        k.text("PW1_SIDE", o.PW1_SIDE, "SOURCE");
        k.text("SORT_IN", o.SORT_IN, "CSG");
        k.text("SORT_OUT", o.SORT_OUT, "CRG");
        k.text("EIK_TYPE", o.EIK_TYPE, "DIR");
        k.text("COORDFILE_TYPE", o.COORDFILE_TYPE, "ASCII");
        k.text("DATA_FORMAT", o.DATA_FORMAT, "DEFAULT");
    }
    bcast(o.PW1_SIDE, o.SORT_IN, o.SORT_OUT, o.EIK_TYPE, o.COORDFILE_TYPE, o.DATA_FORMAT);

    if (root()) {
        k.logical("IsIllum", o.IsIllum, false);
        k.logical("IsMask", o.IsMask, false);
        k.logical("IsMask_Salt", o.IsMask_Salt, false);
        k.logical("IsIllumReceiver", o.IsIllumReceiver, false);
        k.logical("IsSaveIllum", o.IsSaveIllum, false);
        k.logical("IsPreStackImg", o.IsPreStackImg, false);
        k.logical("IsEikSep", o.IsEikSep, true);
        k.logical("IsShotConti", o.IsShotConti, true);
        k.logical("IsSortData", o.IsSortData, true);
        k.logical("IsPreCondition", o.IsPreCondition, false);
        k.logical("IsDepthPC", o.IsDepthPC, false);
    }
    bcast(o.IsIllum, o.IsMask, o.IsMask_Salt, o.IsIllumReceiver, o.IsSaveIllum, o.IsPreStackImg, o.IsEikSep,
          o.IsShotConti, o.IsSortData, o.IsPreCondition, o.IsDepthPC);

    if (root()) {
        k.integer("NT", o.NT, -1);
        k.integer("NIT0", o.NIT0, 10);
        k.integer("NT_IN", o.NT_IN, o.NT);
        k.integer("NT_OUT", o.NT_OUT, o.NT);
        k.integer("NS_TAPER", o.NS_TAPER, 0);
        k.integer("TMAX", o.TMAX, 200);
        k.integer("WIN", o.WIN, 200);
        k.integer("NH", o.NH, 51);
        k.integer("LAGMAX", o.LAGMAX, 100);
        k.integer("NLAG", o.NLAG, 21);
        k.integer("WT_RES", o.WT_RES, 2);
        k.integer("NCUT", o.NCUT, 0);
    }
    bcast(o.NT, o.NIT0, o.NT_IN, o.NT_OUT, o.NS_TAPER, o.TMAX, o.WIN, o.NH, o.LAGMAX, o.NLAG, o.WT_RES, o.NCUT);

    if (root()) {
        k.real("DT", o.DT, -1.0f);
        k.real("TAUMAX", o.TAUMAX, 0.5f);
        k.real("TOLER", o.TOLER, 0.05f);
        k.real("DT_IN", o.DT_IN, o.DT);
        k.real("DT_OUT", o.DT_OUT, o.DT);
        k.real("Illum_Order", o.Illum_Order, 1.0f);
        k.real("SORT_TOLERANCE", o.SORT_TOLERANCE, 5.0f);
        k.real("XS_TAPER", o.XS_TAPER, 0.0f);
        k.real("YS_TAPER", o.YS_TAPER, 0.0f);
        k.real("DATA_FORMAT_COE", o.DATA_FORMAT_COE, 0.0f);
    }
    bcast(o.DT, o.TAUMAX, o.TOLER, o.DT_IN, o.DT_OUT, o.Illum_Order, o.SORT_TOLERANCE, o.XS_TAPER, o.YS_TAPER,
          o.DATA_FORMAT_COE);
}

void readparamfile_sub_aperture(std::string_view parfile, dt::aperture& a) {
    const keys k{parfile};
    if (root()) {
        k.logical("IsAper", a.IsAper, false);
        k.real("X0", a.X0, -1.0f);
        k.real("Y0", a.Y0, -1.0f);
        k.real("Z0", a.Z0, -1.0f);
        k.real("APER_X", a.APER_X, 0.0f);
        k.real("APER_Y", a.APER_Y, a.APER_X);
        k.real("APER_Z", a.APER_Z, 0.0f);
    }
    bcast(a.IsAper, a.X0, a.Y0, a.Z0, a.APER_X, a.APER_Y, a.APER_Z);
}

void readparamfile_sub_source(std::string_view parfile, dt::source& s) {
    s = dt::source{};
    const keys k{parfile};
    if (root()) {
        k.logical("IsSource", s.IsSource, false);
        k.integer("NW", s.NW, -1);
        k.real("DTW", s.DTW, -1.0f);
        k.real("FREQ", s.FREQ, -1.0f);
    }
    bcast(s.NW, s.DTW, s.IsSource, s.FREQ);
}

void readparamfile_sub_nsnr(std::string_view parfile, dt::nsnr& n) {
    const keys k{parfile};
    if (root()) {
        k.integer("NSHOT", n.NSHOT, -1);
        k.integer("NREC", n.NREC, -1);
    }
    bcast(n.NSHOT, n.NREC);
}

void readparamfile_sub_model2d(std::string_view parfile, dt::model2d& model) {
    model = dt::model2d{};
    model2d_group(keys{parfile}, model);
}

void readparamfile_sub_fd2d(std::string_view parfile, dt::fd2d& fd) {
    fd = dt::fd2d{};
    const keys k{parfile};
    if (root()) k.text("FD_TYPE", fd.FD_TYPE, "2ND");
    bcast(fd.FD_TYPE);

    if (root()) {
        k.logical("IsFS", fd.IsFS, false);
        k.logical("IsDipole", fd.IsDipole, false);
        k.logical("IsSaveBC", fd.IsSaveBC, true);
        k.logical("IsSaveWF", fd.IsSaveWF, false);
        k.logical("IsWriteData", fd.IsWriteData, false);
        k.logical("IsReadData", fd.IsReadData, false);
        refuse_save_bc_and_wf(fd.IsSaveBC, fd.IsSaveWF);
    }
    bcast(fd.IsFS, fd.IsDipole, fd.IsSaveBC, fd.IsSaveWF, fd.IsWriteData, fd.IsReadData);

    if (root()) {
        k.integer("NT", fd.NT, -1);
        k.integer("NPML", fd.NPML, 40);
        k.integer("IMAGE_CONDITION", fd.IMAGE_CONDITION, 1);
        k.integer("FD_ORDER", fd.FD_ORDER, 28);
        k.integer("BC_TYPE", fd.BC_TYPE, 1);
        k.text("SOURCE_TYPE", fd.SOURCE_TYPE, "w");
        k.text("DATA_TYPE", fd.DATA_TYPE, "w");
    }
    bcast(fd.NT, fd.NPML, fd.IMAGE_CONDITION, fd.FD_ORDER, fd.BC_TYPE);

    if (root()) k.real("DT", fd.DT, -1.0f);
    bcast(fd.DATA_TYPE, fd.SOURCE_TYPE, fd.DT);
}

void readparamfile_sub_fd3d(std::string_view parfile, dt::fd3d& fd) {
    fd = dt::fd3d{};
    const keys k{parfile};
    if (root()) {
        k.text("FD_TYPE", fd.FD_TYPE, "2ND");
        k.text("SOURCE_TYPE", fd.SOURCE_TYPE, "w");
        k.text("DATA_TYPE", fd.DATA_TYPE, "w");
    }
    bcast(fd.FD_TYPE, fd.SOURCE_TYPE, fd.DATA_TYPE);

    if (root()) {
        k.logical("IsFS", fd.IsFS, false);
        k.logical("IsDipole", fd.IsDipole, false);
        k.logical("IsSaveBC", fd.IsSaveBC, false);
        k.logical("IsSaveWF", fd.IsSaveWF, false);
        k.logical("IsWriteData", fd.IsWriteData, true);
        k.logical("IsReadData", fd.IsReadData, true);
        refuse_save_bc_and_wf(fd.IsSaveBC, fd.IsSaveWF);
    }
    bcast(fd.IsFS, fd.IsDipole, fd.IsSaveWF, fd.IsSaveBC, fd.IsWriteData, fd.IsReadData);

    if (root()) {
        k.integer("NT", fd.NT, -1);
        k.integer("NPML", fd.NPML, 40);
        k.integer("IMAGE_CONDITION", fd.IMAGE_CONDITION, 2);
        k.integer("FD_ORDER", fd.FD_ORDER, 28);
        k.integer("BC_TYPE", fd.BC_TYPE, 1);
    }
    bcast(fd.NT, fd.NPML, fd.IMAGE_CONDITION, fd.FD_ORDER, fd.BC_TYPE);

    if (root()) k.real("DT", fd.DT, -1.0f);
    bcast(fd.DT);
}

void readparamfile_sub_model3d(std::string_view parfile, dt::model3d& model) {
    model = dt::model3d{};
    model3d_group(keys{parfile}, model);
}

void readparamfile_sub_water_model2d(std::string_view parfile, dt::water_model2d& wm) {
    wm = dt::water_model2d{};
    const keys k{parfile};
    model2d_group(k, wm.model);
    if (root()) k.integer("NZW", wm.NZW, -1);
    bcast(wm.NZW);
}

void readparamfile_sub_water_model3d(std::string_view parfile, dt::water_model3d& wm) {
    wm = dt::water_model3d{};
    const keys k{parfile};
    model3d_group(k, wm.model);
    if (root()) k.integer("NZW", wm.NZW, -1);
    bcast(wm.NZW);
}

void readparamfile_sub_km2d(std::string_view parfile, dt::km2d& km) {
    km = dt::km2d{};
    const keys k{parfile};
    if (root()) {
        k.integer("NT", km.NT, -1);
        k.integer("NT_CONV", km.NT_CONV, conv_length(km.NT));
        k.logical("IsSaveTTT", km.IsSaveTTT, false);
        k.logical("IsSaveBothTTT", km.IsSaveBothTTT, false);
        k.logical("IsTheta", km.IsTheta, false);
        k.logical("IsDip", km.IsDip, false);
        k.logical("IsWriteData", km.IsWriteData, false);
        k.real("DT", km.DT, -1.0f);
        k.real("THETA", km.THETA, -1.0f);
        k.real("DIP", km.DIP, -1.0f);
        k.text("EIK_TYPE", km.EIK_TYPE, "DIR");
        k.text("SORT_IN", km.SORT_IN, "CSG");
        k.text("DATA_FORMAT", km.DATA_FORMAT, "DEFAULT");
        k.real("DATA_FORMAT_COE", km.DATA_FORMAT_COE, 0.0f);
        k.logical("IsWriteGreen", km.IsWriteGreen, false);
        k.logical("IsWritef0m", km.IsWritef0m, false);
        k.logical("Isgttt", km.Isgttt, true);
        k.logical("IsSaveGreen", km.IsSaveGreen, false);
        k.logical("IsSaveGreenShot", km.IsSaveGreenShot, false);
    }
    bcast(km.NT, km.NT_CONV);
    bcast(km.IsSaveTTT, km.IsSaveBothTTT, km.IsTheta, km.IsDip, km.IsWriteData, km.IsWriteGreen, km.IsWritef0m,
          km.Isgttt, km.IsSaveGreen, km.IsSaveGreenShot);
    bcast(km.DT, km.THETA, km.DIP);
    bcast(km.EIK_TYPE, km.SORT_IN, km.DATA_FORMAT);
    bcast(km.DATA_FORMAT_COE);
}

void readparamfile_sub_km3d(std::string_view parfile, dt::km3d& km) {
    km = dt::km3d{};
    const keys k{parfile};
    if (root()) {
        k.integer("NT", km.NT, -1);
        k.logical("IsSaveTTT", km.IsSaveTTT, false);
        k.logical("IsSaveBothTTT", km.IsSaveBothTTT, false);
        k.logical("IsTheta", km.IsTheta, false);
        k.logical("IsDip", km.IsDip, false);
        k.logical("IsWriteData", km.IsWriteData, false);
        k.real("DT", km.DT, -1.0f);
        k.real("THETA", km.THETA, -1.0f);
        k.real("DIP", km.DIP, -1.0f);
        k.text("EIK_TYPE", km.EIK_TYPE, "DIR");
        k.text("SORT_IN", km.SORT_IN, "CSG");
        k.text("DATA_FORMAT", km.DATA_FORMAT, "DEFAULT");
        k.real("DATA_FORMAT_COE", km.DATA_FORMAT_COE, 0.0f);
    }
    bcast(km.NT);
    bcast(km.IsSaveTTT, km.IsSaveBothTTT, km.IsTheta, km.IsDip, km.IsWriteData);
    bcast(km.DT, km.THETA, km.DIP);
    bcast(km.EIK_TYPE, km.SORT_IN, km.DATA_FORMAT);
    bcast(km.DATA_FORMAT_COE);
}

void readparamfile_sub_gdm2d(std::string_view parfile, dt::gdm2d& gdm) {
    gdm = dt::gdm2d{};
    const keys k{parfile};
    if (root()) {
        k.integer("NT", gdm.NT, -1);
        k.real("DT", gdm.DT, -1.0f);
    }
    bcast(gdm.NT, gdm.DT);
}

void readparamfile_sub_gdm3d(std::string_view parfile, dt::gdm3d& gdm) {
    gdm = dt::gdm3d{};
    const keys k{parfile};
    if (root()) {
        k.integer("NT", gdm.NT, -1);
        k.real("DT", gdm.DT, -1.0f);
    }
    bcast(gdm.NT, gdm.DT);
}

void readparamfile_sub_inv(std::string_view parfile, dt::inv& v) {
    const keys k{parfile};
    if (root()) {
        k.logical("IsMig0", v.IsMig0, false);
        k.logical("IsNumericalLineSearch", v.IsNumericalLineSearch, false);
        k.logical("IsResetCGDirection", v.IsResetCGDirection, false);
        k.logical("IsSeisRecons", v.IsSeisRecons, false);
        k.logical("IsPreCondition", v.IsPreCondition, false);
        k.logical("IsBackTrack", v.IsBackTrack, false);
        k.logical("IsAdjointTest", v.IsAdjointTest, false);
    }
    bcast(v.IsMig0, v.IsNumericalLineSearch, v.IsResetCGDirection, v.IsSeisRecons, v.IsPreCondition,
          v.IsBackTrack, v.IsAdjointTest);

    if (root()) {
        k.text("INV_TYPE", v.INV_TYPE, "CG");
        k.text("CG_TYPE", v.CG_TYPE, "Polak-Rebiere");
    }
    bcast(v.INV_TYPE, v.CG_TYPE);

    if (root()) {
        k.integer("NF", v.NF, 4);
        k.integer("NMAX", v.NMAX, 2);
        k.integer("NIT", v.NIT, -1);
        k.integer("RESET", v.RESET, -1);
        k.integer("NEAROFFSET_CUT", v.NEAROFFSET_CUT, 10);
    }
    bcast(v.NF, v.NMAX, v.NIT, v.RESET, v.NEAROFFSET_CUT);

    if (root()) {
        k.real("STL_COE", v.STL_COE, 0.05f);
        k.real("VMIN", v.VMIN, 0.05f);
        k.real("VMAX", v.VMAX, 0.05f);
        k.real("FL1", v.FL1, 1.0f);
        k.real("FL2", v.FL2, 1.6f);
        k.real("FL3", v.FL3, 2.5f);
        k.real("FL4", v.FL4, 4.0f);
        k.real("FL5", v.FL5, 6.3f);
        k.real("FL6", v.FL6, 9.8f);
        k.real("FH1", v.FH1, 2.1f);
        k.real("FH2", v.FH2, 3.3f);
        k.real("FH3", v.FH3, 5.4f);
        k.real("FH4", v.FH4, 8.5f);
        k.real("FH5", v.FH5, 13.1f);
        k.real("FH6", v.FH6, 25.1f);
    }
    bcast(v.STL_COE, v.VMIN, v.VMAX, v.FL1, v.FL2, v.FL3, v.FL4, v.FL5, v.FL6, v.FH1, v.FH2, v.FH3, v.FH4, v.FH5,
          v.FH6);
}

// ===========================================================================
// Composites: file names, general options, inversion options, aperture,
// source, the method's settings, the model.

void readparamfile_fn_o(std::string_view parfile, dt::fname& fn, dt::other& oth) {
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

}  // namespace module_read_para
