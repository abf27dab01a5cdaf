/*
 * Keeps run-wide text values and a private copy of the command line. set_command_line fills that
 * copy, so the two accessors report zero arguments and empty text until it has run.
 */
#include "module_global.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace module_global {

kstr::str400 parfile;
kstr::Text<8> date;
kstr::Text<10> time_now;

namespace {
std::vector<std::string> arguments;
}

void read_clock() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so both describe one instant; an epoch count of
    // 1700000000123 ms leaves 123.
    const long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char d[48], h[64];
    std::snprintf(d, sizeof d, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(h, sizeof h, "%02d%02d%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    date = d;
    time_now = h;
}

void set_command_line(int argc, char** argv) {
    arguments.clear();
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
}

int command_argument_count() { return static_cast<int>(arguments.size()); }

// The view points into `arguments`, so a later set_command_line call invalidates it.
std::string_view command_argument(int i) {
    if (i < 1 || i > command_argument_count()) return {};
    return arguments[static_cast<std::size_t>(i - 1)];
}

}  // namespace module_global
