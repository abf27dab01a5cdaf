// 2D gather windows, image placement and the finite-difference gather records:
// window tables from hand-worked cases, placement round trips, framed model
// windows against a clamp oracle, and the invariance of source and receiver
// cells to the window switch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module_aperture2d.hpp"
#include "test_support.hpp"

namespace ap = module_aperture2d;
using kstr::Array2;
using kstr::i4;
using kstr::r4;
using module_datatype::aperture;
using module_datatype::coord2d;
using module_datatype::model2d;

namespace {

// One source-receiver pair, filled by brace lists in the order source x, source z, receiver x,
// receiver z. All four have the same type, so a swapped pair compiles and only shows up as wrong
// windows or positions.
struct Trace { r4 xs, zs, xg, zg; };

// Geometry of one or more gathers, ids 10*ipro + k.
coord2d make_coord(const std::vector<std::vector<Trace>>& gathers) {
    coord2d c;
    const i4 npro = static_cast<i4>(gathers.size());
    // Starts at 1, not 0, so a gather without traces still gets arrays of one row:
    // make_coord({{}}) yields one gather with ng(1) = 0 and ngmax = 1, the input of the tests for
    // gathers that span nothing.
    i4 ngmax = 1;
    for (const auto& g : gathers) ngmax = std::max(ngmax, static_cast<i4>(g.size()));
    c.npro = npro;
    c.ngmax = ngmax;
    c.proid.allocate(npro);
    c.ng.allocate(npro);
    // Arrays are (trace, gather), sized for the longest gather. In a shorter gather the rows
    // beyond ng(p) receive no value from the loop below, so ng(p) must bound any reading of them.
    for (auto* a : {&c.sid, &c.gid}) a->allocate(ngmax, npro);
    for (auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) a->allocate(ngmax, npro);
    for (i4 p = 1; p <= npro; ++p) {
        const auto& g = gathers[p - 1];
        // Ids start at 17, so an id can't be mistaken for the gather's index: the file name
        // csg_17.bin and the warning "gather 1 (id 17)" both rest on this.
        c.proid(p) = 16 + p;
        c.ng(p) = static_cast<i4>(g.size());
        for (i4 k = 1; k <= c.ng(p); ++k) {
            c.xs(k, p) = g[k - 1].xs;
            c.zs(k, p) = g[k - 1].zs;
            c.xg(k, p) = g[k - 1].xg;
            c.zg(k, p) = g[k - 1].zg;
            // All traces of a gather share one source id, while receiver ids count up: trace 7 of
            // gather 1 has 17. Ids of different gathers meet once a gather holds more than ten
            // traces, as 10*1 + 11 = 10*2 + 1.
            c.sid(k, p) = 100 * p;
            c.gid(k, p) = 10 * p + k;
        }
    }
    return c;
}

// A gather whose positions (sources and receivers alike) are the given x at depth z.
coord2d line_gather(const std::vector<r4>& x, r4 z = 0.0f) {
    std::vector<Trace> t;
    for (r4 v : x) t.push_back({v, z, v, z});
    return make_coord({t});
}

// The origin comes before the margins, x before z in both pairs. APER_Y takes the x margin, so a
// negative or NaN apx lands in two fields, although the messages expected by the tests here name
// APER_X.
aperture make_aper(bool on, r4 x0, r4 z0, r4 apx, r4 apz) {
    aperture a;
    a.IsAper = on;
    a.X0 = x0;
    a.Z0 = z0;
    a.APER_X = apx;
    a.APER_Y = apx;
    a.APER_Z = apz;
    return a;
}

// Takes rows before columns but DX before DZ. It sets sizes and spacings alone; the tests that
// need cell values add the grids with fill_grid.
model2d make_model(i4 nz, i4 nx, r4 dx, r4 dz) {
    model2d m;
    m.NZ = nz;
    m.NX = nx;
    m.DX = dx;
    m.DZ = dz;
    return m;
}

// Distinct value of every global cell.
r4 cell_value(i4 i, i4 j) { return static_cast<r4>(1000 * j + i); }

// Allocates and fills with 1000*j + i plus an offset that tells one grid from another (refl 0.5,
// vs 0.25). Values are distinct while nz stays below 1000. The largest grids here stay under 2^19,
// which leaves a float five bits of fraction, so offsets down to 0.125 are held exactly and tests
// may compare with ==.
void fill_grid(Array2<r4>& a, i4 nz, i4 nx, r4 offset = 0) {
    a.allocate(nz, nx);
    for (i4 j = 1; j <= nx; ++j)
        for (i4 i = 1; i <= nz; ++i) a(i, j) = cell_value(i, j) + offset;
}

i4 clamp(i4 v, i4 lo, i4 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Cell of a position by the finite-difference rule: npml + int(x/DX) + 1.
i4 fd_cell(r4 local, r4 dx) { return static_cast<i4>(local / dx) + 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Windows

TEST(Window, GeneralKindTable) {
    // Inputs first, then the expected extremes (relative to the origin X0, Z0) and the expected
    // first cell, last cell and count on each axis. Cells count from 1 and may be zero or negative
    // where the window starts before the model.
    struct Case {
        const char* what;
        aperture aper;
        model2d model;
        std::vector<r4> x;
        r4 xmin, xmax, zmin, zmax;
        i4 ix1, ix2, nx, iz1, iz2, nz;
    };
    // First row worked: 1000 - 100 = 900 and 2000 + 100 = 2100, so ix1 = trunc(90) + 1 = 91, ix2 =
    // nint(210) + 1 = 211 and nx = 211 - 91 + 1 = 121. The first cell truncates toward zero and
    // the last rounds: -95 gives trunc(-9.5) + 1 = -8, while depth 2015 gives nint(201.5) + 1 =
    // 203.
    const Case cases[] = {
        {"margin 100, shots 1000..2000", make_aper(true, 0, 0, 100, 0), make_model(200, 300, 10, 10),
         {1000, 1500, 2000}, 900, 2100, 0, 1990, 91, 211, 121, 1, 200, 200},
        {"DZ = DX/2 measures the depth in DX", make_aper(true, 0, 0, 100, 0), make_model(200, 300, 10, 5),
         {1000, 2000}, 900, 2100, 0, 1990, 91, 211, 121, 1, 399, 399},
        {"APER_Z 25: two rows above, three below", make_aper(true, 0, 0, 100, 25), make_model(200, 300, 10, 10),
         {1000, 2000}, 900, 2100, -25, 2015, 91, 211, 121, -1, 203, 205},
        {"window before the model's left edge", make_aper(true, 0, 0, 100, 0), make_model(50, 25, 10, 10),
         {5, 190}, -95, 290, 0, 490, -8, 30, 39, 1, 50, 50},
        {"origin X0 = 50", make_aper(true, 50, 0, 100, 0), make_model(50, 300, 10, 10),
         {1000}, 850, 1050, 0, 490, 86, 106, 21, 1, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const coord2d coord = line_gather(c.x);
        // The call answers through variables of the module namespace, which the next window call
        // overwrites. They have to be read before another window is made, as the expectations
        // below do.
        ASSERT_TRUE(ap::coord_min_max(coord, c.aper, c.model, 1));
        EXPECT_FLOAT_EQ(ap::xmin, c.xmin);
        EXPECT_FLOAT_EQ(ap::xmax, c.xmax);
        EXPECT_FLOAT_EQ(ap::zmin, c.zmin);
        EXPECT_FLOAT_EQ(ap::zmax, c.zmax);
        EXPECT_EQ(ap::ix1, c.ix1);
        EXPECT_EQ(ap::ix2, c.ix2);
        EXPECT_EQ(ap::nx, c.nx);
        EXPECT_EQ(ap::iz1, c.iz1);
        EXPECT_EQ(ap::iz2, c.iz2);
        EXPECT_EQ(ap::nz, c.nz);
    }
}

// Puts the remaining window kinds through one aperture and one model with DZ = DX/2. The unequal
// spacings separate the kinds that measure depth in DZ from those that use DX; with equal spacings
// both rules would give the same rows.
TEST(Window, OtherKinds) {
    const aperture aper = make_aper(true, 0, 0, 100, 0);
    const model2d m = make_model(200, 300, 10, 5);
    // Eikonal kind measures the depth in DZ, two-sided plane waves in DX.
    ASSERT_TRUE(ap::eik_coord_min_max(aper, m));
    // (200 - 1) * 5 = 995, hence row 995/5 + 1 = 200, the model's own last row.
    EXPECT_FLOAT_EQ(ap::zmax, 995.0f);
    EXPECT_EQ(ap::iz2, 200);
    EXPECT_EQ(ap::ix1, -9);  // trunc(-10) + 1
    EXPECT_EQ(ap::ix2, 310);  // nint(3090/10) + 1
    EXPECT_EQ(ap::nx, 320);
    ASSERT_TRUE(ap::pw2_coord_min_max(aper, m));
    EXPECT_FLOAT_EQ(ap::xmin, -100.0f);
    EXPECT_FLOAT_EQ(ap::xmax, 3090.0f);
    // Here the depth is (200 - 1) * 10 = 1990 but is still divided by DZ = 5, so the last row is
    // 398 + 1 = 399, beyond the 200 rows of the model.
    EXPECT_EQ(ap::iz2, 399);

    // Multisource: sources and receivers, or only one of them.
    module_datatype::ms_coord2d ms;
    ms.nsrc.allocate(3);
    ms.ng.allocate(3);
    ms.xs.allocate(2, 3);
    ms.xg.allocate(2, 3);
    // Gather 1 spans 1000 (its second source) to 1500 (its receiver); the margin makes that
    // 900..1600, columns 91..161. Gather 2 has receivers only, 400..600, widened to 300..700,
    // columns 31..71. Gather 3 has neither.
    ms.nsrc(1) = 2; ms.ng(1) = 1; ms.xs(1, 1) = 1200; ms.xs(2, 1) = 1000; ms.xg(1, 1) = 1500;
    ms.nsrc(2) = 0; ms.ng(2) = 2; ms.xg(1, 2) = 400; ms.xg(2, 2) = 600;
    ms.nsrc(3) = 0; ms.ng(3) = 0;
    ASSERT_TRUE(ap::ms_coord_min_max(ms, aper, m, 1));
    EXPECT_EQ(ap::ix1, 91);
    EXPECT_EQ(ap::ix2, 161);
    ASSERT_TRUE(ap::ms_coord_min_max(ms, aper, m, 2));
    EXPECT_EQ(ap::ix1, 31);
    EXPECT_EQ(ap::ix2, 71);
    EXPECT_FALSE(ap::ms_coord_min_max(ms, aper, m, 3));  // spans nothing
    // The window of gather 2 was 41 columns wide; the count must drop to 0 so that a caller can't
    // go on with the earlier size.
    EXPECT_EQ(ap::nx, 0);

    module_datatype::pw1_coord2d pw;
    pw.ng.allocate(1);
    pw.xg.allocate(3, 1);
    // The receivers are out of order on purpose: the extremes 500 and 700 are neither the first
    // nor the last value in sequence. Widened to 400..800 they give columns 41..81.
    pw.ng(1) = 3; pw.xg(1, 1) = 700; pw.xg(2, 1) = 500; pw.xg(3, 1) = 650;
    ASSERT_TRUE(ap::pw1_coord_min_max(pw, aper, m, 1));
    EXPECT_EQ(ap::ix1, 41);
    EXPECT_EQ(ap::ix2, 81);
}

// Each case must return false and leave nx at 0. In C++ the conversion of a float that does not
// fit the integer type is undefined, so a window reaching 1e30 or infinity has to be turned down
// before its cell numbers are computed.
TEST(Window, UnusableWindowsAreReportedNotUndefined) {
    const model2d m = make_model(200, 300, 10, 10);
    struct Case { const char* what; coord2d coord; aperture aper; };
    std::vector<Case> cases;
    cases.push_back({"no traces", make_coord({{}}), make_aper(true, 0, 0, 100, 0)});
    cases.push_back({"positions beyond integer range", line_gather({1.0e30f}), make_aper(true, 0, 0, 0, 0)});
    cases.push_back({"infinite position", line_gather({INFINITY}), make_aper(true, 0, 0, 0, 0)});
    for (const Case& c : cases) {
        EXPECT_FALSE(ap::coord_min_max(c.coord, c.aper, m, 1)) << c.what;
        EXPECT_EQ(ap::nx, 0) << c.what;
    }
}

// Covers the entry that starts from extremes already held in the module instead of from a
// geometry. The extremes are both input and output, so a caller sets them before the call:
// 1000..2000 goes in, and 1000 - 50 - 100 = 850 to 2000 - 50 + 100 = 2050 is there afterwards.
TEST(Window, NzNxWidensHeldExtremes) {
    ap::xmin = 1000; ap::xmax = 2000; ap::zmin = 0; ap::zmax = 500;
    i4 nz = -1, nx = -1;
    // A marker value, unlike the 121 columns this call works out, so the last check can tell
    // whether the module's own count was touched. The result goes to the local nz and nx instead.
    ap::nx = 77;
    // Arguments run z before x in each pair: margins 25 and 100, origins 0 and 50, then the
    // spacings. In depth, -25 gives first row trunc(-2.5) + 1 = -1, and the height is 54 - (-1) +
    // 1 = 56.
    ASSERT_TRUE(ap::nz_nx(nz, nx, 25, 100, 0, 50, 10, 10));
    EXPECT_FLOAT_EQ(ap::xmin, 850);
    EXPECT_FLOAT_EQ(ap::xmax, 2050);
    EXPECT_EQ(ap::ix1, 86);
    EXPECT_EQ(ap::ix2, 206);
    EXPECT_EQ(ap::iz1, -1);
    EXPECT_EQ(ap::iz2, 54);  // nint(52.5) + 1
    EXPECT_EQ(nx, 121);
    EXPECT_EQ(nz, 56);
    EXPECT_EQ(ap::nx, 77);  // the module's sizes stay
}

TEST(Window, L2gTable) {
    // Window i1..i2 over a grid of n cells, then the overlap as local indices l1..l2 and global
    // indices g1..g2. For -2..5 of 10 the overlap is global 1..5; global 1 is local 1 - (-2) + 1 =
    // 4, so local 4..8.
    struct Case { i4 i1, i2, n, l1, l2, g1, g2; };
    // The last row, 12..15 of 10, has no overlap: both ranges come back with the end below the
    // start (1..-1 and 12..10), so a loop over either of them runs zero times.
    const std::vector<Case> cases = {
        {-2, 5, 10, 4, 8, 1, 5}, {3, 12, 10, 1, 8, 3, 10}, {1, 10, 10, 1, 10, 1, 10},
        {-8, 30, 25, 10, 34, 1, 25}, {12, 15, 10, 1, -1, 12, 10},
    };
    for (const Case& c : cases) {
        i4 l1, l2, g1, g2;
        ap::l2g_i1i2(c.i1, c.i2, c.n, l1, l2, g1, g2);
        EXPECT_EQ((std::vector<i4>{l1, l2, g1, g2}), (std::vector<i4>{c.l1, c.l2, c.g1, c.g2}))
            << c.i1 << ".." << c.i2 << " of " << c.n;
    }
}

// ---------------------------------------------------------------------------
// Placement

namespace {

// Local image of window rows iz1..iz2, columns ix1..ix2 cut from g: cells
// outside the grid hold junk that placement must drop.
template <class T>
Array2<T> cut_window(const Array2<T>& g, i4 iz1, i4 iz2, i4 ix1, i4 ix2) {
    Array2<T> l;
    l.allocate(iz2 - iz1 + 1, ix2 - ix1 + 1);
    for (i4 j = 1; j <= l.size(2); ++j)
        for (i4 i = 1; i <= l.size(1); ++i) {
            // Local (1,1) is global (iz1, ix1). With iz1 = -1 the rows -1 and 0 lie before the
            // grid, and local row 3 is the first that takes a grid value.
            const i4 gi = iz1 + i - 1, gj = ix1 + j - 1;
            const bool in = gi >= 1 && gi <= g.size(1) && gj >= 1 && gj <= g.size(2);
            l(i, j) = in ? g(gi, gj) : T(-999);
        }
    return l;
}

// One body of checks for both placement functions. T appears only inside the body, so callers must
// name it; Place is deduced from the function handed in. The three parts are single windows over
// stale output, a tiling that must add up to the grid, and the plain copy without a window.
template <class T, class Place>
void placement_round_trip(Place place) {
    const i4 gnz = 13, gnx = 25;
    Array2<T> g;
    g.allocate(gnz, gnx);
    // Values run from 101 to 2513 and are distinct. None equals the 0 expected outside a window,
    // the stale 55 or the junk -999, so a failed comparison shows which of them leaked through.
    for (i4 j = 1; j <= gnx; ++j)
        for (i4 i = 1; i <= gnz; ++i) g(i, j) = static_cast<T>(100 * j + i);
    const aperture on = make_aper(true, 0, 0, 0, 0);

    struct Win { i4 iz1, iz2, ix1, ix2; };
    // One window over every edge, one inside, one wholly outside.
    for (const Win& w : std::vector<Win>{{-1, 15, -8, 30}, {3, 7, 5, 11}, {1, 13, 26, 30}}) {
        SCOPED_TRACE(testing::Message() << "rows " << w.iz1 << ".." << w.iz2 << " cols " << w.ix1 << ".." << w.ix2);
        const Array2<T> l = cut_window(g, w.iz1, w.iz2, w.ix1, w.ix2);
        Array2<T> out;
        out.allocate(gnz, gnx);
        out.fill(T(55));  // stale values are cleared
        place(&on, l, w.iz1, w.iz2, w.ix1, w.ix2, out, gnz, gnx);
        for (i4 j = 1; j <= gnx; ++j)
            for (i4 i = 1; i <= gnz; ++i) {
                // Only grid cells are visited, so window parts beyond the grid merely have to
                // leave no trace. For columns 26..30 of a 25-column grid the condition never holds
                // and the whole output must be zero.
                const bool in = i >= w.iz1 && i <= w.iz2 && j >= w.ix1 && j <= w.ix2;
                ASSERT_EQ(out(i, j), in ? g(i, j) : T(0)) << i << "," << j;
            }
    }

    // Windows tiling the grid, each reaching past it: the placed images sum to the grid.
    Array2<T> sum, part;
    // Nothing fills sum before the first +=, so the check relies on allocate handing out zeros.
    // part needs no clearing between tiles, because each placement rewrites the whole output, as
    // shown above.
    sum.allocate(gnz, gnx);
    part.allocate(gnz, gnx);
    // The tiles meet between rows 6 and 7 and between columns 9 and 10 without sharing a cell. A
    // placement that was off by one at a seam would double some cells of the sum or leave them
    // zero.
    for (const Win& w : std::vector<Win>{{-2, 6, -3, 9}, {7, 20, -3, 9}, {-2, 6, 10, 40}, {7, 20, 10, 40}}) {
        const Array2<T> l = cut_window(g, w.iz1, w.iz2, w.ix1, w.ix2);
        place(&on, l, w.iz1, w.iz2, w.ix1, w.ix2, part, gnz, gnx);
        for (i4 j = 1; j <= gnx; ++j)
            for (i4 i = 1; i <= gnz; ++i) sum(i, j) += part(i, j);
    }
    for (i4 j = 1; j <= gnx; ++j)
        for (i4 i = 1; i <= gnz; ++i) ASSERT_EQ(sum(i, j), g(i, j)) << i << "," << j;

    // Window off (or no aperture): a plain copy of a whole-model image.
    const aperture off = make_aper(false, 0, 0, 0, 0);
    // The cast gives both list entries the same pointer type; without it the type of the braced
    // list could not be deduced from an address and nullptr. A null aperture has to act like one
    // that is switched off.
    for (const aperture* a : {&off, static_cast<const aperture*>(nullptr)}) {
        Array2<T> copy;
        copy.allocate(gnz, gnx);
        place(a, g, 1, gnz, 1, gnx, copy, gnz, gnx);
        for (i4 j = 1; j <= gnx; ++j)
            for (i4 i = 1; i <= gnz; ++i) ASSERT_EQ(copy(i, j), g(i, j));
        Array2<T> small;
        // One column short of the 25 that the call states: the plain-copy path must check the
        // image's size too, not just the path with a window.
        small.allocate(gnz, gnx - 1);
        EXPECT_THROW(place(a, small, 1, gnz, 1, gnx, copy, gnz, gnx), kstr::fatal_error);
    }
}

}  // namespace

TEST(Placement, RealRoundTripAndTiling) { placement_round_trip<r4>(ap::aperture_image_l2g_real); }
TEST(Placement, IntRoundTripAndTiling) { placement_round_trip<i4>(ap::aperture_image_l2g_int); }

TEST(Placement, LocalImageSmallerThanItsWindowIsFatal) {
    const aperture on = make_aper(true, 0, 0, 0, 0);
    Array2<r4> l, g;
    // Five rows, while the call below claims window rows 1..8. The five columns do match, so the
    // row count alone must cause the refusal.
    l.allocate(5, 5);
    g.allocate(10, 10);
    EXPECT_THROW(ap::aperture_image_l2g_real(&on, l, 1, 8, 1, 5, g, 10, 10), kstr::fatal_error);
}

// ---------------------------------------------------------------------------
// Records

namespace {

// Everything the set-up functions take besides a gather index, kept together so that a test can
// change one field and leave the rest valid.
struct Globals {
    coord2d coord;
    aperture aper;
    model2d model;
    module_datatype::fd2d fd;
    module_datatype::source src;
    module_datatype::other oth;

    // Gives a second set whose arrays can be released or resized without touching the first.
    // BadInputsAreFatal depends on it: each case spoils one field of a new copy.
    Globals clone() const {
        Globals g;
        g.coord = coord.clone();
        g.aper = aper;
        module_datatype::copytype_model2d(model, g.model);
        module_datatype::copytype_fd2d(fd, g.fd);
        module_datatype::copytype_source(src, g.src);
        g.oth = oth;
        return g;
    }
};

// A complete, valid input with both spacings 10. Values that could be confused differ on purpose:
// NT is 300 but NT_OUT 1500, DT is 0.001 but DT_OUT 0.002, and the wavelet is shorter than either
// time axis.
Globals make_globals(const coord2d& coord, const aperture& aper, i4 nz, i4 nx, i4 npml) {
    Globals g;
    g.coord = coord.clone();
    g.aper = aper;
    g.model = make_model(nz, nx, 10, 10);
    g.model.VMIN = 1500;
    g.model.VMAX = 4500;
    fill_grid(g.model.vel, nz, nx);
    fill_grid(g.model.refl, nz, nx, 0.5f);
    fill_grid(g.model.vs, nz, nx, 0.25f);
    g.fd.NPML = npml;
    g.fd.NT = 300;
    g.fd.DT = 0.001f;
    g.fd.FD_ORDER = 28;
    g.fd.FD_TYPE = "2ND";
    g.fd.itopo.allocate(nx);
    // Surface rows cycle 2, 3, 4, 1 along the columns, so a window shifted by one column picks a
    // different row and is noticed.
    for (i4 j = 1; j <= nx; ++j) g.fd.itopo(j) = 1 + j % 4;
    g.src.NW = 200;
    g.src.DTW = 0.001f;
    g.src.FREQ = 25;
    g.src.wavelet.allocate(200);
    // Each sample equals its index, so a shifted copy shows at once and 0 can only mean padding.
    for (i4 k = 1; k <= 200; ++k) g.src.wavelet(k) = static_cast<r4>(k);
    g.oth.NT_OUT = 1500;
    g.oth.DT_OUT = 0.002f;
    return g;
}

}  // namespace

TEST(Records, FramedModelWindowMatchesClampOracle) {
    struct Case {
        const char* what;
        aperture aper;
        std::vector<r4> x;
        i4 nz, nx, npml;
    };
    // The cases are no window, columns beyond the model on the left and right, a window fully
    // inside, and rows beyond the model. In the last one APER_Z 25 on 20 rows gives rows -1..23,
    // as trunc(-2.5) + 1 = -1 and nint(21.5) + 1 = 23.
    const std::vector<Case> cases = {
        {"window off", make_aper(false, 0, 0, 0, 0), {500, 900}, 100, 300, 20},
        {"window over the left edge", make_aper(true, 0, 0, 100, 0), {5, 190}, 30, 25, 10},
        {"window inside the model", make_aper(true, 0, 0, 20, 0), {400, 600}, 30, 100, 5},
        {"window deeper than the model", make_aper(true, 0, 0, 0, 25), {300, 350}, 20, 60, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Globals g = make_globals(line_gather(c.x), c.aper, c.nz, c.nx, c.npml);
        module_datatype::shot2d shot;
        module_datatype::image2d img;
        module_datatype::fdmod2d fdm;
        // One call builds the shot, the image and the finite-difference record on the same window.
        // The image's first row, first column and size then serve as the reference for the
        // expected model cells.
        ASSERT_TRUE(ap::init_shot_img_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm));
        const i4 wz = img.nz, wx = img.nx, p = c.npml;
        if (!c.aper.IsAper) {
            EXPECT_EQ(wz, c.nz);
            EXPECT_EQ(wx, c.nx);
        }
        EXPECT_EQ(fdm.model2d.NZ, wz);
        EXPECT_EQ(fdm.model2d.NX, wx);
        EXPECT_EQ(fdm.model2d.VMIN, 1500);
        ASSERT_EQ(fdm.model2d.vel.size(1), wz + 2 * p);
        ASSERT_EQ(fdm.model2d.vel.size(2), wx + 2 * p);
        EXPECT_FALSE(fdm.model2d.den.allocated());  // absent globally, absent locally
        EXPECT_FALSE(fdm.model2d.vp.allocated());
        EXPECT_FALSE(img.illum.allocated());
        // Frame cells repeat the nearest window cell; window cells beyond the
        // model repeat the model's edge.
        for (i4 cc = 1; cc <= wx + 2 * p; ++cc) {
            // Two steps: the inner clamp moves a frame column onto the window, the outer one moves
            // a window column onto the model. For columns -8..30 with p = 10, cc = 1 becomes
            // window column 1, global -8, then 1; cc = 20 is global 1 itself and cc = 21 is global
            // 2.
            const i4 gj = clamp(img.ix1 + clamp(cc - p, 1, wx) - 1, 1, c.nx);
            // Surface rows count from the window's first row.
            ASSERT_EQ(fdm.fd2d.itopo(cc), g.fd.itopo(gj) + 1 - img.iz1) << "itopo " << cc;
            for (i4 r = 1; r <= wz + 2 * p; ++r) {
                // The same two clamps for rows; swapping their order would apply the model limits
                // to frame indices and give other cells.
                const i4 gi = clamp(img.iz1 + clamp(r - p, 1, wz) - 1, 1, c.nz);
                ASSERT_EQ(fdm.model2d.vel(r, cc), cell_value(gi, gj)) << r << "," << cc;
                ASSERT_EQ(fdm.model2d.vs(r, cc), cell_value(gi, gj) + 0.25f) << r << "," << cc;
                // refl differs from the other grids: its first p rows are zero instead of
                // repeating the window's first row. The frame at the sides and at the bottom still
                // repeats the nearest cell.
                ASSERT_EQ(fdm.model2d.refl(r, cc), r <= p ? 0.0f : cell_value(gi, gj) + 0.5f) << r << "," << cc;
            }
        }
        ap::finalize_shot_img_fdm(shot, img, fdm);
        EXPECT_FALSE(fdm.model2d.vel.allocated());
        EXPECT_FALSE(fdm.model2d.refl.allocated());
        EXPECT_FALSE(fdm.fd2d.itopo.allocated());
        EXPECT_FALSE(fdm.source.wavelet.allocated());
        EXPECT_FALSE(img.image.allocated());
        EXPECT_FALSE(shot.xs.allocated());
    }
}

TEST(Records, HandWorkedWindowOff) {
    // NPML 20, model 100 x 300: 140 x 340 local arrays; local (21,21) is global (1,1).
    Globals g = make_globals(line_gather({500}), make_aper(false, 0, 0, 0, 0), 100, 300, 20);
    module_datatype::fdmod2d fdm;
    ASSERT_TRUE(ap::init_fdmod(g.coord, g.aper, g.model, g.fd, g.src, 1, fdm));
    EXPECT_EQ(fdm.model2d.vel.size(1), 140);
    EXPECT_EQ(fdm.model2d.vel.size(2), 340);
    EXPECT_EQ(fdm.model2d.NZ, 100);
    EXPECT_EQ(fdm.model2d.NX, 300);
    EXPECT_EQ(fdm.model2d.vel(21, 21), g.model.vel(1, 1));
    for (i4 j = 1; j <= 20; ++j)
        for (i4 i = 1; i <= 20; ++i) ASSERT_EQ(fdm.model2d.vel(i, j), g.model.vel(1, 1));
    EXPECT_EQ(ap::nz_pml, 140);
    EXPECT_EQ(ap::nx_pml, 340);
    EXPECT_EQ(fdm.fd2d.NPML, 20);
    EXPECT_EQ(fdm.fd2d.FD_ORDER, 28);
    EXPECT_TRUE(fdm.fd2d.FD_TYPE == "2ND");
}

// The wavelet array takes the length of the time axis whatever NW is. NT 3000 gives 200 samples
// and 2800 zeros, NT 100 cuts the wavelet off and NT 200 copies it exactly; NW stays 200 in all
// three.
TEST(Records, WaveletOnTheTimeAxis) {
    struct Case { i4 nt; };
    for (const Case& c : std::vector<Case>{{3000}, {100}, {200}}) {
        Globals g = make_globals(line_gather({500}), make_aper(false, 0, 0, 0, 0), 10, 100, 2);
        g.fd.NT = c.nt;
        module_datatype::fdmod2d fdm;
        ASSERT_TRUE(ap::init_fdmod(g.coord, g.aper, g.model, g.fd, g.src, 1, fdm));
        ASSERT_EQ(fdm.source.wavelet.size(), c.nt);
        for (i4 k = 1; k <= c.nt; ++k) ASSERT_EQ(fdm.source.wavelet(k), k <= 200 ? static_cast<r4>(k) : 0.0f) << k;
        EXPECT_EQ(fdm.source.NW, 200);
        EXPECT_EQ(fdm.source.FREQ, 25);
    }
}

TEST(Records, ShotImageAndStore) {
    std::vector<Trace> tr;
    // The source is at 1000 and the receivers run from 500 to 1690. With the margin of 100 the
    // window is 400..1790, that is columns 400/10 + 1 = 41 to 1790/10 + 1 = 180.
    for (i4 k = 0; k < 120; ++k) tr.push_back({1000.0f, 20.0f, 500.0f + 10.0f * k, 5.0f});
    Globals g = make_globals(make_coord({tr}), make_aper(true, 0, 0, 100, 0), 50, 300, 10);
    g.oth.IsIllum = true;
    g.oth.Illum_Order = 2;
    module_datatype::shot2d shot;
    module_datatype::image2d img;
    module_datatype::fdmod2d fdm;
    // Stale arrays from an earlier gather are released by the reset.
    shot.data.allocate(3, 3);
    shot.data_u.allocate(2, 2);
    img.illum.allocate(4, 4);
    fdm.model2d.den.allocate(2, 2);
    ASSERT_TRUE(ap::init_shot_img_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm));
    EXPECT_FALSE(shot.data.allocated());
    EXPECT_FALSE(shot.data_u.allocated());
    EXPECT_FALSE(fdm.model2d.den.allocated());
    EXPECT_EQ(shot.ng, 120);
    EXPECT_EQ(shot.nt, 1500);  // NT_OUT, not NT
    EXPECT_EQ(shot.dt, 0.002f);
    for (auto* a : {&shot.xs, &shot.zs, &shot.xg, &shot.zg}) EXPECT_EQ(a->size(), 120);
    EXPECT_EQ(shot.gid(7), 17);
    EXPECT_EQ(shot.sid(120), 100);
    // Window 400..1790: ix1 = 41, so positions count from x = 400.
    EXPECT_EQ(img.ix1, 41);
    EXPECT_EQ(img.ix2, 180);
    // Column 41 lies at x = 400, so the source at 1000 becomes 600 and the first receiver at 500
    // becomes 100. Depths stay as they are, because without a depth margin the window starts at
    // row 1.
    EXPECT_FLOAT_EQ(shot.xs(1), 600.0f);
    EXPECT_FLOAT_EQ(shot.xg(1), 100.0f);
    EXPECT_FLOAT_EQ(shot.zs(1), 20.0f);
    EXPECT_TRUE(img.IsIllum);
    EXPECT_EQ(img.Illum_Order, 2);
    ASSERT_TRUE(img.illum.allocated());
    EXPECT_EQ(img.image.size(1), img.nz);
    EXPECT_EQ(img.illum.size(2), img.nx);

    module_datatype::wfstore2d wf;
    ASSERT_TRUE(ap::init_wf(g.coord, g.aper, g.model, g.fd, 1, wf));
    // The store has two more rows and two more columns than the image, and its third dimension
    // follows the modelling length NT = 300, not the output length 1500 used by the shot.
    EXPECT_EQ(wf.nz2, img.nz + 2);
    EXPECT_EQ(wf.nx2, img.nx + 2);
    EXPECT_EQ(wf.nt, 300);
    EXPECT_EQ(wf.wf.size(3), 300);
    ap::finalize_wf(wf);
    EXPECT_FALSE(wf.wf.allocated());

    ap::finalize_shot_img_fdm(shot, img, fdm);
    EXPECT_FALSE(img.illum.allocated());
    // The six per-trace vectors must exist for the release.
    EXPECT_THROW(ap::finalize_shot(shot), kstr::fatal_error);

    // The name is made of the prefix and the gather's id, 16 + 1 = 17, not its index 1.
    EXPECT_EQ(ap::shot_file_name(kstr::str100("csg_"), g.coord, 1).str(), "csg_17.bin");
}

// A gather that can't be built is skipped with a warning and a false return, not a fatal error.
// Whatever an earlier gather left in the records has to be released in that case too.
TEST(Records, SkippedGathersCreateNothing) {
    struct Case { const char* what; coord2d coord; aperture aper; i4 nz, nx; };
    std::vector<Case> cases;
    cases.push_back({"no traces, window on", make_coord({{}}), make_aper(true, 0, 0, 100, 0), 20, 50});
    cases.push_back({"no traces, window off", make_coord({{}}), make_aper(false, 0, 0, 0, 0), 20, 50});
    cases.push_back({"model of no columns", line_gather({100}), make_aper(false, 0, 0, 0, 0), 20, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grids are made with at least one column so that they exist, and NX is then set to
        // the case's value. This lets the zero-column model reach the set-up with otherwise
        // complete inputs.
        Globals g = make_globals(c.coord, c.aper, c.nz, std::max(c.nx, 1), 5);
        g.model.NX = c.nx;
        module_datatype::shot2d shot;
        module_datatype::image2d img;
        module_datatype::fdmod2d fdm;
        // Stand for the remains of an earlier gather. The checks after the call require them to be
        // released even though nothing new is made.
        shot.xs.allocate(4);
        img.image.allocate(2, 2);
        testing::internal::CaptureStdout();
        const bool built = ap::init_shot_img_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(built);
        EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
        EXPECT_NE(out.find("gather 1 (id 17)"), std::string::npos) << out;
        EXPECT_FALSE(shot.xs.allocated());
        EXPECT_FALSE(img.image.allocated());
        EXPECT_FALSE(fdm.model2d.vel.allocated());
        EXPECT_EQ(shot.ng, 0);
        // GoogleTest allows one stdout capture at a time, so the earlier one was ended before this
        // starts. The text is discarded here; only the false return matters.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ap::init_image(g.coord, g.aper, g.model, g.oth, 1, img));
        testing::internal::GetCapturedStdout();
    }
    // A negative margin is refused naming it, before anything is made.
    Globals g = make_globals(line_gather({100, 120}), make_aper(true, 0, 0, -40, 0), 20, 50, 5);
    module_datatype::shot2d shot;
    module_datatype::image2d img;
    module_datatype::fdmod2d fdm;
    kstr_test::expect_fatal_naming(
        [&] { ap::init_shot_img_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm); },
        "APER_X=-40 must be a finite margin, not negative");
    EXPECT_FALSE(shot.xs.allocated());
    EXPECT_FALSE(img.image.allocated());
    EXPECT_FALSE(fdm.model2d.vel.allocated());
}

// Spoils one input per case, each time on a new clone, so every refusal has a single cause: a
// gather index beyond the geometry, no surface rows, a negative frame width, a grid that is too
// small, a trace count that is too large, and a zero spacing.
TEST(Records, BadInputsAreFatal) {
    Globals g = make_globals(line_gather({500}), make_aper(false, 0, 0, 0, 0), 10, 60, 4);
    module_datatype::shot2d shot;
    module_datatype::fdmod2d fdm;
    EXPECT_THROW(ap::init_shot(g.coord, g.aper, g.model, g.oth, 2, shot), kstr::fatal_error);  // no gather 2
    Globals h = g.clone();
    h.fd.itopo.reset();
    EXPECT_THROW(ap::init_fdmod(h.coord, h.aper, h.model, h.fd, h.src, 1, fdm), kstr::fatal_error);
    h = g.clone();
    h.fd.NPML = -1;
    EXPECT_THROW(ap::init_fdmod(h.coord, h.aper, h.model, h.fd, h.src, 1, fdm), kstr::fatal_error);
    h = g.clone();
    h.model.vel.allocate(10, 59);  // smaller than NZ x NX
    EXPECT_THROW(ap::init_fdmod(h.coord, h.aper, h.model, h.fd, h.src, 1, fdm), kstr::fatal_error);
    h = g.clone();
    // make_coord sized the arrays for the one trace of this gather, so a count of 5 would lead a
    // set-up that trusts it past their end.
    h.coord.ng(1) = 5;  // more traces than the geometry holds
    EXPECT_THROW(ap::init_shot(h.coord, h.aper, h.model, h.oth, 1, shot), kstr::fatal_error);
    h = g.clone();
    h.aper.IsAper = true;
    h.model.DZ = 0;  // a window needs positive spacings
    kstr_test::expect_fatal_naming([&] { ap::init_shot(h.coord, h.aper, h.model, h.oth, 1, shot); }, "model2d%DZ");
}

// ---------------------------------------------------------------------------
// The same shot lands on the same global cells with the window on or off.

TEST(Positions, CellsAreInvariantToTheWindowSwitch) {
    // Origin, margins and one spacing used for both axes. Margins that are not whole cells (7.5 on
    // 12.5, 33.3 on 3.7) matter most, since there the window's edge falls between cells.
    struct Case { r4 x0, z0, apx, apz, dx; };
    const std::vector<Case> cases = {
        {0, 0, 100, 0, 10},    {50, 0, 100, 0, 10},   {-1, -1, 100, 0, 10},  // default origin
        {12.3f, 7.1f, 25, 25, 10}, {0, 0, 7.5f, 13, 12.5f}, {-1, -1, 33.3f, 4.4f, 3.7f},
        {1000, 250, 0, 0, 25},
    };
    const i4 nz = 60, nx = 400;
    // The fixed seed repeats the same positions on every run, so a failing trace number can be
    // reproduced.
    std::mt19937 gen(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "X0=" << c.x0 << " Z0=" << c.z0 << " APER_X=" << c.apx
                                        << " APER_Z=" << c.apz << " DX=" << c.dx);
        const r4 width = static_cast<r4>(nx - 1) * c.dx, depth = static_cast<r4>(nz - 1) * c.dx;
        // x stays in the middle 40 percent of the model, which keeps the spread clear of the left
        // and right edges; depths cover the whole range from the first row to the last.
        std::uniform_real_distribution<float> ux(0.3f * width, 0.7f * width), uz(0.0f, depth);
        std::vector<Trace> tr;
        for (i4 k = 0; k < 300; ++k) tr.push_back({c.x0 + ux(gen), c.z0 + uz(gen), c.x0 + ux(gen), c.z0 + uz(gen)});
        // Positions on cell edges, where rounding decides the cell.
        for (i4 j = 120; j < 280; ++j) {
            const r4 e = c.x0 + static_cast<r4>(j) * c.dx;
            const r4 ez = c.z0 + static_cast<r4>(j % nz) * c.dx;
            tr.push_back({e, ez, e, ez});
        }
        Globals g = make_globals(make_coord({tr}), make_aper(false, c.x0, c.z0, c.apx, c.apz), nz, nx, 8);
        // make_globals sets both spacings to 10, so the case's own value has to be put in before
        // any set-up runs.
        g.model.DZ = c.dx;
        g.model.DX = c.dx;
        module_datatype::shot2d off, on;
        ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, off));
        g.aper.IsAper = true;
        ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, on));
        // These must be taken after the second init_shot, which made the window; the first ran
        // with the window off.
        const i4 ix1 = ap::ix1, iz1 = ap::iz1;
        for (i4 k = 1; k <= off.ng; ++k) {
            // A column counted in the window plus ix1 - 1 is the global column. Example: x = 1000,
            // DX = 10 and ix1 = 91 give the local position 100 and column 11, and 91 - 1 + 11 =
            // 101, the same as 1000/10 + 1 without a window.
            ASSERT_EQ(ix1 - 1 + fd_cell(on.xs(k), c.dx), fd_cell(off.xs(k), c.dx)) << "source x, trace " << k;
            ASSERT_EQ(iz1 - 1 + fd_cell(on.zs(k), c.dx), fd_cell(off.zs(k), c.dx)) << "source z, trace " << k;
            ASSERT_EQ(ix1 - 1 + fd_cell(on.xg(k), c.dx), fd_cell(off.xg(k), c.dx)) << "receiver x, trace " << k;
            ASSERT_EQ(iz1 - 1 + fd_cell(on.zg(k), c.dx), fd_cell(off.zg(k), c.dx)) << "receiver z, trace " << k;
            // Off: measured from the model's first column and row.
            ASSERT_EQ(off.xs(k), g.coord.xs(k, 1) - c.x0);
            ASSERT_EQ(off.zg(k), g.coord.zg(k, 1) - c.z0);
        }
    }
}

TEST(Positions, SurfaceRowsFollowTheWindow) {
    // Flat surface at Z0 (row npml + 1 of the padded model), receivers on it
    // and below it: the finite-difference chain's test "receiver row equals
    // surface row" must not depend on the window switch.
    const i4 npml = 6;
    std::vector<Trace> tr;
    // Receivers alternate between depth 0, on the surface, and depth 10, one row below it, so both
    // outcomes of the row test occur.
    for (i4 k = 0; k < 4; ++k) tr.push_back({300.0f, 10.0f, 250.0f + 10.0f * k, 10.0f * static_cast<r4>(k % 2)});
    for (r4 apz : {0.0f, 20.0f, 35.0f}) {
        SCOPED_TRACE(testing::Message() << "APER_Z=" << apz);
        Globals g = make_globals(make_coord({tr}), make_aper(false, 0, 0, 50, apz), 20, 60, npml);
        g.fd.itopo.fill(npml + 1);
        module_datatype::shot2d off_shot, on_shot;
        module_datatype::fdmod2d off_fd, on_fd;
        ASSERT_TRUE(ap::init_shot_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, off_shot, off_fd));
        g.aper.IsAper = true;
        ASSERT_TRUE(ap::init_shot_fdm(g.coord, g.aper, g.model, g.fd, g.src, g.oth, 1, on_shot, on_fd));
        const i4 ix1 = ap::ix1, iz1 = ap::iz1;
        for (i4 k = 1; k <= 4; ++k) {
            // Adds the frame to the cell, giving an index into the padded arrays; the window shift
            // still separates the two columns and the two rows.
            const i4 c_off = npml + fd_cell(off_shot.xg(k), 10), c_on = npml + fd_cell(on_shot.xg(k), 10);
            const i4 r_off = npml + fd_cell(off_shot.zg(k), 10), r_on = npml + fd_cell(on_shot.zg(k), 10);
            ASSERT_EQ(c_on + ix1 - 1, c_off);
            ASSERT_EQ(r_on + iz1 - 1, r_off);
            // With APER_Z 20 the first row is -1, so a receiver at depth 0 moves to 20, cell 3,
            // padded row 6 + 3 = 9. The surface row moves alike, 7 + 1 - (-1) = 9, and the two
            // still agree. For 35 both become 10.
            EXPECT_EQ(r_on == on_fd.fd2d.itopo(c_on), r_off == off_fd.fd2d.itopo(c_off)) << "receiver " << k;
            // k counts from 1 while the traces were made from 0, so odd k are the receivers at
            // depth 0. This also proves that the comparison above sees true as well as false.
            EXPECT_EQ(r_off == off_fd.fd2d.itopo(c_off), k % 2 == 1) << "receiver " << k;
        }
    }
}

TEST(Positions, MeasuredFromTheWindowsFirstCell) {
    // X0 = 50, smallest position 1000, APER_X = 100, DX = 10: the window's
    // first column (86) lies at x = 900, so the source is 100 into it.
    Globals g = make_globals(line_gather({1000, 1400}, 35), make_aper(true, 50, 5, 100, 25), 50, 300, 10);
    module_datatype::shot2d shot;
    ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, shot));
    EXPECT_EQ(ap::ix1, 86);
    // xmin is relative to the origin: 1000 - 50 - 100 = 850, which is x = 900 in the coordinates
    // of the geometry.
    EXPECT_FLOAT_EQ(ap::xmin, 850.0f);
    EXPECT_FLOAT_EQ(shot.xs(1), 100.0f);
    // First row: iz1 = -1 at z = Z0 - 20, so depth 35 is 50 into the window.
    EXPECT_EQ(ap::iz1, -1);
    EXPECT_FLOAT_EQ(shot.zs(1), 50.0f);
}

// Tests the shift by itself. Subtracting whole cells in float arithmetic can push a position just
// below or above a cell edge across it, and the function must return a value that still truncates
// to the cell it had before the shift.
TEST(Positions, LocalPositionKeepsTheCell) {
    // Shifts by whole cells of awkward spacings near cell edges.
    for (r4 d : {0.1f, 3.7f, 12.5f, 7.3f}) {
        for (i4 i1 : {-40, -3, 2, 17, 500}) {
            for (i4 j = 0; j < 2000; ++j) {
                const r4 a = static_cast<r4>(j) * d;
                // The edge itself and its two neighbouring floats, the places where a single
                // rounding decides the cell.
                for (r4 x : {a, std::nextafter(a, 0.0f), std::nextafter(a, 1e30f)}) {
                    const r4 l = ap::local_position(x + 1.5f, 1.5f, i1, d);
                    // The reference adds and subtracts the origin 1.5 in the same way as the
                    // arguments of the call above, so both sides start from the same rounding.
                    const i4 off = static_cast<i4>((x + 1.5f - 1.5f) / d);
                    // Positions left of the window's first cell are left out: the cast truncates
                    // toward zero, so anything between -d and 0 would count as cell 0 and the
                    // relation below would not apply.
                    if (l < 0) continue;
                    ASSERT_EQ(static_cast<i4>(l / d) + i1 - 1, off) << d << " " << i1 << " " << j;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Multisource records

namespace {

// One multisource gather: sources (x, z) and receivers (x, z).
module_datatype::ms_coord2d make_ms(const std::vector<std::pair<r4, r4>>& src,
                                    const std::vector<std::pair<r4, r4>>& rec) {
    // Builds gather 1 with id 5, which the skip warning names. Either list may be empty; the
    // counts then say 0.
    module_datatype::ms_coord2d ms;
    const i4 ns = static_cast<i4>(src.size()), ng = static_cast<i4>(rec.size());
    ms.npro = 1;
    ms.proid.allocate(1);
    ms.proid(1) = 5;
    ms.nsrc.allocate(1);
    ms.ng.allocate(1);
    ms.nsrc(1) = ns;
    ms.ng(1) = ng;
    // At least one row even for an empty list, so the arrays exist and the count alone tells the
    // set-up that there is nothing to read.
    for (auto* a : {&ms.xs, &ms.zs, &ms.delay, &ms.polarity}) a->allocate(std::max(ns, 1), 1);
    for (auto* a : {&ms.xg, &ms.zg}) a->allocate(std::max(ng, 1), 1);
    for (i4 i = 1; i <= ns; ++i) {
        ms.xs(i, 1) = src[i - 1].first;
        ms.zs(i, 1) = src[i - 1].second;
        // Delays grow with the source number and polarity alternates from +1, so source 1 has
        // 0.015 and +1 and source 2 has 0.030 and -1. Mixed-up sources would show.
        ms.delay(i, 1) = 0.015f * static_cast<r4>(i);
        ms.polarity(i, 1) = i % 2 ? 1.0f : -1.0f;
    }
    for (i4 j = 1; j <= ng; ++j) {
        ms.xg(j, 1) = rec[j - 1].first;
        ms.zg(j, 1) = rec[j - 1].second;
    }
    return ms;
}

}  // namespace

// Supplies vp and mu globally and then requires them to be absent locally, so that their absence
// proves a choice of the multisource set-up rather than a missing input.
TEST(Multisource, RecordsDifferFromTheSingleSourceOnes) {
    Globals g = make_globals(line_gather({500}), make_aper(false, 0, 0, 0, 0), 30, 80, 4);
    fill_grid(g.model.vp, 30, 80);
    fill_grid(g.model.mu, 30, 80);
    fill_grid(g.model.den, 30, 80, 0.75f);
    const auto ms = make_ms({{100, 10}, {150, 20}}, {{300, 0}, {310, 0}, {320, 0}});
    module_datatype::ms_shot2d shot;
    module_datatype::image2d img;
    module_datatype::fdmod2d fdm;
    ASSERT_TRUE(ap::init_ms_shot_img_fdm(ms, g.aper, g.model, g.fd, g.src, g.oth, 1, shot, img, fdm));
    EXPECT_EQ(shot.ns, 2);
    EXPECT_EQ(shot.ng, 3);
    EXPECT_EQ(shot.delay(1), 0.015f);  // copied unchanged
    EXPECT_EQ(shot.polarity(2), -1.0f);
    EXPECT_FLOAT_EQ(shot.xs(2), 150);
    EXPECT_FLOAT_EQ(shot.zs(2), 20);
    EXPECT_FALSE(shot.sid.allocated());
    EXPECT_FALSE(shot.data.allocated());
    // vel, refl, vs, den only; refl keeps its framed top rows.
    EXPECT_TRUE(fdm.model2d.den.allocated());
    EXPECT_FALSE(fdm.model2d.vp.allocated());
    EXPECT_FALSE(fdm.model2d.mu.allocated());
    // 88 columns are 80 plus a frame of 4 on each side; rows 1..5 are the 4 frame rows and the
    // first model row, all equal to global row 1. In the single-source record the frame rows at
    // the top are zero.
    for (i4 c = 1; c <= 88; ++c)
        for (i4 r = 1; r <= 5; ++r)
            ASSERT_EQ(fdm.model2d.refl(r, c), g.model.refl(1, clamp(c - 4, 1, 80))) << r << "," << c;
    EXPECT_EQ(fdm.model2d.den(10, 10), cell_value(6, 6) + 0.75f);
    EXPECT_EQ(img.nx, 80);
    ap::finalize_ms_shot_img_fdm(shot, img, fdm);
    EXPECT_FALSE(shot.xs.allocated());
    EXPECT_FALSE(fdm.model2d.den.allocated());
    EXPECT_THROW(ap::finalize_ms_shot(shot), kstr::fatal_error);
}

TEST(Multisource, WindowFromSourcesAndReceivers) {
    Globals g = make_globals(line_gather({500}), make_aper(true, 0, 0, 100, 0), 30, 300, 4);
    module_datatype::ms_shot2d shot;
    module_datatype::fdmod2d fdm;
    // Sources beyond the receivers on the left.
    ASSERT_TRUE(ap::init_ms_shot_fdm(make_ms({{1000, 0}}, {{1500, 0}, {2000, 0}}), g.aper, g.model, g.fd, g.src,
                                     g.oth, 1, shot, fdm));
    // The left edge comes from the source, 1000 - 100 = 900, and the right edge from the last
    // receiver, 2000 + 100 = 2100. Local positions count from 900, hence 100 for the source and
    // 1100 for the second receiver.
    EXPECT_EQ(ap::ix1, 91);
    EXPECT_EQ(ap::ix2, 211);
    EXPECT_FLOAT_EQ(shot.xs(1), 100);
    EXPECT_FLOAT_EQ(shot.xg(2), 1100);
    // No sources: the receivers alone; the source vectors exist, empty.
    ASSERT_TRUE(ap::init_ms_shot_fdm(make_ms({}, {{400, 0}, {600, 0}}), g.aper, g.model, g.fd, g.src, g.oth, 1,
                                     shot, fdm));
    EXPECT_EQ(ap::ix1, 31);
    EXPECT_TRUE(shot.xs.allocated());
    EXPECT_EQ(shot.xs.size(), 0);
    EXPECT_EQ(fdm.model2d.NX, 41);
    // Neither: skipped, records reset.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ap::init_ms_shot_fdm(make_ms({}, {}), g.aper, g.model, g.fd, g.src, g.oth, 1, shot, fdm));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("multisource gather 1 (id 5)"), std::string::npos);
    EXPECT_FALSE(shot.xs.allocated());
    EXPECT_FALSE(fdm.model2d.vel.allocated());
}

// ---------------------------------------------------------------------------
// Kirchhoff, plane-wave and Green's-function records

namespace {

// Direct sum in double precision, a reference that shares no code with the transform under test.
// It stops after nw samples because the padding up to n adds nothing; k counts from 0 while the
// arrays count from 1.
std::complex<double> dft(const kstr::Array1<r4>& w, i4 nw, i4 n, i4 k) {
    std::complex<double> s = 0;
    for (i4 j = 0; j < nw; ++j)
        s += static_cast<double>(w(j + 1)) * std::polar(1.0, -2.0 * M_PI * double(j) * double(k) / double(n));
    return s;
}

// Values 1..n/2+1 are the DFT of the padded wavelet, the rest zero.
void expect_spectrum(const kstr::Array1<kstr::c8>& spec, const kstr::Array1<r4>& w, i4 nw, i4 n) {
    ASSERT_EQ(spec.size(), n);
    double peak = 0;
    // The largest magnitude sets the tolerance below. A tolerance relative to each value would
    // fail where the spectrum is close to zero, since single-precision errors follow the size of
    // the whole transform.
    for (i4 k = 0; k <= n / 2; ++k) peak = std::max(peak, std::abs(dft(w, nw, n, k)));
    for (i4 k = 0; k <= n / 2; ++k) {
        const std::complex<double> d = dft(w, nw, n, k);
        ASSERT_NEAR(spec(k + 1).real(), d.real(), 2e-6 * peak) << "frequency index " << k;
        ASSERT_NEAR(spec(k + 1).imag(), d.imag(), 2e-6 * peak) << "frequency index " << k;
    }
    // For n = 1060 the entries 1..531 were compared above and 532..1060 must be exactly zero. The
    // assertions end this helper only, not the test that called it.
    for (i4 k = n / 2 + 2; k <= n; ++k) ASSERT_EQ(spec(k), kstr::c8(0)) << k;
}

// Kirchhoff settings: NT 1000, a surface per column, switches set.
module_datatype::km2d make_km(i4 nx) {
    module_datatype::km2d km;
    // Goes into the transform length NW + NT - 1: 61 samples and NT 1000 give 1060. The NT_CONV
    // set next differs from that, so a length copied from the settings would be noticed.
    km.NT = 1000;
    km.NT_CONV = 4096;  // replaced by NW + NT - 1
    km.DT = 0.004f;
    km.IsDip = true;
    km.issvs = true;
    km.IsWriteGreen = true;
    km.IsSaveGreenShot = true;
    km.EIK_TYPE = "DIR";
    km.topo.allocate(nx);
    for (i4 j = 1; j <= nx; ++j) km.topo(j) = static_cast<r4>(3 * j);
    return km;
}

// A 61-sample wavelet of distinct values.
void short_wavelet(module_datatype::source& src) {
    // Replaces the 200-sample ramp of make_globals. NW and the array change together, since the
    // set-up refuses a wavelet array shorter than NW.
    src.NW = 61;
    src.wavelet.allocate(61);
    for (i4 k = 1; k <= 61; ++k) src.wavelet(k) = std::cos(0.3f * static_cast<r4>(k)) * static_cast<r4>(62 - k);
}

}  // namespace

// Builds one record over a window that passes the model on all four sides, then rebuilds into the
// same objects with DZ halved, with the window off, and with a wavelet that is too short. The
// rebuilds also show that records can be used again after release.
TEST(Kirchhoff, SpectrumSurfaceAndBareWindow) {
    Globals g = make_globals(line_gather({5, 190}), make_aper(true, 0, 0, 100, 30), 30, 25, 4);
    fill_grid(g.model.refl_ps, 30, 25, 0.125f);
    fill_grid(g.model.den, 30, 25);
    short_wavelet(g.src);
    const auto km = make_km(25);
    module_datatype::shot2d shot;
    module_datatype::image2d img;
    module_datatype::kmmod2d kmm;
    ASSERT_TRUE(ap::init_shot_img_kmm(g.coord, g.aper, g.model, km, g.src, g.oth, 1, shot, img, kmm));
    // 61 + 1000 - 1 = 1060, the full length of the convolution of wavelet and trace, so the
    // circular product of spectra does not wrap around.
    EXPECT_EQ(kmm.km2d.NT_CONV, 1060);
    expect_spectrum(kmm.km2d.wavelet_spectrum, g.src.wavelet, 61, 1060);
    // Settings copied, the Green's-function switches not.
    EXPECT_TRUE(kmm.km2d.IsDip);
    EXPECT_TRUE(kmm.km2d.issvs);
    EXPECT_FALSE(kmm.km2d.IsWriteGreen);
    EXPECT_FALSE(kmm.km2d.IsSaveGreenShot);
    EXPECT_TRUE(kmm.km2d.EIK_TYPE == "DIR");
    EXPECT_FALSE(kmm.source.wavelet.allocated());
    EXPECT_EQ(kmm.source.NW, 61);
    // Window columns -8..30 and rows -2..33 (APER_Z 30); no frame.
    EXPECT_EQ(img.ix1, -8);
    EXPECT_EQ(img.iz1, -2);
    const i4 wz = img.nz, wx = img.nx;
    EXPECT_EQ(kmm.model2d.NX, wx);
    EXPECT_EQ(kmm.model2d.NZ, wz);
    ASSERT_EQ(kmm.model2d.vel.size(1), wz);
    ASSERT_EQ(kmm.model2d.vel.size(2), wx);
    EXPECT_FALSE(kmm.model2d.den.allocated());
    ASSERT_TRUE(kmm.model2d.refl_ps.allocated());
    for (i4 j = 1; j <= wx; ++j) {
        const i4 gj = clamp(img.ix1 + j - 1, 1, 25);
        // Surface measured from the window's first row, 30 above the origin.
        ASSERT_EQ(kmm.km2d.topo(j), km.topo(gj) + 30.0f) << j;
        for (i4 i = 1; i <= wz; ++i) {
            const i4 gi = clamp(img.iz1 + i - 1, 1, 30);
            ASSERT_EQ(kmm.model2d.vel(i, j), cell_value(gi, gj));
            ASSERT_EQ(kmm.model2d.vs(i, j), cell_value(gi, gj) + 0.25f);
            ASSERT_EQ(kmm.model2d.refl_ps(i, j), cell_value(gi, gj) + 0.125f);
        }
    }
    // Positions in the same rows as the surface: depth 0 is 30 into the window.
    EXPECT_FLOAT_EQ(shot.zs(1), 30.0f);
    ap::finalize_shot_img_kmm(shot, img, kmm);
    EXPECT_FALSE(kmm.km2d.wavelet_spectrum.allocated());
    EXPECT_FALSE(kmm.model2d.refl_ps.allocated());
    EXPECT_FALSE(img.image.allocated());
    EXPECT_TRUE(kmm.km2d.IsDip);  // scalars stay
    // The first release freed the arrays and this one must be refused: a record is released once
    // for each set-up.
    EXPECT_THROW(ap::finalize_kmmod(kmm), kstr::fatal_error);

    // DZ = DX/2: Kirchhoff positions and the surface count in DZ rows
    // (iz1 = -5 lies 30 above Z0), while the finite-difference gather counts
    // in DX rows.
    g.model.DZ = 5;
    ASSERT_TRUE(ap::init_shot_kmm(g.coord, g.aper, g.model, km, g.src, g.oth, 1, shot, kmm));
    EXPECT_EQ(ap::iz1, -5);
    EXPECT_FLOAT_EQ(shot.zs(1), 30.0f);
    // Local column 9 is global -8 + 9 - 1 = 0, left of the model, so it takes the surface of
    // column 1: 3 + 30 = 33.
    EXPECT_FLOAT_EQ(kmm.km2d.topo(9), km.topo(1) + 30.0f);
    ASSERT_TRUE(ap::init_shot(g.coord, g.aper, g.model, g.oth, 1, shot));
    // Row -5 counted in DX steps lies (5 + 1) * 10 = 60 above the origin, so the same source is 60
    // into the window, where the Kirchhoff set-up gives 30.
    EXPECT_FLOAT_EQ(shot.zs(1), 60.0f);
    g.model.DZ = 10;

    // Window off: exact copies, the surface less Z0.
    g.aper = make_aper(false, 0, 7, 0, 0);
    ASSERT_TRUE(ap::init_shot_kmm(g.coord, g.aper, g.model, km, g.src, g.oth, 1, shot, kmm));
    EXPECT_EQ(kmm.model2d.NX, 25);
    EXPECT_EQ(kmm.km2d.topo(4), 12.0f - 7.0f);
    EXPECT_EQ(kmm.model2d.refl(30, 25), g.model.refl(30, 25));
    // Without a window the origin is still subtracted, so depth 0 under Z0 = 7 becomes -7: a local
    // position may be negative.
    EXPECT_FLOAT_EQ(shot.zs(1), -7.0f);

    // A spectrum needs a wavelet of NW samples.
    g.src.wavelet.allocate(10);
    EXPECT_THROW(ap::init_kmmod(g.coord, g.aper, g.model, km, g.src, 1, kmm), kstr::fatal_error);
}

TEST(PlaneWave, OneAndTwoSidedRecords) {
    Globals g = make_globals(line_gather({500}), make_aper(true, 0, 0, 200, 0), 20, 100, 4);
    // With vs absent from the global model, the local record must leave it absent instead of
    // failing.
    g.model.vs.reset();
    const auto km = make_km(100);
    g.src.NW = 101;
    g.src.wavelet.allocate(101);
    module_datatype::km2d km2 = make_km(100);
    km2.NT = 2000;

    // Two-sided: the whole width widened by APER_X = 200.
    module_datatype::pw2_coord2d pw2;
    pw2.proid.allocate(1);
    pw2.ng.allocate(1);
    for (auto* a : {&pw2.zp1, &pw2.theta_x1, &pw2.xref_1}) a->allocate(1);
    pw2.gid.allocate(2, 1);
    for (auto* a : {&pw2.zp2, &pw2.theta_x2, &pw2.xref_2}) a->allocate(2, 1);
    // The reference positions 777 and 1234 and the angles must arrive unchanged: they are not
    // shifted to the window, unlike source and receiver positions.
    pw2.proid(1) = 3; pw2.ng(1) = 2; pw2.zp1(1) = 40; pw2.theta_x1(1) = -15; pw2.xref_1(1) = 777;
    pw2.gid(2, 1) = 8; pw2.zp2(2, 1) = 5; pw2.theta_x2(2, 1) = 22.5f; pw2.xref_2(2, 1) = 1234;
    module_datatype::pw2_shot2d s2;
    module_datatype::image2d img;
    module_datatype::kmmod2d kmm;
    ASSERT_TRUE(ap::init_pw2_shot_img_kmm(pw2, g.aper, g.model, km2, g.src, g.oth, 1, s2, img, kmm));
    EXPECT_FLOAT_EQ(ap::xmin, -200);
    EXPECT_FLOAT_EQ(ap::xmax, 1190);
    // -200/10 + 1 = -19 and (990 + 200)/10 + 1 = 120, so 140 columns: the model's 100 and 20 on
    // each side.
    EXPECT_EQ((std::vector<i4>{img.ix1, img.ix2, img.nx}), (std::vector<i4>{-19, 120, 140}));
    EXPECT_EQ(kmm.km2d.NT_CONV, 2100);
    EXPECT_EQ(kmm.km2d.wavelet_spectrum.size(), 2100);
    EXPECT_FALSE(kmm.model2d.vs.allocated());
    for (i4 j : {1, 20, 121, 140}) {
        // Local columns 1..20 are global -19..0 and repeat column 1; 121..140 are global 101..120
        // and repeat column 100. Column 21 is the model's first.
        const i4 gj = j <= 20 ? 1 : 100;
        EXPECT_EQ(kmm.model2d.vel(3, j), g.model.vel(3, gj)) << j;
        EXPECT_EQ(kmm.model2d.refl(3, j), g.model.refl(3, gj)) << j;
        EXPECT_EQ(kmm.km2d.topo(j), km2.topo(gj)) << j;
    }
    EXPECT_EQ(kmm.model2d.vel(3, 21), g.model.vel(3, 1));
    EXPECT_EQ(kmm.model2d.vel(3, 22), g.model.vel(3, 2));
    EXPECT_EQ((std::vector<r4>{s2.zp1, s2.theta_x1, s2.xref_1}), (std::vector<r4>{40, -15, 777}));
    EXPECT_EQ((std::vector<r4>{s2.zp2(2), s2.theta_x2(2), s2.xref_2(2)}), (std::vector<r4>{5, 22.5f, 1234}));
    EXPECT_EQ(s2.gid(2), 8);
    EXPECT_EQ(s2.proid, 3);
    EXPECT_EQ(s2.nt, 1500);
    ap::finalize_pw2_shot_img_kmm(s2, img, kmm);
    EXPECT_FALSE(s2.theta_x2.allocated());
    ap::finalize_pw2_shot(s2);  // absent arrays are skipped

    // One-sided: the receivers bound the window; the reference point does not.
    module_datatype::pw1_coord2d pw1;
    pw1.proid.allocate(1);
    pw1.ng.allocate(1);
    for (auto* a : {&pw1.zp1, &pw1.theta_x1, &pw1.xref_1}) a->allocate(1);
    pw1.gid.allocate(2, 1);
    for (auto* a : {&pw1.xg, &pw1.zg}) a->allocate(2, 1);
    // The reference point at 5000 lies far outside the receivers' 1000..2000. If it counted, the
    // window would end near column 511 instead of 211.
    pw1.ng(1) = 2; pw1.xref_1(1) = 5000; pw1.theta_x1(1) = 30;
    pw1.xg(1, 1) = 2000; pw1.xg(2, 1) = 1000; pw1.zg(1, 1) = 15; pw1.gid(1, 1) = 71;
    g.aper = make_aper(true, 0, 0, 100, 0);
    module_datatype::pw1_shot2d s1;
    ASSERT_TRUE(ap::init_pw1_shot_kmm(pw1, g.aper, g.model, km, g.src, g.oth, 1, s1, kmm));
    EXPECT_EQ(ap::ix1, 91);
    EXPECT_EQ(ap::ix2, 211);
    EXPECT_EQ(s1.xref_1, 5000);
    EXPECT_FLOAT_EQ(s1.xg(1), 1100);
    EXPECT_FLOAT_EQ(s1.zg(1), 15);
    EXPECT_EQ(s1.gid(1), 71);
    // 121 columns from a model of 100: global columns 91..211 pass its right edge, and the window
    // is not cut down to the model.
    EXPECT_EQ(kmm.model2d.NX, 121);
    ap::finalize_pw1_shot_kmm(s1, kmm);
    EXPECT_FALSE(s1.gid.allocated());

    // Without per-gather counts: no trace arrays with the window off,
    // skipped (no window) with it on.
    pw1.ng.reset();
    g.aper.IsAper = false;
    ASSERT_TRUE(ap::init_pw1_shot(pw1, g.aper, g.model, g.oth, 1, s1));
    EXPECT_EQ(s1.ng, 0);
    EXPECT_FALSE(s1.xg.allocated());
    g.aper.IsAper = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ap::init_pw1_shot_img_kmm(pw1, g.aper, g.model, km, g.src, g.oth, 1, s1, img, kmm));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    EXPECT_FALSE(kmm.km2d.topo.allocated());
}

// Fills the same record in two ways. The first form has a framed model, surface rows and the
// wavelet in time; the second has the bare window, a spectrum and no finite-difference part. Using
// one object for both shows that the second leaves nothing of the first behind.
TEST(GreensFunction, FiniteDifferenceAndTraveltimeForms) {
    Globals g = make_globals(line_gather({500}), make_aper(false, 0, 4, 0, 0), 100, 300, 20);
    fill_grid(g.model.vp, 100, 300);
    fill_grid(g.model.lambda, 100, 300);
    fill_grid(g.model.den, 100, 300, 0.75f);
    short_wavelet(g.src);
    module_datatype::gdm2d gdm;
    gdm.NT = 1000;
    gdm.DT = 0.002f;
    gdm.topo.allocate(300);
    for (i4 j = 1; j <= 300; ++j) gdm.topo(j) = static_cast<r4>(j);
    module_datatype::shot2d shot;
    module_datatype::gdmod2d gd;

    // Framed form: 140 x 340; refl's top rows repeat the model's first row.
    ASSERT_TRUE(ap::init_shot_gdmod_v1(g.coord, g.aper, g.model, g.oth, g.fd, gdm, g.src, 1, shot, gd));
    EXPECT_EQ(gd.model.vel.size(1), 140);
    EXPECT_EQ(gd.model.den.size(2), 340);
    // Local column 30 less the frame of 20 is global column 10.
    for (i4 r = 1; r <= 20; ++r) ASSERT_EQ(gd.model.refl(r, 30), g.model.refl(1, 10)) << r;
    EXPECT_FALSE(gd.model.vp.allocated());
    EXPECT_FALSE(gd.model.lambda.allocated());
    EXPECT_EQ(gd.gdm.nfft, 0);  // as the settings hold it
    EXPECT_FALSE(gd.gdm.wavelet_spectrum.allocated());
    EXPECT_EQ(gd.src.wavelet.size(), 300);
    EXPECT_EQ(gd.fd.itopo.size(), 340);
    ap::finalize_gdmod(gd);
    EXPECT_FALSE(gd.model.vel.allocated());
    EXPECT_FALSE(gd.model.den.allocated());
    EXPECT_FALSE(gd.fd.itopo.allocated());
    EXPECT_FALSE(gd.src.wavelet.allocated());

    // Traveltime form: bare window, spectrum, nconv = 2 NT - 1.
    ASSERT_TRUE(ap::init_shot_gdmod_v2(g.coord, g.aper, g.model, g.oth, gdm, g.src, 1, shot, gd));
    EXPECT_EQ(gd.gdm.nfft, 1060);
    // 2 * 1000 - 1, the length of two traces of NT samples convolved with each other, while nfft =
    // 61 + 1000 - 1 covers the wavelet with one trace.
    EXPECT_EQ(gd.gdm.nconv, 1999);
    expect_spectrum(gd.gdm.wavelet_spectrum, g.src.wavelet, 61, 1060);
    EXPECT_EQ(gd.model.vel.size(1), 100);
    EXPECT_EQ(gd.model.den(100, 300), g.model.den(100, 300));
    EXPECT_EQ(gd.gdm.topo(9), 9.0f - 4.0f);
    // The first form had filled this part of gd; zero here means that the second set-up cleared
    // it.
    EXPECT_EQ(gd.fd.NT, 0);
    EXPECT_FALSE(gd.fd.itopo.allocated());
    EXPECT_FALSE(gd.src.wavelet.allocated());
    EXPECT_FALSE(gd.model.vp.allocated());
    ap::finalize_shot_gdmod(shot, gd);
    EXPECT_TRUE(gd.model.vel.allocated());  // kept until the next reset
    EXPECT_TRUE(gd.gdm.wavelet_spectrum.allocated());
    EXPECT_FALSE(gd.model.refl.allocated());
    // finalize_shot_gdmod released refl but kept the velocity and the spectrum, so the rest is
    // given back here.
    module_datatype::deallocate_gdmod2d(gd);
}

// ---------------------------------------------------------------------------
// Eikonal and ray records

TEST(Eikonal, WholeModelWidenedByTheMargins) {
    Globals g = make_globals(line_gather({500}), make_aper(true, 0, 0, 100, 100), 101, 201, 4);
    module_datatype::eik_coord2d ec;
    ec.xs.allocate(2);
    ec.zs.allocate(2);
    ec.sid.allocate(2);
    // Only source 2 is set and asked for, so reading the wrong index would give another position.
    ec.xs(2) = 1000;
    ec.zs(2) = 0;
    module_datatype::eikmod2d eik;
    // A stale array of the wrong size, which the set-up has to replace by one as large as the
    // widened window.
    eik.t.allocate(3, 3);
    ASSERT_TRUE(ap::init_eik(ec, g.aper, g.model, 2, eik));
    EXPECT_FLOAT_EQ(ap::xmin, -100);
    EXPECT_FLOAT_EQ(ap::xmax, 2100);
    // The model is 2000 wide and 1000 deep. Columns run from -100/10 + 1 = -9 to 2100/10 + 1 =
    // 211, rows from -9 to 1100/10 + 1 = 111; counting both ends gives 221 and 121.
    EXPECT_EQ((std::vector<i4>{ap::ix1, ap::ix2, ap::nx, ap::iz1, ap::iz2, ap::nz}),
              (std::vector<i4>{-9, 211, 221, -9, 111, 121}));
    EXPECT_FLOAT_EQ(eik.xs, 1100);
    EXPECT_FLOAT_EQ(eik.zs, 100);
    EXPECT_EQ(eik.model2d.NX, 221);
    ASSERT_EQ(eik.t.size(1), 121);
    ASSERT_EQ(eik.t.size(2), 221);
    // Local row 50 is global -9 + 50 - 1 = 40. Local columns 1..10 are global -9..0 and repeat
    // column 1, column 11 is column 1 itself and column 12 is column 2.
    for (i4 j = 1; j <= 10; ++j) ASSERT_EQ(eik.model2d.vel(50, j), g.model.vel(40, 1)) << j;
    EXPECT_EQ(eik.model2d.vel(50, 11), g.model.vel(40, 1));
    EXPECT_EQ(eik.model2d.vel(50, 12), g.model.vel(40, 2));
    EXPECT_FALSE(eik.model2d.refl.allocated());
    ap::finalize_eik(eik);
    EXPECT_THROW(ap::finalize_eik(eik), kstr::fatal_error);

    // Window off: the model as it is, the source measured from X0.
    g.aper = make_aper(false, 500, 0, 0, 0);
    ASSERT_TRUE(ap::init_eik(ec, g.aper, g.model, 2, eik));
    EXPECT_FLOAT_EQ(eik.xs, 500);
    EXPECT_EQ(eik.model2d.vel(101, 201), g.model.vel(101, 201));
    EXPECT_THROW(ap::init_eik(ec, g.aper, g.model, 3, eik), kstr::fatal_error);
}

TEST(Ray, FramedSlownessWithAirRamp) {
    std::vector<Trace> tr;
    for (i4 k = 0; k < 120; ++k) tr.push_back({100.0f, 0.0f, 10.0f * k, 5.0f});
    Globals g = make_globals(make_coord({tr}), make_aper(false, 0, 0, 0, 0), 12, 6, 4);
    // The grid holds slowness, not velocity: 0.0005 corresponds to 2000, against 1/1500 for the
    // air above the surface. One corner cell differs, so the extension beyond the last row and
    // column can be traced to it.
    g.model.vel.fill(0.0005f);
    g.model.vel(12, 6) = 0.0004f;
    module_datatype::inv inv;
    inv.VMIN = 1500;
    kstr::Array1<i4> surf;
    surf.allocate(6);
    surf.fill(5);
    surf(1) = 1;
    module_datatype::ref2d ref;
    ASSERT_TRUE(ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref));
    // Three cells are added on every side: 12 + 6 = 18 rows and 6 + 6 = 12 columns, with the model
    // in rows 4..15 and columns 4..9. Model indices therefore shift by 3, and positions by 30.
    EXPECT_EQ((std::vector<i4>{ref.nz, ref.nx, ref.ng, ref.ix1, ref.ix2, ref.iz1, ref.iz2}),
              (std::vector<i4>{18, 12, 120, 4, 9, 4, 15}));
    EXPECT_EQ(ref.dx, 10.0f);
    const r4 a = 1.0f / 1500.0f;
    struct Row { i4 col, row; r4 value; };
    // One third of the way from air to the model value. The two ramp rows are expected as a + d
    // and d + (a + d), sums built up step by step, because the comparison is exact and another
    // order of additions could round differently.
    const r4 d = (0.0005f - a) / 3.0f;
    const std::vector<Row> rows = {
        // Column of surface row 5 (framed row 8): air, ramp in thirds, model.
        {6, 1, a}, {6, 5, a}, {6, 6, a + d}, {6, 7, d + (a + d)}, {6, 8, 0.0005f}, {6, 15, 0.0005f},
        // Below the model: the last row times 1.5.
        {6, 18, 0.0005f * 1.5f},
        // Surface row 1 (framed row 4): the coefficient rows above are all replaced.
        {4, 1, a}, {4, 2, a + d}, {4, 3, d + (a + d)}, {4, 4, 0.0005f},
        // Frame columns take the first column's surface.
        {1, 1, a}, {1, 4, 0.0005f * 1.5f}, {3, 2, a + (0.0005f * 1.5f - a) / 3.0f},
        // Corner beyond the model: 1.5 squared.
        {12, 18, 0.0004f * 1.5f * 1.5f},
    };
    for (const Row& r : rows) EXPECT_EQ(ref.grid(r.row, r.col), r.value) << "row " << r.row << " col " << r.col;
    // Framed columns left of the model take the surface of its first column, 1 + 3 = 4, and those
    // to the right take that of its last, 5 + 3 = 8.
    EXPECT_EQ(ref.top_row(1), 4);
    EXPECT_EQ(ref.top_row(6), 8);
    EXPECT_EQ(ref.top_row(12), 8);
    EXPECT_EQ(ref.work.size(1), 18);
    EXPECT_FLOAT_EQ(ref.xs(1), 130);
    EXPECT_FLOAT_EQ(ref.xg(120), 1190 + 30);
    EXPECT_FLOAT_EQ(ref.zg(1), 35);
    module_datatype::deallocate_ref2d(ref);

    // The window switch does not shrink a ray record.
    g.aper.IsAper = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("IsAper is ignored"), std::string::npos);
    EXPECT_EQ(ref.nx, 12);
    module_datatype::deallocate_ref2d(ref);

    // The model has 12 rows, so a surface at row 13 lies below it; the message must name the
    // column concerned.
    surf(3) = 13;
    kstr_test::expect_fatal_naming([&] { ap::init_ref(g.coord, g.aper, g.model, inv, surf, 1, ref); },
                                   "column 3");
}

// The margins at every 2D gather set-up that makes a window (finite
// difference, Kirchhoff, one- and two-sided plane-wave Kirchhoff): a margin
// below zero or not finite is refused naming its key, with the window on; the
// same set-ups build with sound margins, and with the window off they do not
// read the margins.
TEST(Records, EverySetUpRefusesABadMarginNamingIt) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    Globals g = make_globals(line_gather({500, 700}), make_aper(true, 0, 0, 100, 20), 20, 100, 4);
    g.model.vs.reset();
    const auto km = make_km(100);
    g.src.NW = 101;
    g.src.wavelet.allocate(101);
    module_datatype::pw1_coord2d pw1;
    pw1.proid.allocate(1);
    pw1.ng.allocate(1);
    for (auto* a : {&pw1.zp1, &pw1.theta_x1, &pw1.xref_1}) a->allocate(1);
    pw1.gid.allocate(2, 1);
    for (auto* a : {&pw1.xg, &pw1.zg}) a->allocate(2, 1);
    pw1.ng(1) = 2; pw1.xg(1, 1) = 500; pw1.xg(2, 1) = 700;
    module_datatype::pw2_coord2d pw2;
    pw2.proid.allocate(1);
    pw2.ng.allocate(1);
    for (auto* a : {&pw2.zp1, &pw2.theta_x1, &pw2.xref_1}) a->allocate(1);
    pw2.gid.allocate(2, 1);
    for (auto* a : {&pw2.zp2, &pw2.theta_x2, &pw2.xref_2}) a->allocate(2, 1);
    pw2.ng(1) = 2;
    // A set-up reduced to a function of the aperture. The lambdas refer to the inputs above and
    // build their records locally, so each run starts from empty records and only the aperture
    // changes.
    struct SetUp { const char* name; std::function<bool(const aperture&)> run; };
    const std::vector<SetUp> setups = {
        {"init_shot_img_fdm", [&](const aperture& a) {
             module_datatype::shot2d s; module_datatype::image2d i; module_datatype::fdmod2d f;
             return ap::init_shot_img_fdm(g.coord, a, g.model, g.fd, g.src, g.oth, 1, s, i, f); }},
        {"init_wf", [&](const aperture& a) {
             module_datatype::wfstore2d w;
             return ap::init_wf(g.coord, a, g.model, g.fd, 1, w); }},
        {"init_shot_img_kmm", [&](const aperture& a) {
             module_datatype::shot2d s; module_datatype::image2d i; module_datatype::kmmod2d k;
             return ap::init_shot_img_kmm(g.coord, a, g.model, km, g.src, g.oth, 1, s, i, k); }},
        {"init_pw1_shot_img_kmm", [&](const aperture& a) {
             module_datatype::pw1_shot2d s; module_datatype::image2d i; module_datatype::kmmod2d k;
             return ap::init_pw1_shot_img_kmm(pw1, a, g.model, km, g.src, g.oth, 1, s, i, k); }},
        {"init_pw2_shot_img_kmm", [&](const aperture& a) {
             module_datatype::pw2_shot2d s; module_datatype::image2d i; module_datatype::kmmod2d k;
             return ap::init_pw2_shot_img_kmm(pw2, a, g.model, km, g.src, g.oth, 1, s, i, k); }},
    };
    // Margins for x and z and the text the refusal must contain. The -1e-9 case would move no
    // cell, as it vanishes when added to a depth of 190 in float, so only a check of the margin
    // itself can catch it.
    struct Bad { r4 x, z; const char* names; };
    const Bad bad[] = {{-50, 20, "APER_X=-50 must be a finite margin, not negative"},
                       {-1.0e4f, 20, "APER_X=-10000 must be a finite margin"},
                       {nan, 20, "APER_X=nan must be a finite margin"},
                       {100, -1.0e4f, "APER_Z=-10000 must be a finite margin"},
                       {100, -1.0e-9f, "APER_Z=-1e-09 must be a finite margin"}};
    for (const SetUp& s : setups) {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(s.run(make_aper(true, 0, 0, 100, 20)));
        EXPECT_TRUE(s.run(make_aper(true, 0, 0, 0, 0)));
        // The same bad values, NaN included, must do no harm with the window off, where the
        // margins are not read.
        for (const Bad& b : bad) EXPECT_TRUE(s.run(make_aper(false, 0, 0, b.x, b.z))) << b.names;
        testing::internal::GetCapturedStdout();
        // Starts after the capture has ended, so messages of these runs are not swallowed. The
        // order also matters for the meaning: the set-up has already built with sound margins,
        // which leaves the margin as the only possible cause of a refusal.
        for (const Bad& b : bad)
            kstr_test::expect_fatal_naming([&] { (void)s.run(make_aper(true, 0, 0, b.x, b.z)); }, b.names,
                                           s.name);
    }
}
