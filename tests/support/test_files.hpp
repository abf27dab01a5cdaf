// File helpers shared by the tests: fixtures beside the sources, per-test
// temporary names, whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kstr_test {

// tests/data/<dir>/<file>, found from the including test's source path.
inline std::string fixture_path(const std::string& test_source, const std::string& dir, const std::string& file) {
    return test_source.substr(0, test_source.rfind('/')) + "/data/" + dir + "/" + file;
}

// A temporary file name unique to the running test.
inline std::string temp_path(const std::string& prefix, const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + prefix + info->test_suite_name() + "_" + info->name() + "_" + tag;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kstr_test
