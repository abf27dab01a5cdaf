// 2D plane-wave Kirchhoff: adjoint pairs, imaging of a flat reflector and a
// point diffractor, the sample rule, the illumination floor, trace files,
// table files and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "module_km2d.hpp"
#include "module_pwkm2d.hpp"
#include "pwkm_fixture.hpp"
#include "test_support.hpp"

namespace {

using kstr::i4;
using kstr::r4;
using kstr::r8;
using module_datatype::image2d;
using module_datatype::kmmod2d;
using module_datatype::pw1_shot2d;
using module_datatype::pw2_shot2d;
namespace pk = module_pwkm2d;
namespace fx = pwkm_fixture;

// The variable only exists so that the registration runs during static initialisation, ahead of
// the first test; googletest takes ownership of the environment object.
const auto* const mpi_env = ::testing::AddGlobalTestEnvironment(new fx::MpiEnv);

// The window runs from 0 to 390 in depth and from 0 to 590 in x. Its 400 samples reach 0.798 s,
// while a vertical two-way path to the deepest row takes 2 * 390 * 0.0005 = 0.39 s, which leaves
// room for the slanted paths.
constexpr i4 kNz = 40, kNx = 60, kNt = 400;
constexpr r4 kD = 10.0f, kS = 0.0005f, kDt = 0.002f;

// Builds a gather of point receivers under one source plane wave. The sample count is a parameter
// so that a test can hand over a data array that is too short. The depths zg, like the traces, are
// left as allocate leaves them, and the tests count on zeros there.
void make_pw1(pw1_shot2d& shot, r4 angle, i4 nt) {
    shot.ng = kNx / 2;
    shot.proid = 5;
    shot.gid.allocate(shot.ng);
    shot.xg.allocate(shot.ng);
    shot.zg.allocate(shot.ng);
    for (i4 ig = 1; ig <= shot.ng; ++ig) {
        shot.gid(ig) = 100 + ig;
        // Receivers sit on every second node: ig = 1 gives x = 0, ig = 2 gives 20 and ig = 30
        // gives 580, just inside the window end at 590.
        shot.xg(ig) = static_cast<r4>(2 * (ig - 1)) * kD;
    }
    shot.zp1 = 0.0f;
    shot.theta_x1 = angle;
    shot.xref_1 = fx::xref_for(angle, (kNx - 1) * kD);
    // The first index is time, so each trace is contiguous in memory. The raw comparison with the
    // trace file depends on this layout.
    shot.data.allocate(nt, shot.ng);
}

const r4 kAngles[3] = {-20.0f, 0.0f, 20.0f};

// Here the "receivers" are three plane waves, one for each entry of kAngles, so the gather has
// three traces. The ids 21 to 23 and the source id 9 turn up again in table file names and in the
// expected refusal messages.
void make_pw2(pw2_shot2d& shot, r4 angle, i4 nt) {
    shot.ng = 3;
    shot.proid = 9;
    shot.gid.allocate(3);
    shot.zp2.allocate(3);
    shot.theta_x2.allocate(3);
    shot.xref_2.allocate(3);
    for (i4 ig = 1; ig <= 3; ++ig) {
        shot.gid(ig) = 20 + ig;
        shot.theta_x2(ig) = kAngles[ig - 1];
        shot.xref_2(ig) = fx::xref_for(kAngles[ig - 1], (kNx - 1) * kD);
    }
    shot.zp1 = 0.0f;
    shot.theta_x1 = angle;
    shot.xref_1 = fx::xref_for(angle, (kNx - 1) * kD);
    shot.data.allocate(nt, 3);
}

// The illumination array is allocated only together with its flag, so IsIllum must not be switched
// on afterwards without allocating illum as well.
void make_image(image2d& img, bool illum) {
    img.image.allocate(kNz, kNx);
    img.IsIllum = illum;
    if (illum) img.illum.allocate(kNz, kNx);
}

// ---------------------------------------------------------------------------
// Adjoint pairs: <L m, d> = <m, L' d> with random m and d, tables from the
// solvers (plane wave with xref mid-window, so some samples fall below 1).

struct Pw1Case {
    // Chooses the kernel pair that takes the receiver position and applies the THETA limit,
    // instead of the plain pair.
    bool control;
    r4 angle;
};

// Test names: the angle in whole degrees.
std::string angle_name(r4 a) {
    // Test names may hold only letters, digits and underscores, so the sign is spelled out: -20.0
    // becomes "AngleMinus20". The fraction is cut off, so two angles within the same whole degree
    // would collide.
    const int d = static_cast<int>(a);
    return std::string("Angle") + (d < 0 ? "Minus" : "") + std::to_string(d < 0 ? -d : d);
}

// The prefix keeps the two cases at 20 degrees apart, since names within one suite must be unique.
std::string name_of(const Pw1Case& c) { return std::string(c.control ? "Theta_" : "NoTheta_") + angle_name(c.angle); }
// Googletest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const Pw1Case& c, std::ostream* os) { *os << name_of(c); }

class Pw1Adjoint : public ::testing::TestWithParam<Pw1Case> {};

// The kernels communicate through the module's own arrays: set-up allocates them, the table calls
// fill ttt_s and ttt_g, modelling leaves its result in trace, and migration reads its input from
// that same trace. The order of the calls is therefore fixed, and modelling and migration must see
// the same tables.
TEST_P(Pw1Adjoint, ModellingAndMigrationKernelsAreAdjoint) {
    const Pw1Case c = GetParam();
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    k.km2d.IsTheta = c.control;
    k.km2d.THETA = 40.0f;
    // The heights cycle through 0, 6, 12, 18 and -6, which round to first rows 1, 2, 2, 3 and 0.
    // Both kernels must skip the same nodes above the surface, including where the first row lies
    // outside the window.
    for (i4 ix = 1; ix <= kNx; ++ix) k.km2d.topo(ix) = static_cast<r4>(ix % 5 - 1) * 0.6f * kD;
    pw1_shot2d shot;
    make_pw1(shot, c.angle, kNt);
    // The model and the data use different seeds, so the two random vectors are not copies of each
    // other.
    fx::fill_random(k.model2d.refl, 11);
    pk::pw1_initial_variable(k, shot);
    pk::calculate_pwttt(k.model2d.vel, pk::ttt_s, c.angle, 0.5f * (kNx - 1) * kD, 0.0f);
    // The receiver lies exactly on node 24 of the top row.
    const r4 zg = 0.0f, xg = 23.0f * kD;
    pk::calculate_ttt(k.model2d.vel, pk::ttt_g, zg, xg);
    // Distances come first because oblq_cal_2d takes them as its input.
    module_km2d::dist_cal_2d(pk::dist_g, kNz, kNx, kD, kD, zg, xg);
    module_km2d::oblq_cal_2d(pk::dist_g, pk::oblq_g, kNz, kNx, kD);
    if (c.control) {
        pk::pw1_mod_kernal_control(k.model2d.refl, k.km2d.wavelet_spectrum, zg, xg);
    } else {
        pk::pw1_mod_kernal(k.model2d.refl, k.km2d.wavelet_spectrum);
    }
    // L m has to be copied out here, since the loop below overwrites the shared trace with the
    // random data d.
    kstr::Array1<r4> lm = pk::trace.clone();
    kstr::Array1<r4> d;
    d.allocate(kNt);
    fx::fill_random(d, 12);
    for (i4 it = 1; it <= kNt; ++it) pk::trace(it) = d(it);
    kstr::Array2<r4> img, illum;
    img.allocate(kNz, kNx);
    illum.allocate(kNz, kNx);
    if (c.control) {
        pk::pw1_mig_kernal_control(img, true, illum, k.km2d.wavelet_spectrum, zg, xg);
    } else {
        pk::pw1_mig_kernal(img, true, illum, k.km2d.wavelet_spectrum);
    }
    // The module arrays can go now: both products use only local copies and the model, and the
    // next parameter case starts with its own set-up.
    pk::finalize_variable();
    const r8 lhs = fx::dot(lm.data(), d.data(), kNt);
    const r8 rhs = fx::dot(k.model2d.refl.data(), img.data(), img.size());
    // A zero product would say nothing about the pair and would also leave the relative gap
    // undefined.
    ASSERT_NE(lhs, 0.0);
    // The gap is relative and the sums are in double precision, so the tolerance mainly has to
    // cover rounding in the single-precision kernels.
    EXPECT_LT(std::fabs(lhs - rhs) / std::fabs(lhs), 1e-4) << lhs << " vs " << rhs;
}

INSTANTIATE_TEST_SUITE_P(Cases, Pw1Adjoint,
                         ::testing::Values(Pw1Case{false, 20.0f}, Pw1Case{false, -20.0f}, Pw1Case{true, 20.0f},
                                           Pw1Case{true, 0.0f}),
                         [](const ::testing::TestParamInfo<Pw1Case>& i) { return name_of(i.param); });

// The same dot-product check for two plane waves. The kernels work from the two tables alone, so
// the angles passed to calculate_pwttt need not match those in the gather, and this migration
// kernel has no illumination to fill.
TEST(Pw2Adjoint, ModellingAndMigrationKernelsAreAdjoint) {
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    pw2_shot2d shot;
    make_pw2(shot, 20.0f, kNt);
    fx::fill_random(k.model2d.refl, 21);
    pk::pw2_initial_variable(k, shot);
    pk::calculate_pwttt(k.model2d.vel, pk::ttt_s, 20.0f, 0.5f * (kNx - 1) * kD, 0.0f);
    // The receiver wave starts at depth 50, which is row 6, so the start below the top row is
    // exercised as well.
    pk::calculate_pwttt(k.model2d.vel, pk::ttt_g, -10.0f, 0.3f * (kNx - 1) * kD, 50.0f);
    pk::pw2_mod_kernal(k.model2d.refl, k.km2d.wavelet_spectrum);
    kstr::Array1<r4> lm = pk::trace.clone();
    kstr::Array1<r4> d;
    d.allocate(kNt);
    fx::fill_random(d, 22);
    for (i4 it = 1; it <= kNt; ++it) pk::trace(it) = d(it);
    kstr::Array2<r4> img;
    img.allocate(kNz, kNx);
    pk::pw2_mig_kernal(img, k.km2d.wavelet_spectrum);
    pk::finalize_variable();
    const r8 lhs = fx::dot(lm.data(), d.data(), kNt);
    const r8 rhs = fx::dot(k.model2d.refl.data(), img.data(), img.size());
    ASSERT_NE(lhs, 0.0);
    EXPECT_LT(std::fabs(lhs - rhs) / std::fabs(lhs), 1e-4) << lhs << " vs " << rhs;
}

// ---------------------------------------------------------------------------
// Imaging: model with the drivers, migrate at the same angles.

enum class Target { reflector, diffractor };
void PrintTo(Target t, std::ostream* os) { *os << (t == Target::reflector ? "reflector" : "diffractor"); }
// Row 25 is depth 240, so the vertical two-way time is 0.24 s, or sample 121.
constexpr i4 kZr = 25;               // reflector row
// The node is at depth 210 and x = 300, close to the middle of the window, where waves from both
// sides can reach it.
constexpr i4 kZd = 22, kXd = 31;     // diffractor node

// Clears the reflectivity first, so the chosen target is the only thing that scatters.
void set_target(kmmod2d& k, Target t) {
    k.model2d.refl.fill(0.0f);
    if (t == Target::reflector) {
        for (i4 ix = 1; ix <= kNx; ++ix) k.model2d.refl(kZr, ix) = 1.0f;
    } else {
        k.model2d.refl(kZd, kXd) = 1.0f;
    }
}

// A reflector is judged on the single column kXd, away from the window edges, while a diffractor
// must hold the largest amplitude of the whole image. Both may be off by one node. An all-zero
// column leaves best at row 1, which is 24 rows from the target and fails.
void expect_focus(const kstr::Array2<r4>& image, Target t, const std::string& label) {
    if (t == Target::reflector) {
        i4 best = 1;
        for (i4 iz = 1; iz <= kNz; ++iz)
            if (std::fabs(image(iz, kXd)) > std::fabs(image(best, kXd))) best = iz;
        EXPECT_LE(std::abs(best - kZr), 1) << label << ": reflector imaged at row " << best;
    } else {
        const auto p = fx::argmax_abs(image);
        EXPECT_LE(std::abs(p[0] - kZd), 1) << label << ": diffractor row " << p[0];
        EXPECT_LE(std::abs(p[1] - kXd), 1) << label << ": diffractor column " << p[1];
    }
}

class Imaging : public ::testing::TestWithParam<std::tuple<Target, r4>> {};

// Modelling fills shot.data and migration takes it from there, because the trace file name is
// empty. The same model, angle and tables serve both directions, so energy should stack at the
// target whatever the angle.
TEST_P(Imaging, OneSidedPlaneWaveLandsAtTheTarget) {
    const auto [t, angle] = GetParam();
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    set_target(k, t);
    pw1_shot2d shot;
    make_pw1(shot, angle, kNt);
    pk::pw1km2d_mod(k, shot, "", "pw1ttt_", "gttt_");
    image2d img;
    // Illumination is requested here, so this path also runs the one-sided summing and floor.
    make_image(img, true);
    pk::pw1km2d_mig(k, shot, img, "", "pw1ttt_", "gttt_");
    expect_focus(img.image, t, "pw1 angle " + std::to_string(angle));
}

// Only three receiver plane waves contribute, so the focus rests on their differing slopes rather
// than on many traces.
TEST_P(Imaging, TwoSidedPlaneWaveLandsAtTheTarget) {
    const auto [t, angle] = GetParam();
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    set_target(k, t);
    pw2_shot2d shot;
    make_pw2(shot, angle, kNt);
    pk::pw2km2d_mod(k, shot, "", "pw2sttt_", "pw2g:ttt_");
    image2d img;
    make_image(img, false);
    pk::pw2km2d_mig(k, shot, img, "", "pw2sttt_", "pw2g:ttt_");
    expect_focus(img.image, t, "pw2 angle " + std::to_string(angle));
}

// Two targets times three angles give six cases, each run through both the one-sided and the
// two-sided test.
INSTANTIATE_TEST_SUITE_P(Cases, Imaging,
                         ::testing::Combine(::testing::Values(Target::reflector, Target::diffractor),
                                            ::testing::Values(-20.0f, 0.0f, 20.0f)),
                         [](const ::testing::TestParamInfo<std::tuple<Target, r4>>& i) {
                             return std::string(std::get<0>(i.param) == Target::reflector ? "Reflector_" : "Diffractor_") +
                                    angle_name(std::get<1>(i.param));
                         });

// ---------------------------------------------------------------------------
// Sample rule (unit wavelet, dt = 1): two-way time -> sample, or dropped.

TEST(SampleRule, NearestSampleWithHalvesAwayAndBothEndsDropped) {
    struct Row {
        // With dt = 1 the two-way time is already a number of samples.
        r4 time;
        i4 k;  // 0: dropped
    };
    const i4 nt = 10;
    // The sample is the nearest integer plus one. 2.5 rounds to 3 and gives 4, while 2.4999 gives
    // 3. -0.49 rounds to 0 and gives 1, while -0.5 rounds to -1 and gives 0, which is dropped.
    // 9.49 gives the last sample, 10, while 9.5 would give 11 and is dropped.
    const Row rows[] = {{2.5f, 4}, {2.4999f, 3}, {0.0f, 1}, {-0.49f, 1}, {-0.5f, 0}, {-3.0f, 0},
                        {nt - 0.51f, nt}, {nt - 0.5f, 0}, {50.0f, 0}};
    kmmod2d k;
    fx::make_kmmod2d(k, 3, 2, kD, kS, nt, 1.0f);
    // A real transform of 20 points has 11 non-negative frequencies, hence nt + 1 entries. Setting
    // them all to one makes the convolution an identity, so a spike stays a spike of height one.
    k.km2d.NT_CONV = 2 * nt;
    k.km2d.wavelet_spectrum.allocate(nt + 1);
    for (i4 i = 1; i <= nt + 1; ++i) k.km2d.wavelet_spectrum(i) = kstr::c8(1.0f, 0.0f);
    // One live node means at most one spike in the trace.
    k.model2d.refl(2, 2) = 1.0f;
    pw2_shot2d shot;
    for (const Row& r : rows) {
        // Set-up and clean-up are inside the loop so that each row starts from fresh module
        // arrays, not from the spike of the row before.
        pk::pw2_initial_variable(k, shot);
        pk::ttt_s.fill(0.0f);
        // The kernel adds the two tables, so with zeros on the source side this is the complete
        // two-way time.
        pk::ttt_g.fill(r.time);
        pk::pw2_mod_kernal(k.model2d.refl, k.km2d.wavelet_spectrum);
        // Every sample is checked, so a dropped time must leave the whole trace empty and a kept
        // one must not leak into its neighbours.
        for (i4 it = 1; it <= nt; ++it)
            EXPECT_NEAR(pk::trace(it), it == r.k ? 1.0f : 0.0f, 1e-5f) << "time " << r.time << " sample " << it;
        pk::finalize_variable();
    }
}

// The one-sided set-up divides the surface height by dz and the two-sided one by dx. DZ is made
// different from the x spacing so that the two rules give different rows.
TEST(SetUp, FirstRowsAndAngleLimit) {
    kmmod2d k;
    fx::make_kmmod2d(k, 8, 4, kD, kS, 20, kDt);
    k.model2d.DZ = 5.0f;
    const r4 topo[4] = {0.0f, 13.0f, 12.0f, -20.0f};  // /dz: 0, 2.6, 2.4, -4; /dx: 0, 1.3, 1.2, -2
    for (i4 ix = 1; ix <= 4; ++ix) k.km2d.topo(ix) = topo[ix - 1];
    k.km2d.IsTheta = true;
    k.km2d.THETA = 30.0f;
    pw1_shot2d s1;
    pk::pw1_initial_variable(k, s1);
    // The row is the nearest integer plus one: 2.6 gives 4, 2.4 gives 3 and -4 gives -3. A surface
    // above the window is kept as a negative row, not clipped to 1.
    EXPECT_EQ(pk::iz0(1), 1);
    EXPECT_EQ(pk::iz0(2), 4);
    EXPECT_EQ(pk::iz0(3), 3);
    EXPECT_EQ(pk::iz0(4), -3);
    // theta2 holds the squared sine of the limit: sin(30) is 0.5, squared 0.25.
    EXPECT_NEAR(pk::theta2, 0.25f, 1e-6f);
    // Both set-ups use the same module arrays, so the first must be released before the second
    // runs.
    pk::finalize_variable();
    pw2_shot2d s2;
    pk::pw2_initial_variable(k, s2);
    // Divided by dx, 1.3 and 1.2 both round to 1, so both columns start at row 2 where the
    // one-sided rule gave 4 and 3.
    EXPECT_EQ(pk::iz0(2), 2);
    EXPECT_EQ(pk::iz0(3), 2);
    // The two-sided family does not allocate the distance table, so its absence is part of the
    // check.
    EXPECT_FALSE(pk::dist_g.allocated());
    pk::finalize_variable();
    EXPECT_FALSE(pk::ttt_s.allocated());
}

TEST(AngleLimit, ModellingMeasuresNodeDepthWithDzMigrationWithDx) {
    // dz = 2 dx, THETA 30 (sin^2 = 0.25), receiver at the origin, node (3, 3)
    // at x = 20: modelling depth 40 gives 0.2 (in), migration depth 20 gives
    // 0.5 (out).  Unit wavelet, zero tables: everything lands on sample 1.
    const i4 nt = 8;
    kmmod2d k;
    fx::make_kmmod2d(k, 4, 4, kD, kS, nt, 1.0f);
    k.model2d.DZ = 2.0f * kD;
    k.km2d.NT_CONV = 2 * nt;
    k.km2d.wavelet_spectrum.allocate(nt + 1);
    for (i4 i = 1; i <= nt + 1; ++i) k.km2d.wavelet_spectrum(i) = kstr::c8(1.0f, 0.0f);
    k.km2d.IsTheta = true;
    k.km2d.THETA = 30.0f;
    k.model2d.refl(3, 3) = 1.0f;
    pw1_shot2d shot;
    // Nothing fills ttt_s or ttt_g after this call, so the test relies on set-up leaving them at
    // zero.
    pk::pw1_initial_variable(k, shot);
    module_km2d::dist_cal_2d(pk::dist_g, 4, 4, 2.0f * kD, kD, 0.0f, 0.0f);
    module_km2d::oblq_cal_2d(pk::dist_g, pk::oblq_g, 4, 4, 2.0f * kD);
    pk::pw1_mod_kernal_control(k.model2d.refl, k.km2d.wavelet_spectrum, 0.0f, 0.0f);
    // The expected spike is the obliquity over the square root of the distance at the one live
    // node, as the reflectivity, the wavelet and the time shift are all trivial here.
    const r4 w = pk::oblq_g(3, 3) / std::sqrt(pk::dist_g(3, 3));
    EXPECT_NEAR(pk::trace(1), w, 1e-6f);
    pk::trace.fill(0.0f);
    // A unit spike on sample 1 is what every node reads through the zero tables, so a zero in the
    // image can only come from the angle limit.
    pk::trace(1) = 1.0f;
    kstr::Array2<r4> img, illum;
    img.allocate(4, 4);
    illum.allocate(4, 4);
    pk::pw1_mig_kernal_control(img, true, illum, k.km2d.wavelet_spectrum, 0.0f, 0.0f);
    EXPECT_EQ(img(3, 3), 0.0f);
    // A node outside the limit must add nothing to the illumination either, otherwise dividing by
    // it later would weaken the image.
    EXPECT_EQ(illum(3, 3), 0.0f);
    EXPECT_NE(img(3, 2), 0.0f);  // x = 10, depth 20: 0.2, inside
    pk::finalize_variable();
}

// ---------------------------------------------------------------------------
// Illumination floors and empty gathers.

TEST(Illumination, EmptyGatherGivesZeroImageAndUnitIllumination) {
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    pw1_shot2d s1;
    make_pw1(s1, 0.0f, kNt);
    // The arrays stay allocated for 30 receivers; only the count is zero, so the driver has no
    // trace to loop over.
    s1.ng = 0;
    image2d img;
    make_image(img, true);
    // A stale value shows that one-sided migration resets the image instead of adding to it.
    img.image.fill(3.0f);
    pk::pw1km2d_mig(k, s1, img, "", "a", "b");
    for (r4 v : img.image) EXPECT_EQ(v, 0.0f);
    // The illumination sum is zero, which is below the floor and so becomes one. Dividing by it
    // leaves the image unchanged.
    for (r4 v : img.illum) EXPECT_EQ(v, 1.0f);
}

TEST(Illumination, TwoSidedOnlyFloorsWhatItHolds) {
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    pw2_shot2d s2;
    make_pw2(s2, 0.0f, kNt);
    image2d img;
    make_image(img, true);
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    // The floor is 1e-10 and is itself kept, while 9.9e-11 falls just below it and becomes one, as
    // does any negative value. A NaN passes through, because a comparison with NaN is false.
    img.illum(1, 1) = 1.0e-10f;
    img.illum(2, 1) = 9.9e-11f;
    img.illum(3, 1) = -2.0f;
    img.illum(4, 1) = nan;
    img.illum(5, 1) = 0.5f;
    pk::pw2km2d_mig(k, s2, img, "", "a", "b");
    EXPECT_EQ(img.illum(1, 1), 1.0e-10f);
    EXPECT_EQ(img.illum(2, 1), 1.0f);
    EXPECT_EQ(img.illum(3, 1), 1.0f);
    EXPECT_TRUE(std::isnan(img.illum(4, 1)));
    EXPECT_EQ(img.illum(5, 1), 0.5f);
    // This entry was never set: it is still zero after allocation and is floored. The two-sided
    // migration adds no illumination of its own.
    EXPECT_EQ(img.illum(6, 1), 1.0f);
}

// ---------------------------------------------------------------------------
// Trace data files and table files.

TEST(TraceFile, MigrationFromTheFileEqualsMigrationFromMemory) {
    const std::string file = kstr_test::temp_path("pwkm2d_traces", ".bin");
    {  // a longer file: its trailing bytes must survive the writes
        std::ofstream o(file, std::ios::binary);
        // Two traces longer than the gather: 32 * 1600 = 51200 bytes, of which the 30 traces cover
        // the first 48000.
        std::vector<char> junk(static_cast<std::size_t>(kNt) * 4 * (kNx / 2 + 2), 7);
        o.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    set_target(k, Target::diffractor);
    pw1_shot2d shot;
    make_pw1(shot, 20.0f, kNt);
    pk::pw1km2d_mod(k, shot, "", "a", "b");
    k.km2d.IsWriteData = true;
    pw1_shot2d shot_f;
    make_pw1(shot_f, 20.0f, kNt);
    // The same model and angle as the run in memory, so the file should receive exactly those
    // traces.
    pk::pw1km2d_mod(k, shot_f, file, "a", "b");
    for (r4 v : shot_f.data) EXPECT_EQ(v, 0.0f);  // the record's data is untouched
    const std::string bytes = kstr_test::slurp(file);
    // An unchanged length shows that writing opens the file in place rather than truncating it.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kNt) * 4 * (kNx / 2 + 2));
    // The file is a plain run of traces in receiver order, without headers or record marks, so it
    // can be compared with the array directly.
    EXPECT_EQ(std::memcmp(bytes.data(), shot.data.data(), static_cast<std::size_t>(kNt) * 4 * shot.ng), 0);
    EXPECT_EQ(bytes.back(), 7);

    image2d mem, fromfile;
    make_image(mem, true);
    make_image(fromfile, true);
    // The flags are switched one at a time, since the first migration must read from memory and
    // only the second from the file.
    k.km2d.IsWriteData = false;
    pk::pw1km2d_mig(k, shot, mem, "", "a", "b");
    k.km2d.IsReadData = true;
    // shot_f.data is still all zeros, so a matching image can only have come from the file.
    pk::pw1km2d_mig(k, shot_f, fromfile, file, "a", "b");
    EXPECT_EQ(std::memcmp(mem.image.data(), fromfile.image.data(), 4 * mem.image.size()), 0);
    EXPECT_EQ(std::memcmp(mem.illum.data(), fromfile.illum.data(), 4 * mem.illum.size()), 0);
    std::remove(file.c_str());
}

TEST(TraceFile, MissingRecordIsFatalNamingTheFile) {
    const std::string file = kstr_test::temp_path("pwkm2d_short", ".bin");
    // One record is 400 * 4 = 1600 bytes. The first read succeeds and the second finds nothing,
    // hence "record 2" in the message.
    kstr_test::spit(file, std::string(static_cast<std::size_t>(kNt) * 4, '\0'));  // one record of three
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    k.km2d.IsReadData = true;
    pw2_shot2d shot;
    make_pw2(shot, 0.0f, kNt);
    image2d img;
    make_image(img, false);
    kstr_test::expect_fatal_naming([&] { pk::pw2km2d_mig(k, shot, img, file, "a", "b"); }, file, "record 2");
    // Releases the module arrays whatever stage the refused call had reached, so the next test can
    // set up afresh.
    pk::finalize_variable();
    std::remove(file.c_str());
}

TEST(TableFile, NamesScalesAndShortFiles) {
    const std::string dir = kstr_test::temp_path("pwkm2d_tables", "");
    kmmod2d k;
    fx::make_kmmod2d(k, 3, 2, kD, kS, 10, kDt);
    // The trailing blanks must not stop the name from being recognised as the short format.
    k.km2d.DATA_FORMAT = "SHORT   ";
    // The coefficient is a power of ten to divide by: 1234 / 10^2 = 12.34.
    k.km2d.DATA_FORMAT_COE = 2.0f;
    pw2_shot2d shot;
    pk::pw2_initial_variable(k, shot);
    // Six nodes of two bytes each.
    std::string i2(12, '\0');
    const short v = 1234;
    for (int i = 0; i < 6; ++i) std::memcpy(&i2[2 * i], &v, 2);
    kstr_test::spit(dir + "pw2g:ttt_17.bin", i2);
    // The stem is cut at its first blank, then the id and ".bin" are added, which gives the file
    // name written above.
    pk::read_ttt(dir + "pw2g:ttt_ ignored", 17, pk::ttt_g);
    for (r4 t : pk::ttt_g) EXPECT_NEAR(t, 12.34f, 1e-5f);
    // Ten bytes are five of the six values, so the read has to fail and name the file.
    kstr_test::spit(dir + "short_3.bin", i2.substr(0, 10));
    kstr_test::expect_fatal_naming([&] { pk::read_ttt(dir + "short_", 3, pk::ttt_g); }, dir + "short_3.bin");
    pk::finalize_variable();
    // read_ttt has no access to k and uses what set-up stored in the module, so the format must be
    // changed before the next set-up.
    k.km2d.DATA_FORMAT = "short";  // lower case: float32
    pk::pw2_initial_variable(k, shot);
    // The coefficient is still stored, but the float values below must come back as 0.75,
    // unscaled.
    EXPECT_EQ(pk::dfor_coe, 2.0f);
    std::string f4(24, '\0');
    const float t = 0.75f;
    for (int i = 0; i < 6; ++i) std::memcpy(&f4[4 * i], &t, 4);
    kstr_test::spit(dir + "f_0.bin", f4);
    // Zero is accepted as an id and is written as the single digit 0.
    pk::read_ttt(dir + "f_", 0, pk::ttt_s);
    for (r4 x : pk::ttt_s) EXPECT_EQ(x, 0.75f);
    pk::finalize_variable();
    std::remove((dir + "pw2g:ttt_17.bin").c_str());
    std::remove((dir + "short_3.bin").c_str());
    std::remove((dir + "f_0.bin").c_str());
}

TEST(TableFile, ReadTablesFollowThePolicy) {
    // Receiver tables read from files (the plane wave computed) give the same
    // traces as tables computed in the run.
    const std::string dir = kstr_test::temp_path("pwkm2d_policy", "");
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    set_target(k, Target::diffractor);
    pw2_shot2d shot;
    make_pw2(shot, -20.0f, kNt);
    // Reference traces, with every table computed in the run.
    pk::pw2km2d_mod(k, shot, "", "x", "y");
    // Sets up again by hand, because calculate_pwttt needs an allocated ttt_g to write into.
    pk::pw2_initial_variable(k, shot);
    for (i4 ig = 1; ig <= 3; ++ig) {
        pk::calculate_pwttt(k.model2d.vel, pk::ttt_g, shot.theta_x2(ig), shot.xref_2(ig), shot.zp2(ig));
        std::string b(static_cast<std::size_t>(kNz) * kNx * 4, '\0');
        std::memcpy(b.data(), pk::ttt_g.data(), b.size());
        // Files are named by gid, not by position: g_21, g_22 and g_23.
        kstr_test::spit(dir + "g_" + std::to_string(shot.gid(ig)) + ".bin", b);
    }
    pk::finalize_variable();
    // This flag alone covers only the receiver side. There is no "nosuch_" file, so the run
    // succeeds only if the source plane wave is still computed.
    k.km2d.IsSaveTTT = true;
    pw2_shot2d shot_r;
    make_pw2(shot_r, -20.0f, kNt);
    pk::pw2km2d_mod(k, shot_r, "", dir + "nosuch_", dir + "g_");
    // A byte comparison is fair because the files hold the same float32 values the run would
    // compute.
    EXPECT_EQ(std::memcmp(shot.data.data(), shot_r.data.data(), 4 * shot.data.size()), 0);
    k.km2d.IsSaveBothTTT = true;  // now the source-side file is needed too
    kstr_test::expect_fatal_naming([&] { pk::pw2km2d_mod(k, shot_r, "", dir + "nosuch_", dir + "g_"); },
                                   dir + "nosuch_9.bin");
    pk::finalize_variable();
    for (i4 ig = 1; ig <= 3; ++ig) std::remove((dir + "g_" + std::to_string(shot.gid(ig)) + ".bin").c_str());
}

// ---------------------------------------------------------------------------
// Refusals at the edge.

TEST(Refusals, PlaneWaveStartRowOutsideTheWindow) {
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    pw1_shot2d s1;
    make_pw1(s1, 0.0f, kNt);
    s1.zp1 = -6.0f;  // row nint(-0.6) + 1 = 0
    kstr_test::expect_fatal_naming([&] { pk::pw1km2d_mod(k, s1, "", "a", "b"); }, "plane wave 5 starts at z0 = -6");
    pk::finalize_variable();
    // 395 / 10 = 39.5 rounds away from zero to 40, so the row is 41 in a window of 40.
    s1.zp1 = (kNz - 0.5f) * kD;  // row nz + 1
    kstr_test::expect_fatal_naming([&] { pk::pw1km2d_mod(k, s1, "", "a", "b"); }, "plane wave 5");
    pk::finalize_variable();
    pw2_shot2d s2;
    make_pw2(s2, 0.0f, kNt);
    // The source wave is valid, so it is the second receiver wave that is refused, and the message
    // must carry its gid 22.
    s2.zp2(2) = 1.0e4f;
    kstr_test::expect_fatal_naming([&] { pk::pw2km2d_mod(k, s2, "", "a", "b"); }, "plane wave 22 starts at z0");
    pk::finalize_variable();
}

TEST(Refusals, GatherDataTooSmall) {
    kmmod2d k;
    fx::make_kmmod2d(k, kNz, kNx, kD, kS, kNt, kDt);
    pw1_shot2d s1;
    // One sample short per trace: 399 where the model asks for 400.
    make_pw1(s1, 0.0f, kNt - 1);
    kstr_test::expect_fatal_naming([&] { pk::pw1km2d_mod(k, s1, "", "a", "b"); }, "data of gather 5");
    pk::finalize_variable();
}

}  // namespace
