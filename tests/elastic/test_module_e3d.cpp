/*
 * Runs the 3D elastic driver on small models and compares its traces with physics, with other runs
 * of itself and with a hand-written step loop. Most tests build a Case3d, place a source and
 * receivers, call the driver through run and read the traces from the shot. The mask tests skip
 * the driver and call the update kernels directly on plain arrays. The wavefields and padded sizes
 * live in namespace variables of module_e3d, so a test that steps by hand must initialise them
 * first and finalise them afterwards.
 */
#include "module_e3d.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "elastic_fixture.hpp"
#include "test_support.hpp"

namespace {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using module_datatype::fdmod3d;
using module_datatype::shot3d;
using namespace elastic_test;

// Empty file names go to the driver, and callers read the result from c.shot. Stdout is captured
// only around the call, so failure messages of the tests still appear.
void run(Case3d& c) {
    testing::internal::CaptureStdout();
    module_e3d::modeling(c.fd, c.shot, "", "", "");
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// P below a vertical force and S at source depth.
class Speeds3d : public testing::TestWithParam<i4> {};
TEST_P(Speeds3d, HomogeneousPAndS) {
    const r4 dx = 10.0f, dt = 0.0015f;
    auto c = homogeneous(64, 24, 72, 10, dx, 300, dt, GetParam(), 14.0f);
    source(c.shot, 205, 125, 125);
    receivers(c.shot, {{205, 125, 325}, {205, 125, 525}, {405, 125, 125}, {605, 125, 125}});
    run(c);
    const double tp = xcorr_delay(trace(c.shot.data_w, 1), trace(c.shot.data_w, 2), dt);
    const double ts = xcorr_delay(trace(c.shot.data_w, 3), trace(c.shot.data_w, 4), dt);
    EXPECT_NEAR(200.0 / tp / 2000.0, 1.0, 0.015) << "P speed " << 200.0 / tp;
    EXPECT_NEAR(200.0 / ts / 1155.0, 1.0, 0.01) << "S speed " << 200.0 / ts;
}
INSTANTIATE_TEST_SUITE_P(Orders, Speeds3d, testing::Values(24, 28), order_name);

// Source at A recorded at B equals source at B recorded at A.
TEST(Reciprocity3d, SmoothHeterogeneousModel) {
    // The indices come as depth, y, x. vp stays within 1600 to 2400 m/s and varies along all three
    // axes, so the two end points see different surroundings.
    auto smooth = [](i4 k, i4 j, i4 i, r4& vp, r4& vs, r4& rho) {
        vp = 2000.0f + 300.0f * std::sin(0.15f * k) * std::cos(0.1f * i) + 100.0f * std::cos(0.2f * j);
        vs = 0.55f * vp;
        rho = 2000.0f;
    };
    const std::array<r4, 3> a{105, 95, 85}, b{235, 145, 205};
    std::vector<r4> ab, ba;
    // The second pass swaps the end points and rebuilds the model, so no state carries over. Both
    // passes read the w component, since reciprocity holds only between matching force and
    // recording directions.
    for (int pass = 0; pass < 2; ++pass) {
        auto c = model(32, 28, 36, 8, 10.0f, 220, 0.0015f, 24, 20.0f, smooth);
        const auto& s = pass == 0 ? a : b;
        const auto& r = pass == 0 ? b : a;
        source(c.shot, s[0], s[1], s[2]);
        receivers(c.shot, {r});
        run(c);
        (pass == 0 ? ab : ba) = trace(c.shot.data_w, 1);
    }
    r4 peak = 0, diff = 0;
    for (std::size_t k = 0; k < ab.size(); ++k) {
        peak = std::max(peak, std::fabs(ab[k]));
        diff = std::max(diff, std::fabs(ab[k] - ba[k]));
    }
    // The tolerance is relative to the peak of the first pass, so that peak must be above zero for
    // the comparison to mean anything.
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(diff, 1e-5f * peak) << diff << " of " << peak;
}

// 1, 4 and 8 threads give the same bits, with the free surface and every component.
TEST(Threads3d, OneAndEightBitwiseEqual) {
    std::vector<std::vector<r4>> out;
    // The thread count is a setting of the whole process, so it is put back after the loop; later
    // tests would otherwise run with 8 threads.
    const int before = omp_get_max_threads();
    for (int nthr : {1, 4, 8}) {
        omp_set_num_threads(nthr);
        auto c = homogeneous(14, 12, 17, 5, 10.0f, 40, 0.001f, 28, 30.0f);
        c.fd.fd3d.IsFS = true;
        c.fd.fd3d.SOURCE_TYPE = "s";
        c.fd.fd3d.DATA_TYPE = "uvw";
        source(c.shot, 60, 50, 30);
        receivers(c.shot, {{20, 30, 0}, {120, 90, 100}});
        run(c);
        std::vector<r4> all;
        for (auto* d : {&c.shot.data_u, &c.shot.data_v, &c.shot.data_w})
            all.insert(all.end(), d->data(), d->data() + d->size());
        out.push_back(all);
    }
    omp_set_num_threads(before);
    for (std::size_t t = 1; t < out.size(); ++t) {
        ASSERT_EQ(out[0].size(), out[t].size());
        // The single-thread run is the reference. memcmp compares the 4-byte samples bit for bit,
        // so even 0.0 against -0.0 counts as a difference.
        EXPECT_EQ(std::memcmp(out[0].data(), out[t].data(), out[0].size() * 4), 0) << "thread count " << t;
    }
    r4 mx = 0;
    for (r4 x : out[0]) mx = std::max(mx, std::fabs(x));
    EXPECT_GT(mx, 0.0f);
}

// Kernel update masks on random arrays.
struct Mask3 {
    i4 order;
    bool fs;
};
// googletest finds this by argument lookup and prints the readable case name instead of the raw
// bytes of the struct.
void PrintTo(const Mask3& c, std::ostream* os) { *os << case_name(c.order, c.fs); }
class KernelMask3d : public testing::TestWithParam<Mask3> {};
TEST_P(KernelMask3d, ExactlyTheRangesChange) {
    const auto [order, fs] = GetParam();
    // m is half the stencil length: order 22 gives 1, 24 gives 2, 28 gives 4. The frame of 5 is
    // wider than the largest m, and the three sizes differ so that swapped axes show up.
    const i4 nx = 13, ny = 11, nz = 12, npml = 5, m = (order - 20) / 2;
    std::mt19937 gen(3);
    // The values stay away from zero, so an update practically always changes a cell's bits. The
    // fixed seed makes each run use the same numbers.
    std::uniform_real_distribution<r4> d(0.5f, 1.5f);
    // 0 u 1 v 2 w 3 txx 4 tyy 5 tzz 6 txy 7 txz 8 tyz 9 total 10 temp 11 den 12 lambda 13 mu
    std::vector<Array3<r4>> a(14);
    for (auto& g : a) {
        g.allocate(nz, ny, nx);
        for (kstr::i8 q = 0; q < g.size(); ++q) g.data()[q] = d(gen);
    }
    // b keeps the values from before the kernels; the comparison at the end needs both states.
    std::vector<Array3<r4>> b;
    for (auto& g : a) b.push_back(g.clone());
    using namespace module_e3d;
    const r4 r = 0.1f;
    // Later kernels read fields that earlier ones have changed. That does no harm, because only
    // whether a cell changed is checked, not its new value. The argument order differs between
    // kernels, so match each index with the field list above.
    e3d_abc_kernal_u_whole(a[0], a[3], a[6], a[7], a[10], a[11], r, nx, ny, nz, order, fs, npml);
    e3d_abc_kernal_v_whole(order, a[1], a[6], a[4], a[8], a[10], a[11], r, nx, ny, nz, fs, npml);
    e3d_abc_kernal_w_whole(nx, ny, nz, a[2], a[7], a[8], a[5], a[10], a[11], r, order, fs, npml);
    e3d_abc_kernal_totalstress_whole(a[9], a[0], a[1], a[2], a[12], r, nx, ny, nz, order, fs, npml);
    e3d_abc_kernal_tauxx_whole(a[9], order, a[0], a[3], a[10], a[13], r, nx, ny, nz, fs, npml);
    e3d_abc_kernal_tauyy_whole(order, a[9], a[1], a[4], a[10], a[13], r, nx, ny, nz, fs, npml);
    e3d_abc_kernal_tauzz_whole(nx, ny, nz, a[9], a[2], a[5], a[10], a[13], r, order, fs, npml);
    e3d_abc_kernal_tauxy_whole(order, nx, a[6], a[0], a[1], a[10], a[13], r, ny, nz, fs, npml);
    e3d_abc_kernal_tauxz_whole(order, nx, ny, nz, a[7], a[0], a[2], a[10], a[13], r, fs, npml);
    e3d_abc_kernal_tauyz_whole(order, nx, ny, a[8], nz, a[1], a[2], a[10], a[13], r, fs, npml);
    // With the free surface, updates start at row npml whatever the order; without it, at the row
    // passed in.
    auto z0 = [&](i4 nofs) { return fs ? npml : nofs; };
    // The cells of field f that must change, as inclusive 1-based ranges: i along x, j along y, k
    // along z.
    struct Box {
        int f;
        i4 i1, i2, j1, j2, k1, k2;
    };
    // A staggered difference needs m points on each side, shifted by half a cell. One kind fits
    // from m to n - m, the other from m + 1 to n - m + 1. For u at order 24 without the surface
    // that is i 2 to 11, j 3 to 10, k 3 to 11. A shear stress needs no difference along its third
    // axis, so there it covers the full range, except that txy starts at npml under the surface.
    const Box boxes[] = {
        {0, m, nx - m, m + 1, ny - m + 1, z0(m + 1), nz - m + 1},
        {1, m + 1, nx - m + 1, m, ny - m, z0(m + 1), nz - m + 1},
        {2, m + 1, nx - m + 1, m + 1, ny - m + 1, z0(m), nz - m},
        {9, m + 1, nx - m + 1, m + 1, ny - m + 1, z0(m + 1), nz - m + 1},
        {3, m + 1, nx - m + 1, m + 1, ny - m + 1, z0(m + 1), nz - m + 1},
        {4, m + 1, nx - m + 1, m + 1, ny - m + 1, z0(m + 1), nz - m + 1},
        {5, m + 1, nx - m + 1, m + 1, ny - m + 1, z0(m + 1), nz - m + 1},
        {6, m, nx - m, m, ny - m, z0(1), nz},
        {7, m, nx - m, 1, ny, z0(m), nz - m},
        {8, 1, nx, m, ny - m, z0(m), nz - m},
    };
    for (const Box& bx : boxes)
        for (i4 i = 1; i <= nx; ++i)
            for (i4 j = 1; j <= ny; ++j)
                for (i4 k = 1; k <= nz; ++k) {
                    const bool in = i >= bx.i1 && i <= bx.i2 && j >= bx.j1 && j <= bx.j2 && k >= bx.k1 && k <= bx.k2;
                    // This checks both directions: a cell inside the box that kept its value
                    // fails, and so does a cell outside that changed.
                    ASSERT_EQ(a[bx.f](k, j, i) != b[bx.f](k, j, i), in)
                        << "field " << bx.f << " at " << k << "," << j << "," << i << " order " << order;
                }
}
INSTANTIATE_TEST_SUITE_P(Orders, KernelMask3d,
                         testing::Values(Mask3{22, false}, Mask3{24, false}, Mask3{26, false}, Mask3{28, false},
                                         Mask3{22, true}, Mask3{28, true}),
                         [](const testing::TestParamInfo<Mask3>& i) { return case_name(i.param.order, i.param.fs); });

TEST(Kernel3d, UnsupportedOrderChangesNothing) {
    Array3<r4> a;
    a.allocate(8, 8, 8);
    a.fill(1.0f);
    // One array fills every field argument, so a write to any of them would land where the loop
    // below looks.
    module_e3d::e3d_abc_kernal_u_whole(a, a, a, a, a, a, 0.1f, 8, 8, 8, 42, false, 3);
    module_e3d::e3d_abc_kernal_tauxy_whole(42, 8, a, a, a, a, a, 0.1f, 8, 8, false, 3);
    for (kstr::i8 q = 0; q < a.size(); ++q) EXPECT_EQ(a.data()[q], 1.0f);
}

// ---------------------------------------------------------------------------
// w goes into an existing, longer file, written in place; v and u into new files.
TEST(Modeling3d, TraceFilesMatchMemoryAndAreNotTruncated) {
    auto c = homogeneous(10, 9, 11, 4, 10.0f, 25, 0.001f, 24, 30.0f);
    // 25 steps of 1 ms recorded every 2 ms give (25 - 1) / 2 + 1 = 13 samples, so the files are
    // checked with a recording interval that differs from the time step.
    c.shot.dt = 0.002f;
    c.shot.nt = 13;
    c.fd.fd3d.DATA_TYPE = "uvw";
    c.fd.fd3d.SOURCE_TYPE = "p";
    source(c.shot, 50, 40, 50);
    receivers(c.shot, {{20, 20, 20}, {80, 70, 30}});
    run(c);
    const std::string fw = kstr_test::temp_path("e3d", "w"), fv = kstr_test::temp_path("e3d", "v"),
                      fu = kstr_test::temp_path("e3d", "u");
    // Leftovers from an earlier run are removed so that the driver has to create these two files
    // itself.
    std::remove(fv.c_str());
    std::remove(fu.c_str());
    kstr_test::spit(fw, std::string(4096, 'x'));
    c.fd.fd3d.IsWriteData = true;
    testing::internal::CaptureStdout();
    module_e3d::modeling(c.fd, c.shot, fw, fv, fu);
    testing::internal::GetCapturedStdout();
    const Array2<r4>* mem[3] = {&c.shot.data_w, &c.shot.data_v, &c.shot.data_u};
    const std::string names[3] = {fw, fv, fu};
    for (int f = 0; f < 3; ++f) {
        const std::string bytes = kstr_test::slurp(names[f]);
        // Two traces of 13 four-byte samples make 104 bytes. The w file keeps its 4096 bytes, and
        // the 3992 behind the traces must still be x.
        ASSERT_EQ(bytes.size(), f == 0 ? 4096u : 2u * 13u * 4u);
        if (f == 0) {
            EXPECT_EQ(bytes.substr(2 * 13 * 4), std::string(4096 - 2 * 13 * 4, 'x'));
        }
        for (i4 ig = 1; ig <= 2; ++ig)
            for (i4 k = 1; k <= 13; ++k) {
                r4 x;
                // Traces follow one another without headers: sample 3 of trace 2 starts at byte
                // (13 + 2) * 4 = 60. memcpy avoids reading a float through a char pointer.
                std::memcpy(&x, bytes.data() + ((ig - 1) * 13 + k - 1) * 4, 4);
                EXPECT_EQ(x, (*mem[f])(k, ig));
            }
    }
}

TEST(Modeling3d, GuardsNameTheGatherAndTrace) {
    // edit spoils one otherwise valid setup, and name is the text the fatal message must contain.
    // The lambdas capture nothing, which lets them convert to a plain function pointer.
    struct G {
        const char* what;
        void (*edit)(Case3d&);
        const char* name;
    };
    // The base setup has 10 steps of 1 ms, a frame of 4 cells and order 24. So 0.4 ms is finer
    // than the time step, 5 samples are fewer than the steps, and order 28 reaches 4 cells, as far
    // as the frame is wide.
    const G cases[] = {
        {"interval", [](Case3d& c) { c.shot.dt = 0.0004f; }, "recording interval"},
        {"samples", [](Case3d& c) { c.shot.nt = 5; }, "samples per trace"},
        {"thin frame", [](Case3d& c) { c.fd.fd3d.IsFS = true; c.fd.fd3d.FD_ORDER = 28; }, "NPML"},
        // Without the free surface too: a frame as wide as the stencil absorbs nothing.
        {"frame at the stencil reach", [](Case3d& c) { c.fd.fd3d.FD_ORDER = 28; },
         "the absorbing frame needs NPML >= 5"},
        {"receiver", [](Case3d& c) { c.shot.yg(2) = -90.0f; }, "trace 2"},
        {"source s", [](Case3d& c) { c.fd.fd3d.SOURCE_TYPE = "s"; c.shot.ys(1) = -40.0f; }, "\"s\" source"},
        {"source", [](Case3d& c) { c.shot.xs(1) = 500.0f; }, "source cell"},
        {"order", [](Case3d& c) { c.fd.fd3d.FD_ORDER = 23; }, "FD_ORDER = 23"},
    };
    for (const G& g : cases) {
        auto c = homogeneous(8, 8, 8, 4, 10.0f, 10, 0.001f, 24, 30.0f);
        // The gather gets a known id so that the second check can look for it in the message.
        c.shot.sid.allocate(1);
        c.shot.sid(1) = 5;
        source(c.shot, 40, 40, 40);
        receivers(c.shot, {{10, 10, 10}, {20, 20, 20}});
        g.edit(c);
        testing::internal::CaptureStdout();
        // Each call looks for one text, so the driver is run twice on the same spoiled setup.
        kstr_test::expect_fatal_naming([&] { module_e3d::modeling(c.fd, c.shot, "", "", ""); }, g.name, g.what);
        kstr_test::expect_fatal_naming([&] { module_e3d::modeling(c.fd, c.shot, "", "", ""); }, "source id 5",
                                       g.what);
        testing::internal::GetCapturedStdout();
    }
}

// The watch changes no value: the driver's record equals the bits of the
// same step loop without it (order 28 with the surface, a wavelet with a tail
// that keeps the energy budget busy to the end).
TEST(Watch3d, ChangesNoValue) {
    auto c = homogeneous(12, 12, 12, 6, 10.0f, 600, 0.0015f, 28, 15.0f);
    c.fd.fd3d.IsFS = true;
    auto& wl = c.fd.source.wavelet;
    // The small sine runs through all 600 steps, so the source keeps feeding energy after the main
    // pulse.
    for (i4 it = 1; it <= 600; ++it) wl(it) += 1e-4f * std::sin(0.05f * static_cast<r4>(it));
    source(c.shot, 60, 60, 30);
    receivers(c.shot, {{20, 30, 0}, {100, 90, 100}});
    run(c);
    namespace e = module_e3d;
    testing::internal::CaptureStdout();
    // This must come before the allocation, which takes its padded sizes from the namespace
    // variables, and before the loop, which takes its step count from there.
    e::initial_variables(c.fd, c.shot);
    e::setup_source_receiver(c.shot);
    testing::internal::GetCapturedStdout();
    for (Array3<r4>* a : {&e::u, &e::v, &e::w, &e::tau_xx, &e::tau_yy, &e::tau_zz, &e::tau_xy, &e::tau_xz,
                          &e::tau_yz, &e::total})
        a->allocate(e::nz_pml, e::ny_pml, e::nx_pml);
    Array2<r4> plain;
    plain.allocate(c.shot.nt, c.shot.ng);
    // The order within a step matters for equal bits: source into w, velocities, stresses from the
    // new velocities, then recording. The loop runs over time steps, while plain is sized by
    // recorded samples.
    for (i4 it = 1; it <= e::nt; ++it) {
        e::add_source_w(wl(it), e::w);
        e::velocity_half_step(c.fd.model3d);
        e::stress_half_step(c.fd.model3d);
        e::store_data_w(e::w, plain, c.shot.ng, it);
    }
    e::finalize_variables();
    r4 mx = 0.0f;
    for (i4 ig = 1; ig <= c.shot.ng; ++ig)
        for (i4 k = 1; k <= c.shot.nt; ++k) {
            // The comparison is exact, without a tolerance, because any rounding difference would
            // mean the two loops did not do the same arithmetic.
            ASSERT_EQ(plain(k, ig), c.shot.data_w(k, ig)) << k << " " << ig;
            mx = std::max(mx, std::fabs(plain(k, ig)));
        }
    // Two silent records would also be equal, so at least one sample must be nonzero.
    EXPECT_GT(mx, 0.0f);
}

}  // namespace
