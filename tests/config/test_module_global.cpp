// Run globals: the clock reading and the command-line layer.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

#include "module_global.hpp"

// Checks the run-wide clock strings and the stored command line through the calls that set them.
// read_clock fills date and time_now, which are then read back as text and compared with the local
// calendar. set_command_line takes an argc/argv pair, and the count and the indexed lookup answer
// from it. This state is global, so the command-line test ends by storing an empty one.
TEST(Clock, DateAndTimeOfDayLayout) {
    // Two readings bracket the call, so the date may match either day if midnight falls between
    // them.
    const std::time_t before = std::time(nullptr);
    module_global::read_clock();
    const std::time_t after = std::time(nullptr);
    const std::string d(module_global::date.view()), t(module_global::time_now.view());
    ASSERT_EQ(d.size(), 8u);
    ASSERT_EQ(t.size(), 10u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[i]))) << d;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(i == 6 ? t[i] == '.' : std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    // The date agrees with the local calendar at one of the two instants.
    auto ymd = [](std::time_t x) {
        std::tm tm{};
        localtime_r(&x, &tm);
        char b[16];
        std::strftime(b, sizeof b, "%Y%m%d", &tm);
        return std::string(b);
    };
    EXPECT_TRUE(d == ymd(before) || d == ymd(after)) << d;
    EXPECT_LT(std::stoi(t.substr(0, 2)), 24);
    EXPECT_LT(std::stoi(t.substr(2, 2)), 60);
}

TEST(CommandLine, ArgumentsWithoutTheProgramName) {
    std::string a0 = "prog", a1 = "par=x", a2 = "";
    char* argv[] = {a0.data(), a1.data(), a2.data()};
    module_global::set_command_line(3, argv);
    EXPECT_EQ(module_global::command_argument_count(), 2);
    EXPECT_EQ(module_global::command_argument(1), "par=x");
    EXPECT_EQ(module_global::command_argument(2), "");
    // Index 0 and an index past the count both give empty text, just like the genuinely empty
    // second argument.
    EXPECT_EQ(module_global::command_argument(0), "");
    EXPECT_EQ(module_global::command_argument(3), "");
    module_global::set_command_line(0, nullptr);
    EXPECT_EQ(module_global::command_argument_count(), 0);
}
