// Records of the data model: parameter sets, method settings, models,
// acquisition geometries, gathers, images and the per-gather composites, with
// their copies (scalars only), releases and element-wise operators.
//
// Every record starts in one default state: numbers 0, logicals false, texts
// all NUL (so a fresh text equals no keyword), arrays absent.  Key defaults
// (-1, "n/a", "2ND" ...) are applied by the parameter-set readers.  Arrays are
// 1-based and column-major; grids are (nz, nx) or (nz, ny, nx), gathers (nt, ng),
// geometry matrices (ngmax, npro) with one column per gather.
//
// Assigning `rec = T{}` releases every array of a record and restores its
// default state.  The named copies below are not C++ assignment: they reset the
// destination and copy only the listed scalars.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kstr_base.hpp"

namespace module_datatype {

using kstr::c8;
using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::str100;
template <class T> using Array1 = kstr::Array1<T>;
template <class T> using Array2 = kstr::Array2<T>;
template <class T> using Array3 = kstr::Array3<T>;
template <class T> using Array4 = kstr::Array4<T>;

// ===========================================================================
// Parameter sets

// File names of a run, in slot order.  K(name, key default, unit, meaning)
// is a slot filled from the key of the same name; U(name) a slot without
// key.  A key with a meaning is one that a 2D migration run uses; its unit
// is that of the file's values ("" for none).
#define KSTR_FNAME_SLOTS(K, U) \
    K(VEL_FILE, "n/a", "m/s", "velocity model, NZ by NX float32 values, depth first") \
    K(VELS_FILE, "n/a", "", "") \
    K(DEN_FILE, "n/a", "kg/m^3", "density model, NZ by NX float32 values; read only with FD_TYPE=SG") \
    K(DEN_HOMO_FILE, "n/a", "", "") K(VEL_HOMO_FILE, "n/a", "", "") K(VEL_WATER_FILE_, "n/a", "", "") \
    K(VEL_WHOME_FILE_, "n/a", "", "") \
    K(COORD_IN_FILE, "n/a", "m", "survey geometry: per trace gather id, source id, receiver id, source x and z, " \
        "receiver x and z, time") \
    K(COORD_OUT_FILE, "n/a", "", "") K(COORD_ALL_FILE, "n/a", "", "") K(PW1_COORD_FILE, "n/a", "", "") \
    K(PW2_COORD_FILE, "n/a", "", "") \
    K(LOG_FILE, "working.log", "", "run log of rank 0, written in place (a character device such as /dev/null is " \
        "accepted)") \
    K(PW1_PAR_FILE, "n/a", "", "") K(PW2_PAR_FILE, "n/a", "", "") K(PW1_COORD_ALL_FILE, "n/a", "", "") \
    K(PW2_COORD_ALL_FILE, "n/a", "", "") \
    K(CSG_OUT, "csg_", "", "prefix of the gather files: CSG_OUT + gather id + .bin, NT_OUT samples by traces, " \
        "float32") \
    K(CSG_HOMO, "csg_homo_", "", "") K(CSG_RECONS, "csg_recons_", "", "") \
    K(CSG_RECONS_PS, "csg_recons_ps", "", "") K(SEIS_IN, "csg_", "", "") K(SEIS_OUT, "csg_", "", "") \
    K(WF_FILE, "wf_", "", "") K(GF_FILE, "gf_", "", "") K(TTT_IN, "ttt_", "", "") \
    K(TTT_OUT, "ttt_", "", "") K(STTT_IN, "sttt_", "", "") K(GTTT_IN, "gttt_", "", "") \
    K(STTT_S_IN, "sttt_s_", "", "") K(GTTT_S_IN, "gttt_s_", "", "") K(PW1TTT_IN, "pw1ttt_", "", "") \
    K(PW2STTT_IN, "pw2sttt_", "", "") K(PW2GTTT_IN, "pw2g:ttt_", "", "") \
    K(SOURCE_FILE, "source.bin", "", "wavelet, NW float32 samples: read with IsSource=F, made and written with " \
        "IsSource=T") \
    K(TOPO_FILE, "n/a", "m", "surface depth of every model column; a name that does not open means a flat " \
        "surface at Z0") \
    K(MIG0_FILE, "n/a", "", "") K(MIG0_PP_FILE, "n/a", "", "") K(MIG0_PS_FILE, "n/a", "", "") \
    K(REFL_FILE, "n/a", "", "") K(REFL_OB_FILE, "n/a", "", "") K(REFL_FS_FILE, "n/a", "", "") \
    K(IMAGE_FILE, "img.bin", "", "stacked image, NZ by NX float32 values") \
    K(IMAGE_PS_FILE, "img_ps.bin", "", "") \
    K(IMAGE_ILLUM_FILE, "img_illum.bin", "", "stacked illumination-compensated image, with IsIllum") \
    K(PRE_ILLUM_OUT, "illum_", "", "prefix of the per-gather illumination files: + gather id + _ix_ + first " \
        "column + _ + last column + .bin (IsIllum and IsSaveIllum)") \
    K(PRE_IMAGE_OUT, "img_", "", "") K(PRE_IMAGE_OUT_PS, "img_", "", "") \
    K(PRE_ILLUM_IMG_OUT, "img_illum_", "", "prefix of the per-gather images: + gather id + .bin (IsPreStackImg)") \
    K(Z0_MIG_FILE, "n/a", "", "") K(RES_FILE, "res.bin", "", "") K(RES_TOT_FILE, "res_tot.bin", "", "") \
    K(SMWIN_FILE, "n/a", "", "") K(VEL0_FILE, "n/a", "", "") K(GK1_FILE, "gk1_", "", "") \
    K(PREC_GK1_FILE, "prec_gk1_", "", "") K(DK1_FILE, "dk1_", "", "") K(LAMBDA_FILE, "n/a", "", "") \
    K(MU_FILE, "n/a", "", "") K(VP_FILE, "n/a", "", "") K(VS_FILE, "n/a", "", "") \
    K(VP_HOMO_FILE, "n/a", "", "") K(VS_HOMO_FILE, "n/a", "", "") K(CSG_OUT_U, "n/a", "", "") \
    K(CSG_OUT_V, "n/a", "", "") K(CSG_OUT_W, "n/a", "", "") K(CSG_TMP, "csgtmp_", "", "") \
    K(CSG_OUT_P, "n/a", "", "") K(GREEN_OUT, "n/a", "", "") K(F0M_OUT, "n/a", "", "") \
    K(GREEN_SHOT, "n/a", "", "") K(CSG_CAL, "csg_", "", "") K(REPATH, "n/a", "", "") U(UNUSED_74) \
    U(UNUSED_75) K(GREEN_TOTAL, "n/a", "", "") K(GREEN_D, "n/a", "", "") K(GREEN_BS, "n/a", "", "") \
    K(NM_IMAGE, "n/a", "", "") U(UNUSED_80) U(UNUSED_81) K(MASK_FILE, "n/a", "", "") \
    K(MASK_SHOT_FILE, "n/a", "", "") K(TT_OBS_FILE, "n/a", "", "") K(CSG_W, "n/a", "", "") \
    K(CSG0_W, "n/a", "", "") K(MASK_SALT_FILE, "n/a", "", "")

struct fname {
#define KSTR_FNAME_MEMBER_K(name, def, unit, meaning) str100 name;
#define KSTR_FNAME_MEMBER_U(name) str100 name;
    KSTR_FNAME_SLOTS(KSTR_FNAME_MEMBER_K, KSTR_FNAME_MEMBER_U)
#undef KSTR_FNAME_MEMBER_K
#undef KSTR_FNAME_MEMBER_U
};

// General options.
struct other {
    str100 PW1_SIDE;
    str100 SORT_IN;
    str100 SORT_OUT;
    str100 EIK_TYPE;
    str100 COORDFILE_TYPE;
    str100 DATA_FORMAT;
    lg IsMask = false;
    lg IsIllum = false;
    lg IsIllumReceiver = false;
    lg IsSaveIllum = false;
    lg IsPreStackImg = false;
    lg IsEikSep = false;
    lg IsShotConti = false;
    lg IsSortData = false;
    lg IsPreCondition = false;
    lg IsDepthPC = false;
    lg IsMask_Salt = false;
    r4 XS_TAPER = 0;
    r4 YS_TAPER = 0;
    r4 Illum_Order = 0;
    r4 SORT_TOLERANCE = 0;
    i4 NT = 0;
    i4 NT_IN = 0;
    i4 NT_OUT = 0;
    i4 NS_TAPER = 0;
    i4 NCUT = 0;
    r4 DT = 0;
    r4 DT_IN = 0;
    r4 DT_OUT = 0;
    r4 DATA_FORMAT_COE = 0;
    i4 WIN = 0;
    i4 NH = 0;
    i4 LAGMAX = 0;
    i4 NLAG = 0;
    i4 WT_RES = 0;
    i4 TMAX = 0;
    i4 NIT0 = 0;
    r4 TAUMAX = 0;
    r4 TOLER = 0;
};

// Window of a gather: origin and margins.
struct aperture {
    lg IsAper = false;
    r4 X0 = 0;
    r4 Y0 = 0;
    r4 Z0 = 0;
    r4 APER_X = 0;
    r4 APER_Y = 0;
    r4 APER_Z = 0;
};

// Shot and receiver counts.
struct nsnr {
    i4 NSHOT = 0;
    i4 NREC = 0;
};

// Waveform-inversion options.
struct inv {
    str100 INV_TYPE;
    str100 CG_TYPE;
    i4 NIT = 0;
    i4 RESET = 0;
    i4 NEAROFFSET_CUT = 0;
    i4 NF = 0;
    i4 NMAX = 0;
    r4 STL_COE = 0;
    r4 VMIN = 0;
    r4 VMAX = 0;
    r4 FL1 = 0, FL2 = 0, FL3 = 0, FL4 = 0, FL5 = 0, FL6 = 0;
    r4 FH1 = 0, FH2 = 0, FH3 = 0, FH4 = 0, FH5 = 0, FH6 = 0;
    lg IsMig0 = false;
    lg IsNumericalLineSearch = false;
    lg IsResetCGDirection = false;
    lg IsSeisRecons = false;
    lg IsPreCondition = false;
    lg IsBackTrack = false;
    lg IsAdjointTest = false;
};

// ===========================================================================
// Method settings and models

// Source wavelet: NW samples at DTW.
struct source {
    Array1<r4> wavelet;
    lg IsSource = false;  // true: Ricker wavelet of peak frequency FREQ
    i4 NW = 0;
    r4 DTW = 0;
    r4 FREQ = 0;
};

// 2D finite-difference settings; itopo(nx): grid row of the top surface.
struct fd2d {
    Array1<i4> itopo;
    str100 FD_TYPE;      // "2ND", "SG", "Lax_wen"
    str100 SOURCE_TYPE;
    str100 DATA_TYPE;    // "w", "uw", "p"
    i4 NT = 0;
    i4 NPML = 0;
    i4 IMAGE_CONDITION = 0;
    i4 FD_ORDER = 0;     // 22..28, 42..48
    i4 BC_TYPE = 0;
    lg IsFS = false;
    lg IsDipole = false;
    lg IsSaveBC = false;
    lg IsSaveWF = false;
    lg IsWriteData = false;
    lg IsReadData = false;
    r4 DT = 0;
};

// 3D finite-difference settings; itopo(ny, nx).
struct fd3d {
    Array2<i4> itopo;
    str100 FD_TYPE;
    str100 SOURCE_TYPE;
    str100 DATA_TYPE;
    i4 NT = 0;
    i4 NPML = 0;
    i4 IMAGE_CONDITION = 0;
    i4 FD_ORDER = 0;
    i4 BC_TYPE = 0;
    lg IsFS = false;
    lg IsDipole = false;
    lg IsSaveBC = false;
    lg IsSaveWF = false;
    lg IsWriteData = false;
    lg IsReadData = false;
    r4 DT = 0;
};

// 2D model, grids (NZ, NX), each present only when a method created it.
struct model2d {
    Array2<r4> vel;      // P velocity
    Array2<r4> refl;     // perturbation or reflectivity
    Array2<r4> den;      // density
    Array2<r4> vp;       // elastic P velocity
    Array2<r4> vs;       // elastic S velocity
    Array2<r4> lambda;   // Lame lambda
    Array2<r4> mu;       // Lame mu
    Array2<r4> refl_ps;  // converted-wave reflectivity
    i4 NX = 0;
    i4 NZ = 0;
    i4 NX_S = 0;
    i4 NZ_S = 0;
    i4 NX_E = 0;
    i4 NZ_E = 0;
    r4 DX = 0;
    r4 DZ = 0;
    r4 VMIN = 0;
    r4 VMAX = 0;
};

// 3D model, grids (NZ, NY, NX).
struct model3d {
    Array3<r4> vel;
    Array3<r4> refl;
    Array3<r4> den;
    Array3<r4> vp;
    Array3<r4> vs;
    Array3<r4> lambda;
    Array3<r4> mu;
    i4 NX = 0;
    i4 NY = 0;
    i4 NZ = 0;
    r4 DX = 0;
    r4 DY = 0;
    r4 DZ = 0;
    r4 VMIN = 0;
    r4 VMAX = 0;
};

// Model with a water layer of NZW grid rows.
struct water_model2d {
    ::module_datatype::model2d model;
    i4 NZW = 0;
};
struct water_model3d {
    ::module_datatype::model3d model;
    i4 NZW = 0;
};

// 2D Kirchhoff settings; topo(nx): surface depth per column.
struct km2d {
    Array1<c8> wavelet_spectrum;
    Array1<r4> topo;
    str100 EIK_TYPE;     // "DIR": expanding square, else band solver
    str100 SORT_IN;      // "CSG", "CRG"
    str100 DATA_FORMAT;  // "SHORT": scaled 16-bit files
    i4 NT = 0;
    i4 NT_CONV = 0;
    lg IsSaveTTT = false;
    lg IsSaveBothTTT = false;
    lg IsTheta = false;
    lg IsDip = false;
    lg IsWriteData = false;
    lg IsReadData = false;
    lg issvs = false;    // source leg on the S model
    lg isgvs = false;    // receiver leg on the S model
    lg IsWriteGreen = false;
    lg IsWritef0m = false;
    lg Isgttt = false;
    lg IsSaveGreen = false;
    lg IsSaveGreenShot = false;
    r4 DT = 0;
    r4 THETA = 0;
    r4 DIP = 0;
    r4 DATA_FORMAT_COE = 0;
};

// 3D Kirchhoff settings; topo(ny, nx).
struct km3d {
    Array1<c8> wavelet_spectrum;
    Array2<r4> topo;
    str100 EIK_TYPE;
    str100 SORT_IN;
    str100 DATA_FORMAT;
    i4 NT = 0;
    i4 NT_CONV = 0;
    lg IsSaveTTT = false;
    lg IsSaveBothTTT = false;
    lg IsTheta = false;
    lg IsDip = false;
    lg IsWriteData = false;
    lg IsReadData = false;
    r4 DT = 0;
    r4 THETA = 0;
    r4 DIP = 0;
    r4 DATA_FORMAT_COE = 0;
};

// Green's-function modelling settings: nfft = NW + NT - 1, nconv = 2 NT - 1.
struct gdm2d {
    Array1<c8> wavelet_spectrum;
    Array1<r4> topo;
    i4 NT = 0;
    i4 nfft = 0;
    i4 nconv = 0;
    r4 DT = 0;
};
struct gdm3d {
    Array1<c8> wavelet_spectrum;
    Array2<r4> topo;
    i4 NT = 0;
    i4 nfft = 0;
    i4 nconv = 0;
    r4 DT = 0;
};

// ===========================================================================
// Acquisition geometries: per-gather vectors (npro), per-trace matrices
// (ngmax, npro), per-source matrices (nsmax, npro).

struct coord2d {
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> sid;
    Array2<i4> gid;
    Array2<r4> xs, zs;
    Array2<r4> xg, zg;
    Array2<r4> t;
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;

    coord2d clone() const {
        return {proid.clone(), ng.clone(), sid.clone(), gid.clone(), xs.clone(), zs.clone(),
                xg.clone(), zg.clone(), t.clone(), npro, ngmax, ng_total};
    }
};

struct coord3d {
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> sid;
    Array2<i4> gid;
    Array2<r4> xs, ys, zs;
    Array2<r4> xg, yg, zg;
    Array2<r4> t;
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;

    coord3d clone() const {
        return {proid.clone(), ng.clone(), sid.clone(), gid.clone(), xs.clone(), ys.clone(), zs.clone(),
                xg.clone(), yg.clone(), zg.clone(), t.clone(), npro, ngmax, ng_total};
    }
};

struct ms_coord2d {
    Array1<i4> nsrc;
    Array1<i4> ng;
    Array1<i4> proid;
    Array2<i4> sid;       // (nsmax, npro)
    Array2<i4> gid;       // (ngmax, npro)
    Array2<r4> xs, zs;    // (nsmax, npro)
    Array2<r4> xg, zg;    // (ngmax, npro)
    Array2<r4> delay;     // (nsmax, npro)
    Array2<r4> polarity;  // (nsmax, npro)
    Array2<r4> tg;        // (ngmax, npro)
    i4 npro = 0;
    i4 nsmax = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
};

struct ms_coord3d {
    Array1<i4> nsrc;
    Array1<i4> ng;
    Array1<i4> proid;
    Array2<i4> sid;
    Array2<i4> gid;
    Array2<r4> xs, ys, zs;
    Array2<r4> xg, yg, zg;
    Array2<r4> delay;
    Array2<r4> polarity;
    Array2<r4> tg;
    i4 npro = 0;
    i4 nsmax = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
};

// Plane wave on the source side, point receivers.
struct pw1_coord2d {
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> gid;
    Array1<r4> zp1;
    Array1<r4> theta_x1;
    Array1<r4> xref_1;
    Array2<r4> xg, zg;
    Array2<r4> t;
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
};

struct pw1_coord3d {
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> gid;
    Array1<r4> zp1;
    Array1<r4> theta_x1;
    Array1<r4> theta_y1;
    Array1<r4> xref_1;
    Array1<r4> yref_1;
    Array2<r4> xg, yg, zg;
    Array2<r4> t;
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
};

// Plane waves on both sides: one per gather at the source, one per trace at
// the receivers.
struct pw2_coord2d {
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> gid;
    Array1<r4> zp1;
    Array1<r4> theta_x1;
    Array1<r4> xref_1;
    Array2<r4> zp2;
    Array2<r4> theta_x2;
    Array2<r4> xref_2;
    Array2<r4> t;
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
};

struct pw2_coord3d {
    i4 npro = 0;
    i4 ngmax = 0;
    i4 ng_total = 0;
    Array1<i4> proid;
    Array1<i4> ng;
    Array2<i4> gid;
    Array1<r4> zp1;
    Array1<r4> theta_x1;
    Array1<r4> theta_y1;
    Array1<r4> xref_1;
    Array1<r4> yref_1;
    Array2<r4> zp2;
    Array2<r4> theta_x2;
    Array2<r4> theta_y2;
    Array2<r4> xref_2;
    Array2<r4> yref_2;
    Array2<r4> t;
};

// Point sources of traveltime tables.
struct eik_coord2d {
    Array1<i4> proid;
    Array1<i4> sid;
    Array1<r4> xs, zs;
    i4 n = 0;
};
struct eik_coord3d {
    Array1<i4> proid;
    Array1<i4> sid;
    Array1<r4> xs, ys, zs;
    i4 n = 0;
};

// ===========================================================================
// Gathers in their window (positions relative to the window origin; trace
// matrices (nt, ng)) and images.

struct shot2d {
    Array1<i4> sid, gid;
    Array1<r4> xs, zs;
    Array1<r4> xg, zg;
    Array2<r4> data;     // acoustic or PP traces
    Array2<r4> data_u;   // horizontal particle velocity
    Array2<r4> data_w;   // vertical particle velocity
    Array2<r4> data_p;   // pressure -(tau_xx + tau_zz)/2
    Array2<r4> data_ps;  // converted-wave traces
    i4 nt = 0;
    i4 ng = 0;
    r4 dt = 0;
};

struct shot3d {
    Array1<i4> sid, gid;
    Array1<r4> xs, ys, zs;
    Array1<r4> xg, yg, zg;
    Array2<r4> data;
    Array2<r4> data_u, data_v, data_w;  // x, y, vertical particle velocity
    i4 nt = 0;
    i4 ng = 0;
    r4 dt = 0;
};

// Several sources fired together: source vectors (ns), receiver vectors (ng).
struct ms_shot2d {
    Array1<i4> sid, gid;
    Array1<r4> xs, zs;
    Array1<r4> xg, zg;
    Array1<r4> delay;
    Array1<r4> polarity;
    Array2<r4> data;
    i4 nt = 0;
    i4 ns = 0;
    i4 ng = 0;
    r4 dt = 0;
};

struct ms_shot3d {
    Array1<i4> sid, gid;
    Array1<r4> xs, ys, zs;
    Array1<r4> xg, yg, zg;
    Array1<r4> delay;
    Array1<r4> polarity;
    Array2<r4> data;
    i4 nt = 0;
    i4 ns = 0;
    i4 ng = 0;
    r4 dt = 0;
};

struct pw1_shot2d {
    Array1<i4> gid;
    Array1<r4> xg, zg;
    Array2<r4> data;
    i4 nt = 0;
    i4 ng = 0;
    i4 proid = 0;
    r4 dt = 0;
    r4 zp1 = 0;
    r4 theta_x1 = 0;
    r4 xref_1 = 0;
};

struct pw1_shot3d {
    Array1<i4> gid;
    Array1<r4> xg, yg, zg;
    Array2<r4> data;
    i4 nt = 0;
    i4 ng = 0;
    i4 proid = 0;
    r4 dt = 0;
    r4 zp1 = 0;
    r4 theta_x1 = 0;
    r4 xref_1 = 0;
    r4 theta_y1 = 0;
    r4 yref_1 = 0;
};

struct pw2_shot2d {
    Array1<i4> gid;
    Array1<r4> zp2;
    Array1<r4> theta_x2;
    Array1<r4> xref_2;
    Array2<r4> data;
    i4 nt = 0;
    i4 ng = 0;
    i4 proid = 0;
    r4 dt = 0;
    r4 zp1 = 0;
    r4 theta_x1 = 0;
    r4 xref_1 = 0;
};

struct pw2_shot3d {
    Array1<i4> gid;
    Array2<r4> data;
    Array1<r4> zp2;
    Array1<r4> theta_x2;
    Array1<r4> theta_y2;
    Array1<r4> xref_2;
    Array1<r4> yref_2;
    i4 nt = 0;
    i4 ng = 0;
    i4 proid = 0;
    r4 dt = 0;
    r4 zp1 = 0;
    r4 theta_x1 = 0;
    r4 theta_y1 = 0;
    r4 xref_1 = 0;
    r4 yref_1 = 0;
};

// One gather's local image; nx = ix2 - ix1 + 1, nz = iz2 - iz1 + 1.
struct image2d {
    Array2<r4> image;
    Array2<r4> illum;  // sum over time of |p|^Illum_Order; only with IsIllum
    Array3<r4> image_h;  // (nz, nx, nlag) horizontal subsurface-offset image; caller-allocated
    lg IsIllum = false;
    lg IsIllumReceiver = false;
    lg IsPreStackImg = false;
    r4 Illum_Order = 0;
    i4 nx = 0;
    i4 nz = 0;
    i4 ix1 = 0, ix2 = 0;
    i4 iz1 = 0, iz2 = 0;
};

struct image3d {
    Array3<r4> image;
    Array3<r4> illum;
    lg IsIllum = false;
    lg IsIllumReceiver = false;
    lg IsPreStackImg = false;
    r4 Illum_Order = 0;
    i4 nx = 0;
    i4 ny = 0;
    i4 nz = 0;
    i4 ix1 = 0, ix2 = 0;
    i4 iy1 = 0, iy2 = 0;
    i4 iz1 = 0, iz2 = 0;
};

// ===========================================================================
// Per-gather composites

// Green's-function modelling input of one gather.
struct gdmod2d {
    ::module_datatype::gdm2d gdm;
    ::module_datatype::model2d model;
    ::module_datatype::fd2d fd;
    ::module_datatype::source src;
};
struct gdmod3d {
    ::module_datatype::gdm3d gdm;
    ::module_datatype::model3d model;
    ::module_datatype::fd3d fd;
    ::module_datatype::source src;
};

// Ray-tracing window: the model grid padded by three cells on every side; the
// unpadded model is rows iz1..iz2 (4..nz-3), columns ix1..ix2 (4..nx-3).
struct ref2d {
    Array1<i4> top_row;  // (nx): surface row per padded column
    Array2<r4> work;     // (nz, nx), zeroed
    Array2<r4> grid;     // (nz, nx): padded model grid
    Array1<r4> xs, zs;
    Array1<r4> xg, zg;
    i4 nz = 0;
    i4 nx = 0;
    i4 ng = 0;
    i4 ix1 = 0, ix2 = 0;
    i4 iz1 = 0, iz2 = 0;
    r4 dz = 0;
    r4 dx = 0;
};
struct ref3d {
    Array2<i4> top_row;  // (ny, nx)
    Array3<r4> work;     // (nz, ny, nx)
    Array3<r4> grid;
    Array1<r4> xs, ys, zs;
    Array1<r4> xg, yg, zg;
    i4 nz = 0;
    i4 ny = 0;
    i4 nx = 0;
    i4 ng = 0;
    i4 ix1 = 0, ix2 = 0;
    i4 iy1 = 0, iy2 = 0;
    i4 iz1 = 0, iz2 = 0;
    r4 dz = 0;
    r4 dy = 0;
    r4 dx = 0;
};

// Finite-difference input of one gather: the model window framed by NPML
// cells, the settings with itopo cut likewise, the wavelet on NT samples.
struct fdmod2d {
    ::module_datatype::model2d model2d;
    ::module_datatype::fd2d fd2d;
    ::module_datatype::source source;
};
struct fdmod3d {
    ::module_datatype::model3d model3d;
    ::module_datatype::fd3d fd3d;
    ::module_datatype::source source;
};

// Kirchhoff input of one gather: the bare model window, the settings with the
// wavelet spectrum and the window's surface, the source settings.
struct kmmod2d {
    ::module_datatype::model2d model2d;
    ::module_datatype::km2d km2d;
    ::module_datatype::source source;
};
struct kmmod3d {
    ::module_datatype::model3d model3d;
    ::module_datatype::km3d km3d;
    ::module_datatype::source source;
};

// One eikonal source: velocity window, traveltime grid, source position in the
// window.
struct eikmod2d {
    ::module_datatype::model2d model2d;
    Array2<r4> t;
    r4 xs = 0;
    r4 zs = 0;
};
struct eikmod3d {
    ::module_datatype::model3d model3d;
    Array3<r4> t;
    r4 xs = 0;
    r4 ys = 0;
    r4 zs = 0;
};

// Stored source wavefield: interior plus a one-cell ring, every time step.
struct wfstore2d {
    i4 nx2 = 0;
    i4 nz2 = 0;
    i4 nt = 0;
    Array3<r4> wf;  // (nz2, nx2, nt)
    Array3<r4> wf_w;  // elastic vertical velocity of the interior, (nt, nz, nx)
};
struct wfstore3d {
    i4 nx2 = 0;
    i4 ny2 = 0;
    i4 nz2 = 0;
    i4 nt = 0;
    Array4<r4> wf;  // (nz2, ny2, nx2, nt)
};

// Boundary strips of every time step (third index) and the last two padded
// levels; w the strip width, nr the rows of the grid the set lies on.
struct bcset2d {
    Array3<r4> top;     // (w, nx, nt)
    Array3<r4> bottom;  // (w, nx, nt)
    Array3<r4> left;    // (nr, w, nt)
    Array3<r4> right;   // (nr, w, nt)
    Array2<r4> p_nt;    // (nr_pml, nx_pml): last step
    Array2<r4> p_nt_1;  // (nr_pml, nx_pml): the step before
};
struct bc2d {
    bcset2d set1, set2, set3;
};
struct bc2d_sm2 {
    bcset2d set1, set2, set3, set4, set5;
};

// 3D boundary strips of every time step (fourth index) and the last two padded
// volumes; w the strip width, nr the depth of the grid the set lies on (nz, or
// nzw for a water-layer set).
struct bcset3d {
    Array4<r4> top;     // (w, ny, nx, nt)
    Array4<r4> bottom;  // (w, ny, nx, nt)
    Array4<r4> left;    // (nr, ny, w, nt)
    Array4<r4> right;   // (nr, ny, w, nt)
    Array4<r4> front;   // (nr, w, nx, nt)
    Array4<r4> back;    // (nr, w, nx, nt)
    Array3<r4> p_nt;    // (nr_pml, ny_pml, nx_pml): last step
    Array3<r4> p_nt_1;  // (nr_pml, ny_pml, nx_pml): the step before
};
// Sets 1 and 2 on the water-layer grid, set 3 on the whole grid.
struct bc3d {
    bcset3d set1, set2, set3;
};
// Sets 1 to 4 on the water-layer grid, set 5 on the whole grid.
struct bc3d_sm2 {
    bcset3d set1, set2, set3, set4, set5;
};

// ===========================================================================
// Key tables of the parameter sets.
//
// param::table<R>::groups lists the keys that fill record R, one row per key
// in reading order, split into groups: rank 0 reads a group, then every
// process broadcasts its components one by one in row order.  A row is
// key(name, &R::member, default); the default is a value of the member's type
// (a text for str100 members), another member of R (its value as just read),
// or twice_less_one(&R::NT) (2 NT - 1).  copytype_ of R copies the member of
// every row not marked uncopied, and the scalars without key listed in
// copied_too.  Adding a key to a set is one row here and the member above.
// doc(row, unit, meaning) marks a key that a 2D migration run uses: the unit
// of its value ("" for none) and what it does, for the run's usage text and
// the key table of its documentation.

namespace param {

template <class R, class T, class D>
struct row {
    std::string_view key;
    T R::*member;
    D def;
    bool copied = true;
    std::string_view unit = {};
    std::string_view meaning = {};
};

// Default 2 * (value of `of`) - 1.
template <class R>
struct twice_less_one {
    i4 R::*of;
};

template <class R, class T>
    requires(!std::is_same_v<T, str100>)
constexpr row<R, T, T> key(std::string_view k, T R::*m, std::type_identity_t<T> def) {
    return {k, m, def};
}
template <class R>
constexpr row<R, str100, std::string_view> key(std::string_view k, str100 R::*m, std::string_view def) {
    return {k, m, def};
}
template <class R, class T>
constexpr row<R, T, T R::*> key(std::string_view k, T R::*m, T R::*follows) {
    return {k, m, follows};
}
template <class R>
constexpr row<R, i4, twice_less_one<R>> key(std::string_view k, i4 R::*m, twice_less_one<R> def) {
    return {k, m, def};
}

template <class Row>
constexpr Row uncopied(Row r) {
    r.copied = false;
    return r;
}

template <class Row>
constexpr Row doc(Row r, std::string_view unit, std::string_view meaning) {
    r.unit = unit;
    r.meaning = meaning;
    return r;
}

template <class... Row>
constexpr std::tuple<Row...> group(Row... r) {
    return {r...};
}

// f(x) for every element of a tuple, in order.
template <class Tuple, class F>
void each(const Tuple& t, F&& f) {
    std::apply([&](const auto&... x) { (f(x), ...); }, t);
}

template <class R>
struct table;

template <>
struct table<other> {
    using R = other;
    static constexpr auto groups = std::make_tuple(
        group(key("PW1_SIDE", &R::PW1_SIDE, "SOURCE"), key("SORT_IN", &R::SORT_IN, "CSG"),
              key("SORT_OUT", &R::SORT_OUT, "CRG"), key("EIK_TYPE", &R::EIK_TYPE, "DIR"),
              doc(key("COORDFILE_TYPE", &R::COORDFILE_TYPE, "ASCII"), "",
                  "type of COORD_IN_FILE: ASCII for text, anything else for binary 32-byte records"),
              key("DATA_FORMAT", &R::DATA_FORMAT, "DEFAULT")),
        group(doc(key("IsIllum", &R::IsIllum, false), "",
                  "sum the source illumination and write the compensated image IMAGE_ILLUM_FILE"),
              key("IsMask", &R::IsMask, false),
              key("IsMask_Salt", &R::IsMask_Salt, false), key("IsIllumReceiver", &R::IsIllumReceiver, false),
              doc(key("IsSaveIllum", &R::IsSaveIllum, false), "",
                  "write the illumination of every gather (with IsIllum)"),
              doc(key("IsPreStackImg", &R::IsPreStackImg, false), "", "write the image of every gather"),
              key("IsEikSep", &R::IsEikSep, true),
              doc(key("IsShotConti", &R::IsShotConti, true), "",
                  "hand the gathers to the processes in contiguous blocks (T) or in turn (F)"),
              key("IsSortData", &R::IsSortData, true), key("IsPreCondition", &R::IsPreCondition, false),
              key("IsDepthPC", &R::IsDepthPC, false)),
        group(key("NT", &R::NT, -1), key("NIT0", &R::NIT0, 10), key("NT_IN", &R::NT_IN, &R::NT),
              doc(key("NT_OUT", &R::NT_OUT, &R::NT), "samples", "samples per trace of the gather files"),
              key("NS_TAPER", &R::NS_TAPER, 0), key("TMAX", &R::TMAX, 200),
              key("WIN", &R::WIN, 200), key("NH", &R::NH, 51), key("LAGMAX", &R::LAGMAX, 100),
              key("NLAG", &R::NLAG, 21), key("WT_RES", &R::WT_RES, 2), key("NCUT", &R::NCUT, 0)),
        group(key("DT", &R::DT, -1.0f), key("TAUMAX", &R::TAUMAX, 0.5f), key("TOLER", &R::TOLER, 0.05f),
              key("DT_IN", &R::DT_IN, &R::DT),
              doc(key("DT_OUT", &R::DT_OUT, &R::DT), "s", "sample interval of the gather files; must equal DT"),
              doc(key("Illum_Order", &R::Illum_Order, 1.0f), "",
                  "power of the source amplitude summed as illumination"),
              key("SORT_TOLERANCE", &R::SORT_TOLERANCE, 5.0f),
              key("XS_TAPER", &R::XS_TAPER, 0.0f), key("YS_TAPER", &R::YS_TAPER, 0.0f),
              key("DATA_FORMAT_COE", &R::DATA_FORMAT_COE, 0.0f)));
};

template <>
struct table<aperture> {
    using R = aperture;
    static constexpr auto groups = std::make_tuple(
        group(doc(key("IsAper", &R::IsAper, false), "",
                  "migrate each gather in a window: its source and receivers plus the margins"),
              doc(key("X0", &R::X0, -1.0f), "m", "x of the model's first column"), key("Y0", &R::Y0, -1.0f),
              doc(key("Z0", &R::Z0, -1.0f), "m", "depth of the model's first row"),
              doc(key("APER_X", &R::APER_X, 0.0f), "m", "margin of the window in x"),
              key("APER_Y", &R::APER_Y, &R::APER_X),
              doc(key("APER_Z", &R::APER_Z, 0.0f), "m", "margin of the window in depth")));
};

template <>
struct table<nsnr> {
    using R = nsnr;
    static constexpr auto groups = std::make_tuple(group(key("NSHOT", &R::NSHOT, -1), key("NREC", &R::NREC, -1)));
};

template <>
struct table<inv> {
    using R = inv;
    static constexpr auto groups = std::make_tuple(
        group(key("IsMig0", &R::IsMig0, false), key("IsNumericalLineSearch", &R::IsNumericalLineSearch, false),
              key("IsResetCGDirection", &R::IsResetCGDirection, false),
              key("IsSeisRecons", &R::IsSeisRecons, false), key("IsPreCondition", &R::IsPreCondition, false),
              key("IsBackTrack", &R::IsBackTrack, false), key("IsAdjointTest", &R::IsAdjointTest, false)),
        group(key("INV_TYPE", &R::INV_TYPE, "CG"), key("CG_TYPE", &R::CG_TYPE, "Polak-Rebiere")),
        group(key("NF", &R::NF, 4), key("NMAX", &R::NMAX, 2), key("NIT", &R::NIT, -1), key("RESET", &R::RESET, -1),
              key("NEAROFFSET_CUT", &R::NEAROFFSET_CUT, 10)),
        group(key("STL_COE", &R::STL_COE, 0.05f), key("VMIN", &R::VMIN, 0.05f), key("VMAX", &R::VMAX, 0.05f),
              key("FL1", &R::FL1, 1.0f), key("FL2", &R::FL2, 1.6f), key("FL3", &R::FL3, 2.5f),
              key("FL4", &R::FL4, 4.0f), key("FL5", &R::FL5, 6.3f), key("FL6", &R::FL6, 9.8f),
              key("FH1", &R::FH1, 2.1f), key("FH2", &R::FH2, 3.3f), key("FH3", &R::FH3, 5.4f),
              key("FH4", &R::FH4, 8.5f), key("FH5", &R::FH5, 13.1f), key("FH6", &R::FH6, 25.1f)));
};

template <>
struct table<source> {
    using R = source;
    static constexpr auto groups = std::make_tuple(
        group(doc(key("IsSource", &R::IsSource, false), "",
                  "make a Ricker wavelet and write it to SOURCE_FILE (T) or read SOURCE_FILE (F)"),
              doc(key("NW", &R::NW, -1), "samples", "samples of the wavelet"),
              doc(key("DTW", &R::DTW, -1.0f), "s", "sample interval of the wavelet; with IsSource=T it must equal DT"),
              doc(key("FREQ", &R::FREQ, -1.0f), "Hz", "peak frequency of the Ricker wavelet")));
    static constexpr auto copied_too = std::make_tuple();
};

// The 2D and 3D sets differ in the defaults of IMAGE_CONDITION, IsSaveBC,
// IsWriteData, IsReadData, and in when SOURCE_TYPE and DATA_TYPE are read.
template <>
struct table<fd2d> {
    using R = fd2d;
    static constexpr auto groups = std::make_tuple(
        group(doc(key("FD_TYPE", &R::FD_TYPE, "2ND"), "",
                  "2ND: second-order finite differences; SG: staggered grid (prints \"Under construction!\"); "
                  "any other value is refused")),
        group(doc(key("IsFS", &R::IsFS, false), "", "free surface (modelling only: the migration ignores it)"),
              doc(key("IsDipole", &R::IsDipole, false), "", "dipole source and receivers"),
              doc(key("IsSaveBC", &R::IsSaveBC, true), "", "keep the source wavefield as boundary strips"),
              doc(key("IsSaveWF", &R::IsSaveWF, false), "",
                  "keep the source wavefield as whole wavefields (not with IsSaveBC)"),
              key("IsWriteData", &R::IsWriteData, false),
              doc(key("IsReadData", &R::IsReadData, false), "",
                  "read each gather sample by sample during its migration instead of all at once")),
        group(doc(key("NT", &R::NT, -1), "steps", "finite-difference time steps"),
              doc(key("NPML", &R::NPML, 40), "cells", "width of the absorbing frame"),
              key("IMAGE_CONDITION", &R::IMAGE_CONDITION, 1),
              doc(key("FD_ORDER", &R::FD_ORDER, 28), "", "22, 24, 26, 28: second order in time, 2nd to 8th in space"),
              doc(key("BC_TYPE", &R::BC_TYPE, 1), "", "1 absorbing frame, 2 sponge"),
              key("SOURCE_TYPE", &R::SOURCE_TYPE, "w"), key("DATA_TYPE", &R::DATA_TYPE, "w")),
        group(doc(key("DT", &R::DT, -1.0f), "s", "finite-difference time step")));
    static constexpr auto copied_too = std::make_tuple();
};

template <>
struct table<fd3d> {
    using R = fd3d;
    static constexpr auto groups = std::make_tuple(
        group(key("FD_TYPE", &R::FD_TYPE, "2ND"), key("SOURCE_TYPE", &R::SOURCE_TYPE, "w"),
              key("DATA_TYPE", &R::DATA_TYPE, "w")),
        group(key("IsFS", &R::IsFS, false), key("IsDipole", &R::IsDipole, false),
              key("IsSaveBC", &R::IsSaveBC, false), key("IsSaveWF", &R::IsSaveWF, false),
              key("IsWriteData", &R::IsWriteData, true), key("IsReadData", &R::IsReadData, true)),
        group(key("NT", &R::NT, -1), key("NPML", &R::NPML, 40), key("IMAGE_CONDITION", &R::IMAGE_CONDITION, 2),
              key("FD_ORDER", &R::FD_ORDER, 28), key("BC_TYPE", &R::BC_TYPE, 1)),
        group(key("DT", &R::DT, -1.0f)));
    static constexpr auto copied_too = std::make_tuple();
};

template <>
struct table<model2d> {
    using R = model2d;
    static constexpr auto groups = std::make_tuple(
        group(doc(key("NX", &R::NX, -1), "cells", "model columns (distance); must be given"),
              doc(key("NZ", &R::NZ, -1), "cells", "model rows (depth); must be given"),
              uncopied(key("NX_S", &R::NX_S, 1)), uncopied(key("NZ_S", &R::NZ_S, 1)),
              uncopied(key("NX_E", &R::NX_E, &R::NX)), uncopied(key("NZ_E", &R::NZ_E, &R::NZ)),
              doc(key("DX", &R::DX, -1.0f), "m", "grid spacing; the 2D chain uses it on both axes"),
              doc(key("DZ", &R::DZ, &R::DX), "m", "depth spacing (read, not used by the 2D chain)"),
              key("VMIN", &R::VMIN, -1.0f), key("VMAX", &R::VMAX, -1.0f)));
    static constexpr auto copied_too = std::make_tuple();
};

// The y spacing has no key of its own: it reads the key DX.
template <>
struct table<model3d> {
    using R = model3d;
    static constexpr auto groups = std::make_tuple(
        group(key("NX", &R::NX, -1), key("NY", &R::NY, -1), key("NZ", &R::NZ, -1), key("DX", &R::DX, -1.0f),
              key("DX", &R::DY, &R::DX), key("DZ", &R::DZ, &R::DX), key("VMIN", &R::VMIN, -1.0f),
              key("VMAX", &R::VMAX, -1.0f)));
    static constexpr auto copied_too = std::make_tuple();
};

// After the nested model's own set.
template <>
struct table<water_model2d> {
    static constexpr auto groups = std::make_tuple(group(key("NZW", &water_model2d::NZW, -1)));
    static constexpr auto copied_too = std::make_tuple();
};
template <>
struct table<water_model3d> {
    static constexpr auto groups = std::make_tuple(group(key("NZW", &water_model3d::NZW, -1)));
    static constexpr auto copied_too = std::make_tuple();
};

template <>
struct table<km2d> {
    using R = km2d;
    static constexpr auto groups = std::make_tuple(group(
        key("NT", &R::NT, -1), key("NT_CONV", &R::NT_CONV, twice_less_one<R>{&R::NT}),
        key("IsSaveTTT", &R::IsSaveTTT, false), key("IsSaveBothTTT", &R::IsSaveBothTTT, false),
        key("IsTheta", &R::IsTheta, false), key("IsDip", &R::IsDip, false),
        key("IsWriteData", &R::IsWriteData, false), key("DT", &R::DT, -1.0f), key("THETA", &R::THETA, -1.0f),
        key("DIP", &R::DIP, -1.0f), key("EIK_TYPE", &R::EIK_TYPE, "DIR"), key("SORT_IN", &R::SORT_IN, "CSG"),
        key("DATA_FORMAT", &R::DATA_FORMAT, "DEFAULT"), key("DATA_FORMAT_COE", &R::DATA_FORMAT_COE, 0.0f),
        uncopied(key("IsWriteGreen", &R::IsWriteGreen, false)), uncopied(key("IsWritef0m", &R::IsWritef0m, false)),
        uncopied(key("Isgttt", &R::Isgttt, true)), uncopied(key("IsSaveGreen", &R::IsSaveGreen, false)),
        uncopied(key("IsSaveGreenShot", &R::IsSaveGreenShot, false))));
    static constexpr auto copied_too = std::make_tuple(&R::IsReadData, &R::issvs, &R::isgvs);
};

// No NT_CONV key: it stays 0.
template <>
struct table<km3d> {
    using R = km3d;
    static constexpr auto groups = std::make_tuple(group(
        key("NT", &R::NT, -1), key("IsSaveTTT", &R::IsSaveTTT, false),
        key("IsSaveBothTTT", &R::IsSaveBothTTT, false), key("IsTheta", &R::IsTheta, false),
        key("IsDip", &R::IsDip, false), key("IsWriteData", &R::IsWriteData, false), key("DT", &R::DT, -1.0f),
        key("THETA", &R::THETA, -1.0f), key("DIP", &R::DIP, -1.0f), key("EIK_TYPE", &R::EIK_TYPE, "DIR"),
        key("SORT_IN", &R::SORT_IN, "CSG"), key("DATA_FORMAT", &R::DATA_FORMAT, "DEFAULT"),
        key("DATA_FORMAT_COE", &R::DATA_FORMAT_COE, 0.0f)));
    static constexpr auto copied_too = std::make_tuple(&R::IsReadData, &R::NT_CONV);
};

template <>
struct table<gdm2d> {
    using R = gdm2d;
    static constexpr auto groups = std::make_tuple(group(key("NT", &R::NT, -1), key("DT", &R::DT, -1.0f)));
    static constexpr auto copied_too = std::make_tuple(&R::nfft, &R::nconv);
};
template <>
struct table<gdm3d> {
    using R = gdm3d;
    static constexpr auto groups = std::make_tuple(group(key("NT", &R::NT, -1), key("DT", &R::DT, -1.0f)));
    static constexpr auto copied_too = std::make_tuple(&R::nfft, &R::nconv);
};

}  // namespace param

// ===========================================================================
// Copies: reset dst (arrays released, default state), then copy the listed
// scalars of src.  No array is copied.  src and dst may be the same record.

void copytype_fd2d(const fd2d& src, fd2d& dst);
void copytype_fd3d(const fd3d& src, fd3d& dst);
void copytype_source(const source& src, source& dst);
void copytype_model2d(const model2d& src, model2d& dst);
void copytype_model3d(const model3d& src, model3d& dst);
void copytype_water_model2d(const water_model2d& src, water_model2d& dst);
void copytype_water_model3d(const water_model3d& src, water_model3d& dst);
void copytype_km2d(const km2d& src, km2d& dst);
void copytype_km3d(const km3d& src, km3d& dst);
void copytype_gdm2d(const gdm2d& src, gdm2d& dst);
void copytype_gdm3d(const gdm3d& src, gdm3d& dst);
void copytype_shot2d(const shot2d& src, shot2d& dst);
void copytype_shot3d(const shot3d& src, shot3d& dst);
void copytype_ms_shot2d(const ms_shot2d& src, ms_shot2d& dst);
void copytype_ms_shot3d(const ms_shot3d& src, ms_shot3d& dst);
void copytype_pw1_shot2d(const pw1_shot2d& src, pw1_shot2d& dst);
void copytype_pw1_shot3d(const pw1_shot3d& src, pw1_shot3d& dst);
void copytype_pw2_shot2d(const pw2_shot2d& src, pw2_shot2d& dst);
void copytype_pw2_shot3d(const pw2_shot3d& src, pw2_shot3d& dst);
void copytype_image2d(const image2d& src, image2d& dst);
void copytype_image3d(const image3d& src, image3d& dst);

// ===========================================================================
// Releases: each releases its listed arrays when present and leaves every
// scalar as it is.

void deallocate_2d_coord(coord2d& c);
void deallocate_3d_coord(coord3d& c);
void deallocate_eik_2d_coord(eik_coord2d& c);
void deallocate_eik_3d_coord(eik_coord3d& c);
void deallocate_ms2d_coord(ms_coord2d& c);
void deallocate_ms3d_coord(ms_coord3d& c);
void deallocate_pw1_2d_coord(pw1_coord2d& c);
void deallocate_pw1_3d_coord(pw1_coord3d& c);
void deallocate_pw2_2d_coord(pw2_coord2d& c);
void deallocate_pw2_3d_coord(pw2_coord3d& c);
void deallocate_pw1_2d_shot(pw1_shot2d& s);
void deallocate_pw1_3d_shot(pw1_shot3d& s);
void deallocate_pw2_2d_shot(pw2_shot2d& s);
void deallocate_pw2_3d_shot(pw2_shot3d& s);
void deallocate_source(source& src);
void deallocate_km2d(km2d& km);
void deallocate_km3d(km3d& km);
// Positions and data; sid, gid and the elastic and converted-wave traces stay.
void deallocate_shot2d(shot2d& s);
// Positions and data; sid, gid and the elastic traces stay.
void deallocate_shot3d(shot3d& s);
void deallocate_fd2d(fd2d& fd);
void deallocate_fd3d(fd3d& fd);
void deallocate_gdm2d(gdm2d& gdm);
void deallocate_gdm3d(gdm3d& gdm);
void deallocate_gdmod2d(gdmod2d& g);
// vel, refl, lambda, mu, vp, den, vs; refl_ps stays.
void deallocate_model2d(model2d& model);
void deallocate_gdmod3d(gdmod3d& g);
void deallocate_model3d(model3d& model);
void deallocate_ref2d(ref2d& r);
void deallocate_ref3d(ref3d& r);
void deallocate_fd2d_m2d_s(fd2d& fd, model2d& model, source& src);
void deallocate_fd3d_m3d_s(fd3d& fd, model3d& model, source& src);
void deallocate_km2d_m2d_s(km2d& km, model2d& model, source& src);
void deallocate_km3d_m3d_s(km3d& km, model3d& model, source& src);
void deallocate_gdm2d_m2_s(gdm2d& gdm, model2d& model, source& src);

// ===========================================================================
// Element-wise operators.  The result is a fresh record whose only array is
// data (gathers) or image (images), of the extents of the first record
// operand's matrix; all its other components keep the default state.  Operands
// of different extents are fatal.  p is the exponent of powf.

shot2d shot2d_add(const shot2d& a, const shot2d& b);
shot2d shot2d_shot_sub_shot(const shot2d& a, const shot2d& b);
shot2d shot2d_real_sub_shot(r4 r, const shot2d& a);
shot2d shot2d_shot_sub_real(const shot2d& a, r4 r);
shot2d shot2d_exp(const shot2d& a, r4 p);
image2d image2d_add(const image2d& a, const image2d& b);
image2d image2d_img_sub_img(const image2d& a, const image2d& b);
image2d image2d_img_times_img(const image2d& a, const image2d& b);
image2d image2d_real_times_img(r4 r, const image2d& a);
image2d image2d_img_divide_img(const image2d& a, const image2d& b);
image2d image2d_img_divide_array(const image2d& a, kstr::View<const r4, 2> m);
image2d image2d_exp(const image2d& a, r4 p);

// ===========================================================================
// Dump: every component of a record, one line each, in declaration order:
//   <name>%<component> = <value>
// integers in decimal, reals in the shortest fixed-point form that reads back
// as the same float (0.0005, -1, nan), logicals T or
// F, texts quoted without trailing blanks (NUL shown as \0, an all-NUL text
// as (nul)), arrays as "absent" or "(n1,n2,...)"; nested records extend the
// name (water_model2d%model%NX).

#define KSTR_DATATYPE_RECORDS(X)                                                      \
    X(fname) X(other) X(aperture) X(nsnr) X(inv) X(source) X(fd2d) X(fd3d) X(model2d) \
    X(model3d) X(water_model2d) X(water_model3d) X(km2d) X(km3d) X(gdm2d) X(gdm3d)    \
    X(coord2d) X(coord3d) X(ms_coord2d) X(ms_coord3d) X(pw1_coord2d) X(pw1_coord3d)   \
    X(pw2_coord2d) X(pw2_coord3d) X(eik_coord2d) X(eik_coord3d) X(shot2d) X(shot3d)   \
    X(ms_shot2d) X(ms_shot3d) X(pw1_shot2d) X(pw1_shot3d) X(pw2_shot2d) X(pw2_shot3d) \
    X(image2d) X(image3d) X(gdmod2d) X(gdmod3d) X(ref2d) X(ref3d) X(fdmod2d)          \
    X(fdmod3d) X(kmmod2d) X(kmmod3d) X(eikmod2d) X(eikmod3d) X(wfstore2d)             \
    X(wfstore3d) X(bcset2d) X(bc2d) X(bc2d_sm2)

#define KSTR_DATATYPE_DUMP_DECL(T)                                    \
    void dump(std::ostream& os, const T& r, std::string_view name = #T); \
    std::string dump_string(const T& r, std::string_view name = #T);
KSTR_DATATYPE_RECORDS(KSTR_DATATYPE_DUMP_DECL)
#undef KSTR_DATATYPE_DUMP_DECL

}  // namespace module_datatype
