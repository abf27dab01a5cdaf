#include "kstr_base.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kstr {

namespace {
void default_fatal_handler(const std::string&) { std::exit(1); }
fatal_handler current_handler = default_fatal_handler;
}  // namespace

void fatal(std::string_view message) {
    std::cout << message << std::endl;
    std::fflush(stdout);
    current_handler(std::string(message));
    std::exit(1);  // a handler that returns still ends the process
}

fatal_handler set_fatal_handler(fatal_handler h) {
    fatal_handler old = current_handler;
    current_handler = h ? h : default_fatal_handler;
    return old;
}

void throwing_fatal_handler(const std::string& message) { throw fatal_error(message); }

i8 checked_count(const i8* extents, int rank, std::string_view what) {
    i8 c = 1;
    for (int k = 0; k < rank; ++k) {
        const i8 e = extents[k] > 0 ? extents[k] : 0;
        if (__builtin_mul_overflow(c, e, &c)) fatal(std::string(what) + ": element count overflows 64 bits");
    }
    return c;
}

}  // namespace kstr
