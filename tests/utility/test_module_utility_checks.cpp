// Run checks before the work starts (stability limits, bad cells, output
// directories) and the whole-grid write under a temporary name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "module_utility.hpp"

using kstr::i4;
using kstr::r4;
namespace fs = std::filesystem;

namespace {

// The interior limits of the second-order-in-time codes, from the von Neumann
// analysis of each weight set worked by hand: 1/sqrt(2), sqrt(3/8),
// 1/sqrt(3.0222), 1/sqrt(3.2508).
TEST(RunChecks, CourantLimitOfEachOrder) {
    const struct {
        i4 code;
        double limit;
    } cases[] = {{22, 0.70711}, {24, 0.61237}, {26, 0.57522}, {28, 0.55463}, {42, 0.0}, {20, 0.0}, {30, 0.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(module_utility::courant_limit_2d(c.code), c.limit, 5e-5) << "FD_ORDER=" << c.code;
}

// The first failing cell in column-major order, with and without the
// positivity requirement.
TEST(RunChecks, FirstBadCell) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN(), inf = std::numeric_limits<r4>::infinity();
    const struct {
        const char* what;
        i4 bad_row, bad_col;  // 0: none
        r4 value;
        bool positive;
        bool found;
    } cases[] = {
        {"all good", 0, 0, 0.0f, true, false},      {"NaN", 3, 2, nan, false, true},
        {"infinity", 1, 4, -inf, false, true},      {"zero, positive asked", 2, 3, 0.0f, true, true},
        {"zero allowed", 2, 3, 0.0f, false, false}, {"negative", 4, 1, -1.0f, true, true},
    };
    for (const auto& c : cases) {
        kstr::Array2<r4> a;
        a.allocate(4, 5);
        a.fill(1500.0f);
        if (c.bad_row) a(c.bad_row, c.bad_col) = c.value;
        if (c.bad_row && c.found) a(4, 5) = nan;  // a later bad cell is not the one named
        i4 row = -1, col = -1;
        EXPECT_EQ(module_utility::first_bad_cell_2d(a, 4, 5, c.positive, row, col), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(row, c.bad_row) << c.what;
            EXPECT_EQ(col, c.bad_col) << c.what;
        }
    }
}

TEST(RunChecks, OutputDirectoryMustExistAndAcceptFiles) {
    const fs::path base = kstr_test::temp_path("utility_", "dirs");
    fs::remove_all(base);
    fs::create_directories(base / "out");
    kstr_test::spit((base / "plain").string(), "x");
    module_utility::require_output_directory("IMAGE_FILE", (base / "out" / "img.bin").string());
    module_utility::require_output_directory("PRE_ILLUM_OUT", (base / "out" / "illum_").string());
    EXPECT_TRUE(fs::is_empty(base / "out")) << "the probe file is removed";
    kstr_test::expect_fatal_naming(
        [&] { module_utility::require_output_directory("IMAGE_FILE", (base / "none" / "img.bin").string()); },
        "IMAGE_FILE=" + (base / "none" / "img.bin").string() + ": the directory " + (base / "none").string() +
            " does not exist",
        "missing directory");
    kstr_test::expect_fatal_naming(
        [&] { module_utility::require_output_directory("LOG_FILE", (base / "plain" / "log").string()); },
        "LOG_FILE=", "a file in the place of the directory");
    // Permissions do not stop root; a directory without write permission is
    // only refused for other users.
    if (::geteuid() != 0) {
        fs::create_directories(base / "ro");
        fs::permissions(base / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        kstr_test::expect_fatal_naming(
            [&] { module_utility::require_output_directory("IMAGE_FILE", (base / "ro" / "img.bin").string()); },
            "does not accept new files", "read-only directory");
        fs::permissions(base / "ro", fs::perms::owner_all);
    }
    fs::remove_all(base);
}

// The grid arrives whole under the final name, replacing an older file, and
// no temporary file stays; a failed write leaves the older file untouched.
TEST(RunChecks, RenamedWriteReplacesOnlyWhenComplete) {
    const std::string name = kstr_test::temp_path("utility_", "img.bin");
    kstr_test::spit(name, std::string(12, 'o'));
    kstr::Array2<r4> a;
    a.allocate(3, 4);
    for (kstr::i8 k = 0; k < a.size(); ++k) a.data()[k] = 0.25f * static_cast<r4>(k) - 1.0f;
    module_utility::write_binfile_r4_2d_renamed(name, a, 3, 4);
    const std::string bytes = kstr_test::slurp(name);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), a.data(), 48));
    EXPECT_FALSE(fs::exists(name + ".partial"));
    std::remove(name.c_str());

    // The temporary name is taken by a directory: the write fails and the
    // older file stays as it was.
    kstr_test::spit(name, "older");
    fs::create_directories(name + ".partial");
    kstr_test::expect_fatal_naming([&] { module_utility::write_binfile_r4_2d_renamed(name, a, 3, 4); },
                                   name + ".partial", "temporary name taken");
    EXPECT_EQ(kstr_test::slurp(name), "older");
    fs::remove_all(name + ".partial");
    std::remove(name.c_str());
}

}  // namespace
