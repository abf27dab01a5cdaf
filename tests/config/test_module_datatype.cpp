// Records: default state, dump form, copies (scalars only), releases (listed
// arrays only, absent ones skipped) and the element-wise operators.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace {

namespace dt = module_datatype;
using kstr::i4;
using kstr::lg;
using kstr::r4;

// ---------------------------------------------------------------------------
// Distinct non-default values for scalars, small arrays for array components.
int counter = 0;
// Each call takes the next n from the shared counter. Integers become 3n + 1 (4 for n = 1) and
// reals 0.25n + 0.5 (0.75 for n = 1), which a float holds exactly, so none equals the default 0
// and a value copied from the wrong field is noticed.
void set(i4& v) { v = 3 * (++counter) + 1; }
void set(r4& v) { v = 0.25f * static_cast<r4>(++counter) + 0.5f; }
// True is the only value that differs from the default, so a logical shows whether it was set but
// not from which field.
void set(lg& v) { v = true; }
void set(kstr::str100& v) { v = "t" + std::to_string(++counter); }
template <class... T>
void set_all(T&... v) {
    (set(v), ...);
}
// Works for any rank R by giving each dimension lower bound 1 and extent 2, so a matrix dumps as
// (2,2). The elements are not filled, because the dumps show extents and no contents.
template <class T, int R>
void alloc1(kstr::Array<T, R>& a) {
    std::array<kstr::i8, R> lb, ext;
    lb.fill(1);
    ext.fill(2);
    a.allocate_bounds(lb, ext);
}
template <class... A>
void alloc(A&... a) {
    (alloc1(a), ...);
}

// Components whose arrays are present, in dump order.
std::string present(const std::string& dump) {
    // Reads the dump text back. From water_model2d%model%vel = (3,2) it takes the part after the
    // first %, giving model%vel, so nested arrays keep their inner path. Absent arrays have no
    // bracket after the equals sign and drop out.
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) {
        const auto eq = line.find(" = (");
        // An unset text prints as (nul), which also starts with a bracket. Nine characters are
        // compared with a pattern of eight, so the match holds only if the line ends right after
        // it.
        if (eq == std::string::npos || line.compare(eq, 9, " = (nul)") == 0) continue;
        const auto start = line.find('%') + 1;
        out += (out.empty() ? "" : " ") + line.substr(start, eq - start);
    }
    return out;
}
// The dump without the array lines.
std::string scalars(const std::string& dump) {
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) {
        // An array line shows either absent or a list of extents; the (nul) of an unset text is
        // kept, since that is a scalar.
        const bool array = line.find(" = absent") != std::string::npos ||
                           (line.find(" = (") != std::string::npos && line.find(" = (nul)") == std::string::npos);
        if (!array) out += line + "\n";
    }
    return out;
}

// The copy tests build their expected records on this state: a field they do not list is taken to
// be zero, false, NUL or absent.
TEST(DatatypeRecords, DefaultStateIsZeroFalseNulAndAbsent) {
    const dt::fd2d fd;
    EXPECT_FALSE(fd.FD_TYPE == "2ND");
    EXPECT_FALSE(fd.FD_TYPE == "SG");
    EXPECT_FALSE(fd.FD_TYPE == "");  // NUL, not blanks
    EXPECT_EQ(fd.NT, 0);
    EXPECT_FALSE(fd.IsSaveBC);
    EXPECT_FALSE(fd.itopo.allocated());
    const dt::coord2d c;
    EXPECT_EQ(c.npro, 0);
    EXPECT_FALSE(c.proid.allocated());
    // Absent and present-but-empty differ.
    dt::shot2d s;
    // A test of allocated() alone therefore does not tell that there are elements.
    s.data.allocate(0, 3);
    EXPECT_TRUE(s.data.allocated());
    EXPECT_EQ(s.data.size(), 0);
}

TEST(DatatypeDump, FixedTextForm) {
    dt::fd2d fd;
    fd.FD_TYPE = "2ND";
    fd.SOURCE_TYPE = "";
    // Index 2 is the third of 100 characters: two NULs come before it and 97 after, which the loop
    // below spells out as \0 pairs.
    fd.DATA_TYPE[2] = 'x';  // NULs before a character
    fd.itopo.allocate(4);
    fd.NT = -1;
    fd.FD_ORDER = 28;
    fd.IsSaveBC = true;
    fd.DT = 0.0005f;
    std::string nul97;
    for (int k = 0; k < 97; ++k) nul97 += "\\0";
    // The array comes first, then texts, integers, logicals and reals, one line per component in a
    // fixed order. The real prints in a short form, 0.0005, not with the further digits of the
    // nearest float. present() and scalars() parse this form, so changing it means changing them.
    const std::string want =
        "fd%itopo = (4)\n"
        "fd%FD_TYPE = \"2ND\"\n"
        "fd%SOURCE_TYPE = \"\"\n"
        "fd%DATA_TYPE = \"\\0\\0x" + nul97 + "\"\n"
        "fd%NT = -1\n"
        "fd%NPML = 0\n"
        "fd%IMAGE_CONDITION = 0\n"
        "fd%FD_ORDER = 28\n"
        "fd%BC_TYPE = 0\n"
        "fd%IsFS = F\n"
        "fd%IsDipole = F\n"
        "fd%IsSaveBC = T\n"
        "fd%IsSaveWF = F\n"
        "fd%IsWriteData = F\n"
        "fd%IsReadData = F\n"
        "fd%DT = 0.0005\n";
    // The second argument replaces the type name as the prefix; the call for wm below leaves it
    // out and gets water_model2d.
    EXPECT_EQ(dt::dump_string(fd, "fd"), want);

    dt::water_model2d wm;
    // A nested record adds its own name to the path, and extents print in index order, first
    // dimension first.
    wm.model.vel.allocate(3, 2);
    wm.model.DX = -1.5f;
    wm.NZW = 9;
    const std::string d = dt::dump_string(wm);
    EXPECT_NE(d.find("water_model2d%model%vel = (3,2)\n"), std::string::npos) << d;
    EXPECT_NE(d.find("water_model2d%model%refl = absent\n"), std::string::npos) << d;
    EXPECT_NE(d.find("water_model2d%model%DX = -1.5\n"), std::string::npos) << d;
    EXPECT_NE(d.find("water_model2d%NZW = 9\n"), std::string::npos) << d;
}

// ---------------------------------------------------------------------------
// Copies: src holds arrays and a distinct value in every scalar, dst holds
// arrays and stale scalars; afterwards dst equals a fresh record given only
// the listed scalars of src.
struct CopyCase {
    const char* name;
    // Returns the dump of dst first and of want second; dst has gone through the copy, want has
    // been built by hand.
    std::function<std::pair<std::string, std::string>()> run;
};

// Needs locals named want and src. The semicolon is part of the macro, so the lists below stand
// without separators; it is undefined again after the test that uses it.
#define E(x) want.x = src.x;

TEST(DatatypeCopy, ResetsTheDestinationAndCopiesOnlyTheListedScalars) {
    // One pattern runs through the cases: set the scalars of src, fill arrays on both sides, copy,
    // then name with E what must have come across. A scalar given a value in src but missing from
    // the E list must come out at its default.
    const std::vector<CopyCase> cases = {
        {"fd2d", [] {
             dt::fd2d src, dst, want;
             set_all(src.FD_TYPE, src.SOURCE_TYPE, src.DATA_TYPE, src.NT, src.NPML, src.IMAGE_CONDITION,
                     src.FD_ORDER, src.BC_TYPE, src.IsFS, src.IsDipole, src.IsSaveBC, src.IsSaveWF,
                     src.IsWriteData, src.IsReadData, src.DT);
             // The array of src must not be copied and that of dst must be released, so either
             // kind of mistake shows as extents in the dump.
             alloc(src.itopo, dst.itopo);
             set_all(dst.NT, dst.FD_TYPE);
             dt::copytype_fd2d(src, dst);
             E(FD_TYPE) E(SOURCE_TYPE) E(DATA_TYPE) E(NT) E(NPML) E(IMAGE_CONDITION) E(FD_ORDER) E(BC_TYPE)
             E(IsFS) E(IsDipole) E(IsSaveBC) E(IsSaveWF) E(IsWriteData) E(IsReadData) E(DT)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"fd3d", [] {
             dt::fd3d src, dst, want;
             set_all(src.FD_TYPE, src.SOURCE_TYPE, src.DATA_TYPE, src.NT, src.NPML, src.IMAGE_CONDITION,
                     src.FD_ORDER, src.BC_TYPE, src.IsFS, src.IsDipole, src.IsSaveBC, src.IsSaveWF,
                     src.IsWriteData, src.IsReadData, src.DT);
             alloc(src.itopo, dst.itopo);
             dt::copytype_fd3d(src, dst);
             E(FD_TYPE) E(SOURCE_TYPE) E(DATA_TYPE) E(NT) E(NPML) E(IMAGE_CONDITION) E(FD_ORDER) E(BC_TYPE)
             E(IsFS) E(IsDipole) E(IsSaveBC) E(IsSaveWF) E(IsWriteData) E(IsReadData) E(DT)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"source", [] {
             dt::source src, dst, want;
             set_all(src.IsSource, src.NW, src.DTW, src.FREQ);
             alloc(src.wavelet, dst.wavelet);
             dt::copytype_source(src, dst);
             E(IsSource) E(NW) E(DTW) E(FREQ)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"model2d", [] {
             dt::model2d src, dst, want;
             // The window indices NX_S, NZ_S, NX_E and NZ_E have values in src but no E entry, so
             // they must be 0 after the copy. dst gets stale NX_S and NZ_E below to show that they
             // are reset rather than left alone.
             set_all(src.NX, src.NZ, src.NX_S, src.NZ_S, src.NX_E, src.NZ_E, src.DX, src.DZ, src.VMIN, src.VMAX);
             alloc(src.vel, src.refl_ps, dst.den, dst.refl_ps);
             set_all(dst.NX_S, dst.NZ_E);
             dt::copytype_model2d(src, dst);
             E(NX) E(NZ) E(DX) E(DZ) E(VMIN) E(VMAX)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"model3d", [] {
             dt::model3d src, dst, want;
             // These eight scalars are all listed; unlike the 2D model, this case has no window
             // indices.
             set_all(src.NX, src.NY, src.NZ, src.DX, src.DY, src.DZ, src.VMIN, src.VMAX);
             alloc(src.vel, dst.lambda);
             dt::copytype_model3d(src, dst);
             E(NX) E(NY) E(NZ) E(DX) E(DY) E(DZ) E(VMIN) E(VMAX)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"water_model2d", [] {
             dt::water_model2d src, dst, want;
             // The nested model follows the rule of copytype_model2d: its window indices stay 0,
             // while NZW of the outer record is copied.
             set_all(src.model.NX, src.model.NZ, src.model.NX_S, src.model.NZ_S, src.model.NX_E, src.model.NZ_E,
                     src.model.DX, src.model.DZ, src.model.VMIN, src.model.VMAX, src.NZW);
             alloc(src.model.vel, dst.model.mu);
             dt::copytype_water_model2d(src, dst);
             E(model.NX) E(model.NZ) E(model.DX) E(model.DZ) E(model.VMIN) E(model.VMAX) E(NZW)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"water_model3d", [] {
             dt::water_model3d src, dst, want;
             set_all(src.model.NX, src.model.NY, src.model.NZ, src.model.DX, src.model.DY, src.model.DZ,
                     src.model.VMIN, src.model.VMAX, src.NZW);
             alloc(src.model.vs, dst.model.vs);
             dt::copytype_water_model3d(src, dst);
             E(model.NX) E(model.NY) E(model.NZ) E(model.DX) E(model.DY) E(model.DZ) E(model.VMIN)
             E(model.VMAX) E(NZW)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"km2d", [] {
             dt::km2d src, dst, want;
             // IsWriteGreen, IsWritef0m, Isgttt, IsSaveGreen and IsSaveGreenShot are true in src
             // but absent from the E list, so they must be false in dst. A new scalar that should
             // be copied needs an entry in both places.
             set_all(src.EIK_TYPE, src.SORT_IN, src.DATA_FORMAT, src.NT, src.NT_CONV, src.IsSaveTTT,
                     src.IsSaveBothTTT, src.IsTheta, src.IsDip, src.IsWriteData, src.IsReadData, src.issvs,
                     src.isgvs, src.IsWriteGreen, src.IsWritef0m, src.Isgttt, src.IsSaveGreen,
                     src.IsSaveGreenShot, src.DT, src.THETA, src.DIP, src.DATA_FORMAT_COE);
             alloc(src.wavelet_spectrum, src.topo, dst.topo);
             dt::copytype_km2d(src, dst);
             E(IsSaveTTT) E(IsSaveBothTTT) E(EIK_TYPE) E(SORT_IN) E(DATA_FORMAT) E(IsTheta) E(IsDip)
             E(IsWriteData) E(IsReadData) E(NT) E(NT_CONV) E(DT) E(THETA) E(DIP) E(issvs) E(isgvs)
             E(DATA_FORMAT_COE)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"km3d", [] {
             dt::km3d src, dst, want;
             // Here the values set in src and the E list agree: fifteen scalars go across.
             set_all(src.EIK_TYPE, src.SORT_IN, src.DATA_FORMAT, src.NT, src.NT_CONV, src.IsSaveTTT,
                     src.IsSaveBothTTT, src.IsTheta, src.IsDip, src.IsWriteData, src.IsReadData, src.DT,
                     src.THETA, src.DIP, src.DATA_FORMAT_COE);
             alloc(src.wavelet_spectrum, dst.wavelet_spectrum);
             dt::copytype_km3d(src, dst);
             E(IsSaveTTT) E(IsSaveBothTTT) E(EIK_TYPE) E(SORT_IN) E(IsTheta) E(IsDip) E(IsWriteData)
             E(IsReadData) E(NT) E(NT_CONV) E(DT) E(THETA) E(DIP) E(DATA_FORMAT) E(DATA_FORMAT_COE)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"gdm2d", [] {
             dt::gdm2d src, dst, want;
             set_all(src.NT, src.nfft, src.nconv, src.DT);
             alloc(src.wavelet_spectrum, dst.topo);
             dt::copytype_gdm2d(src, dst);
             E(NT) E(nfft) E(nconv) E(DT)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"gdm3d", [] {
             dt::gdm3d src, dst, want;
             set_all(src.NT, src.nfft, src.nconv, src.DT);
             alloc(src.topo, dst.topo);
             dt::copytype_gdm3d(src, dst);
             E(NT) E(nfft) E(nconv) E(DT)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"shot2d", [] {
             dt::shot2d src, dst, want;
             // nt, ng and dt are copied although no data array goes with them: afterwards dst has
             // the sizes of the gather while its own arrays are absent.
             set_all(src.nt, src.ng, src.dt);
             alloc(src.sid, src.xs, src.data, src.data_ps, dst.gid, dst.data_w);
             dt::copytype_shot2d(src, dst);
             E(nt) E(ng) E(dt)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"shot3d", [] {
             dt::shot3d src, dst, want;
             set_all(src.nt, src.ng, src.dt);
             alloc(src.ys, src.data_v, dst.data);
             dt::copytype_shot3d(src, dst);
             E(nt) E(ng) E(dt)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"ms_shot2d", [] {
             dt::ms_shot2d src, dst, want;
             set_all(src.nt, src.ns, src.ng, src.dt);
             alloc(src.delay, src.data, dst.polarity);
             dt::copytype_ms_shot2d(src, dst);
             E(nt) E(ns) E(ng) E(dt)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"ms_shot3d", [] {
             dt::ms_shot3d src, dst, want;
             set_all(src.nt, src.ns, src.ng, src.dt);
             alloc(src.yg, dst.data);
             dt::copytype_ms_shot3d(src, dst);
             E(nt) E(ns) E(ng) E(dt)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"pw1_shot2d", [] {  // theta_x1 and xref_1 stay 0
             dt::pw1_shot2d src, dst, want;
             set_all(src.nt, src.ng, src.proid, src.dt, src.zp1, src.theta_x1, src.xref_1);
             alloc(src.gid, src.data, dst.xg);
             // A stale value makes the check stronger: theta_x1 must be set back to 0, not just
             // left uncopied.
             set_all(dst.theta_x1);
             dt::copytype_pw1_shot2d(src, dst);
             E(nt) E(proid) E(ng) E(dt) E(zp1)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"pw1_shot3d", [] {
             dt::pw1_shot3d src, dst, want;
             // Four scalars, theta_x1, xref_1, theta_y1 and yref_1, are set in src and must arrive
             // as 0.
             set_all(src.nt, src.ng, src.proid, src.dt, src.zp1, src.theta_x1, src.xref_1, src.theta_y1,
                     src.yref_1);
             alloc(src.yg, dst.data);
             dt::copytype_pw1_shot3d(src, dst);
             E(nt) E(proid) E(ng) E(dt) E(zp1)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"pw2_shot2d", [] {
             dt::pw2_shot2d src, dst, want;
             // Unlike in the pw1 records, theta_x1 and xref_1 are copied here; the components with
             // suffix 2 are arrays in this type and are dropped.
             set_all(src.nt, src.ng, src.proid, src.dt, src.zp1, src.theta_x1, src.xref_1);
             alloc(src.zp2, src.data, dst.xref_2);
             dt::copytype_pw2_shot2d(src, dst);
             E(nt) E(proid) E(ng) E(dt) E(zp1) E(theta_x1) E(xref_1)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"pw2_shot3d", [] {
             dt::pw2_shot3d src, dst, want;
             set_all(src.nt, src.ng, src.proid, src.dt, src.zp1, src.theta_x1, src.theta_y1, src.xref_1,
                     src.yref_1);
             alloc(src.theta_y2, dst.data);
             dt::copytype_pw2_shot3d(src, dst);
             E(nt) E(proid) E(ng) E(dt) E(zp1) E(theta_x1) E(theta_y1) E(xref_1) E(yref_1)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"image2d", [] {
             dt::image2d src, dst, want;
             // The index limits ix1, ix2, iz1 and iz2 are copied here, in contrast to the window
             // indices of model2d.
             set_all(src.IsIllum, src.IsIllumReceiver, src.IsPreStackImg, src.Illum_Order, src.nx, src.nz,
                     src.ix1, src.ix2, src.iz1, src.iz2);
             alloc(src.image, src.illum, dst.image);
             dt::copytype_image2d(src, dst);
             E(IsIllum) E(IsIllumReceiver) E(IsPreStackImg) E(Illum_Order) E(nx) E(nz) E(ix1) E(ix2) E(iz1)
             E(iz2)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
        {"image3d", [] {
             dt::image3d src, dst, want;
             set_all(src.IsIllum, src.IsIllumReceiver, src.IsPreStackImg, src.Illum_Order, src.nx, src.ny,
                     src.nz, src.ix1, src.ix2, src.iy1, src.iy2, src.iz1, src.iz2);
             alloc(src.illum, dst.illum);
             dt::copytype_image3d(src, dst);
             E(IsIllum) E(IsIllumReceiver) E(IsPreStackImg) E(Illum_Order) E(nx) E(ny) E(nz) E(ix1) E(ix2)
             E(iy1) E(iy2) E(iz1) E(iz2)
             return std::pair{dt::dump_string(dst), dt::dump_string(want)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [got, want] = c.run();
        EXPECT_EQ(got, want);
        // Equality already implies this, since want holds no arrays; on failure it lists the
        // arrays that survived.
        EXPECT_EQ(present(got), "");
    }
}
#undef E

TEST(DatatypeCopy, OntoItselfKeepsTheListedScalarsAndDropsTheArrays) {
    dt::fd2d fd;
    fd.itopo.allocate(5);
    fd.FD_TYPE = "2ND";
    fd.NT = 300;
    fd.DT = 0.001f;
    // Source and destination are one object, so a reset done before the scalars are saved would
    // wipe NT and the rest. The result has to be as for two records: listed scalars kept, itopo
    // gone.
    dt::copytype_fd2d(fd, fd);
    EXPECT_FALSE(fd.itopo.allocated());
    EXPECT_TRUE(fd.FD_TYPE == "2ND");
    EXPECT_EQ(fd.NT, 300);
    EXPECT_EQ(fd.DT, 0.001f);
}

// ---------------------------------------------------------------------------
// Releases.  Filled: every array present, then exactly the listed ones gone
// and no scalar touched.  Fresh: nothing changes and nothing fails.
struct ReleaseCase {
    const char* name;
    std::function<std::pair<std::string, std::string>(bool fill)> run;  // dump before, after
    const char* left;  // arrays still present after releasing a filled record
};

// R cannot be deduced from the arguments, so callers name it. The record lives only inside this
// function; what leaves it is the pair of dumps taken around the release, with f skipped for a
// fresh record.
template <class R, class Fill, class Release>
std::pair<std::string, std::string> release_run(bool fill, Fill f, Release rel) {
    R r;
    if (fill) f(r);
    const std::string before = dt::dump_string(r);
    rel(r);
    return {before, dt::dump_string(r)};
}

TEST(DatatypeRelease, ReleasesExactlyTheListedArrays) {
    // Each run builds its record anew, with generic lambdas as the fill and release steps. The
    // set_all calls give a scalar a value other than its default, so that a release that cleared
    // it would be seen.
    const std::vector<ReleaseCase> cases = {
        {"2d_coord", [](bool fill) {
             return release_run<dt::coord2d>(fill, [](auto& r) {
                 alloc(r.proid, r.ng, r.sid, r.gid, r.xs, r.zs, r.xg, r.zg, r.t);
                 set_all(r.npro);
             }, [](auto& r) { dt::deallocate_2d_coord(r); });
         }, ""},
        {"3d_coord", [](bool fill) {
             return release_run<dt::coord3d>(fill, [](auto& r) {
                 alloc(r.proid, r.ng, r.sid, r.gid, r.xs, r.ys, r.zs, r.xg, r.yg, r.zg, r.t);
                 set_all(r.ng_total);
             }, [](auto& r) { dt::deallocate_3d_coord(r); });
         }, ""},
        {"eik_2d_coord", [](bool fill) {
             return release_run<dt::eik_coord2d>(fill, [](auto& r) { alloc(r.proid, r.sid, r.xs, r.zs); set_all(r.n); },
                                                 [](auto& r) { dt::deallocate_eik_2d_coord(r); });
         }, ""},
        {"eik_3d_coord", [](bool fill) {
             return release_run<dt::eik_coord3d>(fill, [](auto& r) { alloc(r.proid, r.sid, r.xs, r.ys, r.zs); },
                                                 [](auto& r) { dt::deallocate_eik_3d_coord(r); });
         }, ""},
        {"ms2d_coord", [](bool fill) {
             return release_run<dt::ms_coord2d>(fill, [](auto& r) {
                 alloc(r.nsrc, r.ng, r.proid, r.sid, r.gid, r.xs, r.zs, r.xg, r.zg, r.delay, r.polarity, r.tg);
             }, [](auto& r) { dt::deallocate_ms2d_coord(r); });
         }, ""},
        {"ms3d_coord", [](bool fill) {
             return release_run<dt::ms_coord3d>(fill, [](auto& r) {
                 alloc(r.nsrc, r.ng, r.proid, r.sid, r.gid, r.xs, r.ys, r.zs, r.xg, r.yg, r.zg, r.delay,
                       r.polarity, r.tg);
             }, [](auto& r) { dt::deallocate_ms3d_coord(r); });
         }, ""},
        {"pw1_2d_coord", [](bool fill) {
             return release_run<dt::pw1_coord2d>(fill, [](auto& r) {
                 // In the pw1 coordinate records zp1, theta_x1 and xref_1 are arrays and are
                 // released. In the pw1 shot records they are scalars, so there the release must
                 // leave them alone.
                 alloc(r.proid, r.ng, r.gid, r.zp1, r.theta_x1, r.xref_1, r.xg, r.zg, r.t);
             }, [](auto& r) { dt::deallocate_pw1_2d_coord(r); });
         }, ""},
        {"pw1_3d_coord", [](bool fill) {
             return release_run<dt::pw1_coord3d>(fill, [](auto& r) {
                 alloc(r.proid, r.ng, r.gid, r.zp1, r.theta_x1, r.theta_y1, r.xref_1, r.yref_1, r.xg, r.yg, r.zg,
                       r.t);
             }, [](auto& r) { dt::deallocate_pw1_3d_coord(r); });
         }, ""},
        {"pw2_2d_coord", [](bool fill) {
             return release_run<dt::pw2_coord2d>(fill, [](auto& r) {
                 alloc(r.proid, r.ng, r.gid, r.zp1, r.theta_x1, r.xref_1, r.zp2, r.theta_x2, r.xref_2, r.t);
             }, [](auto& r) { dt::deallocate_pw2_2d_coord(r); });
         }, ""},
        {"pw2_3d_coord", [](bool fill) {
             return release_run<dt::pw2_coord3d>(fill, [](auto& r) {
                 alloc(r.proid, r.ng, r.gid, r.zp1, r.theta_x1, r.theta_y1, r.xref_1, r.yref_1, r.zp2, r.theta_x2,
                       r.theta_y2, r.xref_2, r.yref_2, r.t);
                 set_all(r.npro);
             }, [](auto& r) { dt::deallocate_pw2_3d_coord(r); });
         }, ""},
        {"pw1_2d_shot", [](bool fill) {
             return release_run<dt::pw1_shot2d>(fill, [](auto& r) { alloc(r.gid, r.xg, r.zg, r.data); set_all(r.zp1); },
                                                [](auto& r) { dt::deallocate_pw1_2d_shot(r); });
         }, ""},
        {"pw1_3d_shot", [](bool fill) {
             return release_run<dt::pw1_shot3d>(fill, [](auto& r) { alloc(r.gid, r.xg, r.yg, r.zg, r.data); },
                                                [](auto& r) { dt::deallocate_pw1_3d_shot(r); });
         }, ""},
        {"pw2_2d_shot", [](bool fill) {
             return release_run<dt::pw2_shot2d>(fill, [](auto& r) {
                 alloc(r.gid, r.zp2, r.theta_x2, r.xref_2, r.data);
             }, [](auto& r) { dt::deallocate_pw2_2d_shot(r); });
         }, ""},
        {"pw2_3d_shot", [](bool fill) {
             return release_run<dt::pw2_shot3d>(fill, [](auto& r) {
                 alloc(r.gid, r.data, r.zp2, r.theta_x2, r.theta_y2, r.xref_2, r.yref_2);
             }, [](auto& r) { dt::deallocate_pw2_3d_shot(r); });
         }, ""},
        {"source", [](bool fill) {
             return release_run<dt::source>(fill, [](auto& r) { alloc(r.wavelet); set_all(r.NW); },
                                            [](auto& r) { dt::deallocate_source(r); });
         }, ""},
        {"km2d", [](bool fill) {
             return release_run<dt::km2d>(fill, [](auto& r) { alloc(r.wavelet_spectrum, r.topo); set_all(r.NT); },
                                          [](auto& r) { dt::deallocate_km2d(r); });
         }, ""},
        {"km3d", [](bool fill) {
             return release_run<dt::km3d>(fill, [](auto& r) { alloc(r.wavelet_spectrum, r.topo); },
                                          [](auto& r) { dt::deallocate_km3d(r); });
         }, ""},
        {"shot2d", [](bool fill) {
             return release_run<dt::shot2d>(fill, [](auto& r) {
                 // Eleven arrays are filled and five are released: xs, zs, xg, zg and data. The
                 // arrays sid and gid and the four other data arrays stay allocated after the
                 // call.
                 alloc(r.sid, r.gid, r.xs, r.zs, r.xg, r.zg, r.data, r.data_u, r.data_w, r.data_p, r.data_ps);
                 set_all(r.nt, r.ng, r.dt);
             }, [](auto& r) { dt::deallocate_shot2d(r); });
         }, "sid gid data_u data_w data_p data_ps"},
        {"shot3d", [](bool fill) {
             return release_run<dt::shot3d>(fill, [](auto& r) {
                 // Seven arrays are released here; sid and gid stay, as in the 2D gather.
                 alloc(r.sid, r.gid, r.xs, r.ys, r.zs, r.xg, r.yg, r.zg, r.data);
             }, [](auto& r) { dt::deallocate_shot3d(r); });
         }, "sid gid"},
        {"fd2d", [](bool fill) {
             return release_run<dt::fd2d>(fill, [](auto& r) { alloc(r.itopo); set_all(r.NT, r.FD_TYPE); },
                                          [](auto& r) { dt::deallocate_fd2d(r); });
         }, ""},
        {"fd3d", [](bool fill) {
             return release_run<dt::fd3d>(fill, [](auto& r) { alloc(r.itopo); },
                                          [](auto& r) { dt::deallocate_fd3d(r); });
         }, ""},
        {"gdm2d", [](bool fill) {
             return release_run<dt::gdm2d>(fill, [](auto& r) { alloc(r.wavelet_spectrum, r.topo); set_all(r.nfft); },
                                           [](auto& r) { dt::deallocate_gdm2d(r); });
         }, ""},
        {"gdm3d", [](bool fill) {
             return release_run<dt::gdm3d>(fill, [](auto& r) { alloc(r.wavelet_spectrum, r.topo); },
                                           [](auto& r) { dt::deallocate_gdm3d(r); });
         }, ""},
        {"model2d", [](bool fill) {
             return release_run<dt::model2d>(fill, [](auto& r) {
                 // refl_ps is the one array of these eight that the release leaves, and the
                 // combined release of km2d, model2d and source below does the same.
                 alloc(r.vel, r.refl, r.den, r.vp, r.vs, r.lambda, r.mu, r.refl_ps);
                 set_all(r.NX, r.VMAX);
             }, [](auto& r) { dt::deallocate_model2d(r); });
         }, "refl_ps"},
        {"model3d", [](bool fill) {
             return release_run<dt::model3d>(fill, [](auto& r) {
                 alloc(r.vel, r.refl, r.den, r.vp, r.vs, r.lambda, r.mu);
             }, [](auto& r) { dt::deallocate_model3d(r); });
         }, ""},
        {"gdmod2d", [](bool fill) {
             return release_run<dt::gdmod2d>(fill, [](auto& r) {
                 // Some model arrays are left absent, so the release meets present and absent ones
                 // in one call. present() cuts just the type name, hence the path model%refl_ps in
                 // the expected text.
                 alloc(r.gdm.wavelet_spectrum, r.gdm.topo, r.model.vel, r.model.den, r.model.refl_ps, r.fd.itopo,
                       r.src.wavelet);
             }, [](auto& r) { dt::deallocate_gdmod2d(r); });
         }, "model%refl_ps"},
        {"gdmod3d", [](bool fill) {
             return release_run<dt::gdmod3d>(fill, [](auto& r) {
                 alloc(r.gdm.topo, r.model.vel, r.model.mu, r.fd.itopo, r.src.wavelet);
             }, [](auto& r) { dt::deallocate_gdmod3d(r); });
         }, ""},
        {"ref2d", [](bool fill) {
             return release_run<dt::ref2d>(fill, [](auto& r) {
                 alloc(r.top_row, r.work, r.grid, r.xs, r.zs, r.xg, r.zg);
                 set_all(r.nx, r.ix2, r.dx);
             }, [](auto& r) { dt::deallocate_ref2d(r); });
         }, ""},
        {"ref3d", [](bool fill) {
             return release_run<dt::ref3d>(fill, [](auto& r) {
                 alloc(r.top_row, r.work, r.grid, r.xs, r.ys, r.zs, r.xg, r.yg, r.zg);
             }, [](auto& r) { dt::deallocate_ref3d(r); });
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record holds no arrays, so the dump must be the same before and after; a release
        // that assumed allocated arrays would fail here.
        const auto [before_fresh, after_fresh] = c.run(false);
        EXPECT_EQ(after_fresh, before_fresh);
        const auto [before, after] = c.run(true);
        // Names are compared as one string, so left has to follow dump order, not the order of the
        // alloc call.
        EXPECT_EQ(present(after), c.left);
        EXPECT_EQ(scalars(after), scalars(before));
    }
}

struct TripleCase {
    const char* name;
    std::function<std::string(bool fill)> run;  // present arrays after the release
    const char* left;
};

TEST(DatatypeRelease, ThreeRecordsAtOnce) {
    // Three records go to one call. Their dumps are joined before present() runs, which drops the
    // type prefixes, so left says which array survives but not which record held it.
    const std::vector<TripleCase> cases = {
        {"fd2d_m2d_s", [](bool fill) {
             dt::fd2d fd;
             dt::model2d m;
             dt::source s;
             // A model holding only vel and den, as the application builds it.
             if (fill) alloc(fd.itopo, m.vel, m.den, s.wavelet);
             dt::deallocate_fd2d_m2d_s(fd, m, s);
             return present(dt::dump_string(fd) + dt::dump_string(m) + dt::dump_string(s));
         }, ""},
        {"fd3d_m3d_s", [](bool fill) {
             dt::fd3d fd;
             dt::model3d m;
             dt::source s;
             if (fill) alloc(fd.itopo, m.vel, m.den, m.vs, s.wavelet);
             dt::deallocate_fd3d_m3d_s(fd, m, s);
             return present(dt::dump_string(fd) + dt::dump_string(m) + dt::dump_string(s));
         }, ""},
        {"km2d_m2d_s", [](bool fill) {
             dt::km2d km;
             dt::model2d m;
             dt::source s;
             // The model part behaves as deallocate_model2d does: refl goes, refl_ps stays.
             if (fill) alloc(km.wavelet_spectrum, km.topo, m.vel, m.refl, m.refl_ps, s.wavelet);
             dt::deallocate_km2d_m2d_s(km, m, s);
             return present(dt::dump_string(km) + dt::dump_string(m) + dt::dump_string(s));
         }, "refl_ps"},
        {"km3d_m3d_s", [](bool fill) {
             dt::km3d km;
             dt::model3d m;
             dt::source s;
             if (fill) alloc(km.wavelet_spectrum, km.topo, m.vel, m.refl, s.wavelet);
             dt::deallocate_km3d_m3d_s(km, m, s);
             return present(dt::dump_string(km) + dt::dump_string(m) + dt::dump_string(s));
         }, ""},
        {"gdm2d_m2_s", [](bool fill) {
             dt::gdm2d g;
             dt::model2d m;
             dt::source s;
             if (fill) alloc(g.wavelet_spectrum, g.topo, m.vel, m.lambda, s.wavelet);
             dt::deallocate_gdm2d_m2_s(g, m, s);
             return present(dt::dump_string(g) + dt::dump_string(m) + dt::dump_string(s));
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(true), c.left);
        // Unfilled records must pass without an error and without arrays appearing.
        EXPECT_EQ(c.run(false), "");
    }
}

TEST(DatatypeRelease, GroupWithAnAbsentMemberIsReleasedWithoutFailing) {
    dt::coord2d c;
    // xs and xg are allocated without their partners, so the release must test the partners
    // individually before freeing them.
    c.xs.allocate(2, 2);
    c.xg.allocate(2, 2);  // zs, zg and t absent
    c.sid.allocate(2, 2);  // gid absent
    EXPECT_NO_THROW(dt::deallocate_2d_coord(c));
    EXPECT_EQ(present(dt::dump_string(c)), "");
    // A group whose first member is absent is skipped.
    dt::shot2d s;
    // zs is the sole array present. A filled shot2d loses it on release, but here it stays
    // allocated, so a caller that fills a group partly cannot count on the release.
    s.zs.allocate(3);
    dt::deallocate_shot2d(s);
    EXPECT_TRUE(s.zs.allocated());
}

// ---------------------------------------------------------------------------
// Element-wise operators.

dt::shot2d gather(int n1, int n2, r4 scale, r4 shift) {
    // Samples are scale * (i + 10 j) + shift with 1-based indices, so with a nonzero scale each
    // position in these small matrices has its own value and a transposed or shifted index shows.
    // With scale 0.5 and shift -3, element (2,1) is 0.5 * 12 - 3 = 3.
    dt::shot2d s;
    s.data.allocate(n1, n2);
    for (int j = 1; j <= n2; ++j)
        for (int i = 1; i <= n1; ++i) s.data(i, j) = scale * static_cast<r4>(i + 10 * j) + shift;
    // The operators must not carry these fields over; without non-default values here
    // expect_only_matrix could not tell.
    s.nt = n1;
    s.ng = n2;
    s.dt = 0.004f;
    s.xs.allocate(n2);
    return s;
}
dt::image2d picture(int n1, int n2, r4 scale, r4 shift) {
    dt::image2d g;
    // Reuses the samples of gather, so images and gathers with the same arguments hold the same
    // matrix. Rows are counted by nz and columns by nx.
    g.image = gather(n1, n2, scale, shift).data;
    g.illum.allocate(n1, n2);
    g.nx = n2;
    g.nz = n1;
    g.IsIllum = true;
    return g;
}

// Checks that an operator's result holds the matrix and nothing else: the scalars are at their
// defaults and no other array is present. The ASSERT ends this helper before size() is asked of an
// absent array, though not the calling test.
void expect_only_matrix(const dt::shot2d& r, int n1, int n2) {
    ASSERT_TRUE(r.data.allocated());
    EXPECT_EQ(r.data.size(1), n1);
    EXPECT_EQ(r.data.size(2), n2);
    EXPECT_EQ(present(dt::dump_string(r)), "data");
    EXPECT_EQ(r.nt, 0);
    EXPECT_EQ(r.ng, 0);
    EXPECT_EQ(r.dt, 0.0f);
}
void expect_only_matrix(const dt::image2d& r, int n1, int n2) {
    ASSERT_TRUE(r.image.allocated());
    EXPECT_EQ(r.image.size(1), n1);
    EXPECT_EQ(r.image.size(2), n2);
    EXPECT_EQ(present(dt::dump_string(r)), "image");
    // Comparing with a default record covers the scalars without naming them one by one.
    EXPECT_EQ(scalars(dt::dump_string(r)), scalars(dt::dump_string(dt::image2d{})));
}

TEST(DatatypeOperators, GathersElementByElement) {
    // a(i,j) = i + 10 j, b(i,j) = 0.5 (i + 10 j) - 3, 3 x 2
    const dt::shot2d a = gather(3, 2, 1.0f, 0.0f);
    const dt::shot2d b = gather(3, 2, 0.5f, -3.0f);
    struct Case {
        const char* name;
        dt::shot2d result;
        // Takes the samples of a and b at the same position; cases with a single record operand
        // ignore the second.
        std::function<r4(r4, r4)> want;  // of a(i,j), b(i,j)
    };
    // The results are computed while this list is built, before the loop. The samples are small
    // multiples of 0.5, so sums, differences and squares are exact in r4 and can be compared with
    // EXPECT_EQ.
    const Case cases[] = {
        {"add", dt::shot2d_add(a, b), [](r4 x, r4 y) { return x + y; }},
        {"shot_sub_shot", dt::shot2d_shot_sub_shot(a, b), [](r4 x, r4 y) { return x - y; }},
        {"real_sub_shot", dt::shot2d_real_sub_shot(2.5f, a), [](r4 x, r4) { return 2.5f - x; }},
        {"shot_sub_real", dt::shot2d_shot_sub_real(a, 2.5f), [](r4 x, r4) { return x - 2.5f; }},
        {"exp_2", dt::shot2d_exp(a, 2.0f), [](r4 x, r4) { return x * x; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_only_matrix(c.result, 3, 2);
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.result.data(i, j), c.want(a.data(i, j), b.data(i, j)));
    }
    // Hand values: a(2,1) = 12, b(2,1) = 3, a(3,2) = 23, b(3,2) = 8.5.
    EXPECT_EQ(dt::shot2d_add(a, b).data(2, 1), 15.0f);
    EXPECT_EQ(dt::shot2d_shot_sub_shot(a, b).data(3, 2), 14.5f);
    EXPECT_EQ(dt::shot2d_exp(a, 2.0f).data(3, 2), 529.0f);
}

TEST(DatatypeOperators, SquareRootOfNegativeSamplesIsNan) {
    const dt::shot2d a = gather(3, 2, 1.0f, -22.0f);  // a(i,1) = i - 12 < 0, a(i,2) = i - 2
    // A power of 0.5 has no real value for a negative sample, so those become NaN without an
    // error. In column 2 the samples are -1, 0 and 1, giving NaN, 0 and 1.
    const dt::shot2d r = dt::shot2d_exp(a, 0.5f);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::isnan(r.data(i, 1)));
    EXPECT_TRUE(std::isnan(r.data(1, 2)));
    EXPECT_EQ(r.data(2, 2), 0.0f);
    EXPECT_EQ(r.data(3, 2), 1.0f);
}

TEST(DatatypeOperators, ImagesElementByElement) {
    const dt::image2d a = picture(3, 2, 1.0f, 0.0f);
    // b runs from 2.5 to 8.5 and has no zero, so the divisions stay finite. The quotients must
    // match a single r4 division exactly, so multiplying by a reciprocal instead could fail.
    const dt::image2d b = picture(3, 2, 0.5f, -3.0f);
    struct Case {
        const char* name;
        dt::image2d result;
        std::function<r4(r4, r4)> want;
    };
    const Case cases[] = {
        {"add", dt::image2d_add(a, b), [](r4 x, r4 y) { return x + y; }},
        {"img_sub_img", dt::image2d_img_sub_img(a, b), [](r4 x, r4 y) { return x - y; }},
        {"img_times_img", dt::image2d_img_times_img(a, b), [](r4 x, r4 y) { return x * y; }},
        {"real_times_img", dt::image2d_real_times_img(-2.0f, a), [](r4 x, r4) { return -2.0f * x; }},
        {"img_divide_img", dt::image2d_img_divide_img(a, b), [](r4 x, r4 y) { return x / y; }},
        {"img_divide_array", dt::image2d_img_divide_array(a, b.image), [](r4 x, r4 y) { return x / y; }},
        {"exp", dt::image2d_exp(a, 3.0f), [](r4 x, r4) { return x * x * x; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_only_matrix(c.result, 3, 2);
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.result.image(i, j), c.want(a.image(i, j), b.image(i, j)));
    }
    // A factor of zero still yields an allocated 3 x 2 matrix of zeros, not an absent one.
    const dt::image2d zero = dt::image2d_real_times_img(0.0f, a);
    expect_only_matrix(zero, 3, 2);
    for (r4 v : zero.image) EXPECT_EQ(v, 0.0f);
}

TEST(DatatypeOperators, ZeroDivisorGivesNonFiniteOnlyThere) {
    const dt::image2d a = picture(3, 2, 1.0f, 0.0f);
    // Scale 0 makes every sample 4; one element is then set to 0. a(2,2) is 22, so 22 / 0 gives
    // infinity there, and the other elements are checked to be unaffected.
    dt::image2d b = picture(3, 2, 0.0f, 4.0f);
    b.image(2, 2) = 0.0f;
    const dt::image2d q = dt::image2d_img_divide_img(a, b);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) {
            if (i == 2 && j == 2) EXPECT_TRUE(std::isinf(q.image(i, j)));
            else EXPECT_EQ(q.image(i, j), a.image(i, j) / 4.0f);
        }
}

TEST(DatatypeOperators, DivisorArrayMayBeStrided) {
    const dt::image2d a = picture(3, 2, 1.0f, 0.0f);
    // big(i, j) will hold 100 i + j, so an element tells where it was read from. The section picks
    // a 3 x 2 view: m(2,1) is big(3,2) = 302, and a reader that ignored the strides would divide
    // by another value.
    kstr::Array2<r4> big;
    big.allocate(6, 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 6; ++i) big(i, j) = static_cast<r4>(100 * i + j);
    // Rows 1,3,5 and columns 2,4.
    const kstr::View<const r4, 2> m = big.view().section({{{1, 5, 2}, {2, 4, 2}}});
    const dt::image2d q = dt::image2d_img_divide_array(a, m);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(q.image(i, j), a.image(i, j) / big(2 * i - 1, 2 * j));
}

TEST(DatatypeOperators, DifferentExtentsAreFatal) {
    // 3 x 2 and 2 x 3 both have six elements, so a check of the total size would let them through;
    // the extents have to agree one by one.
    const dt::shot2d s32 = gather(3, 2, 1.0f, 0.0f);
    const dt::shot2d s23 = gather(2, 3, 1.0f, 0.0f);
    // A default record has no matrix at all, and that counts as a mismatch on either side.
    const dt::shot2d none;
    const dt::image2d i32 = picture(3, 2, 1.0f, 0.0f);
    const dt::image2d i33 = picture(3, 3, 1.0f, 0.0f);
    const dt::image2d inone;
    struct Case {
        const char* op;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"shot2d_add", [&] { dt::shot2d_add(s32, s23); }},
        {"shot2d_add", [&] { dt::shot2d_add(s32, none); }},
        {"shot2d_shot_sub_shot", [&] { dt::shot2d_shot_sub_shot(none, s23); }},
        {"image2d_add", [&] { dt::image2d_add(i32, i33); }},
        {"image2d_img_sub_img", [&] { dt::image2d_img_sub_img(i33, i32); }},
        {"image2d_img_times_img", [&] { dt::image2d_img_times_img(i32, inone); }},
        {"image2d_img_divide_img", [&] { dt::image2d_img_divide_img(i32, i33); }},
        {"image2d_img_divide_array", [&] { dt::image2d_img_divide_array(i32, i33.image); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // The loop relies on a fatal error arriving as an exception, so that it can go on to the
        // next case.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const kstr::fatal_error& e) {
            // rfind from position 0 is a prefix test: the message must open with the operator's
            // name and a colon.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.op) + ":", 0), 0u) << e.what();
        }
    }
}

}  // namespace
