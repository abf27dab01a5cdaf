// Helpers shared by the tests: fixtures beside the sources, per-test temporary
// names (in the process's own scratch directory), whole-file reads and writes, expected fatal errors.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kstr_base.hpp"

namespace kstr_test {

// tests/data/<dir>/<file>, found from the including test's source path
// (__FILE__; relative to the directory the compiler ran in where the build
// passed it so).
inline std::string fixture_path(const std::string& test_source, const std::string& dir, const std::string& file) {
    std::string src = test_source;
#ifdef KSTR_TEST_COMPILE_DIR
    if (!src.empty() && src[0] != '/') src = std::string(KSTR_TEST_COMPILE_DIR) + "/" + src;
#endif
    return src.substr(0, src.rfind('/')) + "/data/" + dir + "/" + file;
}

// A temporary file name unique to the running test, in the process's scratch
// directory (scratch.hpp; the names of parameterised tests hold '/').
inline std::string temp_path(const std::string& prefix, const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + info->test_suite_name() + "_" + info->name() + "_" + tag;
    for (char& c : name)
        if (c == '/') c = '_';
    return ::testing::TempDir() + name;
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

// f must end the run with a message containing `name`.  Fatal errors throw
// while f runs (also where the test main installed another handler).
inline void expect_fatal_naming(const std::function<void()>& f, const std::string& name,
                                const std::string& label = "") {
    const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    try {
        f();
        ADD_FAILURE() << label << ": no fatal error; expected one naming " << name;
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << label << ": message '" << e.what() << "'";
    }
    kstr::set_fatal_handler(old);
}

// The message of the fatal error f ends the run with, "" when it runs through
// (the test main's handler throws).
inline std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const kstr::fatal_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace kstr_test
