// The padded grid of a gather: what an order code and a frame width make of a
// window, the frame rule and the placement of a point.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "test_support.hpp"

using namespace kstr;
using namespace kstr::frame;

TEST(OrderCodes, MessageListsTheSecondOrderCodes) {
    EXPECT_EQ(stencil::code_list(2), "22, 24, 26 or 28");
    EXPECT_EQ(stencil::code_list(4), "42, 44, 46 or 48");
    EXPECT_EQ(stencil::unsupported_code(30, " by the 2D chain"),
              "FD_ORDER = 30 is not supported by the 2D chain: use 22, 24, 26 or 28");
}

// Hand-counted frames of a 5 x 7 window behind 6 cells.
TEST(Frame2, SizesAndBoxesOfEachCode) {
    struct Case {
        i4 code, M;
        r4 c1t2;
    };
    for (const Case c : {Case{22, 1, -4.0f}, Case{24, 2, -5.0f}, Case{26, 3, -5.4444447f}, Case{28, 4, -5.6944447f},
                         Case{44, 0, 0.0f}}) {
        SCOPED_TRACE(c.code);
        const Frame2 f = make_frame2(5, 7, 6, c.code, true);
        EXPECT_EQ(f.M, c.M);
        EXPECT_EQ(f.bc_len, c.M + 1);
        EXPECT_EQ(f.fs_thick, c.M);
        EXPECT_EQ(f.c1t2, c.c1t2);
        EXPECT_EQ(f.nz_pml, 17);
        EXPECT_EQ(f.nx_pml, 19);
        EXPECT_EQ(f.nzp, 11);
        EXPECT_EQ(f.nxp, 13);
        EXPECT_EQ(f.cells, 17 * 19);
        const Box2 in = f.interior, top = f.damped<Side::top>(), right = f.damped<Side::right>();
        EXPECT_EQ((std::array<i8, 4>{in.z0, in.z1, in.x0, in.x1}), (std::array<i8, 4>{7, 11, 7, 13}));
        EXPECT_EQ((std::array<i8, 4>{top.z0, top.z1, top.x0, top.x1}), (std::array<i8, 4>{1, 6, 1, 19}));
        EXPECT_EQ((std::array<i8, 4>{right.z0, right.z1, right.x0, right.x1}), (std::array<i8, 4>{1, 17, 14, 19}));
    }
    const Frame3 g = make_frame3(5, 3, 7, 6, 44, false);
    EXPECT_EQ(g.ny_pml, 15);
    EXPECT_EQ(g.nyp, 9);
    EXPECT_EQ(g.cells, 17 * 15 * 19);
    EXPECT_EQ(g.fs_thick, 12);  // the 3D reading (44 - 20) / 2
    EXPECT_EQ(make_frame3(5, 3, 7, 6, 26, false).bc_len, 4);
    EXPECT_EQ(make_frame3(5, 3, 7, 6, 26, false).c1t3, -8.166667f);
}

TEST(Frame2, PaddedExtentBeyond32BitsIsRefused) {
    kstr_test::expect_fatal_naming([] { make_frame2(INT_MAX - 3, 10, 2, 22, false); },
                                   "nz_pml: 2147483644 cells framed by 2 on each side give 2147483648");
    kstr_test::expect_fatal_naming([] { make_frame3(10, 10, INT_MAX - 1, 1, 22, false); }, "nx_pml");
    // Each extent fits, their product of about 2^93 cells does not.
    kstr_test::expect_fatal_naming([] { make_frame3(INT_MAX - 4, INT_MAX - 4, INT_MAX - 4, 2, 22, false); },
                                   "padded grid");
    EXPECT_EQ(make_frame2(INT_MAX - 4, 10, 2, 22, false).nz_pml, INT_MAX);
}

// The rule against the two it replaces: npml >= max(2, M) (the frame holds
// the damping profile and the strips) and npml > M (the stencil reaches a
// damped cell).  Only the stricter passes.
TEST(FrameRule, TheStricterOfTheTwoOldRules) {
    struct Case {
        i4 code, npml;
        bool old_profile, old_reach, free_surface;
    };
    const Case cases[] = {
        {22, 2, true, true, false},  {28, 5, true, true, true},   {28, 40, true, true, false},
        {28, 4, true, false, false}, {24, 2, true, false, true},  {26, 3, true, false, true},
        {22, 1, false, false, false}, {22, 0, false, false, false}, {30, 1, false, true, false},
        {30, 2, true, true, false},
    };
    for (const Case& c : cases) {
        const i4 m = stencil::half_width(c.code);
        SCOPED_TRACE(testing::Message() << "FD_ORDER " << c.code << " NPML " << c.npml);
        ASSERT_EQ(c.old_profile, c.npml >= std::max(2, m));
        ASSERT_EQ(c.old_reach, c.npml > m);
        const bool ok = c.old_profile && c.old_reach;
        EXPECT_EQ(least_npml(c.code) <= c.npml, ok);
        if (ok) {
            require_npml("frame", c.npml, c.code);
            // The free surface mirrors fs_thick rows into the frame and reads as many below the surface.
            const Frame2 f = make_frame2(1, 1, c.npml, c.code, c.free_surface);
            EXPECT_GE(f.npml, f.fs_thick);
            EXPECT_LE(f.npml + 1 + f.fs_thick, f.nz_pml);
        } else if (m == 0) {
            kstr_test::expect_fatal_naming([&] { require_npml("frame", c.npml, c.code); },
                                           "frame: NPML = " + std::to_string(c.npml) +
                                               " gives no damping profile: the absorbing frame needs NPML >= 2");
        } else {
            kstr_test::expect_fatal_naming([&] { require_npml("frame", c.npml, c.code); },
                                           "frame: NPML = " + std::to_string(c.npml) +
                                               " is not wider than the half-width " + std::to_string(m) +
                                               " of the FD_ORDER = " + std::to_string(c.code) +
                                               " stencil, which then reaches no damped cell: the absorbing "
                                               "frame needs NPML >= " +
                                               std::to_string(m + 1));
        }
    }
}

// A point maps to npml + trunc(pos/dx) + 1; on the surface row of its column
// it moves one row down; a point beyond the grid stays outside.
TEST(Frame2, PlacementAndTheSurfaceRowRule) {
    const Frame2 f = make_frame2(4, 5, 2, 22, false);  // 8 x 9 cells
    const i4 surf[10] = {0, 3, 3, 3, 4, 4, 4, 3, 3, 3};
    const auto surface = [&](i4 ix) { return surf[ix]; };
    struct Case {
        r4 x, z;
        i4 iz, ix;
        bool inside;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 4, 3, true},     // row 3 is the surface of column 3: one row down
        {20.0f, 0.0f, 3, 5, true},    // column 5's surface is row 4
        {20.0f, 15.0f, 5, 5, true},   // on the surface row 4 of column 5
        {-35.0f, -35.0f, 0, 0, false},  // row and column 0
        {0.0f, 59.0f, 8, 3, true},    // the last row
        {0.0f, 60.0f, 9, 3, false},   // one row past it
        {69.0f, 10.0f, 4, 9, true},   // the last column
        {70.0f, 10.0f, 4, 10, false},
        {0.0f, 1.0e12f, INT_MIN, 3, false},
    };
    const i4 last_row_surface[10] = {0, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " z " << c.z);
        const Cell2 p = f.place(c.x, c.z, 10.0f, surface);
        EXPECT_EQ(p.iz, c.iz);
        EXPECT_EQ(p.ix, c.ix);
        EXPECT_EQ(p.inside, c.inside);
    }
    // A point on a surface at the last row is moved out of the grid.
    const Cell2 p = f.place(0.0f, 55.0f, 10.0f, [&](i4 ix) { return last_row_surface[ix]; });
    EXPECT_EQ(p.iz, 9);
    EXPECT_FALSE(p.inside);
}
