// Near-surface models with and without the free surface: every run either ends
// with a field that has decayed, or stops naming the growth.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "elastic_fixture.hpp"
#include "module_e3d.hpp"
#include "kstr_stencil.hpp"
#include "test_support.hpp"

namespace {

using kstr::i4;
using kstr::r4;
using namespace elastic_test;

constexpr r4 bg_vp = 2000.0f, bg_vs = 1155.0f, bg_rho = 2000.0f;

// vs of a given vp and Poisson's ratio nu.
r4 vs_of(r4 vp, double nu) { return static_cast<r4>(vp * std::sqrt((1.0 - 2.0 * nu) / (2.0 * (1.0 - nu)))); }

enum class Kind { layer, corner, body };

struct NearSurface {
    const char* name;
    Kind kind;
    double nu;  // Poisson's ratio of the soft part
    i4 order;
    bool fs;
    i4 nt = 1500;
};
void PrintTo(const NearSurface& p, std::ostream* os) { *os << p.name << ", order " << p.order; }

// n interior cells a side; the frame row npml is the surface.
Case3d build(const NearSurface& p, i4 n, i4 npml, i4 nt) {
    const i4 top = npml + 1, last = npml + n;
    const r4 soft_vp = 1200.0f, soft_vs = vs_of(soft_vp, p.nu);
    auto f = [&](i4 k, i4 j, i4 i, r4& vp, r4& vs, r4& rho) {
        vp = bg_vp;
        vs = bg_vs;
        rho = bg_rho;
        bool soft = false;
        if (p.kind == Kind::layer) soft = k <= top + 2;
        if (p.kind == Kind::corner) soft = k == last && j == last && i == last;
        if (p.kind == Kind::body)
            soft = k >= top + n / 3 && k < top + 2 * n / 3 && j >= top + n / 4 && j < last - n / 4 &&
                   i >= top + n / 4 && i < last - n / 4;
        if (soft) {
            vp = soft_vp;
            vs = soft_vs;
            rho = 1800.0f;
        }
    };
    auto c = model(n, n, n, npml, 10.0f, nt, 0.0015f, p.order, 12.0f, f);
    c.fd.fd3d.IsFS = p.fs;
    const r4 mid = 10.0f * n / 2;
    source(c.shot, mid, mid, 40.0f);
    receivers(c.shot, {{mid + 50, mid, 10}, {mid - 60, mid + 30, 10}, {mid, mid, 10.0f * n - 30}});
    return c;
}

// Largest |w| of any trace over samples [a, b).
double peak(const kstr::Array2<r4>& d, i4 ng, i4 a, i4 b) {
    double m = 0.0;
    for (i4 ig = 1; ig <= ng; ++ig)
        for (i4 k = a; k < b; ++k) m = std::max(m, static_cast<double>(std::fabs(d(k + 1, ig))));
    return m;
}

struct Outcome {
    std::string error;  // empty when the run ended
    double late_early = 0.0;
};

Outcome run(Case3d& c) {
    Outcome o;
    testing::internal::CaptureStdout();
    try {
        module_e3d::modeling(c.fd, c.shot, "", "", "");
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    testing::internal::GetCapturedStdout();
    const i4 nt = c.fd.fd3d.NT;
    const double early = peak(c.shot.data_w, c.shot.ng, 0, nt / 4);
    o.late_early = peak(c.shot.data_w, c.shot.ng, 3 * nt / 4, nt) / early;
    return o;
}

// A run that ends has a finite record whose last quarter is below its first (a
// stable passive model only loses energy to the frame; waves caught in a soft
// body below the surface leave it slowest, at about 0.5 of it here); a run that
// grows stops with the energy message, naming step, cell and remedy.
class NearSurface3d : public testing::TestWithParam<NearSurface> {};

TEST_P(NearSurface3d, DecaysOrStopsNamingTheGrowth) {
    const NearSurface& p = GetParam();
    const char* env_nt = std::getenv("KSTR_E3D_NT");
    const char* env_n = std::getenv("KSTR_E3D_N");
    const i4 nt = env_nt ? std::atoi(env_nt) : p.nt, n = env_n ? std::atoi(env_n) : 12;
    auto c = build(p, n, 10, nt);
    const Outcome o = run(c);
    std::printf("MEASURE %s nt %d n %d late/early %.3e %s\n", p.name, nt, n, o.late_early,
                o.error.empty() ? "ends" : o.error.c_str());
    if (o.error.empty()) {
        EXPECT_TRUE(std::isfinite(o.late_early));
        EXPECT_LT(o.late_early, 0.7);
        return;
    }
    EXPECT_NE(o.error.find("a passive model cannot gain energy"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find("largest at cell ("), std::string::npos) << o.error;
    EXPECT_NE(o.error.find(": the scheme is unstable: "), std::string::npos) << o.error;
}

// A time step above the Courant limit vp DT / DX sqrt(3) (|c_1| + ... + |c_M|) <= 1
// of a homogeneous model: the field grows from rounding, slowly enough that the
// energy watch stops the run long before anything overflows (VMIN 1 m/s: the
// frame's damping, which lowers the limit, is negligible).
class TimeStepPastLimit3d : public testing::TestWithParam<std::pair<i4, bool>> {};

TEST_P(TimeStepPastLimit3d, WatchStopsTheGrowth) {
    const auto [order, fs] = GetParam();
    const i4 m = kstr::stencil::half_width(order);
    double sum = 0.0;
    for (i4 k = 0; k < m; ++k) sum += std::fabs(kstr::stencil::sg_coef[m][k]);
    const r4 dt = static_cast<r4>(1.02 * 10.0 / (bg_vp * std::sqrt(3.0) * sum));
    const auto make = [&](r4 step, i4 nt) {
        auto c = model(12, 12, 12, 10, 10.0f, nt, step, order, 12.0f, [](i4, i4, i4, r4& vp, r4& vs, r4& rho) {
            vp = bg_vp;
            vs = bg_vs;
            rho = bg_rho;
        });
        c.fd.model3d.VMIN = 1.0f;  // a frame that hardly damps, so it hardly lowers the limit
        c.fd.fd3d.IsFS = fs;
        source(c.shot, 60, 60, 40);
        receivers(c.shot, {{60, 60, 10}});
        return c;
    };
    auto c = make(dt, 3000);
    const Outcome o = run(c);
    std::printf("MEASURE past limit order %d fs %d: %s\n", order, fs, o.error.c_str());
    ASSERT_FALSE(o.error.empty()) << "ended with late/early " << o.late_early;
    EXPECT_NE(o.error.find("a passive model cannot gain energy"), std::string::npos) << o.error;
    const std::string use = "use DT ";
    const std::size_t at = o.error.find(use);
    ASSERT_NE(at, std::string::npos) << o.error;
    // The step the message names runs.
    const r4 named = std::strtof(o.error.c_str() + at + use.size(), nullptr);
    EXPECT_GT(named, 0.85f * dt);
    EXPECT_LT(named, dt);
    auto again = make(named, 1500);
    const Outcome ok = run(again);
    EXPECT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_TRUE(std::isfinite(ok.late_early));
}

// The watch's sums and verdict do not depend on the thread count: the same
// message, energies included, at 1 and 4 threads.
TEST(TimeStepPastLimit3dThreads, SameStopAtOneAndFourThreads) {
    std::vector<std::string> msg;
    const int before = omp_get_max_threads();
    for (int nthr : {1, 4}) {
        omp_set_num_threads(nthr);
        auto c = model(12, 12, 12, 10, 10.0f, 400, 0.0023f, 28, 12.0f, [](i4, i4, i4, r4& vp, r4& vs, r4& rho) {
            vp = bg_vp;
            vs = bg_vs;
            rho = bg_rho;
        });
        c.fd.model3d.VMIN = 1.0f;
        c.fd.fd3d.IsFS = true;
        source(c.shot, 60, 60, 40);
        receivers(c.shot, {{60, 60, 10}});
        msg.push_back(run(c).error);
    }
    omp_set_num_threads(before);
    EXPECT_NE(msg[0].find("cannot gain energy"), std::string::npos) << msg[0];
    EXPECT_EQ(msg[0], msg[1]);
}

INSTANTIATE_TEST_SUITE_P(Orders, TimeStepPastLimit3d,
                         testing::Values(std::pair{22, false}, std::pair{24, true}, std::pair{26, false},
                                         std::pair{28, true}),
                         [](const testing::TestParamInfo<std::pair<i4, bool>>& i) {
                             return "order" + std::to_string(i.param.first) + (i.param.second ? "_fs" : "_nofs");
                         });

std::vector<NearSurface> table() {
    std::vector<NearSurface> t;
    static std::vector<std::string> names;
    names.reserve(200);
    for (i4 order : {22, 24, 26, 28})
        for (bool fs : {true, false}) {
            const auto add = [&](const char* kind, Kind k, double nu) {
                names.push_back(std::string(kind) + "_nu" + std::to_string(static_cast<int>(nu * 1000)) + "_o" +
                                std::to_string(order) + (fs ? "_fs" : "_nofs"));
                t.push_back({names.back().c_str(), k, nu, order, fs});
            };
            // Without the surface: the reference of the two models that weaken it most.
            if (!fs && order != 28) continue;
            if (fs)
                for (double nu : {0.25, 0.42}) add("layer", Kind::layer, nu);
            add("layer", Kind::layer, 0.49);
            add("corner", Kind::corner, 0.49);
            if (fs) add("body", Kind::body, 0.45);
        }
    // A slow cell in the deepest corner weakens the frame's damping; an imaged
    // surface at order 28 grew again after about 7000 steps (late / early 2.6
    // over 16000 steps without the watch), the surface of half a cell decays.
    names.push_back("corner_nu490_o28_fs_long");
    t.push_back({names.back().c_str(), Kind::corner, 0.49, 28, true, 14000});
    return t;
}

INSTANTIATE_TEST_SUITE_P(Models, NearSurface3d, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<NearSurface>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A generated table of near-surface models at orders 22 to 28 over 12,000
// steps on a window of 8 cells a side behind a 6-cell frame: every run ends
// with status 0, a finite record and a field that has decayed (the frame only
// takes energy away).  Soft layers of 2 to 5 cells at Poisson's ratios 0.25 to
// 0.49 and 0.5 (vs 0), a water layer, one slow cell in the window or in the
// frame, a soft body; the layers' thickness and ratio pairs are spread over
// the orders.
enum class Place { layer, water, cell, body };

struct Drawn {
    std::string name;
    Place place;
    i4 order;
    i4 rows = 0;     // layer thickness
    double nu = 0;   // Poisson's ratio of the soft part
    i4 ck = 0, cj = 0, ci = 0;  // slow cell (padded indices)
};
void PrintTo(const Drawn& d, std::ostream* os) { *os << d.name; }

constexpr i4 tn = 8, tpml = 6, tnt = 12000;

Case3d drawn_model(const Drawn& d) {
    const i4 top = tpml + 1;
    const r4 soft_vp = 1200.0f;
    auto f = [&](i4 k, i4 j, i4 i, r4& vp, r4& vs, r4& rho) {
        vp = bg_vp;
        vs = bg_vs;
        rho = bg_rho;
        const bool in_layer = k <= top + d.rows - 1;
        if (d.place == Place::layer && in_layer) {
            vp = soft_vp;
            vs = d.nu >= 0.5 ? 0.0f : vs_of(soft_vp, d.nu);
            rho = 1800.0f;
        }
        if (d.place == Place::water && in_layer) {
            vp = 1500.0f;
            vs = 0.0f;
            rho = 1000.0f;
        }
        if (d.place == Place::cell && k == d.ck && j == d.cj && i == d.ci) {
            vp = soft_vp;
            vs = vs_of(soft_vp, 0.49);
            rho = 1800.0f;
        }
        if (d.place == Place::body && k >= top + 3 && k <= top + 5 && j >= top + 2 && j <= top + 5 && i >= top + 1 &&
            i <= top + 4) {
            vp = soft_vp;
            vs = vs_of(soft_vp, 0.45);
            rho = 1800.0f;
        }
    };
    auto c = model(tn, tn, tn, tpml, 10.0f, tnt, 0.0015f, d.order, 12.0f, f);
    c.fd.fd3d.IsFS = true;
    const r4 mid = 10.0f * tn / 2;
    source(c.shot, mid, mid, 40.0f);
    receivers(c.shot, {{mid + 20, mid, 10}, {mid - 30, mid + 10, 10}, {mid, mid, 10.0f * tn - 15}});
    return c;
}

std::vector<Drawn> drawn_table() {
    std::vector<Drawn> t;
    const i4 orders[] = {22, 24, 26, 28};
    int n = 0;
    for (i4 rows : {2, 3, 4, 5})
        for (double nu : {0.25, 0.35, 0.45, 0.49, 0.5}) {
            const i4 order = orders[n++ % 4];
            t.push_back({"layer" + std::to_string(rows) + "_nu" + std::to_string(static_cast<int>(nu * 100)) +
                             "_o" + std::to_string(order),
                         Place::layer, order, rows, nu});
        }
    const i4 last = tpml + tn, first = tpml + 1, mid = tpml + tn / 2, np = tn + 2 * tpml;
    const struct {
        const char* where;
        i4 k, j, i;
    } cells[] = {{"deepest_corner", last, last, last},
                 {"under_surface", first, mid, mid},
                 {"frame_edge", mid, mid, 2},
                 {"frame_top", tpml, mid, np - 1},
                 {"frame_bottom_corner", np - 1, np - 1, 2}};
    for (i4 order : orders) {
        t.push_back({"water3_o" + std::to_string(order), Place::water, order, 3});
        t.push_back({"body_o" + std::to_string(order), Place::body, order});
    }
    n = 0;
    for (const auto& c : cells)
        for (int rep = 0; rep < 2; ++rep) {
            const i4 order = orders[n++ % 4];
            t.push_back({std::string("cell_") + c.where + "_o" + std::to_string(order), Place::cell, order, 0, 0.49,
                         c.k, c.j, c.i});
        }
    return t;
}

class DrawnNearSurface3d : public testing::TestWithParam<Drawn> {};
TEST_P(DrawnNearSurface3d, EndsWithStatusZeroAndADecayedField) {
    const Drawn& d = GetParam();
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    auto c = drawn_model(d);
    const Outcome o = run(c);
    omp_set_num_threads(before);
    std::printf("MEASURE %s late/early %.3e %s\n", d.name.c_str(), o.late_early,
                o.error.empty() ? "ends" : o.error.c_str());
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_TRUE(std::isfinite(o.late_early));
    EXPECT_LT(o.late_early, 0.1);
}
INSTANTIATE_TEST_SUITE_P(Models, DrawnNearSurface3d, testing::ValuesIn(drawn_table()),
                         [](const testing::TestParamInfo<Drawn>& i) { return i.param.name; });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The watch against a wavelet that never falls quiet: a Ricker plus 1e-5 of
// its peak as a 5 Hz sine to the last sample.  A time step a little above the
// stable one grows slowly from rounding; the energy budget of the source's
// work stops it (the run otherwise ends with a grown field, or non-finite
// at a trace with no stable step named), and the step the stop names runs.
// Table: order, surface, DT over the Courant step, the frame's velocity (1
// m/s: hardly any damping; the background vs: the frame lowers the stable
// step by some 15-30%).
struct PastLimit {
    i4 order;
    bool fs;
    double over;
    r4 vmin;
};
void PrintTo(const PastLimit& p, std::ostream* os) {
    *os << "order " << p.order << (p.fs ? ", free surface" : "") << ", DT " << p.over << " x the stable step, VMIN "
        << p.vmin;
}

class TailPastLimit3d : public testing::TestWithParam<PastLimit> {};
TEST_P(TailPastLimit3d, StopsAndNamesAStepThatRuns) {
    const PastLimit p = GetParam();
    const i4 m = kstr::stencil::half_width(p.order);
    double sum = 0.0;
    for (i4 k = 0; k < m; ++k) sum += std::fabs(kstr::stencil::sg_coef[m][k]);
    const r4 dt = static_cast<r4>(p.over * 10.0 / (bg_vp * std::sqrt(3.0) * sum));
    const auto make = [&](r4 step, i4 nt) {
        auto c = model(12, 12, 12, 10, 10.0f, nt, step, p.order, 12.0f, [](i4, i4, i4, r4& vp, r4& vs, r4& rho) {
            vp = bg_vp;
            vs = bg_vs;
            rho = bg_rho;
        });
        c.fd.model3d.VMIN = p.vmin;
        c.fd.fd3d.IsFS = p.fs;
        auto& wl = c.fd.source.wavelet;
        for (i4 it = 1; it <= nt; ++it)
            wl(it) += 1.0e-5f * static_cast<r4>(std::sin(2.0 * M_PI * 5.0 * (it - 1) * step));
        source(c.shot, 60, 60, 40);
        receivers(c.shot, {{60, 60, 10}, {20, 90, 10}});
        return c;
    };
    const int before = omp_get_max_threads();
    omp_set_num_threads(2);
    auto c = make(dt, 3000);
    const Outcome o = run(c);
    std::printf("MEASURE tail past limit order %d fs %d x%.3f vmin %g: %s\n", p.order, p.fs, p.over, p.vmin,
                o.error.c_str());
    ASSERT_FALSE(o.error.empty()) << "ended with late/early " << o.late_early;
    EXPECT_NE(o.error.find(": the scheme is unstable: the time step DT "), std::string::npos) << o.error;
    const std::string use = "use DT ";
    const std::size_t at = o.error.find(use);
    ASSERT_NE(at, std::string::npos) << o.error;
    const r4 named = std::strtof(o.error.c_str() + at + use.size(), nullptr);
    EXPECT_LT(named, dt);
    EXPECT_GT(named, 0.6f * dt);
    auto again = make(named, 3000);
    const Outcome ok = run(again);
    omp_set_num_threads(before);
    std::printf("MEASURE named DT %g: %s late/early %.3e\n", named, ok.error.empty() ? "ends" : ok.error.c_str(),
                ok.late_early);
    EXPECT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_TRUE(std::isfinite(ok.late_early));
}
INSTANTIATE_TEST_SUITE_P(Cases, TailPastLimit3d,
                         testing::Values(PastLimit{22, true, 1.005, 1.0f}, PastLimit{28, true, 1.005, 1.0f},
                                         PastLimit{24, false, 1.01, 1.0f}, PastLimit{22, true, 1.066, bg_vs},
                                         PastLimit{28, true, 1.066, bg_vs}),
                         [](const testing::TestParamInfo<PastLimit>& i) {
                             return "order" + std::to_string(i.param.order) + (i.param.fs ? "_fs" : "_nofs") + "_x" +
                                    std::to_string(std::lround(i.param.over * 1000)) +
                                    (i.param.vmin > 1.0f ? "_framed" : "");
                         });

}  // namespace
