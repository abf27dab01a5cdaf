// 3D boundaries: the damping volume and its shell rule, the taper, the strip
// map of one step, the backward rebuild of the interior from saved strips, and
// the boundary stores with their memory counter.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "module_boundary3d.hpp"
#include "module_fd3d.hpp"
#include "test_support.hpp"

namespace {

using kstr::Array1;
using kstr::Array3;
using kstr::Array4;
using kstr::i4;
using kstr::i8;
using kstr::r4;
namespace bd = module_boundary3d;
namespace fd = module_fd3d;

// Checks the boundary routines against expectations worked out separately here: layer and in_strip
// restate the damping and strip maps, and the tests compare them with the routines cell by cell.
// Arrays are indexed (z, y, x) from 1, with a frame of npml cells around the interior on each
// side. Cells a routine must leave alone are compared with zero, so the volumes made here have to
// start at zero when no value is given. The store tests also read sizes such as bd::bc_len and
// bd::nz_pml, which live in the module and keep the result of the latest set-up call.
Array3<r4> volume(i8 nz, i8 ny, i8 nx, r4 value = 0.0f) {
    Array3<r4> a;
    a.allocate(nz, ny, nx);
    if (value != 0.0f) a.fill(value);
    return a;
}

// Layer index along one axis of interior extent n (0 inside).
int layer(int i, int npml, int n) {
    // Counts outwards from the interior on both sides. With npml = 3 and n = 4, cells 1, 2, 3 give
    // 3, 2, 1, cells 4 to 7 give 0, and cells 8, 9, 10 give 1, 2, 3.
    if (i <= npml) return npml + 1 - i;
    if (i > npml + n) return i - npml - n;
    return 0;
}

TEST(Boundary3dDamp, ProfileValuesAndTheShellRule) {
    const i4 npml = 3, nz = 4, ny = 2, nx = 5;
    // The start value 9 makes an untouched cell show up, so the routine must write the zeros of
    // the interior as well as the frame.
    Array3<r4> d = volume(nz + 6, ny + 6, nx + 6, 9.0f);
    bd::abc_get_damp3d(nx, ny, nz, npml, 10.0f, 1500.0f, d);
    // Indexed by layer. The first layer outside the interior is still undamped, and growth is
    // quadratic from there: layer 2 lies halfway between layers 1 and 3 and has a quarter of the
    // outermost value.
    const r4 prof[4] = {0.0f, 0.0f, 453.32144f, 1813.2858f};
    for (i4 x = 1; x <= nx + 6; ++x)
        for (i4 y = 1; y <= ny + 6; ++y)
            for (i4 z = 1; z <= nz + 6; ++z) {
                // A cell takes the profile of its outermost layer over the three axes, not a sum.
                // Layers (3, 1, 2) therefore give prof[3], and a corner is damped no more than the
                // middle of a face.
                const int k = std::max({layer(z, npml, nz), layer(y, npml, ny), layer(x, npml, nx)});
                ASSERT_NEAR(d(z, y, x), prof[k], 1e-3f) << z << "," << y << "," << x;
            }
    // Layer indices (lz, ly, lx) = (3, 1, 2) and (1, 1, 2); x layer 2 with z
    // layer 3 and the reverse, y inside.
    EXPECT_FLOAT_EQ(d(1, 3, 2), 1813.2858f);
    EXPECT_FLOAT_EQ(d(3, 3, 2), 453.32144f);
    EXPECT_FLOAT_EQ(d(1, 4, 2), 1813.2858f);
    EXPECT_FLOAT_EQ(d(2, 4, 1), 1813.2858f);
    Array1<r4> p1;
    p1.allocate(3);
    // The 1D profile runs outwards, so index 1 is the undamped layer next to the interior.
    bd::abc_get_damp1d(3, 10.0f, 1500.0f, p1);
    EXPECT_EQ(p1(1), 0.0f);
    EXPECT_FLOAT_EQ(p1(2), 453.32144f);
    EXPECT_FLOAT_EQ(p1(3), 1813.2858f);
}

TEST(Boundary3dDamp, OneCellInteriorAndDegenerateFrames) {
    Array3<r4> d = volume(9, 9, 9);
    bd::abc_get_damp3d(1, 1, 1, 4, 10.0f, 2000.0f, d);
    EXPECT_EQ(d(5, 5, 5), 0.0f);
    for (i4 x = 1; x <= 9; ++x)
        for (i4 y = 1; y <= 9; ++y)
            for (i4 z = 1; z <= 9; ++z) {
                // With a single interior cell at 5, the distance from 5 along an axis equals the
                // layer index. Distances 0 and 1 must be exactly zero and distances 2 to 4
                // positive.
                const int k = std::max({std::abs(z - 5), std::abs(y - 5), std::abs(x - 5)});
                if (k >= 2) {
                    ASSERT_GT(d(z, y, x), 0.0f);
                } else {
                    ASSERT_EQ(d(z, y, x), 0.0f);
                }
            }
    // Without a frame the whole volume is interior, so the ones put in beforehand must all be
    // cleared.
    Array3<r4> z = volume(3, 3, 3, 1.0f);
    bd::abc_get_damp3d(3, 3, 3, 0, 10.0f, 2000.0f, z);
    EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](r4 v) { return v == 0.0f; }));
    // A one-cell frame has zero thickness: refused rather than NaN.
    Array3<r4> one = volume(5, 5, 5);
    kstr_test::expect_fatal_naming([&] { bd::abc_get_damp3d(3, 3, 3, 1, 10.0f, 2000.0f, one); }, "NPML = 1");
    // An interior of 4 with npml = 3 needs 10 cells per axis. Only the x extent is one short, so a
    // check of the first two extents alone would miss it.
    Array3<r4> small = volume(10, 10, 9);
    kstr_test::expect_fatal_naming([&] { bd::abc_get_damp3d(4, 4, 4, 3, 10.0f, 2000.0f, small); }, "damping volume");
}

TEST(Boundary3dDamp, CosineTaper) {
    Array1<r4> c;
    c.allocate(3);
    // The expected values follow 0.5 * (1 - cos(pi * i / (n + 1))), which stays strictly between 0
    // and 1. The length comes from the argument, not from the array: n = 1 gives 0.5 although c
    // holds three values.
    bd::cos_coef(c, 1);
    EXPECT_EQ(c(1), 0.5f);
    bd::cos_coef(c, 3);
    EXPECT_FLOAT_EQ(c(1), 0.14644662f);
    EXPECT_FLOAT_EQ(c(2), 0.5f);
    EXPECT_FLOAT_EQ(c(3), 0.8535534f);
}

// ---------------------------------------------------------------------------
// Strips of one step.

struct Faces {
    // Each face keeps the full interior extent along two axes and w cells along the axis it
    // crosses, so w is the first extent for top and bottom, the third for left and right, and the
    // second for front and back.
    Array3<r4> top, bottom, left, right, front, back;
    Faces(i4 nz, i4 ny, i4 nx, i4 w) {
        top = volume(w, ny, nx);
        bottom = volume(w, ny, nx);
        left = volume(nz, ny, w);
        right = volume(nz, ny, w);
        front = volume(nz, w, nx);
        back = volume(nz, w, nx);
    }
};

// Whether cell (z, y, x) belongs to a strip of width w, from the map alone.
bool in_strip(i4 z, i4 y, i4 x, i4 npml, i4 nz, i4 ny, i4 nx, i4 w) {
    auto inner = [&](i4 i, i4 n) { return i >= npml + 1 && i <= npml + n; };
    auto across = [&](i4 i, i4 n) {
        // Each strip holds one cell just outside the interior and w - 1 cells inside it. With npml
        // = 4, n = 7 and w = 3 the interior is 5 to 11, the low strip 4 to 6 and the high strip 10
        // to 12. For small n the two ranges may overlap.
        return (i >= npml && i <= npml + w - 1) || (i >= npml + n - w + 2 && i <= npml + n + 1);
    };
    // Only one axis may lie in a strip range while the other two stay inside the interior, which
    // leaves the edges and corners of the frame out of every strip.
    return (across(z, nz) && inner(y, ny) && inner(x, nx)) || (inner(z, nz) && across(y, ny) && inner(x, nx)) ||
           (inner(z, nz) && inner(y, ny) && across(x, nx));
}

TEST(Boundary3dStrips, SaveZeroRestoreGivesBackExactlyTheStripCells) {
    const i4 npml = 4, nz = 7, ny = 6, nx = 9;
    const i4 nzp = nz + npml, nyp = ny + npml, nxp = nx + npml;
    for (i4 w : {1, 2, 3, 5}) {
        Array3<r4> p = volume(nz + 2 * npml, ny + 2 * npml, nx + 2 * npml);
        // Every cell gets its own nonzero value, small enough to be exact in r4. A swapped index
        // or a cell that was never restored cannot pass by chance.
        for (i8 i = 0; i < p.size(); ++i) p.data()[i] = static_cast<r4>(i + 1);
        Faces f(nz, ny, nx, w);
        bd::savebc3d(p, nz, ny, nx, nzp, nyp, nxp, npml, f.top, f.bottom, f.left, f.right, f.front, f.back, w);
        // Spot checks of the map.
        EXPECT_EQ(f.top(1, 1, 1), p(npml, npml + 1, npml + 1));
        EXPECT_EQ(f.bottom(w, ny, nx), p(nzp + 1, nyp, nxp));
        EXPECT_EQ(f.left(2, 3, 1), p(npml + 2, npml + 3, npml));
        EXPECT_EQ(f.right(nz, 1, w), p(nzp, npml + 1, nxp + 1));
        EXPECT_EQ(f.front(1, 1, 2), p(npml + 1, npml, npml + 2));
        EXPECT_EQ(f.back(3, w, 4), p(npml + 3, nyp + 1, npml + 4));
        // Width 2 is the smallest that reaches the interior: the second top layer is the first
        // interior cell, and the first bottom layer is the last one.
        if (w == 2) {
            EXPECT_EQ(f.top(2, 1, 1), p(npml + 1, npml + 1, npml + 1));
            EXPECT_EQ(f.bottom(1, 1, 1), p(nzp, npml + 1, npml + 1));
        }
        Array3<r4> q = volume(nz + 2 * npml, ny + 2 * npml, nx + 2 * npml);
        bd::loadbc3d(q, nz, ny, nx, nzp, nyp, nxp, npml, f.top, f.bottom, f.left, f.right, f.front, f.back, w);
        for (i4 x = 1; x <= nx + 2 * npml; ++x)
            for (i4 y = 1; y <= ny + 2 * npml; ++y)
                for (i4 z = 1; z <= nz + 2 * npml; ++z)
                    ASSERT_EQ(q(z, y, x), in_strip(z, y, x, npml, nz, ny, nx, w) ? p(z, y, x) : 0.0f)
                        << "w " << w << " cell " << z << "," << y << "," << x;
        // Frame edge cell of the top and front faces: in no strip.
        EXPECT_EQ(q(npml, npml, npml + 1), 0.0f);
    }
}

TEST(Boundary3dStrips, OverlappingStripsAndThreadCounts) {
    // nx = 3 < 2 (w - 1): the left and right strips overlap.
    const i4 npml = 5, nz = 6, ny = 4, nx = 3, w = 5;
    const i4 nzp = nz + npml, nyp = ny + npml, nxp = nx + npml;
    Array3<r4> p = volume(nz + 10, ny + 10, nx + 10);
    for (i8 i = 0; i < p.size(); ++i) p.data()[i] = static_cast<r4>(i % 977);
    // Along x both strips cover cells 5 to 9, so loading writes those cells twice. Both copies
    // come from the same wavefield, so the order of the writes must not change the result.
    Faces f(nz, ny, nx, w);
    Array3<r4> ref;
    const int old = omp_get_max_threads();
    for (int n : {1, 2, 3, 8}) {
        omp_set_num_threads(n);
        bd::savebc3d(p, nz, ny, nx, nzp, nyp, nxp, npml, f.top, f.bottom, f.left, f.right, f.front, f.back, w);
        Array3<r4> q = volume(nz + 10, ny + 10, nx + 10);
        bd::loadbc3d(q, nz, ny, nx, nzp, nyp, nxp, npml, f.top, f.bottom, f.left, f.right, f.front, f.back, w);
        // The single-thread result is the reference, so 1 has to come first in the list of thread
        // counts.
        if (n == 1) ref = q.clone();
        EXPECT_EQ(std::memcmp(q.data(), ref.data(), sizeof(r4) * q.size()), 0) << n;
        for (i4 x = 1; x <= nx + 10; ++x)
            for (i4 y = 1; y <= ny + 10; ++y)
                for (i4 z = 1; z <= nz + 10; ++z)
                    ASSERT_EQ(q(z, y, x), in_strip(z, y, x, npml, nz, ny, nx, w) ? p(z, y, x) : 0.0f);
    }
    omp_set_num_threads(old);
}

// Two refusals: a front strip one cell too thin for w, and a load with npml = 0, where the low
// strips would start at cell 0 although indices begin at 1.
TEST(Boundary3dStrips, ExtentsAreChecked) {
    const i4 npml = 3, nz = 5, ny = 5, nx = 5, w = 3;
    Array3<r4> p = volume(11, 11, 11);
    Faces f(nz, ny, nx, w);
    Array3<r4> thin = volume(nz, w - 1, nx);
    kstr_test::expect_fatal_naming(
        [&] { bd::savebc3d(p, nz, ny, nx, 8, 8, 8, npml, f.top, f.bottom, f.left, f.right, thin, f.back, w); },
        "front");
    // Strips reaching beyond the wavefield.
    kstr_test::expect_fatal_naming(
        [&] { bd::loadbc3d(p, nz, ny, nx, 8, 8, 8, 0, f.top, f.bottom, f.left, f.right, f.front, f.back, w); },
        "leave the");
}

// Forward steps saving the strips of every step, then the interior rebuilt
// backwards with the working kernel and the restored strips: within 1e-4 of
// the forward wavefield over 500 steps; with one strip left out it fails.
TEST(Boundary3dStrips, RebuildFromStripsRecoversTheInteriorBackwards) {
    const i4 code = 28, m = 4, w = m + 1, npml = 10, nz = 24, ny = 22, nx = 26, nt = 500;
    const i4 n1 = nz + 2 * npml, n2 = ny + 2 * npml, n3 = nx + 2 * npml;
    const i4 nzp = nz + npml, nyp = ny + npml, nxp = nx + npml;
    const r4 dx = 10.0f, dt = 0.001f, f0 = 20.0f;
    Array3<r4> vel = volume(n1, n2, n3), kappa = volume(n1, n2, n3), damp = volume(n1, n2, n3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<r4> dv(2000.0f, 3000.0f);
    for (r4& v : vel) v = dv(rng);
    bd::abc_get_damp3d(nx, ny, nz, npml, dx, 2000.0f, damp);
    // Damping is zero throughout the interior, and so is kappa there. The backward run depends on
    // this, since a damped step cannot be reversed by the same recurrence.
    for (i8 i = 0; i < damp.size(); ++i) kappa.data()[i] = damp.data()[i] * dt;
    module_datatype::bcset3d store;
    bd::bc_init_general(store, nz, ny, nx, npml, nt, code);
    ASSERT_EQ(bd::bc_len, w);
    const i4 sz = npml + nz / 2, sy = npml + ny / 3, sx = npml + nx / 2;
    std::vector<r4> src(nt + 1);
    for (i4 it = 1; it <= nt; ++it) {
        // A Ricker pulse delayed by 1.2 / f0 = 0.06 s, so it peaks at step 61 with value 1. Entry
        // 0 of src is unused, which lets the index be the step number.
        const double a = 3.14159265 * f0 * ((it - 1) * dt - 1.2 / f0);
        src[it] = static_cast<r4>((1 - 2 * a * a) * std::exp(-a * a));
    }
    // Listed from late to early because the rebuild meets them in that order. The forward run
    // stores its copies from early to late, so check k is found at kept[kept.size() - 1 - k].
    const std::vector<i4> checks = {450, 300, 120, 40};
    std::vector<Array3<r4>> kept;
    Array3<r4> a = volume(n1, n2, n3), b = volume(n1, n2, n3), c = volume(n1, n2, n3);
    Array3<r4>*prev = &a, *cur = &b, *next = &c;
    const r4 c1t3 = fd::c1t3(code), dtdx = dt / dx;
    for (i4 it = 1; it <= nt; ++it) {
        fd::a3d_abc_kernal_whole(*next, *prev, *cur, vel, kappa, dtdx, c1t3, n1, n2, n3, code);
        (*next)(sz, sy, sx) += src[it];
        bd::savebc3d(*next, nz, ny, nx, nzp, nyp, nxp, npml, bd::time_slice(store.top, it),
                     bd::time_slice(store.bottom, it), bd::time_slice(store.left, it),
                     bd::time_slice(store.right, it), bd::time_slice(store.front, it),
                     bd::time_slice(store.back, it), w);
        if (std::find(checks.begin(), checks.end(), it) != checks.end()) kept.push_back(next->clone());
        // Rotates the three buffers without copying: the newest field becomes cur, and the oldest
        // becomes the target of the next step.
        std::swap(prev, cur);
        std::swap(cur, next);
    }
    // cur = P(nt), prev = P(nt-1).
    const Array3<r4> last = cur->clone(), before = prev->clone();
    auto rebuild = [&](bool skip_front) {
        Array3<r4> q0 = last.clone(), q1 = before.clone(), q = volume(n1, n2, n3);
        Array3<r4>*later = &q0, *now = &q1, *earlier = &q;
        // Stays zero and is loaded in place of the front strip, so the skipped case forces those
        // cells to zero at every step.
        Array3<r4> dummy = volume(nz, w, nx);
        double worst = 0.0;
        std::size_t k = 0;
        // now = P(t-1), later = P(t); earlier becomes P(t-2).
        for (i4 t = nt; t >= 3 && k < checks.size(); --t) {
            // The forward recurrence links P(t), P(t-1) and P(t-2) symmetrically where there is no
            // damping, so exchanging the outer two runs it backwards. The source term of step t
            // therefore enters with the same sign as before.
            fd::a3d_abc_kernal_working(*earlier, *later, *now, vel, kappa, dtdx, c1t3, npml, nzp, nyp, nxp, code);
            (*earlier)(sz, sy, sx) += src[t];
            const i4 s = t - 2;
            // The frame is not rebuilt, so values near the faces cannot be computed from it. The
            // saved cells must replace them before this field serves as input to the next backward
            // step.
            bd::loadbc3d(*earlier, nz, ny, nx, nzp, nyp, nxp, npml, bd::time_slice(std::as_const(store.top), s),
                         bd::time_slice(std::as_const(store.bottom), s), bd::time_slice(std::as_const(store.left), s),
                         bd::time_slice(std::as_const(store.right), s),
                         skip_front ? std::as_const(dummy).view() : bd::time_slice(std::as_const(store.front), s),
                         bd::time_slice(std::as_const(store.back), s), w);
            if (s == checks[k]) {
                double err = 0.0, peak = 0.0;
                const Array3<r4>& want = kept[kept.size() - 1 - k];
                for (i4 x = npml + 1; x <= nxp; ++x)
                    for (i4 y = npml + 1; y <= nyp; ++y)
                        for (i4 z = npml + 1; z <= nzp; ++z) {
                            err = std::max(err, std::abs(double((*earlier)(z, y, x)) - want(z, y, x)));
                            peak = std::max(peak, std::abs(double(want(z, y, x))));
                        }
                // The error is scaled by the largest interior amplitude of the same step, and the
                // worst of the four checks is kept.
                worst = std::max(worst, err / peak);
                ++k;
            }
            std::swap(later, now);
            std::swap(now, earlier);
        }
        EXPECT_EQ(k, checks.size());
        return worst;
    };
    const double good = rebuild(false), skipped = rebuild(true);
    EXPECT_LT(good, 1e-4);
    EXPECT_GT(skipped, 1e-2);
    std::printf("rebuild: worst relative error %.3g, %.3g with the front strip left out\n", good, skipped);
    bd::bc_final_general(store);
}

// ---------------------------------------------------------------------------
// Stores.

TEST(Boundary3dStores, StripWidthAndPaddedSizes) {
    struct Case {
        i4 code, len;
    };
    // The widths agree with (code - 20) / 2 + 1 in integer division: 28 gives 5, 21 gives 1 and 42
    // gives 12.
    for (Case c : {Case{22, 2}, Case{24, 3}, Case{26, 4}, Case{28, 5}, Case{20, 1}, Case{21, 1}, Case{42, 12}}) {
        module_datatype::bcset3d s;
        bd::bc_init_general(s, 3, 2, 4, 2, 2, c.code);
        EXPECT_EQ(bd::bc_len, c.len) << c.code;
        // Strips are sized by the bare interior, with the time step as last extent, while the p_nt
        // arrays include the frame on both sides: 3 + 2 * 2 = 7 in z.
        EXPECT_EQ(s.top.extents(), (std::array<i8, 4>{c.len, 2, 4, 2}));
        EXPECT_EQ(s.left.extents(), (std::array<i8, 4>{3, 2, c.len, 2}));
        EXPECT_EQ(s.front.extents(), (std::array<i8, 4>{3, c.len, 4, 2}));
        EXPECT_EQ(s.p_nt.extents(), (std::array<i8, 3>{7, 6, 8}));
        bd::bc_final_general(s);
        EXPECT_FALSE(s.top.allocated() || s.p_nt_1.allocated());
    }
    // A code below 19 gives empty strips.
    module_datatype::bcset3d e;
    bd::bc_init_general(e, 3, 2, 4, 2, 2, 18);
    EXPECT_EQ(bd::bc_len, 0);
    EXPECT_TRUE(e.top.allocated());
    EXPECT_EQ(e.top.size(), 0);
    bd::bc_final_general(e);

    module_datatype::bc3d bc;
    // The arguments 40 and 5 are two depths. Sets 1 and 2 use the shallow one, 5 + 2 * 10 = 25
    // cells with the frame, and set 3 the full one, 40 + 20 = 60. Code 24 gives strips 3 wide.
    bd::bc_init_sm(bc, 40, 5, 7, 6, 10, 3, 24);
    EXPECT_EQ(bd::nz_pml, 60);
    EXPECT_EQ(bd::nzw_pml, 25);
    EXPECT_EQ(bd::ny_pml, 27);
    EXPECT_EQ(bd::nx_pml, 26);
    for (const auto* s : {&bc.set1, &bc.set2}) {
        EXPECT_EQ(s->p_nt.extents(), (std::array<i8, 3>{25, 27, 26}));
        EXPECT_EQ(s->left.extents(), (std::array<i8, 4>{5, 7, 3, 3}));
    }
    EXPECT_EQ(bc.set3.p_nt_1.extents(), (std::array<i8, 3>{60, 27, 26}));
    EXPECT_EQ(bc.set3.back.extents(), (std::array<i8, 4>{40, 3, 6, 3}));
    bd::bc_final_sm1(bc);
    module_datatype::bc3d_sm2 bc2;
    bd::bc_init_sm2(bc2, 40, 5, 7, 6, 10, 3, 22);
    for (const auto* s : {&bc2.set1, &bc2.set2, &bc2.set3, &bc2.set4})
        EXPECT_EQ(s->p_nt.extents(), (std::array<i8, 3>{25, 27, 26}));
    EXPECT_EQ(bc2.set5.p_nt.extents(), (std::array<i8, 3>{60, 27, 26}));
    bd::bc_final_sm2(bc2);
    // Sets the three full sizes but leaves nzw_pml at the 25 of the call before, so these checks
    // depend on the order of the calls. local_water then sets it to 2 + 2 * 3 = 8.
    bd::local_general(10, 11, 12, 3);
    EXPECT_EQ(bd::nz_pml, 16);
    EXPECT_EQ(bd::ny_pml, 17);
    EXPECT_EQ(bd::nx_pml, 18);
    EXPECT_EQ(bd::nzw_pml, 25);
    bd::local_water(10, 2, 11, 12, 3);
    EXPECT_EQ(bd::nzw_pml, 8);
}

TEST(Boundary3dStores, MemoryCounterReturnsToItsStartAndReleasesAreChecked) {
    // Face arrays of 4.5 and 6 million values: one counter unit each.
    kstr::i8 mem = 7;
    module_datatype::bcset3d s;
    bd::bc_init_general(s, 40, 30, 30, 10, 1000, 28, &mem);
    // Six face arrays add one unit each. The padded wavefields, 60 * 50 * 50 = 150000 values
    // apiece, add nothing. Starting from 7 shows that the counter is adjusted rather than
    // overwritten.
    EXPECT_EQ(mem, 7 + 6);
    bd::bc_final_general(s, &mem);
    EXPECT_EQ(mem, 7);
    module_datatype::bc3d bc;
    bd::bc_init_sm(bc, 8, 3, 4, 5, 2, 6, 26, &mem);
    bd::bc_final_sm(bc, &mem);
    EXPECT_EQ(mem, 7);
    // The set was released just above, so a second release must be refused.
    kstr_test::expect_fatal_naming([&] { bd::bc_final_sm(bc, &mem); }, "not allocated");
}

}  // namespace
