// Single-source 2D acoustic modelling, Born modelling and reverse-time
// migration of one gather, on small grids.  Oracles: hand-computed set-up
// values, the adjoint identity between Born modelling and migration, travel
// times and reciprocity of the direct wave, images of known scatterers, and
// the equality of results that must not depend on how the source wavefield
// or the traces are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

// Both macros must come before mpi.h, where they keep Open MPI and MPICH from pulling in their C++
// bindings. The fixture header defines them with the same value, so the repeated definition is
// legal.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "a2d_fixture.hpp"

namespace {

using namespace a2d_test;
using kstr::fatal_error;

// Set-up.

TEST(a2dSetup, OrderCodesGiveStencilWidthsAndCentreWeights) {
    struct Case {
        i4 order, fs_thick, bc_len;
        r4 c1t2;
    };
    // The half-width is half of the code's last digit and bc_len is one more: 28 gives 4 and 5.
    // c1t2 is the centre weight of the second-derivative stencil counted for both axes, for
    // example 2 * (-2.5) = -5 for 24.
    const Case cases[] = {{22, 1, 2, -4.0f}, {24, 2, 3, -5.0f}, {26, 3, 4, -5.4444447f}, {28, 4, 5, -5.6944447f}};
    for (const Case& c : cases) {
        Survey s = basic_survey();
        s.order = c.order;
        auto g = make_gather(s);
        a2d::initial_variables_mod(g->fdmod, g->shot);
        EXPECT_EQ(a2d::fs_thick, c.fs_thick) << c.order;
        EXPECT_EQ(a2d::bc_len, c.bc_len) << c.order;
        EXPECT_EQ(a2d::c1t2, c.c1t2) << c.order;
        // Interior: temp1 = 2 + c1t2 alpha, temp2 = 1; beta_dt = (v dt)^2; the frame is damped.
        const r4 t = 2000.0f * (s.dt / s.dx), alpha = t * t;
        // With v = 2000, dt = 0.001 and dx = 10, t is 0.2 and alpha 0.04, so order 28 gives about
        // 2 - 5.694 * 0.04 = 1.772. The comparison is exact, so the expected value has to be
        // formed with the same order of operations as the set-up.
        EXPECT_EQ(a2d::temp1(s.npml + 3, s.npml + 4), c.c1t2 * alpha + 2.0f);
        EXPECT_EQ(a2d::temp2(s.npml + 3, s.npml + 4), 1.0f);
        EXPECT_LT(a2d::temp2(1, 1), 1.0f);
        // Cell (7, 9) lies inside the 10-cell frame, so this also shows that the source weight is
        // (v dt)^2 = 4 there and carries no damping.
        EXPECT_EQ(a2d::beta_dt(7, 9), (2000.0f * s.dt) * (2000.0f * s.dt));
        EXPECT_FALSE(a2d::damp.allocated());
        // The step reads kappa: temp2 = 1 - kappa, 0 in the interior.
        EXPECT_EQ(a2d::kappa(s.npml + 3, s.npml + 4), 0.0f);
        EXPECT_EQ(a2d::temp2(1, 1), 1.0f - a2d::kappa(1, 1));
        // This call fills igx, which gives the release check on igx below something to detect. The
        // grids are module globals, so each order code ends with finalize_variables before the
        // next set-up.
        a2d::setup_source_receiver(g->shot);
        a2d::finalize_variables();
        EXPECT_FALSE(a2d::temp1.allocated());
        EXPECT_FALSE(a2d::kappa.allocated());
        EXPECT_FALSE(a2d::igx.allocated());
    }
}

TEST(a2dSetup, RecordingIntervalRoundsHalvesAwayFromZero) {
    struct Case {
        r4 ratio;
        i4 dnt;
    };
    // The interval is shot.dt / DT rounded to the nearest integer. The ratio 2.5 tells the
    // rounding rules apart: half away from zero gives 3, half to even would give 2. A ratio of 0.4
    // gives 0 here without an error; the failure test at the end expects a modelling run to refuse
    // it.
    for (const Case& c : {Case{1.0f, 1}, Case{4.0f, 4}, Case{2.5f, 3}, Case{2.49f, 2}, Case{0.4f, 0}}) {
        auto g = make_gather(basic_survey());
        g->fdmod.fd2d.DT = 0.25f;  // exact, so that the ratio is exact
        g->shot.dt = c.ratio * 0.25f;
        a2d::initial_variables_mod(g->fdmod, g->shot);
        EXPECT_EQ(a2d::dnt_mod, c.dnt) << c.ratio;
    }
}

TEST(a2dSetup, PositionsTruncateAndSurfacePointsMoveDown) {
    // npml 10, dx 10, surface row 11 everywhere but column 15, whose surface is row 13.
    struct Case {
        r4 x, z;
        i4 col, row;
    };
    // A position maps to trunc(x / dx) + npml + 1, so x = 19.9 gives 1 + 11 = column 12 and z =
    // 39.9 gives 3 + 11 = row 14. Only a row equal to the surface row of its own column is then
    // moved one down, which is why z = 20 gives row 14 in column 15 but stays at row 13 in column
    // 16.
    const Case cases[] = {
        {10.0f, 30.0f, 12, 14},                          // row 14, below the surface
        {19.9f, 39.9f, 12, 14},                          // truncation, not rounding
        {0.0f, 0.0f, 11, 12},                            // on the surface row: one row down
        {0.0f, 9.99f, 11, 12},  {40.0f, 20.0f, 15, 14},  // on its own column's surface row 13
        {40.0f, 10.0f, 15, 12},                          // above that surface: not moved
        {50.0f, 20.0f, 16, 13},
    };
    Survey s = basic_survey();
    s.xg.clear();
    s.zg.clear();
    for (const Case& c : cases) {
        s.xg.push_back(c.x);
        s.zg.push_back(c.z);
    }
    auto g = make_gather(s);
    // The changes to the surface and the source have to precede the two set-up calls, which turn
    // positions into grid indices. The source at (40, 20) then meets the same rule as the
    // receivers: column 15, row 13 moved to 14.
    g->fdmod.fd2d.itopo(15) = 13;
    g->shot.xs(1) = 40.0f;
    g->shot.zs(1) = 20.0f;
    a2d::initial_variables_mod(g->fdmod, g->shot);
    a2d::setup_source_receiver(g->shot);
    EXPECT_EQ(a2d::isx, 15);
    EXPECT_EQ(a2d::isz, 14);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(a2d::igx(static_cast<i4>(i + 1)), cases[i].col) << i;
        EXPECT_EQ(a2d::igz(static_cast<i4>(i + 1)), cases[i].row) << i;
    }
    a2d::finalize_variables();
}

// ---------------------------------------------------------------------------
// Point operations on a 12 by 8 grid, source at (8, 4).

struct a2dPointFixture : ::testing::Test {
    // Every cell of beta has its own value, 0.5 + 0.01 k with k counted down the columns, so a
    // weight taken from a wrong cell shows up in the product. At the source, k = 3 * 12 + 7 = 43
    // and beta is 0.93. The arrays are new for each test, while isx and isz are module globals and
    // are set again each time.
    Array2<r4> p, beta;
    void SetUp() override {
        p.allocate(12, 8);
        beta.allocate(12, 8);
        for (i8 k = 0; k < beta.size(); ++k) beta.data()[k] = 0.5f + 0.01f * static_cast<r4>(k);
        a2d::isx = 4;
        a2d::isz = 8;
    }
};

TEST_F(a2dPointFixture, SourceDipoleFollowsTheSwitches) {
    struct Case {
        bool mig, isfs, isdipole, dipole;
    };
    // The second pole sits two rows above the source, at row 6, with opposite sign and the weight
    // of its own cell. In modelling a free surface suppresses it; the migration variant has no
    // such switch, so its dipole depends on isdipole alone.
    const Case cases[] = {{false, false, false, false},
                          {false, false, true, true},
                          {false, true, true, false},
                          {true, true, true, true},
                          {true, false, false, false}};
    for (const Case& c : cases) {
        p.fill(0.0f);
        if (c.mig)
            a2d::add_source_2nd_mig(p, beta, 2.0f, c.isdipole);
        else
            a2d::add_source_2nd_mod(p, beta, 2.0f, c.isfs, c.isdipole);
        EXPECT_EQ(p(8, 4), beta(8, 4) * 2.0f);
        EXPECT_EQ(p(6, 4), c.dipole ? -(beta(6, 4) * 2.0f) : 0.0f);
        // The largest magnitude on the whole grid must be one of the two poles, so a larger value
        // written to another cell fails here.
        EXPECT_EQ(max_abs(p), std::max(std::fabs(p(8, 4)), std::fabs(p(6, 4))));
    }
}

TEST_F(a2dPointFixture, SubtractUndoesTheInjectionOfStepItPlusTwo) {
    kstr::Array1<r4> w;
    w.allocate(10);
    for (i4 i = 1; i <= 10; ++i) w(i) = 0.3f * i;
    // Non-zero, uneven starting values show that the pair of calls restores what was there and
    // does not merely return to zero.
    for (i8 k = 0; k < p.size(); ++k) p.data()[k] = 1.0f + 0.25f * static_cast<r4>(k % 7);
    const Array2<r4> before = p.clone();
    // Step 5 uses wavelet sample 7, which is 2.1. At the source 1.25 - 0.93 * 2.1 gives about
    // -0.703, and adding the same product with w(7) brings 1.25 back up to rounding, hence the
    // small tolerance below.
    a2d::subtract_source(p, beta, w, 5, true);
    // Without this check the test would also pass if both calls did nothing.
    EXPECT_NE(p(8, 4), before(8, 4));
    a2d::add_source_2nd_mig(p, beta, w(7), true);
    EXPECT_LE(max_abs_diff(p, before), 1e-6);
}

TEST_F(a2dPointFixture, FreeSurfaceMirrorsTheRowsBelow) {
    for (i8 k = 0; k < p.size(); ++k) p.data()[k] = static_cast<r4>(k + 1);
    // The first call works on a copy, so p still holds the original values for comparison. With a
    // mirror width of 0 the surface row is zeroed and the row above it stays as it was.
    Array2<r4> q = p.clone();
    a2d::add_fs(q, 5, 0);  // surface row 6 only
    for (i4 c = 1; c <= 8; ++c) {
        EXPECT_EQ(q(6, c), 0.0f);
        EXPECT_EQ(q(5, c), p(5, c));
    }
    // With width 3, rows 5, 4 and 3 become the negatives of rows 7, 8 and 9. In column 1, where
    // p(i, 1) = i, row 5 becomes -7. Row 2 is outside the mirror width and must keep its value.
    a2d::add_fs(p, 5, 3);
    for (i4 c = 1; c <= 8; ++c) {
        EXPECT_EQ(p(6, c), 0.0f);
        EXPECT_EQ(p(5, c), -p(7, c));
        EXPECT_EQ(p(4, c), -p(8, c));
        EXPECT_EQ(p(3, c), -p(9, c));
        EXPECT_EQ(p(2, c), static_cast<r4>((c - 1) * 12 + 2));
    }
}

TEST_F(a2dPointFixture, RecordingAndInjectionAtTheReceiverCells) {
    a2d::igx.allocate(3);
    a2d::igz.allocate(3);
    const i4 cells[3][2] = {{3, 2}, {5, 7}, {5, 7}};  // (row, column); traces 2 and 3 share a cell
    for (i4 i = 1; i <= 3; ++i) {
        a2d::igz(i) = cells[i - 1][0];
        a2d::igx(i) = cells[i - 1][1];
    }
    // Every fourth step is recorded, into rows 1, 2, 3.
    Array2<r4> d;
    d.allocate(3, 3);
    a2d::dnt_mod = 4;
    // All nine steps are offered, but only steps 1, 5 and 9 may write a row. Each step gives p new
    // values, so a sample taken at a wrong step differs by a multiple of 100.
    for (i4 it = 1; it <= 9; ++it) {
        for (i8 k = 0; k < p.size(); ++k) p.data()[k] = static_cast<r4>(100 * it + k);
        a2d::store_data(p, 3, it, d);
    }
    for (i4 k = 1; k <= 3; ++k) {
        // Row k comes from step 4 (k - 1) + 1, so row 2 holds step 5 and starts from 500. Cell (3,
        // 2) adds its zero-based offset 1 * 12 + 2 = 14, which makes 514; cell (5, 7) adds 76,
        // which makes 576.
        const r4 step = static_cast<r4>(100 * (4 * (k - 1) + 1));
        EXPECT_EQ(d(k, 1), step + 1 * 12 + 2);
        EXPECT_EQ(d(k, 2), step + 6 * 12 + 4);
        EXPECT_EQ(d(k, 3), d(k, 2));
    }
    // Injection adds both weighted samples of the shared cell.
    p.fill(0.0f);
    // The last argument selects row 2 of the records. Since p was cleared, the cell of trace 1
    // holds one product, while the cell shared by traces 2 and 3 must hold the sum; an assignment
    // in place of an addition would lose one of them.
    a2d::add_seis(p, beta, 3, d, 2);
    EXPECT_EQ(p(3, 2), beta(3, 2) * d(2, 1));
    EXPECT_EQ(p(5, 7), beta(5, 7) * d(2, 2) + beta(5, 7) * d(2, 3));
    // These are module globals and outlive the fixture object, so the test puts the interval back
    // to 1 and releases the index arrays it allocated itself.
    a2d::dnt_mod = 1;
    a2d::igx.release();
    a2d::igz.release();
}

// ---------------------------------------------------------------------------
// Imaging condition and secondary source on a 10 by 9 grid, frame 2.

TEST(a2dImaging, SelectorsOfTheImagingCondition) {
    Array2<r4> a, b, c, img;
    for (auto* x : {&a, &b, &c}) x->allocate(10, 9);
    // The values are small integers and halves, so each product and sum below is exact in single
    // precision and can be compared with equality.
    for (i8 k = 0; k < c.size(); ++k) {
        a.data()[k] = 0.5f * static_cast<r4>(k % 5);
        c.data()[k] = 1.0f + static_cast<r4>(k);
    }
    // b = 1, b = 3 (no Laplacian), b = i^2 + j^2 (five-point Laplacian 4, exactly).
    struct Case {
        i4 sel, bkind;
        std::function<r4(r4, r4)> added;
    };
    // Selector 0 multiplies b and c, selector 1 multiplies a - b by c, selector 2 multiplies the
    // Laplacian of b by c, and selector 3 adds nothing. For b = i^2 + j^2 each axis contributes
    // (i+1)^2 + (i-1)^2 - 2 i^2 = 2, together 4, with no division by the cell size.
    const Case cases[] = {
        {0, 0, [](r4, r4 cv) { return cv; }}, {1, 0, [](r4 av, r4 cv) { return (av - 1.0f) * cv; }},
        {2, 1, [](r4, r4) { return 0.0f; }},  {2, 2, [](r4, r4 cv) { return 4.0f * cv; }},
        {3, 2, [](r4, r4) { return 0.0f; }},
    };
    for (const Case& cs : cases) {
        // b is filled on the frame as well, because the Laplacian at image cell (1, 1), which is
        // grid cell (3, 3), reads row 2 and column 2.
        for (i4 j = 1; j <= 9; ++j)
            for (i4 i = 1; i <= 10; ++i)
                b(i, j) = cs.bkind == 0 ? 1.0f : cs.bkind == 1 ? 3.0f : static_cast<r4>(i * i + j * j);
        img.allocate(6, 5);
        // Starting from 1 shows that the imaging condition adds to the image and does not
        // overwrite it.
        img.fill(1.0f);
        // The bounds 8 and 7 are the last interior row and column: 6 + 2 and 5 + 2. Image cell
        // (iz, ix) therefore corresponds to grid cell (iz + 2, ix + 2).
        a2d::image_condition(cs.sel, img, 8, 7, 2, a, b, c);
        for (i4 ix = 1; ix <= 5; ++ix)
            for (i4 iz = 1; iz <= 6; ++iz)
                EXPECT_EQ(img(iz, ix), 1.0f + cs.added(a(iz + 2, ix + 2), c(iz + 2, ix + 2)))
                    << cs.sel << " " << iz << " " << ix;
    }
}

TEST(a2dImaging, SecondarySourceOfOneCellPerturbation) {
    Array2<r4> m, b, pnew, pcur, q;
    for (auto* x : {&m, &b, &pnew, &pcur, &q}) x->allocate(7, 6);
    // One non-zero cell lets a single value of q be checked by hand. The test relies on allocate
    // leaving the other cells of m and q at zero.
    m(4, 3) = 0.25f;
    for (i8 k = 0; k < b.size(); ++k) {
        b.data()[k] = 0.1f * static_cast<r4>(k + 1);
        pcur.data()[k] = 2.0f + static_cast<r4>(k);
        pnew.data()[k] = 3.0f * static_cast<r4>(k);
    }
    a2d::pertubation(0, m, b, pnew, pcur, q, 7, 6);
    // Cell (4, 3) has k = 2 * 7 + 3 = 17, so pcur is 19 and b is 1.8, and q becomes 19 * 0.25 *
    // 1.8 = 8.55. The parentheses fix the order of the products, which the exact comparison
    // depends on.
    EXPECT_EQ(q(4, 3), (pcur(4, 3) * 0.25f) * b(4, 3));
    EXPECT_EQ(max_abs(q), std::fabs(q(4, 3)));
    q.fill(0.0f);
    a2d::pertubation(1, m, b, pnew, pcur, q, 7, 6);
    // Selector 1 uses the difference of the two time levels: (51 - 19) * 0.25 * 1.8 = 14.4.
    EXPECT_EQ(q(4, 3), ((pnew(4, 3) - pcur(4, 3)) * 0.25f) * b(4, 3));
    q.fill(0.0f);
    a2d::pertubation(3, m, b, pnew, pcur, q, 7, 6);
    EXPECT_EQ(max_abs(q), 0.0);
    // Selector 2: the five-point Laplacian of pcur = i^2 + j^2 is 4.
    for (i4 j = 1; j <= 6; ++j)
        for (i4 i = 1; i <= 7; ++i) pcur(i, j) = static_cast<r4>(i * i + j * j);
    // q needs no clearing here, since the preceding check established that selector 3 left it at
    // zero.
    a2d::pertubation(2, m, b, pnew, pcur, q, 7, 6);
    EXPECT_EQ(q(4, 3), (4.0f * 0.25f) * b(4, 3));
    EXPECT_EQ(max_abs(q), std::fabs(q(4, 3)));
}

// ---------------------------------------------------------------------------
// Forward modelling.

// Lag (in samples, refined by a parabola through the peak and its two
// neighbours) of the peak of the cross-correlation of trace b against trace a.
r8 xcorr_lag(const Array2<r4>& d, i4 a, i4 b) {
    // Lags run from -n to n and are stored at l + n. A positive result means that trace b arrives
    // later than trace a.
    const i4 n = static_cast<i4>(d.size(1));
    std::vector<r8> cc(2 * n + 1);
    i4 best = 0;
    for (i4 l = -n; l <= n; ++l) {
        r8 s = 0;
        for (i4 k = 1; k <= n; ++k)
            if (k + l >= 1 && k + l <= n) s += static_cast<r8>(d(k, a)) * d(k + l, b);
        cc[l + n] = s;
        // The strict comparison keeps the earlier lag when two sums are equal. A positive peak
        // cannot lie at lag -n or n, where the traces do not overlap and the sum is 0, so both
        // neighbours read below exist.
        if (s > cc[best + n]) best = l;
    }
    const r8 ym = cc[best + n - 1], y0 = cc[best + n], yp = cc[best + n + 1];
    // The vertex formula shifts the peak towards the larger neighbour: values 1, 3, 2 give 0.5 *
    // (1 - 2) / (1 - 6 + 2) = +0.17 samples. Three equal values would make the divisor zero.
    return best + 0.5 * (ym - yp) / (ym - 2 * y0 + yp);
}

TEST(a2dModeling, DirectWaveArrivesAtOffsetOverVelocity) {
    Survey s;
    s.nz = 120;
    s.nx = 160;
    s.npml = 20;
    // The record must hold the last arrival: the 1200 m offset takes 600 steps and the wavelet
    // peaks another 1.2 / 15 s = 80 steps later, so 680 of the 800 steps are needed.
    s.nt = 800;
    s.xs = 200.0f;
    s.zs = 600.0f;
    for (r4 off : {400.0f, 600.0f, 800.0f, 1000.0f, 1200.0f}) {
        s.xg.push_back(s.xs + off);
        s.zg.push_back(s.zs);
    }
    auto g = make_gather(s);
    model(*g);
    // Comparing traces with each other, not with the source time, removes the wavelet delay that
    // they all share. One step of tolerance 0.5 corresponds to 1 m of path.
    for (i4 i = 2; i <= 5; ++i) {
        const r8 want = 100.0 * (i - 1);  // 200 m more offset per trace at 2000 m/s, in steps of 1 ms
        EXPECT_NEAR(xcorr_lag(g->shot.data, 1, i), want, 0.5) << "trace " << i;
    }
}

TEST(a2dModeling, TracesAreReciprocalInAHeterogeneousMedium) {
    Survey s;
    s.nz = 40;
    s.nx = 50;
    s.nt = 500;
    s.vel = [](r4 x, r4 z) { return 2000.0f + 300.0f * std::sin(x / 70.0f) * std::cos(z / 45.0f) + 1.5f * z; };
    // Both points are whole multiples of the 10 m cell, so truncation places each one on the same
    // cell whether it serves as source or as receiver.
    const r4 a[2] = {120.0f, 90.0f}, b[2] = {380.0f, 310.0f};
    s.xs = a[0];
    s.zs = a[1];
    s.xg = {b[0]};
    s.zg = {b[1]};
    auto ab = make_gather(s);
    model(*ab);
    s.xs = b[0];
    s.zs = b[1];
    s.xg = {a[0]};
    s.zg = {a[1]};
    auto ba = make_gather(s);
    model(*ba);
    const r8 peak = max_abs(ab->shot.data);
    ASSERT_GT(peak, 0.0);
    // Reciprocity in a varying medium depends on the source being weighted by the squared velocity
    // of its own cell. An unweighted injection would make the two traces differ by the ratio of
    // the squared velocities, far beyond this rounding tolerance.
    EXPECT_LE(max_abs_diff(ab->shot.data, ba->shot.data), 1e-4 * peak);
}

TEST(a2dModeling, DecimatedRecordingAndGatherFileMatchTheStepRecording) {
    Survey s = two_layer_survey();
    s.nt = 101;
    auto full = make_gather(s);
    model(*full);

    // DT_OUT = 4 DT: rows 1..26 from steps 1, 5, ..., 101.
    auto dec = make_gather(s);
    dec->shot.dt = 4.0f * s.dt;
    // The last recorded step is 4 * (26 - 1) + 1 = 101, exactly nt, so 26 rows are just enough.
    dec->shot.nt = 26;
    model(*dec);
    ASSERT_EQ(dec->shot.data.size(1), 26);
    for (i4 i = 1; i <= dec->shot.ng; ++i)
        for (i4 k = 1; k <= 26; ++k) ASSERT_EQ(dec->shot.data(k, i), full->shot.data(4 * (k - 1) + 1, i));

    // The gather file holds the same samples trace after trace; an older,
    // longer file keeps its bytes beyond them.
    const std::string name = temp_name("csg");
    const i8 n = static_cast<i8>(s.nt) * full->shot.ng;
    {
        // The stream lives in its own block so that the file is written out and closed before the
        // modelling opens it. The three extra values make the old file longer than the new gather.
        std::ofstream f(name, std::ios::binary);
        std::vector<r4> junk(n + 3, 7.5f);
        f.write(reinterpret_cast<const char*>(junk.data()), static_cast<std::streamsize>(junk.size() * 4));
    }
    auto file = make_gather(s);
    file->fdmod.fd2d.IsWriteData = true;
    model(*file, name);
    // A gather written to file is not kept in memory as well, so later code must not expect
    // shot.data after such a run.
    EXPECT_FALSE(file->shot.data.allocated());
    std::vector<r4> got(n + 3);
    std::ifstream f(name, std::ios::binary);
    f.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size() * 4));
    // The read asks for n + 3 values and succeeds only if the old tail is still there; a file
    // truncated to the traces would set the failure bits.
    ASSERT_TRUE(f.good());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, full->shot.data.begin()));
    EXPECT_EQ(got[n], 7.5f);
    EXPECT_EQ(got[n + 2], 7.5f);
    std::remove(name.c_str());
}

TEST(a2dModeling, BornGatherFileHoldsTheTracesInMemory) {
    Survey s = two_layer_survey();
    s.nt = 200;
    auto mem = make_gather(s);
    // A single reflecting cell gives the Born run something to scatter. Without it both gathers
    // would be zero and the comparison would prove nothing.
    mem->fdmod.model2d.refl(s.npml + 20, s.npml + 25) = 0.5f;
    born(*mem);
    ASSERT_GT(max_abs(mem->shot.data), 0.0);
    const std::string name = temp_name("born");
    // Modelling does not shorten an existing file, so one left by an earlier run would spoil the
    // length check below.
    std::remove(name.c_str());
    auto file = make_gather(s);
    file->fdmod.model2d.refl = mem->fdmod.model2d.refl.clone();
    file->fdmod.fd2d.IsWriteData = true;
    born(*file, name);
    // The buffer has one element more than the traces, so that surplus bytes in the file would
    // raise the byte count.
    std::vector<r4> got(mem->shot.data.size() + 1, -1.0f);
    std::ifstream f(name, std::ios::binary);
    f.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size() * 4));
    EXPECT_EQ(f.gcount(), mem->shot.data.size() * 4);  // nothing beyond the traces
    EXPECT_TRUE(std::equal(mem->shot.data.begin(), mem->shot.data.end(), got.begin()));
    std::remove(name.c_str());
}

TEST(a2dModeling, FreeSurfaceMirrorsTheFirstInteriorRow) {
    Survey s = basic_survey();
    s.nt = 150;
    s.xg = {100.0f, 100.0f};
    s.zg = {0.0f, 30.0f};  // row 11 moves to 12; row 14
    auto g = make_gather(s);
    // The surface is mirrored about row NPML + 1 = 11, whatever itopo holds. With itopo at 1 the
    // receiver at z = 0 is not moved down, stays on that row and must record exact zeros.
    g->fdmod.fd2d.IsFS = true;
    g->fdmod.fd2d.IsDipole = true;  // no dipole with a free surface
    g->fdmod.fd2d.itopo.fill(1);    // keep the receiver on row 11
    model(*g);
    // The receiver on the surface row records zero, the one below does not.
    EXPECT_EQ(max_abs(g->shot.data.view().section({{{1, 150}, {1, 1}}})), 0.0);
    EXPECT_GT(max_abs(g->shot.data.view().section({{{1, 150}, {2, 2}}})), 0.0);
}

// ---------------------------------------------------------------------------
// Migration.

// <d, L m> against <m, L^T d>: Born modelling L and migration L^T are exact
// adjoints on a homogeneous background when the first wavelet sample and the
// two data rows that are never injected are zero.
TEST(a2dMigration, BornAndMigrationAreAdjoint) {
    for (const bool wavefields : {true, false}) {
        Survey s = basic_survey();
        s.nt = 250;
        auto g = make_gather(s);
        // The generator is seeded afresh for each store kind, so both passes use the same model
        // and the same noise.
        std::mt19937 rng(11);
        std::uniform_real_distribution<r4> u(-1.0f, 1.0f);
        Array2<r4> m;
        m.allocate(s.nz, s.nx);
        for (i4 j = 1; j <= s.nx; ++j)
            for (i4 i = 1; i <= s.nz; ++i) {
                m(i, j) = u(rng);
                // Only interior cells of refl are set and the frame stays zero. The image covers
                // the interior alone, so a perturbation in the frame would enter one inner product
                // and not the other.
                g->fdmod.model2d.refl(s.npml + i, s.npml + j) = m(i, j);
            }
        born(*g);
        // The Born traces have to be copied, because d below is a reference to shot.data and is
        // overwritten in place.
        const Array2<r4> lm = g->shot.data.clone();

        // Data partly along L m, so that the inner products do not cancel down to rounding.
        Array2<r4>& d = g->shot.data;
        const r4 scale = static_cast<r4>(max_abs(lm));
        // For nt = 250 this zeroes rows 249 and 250. Migration starts from step nt - 2, so
        // anything in them would count in the data product without ever reaching the image.
        for (i4 i = 1; i <= g->shot.ng; ++i)
            for (i4 k = 1; k <= s.nt; ++k) d(k, i) = k >= s.nt - 1 ? 0.0f : lm(k, i) + 0.5f * scale * u(rng);
        g->fdmod.fd2d.IsSaveBC = !wavefields;
        g->fdmod.fd2d.IsSaveWF = wavefields;
        migrate(*g);

        r8 lhs = 0, rhs = 0;
        // This product is formed after the migration and so requires that migrate leaves the
        // traces as they were. Sums run in double precision to keep accumulated rounding well
        // below the 1e-5 tolerance.
        for (i8 k = 0; k < d.size(); ++k) lhs += static_cast<r8>(lm.data()[k]) * d.data()[k];
        for (i8 k = 0; k < m.size(); ++k) rhs += static_cast<r8>(m.data()[k]) * g->image.image.data()[k];
        ASSERT_NE(lhs, 0.0);
        EXPECT_NEAR(rhs / lhs, 1.0, 1e-5) << (wavefields ? "IsSaveWF" : "IsSaveBC");
    }
}

// The image must not depend on how the source wavefield is kept: strips or
// whole wavefields of the module, or a store filled by modelling.
TEST(a2dMigration, SourceWavefieldStoresGiveTheSameImage) {
    for (const i4 bc_type : {1, 2}) {  // absorbing frame, sponge
        SCOPED_TRACE(bc_type == 1 ? "absorbing" : "sponge");
        Survey s = two_layer_survey();
        s.illum = true;
        s.bc_type = bc_type;
        auto data = make_gather(s);
        model(*data);

        // Each run gets a new gather but the same traces, so a difference in the result can come
        // only from the store. The fill step runs after the switches are set and before the
        // migration.
        auto run = [&](bool savebc, std::function<void(Gather&)> fill) {
            auto g = make_gather(s);
            g->shot.data = data->shot.data.clone();
            g->fdmod.fd2d.IsSaveBC = savebc;
            g->fdmod.fd2d.IsSaveWF = !savebc;
            if (fill) fill(*g);
            migrate(*g);
            return g;
        };
        auto strips = run(true, nullptr);
        auto whole = run(false, nullptr);
        const r8 peak = max_abs(strips->image.image);
        ASSERT_GT(peak, 0.0);
        // Strips hold only the edges, and the source wavefield is rebuilt backwards from them,
        // which rounds differently from reading stored wavefields. These two are compared with a
        // tolerance, whereas a supplied store must match the module's own store of the same kind
        // bit for bit.
        EXPECT_LE(max_abs_diff(strips->image.image, whole->image.image), 1e-4 * peak);
        EXPECT_LE(max_abs_diff(strips->image.illum, whole->image.illum), 1e-4 * max_abs(whole->image.illum));

        struct Case {
            const char* what;
            bool savebc;
            void (*filler)(Gather&);
            const Gather* same_as;
        };
        const Case cases[] = {
            {"strips from modeling", true, [](Gather& g) { model(g); }, strips.get()},
            {"strips from Born modeling", true, [](Gather& g) { born(g); }, strips.get()},
            {"wavefields from modeling", false, [](Gather& g) { model(g); }, whole.get()},
            {"wavefields from Born modeling", false, [](Gather& g) { born(g); }, whole.get()},
        };
        for (const Case& c : cases) {
            auto g = run(c.savebc, [&](Gather& h) {
                if (c.savebc)
                    alloc_bc_store(h, s);
                else
                    alloc_wf_store(h, s);
                // The modelling that fills the store also writes its traces into shot.data; the
                // Born run would leave zeros there, since refl is zero. The observed data are
                // saved first and put back before the migration.
                const Array2<r4> traces = h.shot.data.clone();
                c.filler(h);
                h.shot.data = traces.clone();
            });
            EXPECT_TRUE(bit_equal(g->image.image, c.same_as->image.image)) << c.what;
            EXPECT_TRUE(bit_equal(g->image.illum, c.same_as->image.illum)) << c.what;
        }
    }
}

// Illumination: the sum of squared stored source levels of steps 1..nt-2
// (the power function may differ from the product by one rounding).
// The damped backward step runs as one sweep (receiver step, source rebuild
// and imaging together) when it images into the image; the offset imaging
// keeps the separate passes.  Lag 0 of the offset image is the image, bit
// for bit, for every imaging selector and both source-wavefield stores.
TEST(a2dMigration, OneSweepBackwardStepGivesTheBitsOfTheSeparatePasses) {
    Survey s = two_layer_survey();
    s.nt = 150;
    auto data = make_gather(s);
    model(*data);
    for (const i4 sel : {0, 1, 2})
        for (const bool savebc : {true, false}) {
            SCOPED_TRACE(testing::Message() << "selector " << sel << (savebc ? ", strips" : ", wavefields"));
            // The selector is a module global, so it holds for both runs below and has to be put
            // back afterwards.
            a2d::ic = sel;
            auto run = [&](bool offsets) {
                auto g = make_gather(s);
                g->shot.data = data->shot.data.clone();
                g->fdmod.fd2d.IsSaveBC = savebc;
                g->fdmod.fd2d.IsSaveWF = !savebc;
                if (offsets) {
                    // A third dimension of 1 leaves only the zero offset, stored at index 1.
                    g->image.image_h.allocate(s.nz, s.nx, 1);
                    a2d::rtm_h(g->shot, g->bc, g->wf, g->fdmod, g->image, "", 1);
                } else {
                    migrate(*g);
                }
                return g;
            };
            const auto one = run(false), apart = run(true);
            // The reset stands before the assertion because a failed ASSERT returns from the test
            // at once and would leave the selector changed for the tests that follow.
            a2d::ic = 0;
            ASSERT_GT(max_abs(one->image.image), 0.0);
            bool same = true;
            for (i4 j = 1; j <= s.nx; ++j)
                for (i4 i = 1; i <= s.nz; ++i)
                    same = same && std::memcmp(&one->image.image(i, j), &apart->image.image_h(i, j, 1), sizeof(r4)) == 0;
            EXPECT_TRUE(same);
        }
}

TEST(a2dMigration, IlluminationSumsTheSourceWavefield) {
    Survey s = two_layer_survey();
    s.illum = true;
    auto g = make_gather(s);
    alloc_wf_store(*g, s);
    model(*g);
    g->fdmod.fd2d.IsSaveBC = false;
    g->fdmod.fd2d.IsSaveWF = true;
    migrate(*g);
    r8 worst = 0, peak = 0;
    for (i4 ix = 1; ix <= s.nx; ++ix)
        for (i4 iz = 1; iz <= s.nz; ++iz) {
            r4 sum = 0.0f;
            // The sum runs from step nt - 2 down to 1, the order of the backward migration,
            // because single-precision sums depend on order. Store slices carry a one-cell border,
            // hence the shift by one in both indices.
            for (i4 it = s.nt - 2; it >= 1; --it) {
                const r4 v = g->wf.wf(iz + 1, ix + 1, it);
                sum += v * v;
            }
            // The small constant avoids 0 / 0 in cells that the wave never reached.
            worst = std::max(worst, std::fabs(static_cast<r8>(sum) - g->image.illum(iz, ix)) / (sum + 1e-20));
            peak = std::max(peak, static_cast<r8>(sum));
        }
    EXPECT_GT(peak, 0.0);
    EXPECT_LE(worst, 1e-5);
}

// The illumination is the sum of powf(|s|, order) bit for bit, also for the
// orders 2 and 1 that avoid the call: the source levels come from a supplied
// store into which values are planted where powf(a, 2) and the rounded a a
// differ (near a rounding midpoint, near underflow and overflow) and where a
// is subnormal.
TEST(a2dMigration, IlluminationHasTheBitsOfPowf) {
    Survey s = two_layer_survey();
    s.illum = true;
    s.nt = 120;
    const r4 every_step[] = {0x1.001p-62f, 0x1.003p-62f, 0x1.0045bep-62f, 0x1.005p-63f, 0x1p-70f, 0x1p-130f, -0x1.8p-74f};
    const r4 last_step[] = {0x1.ff8626p+62f, 0x1.ff7e04p+62f, 0x1.fffffep+63f};
    for (const r4 order : {2.0f, 1.0f, 1.5f}) {
        SCOPED_TRACE(testing::Message() << "Illum_Order " << order);
        auto g = make_gather(s);
        alloc_wf_store(*g, s);
        model(*g);
        auto& wf = g->wf.wf;
        for (i4 it = 1; it <= s.nt; ++it) {
            int k = 0;
            for (const r4 v : every_step) {
                // Store rows 2 to 8 and columns 2, 5, ..., 20 are image rows 1 to 7 and columns 1,
                // 4, ..., 19, all inside the image, with one value to a column.
                wf(2 + k, 2 + 3 * k, it) = v;
                ++k;
            }
            for (const r4 v : last_step) {
                // The squares of these values come close to the largest float, and two of the
                // largest would already sum to infinity. They are therefore planted in step 1
                // alone, the last one summed, with zeros in the other steps.
                wf(s.nz - k, 2 + 3 * k, it) = it == 1 ? v : 0.0f;
                ++k;
            }
        }
        g->fdmod.fd2d.IsSaveBC = false;
        g->fdmod.fd2d.IsSaveWF = true;
        g->image.Illum_Order = order;
        migrate(*g);
        volatile r4 e = order;  // a run-time exponent: powf itself
        int differ = 0;
        for (i4 ix = 1; ix <= s.nx; ++ix)
            for (i4 iz = 1; iz <= s.nz; ++iz) {
                r4 sum = 0.0f;
                for (i4 it = s.nt - 2; it >= 1; --it) sum += std::pow(std::fabs(wf(iz + 1, ix + 1, it)), r4(e));
                // Mismatching cells are counted by their bytes, so even a difference in the last
                // bit of the sum is caught.
                differ += std::memcmp(&sum, &g->image.illum(iz, ix), sizeof(r4)) != 0;
            }
        EXPECT_EQ(differ, 0);
    }
}

// The migration keeps its own source-wavefield store for the next gather of
// the same size without clearing it: every slice is written before it is
// read, so a store left full of NaN by an earlier gather gives the image of a
// fresh one.
TEST(a2dMigration, KeptOwnStoreGivesTheImageOfAFreshOne) {
    for (const bool whole : {false, true})
        for (const i4 bc : {1, 2}) {
            SCOPED_TRACE(testing::Message() << (whole ? "wavefields" : "strips") << ", BC_TYPE " << bc);
            Survey s = two_layer_survey();
            s.illum = true;
            s.bc_type = bc;
            auto run = [&] {
                auto g = make_gather(s);
                model(*g);
                g->fdmod.fd2d.IsSaveBC = !whole;
                g->fdmod.fd2d.IsSaveWF = whole;
                migrate(*g);
                return g;
            };
            // Stores left by earlier tests are dropped first, so the first run really starts with
            // newly allocated memory.
            for (kstr::Array3<r4>* a : {&a2d::p_top, &a2d::p_bottom, &a2d::p_left, &a2d::p_right, &a2d::pwf})
                a->reset();
            a2d::p_nt.reset();
            a2d::p_nt_1.reset();
            const auto fresh = run();
            ASSERT_TRUE(whole ? a2d::pwf.allocated() : a2d::p_top.allocated());
            // Only the stores of the kind in use are allocated. A NaN read before its cell is
            // written spreads into the image, and the comparison then fails because NaN is not
            // equal to itself.
            for (kstr::Array3<r4>* a : {&a2d::p_top, &a2d::p_bottom, &a2d::p_left, &a2d::p_right, &a2d::pwf})
                if (a->allocated()) a->fill(std::nanf(""));
            for (Array2<r4>* a : {&a2d::p_nt, &a2d::p_nt_1})
                if (a->allocated()) a->fill(std::nanf(""));
            // The address is kept to prove that the second run reuses this memory. If it allocated
            // a new store, the NaN values would never be put to the test.
            const r4* kept = whole ? a2d::pwf.data() : a2d::p_top.data();
            const auto again = run();
            EXPECT_EQ(kept, whole ? a2d::pwf.data() : a2d::p_top.data()) << "the store was allocated afresh";
            EXPECT_TRUE(bit_equal(fresh->image.image, again->image.image));
            EXPECT_TRUE(bit_equal(fresh->image.illum, again->image.illum));
            EXPECT_GT(max_abs(again->image.image), 0.0);
        }
}

TEST(a2dMigration, TracesReadFromTheGatherFileGiveTheSameImage) {
    Survey s = two_layer_survey();
    // The repeated position, x = 60 m, checks that traces sharing a cell are both injected when
    // they are read from file.
    s.xg.push_back(s.xg[2]);  // two receivers in one cell
    s.zg.push_back(s.zg[2]);
    const std::string name = temp_name("csg");
    auto g = make_gather(s);
    g->fdmod.fd2d.IsWriteData = true;
    model(*g, name);
    auto mem = make_gather(s);
    model(*mem);
    // IsReadData is not set for this gather, so the name must have no effect and the traces in
    // memory are used.
    migrate(*mem, "unused");
    g->fdmod.fd2d.IsWriteData = false;
    g->fdmod.fd2d.IsReadData = true;
    migrate(*g, name);
    EXPECT_GT(max_abs(mem->image.image), 0.0);
    EXPECT_TRUE(bit_equal(g->image.image, mem->image.image));
    std::remove(name.c_str());
}

TEST(a2dMigration, NeitherStoreSwitchKeepsStripsWithAWarning) {
    Survey s = two_layer_survey();
    auto bcg = make_gather(s);
    model(*bcg);
    migrate(*bcg);
    auto none = make_gather(s);
    model(*none);
    none->fdmod.fd2d.IsSaveBC = false;
    none->fdmod.fd2d.IsSaveWF = false;
    ::testing::internal::CaptureStdout();
    migrate(*none);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Exactly one line may be printed, and the image must equal that of a gather which asked for
    // strips explicitly.
    EXPECT_NE(out.find("WARNING"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_TRUE(bit_equal(none->image.image, bcg->image.image));
}

TEST(a2dMigration, TwoOrFewerStepsLeaveTheImageZero) {
    for (i4 nt : {1, 2}) {
        Survey s = basic_survey();
        s.nt = nt;
        s.illum = true;
        for (bool wf : {false, true}) {
            auto g = make_gather(s);
            model(*g);
            // Imaging covers steps 1 to nt - 2, an empty range here. Filling with 3 shows that
            // migration clears both outputs itself even when no step is imaged.
            g->image.image.fill(3.0f);
            g->image.illum.fill(3.0f);
            g->fdmod.fd2d.IsSaveBC = !wf;
            g->fdmod.fd2d.IsSaveWF = wf;
            migrate(*g);
            EXPECT_EQ(max_abs(g->image.image), 0.0);
            EXPECT_EQ(max_abs(g->image.illum), 0.0);
        }
    }
}

// Born data of known scatterers, migrated: the image peaks at the scatterer.
TEST(a2dMigration, ImagesAFlatReflectorAtItsDepth) {
    Survey s;
    s.nz = 50;
    s.nx = 80;
    s.npml = 20;
    s.nt = 700;
    s.xs = 400.0f;
    s.zs = 30.0f;
    receiver_line(s, 20.0f, 2);
    auto g = make_gather(s);
    const i4 zr = 32;
    // The reflector runs through the frame columns too, so it has no ends inside the grid that
    // would scatter like points.
    for (i4 j = 1; j <= s.nx + 2 * s.npml; ++j) g->fdmod.model2d.refl(s.npml + zr, j) = 1.0f;
    born(*g);
    migrate(*g);
    // The source is in column 41, so this range takes the columns around it, where the receiver
    // line covers the reflections well.
    for (i4 ix = 25; ix <= 56; ++ix) {
        i4 best = 0;
        r8 top = -1;
        // The search starts at row 8 to leave out the strong image values near the source in row 4
        // and the receivers in row 3.
        for (i4 iz = 8; iz <= s.nz; ++iz)
            if (std::fabs(g->image.image(iz, ix)) > top) {
                top = std::fabs(g->image.image(iz, ix));
                best = iz;
            }
        EXPECT_NEAR(best, zr, 2) << "column " << ix;
    }
}

TEST(a2dMigration, ImagesAPointDiffractorAtItsPosition) {
    Survey s;
    s.nz = 50;
    s.nx = 80;
    s.npml = 20;
    s.nt = 700;
    s.xs = 250.0f;
    s.zs = 30.0f;
    receiver_line(s, 20.0f, 2);
    auto g = make_gather(s);
    // The scatterer is 19 columns to the side of the source in column 26, so a peak that merely
    // sat under the source would fail the lateral check.
    const i4 zd = 35, xd = 45;
    g->fdmod.model2d.refl(s.npml + zd, s.npml + xd) = 1.0f;
    born(*g);
    migrate(*g);
    i4 bz = 0, bx = 0;
    r8 top = -1;
    for (i4 ix = 1; ix <= s.nx; ++ix)
        for (i4 iz = 8; iz <= s.nz; ++iz)
            if (std::fabs(g->image.image(iz, ix)) > top) {
                top = std::fabs(g->image.image(iz, ix));
                bz = iz;
                bx = ix;
            }
    EXPECT_NEAR(bz, zd, 1);
    EXPECT_NEAR(bx, xd, 1);
}

// ---------------------------------------------------------------------------
// Settings the chain cannot run and input that would index outside the arrays.

TEST(a2dUnsupported, UnderConstructionLeavesZeroOutputsAndReleasesTheGrids) {
    struct Case {
        const char* fd_type;
        i4 bc_type, order;
    };
    // The cases cover two other scheme names, an unknown boundary type and an unknown order code,
    // each with the remaining settings valid.
    for (const Case c : {Case{"SG", 1, 28}, Case{"Lax_wen", 2, 28}, Case{"2ND", 3, 28}, Case{"2ND", 1, 42}}) {
        Survey s = basic_survey();
        s.illum = true;
        s.bc_type = c.bc_type;
        s.order = c.order;
        auto g = make_gather(s);
        g->fdmod.fd2d.FD_TYPE = c.fd_type;
        g->image.image.fill(3.0f);
        g->image.illum.fill(3.0f);
        g->shot.data.allocate(s.nt, g->shot.ng);
        // The outputs are allocated and filled with 3 beforehand, so the zeros expected below must
        // have been written by the refused runs.
        g->shot.data.fill(3.0f);
        ::testing::internal::CaptureStdout();
        migrate(*g);
        model(*g);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, " Under construction!\n Under construction!\n") << c.fd_type << " " << c.bc_type;
        EXPECT_EQ(max_abs(g->image.image), 0.0);
        EXPECT_EQ(max_abs(g->image.illum), 0.0);
        EXPECT_EQ(max_abs(g->shot.data), 0.0);
        // A refused run has to give back the module's grids as well, or they would stay allocated
        // into the next gather.
        for (const Array2<r4>* a : {&a2d::beta_dt, &a2d::temp1, &a2d::alpha, &a2d::beta_dtdx, &a2d::u1, &a2d::p})
            EXPECT_FALSE(a->allocated());
        EXPECT_FALSE(a2d::fs.allocated());
    }
    // A supported gather runs normally afterwards.
    auto g = make_gather(basic_survey());
    model(*g);
    EXPECT_GT(max_abs(g->shot.data), 0.0);
}

TEST(a2dFailures, InputOutsideTheArraysEndsTheRunNamingGatherAndTrace) {
    const std::string missing = temp_name("missing");
    const std::string short_file = temp_name("short");
    struct Case {
        const char* what;
        i4 npml;
        std::function<void(Gather&)> change;
        std::function<void(Gather&)> run;
        const char* message;
    };
    // IsReadData and IsWriteData are not set by the cases using these runners, so the name serves
    // only to identify the gather in the error message, which the last check looks for.
    const auto mig = [&](Gather& g) { migrate(g, "csg_5.bin"); };
    const auto mod = [&](Gather& g) { model(g, "csg_5.bin"); };
    // The limits follow from the default survey of 300 steps and order 28, half-width 4. Modelling
    // needs all 300 samples and migration 298, since it starts at step nt - 2. A frame of 3 cells
    // fails the width check, and one of 4 passes it but still falls short of the 5 needed for
    // absorption.
    const Case cases[] = {
        {"source beyond the grid", 10, [](Gather& g) { g.shot.xs(1) = 1.0e4f; }, mod, "the source lies outside"},
        {"source above the grid", 10, [](Gather& g) { g.shot.zs(1) = -200.0f; }, mig, "the source lies outside"},
        {"receiver beyond the grid", 10, [](Gather& g) { g.shot.xg(3) = 900.0f; }, mig, "trace 3 (receiver id 103)"},
        {"receiver at infinity", 10, [](Gather& g) { g.shot.zg(2) = INFINITY; }, mod, "trace 2"},
        {"recording interval rounds to zero", 10, [](Gather& g) { g.shot.dt = 0.4e-3f; }, mod, "rounds to 0"},
        {"too few output samples", 10, [](Gather& g) { g.shot.nt = 299; }, mod, "fewer than the 300"},
        {"too few samples to back-propagate", 10, [](Gather& g) { g.shot.nt = 297; }, mig, "fewer than the 298"},
        {"free surface wider than the frame", 3, [](Gather& g) { g.fdmod.fd2d.IsFS = true; }, mod,
         "NPML = 3 is not wider than the half-width 4"},
        {"strips wider than the frame", 3, [](Gather&) {}, mig, "NPML = 3 is not wider than the half-width 4"},
        // A frame as wide as the stencil holds the strips and the free surface, yet absorbs nothing.
        {"modelling frame at the stencil reach", 4, [](Gather&) {}, mod, "the absorbing frame needs NPML >= 5"},
        {"free surface frame at the stencil reach", 4, [](Gather& g) { g.fdmod.fd2d.IsFS = true; }, mod,
         "the absorbing frame needs NPML >= 5"},
        {"migration frame at the stencil reach", 4, [](Gather&) {}, mig, "the absorbing frame needs NPML >= 5"},
        {"dipole above the grid", 10,
         [](Gather& g) {
             g.fdmod.fd2d.IsDipole = true;
             // The source itself is valid: -9.5 truncates to -9, and -9 + 11 is row 2. Its second
             // pole, two rows higher, would be row 0, above the first row of the grid.
             g.shot.zs(1) = -95.0f;  // row 2
         },
         mig, "dipole"},
        {"gather file missing", 10, [&](Gather& g) { g.fdmod.fd2d.IsReadData = true; },
         [&](Gather& g) { migrate(g, missing); }, "cannot open the trace gather file"},
        {"gather file a FIFO", 10,
         [&](Gather& g) {
             g.fdmod.fd2d.IsReadData = true;
             // mkfifo fails when the name exists, so a FIFO left by an interrupted run is removed
             // first. The migration has to recognise the file type before a blocking open, which
             // would wait for a writer that never comes.
             std::filesystem::remove(missing + "_fifo");
             ASSERT_EQ(::mkfifo((missing + "_fifo").c_str(), 0600), 0);
         },
         [&](Gather& g) { migrate(g, missing + "_fifo"); }, "is not a regular file (it is a FIFO)"},
        {"gather file short", 10,
         [&](Gather& g) {
             g.fdmod.fd2d.IsReadData = true;
             std::ofstream f(short_file, std::ios::binary);
             // One value is missing from the full 300 * 14 = 4200, the smallest shortfall that
             // must be noticed. The stream closes at the end of this function, so the file is
             // complete when the migration opens it.
             std::vector<r4> v(static_cast<std::size_t>(g.shot.nt) * g.shot.ng - 1, 1.0f);
             f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
         },
         [&](Gather& g) { migrate(g, short_file); }, "fewer than the"},
    };
    for (const Case& c : cases) {
        Survey s = basic_survey();
        s.npml = c.npml;
        auto g = make_gather(s);
        g->shot.data.allocate(s.nt, g->shot.ng);
        c.change(*g);
        // The message stays empty if nothing is thrown, and the search below then fails and names
        // the case.
        std::string msg;
        try {
            c.run(*g);
        } catch (const fatal_error& e) { msg = e.what(); }
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
        // The FIFO name begins with the name of the missing file, so the search for that name
        // covers it too.
        const bool names_file = msg.find("csg_5.bin") != std::string::npos || msg.find(missing) != std::string::npos ||
                                msg.find(short_file) != std::string::npos;
        EXPECT_TRUE(names_file) << c.what << ": " << msg;
    }
    std::remove(short_file.c_str());
    std::remove((missing + "_fifo").c_str());
}

}  // namespace
