#include "module_e2d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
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
void PrintTo(const MaskCase& c, std::ostream* os) { *os << case_name(c.order, c.fs) << " npml " << c.npml; }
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
                                         MaskCase{26, true, 5}, MaskCase{28, true, 6}),
                         [](const testing::TestParamInfo<MaskCase>& i) {
                             return case_name(i.param.order, i.param.fs) + "_npml" + std::to_string(i.param.npml);
                         });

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
INSTANTIATE_TEST_SUITE_P(Orders, Speeds, testing::Values(24, 26, 28), order_name);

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

// Rayleigh wave of a vertical force at the surface, lambda = mu (0.919 vs).
// Order 22: the half-cell offset between tau_zz = 0 and tau_xz = 0 makes it
// slow by about 0.85 dx / lambda_R; halving dx about halves the error.
// Orders 24 to 28 (both on the surface row): within 0.5% at 35 and at 70
// cells per Rayleigh wavelength.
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
    EXPECT_NEAR(speed[2], 1.0, 0.03) << "without the free surface";
    if (GetParam() > 22) {
        EXPECT_NEAR(speed[0], 0.919, 0.005) << speed[0] << " " << speed[1];
        EXPECT_NEAR(speed[1], 0.919, 0.005) << speed[0] << " " << speed[1];
        return;
    }
    EXPECT_GT(speed[0], 0.88);
    EXPECT_LT(speed[0], 0.93);
    const double ratio = (0.919 - speed[0]) / (0.919 - speed[1]);
    EXPECT_GT(ratio, 1.5) << speed[0] << " " << speed[1];
    EXPECT_LT(ratio, 2.7) << speed[0] << " " << speed[1];
}
INSTANTIATE_TEST_SUITE_P(Orders, Rayleigh, testing::Values(22, 24, 26, 28), order_name);

// ---------------------------------------------------------------------------
// Growth watch.  Free surface over a thin layer: three interior rows (and the
// frame above) of vp 2000 and vs/vp `ratio` over vp 2500, vs 1425, DT at
// `dt_scale` times Courant 0.5 at vp 2500 (1.1 is the bulk limit of order 28).
// Low vs/vp at the surface stays bounded, warns of nothing, and the watch
// changes no value.  A DT past the limit grows fast enough to end the run
// inside the first arrivals.  A wavelet delayed by `delay` steps moves the
// first arrivals with it; a long tail (2e-3 of the peak times sin(2 pi 5 t)
// over the record) leaves the window where it was.
enum class Stop { none, time_step };
struct SurfaceCase {
    r4 ratio;
    i4 order;
    bool fs;
    i4 delay = 0;
    Stop stop = Stop::none;
    i4 first = 0, last = 0;  // steps between which the run ends
    bool tail = false;
    double dt_scale = 1.0;
    r4 zs = 50.0f;
    i4 nt = 4000;
    bool fp = false;     // modeling_fp instead of modeling
    bool early = false;  // ends inside the first arrivals
    r4 scale = 1.0f;     // of the wavelet
};

std::string surface_case_name(const testing::TestParamInfo<SurfaceCase>& info) {
    const SurfaceCase& c = info.param;
    char r[16];
    std::snprintf(r, sizeof r, "%04d", static_cast<int>(std::lround(c.ratio * 10000.0f)));
    std::string n = kstr::text("order", c.order, "_vsvp0p", r, c.fs ? "_surface" : "_nosurface");
    if (c.delay) n += kstr::text("_delay", c.delay);
    if (c.tail) n += "_tail";
    if (c.dt_scale != 1.0) n += kstr::text("_dt", static_cast<int>(std::lround(c.dt_scale * 100.0)));
    if (c.zs != 50.0f) n += kstr::text("_depth", static_cast<int>(c.zs));
    if (c.fp) n += "_fp";
    if (c.scale != 1.0f) n += kstr::text("_scale1e", static_cast<int>(std::lround(std::log10(c.scale))));
    return n;
}

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << surface_case_name(testing::TestParamInfo<SurfaceCase>(c, 0));
}

Case2d surface_case(const SurfaceCase& sc, r4 dt) {
    const i4 npml = 10;
    auto c = homogeneous(40, 60, npml, 10.0f, 2500.0f, 1425.0f, 2000.0f, sc.nt, dt, sc.order, 15.0f);
    auto& md = c.fd.model2d;
    for (i4 ix = 1; ix <= md.vp.size(2); ++ix)
        for (i4 iz = 1; iz <= npml + 3; ++iz) {
            md.vp(iz, ix) = 2000.0f;
            md.vs(iz, ix) = 2000.0f * sc.ratio;
        }
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    auto& wl = c.fd.source.wavelet;
    for (i4 it = sc.nt; it >= 1; --it) wl(it) = it > sc.delay ? wl(it - sc.delay) : 0.0f;
    for (i4 it = 1; it <= sc.nt; ++it) wl(it) *= sc.scale;
    if (sc.tail)
        for (i4 it = 1; it <= sc.nt; ++it)
            wl(it) += 2.0e-3f * static_cast<r4>(std::sin(2.0 * M_PI * 5.0 * (it - 1) * dt));
    c.fd.fd2d.IsFS = sc.fs;
    c.shot.xs(1) = 300.0f;
    c.shot.zs(1) = sc.zs;
    receivers(c.shot, {{200, 0}, {450, 100}});
    return c;
}

// The drivers' step loop without the watch: the same calls, recording w.
Array2<r4> plain_traces(const Case2d& c) {
    namespace e = module_e2d;
    e::initial_variable(c.fd, c.shot);
    e::setup_source_receiver(c.shot);
    for (Array2<r4>* a : {&e::u, &e::w, &e::tau_xx, &e::tau_zz, &e::tau_xz}) a->allocate(e::nz_pml, e::nx_pml);
    Array2<r4> data;
    data.allocate(c.shot.nt, c.shot.ng);
    for (i4 it = 1; it <= e::nt; ++it) {
        e::add_source_w(c.fd.source.wavelet(it), e::w);
        e::e2d_abc_kernal_vel_working(e::u, e::w, e::tau_xx, e::tau_xz, e::tau_zz, e::temp, e::alpha_vel, e::nz_pml,
                                      e::nx_pml, e::fd_order, e::isfs, e::npml);
        if (e::isfs) e::add_fs_vel();
        e::e2d_abc_kernal_stress_working(e::u, e::w, e::tau_xx, e::tau_xz, e::tau_zz, e::temp, e::alpha_lambda,
                                         e::alpha_mu, e::nz_pml, e::nx_pml, e::fd_order, e::isfs, e::npml);
        if (e::isfs) e::add_fs_stress();
        e::store_data_w(e::w, data, c.shot.ng, it);
    }
    e::finalize_variable();
    for (Array2<r4>* a : {&e::u, &e::w, &e::tau_xx, &e::tau_zz, &e::tau_xz}) a->release();
    return data;
}

// Runs the driver of the case; returns the fatal message ("" when it ended).
std::string run_case(Case2d& c, bool fp) {
    std::string message;
    const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    try {
        if (fp) {
            module_datatype::wfstore2d wfs;
            wfs.wf_w.allocate(c.fd.fd2d.NT, c.fd.model2d.NZ, c.fd.model2d.NX);
            module_e2d::modeling_fp(c.fd, c.shot, wfs);
        } else {
            module_e2d::modeling(c.fd, c.shot, "", "", "");
        }
    } catch (const kstr::fatal_error& e) {
        message = e.what();
    }
    kstr::set_fatal_handler(old);
    return message;
}

int number_after(const std::string& m, const std::string& key) {
    const std::size_t at = m.find(key);
    return at == std::string::npos ? -1 : std::atoi(m.c_str() + at + key.size());
}

class SurfaceGrowth : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceGrowth, BoundedOrStoppedInTime) {
    const SurfaceCase sc = GetParam();
    const r4 dt = static_cast<r4>(sc.dt_scale * 0.5 * 10.0 / 2500.0);
    auto c = surface_case(sc, dt);
    testing::internal::CaptureStdout();
    const std::string message = run_case(c, sc.fp);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    if (sc.stop == Stop::none) {
        EXPECT_EQ(message, "");
        for (i4 k = 1; k <= sc.nt; ++k) ASSERT_TRUE(std::isfinite(c.shot.data_w(k, 1)));
        // The watch changes no value: the same loop without it gives the same bits.
        testing::internal::CaptureStdout();
        const Array2<r4> plain = plain_traces(c);
        testing::internal::GetCapturedStdout();
        for (i4 ig = 1; ig <= c.shot.ng; ++ig)
            for (i4 k = 1; k <= sc.nt; ++k) ASSERT_EQ(plain(k, ig), c.shot.data_w(k, ig)) << k << " " << ig;
        return;
    }
    // The watch, not a receiver's non-finite sample, ends the run, at the
    // expected step, naming the rows and the remedy that fits.
    ASSERT_NE(message, "") << "the run was not stopped";
    ASSERT_EQ(message.find("at trace"), std::string::npos) << message;
    const bool grew = message.find("the wavefield grew to") != std::string::npos;
    const bool not_finite = message.find("the wavefield is not finite at step") != std::string::npos;
    ASSERT_TRUE(grew || not_finite) << message;
    // A field beyond the 32-bit range is named as such.
    if (sc.scale > 1.0e30f) {
        EXPECT_TRUE(not_finite) << message;
    }
    EXPECT_EQ(message.find("its source has injected so far") != std::string::npos, sc.early) << message;
    const int step = number_after(message, "at step ");
    EXPECT_GE(step, sc.first) << message;
    EXPECT_LE(step, sc.last) << message;
    // The first arrivals end after a bounded time, whatever the wavelet's tail.
    if (const int window = number_after(message, "over the first arrivals (steps 1 to "); window >= 0) {
        EXPECT_LT(window, 400 + sc.delay) << message;
    }
    int top = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(message.c_str() + message.find("in rows "), "in rows %d to %d", &top, &bottom), 2)
        << message;
    if (sc.fs) {
        EXPECT_NE(message.find("(the free surface is row 10)"), std::string::npos) << message;
    }
    switch (sc.stop) {
        case Stop::time_step: {
            EXPECT_EQ(message.find("Poisson"), std::string::npos) << message;
            const std::size_t at = message.find(": use DT ");
            ASSERT_NE(at, std::string::npos) << message;
            EXPECT_NE(message.find("above the stable step"), std::string::npos) << message;
            // The time step named is one the run can take (a wavelet at the
            // edge of the 32-bit range overflows at any step).
            const r4 fix = std::strtof(message.c_str() + at + 9, nullptr);
            EXPECT_LT(fix, dt);
            EXPECT_GT(fix, 0.8f * 1.1f * dt / static_cast<r4>(sc.dt_scale)) << message;  // 0.8 of the bulk limit
            if (sc.scale != 1.0f) break;
            auto again = surface_case(sc, fix);
            testing::internal::CaptureStdout();
            const std::string rerun = run_case(again, sc.fp);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(rerun, "") << "at DT " << fix;
            break;
        }
        default:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceGrowth,
    testing::Values(
        // Low vs/vp at the surface is bounded at every order, also either side
        // of Poisson's ratio 0.45 (vs/vp 0.30151) and at 0.49 (0.14).
        SurfaceCase{0.30f, 28, true}, SurfaceCase{0.30f, 22, true}, SurfaceCase{0.30f, 28, false},
        SurfaceCase{0.58f, 22, true}, SurfaceCase{0.58f, 24, true}, SurfaceCase{0.58f, 26, true},
        SurfaceCase{0.58f, 28, true}, SurfaceCase{0.58f, 28, true, 1500}, SurfaceCase{0.58f, 28, false, 1500},
        SurfaceCase{.ratio = 0.3014f, .order = 28, .fs = true}, SurfaceCase{.ratio = 0.3016f, .order = 24, .fs = true},
        // A long tail of the wavelet.
        SurfaceCase{.ratio = 0.30f, .order = 28, .fs = true, .tail = true},
        SurfaceCase{.ratio = 0.58f, .order = 28, .fs = true, .tail = true},
        SurfaceCase{.ratio = 0.14f, .order = 28, .fs = true, .zs = 300.0f},
        SurfaceCase{.ratio = 0.14f, .order = 26, .fs = true, .tail = true, .zs = 300.0f},
        // A time step past the limit.
        SurfaceCase{.ratio = 0.58f, .order = 28, .fs = true, .stop = Stop::time_step, .first = 20, .last = 400,
                    .dt_scale = 1.1, .early = true},
        SurfaceCase{.ratio = 0.14f, .order = 28, .fs = true, .stop = Stop::time_step, .first = 20, .last = 400,
                    .dt_scale = 1.1},
        SurfaceCase{.ratio = 0.58f, .order = 28, .fs = false, .stop = Stop::time_step, .first = 5, .last = 100,
                    .dt_scale = 1.5, .zs = 300.0f, .nt = 300, .fp = true, .early = true},
        // A field that overflows between two looks is a stop naming the step.
        SurfaceCase{.ratio = 0.58f, .order = 28, .fs = false, .stop = Stop::time_step, .first = 5, .last = 100,
                    .dt_scale = 1.5, .zs = 300.0f, .nt = 300, .fp = true, .scale = 1.0e36f}),
    surface_case_name);

// ---------------------------------------------------------------------------
// Near-surface models with the free surface and the absorbing frame, long
// records: a 40 by 60 window of 10 m cells (frame 10) of vp 3000, vs 1700,
// density 2300 under
// - a top layer of `rows` rows of vp 1800 and Poisson's ratio `nu`;
// - one cell of vp 1800, vs 252 at interior cell (`z`, `x`);
// - a soft block (vs 252) of interior rows z..z+9, columns x..x+29, away from
//   the surface;
// - a block of vs = 0 (rows z..z+4, columns x..x+4);
// DT 1 ms (0.55 of the bulk limit of order 28), a 10 Hz vertical force at
// 26 m depth, receivers along the surface, 6000 steps.  A passive model
// cannot gain energy: the run ends, and the largest |w| of the record's last
// quarter stays below 1.5 times that of its second (trapped waves in a soft
// layer or body decay slowly, a vortex in a vs = 0 block stays; a growing
// surface mode, as stress imaging at orders 26 and 28 gives here, exceeds it
// 2 to 20 times).  With `dt_scale` above the stable step the run stops
// instead, naming a DT which then runs to the end on the same model.
enum class Body { layer, cell, block, hole };
struct NearSurface {
    Body body;
    i4 order;
    r4 nu = 0.25f;
    i4 rows = 3, z = 0, x = 0;
    double dt_scale = 1.0;
};

std::string near_surface_name(const testing::TestParamInfo<NearSurface>& info) {
    const NearSurface& c = info.param;
    std::string n = kstr::text("order", c.order, "_");
    switch (c.body) {
        case Body::layer:
            n += kstr::text("layer", c.rows, "_nu", static_cast<int>(std::lround(c.nu * 1000.0f)));
            break;
        case Body::cell: n += kstr::text("slowcell_z", c.z, "_x", c.x); break;
        case Body::block: n += kstr::text("softblock_z", c.z, "_x", c.x); break;
        case Body::hole: n += kstr::text("vs0_z", c.z, "_x", c.x); break;
    }
    if (c.dt_scale != 1.0) n += kstr::text("_dt", static_cast<int>(std::lround(c.dt_scale * 100.0)));
    return n;
}
void PrintTo(const NearSurface& c, std::ostream* os) {
    *os << near_surface_name(testing::TestParamInfo<NearSurface>(c, 0));
}

constexpr i4 ns_nz = 40, ns_nx = 60, ns_npml = 10, ns_nt = 6000;

Case2d near_surface_model(const NearSurface& c, r4 dt) {
    auto m = homogeneous(ns_nz, ns_nx, ns_npml, 10.0f, 3000.0f, 1700.0f, 2300.0f, ns_nt, dt, c.order, 10.0f);
    auto& md = m.fd.model2d;
    const r4 vs_layer = 1800.0f * static_cast<r4>(std::sqrt((1.0 - 2.0 * c.nu) / (2.0 - 2.0 * c.nu)));
    for (i4 ix = 1; ix <= md.vp.size(2); ++ix)
        for (i4 iz = 1; iz <= md.vp.size(1); ++iz) {
            const i4 z = iz - ns_npml, x = ix - ns_npml;  // interior cell, the surface above z = 1
            r4 &vp = md.vp(iz, ix), &vs = md.vs(iz, ix);
            switch (c.body) {
                case Body::layer:
                    if (z <= c.rows) vp = 1800.0f, vs = vs_layer;
                    break;
                case Body::cell:
                    if (z == c.z && x == c.x) vp = 1800.0f, vs = 252.0f;
                    break;
                case Body::block:
                    if (z >= c.z && z < c.z + 10 && x >= c.x && x < c.x + 30) vs = 252.0f;
                    break;
                case Body::hole:
                    if (z >= c.z && z < c.z + 5 && x >= c.x && x < c.x + 5) vs = 0.0f;
                    break;
            }
        }
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    m.fd.fd2d.IsFS = true;
    m.shot.xs(1) = 255.0f;
    m.shot.zs(1) = 26.0f;
    std::vector<std::pair<r4, r4>> at;
    for (i4 k = 0; k < 6; ++k) at.push_back({50.0f + 100.0f * k, 1.0f});
    receivers(m.shot, at);
    return m;
}

// Largest |w| over all receivers in the steps after `from` over that in the
// steps between `back` and `from`.
double late_over_early(const Case2d& m, i4 back, i4 from) {
    double early = 0.0, late = 0.0;
    for (i4 ig = 1; ig <= m.shot.ng; ++ig)
        for (i4 k = back + 1; k <= ns_nt; ++k) {
            const double a = std::fabs(m.shot.data_w(k, ig));
            if (k <= from) early = std::max(early, a);
            else late = std::max(late, a);
        }
    return late / early;
}

class NearSurfaceModels : public testing::TestWithParam<NearSurface> {};

TEST_P(NearSurfaceModels, StableOrStoppedWithARunnableStep) {
    const NearSurface c = GetParam();
    const r4 dt = static_cast<r4>(0.001 * c.dt_scale);
    auto m = near_surface_model(c, dt);
    testing::internal::CaptureStdout();
    std::string message = run_case(m, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    r4 run_dt = dt;
    if (c.dt_scale != 1.0) {
        ASSERT_NE(message, "") << "a DT above the stable step ran to the end";
        const std::size_t at = message.find(": use DT ");
        ASSERT_NE(at, std::string::npos) << message;
        run_dt = std::strtof(message.c_str() + at + 9, nullptr);
        ASSERT_LT(run_dt, dt) << message;
        ASSERT_GT(run_dt, 0.5f * dt) << message;
        m = near_surface_model(c, run_dt);
        testing::internal::CaptureStdout();
        message = run_case(m, false);
        testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(message, "") << "at DT " << run_dt;
    for (i4 ig = 1; ig <= m.shot.ng; ++ig)
        for (i4 k = 1; k <= ns_nt; ++k) ASSERT_TRUE(std::isfinite(m.shot.data_w(k, ig))) << k << " " << ig;
    // The record's last quarter against its second: a passive model loses
    // energy, a growing mode gains.
    const double ratio = late_over_early(m, ns_nt / 4, 3 * ns_nt / 4);
    RecordProperty("late_over_early", std::to_string(ratio));
    EXPECT_LT(ratio, 1.5) << "at DT " << run_dt;
}

std::vector<NearSurface> near_surface_family() {
    std::vector<NearSurface> v;
    for (const i4 order : {22, 24, 26, 28}) {
        for (const i4 rows : {2, 3})
            for (const r4 nu : {0.25f, 0.35f, 0.42f, 0.449f, 0.47f, 0.49f})
                v.push_back({.body = Body::layer, .order = order, .nu = nu, .rows = rows});
        // A slow cell in the middle, under the surface, in the deepest corner,
        // at the frame's edge.
        for (const auto& [z, x] : {std::pair{20, 10}, std::pair{1, 30}, std::pair{40, 60}, std::pair{1, 1}})
            v.push_back({.body = Body::cell, .order = order, .z = z, .x = x});
        v.push_back({.body = Body::block, .order = order, .z = 12, .x = 15});
        v.push_back({.body = Body::block, .order = order, .z = 31, .x = 1});
        v.push_back({.body = Body::hole, .order = order, .z = 15, .x = 28});
        v.push_back({.body = Body::hole, .order = order, .z = 15, .x = 28, .dt_scale = 2.5});
    }
    return v;
}
INSTANTIATE_TEST_SUITE_P(Family, NearSurfaceModels, testing::ValuesIn(near_surface_family()), near_surface_name);

// Growth too slow for the velocity check: DT 1.725 ms is 0.94 of the bulk
// limit of order 28 at vp 3000 and 10 m cells, but above the stable step the
// absorbing frame leaves (about 1.55 ms): a mode grows in the frame about 100
// times in energy per 100 steps, from far below the field of the first
// arrivals.  The energy watch ends the run long before the velocity reaches
// 1e4 times its reference, naming the step, the frame cell and a DT that then
// runs to the end with no late growth.
TEST(GrowthWatch, SlowGrowthAfterTheSourceStops) {
    const i4 nt = 1200;
    const auto model = [&](r4 dt) {
        auto m = homogeneous(40, 60, 10, 10.0f, 3000.0f, 1700.0f, 2300.0f, nt, dt, 28, 10.0f);
        m.fd.fd2d.IsFS = true;
        m.shot.xs(1) = 255.0f;
        m.shot.zs(1) = 26.0f;
        receivers(m.shot, {{50, 1}, {250, 1}, {450, 1}, {250, 300}});
        return m;
    };
    auto m = model(0.001725f);
    testing::internal::CaptureStdout();
    const std::string message = run_case(m, false);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(message.find("the energy of the wavefield grew to"), std::string::npos) << message;
    const int step = number_after(message, "at step ");
    EXPECT_GT(step, 200) << message;
    EXPECT_LT(step, nt) << message;
    int iz = 0, ix = 0;
    ASSERT_EQ(std::sscanf(message.c_str() + message.find("largest at cell ("), "largest at cell (%d, %d)", &iz, &ix), 2)
        << message;
    EXPECT_TRUE(ix <= 10 || ix > 70 || iz > 50) << "not in the frame: " << message;
    const std::size_t at = message.find(": use DT ");
    ASSERT_NE(at, std::string::npos) << message;
    const r4 fix = std::strtof(message.c_str() + at + 9, nullptr);
    EXPECT_LT(fix, 0.001725f);
    auto again = model(fix);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_case(again, false), "") << "at DT " << fix;
    testing::internal::GetCapturedStdout();
    double early = 0.0, late = 0.0;
    for (i4 ig = 1; ig <= again.shot.ng; ++ig)
        for (i4 k = 1; k <= nt; ++k) {
            const double a = std::fabs(again.shot.data_w(k, ig));
            ASSERT_TRUE(std::isfinite(a));
            (k <= nt / 2 ? early : late) = std::max(k <= nt / 2 ? early : late, a);
        }
    EXPECT_LT(late, early) << "at DT " << fix;
}

// Source-receiver reciprocity with the free surface: a vertical force at A
// recorded as w at B equals the force at B recorded at A when the scheme's
// two half steps are each other's negative transpose (the surface included),
// on a model with a thin soft layer (Poisson's ratio 0.42), a slow cell and a
// soft block (one density).  The residual is rounding (about 2e-6; the
// stress-imaging surface of orders 24 to 28 missed it by 1e-4 to 1e-2).
class Reciprocity2d : public testing::TestWithParam<i4> {};
TEST_P(Reciprocity2d, SurfaceLayerAndBodies) {
    const i4 nt = 1500;
    const NearSurface body{.body = Body::layer, .order = GetParam(), .nu = 0.42f, .rows = 3};
    const auto gather = [&](r4 xs, r4 zs, r4 xg, r4 zg) {
        auto m = near_surface_model(body, 0.001f);
        auto& md = m.fd.model2d;
        md.vs(ns_npml + 20, ns_npml + 40) = 252.0f;
        for (i4 ix = ns_npml + 10; ix <= ns_npml + 25; ++ix)
            for (i4 iz = ns_npml + 25; iz <= ns_npml + 32; ++iz) md.vs(iz, ix) = 600.0f;
        module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
        m.fd.fd2d.NT = nt;
        m.shot.nt = nt;
        m.shot.xs(1) = xs;
        m.shot.zs(1) = zs;
        receivers(m.shot, {{xg, zg}});
        testing::internal::CaptureStdout();
        module_e2d::modeling(m.fd, m.shot, "", "", "");
        testing::internal::GetCapturedStdout();
        return trace(m.shot.data_w, 1);
    };
    const auto ab = gather(105.0f, 1.0f, 455.0f, 255.0f), ba = gather(455.0f, 255.0f, 105.0f, 1.0f);
    const auto cd = gather(105.0f, 15.0f, 505.0f, 5.0f), dc = gather(505.0f, 5.0f, 105.0f, 15.0f);
    for (const auto& [x, y] : {std::pair{&ab, &ba}, std::pair{&cd, &dc}}) {
        double peak = 0.0, diff = 0.0;
        for (std::size_t k = 0; k < x->size(); ++k) {
            peak = std::max(peak, std::fabs(static_cast<double>((*x)[k])));
            diff = std::max(diff, std::fabs(static_cast<double>((*x)[k]) - (*y)[k]));
        }
        ASSERT_GT(peak, 0.0);
        RecordProperty("misfit", std::to_string(diff / peak));
        EXPECT_LT(diff / peak, 2.0e-5);
    }
}
INSTANTIATE_TEST_SUITE_P(Orders, Reciprocity2d, testing::Values(22, 24, 26, 28), order_name);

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
        {"model", [](Case2d& c) { c.fd.model2d.mu(3, 7) = NAN; }, "the model grid mu holds nan at cell (3, 7)"},
        {"wavelet", [](Case2d& c) { c.fd.source.wavelet(4) = INFINITY; }, "the wavelet sample 4 is inf"},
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

namespace {

using namespace elastic_test;

// A wavelet that never falls quiet (a Ricker plus 1e-5 of its peak as a 5 Hz
// sine to the last sample) with a time step a little above the bulk stable
// step: the watch stops the slow growth (the energy budget of the source's
// work holds after the first arrivals whatever the wavelet's tail), names a
// stable step, and that step runs.  Both drivers, orders 22 and 28, surface
// on and off.
struct Tail2d {
    i4 order;
    bool fs, fp;
    double over;
};
void PrintTo(const Tail2d& p, std::ostream* os) {
    *os << "order " << p.order << (p.fs ? ", free surface" : "") << (p.fp ? ", pressure" : "") << ", DT " << p.over
        << " x the stable step";
}
class TailPastLimit2d : public testing::TestWithParam<Tail2d> {};
TEST_P(TailPastLimit2d, StopsAndNamesAStepThatRuns) {
    const Tail2d p = GetParam();
    const i4 m = kstr::stencil::half_width(p.order);
    double sum = 0.0;
    for (i4 k = 0; k < m; ++k) sum += std::fabs(kstr::stencil::sg_coef[m][k]);
    const r4 dx = 10.0f, vp = 2000.0f;
    const r4 dt = static_cast<r4>(p.over * dx / (std::sqrt(2.0) * sum * vp));
    const auto make = [&](r4 step, i4 nt) {
        auto c = homogeneous(40, 40, 20, dx, vp, 1155.0f, 2000.0f, nt, step, p.order, 12.0f);
        c.fd.fd2d.IsFS = p.fs;
        auto& wl = c.fd.source.wavelet;
        for (i4 it = 1; it <= nt; ++it)
            wl(it) += 1.0e-5f * static_cast<r4>(std::sin(2.0 * M_PI * 5.0 * (it - 1) * step));
        c.shot.xs(1) = 200.0f;
        c.shot.zs(1) = 40.0f;
        receivers(c.shot, {{100, 5}, {300, 200}});
        return c;
    };
    const auto run = [&](Case2d& c) {
        std::string message;
        testing::internal::CaptureStdout();
        try {
            if (p.fp) {
                module_datatype::wfstore2d wfs;
                wfs.wf_w.allocate(c.fd.fd2d.NT, c.fd.model2d.NZ, c.fd.model2d.NX);
                module_e2d::modeling_fp(c.fd, c.shot, wfs);
            } else {
                module_e2d::modeling(c.fd, c.shot, "", "", "");
            }
        } catch (const std::exception& e) {
            message = e.what();
        }
        testing::internal::GetCapturedStdout();
        return message;
    };
    auto c = make(dt, 4000);
    const std::string msg = run(c);
    std::printf("MEASURE 2d tail order %d fs %d fp %d x%.3f: %s\n", p.order, p.fs, p.fp, p.over, msg.c_str());
    ASSERT_FALSE(msg.empty());
    EXPECT_NE(msg.find(": the scheme is unstable: the time step DT "), std::string::npos) << msg;
    const std::string use = "use DT ";
    const std::size_t at = msg.find(use);
    ASSERT_NE(at, std::string::npos) << msg;
    const r4 named = std::strtof(msg.c_str() + at + use.size(), nullptr);
    EXPECT_LT(named, dt);
    auto again = make(named, 4000);
    const std::string ok = run(again);
    EXPECT_EQ(ok, "");
}
INSTANTIATE_TEST_SUITE_P(Cases, TailPastLimit2d,
                         testing::Values(Tail2d{22, true, false, 1.003}, Tail2d{28, true, true, 1.003},
                                         Tail2d{28, false, false, 1.003}, Tail2d{24, true, false, 1.05}),
                         [](const testing::TestParamInfo<Tail2d>& i) {
                             return "order" + std::to_string(i.param.order) + (i.param.fs ? "_fs" : "_nofs") +
                                    (i.param.fp ? "_fp" : "") + "_x" + std::to_string(std::lround(i.param.over * 1000));
                         });

}  // namespace

namespace {

using namespace elastic_test;

// A marine model: a water layer (vs 0) over rock.  The frame's damping takes
// the slowest wave the cells carry (the water's vp 1500 here, not its vs 0),
// so the record decays; with no velocity the run says the frame does not damp.
TEST(FrameVelocity2d, WaterLayerKeepsTheDamping) {
    auto c = homogeneous(60, 80, 20, 10.0f, 2500.0f, 1400.0f, 2200.0f, 3000, 0.001f, 28, 15.0f);
    auto& md = c.fd.model2d;
    for (i4 ix = 1; ix <= md.vp.size(2); ++ix)
        for (i4 iz = 1; iz <= 20 + 8; ++iz) {
            md.vp(iz, ix) = 1500.0f;
            md.vs(iz, ix) = 0.0f;
            md.den(iz, ix) = 1000.0f;
        }
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    c.fd.fd2d.IsFS = true;
    c.fd.fd2d.SOURCE_TYPE = "P";
    c.shot.xs(1) = 400.0f;
    c.shot.zs(1) = 30.0f;
    receivers(c.shot, {{200, 30}, {600, 300}});
    testing::internal::CaptureStdout();
    module_e2d::modeling(c.fd, c.shot, "", "", "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(module_e2d::vmin, 1400.0f);
    EXPECT_EQ(out.find("does not damp"), std::string::npos) << out;
    double early = 0.0, late = 0.0;
    for (i4 ig = 1; ig <= 2; ++ig)
        for (i4 k = 1; k <= 3000; ++k) {
            const double a = std::fabs(c.shot.data_w(k, ig));
            ASSERT_TRUE(std::isfinite(a));
            (k <= 750 ? early : late) = std::max(k <= 750 ? early : late, a);
        }
    EXPECT_LT(late, 0.2 * early) << early << " " << late;  // 0.06 here
}

}  // namespace
