// Per-gather illumination and prestack image files: names built from the
// gather id and window columns, written only when their switches say so,
// holding exactly the grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_utility.hpp"

using kstr::i4;
using kstr::r4;

namespace {

// TempDir supplies the trailing separator, so callers append a file name or prefix directly to the
// result.
std::string dir() { return ::testing::TempDir(); }

// Bytes of a file, or nothing when it does not exist.
bool read_file(const std::string& name, std::vector<char>& bytes) {
    std::ifstream f(name, std::ios::binary);
    // A file that cannot be opened counts as absent. The buffer then keeps its former content, so
    // the return value has to be tested first.
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Cell k in storage order holds 0.5k - 3, so a 4 x 3 grid runs from -3.0 to 2.5. No value repeats
// and each is exact in binary, so a shifted or reordered write shows up in a byte comparison.
kstr::Array2<r4> grid(i4 e1, i4 e2) {
    kstr::Array2<r4> a;
    a.allocate(e1, e2);
    for (kstr::i8 k = 0; k < a.size(); ++k) a.data()[k] = 0.5f * static_cast<r4>(k) - 3.0f;
    return a;
}

bool holds_grid(const std::string& name, const kstr::Array2<r4>& a) {
    std::vector<char> bytes;
    // The size is compared first because std::equal takes its length from the file alone. It also
    // rejects leftovers: a 5 x 2 grid must give exactly 40 bytes.
    if (!read_file(name, bytes) || bytes.size() != static_cast<std::size_t>(a.size()) * 4) return false;
    return std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(a.data()));
}

TEST(GatherOutput, Illum2dNamesAndSwitches) {
    struct Case {
        bool isillum, issave;
        i4 id, ix1, ix2;
        const char* name;
    };
    const Case cases[] = {
        {true, true, 7, 3, 118, "illum_7_ix_3_118.bin"},
        {true, true, 7, -5, 118, "illum_7_ix__118.bin"},  // a negative column gives no digits
        {true, true, 0, 0, 12, "illum_0_ix_0_12.bin"},
        {false, true, 8, 3, 118, "illum_8_ix_3_118.bin"},  // not written
        {true, false, 9, 3, 118, "illum_9_ix_3_118.bin"},  // not written
    };
    const kstr::Array2<r4> a = grid(4, 3);
    for (const Case& c : cases) {
        const std::string name = dir() + c.name;
        // A file left by an earlier run would make a row that must not write fail, or hide a
        // missing write.
        std::remove(name.c_str());
        module_utility::output_illum_2d(c.isillum, c.issave, dir() + "illum_", c.id, a, c.ix1, c.ix2, 4, 3);
        std::vector<char> bytes;
        if (c.isillum && c.issave)
            EXPECT_TRUE(holds_grid(name, a)) << c.name;
        else
            EXPECT_FALSE(read_file(name, bytes)) << c.name;
        std::remove(name.c_str());
    }
}

TEST(GatherOutput, Prestack2dNameCarriesNoWindowAndReplacesAnOlderFile) {
    const std::string name = dir() + "img_illum_7.bin";
    {
        // The inner scope closes the stream, so the 1000 old bytes are on disk before the call.
        // They outnumber the 40 new ones, so overwriting without truncation would be noticed.
        std::ofstream f(name, std::ios::binary);
        f << std::string(1000, 'x');
    }
    const kstr::Array2<r4> a = grid(5, 2);
    // The columns 3 and 118 are passed, yet the expected name ends right after the gather id.
    module_utility::output_prestack_image_2d(true, dir() + "img_illum_", 7, a, 3, 118, 5, 2);
    EXPECT_TRUE(holds_grid(name, a));
    // With the file gone, only a write by the switched-off call could bring it back.
    std::remove(name.c_str());
    module_utility::output_prestack_image_2d(false, dir() + "img_illum_", 7, a, 3, 118, 5, 2);
    std::vector<char> bytes;
    EXPECT_FALSE(read_file(name, bytes));
}

TEST(GatherOutput, ThreeDimensionalNamesJoinTheYPairByIyTwice) {
    kstr::Array3<r4> a;
    a.allocate(2, 3, 2);
    for (kstr::i8 k = 0; k < a.size(); ++k) a.data()[k] = static_cast<r4>(k);
    // The x pair 1, 9 follows a single ix, while the y pair 2, 6 repeats iy before its second
    // number.
    const std::string illum = dir() + "il_4_ix_1_9_iy_2_iy_6.bin", img = dir() + "im_4_ix_1_9_iy_2_iy_6.bin";
    module_utility::output_illum_3d(true, true, dir() + "il_", 4, a, 1, 9, 2, 6, 2, 3, 2);
    module_utility::output_prestack_image_3d(true, dir() + "im_", 4, a, 1, 9, 2, 6, 2, 3, 2);
    for (const std::string& name : {illum, img}) {
        std::vector<char> bytes;
        ASSERT_TRUE(read_file(name, bytes)) << name;
        // 2 x 3 x 2 cells of 4 bytes.
        ASSERT_EQ(bytes.size(), 48u);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(a.data())));
        std::remove(name.c_str());
    }
    // The loop has already removed the first illumination file, so its absence afterwards shows
    // that this call wrote nothing.
    module_utility::output_illum_3d(false, true, dir() + "il_", 4, a, 1, 9, 2, 6, 2, 3, 2);
    std::vector<char> bytes;
    EXPECT_FALSE(read_file(illum, bytes));
}

}  // namespace
