// Golden results of the Kirchhoff and plane-wave Kirchhoff drivers: gathers,
// images and illumination of small constant-slowness windows with a seeded
// reflectivity, tables made by the solvers, hashed bit for bit; the 3D drivers
// at 1 and 3 threads.  3D Kirchhoff modelling threads sum partial traces added
// after the loop, so its bits follow the thread count (a hash per count); the
// migrations (of seeded data in 3D) have one hash for every count.
#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <string>
#include <vector>

#include "golden.hpp"
#include "km_fixture.hpp"
#include "module_km2d.hpp"
#include "module_km3d.hpp"
#include "module_pwkm2d.hpp"
#include "module_pwkm3d.hpp"
#include "pwkm_fixture.hpp"

namespace {

using namespace km_test;
using module_datatype::image2d;
using module_datatype::image3d;
using module_datatype::kmmod2d;
using module_datatype::kmmod3d;

// Reduces each driver run to one 64-bit hash and compares it with a recorded one. A run builds its
// window and gather from fixed numbers and seeds, models the traces, and for a migration images
// them and hashes the result; the case tables bind these runs to their hashes and the two tests
// walk the tables. The OpenMP thread count is shared process state: km3 sets it for its own run,
// pwkmGolden sets it around its whole table, and km2 runs under whatever count is in force.
constexpr r4 kDt = 0.002f, kD = 10.0f, kS = 0.0005f;
constexpr i4 kNt = 120;

using Case = kstr_test::GoldenCase;

// Fills in storage order, so the array must be allocated first and its shape decides which node
// gets which value.
template <class A>
void seed(A& a, unsigned s) {
    const auto v = random_vec(static_cast<std::size_t>(a.size()), s);
    std::copy(v.begin(), v.end(), a.data());
}

// The window is 170 m deep, so the vertical two-way time to its last row is 2 * 170 * 0.0005 =
// 0.17 s, inside the 0.238 s that 120 samples cover. Both angle limits are on, so the hashes cover
// the limited kernels.
kmmod2d window2(const char* sort) {
    kmmod2d m = window2d(18, 22, kD, kS, ricker(21, kDt, 25.0f, 0.02f), kNt, kDt);
    seed(m.model2d.refl, 3);
    m.km2d.SORT_IN = sort;
    m.km2d.IsTheta = m.km2d.IsDip = true;
    m.km2d.THETA = 60.0f;
    m.km2d.DIP = 80.0f;
    return m;
}

// Keeps the common-source sort order that window3d sets, which suits the single source of gather3.
kmmod3d window3() {
    kmmod3d m = window3d(12, 9, 11, kD, kS, ricker(21, kDt, 25.0f, 0.02f), kNt, kDt);
    seed(m.model3d.refl, 4);
    m.km3d.IsTheta = m.km3d.IsDip = true;
    m.km3d.THETA = 60.0f;
    m.km3d.DIP = 80.0f;
    return m;
}

// Common source: source 1 at x = 70 with receivers 20 to 25 at 5, 45, up to 205. Otherwise sources
// 1 to 6 at 15, 45, up to 165 share receiver 20 at 150. The moving side falls halfway between the
// 10 m nodes and the fixed side on one.
module_datatype::shot2d gather2(bool csg) {
    std::vector<std::pair<P2, P2>> tr;
    for (i4 i = 0; i < 6; ++i)
        tr.push_back({{csg ? 70.0f : 15.0f + 30.0f * i, 0.0f, csg ? 1 : 1 + i},
                      {csg ? 5.0f + 40.0f * i : 150.0f, 0.0f, csg ? 20 + i : 20}});
    return gather2d(tr, kNt);
}

// Receivers 9 to 13 run obliquely from (10, 15) to (90, 63), inside the 100 m by 80 m surface, so
// x and y offsets both vary.
module_datatype::shot3d gather3() {
    std::vector<std::pair<P3, P3>> tr;
    for (i4 i = 0; i < 5; ++i) tr.push_back({{50.0f, 40.0f, 0.0f, 1}, {10.0f + 20.0f * i, 15.0f + 12.0f * i, 0.0f, 9 + i}});
    return gather3d(tr, kNt);
}

std::uint64_t km2(const char* sort, bool migrate) {
    kmmod2d m = window2(sort);
    auto s = gather2(std::string(sort) == "CSG");
    // Modelling runs for migrations too, because it fills the traces they read. A change in 2D
    // modelling can therefore move both kinds of hash.
    module_km2d::km2d_mod(m, s, "", "", "");
    if (!migrate) return kstr_test::result_hash(s.data, sort);
    image2d img;
    img.image.allocate(18, 22);
    img.IsIllum = true;
    img.illum.allocate(18, 22);
    module_km2d::km2d_mig(m, s, img, "", "", "");
    // The factor 31 keeps the two hashes from cancelling if they are equal and makes their order
    // count; the unsigned product wraps harmlessly.
    return kstr_test::result_hash(img.image, sort) ^ (kstr_test::result_hash(img.illum, sort) * 31);
}

std::uint64_t km3(bool migrate, int threads) {
    // The count stays set after the return and carries over to later runs in the process.
    omp_set_num_threads(threads);
    kmmod3d m = window3();
    auto s = gather3();
    if (!migrate) {
        module_km3d::km3d_mod(m, s, "", "", "");
        return kstr_test::result_hash(s.data, "3D gather");
    }
    // Seeded traces keep the migration hash independent of the modelling, whose bits change with
    // the thread count.
    seed(s.data, 5);
    image3d img;
    img.image.allocate(12, 9, 11);
    module_km3d::km3d_mig(m, s, img, "", "", "");
    return kstr_test::result_hash(img.image, "3D image");
}

// A deliberate change to a seed, a size or a position needs new hashes here. The two 3D migration
// rows must stay equal to each other; the two 3D modelling rows need not.
const Case km_cases[] = {
    {"2D modelling, CSG", [] { return km2("CSG", false); }, 0xae142dc7a97c6663ull},
    {"2D modelling, CRG", [] { return km2("CRG", false); }, 0x3076fa7464b48102ull},
    {"2D migration and illumination, CSG", [] { return km2("CSG", true); }, 0x9ee638a07c0f6cb0ull},
    {"2D migration and illumination, CRG", [] { return km2("CRG", true); }, 0x9888843b8becbf8eull},
    {"3D modelling, 1 thread", [] { return km3(false, 1); }, 0x645016df2206cdb5ull},
    {"3D modelling, 3 threads", [] { return km3(false, 3); }, 0x026d6a7dcf6457f8ull},
    {"3D migration, 1 thread", [] { return km3(true, 1); }, 0xbb5e0143c9b30cfcull},
    {"3D migration, 3 threads", [] { return km3(true, 3); }, 0xbb5e0143c9b30cfcull},
};

TEST(kmGolden, GathersAndImagesKeepTheirBits) {
    for (const Case& c : km_cases) kstr_test::expect_hash(c.what, c.run(), c.hash);
}

// ---------------------------------------------------------------------------
// Plane waves: one-sided (pw1) and two-sided (pw2) gathers on the surface.
namespace fx = pwkm_fixture;
constexpr i4 kPz = 16, kPy = 8, kPx = 20, kPt = 160;
// One angle per trace of a two-sided gather, so those gathers may have at most three traces.
const r4 kAngles[3] = {-15.0f, 0.0f, 25.0f};

// The reference edge depends on the sign of the angle: with 20 columns, 20 degrees takes x = 0 and
// -10 degrees takes x = 190, which keeps the wave's times from going negative. The y angle and y
// reference of a 3D record are not touched.
template <class Shot>
void plane_wave_one(Shot& s, r4 angle, i4 nx) {
    s.zp1 = 0.0f;
    s.theta_x1 = angle;
    s.xref_1 = fx::xref_for(angle, (nx - 1) * kD);
}

// Needs ng set and gid, theta_x2 and xref_2 allocated beforehand. Waves 41 to 43 get angles -15, 0
// and 25 with references 190, 0 and 0.
template <class Shot>
void plane_wave_two(Shot& s) {
    for (i4 ig = 1; ig <= s.ng; ++ig) {
        s.gid(ig) = 40 + ig;
        s.theta_x2(ig) = kAngles[ig - 1];
        s.xref_2(ig) = fx::xref_for(kAngles[ig - 1], (kPx - 1) * kD);
    }
}

std::uint64_t pw2d(bool two, bool migrate) {
    kmmod2d k;
    fx::make_kmmod2d(k, kPz, kPx, kD, kS, kPt, kDt);
    fx::fill_random(k.model2d.refl, 7);
    image2d img;
    img.image.allocate(kPz, kPx);
    // Illumination is requested, allocated and hashed only for the one-sided gather.
    img.IsIllum = !two;
    if (!two) img.illum.allocate(kPz, kPx);
    if (!two) {
        module_datatype::pw1_shot2d s;
        s.ng = kPx / 2;
        s.proid = 5;
        for (auto* a : {&s.xg, &s.zg}) a->allocate(s.ng);
        s.gid.allocate(s.ng);
        for (i4 ig = 1; ig <= s.ng; ++ig) {
            s.gid(ig) = 100 + ig;
            // Ten receivers at 5, 25, up to 185, each halfway between two nodes of the 190 m
            // window.
            s.xg(ig) = static_cast<r4>(2 * (ig - 1)) * kD + 5.0f;
        }
        plane_wave_one(s, 20.0f, kPx);
        s.data.allocate(kPt, s.ng);
        // Writes s.data, which the migration below takes as its input.
        module_pwkm2d::pw1km2d_mod(k, s, "", "a", "b");
        if (!migrate) return kstr_test::result_hash(s.data, "pw1 2D gather");
        module_pwkm2d::pw1km2d_mig(k, s, img, "", "a", "b");
        return kstr_test::result_hash(img.image, "pw1 2D image") ^ (kstr_test::result_hash(img.illum, "pw1") * 31);
    }
    module_datatype::pw2_shot2d s;
    s.ng = 3;
    s.proid = 9;
    for (auto* a : {&s.zp2, &s.theta_x2, &s.xref_2}) a->allocate(3);
    s.gid.allocate(3);
    plane_wave_two(s);
    plane_wave_one(s, -10.0f, kPx);
    s.data.allocate(kPt, 3);
    module_pwkm2d::pw2km2d_mod(k, s, "", "a", "b");
    if (!migrate) return kstr_test::result_hash(s.data, "pw2 2D gather");
    module_pwkm2d::pw2km2d_mig(k, s, img, "", "a", "b");
    return kstr_test::result_hash(img.image, "pw2 2D image");
}

std::uint64_t pw3d(bool two, bool migrate) {
    kmmod3d k;
    fx::make_kmmod3d(k, kPz, kPy, kPx, kD, kS, kPt, kDt);
    fx::fill_random(k.model3d.refl, 8);
    k.km3d.IsTheta = true;
    k.km3d.THETA = 50.0f;
    image3d img;
    img.image.allocate(kPz, kPy, kPx);
    if (!two) {
        module_datatype::pw1_shot3d s;
        // Must match the loops below: 5 positions in x times 4 in y make 20 receivers.
        s.ng = (kPx / 4) * (kPy / 2);
        s.proid = 3;
        for (auto* a : {&s.xg, &s.yg, &s.zg}) a->allocate(s.ng);
        s.gid.allocate(s.ng);
        i4 ig = 0;
        for (i4 jx = 0; jx < kPx / 4; ++jx)
            for (i4 jy = 0; jy < kPy / 2; ++jy) {
                ++ig;
                s.gid(ig) = ig;
                // Receivers sit on nodes, x = 20, 60, up to 180 and y = 10, 30, 50, 70, with y
                // running fastest.
                s.xg(ig) = static_cast<r4>(4 * jx + 2) * kD;
                s.yg(ig) = static_cast<r4>(2 * jy + 1) * kD;
            }
        plane_wave_one(s, 20.0f, kPx);
        s.data.allocate(kPt, s.ng);
        module_pwkm3d::pw1km3d_mod(k, s, "", "a", "b");
        if (!migrate) return kstr_test::result_hash(s.data, "pw1 3D gather");
        module_pwkm3d::pw1km3d_mig(k, s, img, "", "a", "b");
        return kstr_test::result_hash(img.image, "pw1 3D image");
    }
    module_datatype::pw2_shot3d s;
    s.ng = 3;
    s.proid = 4;
    for (auto* a : {&s.zp2, &s.theta_x2, &s.theta_y2, &s.xref_2, &s.yref_2}) a->allocate(3);
    s.gid.allocate(3);
    // Sets only the x angles and references; the y arrays keep what allocation left in them.
    plane_wave_two(s);
    plane_wave_one(s, -20.0f, kPx);
    s.data.allocate(kPt, 3);
    module_pwkm3d::pw2km3d_mod(k, s, "", "a", "b");
    if (!migrate) return kstr_test::result_hash(s.data, "pw2 3D gather");
    module_pwkm3d::pw2km3d_mig(k, s, img, "", "a", "b");
    return kstr_test::result_hash(img.image, "pw2 3D image");
}

const Case pw_cases[] = {
    {"pw1 2D modelling", [] { return pw2d(false, false); }, 0x5d1fbc23eb553b21ull},
    {"pw1 2D migration and illumination", [] { return pw2d(false, true); }, 0xa6b3e2094ef3aa41ull},
    {"pw2 2D modelling", [] { return pw2d(true, false); }, 0xc4457ae62ec197bcull},
    {"pw2 2D migration", [] { return pw2d(true, true); }, 0x71f420d1e1368534ull},
    {"pw1 3D modelling", [] { return pw3d(false, false); }, 0x0237556b446c262cull},
    {"pw1 3D migration", [] { return pw3d(false, true); }, 0x9bb0a85536c4b1a0ull},
    {"pw2 3D modelling", [] { return pw3d(true, false); }, 0xfe3493b160bf6c92ull},
    {"pw2 3D migration", [] { return pw3d(true, true); }, 0xe7b73f0aaacc1aeeull},
};

// Each case is checked against the same hash at 1 and at 3 threads, so plane-wave modelling,
// unlike 3D point-source modelling, must give the same bits for both counts.
TEST(pwkmGolden, GathersAndImagesKeepTheirBits) {
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        for (const Case& c : pw_cases) kstr_test::expect_hash(c.what, c.run(), c.hash);
    }
}

}  // namespace
