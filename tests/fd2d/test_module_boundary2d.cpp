// Absorbing-frame damping profile, boundary strips (cells covered and the
// backward rebuild of a wavefield from them), boundary stores and the sponge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "module_boundary2d.hpp"
#include "module_fd2d.hpp"

namespace {

using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
namespace bd = module_boundary2d;
namespace fd = module_fd2d;

// The fill value doubles as a marker in many tests below: a cell that a routine should leave alone
// must still hold it, and a cell it should write must not.
Array2<r4> filled(int nz, int nx, r4 v) {
    Array2<r4> a;
    a.allocate(nz, nx);
    a.fill(v);
    return a;
}

// ---------------------------------------------------------------------------
// Damping profile.

TEST(Boundary2dDamping, HandComputedGrid) {
    // npml 4, dx 10, v 2000: L = 30, prof = 0, 179.09, 716.36, 1611.81.
    Array2<r4> d = filled(10, 10, -1.0f);
    // The sizes go in as nx, nz, then npml, and the grid must hold nz + 2 npml rows by nx + 2 npml
    // columns, here 2 + 8 = 10 both ways. Starting from -1 shows up any cell the routine skips,
    // since no damping value is negative.
    bd::abc_get_damp2d(2, 2, 4, 10.0f, 2000.0f, d);
    // Indexed by distance from the innermost frame layer: prof[j] = prof[3] (j / 3)^2, so 1611.81
    // / 9 = 179.09 and 1611.81 * 4 / 9 = 716.36.
    const double prof[] = {0.0, 179.0899, 716.3598, 1611.8095};
    for (int ix = 1; ix <= 10; ++ix) EXPECT_NEAR(d(1, ix), prof[3], 1e-2);
    EXPECT_NEAR(d(2, 1), prof[3], 1e-2);
    EXPECT_NEAR(d(2, 10), prof[3], 1e-2);
    // Row 2 is layer 3 of the top frame and columns 2 to 9 are at most layer 3 sideways, so the
    // row decides. In columns 1 and 10 the side layer, 4, is larger and wins.
    for (int ix = 2; ix <= 9; ++ix) EXPECT_NEAR(d(2, ix), prof[2], 1e-2);
    // Row 4 is the innermost layer of the top frame, where the profile is 0, so what remains along
    // it is the side profile alone.
    const double row4[] = {prof[3], prof[2], prof[1], 0, 0, 0, 0, prof[1], prof[2], prof[3]};
    for (int ix = 1; ix <= 10; ++ix) EXPECT_NEAR(d(4, ix), row4[ix - 1], 1e-2) << ix;
    EXPECT_EQ(d(5, 5), 0.0f);
    EXPECT_EQ(d(4, 4), 0.0f);
    EXPECT_NEAR(d(1, 4), prof[3], 1e-2);

    // npml 20, dx 10, v 1500: d0 = 190.87 at the edge, 52.87 at layer 11.
    Array1<r4> v1;
    v1.allocate(25);
    v1.fill(-3.0f);
    // L = 19 * 10 = 190 here, and layer 11 lies 10 cells out, giving 190.872 * (10 / 19)^2 =
    // 52.874. Cell 21 lies past the frame and must keep its -3.
    bd::abc_get_damp1d(20, 10.0f, 1500.0f, v1);
    EXPECT_NEAR(v1(20), 190.872, 1e-2);
    EXPECT_NEAR(v1(11), 52.874, 1e-2);
    EXPECT_EQ(v1(1), 0.0f);
    EXPECT_EQ(v1(21), -3.0f);
}

// An independent cell-by-cell formula is compared with the routine. An odd frame width and unequal
// nz and nx would expose swapped dimensions or a frame that is not mirrored properly.
TEST(Boundary2dDamping, EveryFrameCellTakesTheProfileOfItsLargerLayerIndex) {
    const int npml = 7, nz = 5, nx = 9;
    const r4 dx = 12.5f, v = 1800.0f;
    Array2<r4> d = filled(nz + 2 * npml, nx + 2 * npml, 9.0f);
    bd::abc_get_damp2d(nx, nz, npml, dx, v, d);
    const double L = (npml - 1) * dx, d0 = 48.354286 * v / (2 * L);
    for (int ix = 1; ix <= nx + 2 * npml; ++ix)
        for (int iz = 1; iz <= nz + 2 * npml; ++iz) {
            // Layers count outwards from the interior: 1 next to it, npml at the grid edge, 0
            // inside. With npml 7 and nx 9, columns 7 and 17 give 1, columns 1 and 23 give 7.
            const int kx = ix <= npml ? npml + 1 - ix : ix > npml + nx ? ix - npml - nx : 0;
            const int kz = iz <= npml ? npml + 1 - iz : iz > npml + nz ? iz - npml - nz : 0;
            const int k = std::max(kx, kz);
            // Layers 0 and 1 both give t = 0, so the first frame layer is as undamped as the
            // interior.
            const double t = k >= 1 ? (k - 1) * dx / L : 0.0;
            EXPECT_NEAR(d(iz, ix), d0 * t * t, 1e-5 * d0) << iz << "," << ix;
        }
}

TEST(Boundary2dDamping, FrameWidthsAndGridSize) {
    Array2<r4> d = filled(6, 8, 5.0f);
    // With no frame the whole 6 x 8 grid is interior, and it must be overwritten with zeros, not
    // left at 5.
    bd::abc_get_damp2d(8, 6, 0, 10.0f, 2000.0f, d);
    for (r4 x : d) EXPECT_EQ(x, 0.0f);
    // One cell: the profile is 0/0.  The message names NPML.
    Array2<r4> d1 = filled(8, 10, 0.0f);
    // A plain try block is used because the message has to be looked at as well as the type of the
    // exception.
    try {
        bd::abc_get_damp2d(8, 6, 1, 10.0f, 2000.0f, d1);
        ADD_FAILURE() << "NPML = 1 accepted";
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("NPML"), std::string::npos);
    }
    Array1<r4> v1;
    // Three cells: npml = 1 is refused because L would be zero, npml = 4 because the profile would
    // not fit the array.
    v1.allocate(3);
    EXPECT_THROW(bd::abc_get_damp1d(1, 10.0f, 2000.0f, v1), kstr::fatal_error);
    EXPECT_THROW(bd::abc_get_damp1d(4, 10.0f, 2000.0f, v1), kstr::fatal_error);
    EXPECT_THROW(bd::abc_get_damp2d(8, 6, -2, 10.0f, 2000.0f, d1), kstr::fatal_error);
    // A grid smaller than the padded size would be written past its end.
    Array2<r4> small = filled(9, 12, 0.0f);
    // The padded size is 6 + 4 = 10 rows by 8 + 4 = 12 columns, so this grid is one row short. The
    // loop after it shows that the refusal comes before any write.
    EXPECT_THROW(bd::abc_get_damp2d(8, 6, 2, 10.0f, 2000.0f, small), kstr::fatal_error);
    for (r4 x : small) EXPECT_EQ(x, 0.0f);
}

// ---------------------------------------------------------------------------
// Boundary strips.

struct StripGrid {
    // nz and nx count interior cells only. Indices start at 1, so the interior runs from npml + 1
    // to nzp() or nxp(), both inclusive.
    int nz, nx, npml;
    int nzp() const { return npml + nz; }
    int nxp() const { return npml + nx; }
    int rows() const { return nz + 2 * npml; }
    int cols() const { return nx + 2 * npml; }
};

// Distinct non-zero value per cell.
Array2<r4> numbered(int nz, int nx) {
    Array2<r4> a;
    a.allocate(nz, nx);
    // The values stay distinct as long as there are fewer than 1000 rows. Cell (20, 21) holds
    // 21020, so a misplaced cell can be traced back from a failure message.
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) a(iz, ix) = static_cast<r4>(iz + 1000 * ix);
    return a;
}

// Saving from a numbered grid and loading into a zeroed one leaves exactly the stored cells
// non-zero, which tests both routines against one description of the strips.
TEST(Boundary2dStrips, CoverTheCellsAcrossEachEdgeOfTheInterior) {
    struct Case {
        i4 code;
        StripGrid g;
    };
    // Besides the ordinary sizes there are an interior with no columns, one with no rows, and one
    // smaller than the strips: with nz 3, npml 5 and w 5, the top and bottom strips both cover
    // rows 5 to 9.
    const Case cases[] = {{22, {100, 200, 20}}, {28, {100, 200, 20}}, {24, {7, 0, 3}}, {26, {0, 9, 4}},
                          {28, {3, 4, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " nz " << c.g.nz << " nx " << c.g.nx);
        // A strip takes one layer of the frame plus as many interior layers as the stencil
        // half-width, hence the + 1.
        const int w = fd::half_width(c.code) + 1, np = c.g.npml;
        const Array2<r4> p = numbered(c.g.rows(), c.g.cols());
        Array2<r4> top = filled(w, c.g.nx, 0.0f), bottom = top.clone(), left = filled(c.g.nz, w, 0.0f), right = left.clone();
        bd::savebc2d(p, c.g.nz, c.g.nx, c.g.nzp(), c.g.nxp(), np, top, bottom, left, right, w);
        Array2<r4> back = filled(c.g.rows(), c.g.cols(), 0.0f);
        bd::loadbc2d(back, c.g.nz, c.g.nx, c.g.nzp(), c.g.nxp(), np, top, bottom, left, right, w);
        for (int ix = 1; ix <= c.g.cols(); ++ix)
            for (int iz = 1; iz <= c.g.rows(); ++iz) {
                // Strips along one direction are limited to the interior range of the other, so
                // the frame corners are never stored.
                const bool in_cols = ix > np && ix <= c.g.nxp(), in_rows = iz > np && iz <= c.g.nzp();
                const bool top_rows = iz >= np && iz <= np + w - 1, bottom_rows = iz >= c.g.nzp() + 2 - w &&
                                                                                iz <= c.g.nzp() + 1;
                const bool left_cols = ix >= np && ix <= np + w - 1,
                           right_cols = ix >= c.g.nxp() + 2 - w && ix <= c.g.nxp() + 1;
                const bool stored = (in_cols && (top_rows || bottom_rows)) || (in_rows && (left_cols || right_cols));
                ASSERT_EQ(back(iz, ix), stored ? p(iz, ix) : 0.0f) << iz << "," << ix;
            }
        // The round trip alone would also pass if both routines shared the same wrong ordering
        // inside a strip, so these checks pin which strip cell holds which grid cell.
        if (c.code == 22 && c.g.nx == 200) {
            // Rows 20, 21 and 120, 121 over columns 21 .. 220; columns 20, 21
            // and 220, 221 over rows 21 .. 120.
            EXPECT_EQ(top(1, 1), p(20, 21));
            EXPECT_EQ(top(2, 200), p(21, 220));
            EXPECT_EQ(bottom(1, 1), p(120, 21));
            EXPECT_EQ(bottom(2, 200), p(121, 220));
            EXPECT_EQ(left(1, 1), p(21, 20));
            EXPECT_EQ(left(100, 2), p(120, 21));
            EXPECT_EQ(right(1, 1), p(21, 220));
            EXPECT_EQ(right(100, 2), p(120, 221));
        }
        if (c.code == 28 && c.g.nx == 200) {
            // With w = 5 the top strip covers rows 20 to 24, and strip column 7 is grid column 20
            // + 7 = 27.
            EXPECT_EQ(top(1, 7), p(20, 27));
            EXPECT_EQ(top(5, 7), p(24, 27));
        }
    }
}

// Uses one time slice out of three, to show that neither the neighbouring slices nor grid cells
// beyond the strips are touched.
TEST(Boundary2dStrips, RestoreOnlyTheStripCellsAndRefuseCellsOutsideTheGrid) {
    const StripGrid g{30, 40, 6};
    const int w = 4;
    std::mt19937 gen(1);
    std::uniform_real_distribution<r4> d(-1, 1);
    Array2<r4> p;
    p.allocate(g.rows(), g.cols());
    for (r4& x : p) x = d(gen);
    const Array2<r4> orig = p.clone();
    Array3<r4> top, bottom, left, right;
    top.allocate(w, g.nx, 3);
    bottom.allocate(w, g.nx, 3);
    left.allocate(g.nz, w, 3);
    right.allocate(g.nz, w, 3);
    bd::savebc2d(p, g.nz, g.nx, g.nzp(), g.nxp(), g.npml, bd::time_slice(top, 2), bd::time_slice(bottom, 2),
                 bd::time_slice(left, 2), bd::time_slice(right, 2), w);
    // Slice 2 alone was written.
    for (int j = 1; j <= w; ++j) {
        EXPECT_EQ(top(j, 5, 1), 0.0f);
        EXPECT_EQ(top(j, 5, 3), 0.0f);
        EXPECT_EQ(top(j, 5, 2), p(g.npml - 1 + j, g.npml + 5));
    }
    // The random values lie between -1 and 1, so 7 cannot be mistaken for a restored cell.
    for (r4& x : p) x = 7.0f;
    bd::loadbc2d(p, g.nz, g.nx, g.nzp(), g.nxp(), g.npml, bd::time_slice(top, 2), bd::time_slice(bottom, 2),
                 bd::time_slice(left, 2), bd::time_slice(right, 2), w);
    int restored = 0;
    for (int i = 0; i < p.size(); ++i) {
        if (p.data()[i] != 7.0f) {
            ASSERT_EQ(p.data()[i], orig.data()[i]);
            ++restored;
        }
    }
    // 2 w nx + 2 w nz cells, less the doubly stored ones (4 (w-1)^2).
    EXPECT_EQ(restored, 2 * w * g.nx + 2 * w * g.nz - 4 * (w - 1) * (w - 1));
    EXPECT_EQ(p(g.npml, g.npml), 7.0f);

    EXPECT_THROW(bd::time_slice(top, 4), kstr::fatal_error);
    Array2<r4> s = filled(w, g.nx, 0.0f), sl = filled(g.nz, w, 0.0f), short_strip = filled(w, g.nx - 1, 0.0f);
    // The three refusals: npml = 0 puts the first strip row at index 0, nzp equal to the row count
    // puts the last one past the grid, and the third has a top strip one column too short.
    EXPECT_THROW(bd::savebc2d(p, g.nz, g.nx, g.nzp(), g.nxp(), 0, s, s, sl, sl, w), kstr::fatal_error);
    EXPECT_THROW(bd::savebc2d(p, g.nz, g.nx, g.rows(), g.nxp(), g.npml, s, s, sl, sl, w), kstr::fatal_error);
    EXPECT_THROW(bd::savebc2d(p, g.nz, g.nx, g.nzp(), g.nxp(), g.npml, short_strip, s, sl, sl, w),
                 kstr::fatal_error);
}

// ---------------------------------------------------------------------------
// Backward rebuild of a wavefield from its strips and last two levels.

enum class Frame { damped, sponge };

// One run of rebuild_error: which kernel pair and frame to use, and how the strips are spoilt, if
// at all. With load false they are saved but not put back on the way backwards.
struct Rebuild {
    i4 code;
    Frame frame;
    int width_cut;  // strips narrower than bc_len by this many cells
    bool load;
};

// Worst interior mismatch, relative to the largest forward value, between
// the rebuilt and the stored forward levels over every backward step.
double rebuild_error(const Rebuild& c) {
    const int npml = 12, nz = 48, nx = 56, N = 300;
    const int nzp = npml + nz, nxp = npml + nx, rows = nz + 2 * npml, cols = nx + 2 * npml;
    // v dt / dx = 0.3, so alpha is 0.09 throughout the grid.
    const r4 v = 3000.0f, dx = 10.0f, dt = 0.001f;
    const int m = fd::half_width(c.code);
    const r4 c1t2 = fd::lap_c1t2[m];
    const Array2<r4> vel = filled(rows, cols, v);

    // Coefficients as the drivers form them.
    Array2<r4> damp = filled(rows, cols, 0.0f), temp1 = damp.clone(), temp2 = damp.clone(), alpha = damp.clone(), u1 = damp.clone();
    bd::abc_get_damp2d(nx, nz, npml, dx, v, damp);
    const r4 dtdx = dt / dx;
    // In the interior damp is 0, so temp2 is exactly 1 and the step loses nothing. That makes it
    // reversible: the same kernel steps backwards once the later level takes the place of the
    // older one. In the damped frame this does not hold, hence the strips.
    for (int i = 0; i < damp.size(); ++i) {
        const r4 a = vel.data()[i] * dtdx;
        alpha.data()[i] = a * a;
        const r4 kappa = damp.data()[i] * dt;
        temp1.data()[i] = (alpha.data()[i] * c1t2 + 2.0f) - kappa;
        temp2.data()[i] = 1.0f - kappa;
    }
    Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
    // spgx, spcz1 and spcz2 run along the columns, the other three along the rows. The lengths
    // differ (80 and 72 here), so the two groups must not be mixed up.
    for (Array1<r4>* a : {&spgx, &spcz1, &spcz2}) a->allocate(cols);
    for (Array1<r4>* a : {&spgz, &spcx1, &spcx2}) a->allocate(rows);
    bd::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, vel, cols, rows, npml, dx, dx, dt);

    bd::bcset2d store;
    bd::bc_init_general(store, nz, nx, npml, N + 1, c.code);
    // bc_len is module state, so it must be read after the init call above has set it for this
    // order code. The strips are separate local arrays so that their width can be cut: code 28 has
    // bc_len 5, and a cut of 2 leaves 3.
    const int w = bd::bc_len - c.width_cut;
    Array3<r4> top, bottom, left, right;
    top.allocate(std::max(w, 0), nx, N + 1);
    bottom.allocate(std::max(w, 0), nx, N + 1);
    left.allocate(nz, std::max(w, 0), N + 1);
    right.allocate(nz, std::max(w, 0), N + 1);
    // Levels count from 0 and slices from 1, so level n goes into slice n + 1 and N + 1 slices
    // hold levels 0 to N.
    auto save = [&](const Array2<r4>& p, int n) {
        bd::savebc2d(p, nz, nx, nzp, nxp, npml, bd::time_slice(top, n + 1), bd::time_slice(bottom, n + 1),
                     bd::time_slice(left, n + 1), bd::time_slice(right, n + 1), w);
    };

    // Forward from a Gaussian bump at rest near a corner of the interior.
    std::vector<Array2<r4>> level(N + 1);
    level[0] = filled(rows, cols, 0.0f);
    for (int ix = 1; ix <= cols; ++ix)
        for (int iz = 1; iz <= rows; ++iz) {
            const double r2 = std::pow(iz - npml - 10.0, 2) + std::pow(ix - npml - 13.0, 2);
            level[0](iz, ix) = static_cast<r4>(std::exp(-r2 / (2 * 2.5 * 2.5)));
        }
    // Two equal first levels mean zero initial velocity.
    level[1] = level[0].clone();
    save(level[0], 0);
    save(level[1], 1);
    Array2<r4> a = level[0].clone(), b = level[1].clone(), p = filled(rows, cols, 0.0f);
    // At the top of the loop a holds level n - 1 and b holds level n. The two swaps shift them on
    // by one and hand the oldest buffer back to p for overwriting, so the copy into level must be
    // taken before them.
    for (int n = 1; n < N; ++n) {
        if (c.frame == Frame::damped)
            fd::a2d_abc_kernal_whole(p, a, b, temp1, temp2, alpha, rows, cols, c.code);
        else
            fd::a2d_sponge_kernal_whole(p, a, b, u1, c1t2, alpha, spgx, spgz, spcx1, spcx2, spcz1, spcz2, npml, rows,
                                        cols, c.code);
        level[n + 1] = p.clone();
        save(p, n + 1);
        std::swap(a, b);
        std::swap(b, p);
    }
    double top_value = 0;
    for (const auto& l : level)
        for (r4 x : l) top_value = std::max(top_value, double(std::abs(x)));

    // Backward over the interior: the later level as p0.
    Array2<r4> later = level[N].clone(), now = level[N - 1].clone(), earlier = filled(rows, cols, 0.0f);
    double worst = 0;
    // later holds level n + 1 and now holds level n, so the kernel puts level n - 1 into earlier.
    // The first pass, n = 299, rebuilds level 298 from 300 and 299; the last rebuilds level 0.
    for (int n = N - 1; n >= 1; --n) {
        if (c.frame == Frame::damped)
            fd::a2d_abc_kernal_working(earlier, later, now, temp1, temp2, alpha, npml, nzp, nxp, c.code);
        else
            fd::a2d_sponge_kernal_working(earlier, later, now, u1, c1t2, alpha, npml, nzp, nxp, c.code);
        // Slice n holds level n - 1, the one just rebuilt. Loading must follow the step, which
        // would otherwise overwrite the interior strip cells. Those cells are within stencil reach
        // of the frame, which is not rebuilt; cells deeper in read interior values only.
        if (c.load)
            bd::loadbc2d(earlier, nz, nx, nzp, nxp, npml, bd::time_slice(top, n), bd::time_slice(bottom, n),
                         bd::time_slice(left, n), bd::time_slice(right, n), w);
        // Only the interior is compared, because the frame cells beyond the strips are not
        // rebuilt.
        for (int ix = npml + 1; ix <= nxp; ++ix)
            for (int iz = npml + 1; iz <= nzp; ++iz)
                worst = std::max(worst, double(std::abs(earlier(iz, ix) - level[n - 1](iz, ix))));
        std::swap(later, now);
        std::swap(now, earlier);
    }
    bd::bc_final_general(store);
    return worst / top_value;
}

// Intact strips must bring back levels 298 to 0 within 1e-5 of the peak, while spoilt ones must
// miss by more than 5e-4. The second half proves that the first would notice a loss of boundary
// data.
TEST(Boundary2dStrips, RebuildTheWavefieldBackwardsToRounding) {
    const Rebuild cases[] = {
        {22, Frame::damped, 0, true},  {24, Frame::damped, 0, true}, {26, Frame::damped, 0, true},
        {28, Frame::damped, 0, true},  {22, Frame::sponge, 0, true}, {28, Frame::sponge, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_LT(rebuild_error(c), 1e-5) << "code " << c.code << " frame " << int(c.frame);
    // Without the strips, or with strips narrower than the stencil reach
    // (half-width M: bc_len - 2 cells), the waves that left the interior do
    // not come back.
    const Rebuild broken[] = {
        {28, Frame::damped, 0, false},
        {22, Frame::sponge, 0, false},
        {28, Frame::damped, 2, true},
        {24, Frame::sponge, 2, true},
    };
    // Take code 28 with a cut of 2: rows 12 to 14 are restored at the top, but the stencil at row
    // 15 reaches 4 rows up to row 11, which is not.
    for (const auto& c : broken)
        EXPECT_GT(rebuild_error(c), 5e-4) << "code " << c.code << " cut " << c.width_cut << " load " << c.load;
}

// ---------------------------------------------------------------------------
// Boundary stores.

TEST(Boundary2dStores, BuildShapesAndRelease) {
    bd::bc2d bc;
    // The arguments are nz, the water depth nzw, nx, npml, the number of time slices and the order
    // code. The padded sizes follow as 100 + 40, 30 + 40 and 200 + 40, and bc_len is the
    // half-width plus one.
    bd::bc_init_sm(bc, 100, 30, 200, 20, 1000, 24);
    EXPECT_EQ(bd::bc_len, 3);
    EXPECT_EQ(bd::nz_pml, 140);
    EXPECT_EQ(bd::nzw_pml, 70);
    EXPECT_EQ(bd::nx_pml, 240);
    auto shape3 = [](const Array3<r4>& a) { return std::array<kstr::i8, 3>{a.size(1), a.size(2), a.size(3)}; };
    auto shape2 = [](const Array2<r4>& a) { return std::array<kstr::i8, 2>{a.size(1), a.size(2)}; };
    using S3 = std::array<kstr::i8, 3>;
    using S2 = std::array<kstr::i8, 2>;
    EXPECT_EQ(shape3(bc.set3.top), (S3{3, 200, 1000}));
    EXPECT_EQ(shape3(bc.set3.bottom), (S3{3, 200, 1000}));
    EXPECT_EQ(shape3(bc.set3.left), (S3{100, 3, 1000}));
    EXPECT_EQ(shape2(bc.set3.p_nt), (S2{140, 240}));
    // set1 and set2 cover the 30 water rows, whereas set3 spans the full depth of 100.
    for (const bd::bcset2d* s : {&bc.set1, &bc.set2}) {
        EXPECT_EQ(shape3(s->top), (S3{3, 200, 1000}));
        EXPECT_EQ(shape3(s->right), (S3{30, 3, 1000}));
        EXPECT_EQ(shape2(s->p_nt_1), (S2{70, 240}));
    }
    // A rebuild starts from zeros.
    bc.set1.top(1, 1, 1) = 5.0f;
    // The store is still allocated here, so this also shows that init replaces existing arrays,
    // now with 10 slices.
    bd::bc_init_sm1(bc, 100, 30, 200, 20, 10, 24);
    EXPECT_EQ(bc.set1.top(1, 1, 1), 0.0f);
    bd::bc_final_sm1(bc);
    EXPECT_FALSE(bc.set1.top.allocated() || bc.set2.p_nt.allocated() || bc.set3.right.allocated());
    // Releasing a store that has already been released is an error, not a silent no-op.
    EXPECT_THROW(bd::bc_final_sm(bc), kstr::fatal_error);

    bd::bc2d_sm2 sm2;
    // These strips are 2 cells wide although code 28 sets bc_len to 5, so the width of this store
    // must not be taken from bc_len.
    bd::bc_init_sm2(sm2, 50, 10, 60, 8, 20, 28);
    EXPECT_EQ(bd::bc_len, 5);
    EXPECT_EQ(shape3(sm2.set4.top), (S3{2, 60, 20}));
    EXPECT_EQ(shape3(sm2.set1.left), (S3{10, 2, 20}));
    EXPECT_EQ(shape3(sm2.set5.left), (S3{50, 2, 20}));
    EXPECT_EQ(shape2(sm2.set5.p_nt), (S2{66, 76}));
    EXPECT_EQ(shape2(sm2.set2.p_nt), (S2{26, 76}));
    bd::bc_final_sm2(sm2);
    EXPECT_FALSE(sm2.set5.p_nt.allocated() || sm2.set3.top.allocated());

    bd::bcset2d one;
    bd::bc_init_general(one, 40, 50, 10, 7, 28);
    EXPECT_EQ(shape3(one.top), (S3{5, 50, 7}));
    EXPECT_EQ(shape3(one.left), (S3{40, 5, 7}));
    EXPECT_EQ(shape2(one.p_nt), (S2{60, 70}));
    bd::bc_final_general(one);
    EXPECT_THROW(bd::bc_final_general(one), kstr::fatal_error);

    // The local_ calls set the module's padded sizes without any store: 11 + 6, 4 + 6 and 13 + 6.
    bd::local_water(11, 4, 13, 3);
    EXPECT_EQ(bd::nz_pml, 17);
    EXPECT_EQ(bd::nzw_pml, 10);
    EXPECT_EQ(bd::nx_pml, 19);
    bd::local_general(5, 6, 2);
    EXPECT_EQ(bd::nz_pml, 9);
    EXPECT_EQ(bd::nx_pml, 10);
}

// ---------------------------------------------------------------------------
// Sponge.

TEST(Boundary2dSponge, TaperAndProfiles) {
    Array1<r4> c;
    c.allocate(4);
    c.fill(-1.0f);
    // The expected values fit (1 - cos(pi i / (n + 1))) / 2: a length of 1 gives 0.5, and a length
    // of 3 gives 0.146, 0.5 and 0.854. Cells past n keep their -1.
    bd::cos_coef(c, 1);
    EXPECT_FLOAT_EQ(c(1), 0.5f);
    EXPECT_EQ(c(2), -1.0f);
    bd::cos_coef(c, 3);
    EXPECT_FLOAT_EQ(c(1), 0.14644662f);
    EXPECT_FLOAT_EQ(c(2), 0.5f);
    EXPECT_FLOAT_EQ(c(3), 0.85355341f);
    EXPECT_EQ(c(4), -1.0f);
    // A length of 0 writes nothing, so c(1) still has the value from the call before.
    bd::cos_coef(c, 0);
    EXPECT_FLOAT_EQ(c(1), 0.14644662f);

    // npml 3, nz_pml 10, dt 0.003, dz 1: F_top = 1, F_bottom = 0.6.
    const int nz = 10, nx = 9, npml = 3;
    Array2<r4> v = filled(nz, nx, 400.0f);
    // Only the first interior row differs, which reveals where the coefficients take their
    // velocity. The values checked below fit 0.3 sqrt(v): spcz1 is 3 from the 100 in this row,
    // spcz2 is 6 from a row at 400.
    for (int ix = 1; ix <= nx; ++ix) v(npml + 1, ix) = 100.0f;
    Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
    for (Array1<r4>* a : {&spgx, &spcz1, &spcz2}) a->allocate(nx);
    for (Array1<r4>* a : {&spgz, &spcx1, &spcx2}) a->allocate(nz);
    bd::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, v, nx, nz, npml, 2.0f, 1.0f, 0.003f);
    // The taper is largest at the grid edge and falls inwards, so the top reads it backwards:
    // 0.854, 0.5, 0.146. The bottom reads it forwards, scaled by 0.6, as in 0.6 * 0.14645 =
    // 0.08787.
    const r4 expect[] = {0.85355341f, 0.5f, 0.14644662f, 0, 0, 0, 0, 0.087867975f, 0.3f, 0.51213205f};
    for (int i = 1; i <= nz; ++i) EXPECT_NEAR(spgz(i), expect[i - 1], 1e-6f) << i;
    for (int i = 1; i <= nx; ++i) {
        EXPECT_EQ(spgx(i), spgx(nx + 1 - i));
        EXPECT_FLOAT_EQ(spcz1(i), 3.0f);
        EXPECT_FLOAT_EQ(spcz2(i), 6.0f);
    }
    // Side strength 800 dt / dx / npml over the same taper.
    EXPECT_NEAR(spgx(1), 0.4f * 0.85355341f, 1e-6f);
    EXPECT_EQ(spgx(npml + 1), 0.0f);
    // The side factors follow the velocity row by row: row 4 has 100 and gives 3, row 1 has 400
    // and gives 6.
    EXPECT_FLOAT_EQ(spcx1(npml + 1), 3.0f);
    EXPECT_FLOAT_EQ(spcx2(1), 6.0f);

    EXPECT_THROW(bd::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, v, nx, nz, 0, 2.0f, 1.0f, 0.003f),
                 kstr::fatal_error);
    EXPECT_THROW(bd::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, v, nx + 1, nz, npml, 2.0f, 1.0f, 0.003f),
                 kstr::fatal_error);
}

TEST(Boundary2dSponge, AttenuationFactors) {
    // dt 0.001, dx = dz = 10, npml 20, velocity 2500 at the interior edge.
    const int npml = 20, nz = 60, nx = 70;
    const Array2<r4> v = filled(nz, nx, 2500.0f);
    Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
    for (Array1<r4>* a : {&spgx, &spcz1, &spcz2}) a->allocate(nx);
    for (Array1<r4>* a : {&spgz, &spcx1, &spcx2}) a->allocate(nz);
    bd::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, v, nx, nz, npml, 10.0f, 10.0f, 0.001f);
    Array2<r4> p = filled(nz, nx, 1.0f);
    bd::sponge2d(p, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx, nz, npml);
    // On a field of ones the result is the factor itself. At row 1 the taper is 0.9944, the top
    // strength 0.005 and the velocity factor 0.3 * 50 = 15, so 1 - 0.9944 * 0.005 * 15 = 0.92542.
    EXPECT_NEAR(p(1, 35), 0.92542f, 1e-5f);
    EXPECT_NEAR(p(npml, 35), 0.99958f, 1e-5f);
    EXPECT_NEAR(p(nz, 35), 0.95525f, 1e-5f);
    EXPECT_NEAR(p(30, 1), 0.94034f, 1e-5f);
    EXPECT_NEAR(p(30, nx), 0.94034f, 1e-5f);
    // In a corner the vertical and horizontal factors multiply, about 0.92542 * 0.94034 = 0.870.
    EXPECT_FLOAT_EQ(p(1, 1), (1.0f - spgz(1) * spcz1(1)) * (1.0f - spgx(1) * spcx1(1)));
    for (int ix = npml + 1; ix <= nx - npml; ++ix)
        for (int iz = npml + 1; iz <= nz - npml; ++iz) ASSERT_EQ(p(iz, ix), 1.0f);
    // No frame: nothing changes.
    Array2<r4> q = filled(nz, nx, 1.0f);
    bd::sponge2d(q, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx, nz, 0);
    for (r4 x : q) ASSERT_EQ(x, 1.0f);
    Array2<r4> small = filled(nz - 1, nx, 1.0f);
    EXPECT_THROW(bd::sponge2d(small, spgx, spgz, spcx1, spcx2, spcz1, spcz2, nx, nz, npml), kstr::fatal_error);
}

}  // namespace
