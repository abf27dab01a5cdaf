// Accuracy of the 3D free surface: the Rayleigh wave's speed, P and S arrival
// times with the surface on, and source-receiver reciprocity with the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elastic_fixture.hpp"
#include "module_e3d.hpp"

namespace {

using kstr::i4;
using kstr::r4;
using namespace elastic_test;

void run(Case3d& c) {
    testing::internal::CaptureStdout();
    module_e3d::modeling(c.fd, c.shot, "", "", "");
    testing::internal::GetCapturedStdout();
}

// Delay of b against a, each cut to the samples within half of its own
// analytic arrival ta, tb.
double window_delay(const std::vector<r4>& a, const std::vector<r4>& b, double dt, double ta, double tb,
                    double half) {
    const auto cut = [&](const std::vector<r4>& t, double at) {
        std::vector<r4> o(t.size(), 0.0f);
        for (std::size_t k = 0; k < t.size(); ++k)
            if (std::fabs(k * dt - at) <= half) o[k] = t[k];
        return o;
    };
    return xcorr_delay(cut(a, ta), cut(b, tb), dt);
}

// Rayleigh wave of a vertical force at the surface of a half-space with
// lambda = mu (Poisson's ratio 0.25), whose speed is 0.9194 vs: the delay
// between two surface receivers two Rayleigh wavelengths apart (from two to
// four wavelengths from the source, where the cylindrical wave's phase is
// within 1e-3 of a plane wave's), at cells cells per wavelength.  Order 28
// at 35 cells runs in the suite; KSTR_E3D_FINE=1 adds orders 24 and 26 and
// the 70-cell grid (16 times the cost).
double rayleigh_speed(i4 order, i4 cells) {
    const r4 vs = 1000.0f, vp = 1732.0508f, lam = 350.0f;
    const r4 dx = lam / static_cast<r4>(cells), f = 919.4f / lam, dt = 0.002f * dx / 10.0f;
    // 3 wavelengths across (1 gives +4.8%), 2 deep (1.2 truncates the
    // wave's shear part at 5% of its amplitude and gives +0.7%).
    const i4 npml = 10, nx = 5 * cells, ny = 3 * cells, nz = 2 * cells;
    const r4 x0 = 0.5f * lam, y0 = 0.5f * dx * ny;
    // The record holds the far trace's whole wavelet (3 / f about its arrival).
    const i4 nt = static_cast<i4>((4.0f * lam / (0.9194f * vs) + 3.2f / f) / dt);
    auto c = model(nz, ny, nx, npml, dx, nt, dt, order, f, [&](i4, i4, i4, r4& p, r4& s, r4& rho) {
        p = vp;
        s = vs;
        rho = 2000.0f;
    });
    c.fd.fd3d.IsFS = true;
    source(c.shot, x0, y0, 0.0f);
    receivers(c.shot, {{x0 + 2 * lam, y0, 0.0f}, {x0 + 4 * lam, y0, 0.0f}});
    run(c);
    // Each trace cut to a wavelet's length about its Rayleigh arrival (the
    // earlier P and S, and reflections from the frame, left out).
    const double t0 = 1.2 / f, cr = 0.9194 * vs, half = 1.0 / f;
    return 2.0 * lam /
           window_delay(trace(c.shot.data_w, 1), trace(c.shot.data_w, 2), dt, t0 + 2 * lam / cr, t0 + 4 * lam / cr,
                        half) /
           vs;
}

bool fine() {
    const char* f = std::getenv("KSTR_E3D_FINE");
    return f && std::string(f) == "1";
}

class Rayleigh3d : public testing::TestWithParam<i4> {};
TEST_P(Rayleigh3d, SpeedAt35CellsPerWavelength) {
    if (GetParam() != 28 && !fine()) GTEST_SKIP() << "KSTR_E3D_FINE=1 runs orders 24 and 26";
    const double s = rayleigh_speed(GetParam(), 35);
    std::printf("MEASURE rayleigh order %d 35 cells %.5f (%+.2f%%)\n", GetParam(), s, 100.0 * (s / 0.9194 - 1.0));
    RecordProperty("speed", std::to_string(s));
    EXPECT_NEAR(s, 0.9194, 0.005 * 0.9194);
}
TEST_P(Rayleigh3d, SpeedAt70CellsPerWavelength) {
    if (!fine()) GTEST_SKIP() << "KSTR_E3D_FINE=1 runs the 70-cell grid";
    const double s = rayleigh_speed(GetParam(), 70);
    std::printf("MEASURE rayleigh order %d 70 cells %.5f (%+.2f%%)\n", GetParam(), s, 100.0 * (s / 0.9194 - 1.0));
    EXPECT_NEAR(s, 0.9194, 0.005 * 0.9194);
}
INSTANTIATE_TEST_SUITE_P(Orders, Rayleigh3d, testing::Values(24, 26, 28), order_name);

// P and S with the surface on: a vertical force 255 m deep radiates P down
// and S sideways; the delays between two receivers on each path (200 and 400
// m from the source, each trace cut to a wavelet's length about its own
// arrival, which the surface's reflections reach later) equal the analytic
// ones, 200 m / vp and 200 m / vs, within 1%.
class Arrivals3d : public testing::TestWithParam<i4> {};
TEST_P(Arrivals3d, PAndSDelaysWithTheSurface) {
    const r4 dx = 10.0f, dt = 0.0015f, vp = 2000.0f, vs = 1155.0f, f = 14.0f;
    auto c = homogeneous(80, 24, 72, 10, dx, 420, dt, GetParam(), f);
    c.fd.fd3d.IsFS = true;
    source(c.shot, 205, 125, 255);
    receivers(c.shot, {{205, 125, 455}, {205, 125, 655}, {405, 125, 255}, {605, 125, 255}});
    run(c);
    const double t0 = 1.2 / f, half = 1.0 / f;
    const double tp = window_delay(trace(c.shot.data_w, 1), trace(c.shot.data_w, 2), dt, t0 + 200 / vp,
                                   t0 + 400 / vp, half);
    const double ts = window_delay(trace(c.shot.data_w, 3), trace(c.shot.data_w, 4), dt, t0 + 200 / vs,
                                   t0 + 400 / vs, half);
    std::printf("MEASURE arrivals order %d P %.5f (analytic %.5f) S %.5f (analytic %.5f)\n", GetParam(), tp,
                200.0 / vp, ts, 200.0 / vs);
    EXPECT_NEAR(tp / (200.0 / vp), 1.0, 0.01);
    EXPECT_NEAR(ts / (200.0 / vs), 1.0, 0.01);
}
INSTANTIATE_TEST_SUITE_P(Orders, Arrivals3d, testing::Values(24, 26, 28), order_name);

// Source-receiver reciprocity with the free surface: a vertical force at A
// recorded as w at B equals the force at B recorded at A when the two half
// steps are each other's negative transpose, the surface included.  Model: a
// 3-cell soft layer (Poisson's ratio 0.42) over a smooth medium, a slow cell
// and a soft block; A one row below the source row under the surface, B deep
// and off to the side.  The residual is rounding (about 1e-6).
class SurfaceReciprocity3d : public testing::TestWithParam<i4> {};
TEST_P(SurfaceReciprocity3d, ForceAndReceiverSwap) {
    const i4 npml = 8;
    auto f = [&](i4 k, i4 j, i4 i, r4& vp, r4& vs, r4& rho) {
        vp = 2000.0f + 300.0f * std::sin(0.15f * k) * std::cos(0.1f * i) + 100.0f * std::cos(0.2f * j);
        vs = 0.55f * vp;
        rho = 2000.0f;
        if (k <= npml + 3) {
            vp = 1200.0f;
            vs = 444.0f;
        }
        if (k == npml + 12 && j == npml + 14 && i == npml + 18) vs = 252.0f;
        if (k >= npml + 18 && k < npml + 24 && j >= npml + 4 && j < npml + 12 && i >= npml + 20 && i < npml + 30)
            vs = 600.0f;
    };
    const std::array<r4, 3> a{85, 95, 15}, b{255, 165, 215};
    std::vector<r4> ab, ba;
    for (int pass = 0; pass < 2; ++pass) {
        auto c = model(30, 28, 36, npml, 10.0f, 500, 0.0012f, GetParam(), 20.0f, f);
        c.fd.fd3d.IsFS = true;
        const auto& s = pass == 0 ? a : b;
        const auto& r = pass == 0 ? b : a;
        source(c.shot, s[0], s[1], s[2]);
        receivers(c.shot, {r});
        run(c);
        (pass == 0 ? ab : ba) = trace(c.shot.data_w, 1);
    }
    double peak = 0, diff = 0;
    for (std::size_t k = 0; k < ab.size(); ++k) {
        peak = std::max(peak, std::fabs(static_cast<double>(ab[k])));
        diff = std::max(diff, std::fabs(static_cast<double>(ab[k]) - ba[k]));
    }
    std::printf("MEASURE reciprocity order %d misfit %.3e\n", GetParam(), diff / peak);
    RecordProperty("misfit", std::to_string(diff / peak));
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(diff / peak, 2.0e-5);
}
INSTANTIATE_TEST_SUITE_P(Orders, SurfaceReciprocity3d, testing::Values(24, 26, 28), order_name);

}  // namespace
