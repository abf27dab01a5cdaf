// 3D plane-wave Kirchhoff: adjoint pairs, imaging of a flat reflector and a
// point diffractor, thread-count invariance, the illumination floors and the
// set-up rules.
#include <gtest/gtest.h>
#include <omp.h>
#include <ostream>
#include <string>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

#include "module_km2d.hpp"
#include "module_pwkm3d.hpp"
#include "pwkm_fixture.hpp"
#include "test_support.hpp"

namespace {

using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_datatype::image3d;
using module_datatype::kmmod3d;
using module_datatype::pw1_shot3d;
using module_datatype::pw2_shot3d;
namespace pk = module_pwkm3d;
namespace fx = pwkm_fixture;

// As with any namespace-scope initialiser, this runs before the tests start; googletest owns and
// deletes the environment.
const auto* const mpi_env = ::testing::AddGlobalTestEnvironment(new fx::MpiEnv);

// The depth window ends at 190, so the vertical two-way time is at most 0.19 s, within the 0.398 s
// that 200 samples cover.
constexpr i4 kNz = 20, kNy = 12, kNx = 24, kNt = 200;
constexpr r4 kD = 10.0f, kS = 0.0005f, kDt = 0.002f;
const r4 kAngles[3] = {-20.0f, 0.0f, 20.0f};

// Builds 6 * 4 = 24 receivers on a coarse grid, numbered with y running fastest. Only the x angle
// and x reference of the source wave are set here, so it has no tilt in y.
void make_pw1(pw1_shot3d& shot, r4 angle) {
    shot.ng = (kNx / 4) * (kNy / 3);
    shot.proid = 3;
    shot.gid.allocate(shot.ng);
    shot.xg.allocate(shot.ng);
    shot.yg.allocate(shot.ng);
    shot.zg.allocate(shot.ng);
    i4 ig = 0;
    for (i4 jx = 0; jx < kNx / 4; ++jx)
        for (i4 jy = 0; jy < kNy / 3; ++jy) {
            ++ig;
            shot.gid(ig) = ig;
            // x runs over 20, 60, up to 220 and y over 10, 40, 70 and 100, so the spread stays
            // clear of the window edges.
            shot.xg(ig) = static_cast<r4>(4 * jx + 2) * kD;
            shot.yg(ig) = static_cast<r4>(3 * jy + 1) * kD;
        }
    shot.zp1 = 0.0f;
    shot.theta_x1 = angle;
    shot.xref_1 = fx::xref_for(angle, (kNx - 1) * kD);
    shot.data.allocate(kNt, shot.ng);
}

void make_pw2(pw2_shot3d& shot, r4 angle) {
    shot.ng = 3;
    shot.proid = 4;
    // The loop can cover these five because they share one element type; gid holds integers and is
    // allocated separately. The y angles keep their allocated zeros unless a test sets them.
    for (auto* a : {&shot.zp2, &shot.theta_x2, &shot.theta_y2, &shot.xref_2, &shot.yref_2}) a->allocate(3);
    shot.gid.allocate(3);
    for (i4 ig = 1; ig <= 3; ++ig) {
        shot.gid(ig) = 40 + ig;
        shot.theta_x2(ig) = kAngles[ig - 1];
        shot.xref_2(ig) = fx::xref_for(kAngles[ig - 1], (kNx - 1) * kD);
    }
    shot.zp1 = 0.0f;
    shot.theta_x1 = angle;
    shot.xref_1 = fx::xref_for(angle, (kNx - 1) * kD);
    shot.data.allocate(kNt, 3);
}

// The axes are ordered z, y, x, and the illumination must have the same shape as the image.
void make_image(image3d& img, bool illum) {
    img.image.allocate(kNz, kNy, kNx);
    img.IsIllum = illum;
    if (illum) img.illum.allocate(kNz, kNy, kNx);
}

// ---------------------------------------------------------------------------
// Adjoint pairs.

r8 rel_gap(r8 a, r8 b) { return std::fabs(a - b) / std::fabs(a); }

class Pw1Adjoint3d : public ::testing::TestWithParam<bool> {};

// Runs set-up, tables, modelling and migration in that order, because each step finds its input in
// module arrays left by the one before. The parameter selects the kernel pair with or without the
// angle limit.
TEST_P(Pw1Adjoint3d, ModellingAndMigrationKernelsAreAdjoint) {
    const bool control = GetParam();
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    k.km3d.IsTheta = control;
    k.km3d.THETA = 35.0f;
    // The heights cycle through -6, 0, 6 and 12, which round to first rows 0, 1, 2 and 2, so both
    // kernels have to skip the same nodes above an uneven surface.
    for (i4 ix = 1; ix <= kNx; ++ix)
        for (i4 iy = 1; iy <= kNy; ++iy) k.km3d.topo(iy, ix) = static_cast<r4>((ix + iy) % 4 - 1) * 0.6f * kD;
    fx::fill_random(k.model3d.refl, 31);
    pw1_shot3d shot;
    make_pw1(shot, 20.0f);
    pk::pw1_initial_variable(k, shot);
    // The wave is tilted in both directions, 20 degrees in x about x = 115 and -10 degrees in y
    // about y = 55, so neither horizontal axis is left untested.
    pk::calculate_pwttt(k.model3d.vel, pk::ttt_s, 20.0f, 0.5f * (kNx - 1) * kD, -10.0f, 0.5f * (kNy - 1) * kD, 0.0f);
    const r4 zg = 0.0f, yg = 50.0f, xg = 90.0f;
    pk::calculate_ttt(k.model3d.vel, pk::ttt_g, zg, yg, xg);
    // The obliquity is computed from dist_g, so the distances have to be filled first.
    module_km2d::dist_cal_3d(pk::dist_g, kNz, kNy, kNx, kD, kD, kD, zg, yg, xg);
    module_km2d::oblq_cal_3d(pk::dist_g, pk::oblq_g, kNz, kNy, kNx, kD);
    if (control) {
        pk::pw1mod_kernal_control(k.model3d.refl, k.km3d.wavelet_spectrum, zg, yg, xg);
    } else {
        pk::pw1mod_kernal(k.model3d.refl, k.km3d.wavelet_spectrum);
    }
    // Keeps L m, since trace is about to be overwritten and reused as the input of the migration.
    kstr::Array1<r4> lm = pk::trace.clone();
    kstr::Array1<r4> d;
    d.allocate(kNt);
    fx::fill_random(d, 32);
    for (i4 it = 1; it <= kNt; ++it) pk::trace(it) = d(it);
    kstr::Array3<r4> img, illum;
    img.allocate(kNz, kNy, kNx);
    illum.allocate(kNz, kNy, kNx);
    if (control) {
        pk::pw1mig_kernal_control(img, true, illum, k.km3d.wavelet_spectrum, zg, yg, xg);
    } else {
        pk::pw1mig_kernal(img, true, illum, k.km3d.wavelet_spectrum);
    }
    pk::finalize_variable();
    const r8 lhs = fx::dot(lm.data(), d.data(), kNt);
    const r8 rhs = fx::dot(k.model3d.refl.data(), img.data(), img.size());
    // Guards the division in rel_gap and rules out a comparison of empty results.
    ASSERT_NE(lhs, 0.0);
    EXPECT_LT(rel_gap(lhs, rhs), 1e-4) << lhs << " vs " << rhs;
}

INSTANTIATE_TEST_SUITE_P(Cases, Pw1Adjoint3d, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Theta" : "NoTheta"); });

// Repeats the check for two plane waves, with no receiver position or illumination involved. The
// tables are set directly, so the angles stored in the gather play no part.
TEST(Pw2Adjoint3d, ModellingAndMigrationKernelsAreAdjoint) {
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    fx::fill_random(k.model3d.refl, 41);
    pw2_shot3d shot;
    make_pw2(shot, 0.0f);
    pk::pw2_initial_variable(k, shot);
    pk::calculate_pwttt(k.model3d.vel, pk::ttt_s, -20.0f, 0.5f * (kNx - 1) * kD, 10.0f, 0.0f, 0.0f);
    // Unlike the source wave, this one has no y tilt and starts at depth 40, which is row 5.
    pk::calculate_pwttt(k.model3d.vel, pk::ttt_g, 15.0f, 0.3f * (kNx - 1) * kD, 0.0f, 0.0f, 40.0f);
    pk::pw2mod_kernal(k.model3d.refl, k.km3d.wavelet_spectrum);
    kstr::Array1<r4> lm = pk::trace.clone();
    kstr::Array1<r4> d;
    d.allocate(kNt);
    fx::fill_random(d, 42);
    for (i4 it = 1; it <= kNt; ++it) pk::trace(it) = d(it);
    kstr::Array3<r4> img;
    img.allocate(kNz, kNy, kNx);
    pk::pw2mig_kernal(img, k.km3d.wavelet_spectrum);
    pk::finalize_variable();
    const r8 lhs = fx::dot(lm.data(), d.data(), kNt);
    const r8 rhs = fx::dot(k.model3d.refl.data(), img.data(), img.size());
    ASSERT_NE(lhs, 0.0);
    EXPECT_LT(rel_gap(lhs, rhs), 1e-4) << lhs << " vs " << rhs;
}

// ---------------------------------------------------------------------------
// Imaging.

enum class Target { reflector, diffractor };
void PrintTo(Target t, std::ostream* os) { *os << (t == Target::reflector ? "reflector" : "diffractor"); }
// Row 14 is depth 130, a vertical two-way time of 0.13 s, or sample 66.
constexpr i4 kZr = 14;
// The node lies at depth 110, y = 60 and x = 120, near the middle of both horizontal axes.
constexpr i4 kZd = 12, kYd = 7, kXd = 13;

void set_target(kmmod3d& k, Target t) {
    k.model3d.refl.fill(0.0f);
    if (t == Target::reflector) {
        for (i4 ix = 1; ix <= kNx; ++ix)
            for (i4 iy = 1; iy <= kNy; ++iy) k.model3d.refl(kZr, iy, ix) = 1.0f;
    } else {
        k.model3d.refl(kZd, kYd, kXd) = 1.0f;
    }
}

// A flat reflector is checked along the one vertical line through (kYd, kXd), while a diffractor
// must be the strongest point of the whole volume in all three directions. If the line is all
// zeros, best stays at row 1 and the check fails.
void expect_focus(const kstr::Array3<r4>& image, Target t, const std::string& label) {
    if (t == Target::reflector) {
        i4 best = 1;
        for (i4 iz = 1; iz <= kNz; ++iz)
            if (std::fabs(image(iz, kYd, kXd)) > std::fabs(image(best, kYd, kXd))) best = iz;
        EXPECT_LE(std::abs(best - kZr), 1) << label << ": reflector imaged at row " << best;
    } else {
        const auto p = fx::argmax_abs(image);
        EXPECT_LE(std::abs(p[0] - kZd), 1) << label << ": diffractor row " << p[0];
        EXPECT_LE(std::abs(p[1] - kYd), 1) << label << ": diffractor y " << p[1];
        EXPECT_LE(std::abs(p[2] - kXd), 1) << label << ": diffractor x " << p[2];
    }
}

class Imaging3d : public ::testing::TestWithParam<std::tuple<Target, r4>> {};

// The modelled traces stay in shot.data and are migrated with the same angle and model, so the
// image should peak where the reflectivity was placed.
TEST_P(Imaging3d, OneSidedPlaneWaveLandsAtTheTarget) {
    const auto [t, angle] = GetParam();
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    set_target(k, t);
    pw1_shot3d shot;
    make_pw1(shot, angle);
    pk::pw1km3d_mod(k, shot, "", "pw1ttt_", "gttt_");
    image3d img;
    make_image(img, true);
    pk::pw1km3d_mig(k, shot, img, "", "pw1ttt_", "gttt_");
    expect_focus(img.image, t, "pw1 angle " + std::to_string(angle));
}

TEST_P(Imaging3d, TwoSidedPlaneWaveLandsAtTheTarget) {
    const auto [t, angle] = GetParam();
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    set_target(k, t);
    pw2_shot3d shot;
    make_pw2(shot, angle);
    if (t == Target::diffractor) {  // tilt two receiver waves in y: a point needs three independent planes
        // make_pw2 leaves all waves flat in y, so the travel times would not change along y and
        // the point would smear into a line. The flat reflector does not vary in y and needs no
        // such tilt.
        shot.theta_y2(1) = 15.0f;
        shot.theta_y2(3) = 15.0f;
    }
    pk::pw2km3d_mod(k, shot, "", "pw2sttt_", "pw2g:ttt_");
    image3d img;
    make_image(img, false);
    pk::pw2km3d_mig(k, shot, img, "", "pw2sttt_", "pw2g:ttt_");
    expect_focus(img.image, t, "pw2 angle " + std::to_string(angle));
}

INSTANTIATE_TEST_SUITE_P(Cases, Imaging3d,
                         ::testing::Combine(::testing::Values(Target::reflector, Target::diffractor),
                                            ::testing::Values(-20.0f, 0.0f, 20.0f)),
                         [](const ::testing::TestParamInfo<std::tuple<Target, r4>>& i) {
                             // A minus sign is not allowed in a test name, so -20 is written as
                             // "AngleMinus20".
                             const int d = static_cast<int>(std::get<1>(i.param));
                             return std::string(std::get<0>(i.param) == Target::reflector ? "Reflector_" : "Diffractor_") +
                                    "Angle" + (d < 0 ? "Minus" : "") + std::to_string(d < 0 ? -d : d);
                         });

// ---------------------------------------------------------------------------
// Threads: 1 and 4 threads give the same bits.

TEST(Threads, OneAndFourThreadsGiveTheSameTracesAndImages) {
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    fx::fill_random(k.model3d.refl, 51);
    // Switches the one-sided driver to the angle-limited kernels, so those are the ones compared
    // across thread counts.
    k.km3d.IsTheta = true;
    k.km3d.THETA = 50.0f;
    // The thread count is a process-wide setting, so it is kept here and put back before other
    // tests run.
    const int saved = omp_get_max_threads();
    pw1_shot3d s1[2];
    pw2_shot3d s2[2];
    image3d i1[2], i2[2];
    for (int r = 0; r < 2; ++r) {
        // Must come before the driver calls, because a parallel region takes its team size when it
        // starts. Each round has its own gathers and images, so the second cannot inherit anything
        // from the first.
        omp_set_num_threads(r == 0 ? 1 : 4);
        make_pw1(s1[r], 20.0f);
        make_pw2(s2[r], -20.0f);
        pk::pw1km3d_mod(k, s1[r], "", "a", "b");
        pk::pw2km3d_mod(k, s2[r], "", "a", "b");
        make_image(i1[r], true);
        make_image(i2[r], false);
        pk::pw1km3d_mig(k, s1[r], i1[r], "", "a", "b");
        pk::pw2km3d_mig(k, s2[r], i2[r], "", "a", "b");
    }
    omp_set_num_threads(saved);
    // Floating-point sums depend on their order, so equal bytes require that the way work is split
    // among threads does not change the order in which contributions are added.
    EXPECT_EQ(std::memcmp(s1[0].data.data(), s1[1].data.data(), 4 * s1[0].data.size()), 0);
    EXPECT_EQ(std::memcmp(s2[0].data.data(), s2[1].data.data(), 4 * s2[0].data.size()), 0);
    EXPECT_EQ(std::memcmp(i1[0].image.data(), i1[1].image.data(), 4 * i1[0].image.size()), 0);
    EXPECT_EQ(std::memcmp(i1[0].illum.data(), i1[1].illum.data(), 4 * i1[0].illum.size()), 0);
    EXPECT_EQ(std::memcmp(i2[0].image.data(), i2[1].image.data(), 4 * i2[0].image.size()), 0);
}

// ---------------------------------------------------------------------------
// Set-up rules, floors and refusals.

TEST(SetUp, FirstRowsDivisorsAngleAndVelocityBounds) {
    kmmod3d k;
    fx::make_kmmod3d(k, 8, 2, 2, kD, kS, 20, kDt);
    k.model3d.DZ = 5.0f;
    k.model3d.vel(3, 1, 2) = 0.00025f;  // fastest: 4000
    k.model3d.vel(1, 2, 1) = 0.001f;    // slowest: 1000
    k.km3d.topo(1, 1) = 0.0f;
    k.km3d.topo(2, 1) = 2.5f;   // half of dz: rounds away from zero
    k.km3d.topo(1, 2) = 13.0f;  // /dz 2.6 -> 4; /dx 1.3 -> 2
    k.km3d.topo(2, 2) = 100.0f;  // below the window
    k.km3d.IsTheta = true;
    k.km3d.THETA = 90.0f;
    pw1_shot3d s1;
    pk::pw1_initial_variable(k, s1);
    EXPECT_EQ(pk::iz0(1, 1), 1);
    // 2.5 / 5 = 0.5 rounds to 1, plus one gives row 2.
    EXPECT_EQ(pk::iz0(2, 1), 2);
    EXPECT_EQ(pk::iz0(1, 2), 4);
    // 100 / 5 + 1 = 21, although the window has only 8 rows. The row is not clipped, so such a
    // column simply has no nodes to visit.
    EXPECT_EQ(pk::iz0(2, 2), 21);
    EXPECT_FLOAT_EQ(pk::theta2, 1.0f);
    // 1 / 0.00025 = 4000 and 1 / 0.001 = 1000; the remaining nodes at 0.0005 give 2000 and affect
    // neither bound.
    EXPECT_FLOAT_EQ(pk::vmax, 4000.0f);
    EXPECT_FLOAT_EQ(pk::vmin, 1000.0f);
    pk::finalize_variable();
    pw2_shot3d s2;
    pk::pw2_initial_variable(k, s2);
    // The two-sided rule divides by dx, so 13 / 10 rounds to 1 and gives row 2, not the 4 found
    // above.
    EXPECT_EQ(pk::iz0(1, 2), 2);
    EXPECT_FALSE(pk::dist_g.allocated());
    pk::finalize_variable();
}

TEST(Illumination, FloorsOfTheTwoFamilies) {
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    // One-sided: reset, summed, floored at 1e-9: an empty gather gives ones.
    pw1_shot3d s1;
    make_pw1(s1, 0.0f);
    s1.ng = 0;
    image3d a;
    make_image(a, true);
    // This leftover must vanish: had it been kept, it would be well above the floor and would not
    // come out as one.
    a.illum(1, 1, 1) = 5.0f;
    pk::pw1km3d_mig(k, s1, a, "", "a", "b");
    for (r4 v : a.illum) EXPECT_EQ(v, 1.0f);
    for (r4 v : a.image) EXPECT_EQ(v, 0.0f);
    // Two-sided: only floored at 1e-10.
    pw2_shot3d s2;
    make_pw2(s2, 0.0f);
    image3d b;
    make_image(b, true);
    b.illum(1, 1, 1) = 1.0e-10f;
    b.illum(2, 1, 1) = 9.9e-11f;
    b.illum(3, 1, 1) = nan;
    // This value lies between the two floors: the one-sided limit of 1e-9 would replace it with
    // one, while the two-sided limit of 1e-10 keeps it.
    b.illum(4, 1, 1) = 5.0e-10f;
    pk::pw2km3d_mig(k, s2, b, "", "a", "b");
    EXPECT_EQ(b.illum(1, 1, 1), 1.0e-10f);
    EXPECT_EQ(b.illum(2, 1, 1), 1.0f);
    EXPECT_TRUE(std::isnan(b.illum(3, 1, 1)));
    EXPECT_EQ(b.illum(4, 1, 1), 5.0e-10f);
    EXPECT_EQ(b.illum(5, 1, 1), 1.0f);
}

TEST(Refusals, PlaneWaveStartLayerOutsideTheWindow) {
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    pw2_shot3d s2;
    make_pw2(s2, 0.0f);
    // -5 / 10 = -0.5 rounds away from zero to -1, which gives row 0, just above the window.
    s2.zp1 = -5.0f;
    kstr_test::expect_fatal_naming([&] { pk::pw2km3d_mod(k, s2, "", "a", "b"); }, "plane wave 4 starts at z0 = -5");
    pk::finalize_variable();
    // The source depth is restored so that the next refusal can only come from the receiver wave.
    s2.zp1 = 0.0f;
    // 200 / 10 + 1 = 21, one row below the 20 available. The id in the message is the gid of the
    // third receiver wave, 43.
    s2.zp2(3) = kNz * kD;
    kstr_test::expect_fatal_naming([&] { pk::pw2km3d_mod(k, s2, "", "a", "b"); }, "plane wave 43 starts at z0");
    pk::finalize_variable();
}

TEST(TraceFile, OneSidedMigrationFromTheFileEqualsMigrationFromMemory) {
    const std::string file = kstr_test::temp_path("pwkm3d_traces", ".bin");
    kmmod3d k;
    fx::make_kmmod3d(k, kNz, kNy, kNx, kD, kS, kNt, kDt);
    set_target(k, Target::diffractor);
    k.km3d.EIK_TYPE = "FIR";  // the band solver, with the set-up's velocity bounds
    pw1_shot3d mem, disk;
    make_pw1(mem, -20.0f);
    make_pw1(disk, -20.0f);
    // Only the first four receivers are used, which are the four y positions at x = 20. The arrays
    // keep room for all 24, and the unused traces stay zero.
    mem.ng = disk.ng = 4;
    pk::pw1km3d_mod(k, mem, "", "a", "b");
    r4 peak = 0.0f;
    for (r4 v : mem.data) peak = std::fmax(peak, std::fabs(v));
    // Without this, two silent runs would agree and the comparisons below would prove nothing.
    ASSERT_GT(peak, 0.0f);
    k.km3d.IsWriteData = true;
    pk::pw1km3d_mod(k, disk, file, "a", "b");
    for (r4 v : disk.data) EXPECT_EQ(v, 0.0f);
    const std::string bytes = kstr_test::slurp(file);
    // Four traces of 800 bytes are written, 3200 in all: the size follows ng, not the allocated
    // width of the array.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kNt) * 4 * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), mem.data.data(), bytes.size()), 0);
    k.km3d.IsWriteData = false;
    image3d a, b;
    make_image(a, true);
    make_image(b, true);
    pk::pw1km3d_mig(k, mem, a, "", "a", "b");
    // Set only after the migration from memory. The traces in disk are still zero, so its image
    // has to come from the file.
    k.km3d.IsReadData = true;
    pk::pw1km3d_mig(k, disk, b, file, "a", "b");
    EXPECT_EQ(std::memcmp(a.image.data(), b.image.data(), 4 * a.image.size()), 0);
    EXPECT_EQ(std::memcmp(a.illum.data(), b.illum.data(), 4 * a.illum.size()), 0);
    std::remove(file.c_str());
}

TEST(TableFile, ShortTableFileIsFatalNamingIt) {
    const std::string dir = kstr_test::temp_path("pwkm3d_tables", "");
    kmmod3d k;
    fx::make_kmmod3d(k, 2, 2, 2, kD, kS, 10, kDt);
    k.km3d.IsSaveTTT = true;
    // Both flags are needed for the source table to be read from a file too; with the first alone
    // it would be computed and the short file never opened.
    k.km3d.IsSaveBothTTT = true;
    pw2_shot3d s2;
    // The gather is filled in by hand with the little this path needs: the id that forms the file
    // name "s_8.bin" and a data array of the right length.
    s2.proid = 8;
    s2.data.allocate(10, 1);
    kstr_test::spit(dir + "s_8.bin", std::string(28, '\0'));  // 7 of 8 floats
    kstr_test::expect_fatal_naming([&] { pk::pw2km3d_mod(k, s2, "", dir + "s_", "g_"); }, dir + "s_8.bin");
    pk::finalize_variable();
    std::remove((dir + "s_8.bin").c_str());
}

}  // namespace
