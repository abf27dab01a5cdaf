#include "kstr_base.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

namespace {
constexpr std::size_t kSmallAlign = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
std::size_t align_of_block(std::size_t bytes) { return bytes >= kHugeFrom ? kHugePage : kSmallAlign; }
}  // namespace

void* allocate_zeroed(std::size_t bytes) {
    const std::size_t a = align_of_block(bytes);
    if (bytes > SIZE_MAX - a) return nullptr;
    const std::size_t rounded = (bytes + a - 1) / a * a;
    void* p = ::operator new(rounded, std::align_val_t(a), std::nothrow);
    if (!p) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (a == kHugePage) (void)madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
    std::memset(p, 0, bytes);
    return p;
}

void release_zeroed(void* p, std::size_t bytes) noexcept {
    ::operator delete(p, std::align_val_t(align_of_block(bytes)));
}

}  // namespace kstr
