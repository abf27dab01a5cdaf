// 3D gather windows, placement and records: window tables from hand-worked
// cases, a placement round trip over windows that stick out on every side,
// framed and bare model windows against a clamp oracle, the invariance of
// source and receiver cells to the window switch, the Kirchhoff spectrum
// against a direct DFT, plane-wave start times and the ray record's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "module_aperture3d.hpp"
#include "test_support.hpp"

namespace ap = module_aperture3d;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using module_datatype::aperture;
using module_datatype::coord3d;
using module_datatype::model3d;

namespace {

// One source-receiver pair in absolute coordinates. A gather in these tests is a list of such
// traces, so the spread of a window case can be given by a single trace with the source at one
// corner and the receiver at the opposite one.
struct Trace { r4 xs, ys, zs, xg, yg, zg; };

// Packs the traces into a coordinate table with one gather, stored in column 1 of each array. The
// ids are fixed so that later checks can recognise them: gather id 42, source id 7, and receiver
// ids from 101 upwards.
coord3d make_coord(const std::vector<Trace>& g) {
    coord3d c;
    // The arrays get at least one row even when the gather is empty, so a case with no traces
    // differs from the others through its count ng = 0 and not through an array of zero size.
    const i4 ng = static_cast<i4>(g.size()), nmax = std::max<i4>(ng, 1);
    c.npro = 1;
    c.ngmax = nmax;
    c.proid.allocate(1);
    c.ng.allocate(1);
    c.proid(1) = 42;
    c.ng(1) = ng;
    for (auto* a : {&c.sid, &c.gid}) a->allocate(nmax, 1);
    for (auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg}) a->allocate(nmax, 1);
    for (i4 k = 1; k <= ng; ++k) {
        const Trace& t = g[k - 1];
        c.xs(k, 1) = t.xs; c.ys(k, 1) = t.ys; c.zs(k, 1) = t.zs;
        c.xg(k, 1) = t.xg; c.yg(k, 1) = t.yg; c.zg(k, 1) = t.zg;
        c.sid(k, 1) = 7;
        c.gid(k, 1) = 100 + k;
    }
    return c;
}

aperture make_aper(bool on, r4 x0, r4 y0, r4 z0, r4 apx, r4 apy, r4 apz) {
    aperture a;
    a.IsAper = on;
    a.X0 = x0; a.Y0 = y0; a.Z0 = z0;
    a.APER_X = apx; a.APER_Y = apy; a.APER_Z = apz;
    return a;
}

// Sets dimensions and spacings only and allocates no grid. The window functions need nothing more,
// and tests that read cell values fill the grids themselves.
model3d make_model(i4 nz, i4 ny, i4 nx, r4 dx, r4 dy, r4 dz) {
    model3d m;
    m.NZ = nz; m.NY = ny; m.NX = nx;
    m.DX = dx; m.DY = dy; m.DZ = dz;
    return m;
}

// Encodes the cell's own indices in its value, so a wrong copy shows which cell it came from: (i
// 5, k 2, j 3) gives 30205. Values stay unique while NZ and NY are below 100, and they are small
// enough for single precision to hold exactly, which permits exact comparison.
r4 cell_value(i4 i, i4 k, i4 j) { return static_cast<r4>(10000 * j + 100 * k + i); }

// Allocates the grid in z, y, x order and numbers its cells. The offset sets apart grids that
// share the same indices: with 0 for vel, 0.5 for refl and 0.25 for mu, copying from the wrong
// grid changes the fraction.
void fill_grid(Array3<r4>& a, const model3d& m, r4 offset = 0) {
    a.allocate(m.NZ, m.NY, m.NX);
    for (i4 j = 1; j <= m.NX; ++j)
        for (i4 k = 1; k <= m.NY; ++k)
            for (i4 i = 1; i <= m.NZ; ++i) a(i, k, j) = cell_value(i, k, j) + offset;
}

i4 clamp(i4 v, i4 lo, i4 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// ---------------------------------------------------------------------------
// Windows

TEST(Window3d, KindsTable) {
    // One row of the table: inputs, the expected inclusive cell range on each axis and the
    // expected physical bounds relative to the origin. For a spread of 100..300 with margin 25 the
    // bounds are 75..325. At DX 10 the first cell is 7.5 truncated plus 1 = 8, and the last is
    // 32.5 rounded to 33 plus 1 = 34.
    struct Case {
        const char* what;
        aperture aper;
        model3d model;
        r4 lox, hix, loy, hiy;  // spread of the gather (general kind)
        bool whole;             // two-sided plane-wave kind
        i4 ix1, ix2, iy1, iy2, iz1, iz2;
        r4 xmin, xmax, zmin, zmax;
    };
    // The rows with negative bounds pin down the rounding of the first cell. A bound of -25 gives
    // -2.5, which truncates toward zero to -2 and so yields cell -1; rounding down would yield -2.
    // The last row shifts gather and origin together, so its x and y ranges must equal those of
    // the first row.
    const Case cases[] = {
        {"margin 25 over 100..300", make_aper(true, 0, 0, 0, 25, 25, 0), make_model(101, 20, 50, 10, 10, 10),
         100, 300, 0, 50, false, 8, 34, -1, 9, 1, 101, 75, 325, 0, 1000},
        {"APER_Z 25: rows -1..104", make_aper(true, 0, 0, 0, 25, 25, 25), make_model(101, 20, 50, 10, 10, 10),
         100, 300, 0, 50, false, 8, 34, -1, 9, -1, 104, 75, 325, -25, 1025},
        {"DZ 5: the depth uses DZ", make_aper(true, 0, 0, 0, 25, 25, 0), make_model(101, 20, 50, 10, 10, 5),
         100, 300, 0, 50, false, 8, 34, -1, 9, 1, 101, 75, 325, 0, 500},
        {"start 25 before the origin", make_aper(true, 0, 0, 0, 25, 5, 0), make_model(11, 20, 50, 10, 10, 10),
         0, 300, 5, 50, false, -1, 34, 1, 7, 1, 11, -25, 325, 0, 100},
        {"two-sided: the whole model widened", make_aper(true, 0, 0, 0, 15, 0, 0), make_model(11, 20, 101, 10, 10, 10),
         0, 0, 0, 0, true, 0, 103, 1, 20, 1, 11, -15, 1015, 0, 100},
        {"origins counted once", make_aper(true, 500, -200, 30, 25, 25, 0), make_model(11, 20, 50, 10, 10, 10),
         600, 800, -200, -150, false, 8, 34, -1, 9, 1, 11, 75, 325, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok;
        if (c.whole) {
            ok = ap::pw2_coord_min_max(c.aper, c.model);
        } else {
            // The source takes the low corner and the receiver the high one, so both have to enter
            // the minimum and maximum for the expected range to come out.
            const coord3d coord = make_coord({{c.lox, c.loy, 0, c.hix, c.hiy, 0}});
            ok = ap::coord_min_max(coord, c.aper, c.model, 1);
        }
        // The window functions leave their result in variables of the module, not in a returned
        // object. The flag is therefore asserted before they are read, since after a failed call
        // they could still describe the preceding row.
        ASSERT_TRUE(ok);
        EXPECT_EQ((std::vector<i4>{ap::ix1, ap::ix2, ap::iy1, ap::iy2, ap::iz1, ap::iz2}),
                  (std::vector<i4>{c.ix1, c.ix2, c.iy1, c.iy2, c.iz1, c.iz2}));
        // Both ends of a range belong to the window, hence the plus 1: cells 8..34 are 27 cells,
        // and -1..9 are 11 because cell 0 counts as well.
        EXPECT_EQ(ap::nx, c.ix2 - c.ix1 + 1);
        EXPECT_EQ(ap::ny, c.iy2 - c.iy1 + 1);
        EXPECT_EQ(ap::nz, c.iz2 - c.iz1 + 1);
        EXPECT_FLOAT_EQ(ap::xmin, c.xmin);
        EXPECT_FLOAT_EQ(ap::xmax, c.xmax);
        EXPECT_FLOAT_EQ(ap::zmin, c.zmin);
        EXPECT_FLOAT_EQ(ap::zmax, c.zmax);
    }
}

// Checks that each kind of gather draws its window from the right points: sources and receivers
// for the multisource kind, receivers alone for the one-sided plane wave, and the whole model for
// the eikonal kind. The expected numbers follow the same rounding as the table above.
TEST(Window3d, MultisourceAndPlaneWaveKinds) {
    const aperture aper = make_aper(true, 0, 0, 0, 25, 25, 0);
    const model3d m = make_model(11, 40, 50, 10, 10, 10);
    module_datatype::ms_coord3d ms;
    ms.nsrc.allocate(2);
    ms.ng.allocate(2);
    for (auto* a : {&ms.xs, &ms.ys, &ms.zs, &ms.delay, &ms.polarity}) a->allocate(2, 2);
    for (auto* a : {&ms.xg, &ms.yg, &ms.zg}) a->allocate(2, 2);
    // Gather 1: a source beyond the receivers in y widens the window to it.
    ms.nsrc(1) = 1; ms.ng(1) = 2;
    // In x the source at 150 lies between the receivers at 100 and 200 and changes nothing, giving
    // 75..225 and cells 8..24. In y it lies at 300, beyond the receivers' 50, so the upper bound
    // moves from 75 to 325.
    ms.xs(1, 1) = 150; ms.ys(1, 1) = 300;
    ms.xg(1, 1) = 100; ms.yg(1, 1) = 0; ms.xg(2, 1) = 200; ms.yg(2, 1) = 50;
    ASSERT_TRUE(ap::ms_coord_min_max(ms, aper, m, 1));
    EXPECT_EQ(ap::iy1, -1);
    EXPECT_EQ(ap::iy2, 34);  // nint(32.5) + 1
    EXPECT_EQ(ap::ix1, 8);
    EXPECT_EQ(ap::ix2, 24);
    // Gather 2: no sources, the receivers alone.
    ms.nsrc(2) = 0; ms.ng(2) = 1;
    // One receiver still gives a window as wide as its margins: 300 with margin 25 spans 275..325,
    // cells 28..34. The source count is zero, so the source arrays must not be read for this
    // gather.
    ms.xg(1, 2) = 300; ms.yg(1, 2) = 100;
    ASSERT_TRUE(ap::ms_coord_min_max(ms, aper, m, 2));
    EXPECT_EQ(ap::ix1, 28);
    EXPECT_EQ(ap::ix2, 34);
    EXPECT_EQ(ap::iy1, 8);

    module_datatype::pw1_coord3d pw;
    pw.ng.allocate(1);
    for (auto* a : {&pw.xg, &pw.yg, &pw.zg}) a->allocate(3, 1);
    pw.ng(1) = 3;
    // The receivers are deliberately out of order, with the largest x first and the smallest in
    // the middle. Taking the first and last entries as the ends would give 200..300 instead of
    // 100..300.
    pw.xg(1, 1) = 300; pw.xg(2, 1) = 100; pw.xg(3, 1) = 200;
    pw.yg(1, 1) = 50; pw.yg(2, 1) = 0; pw.yg(3, 1) = 10;
    ASSERT_TRUE(ap::pw1_coord_min_max(pw, aper, m, 1));
    EXPECT_EQ((std::vector<i4>{ap::ix1, ap::ix2, ap::iy1, ap::iy2}), (std::vector<i4>{8, 34, -1, 9}));

    // No gather is passed, so the range comes from the model: 50 cells span 0..490, margin 25
    // widens that to -25..515, and the cells are -1 and 52 + 1 = 53.
    ASSERT_TRUE(ap::eik_coord_min_max(aper, m));
    EXPECT_EQ(ap::ix1, -1);
    EXPECT_EQ(ap::ix2, 53);
}

// Tests two helpers by themselves: one turns bounds already held in the module into cell ranges
// and sizes, the other works out which part of a window overlaps the grid.
TEST(Window3d, NzNyNxAndL2g) {
    // Here the bounds are the bare spread without margins, set by hand. The call adds its own
    // margin of 25, so x 100..300 again becomes 75..325 and cells 8..34.
    ap::xmin = 100; ap::xmax = 300; ap::ymin = 0; ap::ymax = 50; ap::zmin = 0; ap::zmax = 1000;
    ap::nx = 5;
    i4 nz = 0, ny = 0, nx = 0;
    ASSERT_TRUE(ap::nz_ny_nx(nz, ny, nx, 25, 25, 25, 0, 0, 0, 10, 10, 10));
    EXPECT_EQ((std::vector<i4>{ap::ix1, ap::ix2, ap::iy1, ap::iy2, ap::iz1, ap::iz2}),
              (std::vector<i4>{8, 34, -1, 9, -1, 104}));
    EXPECT_EQ((std::vector<i4>{nz, ny, nx}), (std::vector<i4>{106, 11, 27}));
    // The sizes come back through the arguments. The module's own nx keeps the 5 stored before the
    // call, although the computed width is 27, so a caller that needs the module's sizes cannot
    // rely on this function to set them.
    EXPECT_EQ(ap::nx, 5);

    struct Case { i4 i1, i2, n, l1, l2, g1, g2; };
    // The first row is a window that overhangs the grid: cells 1..101 of the grid are local cells
    // 3..103 of window -1..104. The second starts at 120, past a grid of 101 cells. Its ranges
    // come out reversed, 120..101 and 1..-18, so a loop from first to last runs zero times and no
    // extra test for overlap is needed.
    for (const Case& c : std::vector<Case>{{-1, 104, 101, 3, 103, 1, 101}, {120, 130, 101, 1, -18, 120, 101}}) {
        i4 l1, l2, g1, g2;
        ap::l2g_i1i2(c.i1, c.i2, c.n, l1, l2, g1, g2);
        EXPECT_EQ((std::vector<i4>{l1, l2, g1, g2}), (std::vector<i4>{c.l1, c.l2, c.g1, c.g2}));
    }
}

// ---------------------------------------------------------------------------
// Placement

namespace {

// Builds the local array that a worker would hold for a window given in global cells. Local cell 1
// corresponds to global cell z1, y1, x1, so with z1 = -2 the first grid row lies at local index 4.
template <class T>
Array3<T> cut_window(const Array3<T>& g, i4 z1, i4 z2, i4 y1, i4 y2, i4 x1, i4 x2) {
    Array3<T> l;
    l.allocate(z2 - z1 + 1, y2 - y1 + 1, x2 - x1 + 1);
    for (i4 j = 1; j <= l.size(3); ++j)
        for (i4 k = 1; k <= l.size(2); ++k)
            for (i4 i = 1; i <= l.size(1); ++i) {
                const i4 gi = z1 + i - 1, gk = y1 + k - 1, gj = x1 + j - 1;
                const bool in = gi >= 1 && gi <= g.size(1) && gk >= 1 && gk <= g.size(2) && gj >= 1 &&
                                gj <= g.size(3);
                l(i, k, j) = in ? g(gi, gk, gj) : T(-999);  // junk beyond the grid must be dropped
            }
    return l;
}

// Shared by the real and integer placement routines, which are passed in as a callable. It cuts a
// window out of a random grid, places it back into a full-size array and expects the original
// values inside the window and zeros elsewhere.
template <class T, class Place>
void placement_round_trip(Place place) {
    const i4 gz = 7, gy = 9, gx = 11;
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> val(1, 100000);
    Array3<T> g;
    g.allocate(gz, gy, gx);
    // Values start at 1, so a zero in the result can only come from clearing and never from the
    // grid. The upper limit of 100000 is exact in single precision, which lets the real and
    // integer versions share the exact comparison.
    for (auto& v : g) v = static_cast<T>(val(gen));
    const aperture on = make_aper(true, 0, 0, 0, 0, 0, 0);
    struct Win { i4 z1, z2, y1, y2, x1, x2; };
    std::uniform_int_distribution<int> lo(-4, 3), len(2, 14);
    // Three windows are fixed so that the main situations are covered whatever the random ones
    // turn out to be: one beyond the grid on all six sides, one fully inside, and one at x 12..15
    // of a grid with 11 columns, which overlaps nothing and must give an array of zeros.
    std::vector<Win> wins = {{-2, 9, -3, 12, -1, 14}, {2, 5, 3, 6, 4, 8}, {1, 7, 1, 9, 12, 15}};
    // The random windows start at -4..3 and span 3 to 15 cells per axis, so they mix overhang at
    // the low end, overhang at the high end and windows inside the grid. The fixed seed makes a
    // failure repeatable, and the trace message prints the window's limits.
    for (int r = 0; r < 30; ++r) {
        const i4 z1 = lo(gen), y1 = lo(gen), x1 = lo(gen);
        wins.push_back({z1, z1 + len(gen), y1, y1 + len(gen), x1, x1 + len(gen)});
    }
    for (const Win& w : wins) {
        SCOPED_TRACE(testing::Message() << w.z1 << ".." << w.z2 << ", " << w.y1 << ".." << w.y2 << ", " << w.x1
                                        << ".." << w.x2);
        const Array3<T> l = cut_window(g, w.z1, w.z2, w.y1, w.y2, w.x1, w.x2);
        Array3<T> out;
        out.allocate(gz, gy, gx);
        // The output is filled with a nonzero value first, so the test sees whether placement
        // clears the cells outside the window. With a zeroed array, an omitted clear would pass
        // unnoticed.
        out.fill(T(55));
        place(&on, l, w.z1, w.z2, w.y1, w.y2, w.x1, w.x2, out, gz, gy, gx);
        for (i4 j = 1; j <= gx; ++j)
            for (i4 k = 1; k <= gy; ++k)
                for (i4 i = 1; i <= gz; ++i) {
                    const bool in = i >= w.z1 && i <= w.z2 && k >= w.y1 && k <= w.y2 && j >= w.x1 && j <= w.x2;
                    ASSERT_EQ(out(i, k, j), in ? g(i, k, j) : T(0)) << i << "," << k << "," << j;
                }
    }
    for (const aperture* a : {static_cast<const aperture*>(nullptr)}) {
        Array3<T> copy;
        copy.allocate(gz, gy, gx);
        // A null aperture takes the path without a window, where the local array already has the
        // global shape and is copied cell by cell.
        place(a, g, 1, gz, 1, gy, 1, gx, copy, gz, gy, gx);
        for (i4 j = 1; j <= gx; ++j)
            for (i4 k = 1; k <= gy; ++k)
                for (i4 i = 1; i <= gz; ++i) ASSERT_EQ(copy(i, k, j), g(i, k, j));
        Array3<T> small;
        // One plane short in y, 8 instead of 9. A plain copy of the full grid would read past this
        // array, so the shape mismatch has to end in a fatal error.
        small.allocate(gz, gy - 1, gx);
        EXPECT_THROW(place(a, small, 1, gz, 1, gy, 1, gx, copy, gz, gy, gx), kstr::fatal_error);
    }
}

}  // namespace

TEST(Placement3d, RealRoundTrip) { placement_round_trip<r4>(ap::aperture_image_l2g_real); }
TEST(Placement3d, IntRoundTrip) { placement_round_trip<i4>(ap::aperture_image_l2g_int); }

// ---------------------------------------------------------------------------
// Records

namespace {

// Holds every input record that the builders take, so a test can change a single setting, such as
// the window switch or NT, and pass the rest on unchanged.
struct Globals {
    coord3d coord;
    aperture aper;
    model3d model;
    module_datatype::fd3d fd;
    module_datatype::source src;
    module_datatype::other oth;
    module_datatype::km3d km;
};

// Fills the inputs with values that can be traced back to their cells. The den grid is left
// unallocated on purpose: some tests check that an absent grid stays absent, and others fill it
// themselves to see whether it is carried along.
Globals make_globals(const std::vector<Trace>& tr, const aperture& aper, const model3d& m, i4 npml) {
    Globals g;
    g.coord = make_coord(tr);
    g.aper = aper;
    module_datatype::copytype_model3d(m, g.model);
    g.model.VMIN = 1500;
    g.model.VMAX = 4000;
    fill_grid(g.model.vel, m);
    fill_grid(g.model.refl, m, 0.5f);
    fill_grid(g.model.mu, m, 0.25f);
    g.fd.NPML = npml;
    g.fd.NT = 50;
    // The surface maps are ordered y, x, unlike the z, y, x of the grids. Their values depend
    // differently on the two indices, so swapped axes show up in the comparison.
    g.fd.itopo.allocate(m.NY, m.NX);
    for (i4 j = 1; j <= m.NX; ++j)
        for (i4 k = 1; k <= m.NY; ++k) g.fd.itopo(k, j) = 100 * j + k;
    g.src.NW = 20;
    g.src.wavelet.allocate(20);
    for (i4 k = 1; k <= 20; ++k) g.src.wavelet(k) = std::sin(0.7f * static_cast<r4>(k)) / static_cast<r4>(k);
    g.oth.NT_OUT = 400;
    g.oth.DT_OUT = 0.004f;
    g.km.NT = 30;
    // A stale value that the builder has to overwrite. With NW = 20 and NT = 30 the right length
    // is 49, so a leftover 7 is easily noticed.
    g.km.NT_CONV = 7;  // replaced by NW + NT - 1
    g.km.topo.allocate(m.NY, m.NX);
    for (i4 j = 1; j <= m.NX; ++j)
        for (i4 k = 1; k <= m.NY; ++k) g.km.topo(k, j) = static_cast<r4>(j + 2 * k);
    return g;
}

}  // namespace

// Compares every cell of the framed grids with an independently computed source cell. The three
// cases separate the frame from the window: a frame around the whole model, a frame around a
// window past all edges, and a window with no frame at all.
TEST(Records3d, FramedModelWindowMatchesClampOracle) {
    struct Case { const char* what; aperture aper; i4 npml; bool out; };
    // The second window works out as follows: x 20..70 with margin 30 gives cells 0..11 of 9, y
    // 10..50 with margin 25 gives 0..9 of 7, and z 0..50 with margin 15 gives 0..8 of 6. One
    // gather thus exercises all six overhangs.
    const std::vector<Case> cases = {
        {"window off", make_aper(false, 0, 0, 0, 0, 0, 0), 3, false},
        {"window over every edge", make_aper(true, 0, 0, 0, 30, 25, 15), 2, true},
        {"no frame, window inside", make_aper(true, 0, 0, 0, 10, 0, 0), 0, false},
    };
    const model3d m = make_model(6, 7, 9, 10, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Globals g = make_globals({{20, 10, 5, 70, 50, 0}}, c.aper, m, c.npml);
        module_datatype::shot3d shot;
        module_datatype::image3d img;
        module_datatype::fdmod3d fdm;
        ASSERT_TRUE(ap::init_shot_img_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm));
        const i4 p = c.npml, wz = img.nz, wy = img.ny, wx = img.nx;
        if (c.out) {
            EXPECT_LT(img.ix1, 1);
            EXPECT_LT(img.iy1, 1);
            EXPECT_GT(img.ix2, m.NX);
            EXPECT_GT(img.iy2, m.NY);
            EXPECT_LT(img.iz1, 1);
            EXPECT_GT(img.iz2, m.NZ);
        } else if (!c.aper.IsAper) {
            EXPECT_EQ((std::vector<i4>{img.iz1, img.iz2, img.iy1, img.iy2, img.ix1, img.ix2}),
                      (std::vector<i4>{1, 6, 1, 7, 1, 9}));
        }
        EXPECT_EQ((std::vector<i4>{fdm.model3d.NZ, fdm.model3d.NY, fdm.model3d.NX}), (std::vector<i4>{wz, wy, wx}));
        EXPECT_EQ(fdm.model3d.VMAX, 4000);
        EXPECT_FALSE(fdm.model3d.den.allocated());
        ASSERT_TRUE(fdm.model3d.mu.allocated());
        ASSERT_EQ(fdm.model3d.vel.size(1), wz + 2 * p);
        ASSERT_EQ(fdm.model3d.vel.size(2), wy + 2 * p);
        ASSERT_EQ(fdm.model3d.vel.size(3), wx + 2 * p);
        ASSERT_EQ(fdm.fd3d.itopo.size(1), wy + 2 * p);
        for (i4 j = 1; j <= wx + 2 * p; ++j) {
            // Two clamps in this order: the inner one maps frame cells to the window's edge cell,
            // the outer one maps window cells outside the model to the model's edge. With frame 2,
            // ix1 = 0 and wx = 12, framed column 1 becomes window column 1, global 0 and finally
            // model column 1; column 16 becomes 12, 11 and finally 9.
            const i4 gj = clamp(img.ix1 + clamp(j - p, 1, wx) - 1, 1, m.NX);
            for (i4 k = 1; k <= wy + 2 * p; ++k) {
                const i4 gk = clamp(img.iy1 + clamp(k - p, 1, wy) - 1, 1, m.NY);
                // Surface rows are renumbered from the window's first row. With iz1 = 0 there is
                // one extra row on top and each row number rises by 1; with iz1 = 1 they stay as
                // they are. The frame width is not added.
                ASSERT_EQ(fdm.fd3d.itopo(k, j), g.fd.itopo(gk, gj) + 1 - img.iz1) << k << "," << j;
                for (i4 i = 1; i <= wz + 2 * p; ++i) {
                    const i4 gi = clamp(img.iz1 + clamp(i - p, 1, wz) - 1, 1, m.NZ);
                    ASSERT_EQ(fdm.model3d.vel(i, k, j), cell_value(gi, gk, gj)) << i << "," << k << "," << j;
                    // Nothing is zeroed: the reflectivity's top rows stay as framed.
                    ASSERT_EQ(fdm.model3d.refl(i, k, j), cell_value(gi, gk, gj) + 0.5f);
                    ASSERT_EQ(fdm.model3d.mu(i, k, j), cell_value(gi, gk, gj) + 0.25f);
                }
            }
        }
        // The wavelet is stretched from NW = 20 samples to the NT = 50 time steps of the
        // modelling. The last real sample must survive and the next must be zero, which catches a
        // copy that is off by one, while NW still reports the original length.
        ASSERT_EQ(fdm.source.wavelet.size(), 50);
        EXPECT_EQ(fdm.source.wavelet(20), g.src.wavelet(20));
        EXPECT_EQ(fdm.source.wavelet(21), 0.0f);
        EXPECT_EQ(fdm.source.NW, 20);
        EXPECT_EQ(shot.nt, 400);
        EXPECT_EQ(shot.gid(1), 101);
        ap::finalize_shot_img_fdm(shot, img, fdm);
        EXPECT_FALSE(fdm.model3d.vel.allocated());
        EXPECT_FALSE(fdm.model3d.mu.allocated());
        EXPECT_FALSE(fdm.fd3d.itopo.allocated());
        EXPECT_FALSE(img.image.allocated());
        EXPECT_FALSE(shot.ys.allocated());
    }
}

// Checks that the multisource builder passes on velocity and reflectivity but neither den nor mu.
// Both of those are allocated in the input, so their absence from the result comes from the
// builder and not from missing data.
TEST(Records3d, MultisourceCarriesTwoGrids) {
    const model3d m = make_model(5, 6, 8, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(false, 100, 200, 0, 0, 0, 0), m, 2);
    fill_grid(g.model.den, m);
    module_datatype::ms_coord3d ms;
    ms.nsrc.allocate(1);
    ms.ng.allocate(1);
    for (auto* a : {&ms.xs, &ms.ys, &ms.zs, &ms.delay, &ms.polarity}) a->allocate(2, 1);
    for (auto* a : {&ms.xg, &ms.yg, &ms.zg}) a->allocate(3, 1);
    ms.nsrc(1) = 2; ms.ng(1) = 3;
    ms.xs(1, 1) = 150; ms.ys(1, 1) = 260; ms.zs(1, 1) = 10;
    ms.delay(1, 1) = 0.015f; ms.polarity(2, 1) = -1;
    module_datatype::ms_shot3d shot;
    module_datatype::image3d img;
    module_datatype::fdmod3d fdm;
    ASSERT_TRUE(ap::init_ms_shot_img_fdm(ms, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm));
    // With the window off, local positions are just absolute ones minus the origin: 150 - 100 = 50
    // in x and 260 - 200 = 60 in y. Depth is unchanged because Z0 is 0.
    EXPECT_FLOAT_EQ(shot.xs(1), 50);
    EXPECT_FLOAT_EQ(shot.ys(1), 60);
    EXPECT_FLOAT_EQ(shot.zs(1), 10);
    EXPECT_EQ(shot.delay(1), 0.015f);
    EXPECT_EQ(shot.polarity(2), -1);
    EXPECT_EQ(shot.ns, 2);
    EXPECT_EQ(shot.xg.size(), 3);
    EXPECT_FALSE(shot.sid.allocated());
    EXPECT_TRUE(fdm.model3d.vel.allocated());
    EXPECT_TRUE(fdm.model3d.refl.allocated());
    EXPECT_FALSE(fdm.model3d.den.allocated());
    EXPECT_FALSE(fdm.model3d.mu.allocated());
    EXPECT_EQ(img.image.size(3), 8);
    ap::finalize_ms_shot_img_fdm(shot, img, fdm);
    EXPECT_FALSE(shot.delay.allocated());
    EXPECT_FALSE(fdm.model3d.vel.allocated());
    // The combined call above has already released the shot. Releasing it again is treated as a
    // fatal error, so each successful build must be matched by exactly one finalize.
    EXPECT_THROW(ap::finalize_ms_shot(shot), kstr::fatal_error);
}

TEST(Records3d, WavefieldStoreSizes) {
    // Window 10 x 20 x 30 with NT 500.
    const model3d m = make_model(10, 20, 30, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(false, 0, 0, 0, 0, 0, 0), m, 2);
    g.fd.NT = 500;
    module_datatype::wfstore3d wf;
    ASSERT_TRUE(ap::init_wf(g.coord, g.aper, g.model, g.fd, 1, wf));
    // Each spatial axis of the store is 2 cells longer than the window, 12, 22 and 32 for 10, 20
    // and 30. The frame of NPML = 2 on both sides would add 4, so the stored wavefield does not
    // cover the full frame.
    EXPECT_EQ((std::vector<i4>{wf.nx2, wf.ny2, wf.nz2, wf.nt}), (std::vector<i4>{32, 22, 12, 500}));
    EXPECT_EQ(wf.wf.size(1), 12);
    EXPECT_EQ(wf.wf.size(2), 22);
    EXPECT_EQ(wf.wf.size(3), 32);
    EXPECT_EQ(wf.wf.size(4), 500);
    ap::finalize_wf(wf);
    EXPECT_FALSE(wf.wf.allocated());
    // A store beyond this node's memory is refused, naming the bytes needed.
    g.fd.NT = 2000000000;
    // The size is 12 * 22 * 32 = 8448 cells, times 4 bytes, times 2000000000 steps. The product is
    // far beyond 32 bits, so the exact number in the message also shows that the size was not
    // computed with an overflowing integer.
    kstr_test::expect_fatal_naming([&] { ap::init_wf(g.coord, g.aper, g.model, g.fd, 1, wf); },
                                   "needs 67584000000000 bytes");
}

TEST(Records3d, SkippedGathersCreateNothing) {
    const model3d m = make_model(5, 6, 8, 10, 10, 10);
    // A gather of no traces is skipped with a warning; a negative margin is
    // refused naming it.  Neither makes anything.
    struct Case { const char* what; std::vector<Trace> tr; aperture aper; const char* refused; };
    // The second case would turn the range inside out: x 20..30 with margin -40 runs from 60 down
    // to -10. It has to be stopped by the margin check, before any size is derived from it.
    const std::vector<Case> cases = {
        {"no traces", {}, make_aper(true, 0, 0, 0, 10, 10, 0), nullptr},
        {"negative margin wider than the spread", {{20, 20, 0, 30, 30, 0}}, make_aper(true, 0, 0, 0, -40, 0, 0),
         "APER_X=-40 must be a finite margin, not negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Globals g = make_globals(c.tr, c.aper, m, 2);
        module_datatype::shot3d shot;
        module_datatype::image3d img;
        module_datatype::kmmod3d km;
        // Stands for data left from an earlier gather. A skipped gather has to release it too, or
        // the caller could go on with the previous gather's positions.
        shot.xs.allocate(3);
        const auto init = [&] { return ap::init_shot_img_kmm(g.coord, g.aper, g.model, g.km, g.src, g.oth, 1, shot, img, km); };
        if (c.refused) {
            kstr_test::expect_fatal_naming([&] { (void)init(); }, c.refused);
        } else {
            // The warning goes to standard output, so the capture has to start before the call and
            // be collected right after it. Only the gather without traces returns false; the
            // refused margin raises a fatal error instead and needs no capture.
            testing::internal::CaptureStdout();
            EXPECT_FALSE(init());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("WARNING: gather 1 (id 42)"), std::string::npos) << out;
            EXPECT_FALSE(shot.xs.allocated());
        }
        EXPECT_FALSE(img.image.allocated());
        EXPECT_FALSE(km.km3d.wavelet_spectrum.allocated());
    }
}

// ---------------------------------------------------------------------------
// The cell of every source and receiver is the same with the window on or off.

TEST(Positions3d, CellsAreInvariantToTheWindowSwitch) {
    struct Case { r4 x0, y0, z0, apx, apy, apz, dx, dz; };
    const std::vector<Case> cases = {
        {0, 0, 0, 100, 100, 0, 10, 10},      {-1, -1, -1, 100, 50, 25, 10, 5},
        {12.3f, -7.7f, 3.1f, 33.3f, 17, 13, 12.5f, 3.7f}, {1000, 2500, 250, 0, 0, 0, 25, 25},
    };
    const i4 nz = 40, ny = 60, nx = 80;
    std::mt19937 gen(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.x0 << "," << c.y0 << "," << c.z0 << " DX " << c.dx
                                        << " DZ " << c.dz);
        const model3d m = make_model(nz, ny, nx, c.dx, c.dx, c.dz);
        // Positions in x keep to the middle 60 percent of the model, at least 15.8 cells from its
        // start. The largest margin is 10 cells, so the window begins beyond cell 1 and the shift
        // in x is a real one. In y and z positions can lie near the first cell, where a margin
        // pushes the window start out of the model.
        std::uniform_real_distribution<float> ux(0.2f * (nx - 1) * c.dx, 0.8f * (nx - 1) * c.dx),
            uy(0.0f, (ny - 1) * c.dx), uz(0.0f, (nz - 1) * c.dz);
        std::vector<Trace> tr;
        for (i4 k = 0; k < 200; ++k)
            tr.push_back({c.x0 + ux(gen), c.y0 + uy(gen), c.z0 + uz(gen), c.x0 + ux(gen), c.y0 + uy(gen),
                          c.z0 + uz(gen)});
        // Cell edges, where rounding decides the cell.
        for (i4 j = 20; j < 60; ++j) {
            // These points sit on cell boundaries as closely as single precision allows.
            // Subtracting the origin and then the window start in a different order can move such
            // a point just below its boundary, and truncation would then put it in the
            // neighbouring cell.
            const r4 ex = c.x0 + static_cast<r4>(j) * c.dx, ey = c.y0 + static_cast<r4>(j % ny) * c.dx;
            const r4 ez = c.z0 + static_cast<r4>(j % nz) * c.dz;
            tr.push_back({ex, ey, ez, ex, ey, ez});
        }
        Globals g = make_globals(tr, make_aper(false, c.x0, c.y0, c.z0, c.apx, c.apy, c.apz), m, 2);
        module_datatype::shot3d off, on;
        ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, off));
        g.aper.IsAper = true;
        ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, on));
        // The window start is read from the module right after the build with the window on,
        // because the earlier build with it off used the same variables.
        const i4 ix1 = ap::ix1, iy1 = ap::iy1, iz1 = ap::iz1;
        // Turns a local position into its 1-based cell by truncation. At spacing 10, position 29.9
        // is in cell 3 and position 30 in cell 4. Adding ix1 - 1 to a window's cell gives the
        // model's cell.
        const auto cell = [](r4 l, r4 d) { return static_cast<i4>(l / d) + 1; };
        for (i4 k = 1; k <= off.ng; ++k) {
            ASSERT_EQ(ix1 - 1 + cell(on.xs(k), c.dx), cell(off.xs(k), c.dx)) << "source x, trace " << k;
            ASSERT_EQ(iy1 - 1 + cell(on.ys(k), c.dx), cell(off.ys(k), c.dx)) << "source y, trace " << k;
            ASSERT_EQ(iz1 - 1 + cell(on.zs(k), c.dz), cell(off.zs(k), c.dz)) << "source z, trace " << k;
            ASSERT_EQ(ix1 - 1 + cell(on.xg(k), c.dx), cell(off.xg(k), c.dx)) << "receiver x, trace " << k;
            ASSERT_EQ(iy1 - 1 + cell(on.yg(k), c.dx), cell(off.yg(k), c.dx)) << "receiver y, trace " << k;
            ASSERT_EQ(iz1 - 1 + cell(on.zg(k), c.dz), cell(off.zg(k), c.dz)) << "receiver z, trace " << k;
            ASSERT_EQ(off.ys(k), g.coord.ys(k, 1) - c.y0);
        }
    }
}

// ---------------------------------------------------------------------------
// Kirchhoff and plane-wave records

namespace {

// Direct DFT of w(1..nw) zero-padded to n samples, frequency index k.
std::complex<double> dft(const kstr::Array1<r4>& w, i4 nw, i4 n, i4 k) {
    std::complex<double> s = 0;
    for (i4 j = 0; j < nw; ++j)
        s += static_cast<double>(w(j + 1)) * std::polar(1.0, -2.0 * M_PI * double(j) * double(k) / double(n));
    return s;
}

// The spectrum is one-sided: zero frequency and the positive ones match the transform without
// doubling, and the rest are exactly zero. For n = 49 that means entries 1..25 are compared and
// 26..49 must vanish.
void expect_spectrum(const kstr::Array1<kstr::c8>& spec, const kstr::Array1<r4>& w, i4 nw, i4 n) {
    ASSERT_EQ(spec.size(), n);
    for (i4 k = 0; k <= n / 2; ++k) {
        const std::complex<double> d = dft(w, nw, n, k);
        ASSERT_NEAR(spec(k + 1).real(), d.real(), 1e-5) << "frequency index " << k;
        ASSERT_NEAR(spec(k + 1).imag(), d.imag(), 1e-5) << "frequency index " << k;
    }
    for (i4 k = n / 2 + 2; k <= n; ++k) ASSERT_EQ(spec(k), kstr::c8(0)) << k;
}

}  // namespace

// Covers the Kirchhoff record with a window that overhangs the model, and then without a window.
// Unlike the finite-difference grids these have no frame, so their sizes equal the window's and a
// single clamp gives the expected cell.
TEST(Kirchhoff3d, SpectrumSurfaceAndBareGrids) {
    const model3d m = make_model(6, 7, 9, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(true, 0, 0, 0, 30, 25, 20), m, 2);
    module_datatype::shot3d shot;
    module_datatype::image3d img;
    module_datatype::kmmod3d km;
    ASSERT_TRUE(ap::init_shot_img_kmm(g.coord, g.aper, g.model, g.km, g.src, g.oth, 1, shot, img, km));
    EXPECT_EQ(km.km3d.NT_CONV, 49);  // NW + NT - 1
    expect_spectrum(km.km3d.wavelet_spectrum, g.src.wavelet, 20, 49);
    // Only the spectrum is kept in this record. Code that works on it must not expect the
    // time-domain wavelet.
    EXPECT_FALSE(km.source.wavelet.allocated());
    const i4 wz = img.nz, wy = img.ny, wx = img.nx;
    EXPECT_EQ((std::vector<i4>{km.model3d.NZ, km.model3d.NY, km.model3d.NX}), (std::vector<i4>{wz, wy, wx}));
    // The gather's depth range starts at 0 and APER_Z is 20, so the top is at -20: -2 plus 1 is
    // row -1. Depths in the window are therefore 20 larger than in the model, which is the shift
    // expected of the surface and of the receivers.
    EXPECT_EQ(img.iz1, -1);  // two rows above the model
    ASSERT_EQ(km.model3d.vel.size(1), wz);
    EXPECT_FALSE(km.model3d.mu.allocated());
    for (i4 j = 1; j <= wx; ++j) {
        const i4 gj = clamp(img.ix1 + j - 1, 1, m.NX);
        for (i4 k = 1; k <= wy; ++k) {
            const i4 gk = clamp(img.iy1 + k - 1, 1, m.NY);
            // The surface is measured from the window's first row, 20 above Z0.
            ASSERT_EQ(km.km3d.topo(k, j), g.km.topo(gk, gj) + 20.0f) << k << "," << j;
            for (i4 i = 1; i <= wz; ++i)
                ASSERT_EQ(km.model3d.refl(i, k, j), cell_value(clamp(img.iz1 + i - 1, 1, m.NZ), gk, gj) + 0.5f);
        }
    }
    // The receiver at depth 0 sits 20 into the window, like the surface.
    EXPECT_FLOAT_EQ(shot.zg(1), 20.0f);
    ap::finalize_shot_img_kmm(shot, img, km);
    EXPECT_FALSE(km.km3d.topo.allocated());
    EXPECT_FALSE(km.model3d.vel.allocated());
    // The combined call has already released the model part, so a second release is refused here
    // as well.
    EXPECT_THROW(ap::finalize_kmmod(km), kstr::fatal_error);

    // Window off: exact copies, surface minus Z0.
    g.aper = make_aper(false, 0, 0, 5, 0, 0, 0);
    // The same record is filled again after its release, which shows that it can be reused from
    // gather to gather. The surface value at (3, 4) is 4 + 2 * 3 = 10, and with Z0 = 5 it becomes
    // 5.
    ASSERT_TRUE(ap::init_shot_kmm(g.coord, g.aper, g.model, g.km, g.src, g.oth, 1, shot, km));
    EXPECT_EQ(km.km3d.topo(3, 4), g.km.topo(3, 4) - 5.0f);
    EXPECT_EQ(km.model3d.vel(6, 7, 9), g.model.vel(6, 7, 9));
    EXPECT_EQ(km.model3d.NX, 9);
}

TEST(PlaneWave3d, RecordsAndWindows) {
    const model3d m = make_model(6, 12, 40, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(true, 0, 0, 0, 25, 25, 0), m, 2);
    module_datatype::pw1_coord3d pw1;
    pw1.proid.allocate(1); pw1.ng.allocate(1);
    for (auto* a : {&pw1.zp1, &pw1.theta_x1, &pw1.theta_y1, &pw1.xref_1, &pw1.yref_1}) a->allocate(1);
    pw1.gid.allocate(2, 1);
    for (auto* a : {&pw1.xg, &pw1.yg, &pw1.zg}) a->allocate(2, 1);
    pw1.proid(1) = 9; pw1.ng(1) = 2;
    // The reference point is put far outside the model, whose x range ends at 390. If it took part
    // in the minimum and maximum, the window would grow well past the receivers' cells.
    pw1.zp1(1) = 3; pw1.theta_x1(1) = 30; pw1.theta_y1(1) = -10; pw1.xref_1(1) = 5000; pw1.yref_1(1) = -700;
    pw1.xg(1, 1) = 100; pw1.xg(2, 1) = 300; pw1.yg(1, 1) = 0; pw1.yg(2, 1) = 50;
    pw1.gid(1, 1) = 4; pw1.gid(2, 1) = 5;
    module_datatype::pw1_shot3d s1;
    module_datatype::image3d img;
    module_datatype::kmmod3d km;
    ASSERT_TRUE(ap::init_pw1_shot_img_kmm(pw1, g.aper, g.model, g.km, g.src, g.oth, 1, s1, img, km));
    // The reference point does not widen the receivers' window.
    EXPECT_EQ((std::vector<i4>{img.ix1, img.ix2, img.iy1, img.iy2}), (std::vector<i4>{8, 34, -1, 9}));
    // Reference point and angles are passed through unchanged, whereas the receiver positions are
    // shifted to the window's start. Code that uses both has to allow for the two different
    // frames.
    EXPECT_EQ(s1.xref_1, 5000);
    EXPECT_EQ(s1.yref_1, -700);
    EXPECT_EQ(s1.theta_y1, -10);
    EXPECT_EQ(s1.proid, 9);
    EXPECT_FLOAT_EQ(s1.xg(1), 30);  // 100 - (8-1)*10
    EXPECT_FLOAT_EQ(s1.yg(2), 70);  // 50 + 2*10
    EXPECT_EQ(s1.gid(2), 5);
    EXPECT_EQ(km.model3d.vel.size(3), 27);
    ap::finalize_pw1_shot_img_kmm(s1, img, km);
    EXPECT_FALSE(s1.xg.allocated());
    ap::finalize_pw1_shot(s1);  // absent arrays are skipped

    module_datatype::pw2_coord3d pw2;
    pw2.proid.allocate(1); pw2.ng.allocate(1);
    for (auto* a : {&pw2.zp1, &pw2.theta_x1, &pw2.theta_y1, &pw2.xref_1, &pw2.yref_1}) a->allocate(1);
    pw2.gid.allocate(1, 1);
    for (auto* a : {&pw2.zp2, &pw2.theta_x2, &pw2.theta_y2, &pw2.xref_2, &pw2.yref_2}) a->allocate(1, 1);
    pw2.ng(1) = 1;
    // Four different values, one for each receiver-side parameter, so an exchange of x and y or of
    // angle and reference point is detected.
    pw2.theta_x2(1, 1) = 12; pw2.theta_y2(1, 1) = 13; pw2.xref_2(1, 1) = 14; pw2.yref_2(1, 1) = 15;
    module_datatype::pw2_shot3d s2;
    g.aper = make_aper(true, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ap::init_pw2_shot_kmm(pw2, g.aper, g.model, g.km, g.src, g.oth, 1, s2, km));
    EXPECT_EQ((std::vector<r4>{s2.theta_x2(1), s2.theta_y2(1), s2.xref_2(1), s2.yref_2(1)}),
              (std::vector<r4>{12, 13, 14, 15}));
    // Two-sided without margins: the whole model.
    EXPECT_EQ((std::vector<i4>{km.model3d.NZ, km.model3d.NY, km.model3d.NX}), (std::vector<i4>{6, 12, 40}));
    ap::finalize_pw2_shot_kmm(s2, km);
    EXPECT_FALSE(s2.theta_y2.allocated());

    // No per-gather counts: no trace arrays, window off.
    pw2.ng.reset();
    g.aper.IsAper = false;
    ASSERT_TRUE(ap::init_pw2_shot(pw2, g.aper, g.model, g.oth, 1, s2));
    EXPECT_EQ(s2.ng, 0);
    EXPECT_FALSE(s2.gid.allocated());
}

// Checks the start delay of a tilted plane wave: distance from the reference point times the sine
// of the angle, divided by the velocity in the start layer. Each row tilts about one axis at most,
// and sin 30 = 0.5 keeps the arithmetic simple.
TEST(PlaneWave3d, StartTimesTable) {
    const i4 nz = 4, ny = 3, nx = 6;
    Array3<r4> v;
    v.allocate(nz, ny, nx);
    v.fill(2000.0f);
    struct Case { r4 x0, y0, z0, tx, ty; i4 iy, ix; r4 pt; };
    // Positions count from zero at the first node, so ix = 4 at spacing 10 is x = 30 and gives 0.5
    // * 30 / 2000 = 0.0075. Delays are measured from the reference point and not from the earliest
    // node, so they may be negative, as for x = 10 with x0 = 25.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 0, 2, 5, 0.0f},                     // no dip: no delay
        {0, 0, 0, 30, 0, 1, 1, 0.0f},                    // at the reference point
        {0, 0, 0, 30, 0, 3, 4, 0.0025f * 3},             // 0.5 * (ix-1) * 10 / 2000
        {0, 0, 14, 30, 0, 2, 6, 0.0025f * 5},
        {25, 0, 0, 30, 0, 1, 2, 0.5f * -15.0f / 2000.0f},  // before x0: negative
        {0, 10, 0, 0, 30, 3, 1, 0.5f * 10.0f / 2000.0f},
    };
    for (const Case& c : cases) {
        Array2<r4> pt;
        pt.allocate(ny, nx);
        ap::pt_init(v, c.x0, c.y0, c.z0, c.tx, c.ty, nx, ny, 10.0f, pt);
        EXPECT_NEAR(pt(c.iy, c.ix), c.pt, 1e-7f) << c.x0 << " " << c.tx << " " << c.ix;
    }
    // The start layer is nint(z0/h) + 1: 14 -> 2, 15 -> 3.
    for (i4 j = 1; j <= nx; ++j) v(3, 1, j) = 1000.0f;
    Array2<r4> pt;
    pt.allocate(ny, nx);
    ap::pt_init(v, 0, 0, 14, 30, 0, nx, ny, 10.0f, pt);
    EXPECT_FLOAT_EQ(pt(1, 3), 0.5f * 20.0f / 2000.0f);
    ap::pt_init(v, 0, 0, 15, 30, 0, nx, ny, 10.0f, pt);
    EXPECT_FLOAT_EQ(pt(1, 3), 0.5f * 20.0f / 1000.0f);
    // Layer outside the grid, or no velocity on it.
    kstr_test::expect_fatal_naming([&] { ap::pt_init(v, 0, 0, 40, 30, 0, nx, ny, 10.0f, pt); }, "z0=");
    // Depth 10 selects layer 2, where this cell would divide by zero. The message names the cell,
    // so the bad spot in the velocity model can be found.
    v(2, 2, 2) = 0.0f;
    kstr_test::expect_fatal_naming([&] { ap::pt_init(v, 0, 0, 10, 30, 0, nx, ny, 10.0f, pt); }, "(2, 2, 2)");
}

// ---------------------------------------------------------------------------
// Eikonal and ray records

TEST(Eikonal3d, WindowAndSource) {
    const model3d m = make_model(11, 6, 21, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(true, 0, 0, 0, 100, 20, 100), m, 2);
    module_datatype::eik_coord3d ec;
    for (auto* a : {&ec.xs, &ec.ys, &ec.zs}) a->allocate(1);
    ec.xs(1) = 100; ec.ys(1) = 30; ec.zs(1) = 0;
    module_datatype::eikmod3d eik;
    ASSERT_TRUE(ap::init_eik(ec, g.aper, g.model, 1, eik));
    EXPECT_EQ((std::vector<i4>{ap::ix1, ap::ix2, ap::iy1, ap::iy2, ap::iz1, ap::iz2}),
              (std::vector<i4>{-9, 31, -1, 8, -9, 21}));
    EXPECT_EQ(eik.model3d.NX, 41);
    EXPECT_FLOAT_EQ(eik.xs, 200);
    EXPECT_FLOAT_EQ(eik.ys, 50);
    EXPECT_FLOAT_EQ(eik.zs, 100);
    ASSERT_EQ(eik.t.size(2), 10);
    // The corner of the window lies 10 cells outside the model in x and z and 2 in y, and takes
    // the value of the nearest model cell. The opposite corner checks the same at the high ends of
    // x and y, while its row 21 is model row 11, the last one.
    EXPECT_EQ(eik.model3d.vel(1, 1, 1), cell_value(1, 1, 1));
    EXPECT_EQ(eik.model3d.vel(21, 10, 41), cell_value(11, 6, 21));
    EXPECT_FALSE(eik.model3d.refl.allocated());
    ap::finalize_eik(eik);
    EXPECT_FALSE(eik.t.allocated());
    EXPECT_THROW(ap::finalize_eik(eik), kstr::fatal_error);
}

// The ray grid has three extra cells on each side, so model cell n is framed cell n + 3 and the
// sizes 8, 3, 4 become 14, 9, 10. Above the surface it holds air, and a short ramp leads from the
// air value to the model's.
TEST(Ray3d, FramedSlownessWithAirRamp) {
    const model3d m = make_model(8, 3, 4, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(false, 0, 0, 0, 0, 0, 0), m, 2);
    module_datatype::inv inv;
    inv.VMIN = 1500;
    Array2<i4> surf;
    surf.allocate(m.NY, m.NX);
    surf.fill(5);
    surf(1, 1) = 1;
    module_datatype::ref3d ref;
    ASSERT_TRUE(ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref));
    EXPECT_EQ((std::vector<i4>{ref.nz, ref.ny, ref.nx, ref.ix2, ref.iy2, ref.iz2}),
              (std::vector<i4>{14, 9, 10, 7, 6, 11}));
    // Air is the reciprocal of the lowest velocity, while the model's values enter the grid as
    // they are, with no reciprocal taken. The expected values below therefore use cell_value
    // directly.
    const r4 a = 1.0f / 1500.0f;
    // Column (y 2, x 3) of the model is framed column (5, 6); surface row 5 -> 8.
    EXPECT_EQ(ref.top_row(5, 6), 8);
    for (i4 r = 1; r <= 5; ++r) EXPECT_EQ(ref.grid(r, 5, 6), a);
    const r4 v = cell_value(5, 2, 3);
    // The ramp closes the gap in three equal steps over the rows just above the surface: row 5 is
    // air, rows 6 and 7 are one and two steps further, and row 8 has the model's value. The sums
    // are written in the order of accumulation because exact comparison of floats depends on it.
    const r4 d = (v - a) / 3.0f;
    EXPECT_EQ(ref.grid(6, 5, 6), a + d);
    EXPECT_EQ(ref.grid(7, 5, 6), d + (a + d));
    EXPECT_EQ(ref.grid(8, 5, 6), v);
    // Below the model in a corner: three padded axes, 1.5^3.
    EXPECT_EQ(ref.grid(14, 9, 10), cell_value(8, 3, 4) * 1.5f * 1.5f * 1.5f);
    // Surface 1 at the model's corner column: framed corner columns get J = 4.
    EXPECT_EQ(ref.top_row(1, 1), 4);
    EXPECT_EQ(ref.grid(1, 1, 1), a);
    EXPECT_FLOAT_EQ(ref.xs(1), 50);  // 20 + 3 cells
    EXPECT_FLOAT_EQ(ref.ys(1), 40);
    EXPECT_FLOAT_EQ(ref.zg(1), 30);
    module_datatype::deallocate_ref3d(ref);

    // Rows outside 1..NZ are refused, naming the column.
    surf(2, 3) = 9;
    kstr_test::expect_fatal_naming([&] { ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref); }, "(y 2, x 3)");
    surf(2, 3) = 5;
    // The air value is 1 / VMIN, so zero has to be refused before the division.
    inv.VMIN = 0;
    kstr_test::expect_fatal_naming([&] { ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref); }, "inv%VMIN");
}

// Every combined builder first releases what its records hold from an earlier
// gather, and leaves them reset when it skips a gather.
TEST(Records3d, CombinedBuildersResetTheirRecords) {
    const model3d m = make_model(5, 6, 8, 10, 10, 10);
    Globals g = make_globals({{20, 10, 5, 40, 30, 0}}, make_aper(true, 0, 0, 0, 10, 10, 0), m, 2);
    fill_grid(g.model.den, m);
    module_datatype::shot3d shot;
    module_datatype::fdmod3d fdm;
    // Neither of these arrays is produced by the build below, so they can only be gone afterwards
    // if the builder reset both records first.
    shot.data_v.allocate(2, 2);
    fdm.model3d.lambda.allocate(1, 1, 1);
    ASSERT_TRUE(ap::init_shot_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, fdm));
    EXPECT_FALSE(shot.data_v.allocated());
    EXPECT_FALSE(fdm.model3d.lambda.allocated());
    // The single-source builder does carry den when the model has it, unlike the multisource one.
    EXPECT_TRUE(fdm.model3d.den.allocated());
    EXPECT_EQ(fdm.fd3d.itopo.size(2), ap::nx_pml);
    ap::finalize_shot_fdm(shot, fdm);
    EXPECT_FALSE(fdm.model3d.den.allocated());
    EXPECT_FALSE(shot.gid.allocated());

    // Images of the plane-wave kinds: the receivers' window and the whole model.
    module_datatype::pw1_coord3d pw;
    pw.ng.allocate(1);
    for (auto* a : {&pw.xg, &pw.yg, &pw.zg}) a->allocate(1, 1);
    pw.ng(1) = 1;
    pw.xg(1, 1) = 30;
    pw.yg(1, 1) = 20;
    g.oth.IsIllum = true;
    module_datatype::image3d img;
    ASSERT_TRUE(ap::init_pw1_image(pw, g.aper, g.model, g.oth, 1, img));
    // With margin 10 the receiver at x = 30 spans 20..40, cells 3..5, and the one coordinate y =
    // 20 spans 10..30, cells 2..4. The two-sided image that follows widens the whole model by one
    // cell on each side, 0..9 and 0..7.
    EXPECT_EQ((std::vector<i4>{img.ix1, img.ix2, img.iy1, img.iy2}), (std::vector<i4>{3, 5, 2, 4}));
    EXPECT_TRUE(img.illum.allocated());
    // The image is built again without being released in between, so the builder has to replace
    // the smaller arrays of the previous window itself.
    ASSERT_TRUE(ap::init_pw2_image(g.aper, g.model, g.oth, img));
    EXPECT_EQ((std::vector<i4>{img.ix1, img.ix2, img.iy1, img.iy2}), (std::vector<i4>{0, 9, 0, 7}));
    ap::finalize_image(img);
    EXPECT_FALSE(img.illum.allocated());
    EXPECT_THROW(ap::finalize_image(img), kstr::fatal_error);

    // A skipped gather: the records stay reset.
    module_datatype::ms_coord3d ms;
    // The counts are allocated but not assigned, and the expected message needs both to read as
    // zero. The gather is then skipped with a warning, and the record that held old positions must
    // come back empty.
    ms.nsrc.allocate(1);
    ms.ng.allocate(1);
    module_datatype::ms_shot3d mshot;
    mshot.xs.allocate(3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ap::init_ms_shot_fdm(ms, g.aper, g.model, g.fd, g.src, g.oth, 1, mshot, fdm));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("neither sources nor receivers"), std::string::npos);
    EXPECT_FALSE(mshot.xs.allocated());
    EXPECT_FALSE(fdm.model3d.vel.allocated());
}
