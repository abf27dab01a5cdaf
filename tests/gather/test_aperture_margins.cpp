// The margins of the gather windows, generated over every window of the 2D
// and 3D kinds (general, multisource, one- and two-sided plane wave, eikonal,
// and the widening of held extremes) and every margin key: a margin that is
// not a finite number or lies below zero, however little, is refused naming
// the key and its value, before any window is made; a sound margin widens
// the window by exactly its cells on each side.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "module_aperture2d.hpp"
#include "module_aperture3d.hpp"
#include "test_support.hpp"

namespace {

namespace a2 = module_aperture2d;
namespace a3 = module_aperture3d;
using kstr::i4;
using kstr::r4;
using module_datatype::aperture;

constexpr r4 kStep = 10.0f;

// One gather of two traces at x (and y) 500 and 700, depth 0.
struct Geometry2 {
    module_datatype::coord2d c;
    module_datatype::ms_coord2d ms;
    module_datatype::pw1_coord2d pw;
    module_datatype::model2d m;
};
struct Geometry3 {
    module_datatype::coord3d c;
    module_datatype::ms_coord3d ms;
    module_datatype::pw1_coord3d pw;
    module_datatype::model3d m;
};

template <class A>
void two(A& a, r4 first, r4 second) {
    a.allocate(2, 1);
    a(1, 1) = first;
    a(2, 1) = second;
}

template <class C>
void trace_columns(C& c) {
    c.npro = 1;
    c.ngmax = 2;
    c.proid.allocate(1);
    c.proid(1) = 5;
    c.ng.allocate(1);
    c.ng(1) = 2;
    two(c.sid, 1, 1);
    two(c.gid, 11, 12);
    two(c.xs, 500, 500);
    two(c.zs, 0, 0);
    two(c.xg, 500, 700);
    two(c.zg, 0, 0);
    if constexpr (requires { c.ys; }) {
        two(c.ys, 500, 500);
        two(c.yg, 500, 700);
    }
}

template <class M>
void multisource(M& ms) {
    ms.npro = 1;
    ms.nsmax = ms.ngmax = 2;
    ms.proid.allocate(1);
    ms.proid(1) = 5;
    ms.nsrc.allocate(1);
    ms.nsrc(1) = 2;
    ms.ng.allocate(1);
    ms.ng(1) = 2;
    two(ms.xs, 500, 600);
    two(ms.zs, 0, 0);
    two(ms.delay, 0, 0);
    two(ms.polarity, 1, 1);
    two(ms.xg, 500, 700);
    two(ms.zg, 0, 0);
    if constexpr (requires { ms.ys; }) {
        two(ms.ys, 500, 600);
        two(ms.yg, 500, 700);
    }
}

template <class P>
void plane_wave(P& pw) {
    pw.npro = 1;
    pw.ngmax = 2;
    pw.proid.allocate(1);
    pw.proid(1) = 5;
    pw.ng.allocate(1);
    pw.ng(1) = 2;
    two(pw.gid, 11, 12);
    two(pw.xg, 500, 700);
    two(pw.zg, 0, 0);
    if constexpr (requires { pw.yg; }) two(pw.yg, 500, 700);
}

Geometry2 geometry2() {
    Geometry2 g;
    trace_columns(g.c);
    multisource(g.ms);
    plane_wave(g.pw);
    g.m.NZ = 20;
    g.m.NX = 120;
    g.m.DX = g.m.DZ = kStep;
    return g;
}
Geometry3 geometry3() {
    Geometry3 g;
    trace_columns(g.c);
    multisource(g.ms);
    plane_wave(g.pw);
    g.m.NZ = 20;
    g.m.NY = g.m.NX = 120;
    g.m.DX = g.m.DY = g.m.DZ = kStep;
    return g;
}

// The window entries: each makes the window of its kind and returns its
// width in columns and its height in rows (-1, -1 when it holds no cell).
struct Entry {
    const char* name;
    bool three_d;
    std::function<std::pair<i4, i4>(const aperture&)> window;
};

std::pair<i4, i4> sizes2(bool ok) { return ok ? std::make_pair(a2::nx, a2::nz) : std::make_pair(-1, -1); }
std::pair<i4, i4> sizes3(bool ok) { return ok ? std::make_pair(a3::nx, a3::nz) : std::make_pair(-1, -1); }

std::vector<Entry> entries() {
    return {
        {"coord2d", false, [](const aperture& a) { const auto g = geometry2(); return sizes2(a2::coord_min_max(g.c, a, g.m, 1)); }},
        {"ms2d", false, [](const aperture& a) { const auto g = geometry2(); return sizes2(a2::ms_coord_min_max(g.ms, a, g.m, 1)); }},
        {"pw1_2d", false, [](const aperture& a) { const auto g = geometry2(); return sizes2(a2::pw1_coord_min_max(g.pw, a, g.m, 1)); }},
        {"pw2_2d", false, [](const aperture& a) { const auto g = geometry2(); return sizes2(a2::pw2_coord_min_max(a, g.m)); }},
        {"eik2d", false, [](const aperture& a) { const auto g = geometry2(); return sizes2(a2::eik_coord_min_max(a, g.m)); }},
        {"nz_nx", false,
         [](const aperture& a) {
             a2::xmin = 500; a2::xmax = 700; a2::zmin = 0; a2::zmax = 190;
             i4 nz = 0, nx = 0;
             const bool ok = a2::nz_nx(nz, nx, a.APER_Z, a.APER_X, 0, 0, kStep, kStep);
             return ok ? std::make_pair(nx, nz) : std::make_pair(-1, -1);
         }},
        {"coord3d", true, [](const aperture& a) { const auto g = geometry3(); return sizes3(a3::coord_min_max(g.c, a, g.m, 1)); }},
        {"ms3d", true, [](const aperture& a) { const auto g = geometry3(); return sizes3(a3::ms_coord_min_max(g.ms, a, g.m, 1)); }},
        {"pw1_3d", true, [](const aperture& a) { const auto g = geometry3(); return sizes3(a3::pw1_coord_min_max(g.pw, a, g.m, 1)); }},
        {"pw2_3d", true, [](const aperture& a) { const auto g = geometry3(); return sizes3(a3::pw2_coord_min_max(a, g.m)); }},
        {"eik3d", true, [](const aperture& a) { const auto g = geometry3(); return sizes3(a3::eik_coord_min_max(a, g.m)); }},
        {"nz_ny_nx", true,
         [](const aperture& a) {
             a3::xmin = a3::ymin = 500; a3::xmax = a3::ymax = 700; a3::zmin = 0; a3::zmax = 190;
             i4 nz = 0, ny = 0, nx = 0;
             const bool ok = a3::nz_ny_nx(nz, ny, nx, a.APER_Z, a.APER_Y, a.APER_X, 0, 0, 0, kStep, kStep, kStep);
             return ok ? std::make_pair(nx, nz) : std::make_pair(-1, -1);
         }},
    };
}

aperture margins(r4 x, r4 y, r4 z) {
    aperture a;
    a.IsAper = true;
    a.APER_X = x;
    a.APER_Y = y;
    a.APER_Z = z;
    return a;
}

}  // namespace

TEST(ApertureMargins, BadMarginRefusedNamingTheKeyAtEveryWindow) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN(), inf = std::numeric_limits<r4>::infinity();
    const r4 bad[] = {nan, inf, -inf, -1.0e4f, -50.0f, -1.0e-9f};
    for (const Entry& e : entries()) {
        std::vector<const char*> keys = {"APER_X", "APER_Z"};
        if (e.three_d) keys.insert(keys.begin() + 1, "APER_Y");
        for (const char* key : keys)
            for (const r4 v : bad) {
                aperture a = margins(100.0f, 100.0f, 20.0f);
                if (key == std::string("APER_X")) a.APER_X = v;
                if (key == std::string("APER_Y")) a.APER_Y = v;
                if (key == std::string("APER_Z")) a.APER_Z = v;
                const std::string label = kstr::text(e.name, " ", key, "=", v);
                kstr_test::expect_fatal_naming([&] { (void)e.window(a); },
                                               kstr::text(key, "=", v, " must be a finite margin, not negative"),
                                               label);
            }
    }
}

TEST(ApertureMargins, SoundMarginWidensTheWindowByItsCells) {
    // A margin of k steps adds k columns on each side of the spread (rows on
    // each side of the depth range), a zero margin none; the refusals above
    // are of the margin alone, so the same windows run here.
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.name);
        const auto base = e.window(margins(0.0f, 0.0f, 0.0f));
        ASSERT_GT(base.first, 0);
        ASSERT_GT(base.second, 0);
        for (const i4 k : {1, 5}) {
            const r4 w = static_cast<r4>(k) * kStep;
            const auto wide = e.window(margins(w, w, 0.0f));
            EXPECT_EQ(wide.first, base.first + 2 * k);
            EXPECT_EQ(wide.second, base.second);
            const auto deep = e.window(margins(0.0f, 0.0f, w));
            EXPECT_EQ(deep.first, base.first);
            EXPECT_EQ(deep.second, base.second + 2 * k);
        }
    }
}
