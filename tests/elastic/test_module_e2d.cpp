#include "module_e2d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "elastic_fixture.hpp"
#include "kstr_stencil.hpp"
#include "test_support.hpp"

namespace {

using kstr::Array2;
using kstr::i4;
using kstr::r4;
using module_datatype::fdmod2d;
using module_datatype::shot2d;
using namespace elastic_test;

// ---------------------------------------------------------------------------
TEST(CalLambdaMu, ValuesAndMessage) {
    Array2<r4> vp, vs, den, lam, mu;
    for (Array2<r4>* g : {&vp, &vs, &den, &lam, &mu}) g->allocate(2, 2);
    vp.fill(2.0f);
    vs.fill(1.0f);
    den.fill(3.0f);
    vp(2, 2) = 1.0f;  // vp = vs: lambda = -den
    testing::internal::CaptureStdout();
    module_e2d::cal_lambda_mu(vp, vs, den, lam, mu);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Vp/Vs is phyiscally impossible\n");
    EXPECT_EQ(mu(1, 1), 3.0f);
    EXPECT_EQ(lam(1, 1), 6.0f);
    EXPECT_EQ(lam(2, 2), -3.0f);
}

// Kernels: on random arrays exactly the cells of each window change.
struct MaskCase {
    i4 order;
    bool fs;
    i4 npml;
};
class KernelMask : public testing::TestWithParam<MaskCase> {};

TEST_P(KernelMask, ExactlyTheWindowChanges) {
    const auto [order, fs, npml] = GetParam();
    const i4 nz = 20, nx = 22, m = (order - 20) / 2;
    std::mt19937 gen(7);
    std::uniform_real_distribution<r4> d(0.5f, 1.5f);
    std::vector<Array2<r4>> a(9);
    for (auto& g : a) {
        g.allocate(nz, nx);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) g(iz, ix) = d(gen);
    }
    std::vector<Array2<r4>> b;
    for (auto& g : a) b.push_back(g.clone());
    // 0 u, 1 w, 2 txx, 3 txz, 4 tzz, 5 temp, 6 alpha_vel / alpha_lambda, 7 alpha_mu
    module_e2d::e2d_abc_kernal_vel_working(a[0], a[1], a[2], a[3], a[4], a[5], a[6], nz, nx, order, fs, npml);
    module_e2d::e2d_abc_kernal_stress_working(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nz, nx, order, fs,
                                              npml);
    const i4 sp = fs ? npml : m + 1;
    struct Win {
        int f;
        i4 z1, z2, x1, x2;
    };
    const Win win[] = {{0, sp, nz - m + 1, m + 1, nx - m + 1}, {1, sp, nz - m, m, nx - m},
                       {2, sp, nz - m + 1, m, nx - m},         {4, sp, nz - m + 1, m, nx - m},
                       {3, sp, nz - m, m + 1, nx - m + 1}};
    for (const Win& wn : win)
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const bool in = iz >= wn.z1 && iz <= wn.z2 && ix >= wn.x1 && ix <= wn.x2;
                EXPECT_EQ(a[wn.f](iz, ix) != b[wn.f](iz, ix), in)
                    << "field " << wn.f << " cell " << iz << "," << ix << " order " << order;
            }
    EXPECT_EQ(module_e2d::sp, sp);
}

INSTANTIATE_TEST_SUITE_P(Orders, KernelMask,
                         testing::Values(MaskCase{22, false, 3}, MaskCase{24, false, 3}, MaskCase{26, false, 3},
                                         MaskCase{28, false, 3}, MaskCase{22, true, 3}, MaskCase{24, true, 4},
                                         MaskCase{26, true, 5}, MaskCase{28, true, 6}));

TEST(Kernel, Order24Orientation) {
    const i4 nz = 12, nx = 12;
    Array2<r4> u, w, txx, txz, tzz, temp, av, al, am;
    for (Array2<r4>* g : {&u, &w, &txx, &txz, &tzz, &temp, &av, &al, &am}) g->allocate(nz, nx);
    av.fill(1.0f);
    txx(6, 6) = 1.0f;
    tzz(6, 6) = 1.0f;
    module_e2d::e2d_abc_kernal_vel_working(u, w, txx, txz, tzz, temp, av, nz, nx, 24, false, 3);
    const r4 v[4] = {-0.041666668f, 1.125f, -1.125f, 0.041666668f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(u(6, 5 + k), v[k]);
        EXPECT_EQ(w(4 + k, 6), v[k]);
    }
    u.fill(0.0f);
    w.fill(0.0f);
    u(6, 6) = 1.0f;
    am.fill(1.0f);
    txx.fill(0.0f);
    tzz.fill(0.0f);
    module_e2d::e2d_abc_kernal_stress_working(u, w, txx, txz, tzz, temp, al, am, nz, nx, 24, false, 3);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(txx(6, 4 + k), 2.0f * v[k]);
        EXPECT_EQ(txz(4 + k, 6), v[k]);
        EXPECT_EQ(tzz(6, 4 + k), 0.0f);
    }
}

TEST(Kernel, UnsupportedOrderChangesNothing) {
    for (i4 order : {20, 30, 42}) {
        Array2<r4> u, w, t;
        for (Array2<r4>* g : {&u, &w, &t}) {
            g->allocate(10, 10);
            g->fill(1.0f);
        }
        module_e2d::e2d_abc_kernal_vel_working(u, w, t, t, t, t, t, 10, 10, order, false, 3);
        module_e2d::e2d_abc_kernal_stress_working(u, w, t, t, t, t, t, t, 10, 10, order, false, 3);
        for (i4 ix = 1; ix <= 10; ++ix)
            for (i4 iz = 1; iz <= 10; ++iz) EXPECT_EQ(u(iz, ix) + w(iz, ix) + t(iz, ix), 3.0f);
    }
}

// ---------------------------------------------------------------------------
// P below a vertical force, S at source depth: Delta r / Delta t of the peaks.
class Speeds : public testing::TestWithParam<i4> {};
TEST_P(Speeds, HomogeneousPAndS) {
    const r4 dx = 10.0f, vp = 2000.0f, vs = 1155.0f, dt = 0.001f;
    auto c = homogeneous(140, 140, 20, dx, vp, vs, 2000.0f, 520, dt, GetParam(), 12.0f);
    c.shot.xs(1) = 705.0f;
    c.shot.zs(1) = 305.0f;
    receivers(c.shot, {{705, 605}, {705, 905}, {905, 305}, {1105, 305}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    testing::internal::GetCapturedStdout();
    const double tp = peak_time(trace(c.shot.data_w, 2), dt) - peak_time(trace(c.shot.data_w, 1), dt);
    const double ts = peak_time(trace(c.shot.data_w, 4), dt) - peak_time(trace(c.shot.data_w, 3), dt);
    EXPECT_NEAR(300.0 / tp / vp, 1.0, 0.02) << "P speed " << 300.0 / tp;
    EXPECT_NEAR(200.0 / ts / vs, 1.0, 0.02) << "S speed " << 200.0 / ts;
    EXPECT_EQ(c.shot.data(1, 1), 0.0f);
}
INSTANTIATE_TEST_SUITE_P(Orders, Speeds, testing::Values(24, 26, 28));

// The surface ghost of an explosion has the opposite sign of the direct P.
TEST(FreeSurface, GhostPolarity) {
    const r4 dx = 10.0f, dt = 0.001f;
    auto c = homogeneous(100, 100, 20, dx, 2000.0f, 1155.0f, 2000.0f, 560, dt, 28, 20.0f);
    c.fd.fd2d.IsFS = true;
    c.fd.fd2d.SOURCE_TYPE = "P";
    c.fd.fd2d.DATA_TYPE = "p";
    c.shot.xs(1) = 505.0f;
    c.shot.zs(1) = 205.0f;
    receivers(c.shot, {{505, 605}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    testing::internal::GetCapturedStdout();
    // Direct P after 400 m, ghost after about 820 m (plus the wavelet delay 60 ms).
    const auto tr = trace(c.shot.data_p, 1);
    auto extreme = [&](int a, int b) {
        r4 best = 0;
        for (int k = a; k < b; ++k)
            if (std::fabs(tr[k]) > std::fabs(best)) best = tr[k];
        return best;
    };
    const r4 direct = extreme(200, 330), ghost = extreme(430, 540);
    EXPECT_GT(std::fabs(ghost), 0.2f * std::fabs(direct));
    EXPECT_LT(direct * ghost, 0.0f) << direct << " " << ghost;
}

// Order 24 with the free surface stays bounded once waves reach the frames.
TEST(FreeSurface, Order24LongRunBounded) {
    const r4 dx = 10.0f, dt = 0.002f;
    auto c = homogeneous(60, 60, 10, dx, 2000.0f, 800.0f, 2000.0f, 2000, dt, 24, 20.0f);
    c.fd.fd2d.IsFS = true;
    c.shot.xs(1) = 300.0f;
    c.shot.zs(1) = 50.0f;
    receivers(c.shot, {{300, 0}, {105, 0}, {505, 100}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    testing::internal::GetCapturedStdout();
    r4 early = 0, late = 0;
    for (i4 ig = 1; ig <= 3; ++ig)
        for (i4 k = 1; k <= 2000; ++k) {
            const r4 a = std::fabs(c.shot.data_w(k, ig));
            ASSERT_TRUE(std::isfinite(a));
            if (k <= 1000) early = std::max(early, a);
            else late = std::max(late, a);
        }
    EXPECT_LT(late, 0.25f * early) << early << " " << late;
}

// Rayleigh wave of a vertical force at the surface, lambda = mu: the surface's
// half-cell offset between tau_zz and tau_xz makes it slow by about
// 0.85 dx / lambda_R against 0.919 vs; halving dx about halves the error.
class Rayleigh : public testing::TestWithParam<i4> {};
TEST_P(Rayleigh, SpeedAndConvergence) {
    const r4 vs = 1000.0f, vp = 1732.0508f, f = 919.4f / 350.0f;
    double speed[3];
    for (int pass = 0; pass < 3; ++pass) {
        const i4 ref = pass == 1 ? 2 : 1;
        const r4 dx = 10.0f / ref, dt = 0.002f / ref;
        auto c = homogeneous(45 * ref, 230 * ref, 20 * ref, dx, vp, vs, 2000.0f, 1150 * ref, dt, GetParam(), f);
        c.fd.fd2d.IsFS = pass < 2;
        c.shot.xs(1) = 300.0f;
        c.shot.zs(1) = 0.0f;
        receivers(c.shot, {{1000, 0}, {1700, 0}});
        testing::internal::CaptureStdout();
        module_e2d::modeling(c.fd, c.shot, "", "", "");
        testing::internal::GetCapturedStdout();
        speed[pass] = 700.0 / xcorr_delay(trace(c.shot.data_w, 1), trace(c.shot.data_w, 2), dt) / vs;
    }
    RecordProperty("speeds", std::to_string(speed[0]) + " " + std::to_string(speed[1]) + " " + std::to_string(speed[2]));
    EXPECT_GT(speed[0], 0.88);
    EXPECT_LT(speed[0], 0.93);
    const double ratio = (0.919 - speed[0]) / (0.919 - speed[1]);
    EXPECT_GT(ratio, 1.5) << speed[0] << " " << speed[1];
    EXPECT_LT(ratio, 2.7) << speed[0] << " " << speed[1];
    EXPECT_NEAR(speed[2], 1.0, 0.03) << "without the free surface";
}
INSTANTIATE_TEST_SUITE_P(Orders, Rayleigh, testing::Values(22, 24));

// ---------------------------------------------------------------------------
// Free surface over a thin low-ratio layer: three interior rows (and the frame
// above) of vp 2000 and vs/vp `ratio` over vp 2500, vs 1425, Courant 0.5 at
// vp 2500.  At vs/vp 0.30 order 28 grows along the surface (about e-fold per
// 200 steps here) and the run ends near step 3000; order 22, vs/vp 0.58, or
// no free surface stay bounded.  A wavelet delayed by `delay` steps moves the
// first arrivals with it.
struct SurfaceCase {
    r4 ratio;
    i4 order;
    bool fs;
    i4 delay;
    bool warn, stop;
};
class SurfaceGrowth : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceGrowth, WarningAndEarlyStop) {
    const SurfaceCase sc = GetParam();
    const i4 npml = 10, nt = 4000;
    const r4 dx = 10.0f, dt = 0.5f * dx / 2500.0f;
    auto c = homogeneous(40, 60, npml, dx, 2500.0f, 1425.0f, 2000.0f, nt, dt, sc.order, 15.0f);
    auto& md = c.fd.model2d;
    for (i4 ix = 1; ix <= md.vp.size(2); ++ix)
        for (i4 iz = 1; iz <= npml + 3; ++iz) {
            md.vp(iz, ix) = 2000.0f;
            md.vs(iz, ix) = 2000.0f * sc.ratio;
        }
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    auto& wl = c.fd.source.wavelet;
    for (i4 it = nt; it >= 1; --it) wl(it) = it > sc.delay ? wl(it - sc.delay) : 0.0f;
    c.fd.fd2d.IsFS = sc.fs;
    c.shot.xs(1) = 300.0f;
    c.shot.zs(1) = 50.0f;
    receivers(c.shot, {{200, 0}, {450, 100}});
    module_e2d::fs_warned = false;
    std::string message;
    testing::internal::CaptureStdout();
    const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    try {
        module_e2d::modeling(c.fd, c.shot, "", "", "");
    } catch (const kstr::fatal_error& e) {
        message = e.what();
    }
    kstr::set_fatal_handler(old);
    // A second gather of the same process is not warned again.
    const bool warned_once = module_e2d::fs_warned;
    module_e2d::initial_variable(c.fd, c.shot);
    module_e2d::fs.release();
    const std::string out = testing::internal::GetCapturedStdout();
    const auto count = [&](const std::string& t) {
        std::size_t n = 0;
        for (std::size_t at = out.find(t); at != std::string::npos; at = out.find(t, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("WARNING: module_e2d"), sc.warn ? 1u : 0u) << out;
    EXPECT_EQ(warned_once, sc.warn);
    if (sc.warn) {
        EXPECT_EQ(count("vs/vp is 0.30"), 1u) << out;
        EXPECT_EQ(count("FD_ORDER " + std::to_string(sc.order)), 1u) << out;
        EXPECT_EQ(count("use FD_ORDER 22, or a thicker low-ratio layer below the surface"), 1u) << out;
    }
    if (!sc.stop) {
        EXPECT_EQ(message, "");
        for (i4 k = 1; k <= nt; ++k) ASSERT_TRUE(std::isfinite(c.shot.data_w(k, 1)));
        return;
    }
    // The growth, not a receiver's non-finite sample, ends the run: at a
    // multiple of 100 steps, in rows that hold the surface row npml.
    ASSERT_NE(message.find("the wavefield grew to"), std::string::npos) << message;
    int step = 0, top = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(message.c_str() + message.find("at step "), "at step %d", &step), 1) << message;
    ASSERT_EQ(std::sscanf(message.c_str() + message.find("in rows "), "in rows %d to %d", &top, &bottom), 2)
        << message;
    EXPECT_EQ(step % 100, 0);
    EXPECT_GT(step, 1000);
    EXPECT_LT(step, nt);
    EXPECT_LE(top, npml);
    EXPECT_GE(bottom, npml);
    EXPECT_NE(message.find("the free surface is row 10"), std::string::npos) << message;
    EXPECT_NE(message.find("FD_ORDER 22"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceGrowth,
    testing::Values(SurfaceCase{0.30f, 28, true, 0, true, true}, SurfaceCase{0.30f, 22, true, 0, false, false},
                    SurfaceCase{0.30f, 28, false, 0, false, false}, SurfaceCase{0.58f, 22, true, 0, false, false},
                    SurfaceCase{0.58f, 24, true, 0, false, false}, SurfaceCase{0.58f, 26, true, 0, false, false},
                    SurfaceCase{0.58f, 28, true, 0, false, false}, SurfaceCase{0.58f, 28, true, 1500, false, false},
                    SurfaceCase{0.58f, 28, false, 1500, false, false}));

// ---------------------------------------------------------------------------
// A missing trace file is created; an existing, longer one is written in
// place and keeps the bytes past the last record.
TEST(Modeling, TraceFilesMatchMemoryAndAreNotTruncated) {
    auto c = homogeneous(20, 20, 5, 10.0f, 2000.0f, 1155.0f, 2000.0f, 30, 0.001f, 24, 30.0f);
    c.shot.dt = 0.002f;
    c.shot.nt = 15;
    c.fd.fd2d.DATA_TYPE = "uw";
    c.shot.xs(1) = 100.0f;
    c.shot.zs(1) = 100.0f;
    receivers(c.shot, {{120, 120}, {150, 60}, {40, 170}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    const std::string fu = kstr_test::temp_path("e2d", "u"), fw = kstr_test::temp_path("e2d", "w");
    std::remove(fu.c_str());
    kstr_test::spit(fw, std::string(1000, 'x'));  // an older, longer file
    c.fd.fd2d.IsWriteData = true;
    module_e2d::modeling(c.fd, c.shot, fu + "   ", fw, "");
    testing::internal::GetCapturedStdout();
    const std::string bu = kstr_test::slurp(fu), bw = kstr_test::slurp(fw);
    ASSERT_EQ(bu.size(), 3u * 15u * 4u);
    ASSERT_EQ(bw.size(), 1000u);
    EXPECT_EQ(bw.substr(bu.size()), std::string(1000 - bu.size(), 'x'));
    for (i4 ig = 1; ig <= 3; ++ig)
        for (i4 k = 1; k <= 15; ++k) {
            r4 a, b;
            std::memcpy(&a, bu.data() + ((ig - 1) * 15 + k - 1) * 4, 4);
            std::memcpy(&b, bw.data() + ((ig - 1) * 15 + k - 1) * 4, 4);
            EXPECT_EQ(a, c.shot.data_u(k, ig));
            EXPECT_EQ(b, c.shot.data_w(k, ig));
        }
}

// A trace file that cannot be opened (here a directory) ends the run naming it.
TEST(Modeling, TraceFileThatCannotBeOpenedIsNamed) {
    auto c = homogeneous(12, 12, 4, 10.0f, 2000.0f, 1155.0f, 2000.0f, 10, 0.001f, 24, 30.0f);
    c.shot.xs(1) = 50.0f;
    c.shot.zs(1) = 50.0f;
    receivers(c.shot, {{10, 10}});
    c.fd.fd2d.IsWriteData = true;
    const std::string dir = testing::TempDir() + ".";
    testing::internal::CaptureStdout();
    kstr_test::expect_fatal_naming([&] { module_e2d::modeling(c.fd, c.shot, "", dir, ""); },
                                   "cannot open the trace file " + dir);
    testing::internal::GetCapturedStdout();
}

TEST(Modeling, TwoCallsAgreeAndFpStoresInterior) {
    auto c = homogeneous(16, 18, 4, 10.0f, 2000.0f, 1155.0f, 2000.0f, 20, 0.001f, 26, 30.0f);
    c.shot.xs(1) = 80.0f;
    c.shot.zs(1) = 60.0f;
    receivers(c.shot, {{100, 100}, {30, 20}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    auto first = c.shot.data_w.clone();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    module_datatype::wfstore2d wfs;
    wfs.wf_w.allocate(20, 16, 18);
    module_e2d::modeling_fp(c.fd, c.shot, wfs);
    testing::internal::GetCapturedStdout();
    for (i4 ig = 1; ig <= 2; ++ig)
        for (i4 k = 1; k <= 20; ++k) {
            EXPECT_EQ(first(k, ig), c.shot.data_w(k, ig));
            // receiver 1 at cell (4+1+10, 4+1+10) = interior (11, 11)
            if (ig == 1) {
                EXPECT_EQ(wfs.wf_w(k, 11, 11), first(k, 1));
            }
        }
}

TEST(Modeling, GuardsNameTheGatherAndTrace) {
    struct G {
        const char* what;
        void (*edit)(Case2d&);
        const char* name;
    };
    const G cases[] = {
        {"interval", [](Case2d& c) { c.shot.dt = 0.0004f; }, "recording interval"},
        {"samples", [](Case2d& c) { c.shot.nt = 5; }, "samples per trace"},
        {"thin frame", [](Case2d& c) { c.fd.fd2d.IsFS = true; c.fd.fd2d.FD_ORDER = 28; }, "NPML"},
        // Without the free surface too: a frame as wide as the stencil absorbs nothing.
        {"frame at the stencil reach", [](Case2d& c) { c.fd.fd2d.FD_ORDER = 28; },
         "the absorbing frame needs NPML >= 5"},
        {"receiver", [](Case2d& c) { c.shot.xg(2) = 900.0f; }, "trace 2"},
        {"source S", [](Case2d& c) { c.fd.fd2d.SOURCE_TYPE = "S"; c.shot.xs(1) = 159.0f; c.shot.zs(1) = -40.0f; },
         "\"S\" source"},
        {"source", [](Case2d& c) { c.shot.zs(1) = -200.0f; }, "source cell"},
        {"order", [](Case2d& c) { c.fd.fd2d.FD_ORDER = 42; }, "FD_ORDER = 42"},
        {"gather", [](Case2d& c) { c.shot.data_w.release(); }, "data_w"},
    };
    for (const G& g : cases) {
        auto c = homogeneous(12, 12, 4, 10.0f, 2000.0f, 1155.0f, 2000.0f, 10, 0.001f, 24, 30.0f);
        c.shot.sid.allocate(1);
        c.shot.sid(1) = 17;
        c.shot.xs(1) = 50.0f;
        c.shot.zs(1) = 50.0f;
        receivers(c.shot, {{10, 10}, {20, 20}});
        g.edit(c);
        testing::internal::CaptureStdout();
        kstr_test::expect_fatal_naming([&] { module_e2d::modeling(c.fd, c.shot, "", "", ""); }, g.name, g.what);
        kstr_test::expect_fatal_naming([&] { module_e2d::modeling(c.fd, c.shot, "", "", ""); }, "source id 17",
                                       g.what);
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
