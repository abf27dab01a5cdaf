// Forward modelling against closed forms: the absolute amplitude of the direct
// wave against the 2D Green's function, the free surface against the method
// of images, and the reflection of the absorbing frame against a run on a
// grid large enough that nothing comes back in time.
//
// The scheme injects (v DT)^2 w(it) into one cell at step it, which is the
// point source S(t) = v^2 DX^2 W(t) of  p_tt = v^2 lap p + S(t) delta(x)  with
// W the wavelet sampled as w(i) = W((i-1) DT); recorded sample k is the field
// at t = k DT.  The 2D Green's function then gives
//   p(r, t) = DX^2 / (2 pi) * integral_0^(t - r/v) W(tau) / sqrt((t - tau)^2 - (r/v)^2) dtau.
#include "a2d_fixture.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace a2d_test;

constexpr r8 kPi = 3.14159265358979323846;

// The fixture's Ricker wavelet as a function of time.
r8 ricker_at(r8 t, r8 f) {
    const r8 a = (kPi * f * (t - 1.2 / f)) * (kPi * f * (t - 1.2 / f));
    return (1.0 - 2.0 * a) * std::exp(-a);
}

// Field of the point source S = v^2 dx^2 W at distance r and time t, from
// the 2D Green's function.  With t - tau = (r/v) cosh u the integrand is
// smooth: dx^2/(2 pi) * integral_0^acosh(t v / r) W(t - (r/v) cosh u) du.
r8 green_2d(r8 r, r8 t, r8 v, r8 dx, r8 f) {
    const r8 a = r / v;
    if (t <= a) return 0.0;
    const r8 top = std::acosh(t / a);
    const int n = 4000;  // Simpson panels
    const r8 h = top / n;
    r8 sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const r8 w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += w * ricker_at(t - a * std::cosh(i * h), f);
    }
    return dx * dx / (2.0 * kPi) * sum * h / 3.0;
}

struct Fit {
    r8 peak_ratio;  // numeric peak over analytic peak
    r8 misfit;      // |numeric - analytic| over the samples, relative to the analytic peak
    i4 peak_shift;  // sample of the numeric peak minus that of the analytic one
};

// Trace j of the gather against an analytic trace over samples 1..last.
Fit compare(const Gather& g, i4 j, const std::vector<r8>& want, i4 last) {
    r8 peak_n = 0.0, peak_a = 0.0, diff = 0.0;
    i4 at_n = 1, at_a = 1;
    for (i4 k = 1; k <= last; ++k) {
        const r8 n = g.shot.data(k, j), a = want[k - 1];
        if (std::fabs(n) > peak_n) peak_n = std::fabs(n), at_n = k;
        if (std::fabs(a) > peak_a) peak_a = std::fabs(a), at_a = k;
        diff = std::max(diff, std::fabs(n - a));
    }
    return {peak_n / peak_a, diff / peak_a, at_n - at_a};
}

// Homogeneous survey of n by n cells, source at the centre.
Survey centred(i4 n, i4 npml, i4 nt) {
    Survey s;
    s.nz = s.nx = n;
    s.npml = npml;
    s.nt = nt;
    s.freq = 12.0f;
    s.xs = s.zs = static_cast<r4>((n / 2) * s.dx);
    return s;
}

// Direct-wave peak within 1% of the Green's function in every direction and
// for every order, without a time shift.
TEST(a2dPhysics, DirectWaveHasTheAmplitudeOfThe2dGreensFunction) {
    const struct {
        i4 order;
        r4 ox, oz;  // receiver offset from the source (m)
    } cases[] = {{28, 300.0f, 0.0f}, {28, 0.0f, -300.0f}, {28, 210.0f, 210.0f}, {28, 150.0f, 0.0f},
                 {26, 300.0f, 0.0f}, {24, 300.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FD_ORDER " << c.order << ", offset (" << c.ox << ", " << c.oz << ")");
        Survey s = centred(121, 40, 450);
        s.order = c.order;
        s.xg = {s.xs + c.ox};
        s.zg = {s.zs + c.oz};
        auto g = make_gather(s);
        model(*g);
        const r8 r = std::hypot(static_cast<r8>(c.ox), static_cast<r8>(c.oz));
        std::vector<r8> want(s.nt);
        for (i4 k = 1; k <= s.nt; ++k) want[k - 1] = green_2d(r, k * static_cast<r8>(s.dt), 2000.0, s.dx, s.freq);
        // The record ends as the first frame echo arrives (edges 600 m from the source).
        const Fit f = compare(*g, 1, want, s.nt);
        EXPECT_NEAR(f.peak_ratio, 1.0, 0.01);
        EXPECT_EQ(f.peak_shift, 0);
        EXPECT_LT(f.misfit, 0.015);
    }
}

// A free surface at z = 0 (the first interior row) is the source minus its
// image at -zs: the direct wave and a ghost of opposite sign.
TEST(a2dPhysics, FreeSurfaceFollowsTheMethodOfImages) {
    Survey s = centred(121, 40, 450);
    s.zs = 100.0f;
    s.xg = {s.xs + 200.0f, s.xs + 200.0f, s.xs};
    s.zg = {60.0f, 200.0f, 300.0f};
    auto g = make_gather(s);
    g->fdmod.fd2d.IsFS = true;
    model(*g);
    for (i4 j = 1; j <= 3; ++j) {
        SCOPED_TRACE(::testing::Message() << "receiver " << j);
        const r8 x = s.xg[j - 1] - s.xs, z = s.zg[j - 1];
        const r8 r_direct = std::hypot(x, z - s.zs), r_ghost = std::hypot(x, z + s.zs);
        std::vector<r8> want(s.nt);
        for (i4 k = 1; k <= s.nt; ++k) {
            const r8 t = k * static_cast<r8>(s.dt);
            want[k - 1] = green_2d(r_direct, t, 2000.0, s.dx, s.freq) - green_2d(r_ghost, t, 2000.0, s.dx, s.freq);
        }
        const Fit f = compare(*g, j, want, s.nt);
        EXPECT_NEAR(f.peak_ratio, 1.0, 0.01);
        EXPECT_EQ(f.peak_shift, 0);
        EXPECT_LT(f.misfit, 0.015);
    }
}

// The frame's echo: the traces of a small grid minus those of a grid 120
// cells wider on every side, whose edges send nothing back within the record.
// A wider frame echoes less: some 5-6% of the direct wave at 20 cells and
// 1-1.5% at 40, for the absorbing frame and the sponge alike.
TEST(a2dPhysics, FrameReflectionAgainstALargerGrid) {
    const struct {
        i4 npml, bc_type;
        r8 most;  // largest echo relative to the direct-wave peak
    } cases[] = {{20, 1, 0.08}, {40, 1, 0.025}, {20, 2, 0.08}, {40, 2, 0.025}};
    std::vector<r8> echo;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NPML " << c.npml << ", BC_TYPE " << c.bc_type);
        const i4 wide = 120;
        auto run = [&](i4 pad) {
            Survey s;
            s.nz = s.nx = 61 + 2 * pad;
            s.npml = c.npml;
            s.bc_type = c.bc_type;
            s.nt = 600;
            s.freq = 12.0f;
            const r4 o = static_cast<r4>(pad) * s.dx;
            s.xs = o + 300.0f;
            s.zs = o + 300.0f;
            // Receivers next to the source and near each edge of the small window.
            s.xg = {o + 350.0f, o + 550.0f, o + 300.0f, o + 50.0f};
            s.zg = {o + 300.0f, o + 300.0f, o + 560.0f, o + 100.0f};
            auto g = make_gather(s);
            model(*g);
            return g;
        };
        auto small = run(0);
        auto big = run(wide);
        r8 direct = 0.0, most = 0.0;
        for (i4 j = 1; j <= 4; ++j)
            for (i4 k = 1; k <= 600; ++k) {
                direct = std::max(direct, std::fabs(static_cast<r8>(big->shot.data(k, j))));
                most = std::max(most, std::fabs(static_cast<r8>(small->shot.data(k, j)) - big->shot.data(k, j)));
            }
        ASSERT_GT(direct, 0.0);
        echo.push_back(most / direct);
        EXPECT_LT(most / direct, c.most);
        EXPECT_GT(most / direct, 1e-4) << "the small grid must see its frame";
    }
    EXPECT_LT(echo[1], 0.5 * echo[0]) << "absorbing frame";
    EXPECT_LT(echo[3], 0.5 * echo[2]) << "sponge";
}

// Recorded samples must fall on time steps: a recording interval within 1e-4
// of a whole number of steps is accepted, any other refused.
TEST(a2dPhysics, RecordingIntervalMustBeAWholeNumberOfSteps) {
    const struct {
        r4 dt_out;
        bool ok;
    } cases[] = {{2.0e-3f, true}, {3.0e-3f, true}, {2.5e-3f, false}, {1.5e-3f, false}, {2.0004e-3f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "DT_OUT " << c.dt_out);
        Survey s = basic_survey();
        s.nt = 60;
        auto g = make_gather(s);
        g->shot.dt = c.dt_out;
        g->shot.nt = 60;
        if (c.ok) {
            model(*g);
            EXPECT_GT(max_abs(g->shot.data), 0.0);
        } else {
            kstr_test::expect_fatal_naming([&] { model(*g); }, "is not a whole number of time steps of DT");
        }
    }
}

}  // namespace
