// Rotation of wavefield time levels and the snapshot files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_utility.hpp"

namespace {

using kstr::Array2;
using kstr::Array3;
using kstr::r4;
using kstr::View;
namespace mu = module_utility;

// One value in every cell lets a later read of any cell tell which array a view points at.
Array2<r4> filled2(int n1, int n2, r4 v) {
    Array2<r4> a;
    a.allocate(n1, n2);
    a.fill(v);
    return a;
}

TEST(WavefieldLevels, RotationWalksTheThreeArraysWithoutCopying) {
    Array2<r4> p = filled2(4, 6, 3.0f), p0 = filled2(4, 6, 1.0f), p1 = filled2(4, 6, 2.0f);
    // The second field has another shape as well as other values, so a mix-up between the fields
    // would show in the extents.
    Array2<r4> q = filled2(5, 2, 30.0f), q0 = filled2(5, 2, 10.0f), q1 = filled2(5, 2, 20.0f);
    View<r4, 2> pp, pp0, pp1, pq, pq0, pq1;
    // Each array is followed by the view that is pointed at its storage. The views own nothing, so
    // the arrays must outlive them.
    mu::wf2d_assign_2(p, pp, p0, pp0, p1, pp1, q, pq, q0, pq0, q1, pq1);
    EXPECT_EQ(pp.p, p.data());
    EXPECT_EQ(pp0.p, p0.data());
    EXPECT_EQ(pq1.p, q1.data());
    EXPECT_EQ(pp.n, (std::array<kstr::i8, 2>{4, 6}));
    EXPECT_EQ(pq.n, (std::array<kstr::i8, 2>{5, 2}));
    // Each step: previous <- current, current <- new, new <- old previous.
    const r4* prev[] = {p0.data(), p1.data(), p.data()};
    // The table lists the arrays in the order in which the previous level visits them. After step
    // 1 the previous view is on p1, the current one on p and the new one on p0, which are entries
    // 1, 2 and 0.
    for (int step = 1; step <= 6; ++step) {
        // The order here is previous, current, new for each field, whereas the assignment above
        // took the new level first.
        mu::wf2d_refresh_2(pp0, pp1, pp, pq0, pq1, pq);
        EXPECT_EQ(pp0.p, prev[step % 3]);
        EXPECT_EQ(pp1.p, prev[(step + 1) % 3]);
        EXPECT_EQ(pp.p, prev[(step + 2) % 3]);
        EXPECT_EQ(pp.n, (std::array<kstr::i8, 2>{4, 6}));
        // The second field rotates on its own arrays.
        EXPECT_TRUE(pq0.p == q0.data() || pq0.p == q1.data() || pq0.p == q.data());
    }
    // Three rotations bring every view back; the contents never change.
    EXPECT_EQ(pp0.p, p0.data());
    // Six steps are two full cycles, so the second field must be home again too.
    EXPECT_EQ(pq0.p, q0.data());
    EXPECT_EQ(pq(1, 1), 30.0f);
    EXPECT_EQ(p0(4, 6), 1.0f);
    EXPECT_EQ(q1(5, 2), 20.0f);
}

TEST(WavefieldLevels, EveryMemberHandlesItsFieldsIndependently) {
    // Five fields, one rotation each in one call; field k starts from arrays
    // holding 10 k + level.
    std::vector<Array3<r4>> a(15);
    // Views 3k, 3k+1 and 3k+2 belong to field k and start as its previous, current and new level.
    // Array 4, for example, is the current level of field 1 and holds 11.
    std::vector<View<r4, 3>> v(15);
    for (int i = 0; i < 15; ++i) {
        a[i].allocate(2, 3, 4);
        a[i].fill(static_cast<r4>(10 * (i / 3) + i % 3));
    }
    mu::wf3d_assign_5(a[0], v[0], a[1], v[1], a[2], v[2], a[3], v[3], a[4], v[4], a[5], v[5], a[6], v[6], a[7],
                      v[7], a[8], v[8], a[9], v[9], a[10], v[10], a[11], v[11], a[12], v[12], a[13], v[13], a[14],
                      v[14]);
    mu::wf3d_refresh_5(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                       v[14]);
    for (int k = 0; k < 5; ++k) {
        // After one rotation field 2 reads 21, 22, 20 through its three views: the levels have
        // moved on by one place and the old previous one is last.
        EXPECT_EQ(v[3 * k](1, 1, 1), 10 * k + 1);
        EXPECT_EQ(v[3 * k + 1](2, 3, 4), 10 * k + 2);
        EXPECT_EQ(v[3 * k + 2](1, 2, 3), 10 * k + 0);
    }
    // Two more rotations complete the cycle for field 0 only. Field 1 must stay one step on, with
    // its first view still on array 4.
    mu::wf3d_refresh_1(v[0], v[1], v[2]);
    mu::wf3d_refresh_1(v[0], v[1], v[2]);
    EXPECT_EQ(v[0].p, a[0].data());
    EXPECT_EQ(v[3].p, a[4].data());
    EXPECT_EQ(v[0].n, (std::array<kstr::i8, 3>{2, 3, 4}));
    // The single-field 2D pair.
    Array2<r4> x = filled2(2, 2, 0.0f), y = x.clone(), z = x.clone();
    View<r4, 2> vx, vy, vz;
    mu::wf2d_assign_1(x, vx, y, vy, z, vz);
    mu::wf2d_refresh_1(vx, vy, vz);
    // The three arrays hold equal zeros, so only the addresses can tell them apart.
    EXPECT_EQ(vx.p, y.data());
    EXPECT_EQ(vy.p, z.data());
    EXPECT_EQ(vz.p, x.data());
}

// ---------------------------------------------------------------------------
// Snapshots.

std::vector<r4> read_floats(const std::string& name) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream f(name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<r4> v(bytes.size() / sizeof(r4));
    // The data pointers of empty vectors may be null, which memcpy does not accept even for zero
    // bytes.
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(r4));
    // The division above drops a partial value at the end; this check reports it as a failure.
    EXPECT_EQ(bytes.size() % sizeof(r4), 0u);
    return v;
}

// GoogleTest builds a new fixture for each test, so the list of files starts empty, and TearDown
// runs even when an ASSERT has ended the test early.
class Snapshots : public ::testing::Test {
protected:
    // The result is a file name prefix rather than a directory, such as snap_FileNames_ under the
    // temporary directory. The name of the running test keeps the files of different tests apart.
    std::string dir() const {
        return ::testing::TempDir() + "snap_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
    }
    void TearDown() override {
        for (const auto& f : files) std::remove(f.c_str());
    }
    // Returning the name lets the call be wrapped around the argument of a read, so the file is
    // registered for removal before anything can fail.
    std::string track(const std::string& f) {
        files.push_back(f);
        return f;
    }
    std::vector<std::string> files;
};

TEST_F(Snapshots, FileNames) {
    EXPECT_EQ(mu::snapshot_name("p_", 101), "p_101.bin");
    EXPECT_EQ(mu::snapshot_name("p_", 0), "p_0.bin");
    // The prefix is cut at its first blank, so the x_ behind it is lost.
    EXPECT_EQ(mu::snapshot_name("snap x_", 7), "snap7.bin");
    // A negative number leaves no digits in the name.
    EXPECT_EQ(mu::snapshot_name("p_", -3), "p_.bin");
}

TEST_F(Snapshots, WholeAndFramelessGridsInColumnMajorOrder) {
    const std::string pre = dir() + "p_";
    // 2D frameless: 140 x 240 without 20 cells -> 100 x 200, (21, 21) first.
    Array2<r4> p;
    p.allocate(140, 240);
    // Rows stay below 1000, so each cell has its own value, and the largest, 240140, is still
    // exact in a 32-bit float.
    for (int ix = 1; ix <= 240; ++ix)
        for (int iz = 1; iz <= 140; ++iz) p(iz, ix) = static_cast<r4>(iz + 1000 * ix);
    mu::snapshot2d_wo_bc(pre, p, 5, 140, 240, 20);
    const auto f5 = read_floats(track(pre + "5.bin"));
    ASSERT_EQ(f5.size(), 100u * 200u);
    EXPECT_EQ(f5[0], p(21, 21));
    EXPECT_EQ(f5[1], p(22, 21));
    // Rows run fastest: entry 99 is the last kept row of column 21, and entry 100 starts column
    // 22.
    EXPECT_EQ(f5[99], p(120, 21));
    EXPECT_EQ(f5[100], p(21, 22));
    EXPECT_EQ(f5.back(), p(120, 220));
    // 2D whole, leading part of a larger array.
    mu::snapshot2d_wi_bc(pre, p, 6, 140, 240);
    const auto f6 = read_floats(track(pre + "6.bin"));
    ASSERT_EQ(f6.size(), 140u * 240u);
    EXPECT_EQ(0, std::memcmp(f6.data(), p.data(), f6.size() * sizeof(r4)));

    // 3D whole: 60 x 50 x 80 -> 960000 bytes; frameless from a strided view.
    Array3<r4> q;
    q.allocate(60, 50, 80);
    for (int i = 0; i < q.size(); ++i) q.data()[i] = static_cast<r4>(i);
    mu::snapshot3d_wi_bc(pre, q, 101, 60, 50, 80);
    const auto f101 = read_floats(track(pre + "101.bin"));
    EXPECT_EQ(f101.size() * sizeof(r4), 960000u);
    // The offset is zero-based while the indices start at 1: three full planes, two full columns
    // and seven rows lead to (8, 3, 4).
    EXPECT_EQ(f101[60 * 50 * 3 + 60 * 2 + 7], q(8, 3, 4));
    mu::snapshot3d_wo_bc(pre, q, 7, 60, 50, 80, 5);
    const auto f7 = read_floats(track(pre + "7.bin"));
    // Five cells go from both ends of each axis, so 60 x 50 x 80 becomes 50 x 40 x 70, running
    // from (6, 6, 6) to (55, 45, 75).
    ASSERT_EQ(f7.size(), 50u * 40u * 70u);
    EXPECT_EQ(f7[0], q(6, 6, 6));
    EXPECT_EQ(f7[50], q(6, 7, 6));
    EXPECT_EQ(f7[50 * 40], q(6, 6, 7));
    EXPECT_EQ(f7.back(), q(55, 45, 75));
}

TEST_F(Snapshots, ReplacedEmptyAndRefused) {
    const std::string pre = dir() + "p_";
    Array2<r4> a = filled2(6, 5, 1.0f), b = filled2(6, 5, 2.0f);
    mu::snapshot2d_wi_bc(pre, a, 3, 6, 5);
    // The same number gives the same file name. The second grid must replace the first, so 30
    // values are expected and not 60.
    mu::snapshot2d_wi_bc(pre, b, 3, 6, 5);
    const auto f = read_floats(track(pre + "3.bin"));
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(f[29], 2.0f);
    // A frame that leaves nothing gives an empty file.
    mu::snapshot2d_wo_bc(pre, a, 4, 6, 5, 3);
    EXPECT_TRUE(read_floats(track(pre + "4.bin")).empty());
    // Asking for more cells than the grid holds, or a place that cannot be
    // written, is fatal and names the file.
    EXPECT_THROW(mu::snapshot2d_wi_bc(pre, a, 8, 7, 5), kstr::fatal_error);
    try {
        // A try block is used instead of EXPECT_THROW because the message has to be inspected as
        // well.
        mu::snapshot2d_wi_bc(dir() + "no/such/dir/p_", a, 9, 6, 5);
        ADD_FAILURE() << "unwritable file accepted";
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/dir/p_9.bin"), std::string::npos);
    }
}

}  // namespace
