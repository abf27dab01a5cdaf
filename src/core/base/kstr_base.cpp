/*
 * Ends the run on errors through a replaceable handler, and hands out and takes back zeroed,
 * aligned memory. A failed allocation is described by allocation_failed from its extents, its byte
 * count and the alloc_scope notes open on the thread, and then goes to fatal. That prints the
 * message, calls the handler and exits if the handler returns, so a handler that throws is the way
 * to get control back. The handler is shared by the whole process without a lock, while the chain
 * of scopes belongs to one thread. A block must be released with the byte count it was requested
 * with, because that count alone selects how it is freed.
 */
#include "kstr_base.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void append_text(std::string& out, double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    out += b;
}

i8 checked_count(const i8* extents, int rank, std::string_view what) {
    i8 c = 1;
    for (int k = 0; k < rank; ++k) {
        // A negative extent counts as zero. Factors are multiplied in order, so 2^40 by 2^40 by 0
        // is still fatal: the first product already overflows.
        const i8 e = extents[k] > 0 ? extents[k] : 0;
        if (__builtin_mul_overflow(c, e, &c)) fatal(std::string(what) + ": element count overflows 64 bits");
    }
    return c;
}

namespace {
thread_local const alloc_scope* innermost_scope = nullptr;

// 4000000000 bytes -> "3.73 GiB": three significant digits in the largest
// binary unit that leaves a value of at least 1.
std::string binary_size(i8 bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024.0 && u < 6) {
        v /= 1024.0;
        ++u;
    }
    char b[48];
    // The limits sit where rounding would add a digit: 9.996 would print as 10.00 with two
    // decimals, so it gets one and prints as 10.0.
    if (u == 0) std::snprintf(b, sizeof b, "%lld bytes", static_cast<long long>(bytes));
    else std::snprintf(b, sizeof b, v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return b;
}
}  // namespace

// The outer scope is saved before this one becomes the innermost, so scopes must end in reverse
// order on the thread that opened them.
alloc_scope::alloc_scope(std::in_place_t, std::string what) : what_(std::move(what)), outer_(innermost_scope) {
    innermost_scope = this;
}

alloc_scope::~alloc_scope() { innermost_scope = outer_; }

std::string alloc_scope::context() {
    std::string out;
    for (const alloc_scope* s = innermost_scope; s; s = s->outer_) {
        if (s->what_.empty()) continue;
        if (!out.empty()) out += "; ";
        out += s->what_;
    }
    return out;
}

void allocation_failed(std::string_view why, const i8* extents, int rank, std::size_t element_bytes,
                       bool bytes_overflow) {
    std::string m = text("ERROR: array allocation failed: ", why, " for ");
    for (int k = 0; k < rank; ++k) m += text(k ? " by " : "", extents[k]);
    // The first extent is read even if rank is 0, so callers must pass at least one.
    m += text(rank > 1 ? " elements" : (extents[0] == 1 ? " element" : " elements"), " of ", element_bytes,
              " bytes");
    i8 bytes = 1;
    for (int k = 0; k < rank && !bytes_overflow; ++k)
        bytes_overflow = __builtin_mul_overflow(bytes, extents[k], &bytes);
    if (!bytes_overflow) bytes_overflow = __builtin_mul_overflow(bytes, static_cast<i8>(element_bytes), &bytes);
    if (bytes_overflow) m += ", a byte count beyond 64 bits";
    else m += text(", ", bytes, " bytes (", binary_size(bytes), ")");
    const std::string where = alloc_scope::context();
    if (!where.empty()) m += text(": ", where);
    fatal(m);
}

namespace {
constexpr std::size_t kSmallAlign = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
std::size_t align_of_block(std::size_t bytes) { return bytes >= kHugeFrom ? kHugePage : kSmallAlign; }
}  // namespace

#if defined(__linux__)
// A large block is mapped anonymously: the kernel hands out zero pages, so
// nothing is written here and each page is first touched (faulted, zeroed and
// placed on its thread's memory node) by the threaded sweep that uses it.
namespace {
void* map_zeroed(std::size_t rounded) {
    // Over-map by one huge page, then trim the ends so the block is 2 MB aligned.
    const std::size_t span = rounded + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    // For a 4 MB block mapped at 3 MB, span is 6 MB and start is 4 MB, leaving a head of 1 MB and
    // a tail of 1 MB. Either may be zero, and munmap rejects a zero length, hence the tests below.
    const std::size_t head = start - base, tail = span - head - rounded;
    if (head) (void)munmap(raw, head);
    if (tail) (void)munmap(reinterpret_cast<void*>(start + rounded), tail);
    void* p = reinterpret_cast<void*>(start);
#if defined(MADV_HUGEPAGE)
    (void)madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
    return p;
}
}  // namespace
#endif

void* allocate_zeroed(std::size_t bytes) {
    const std::size_t a = align_of_block(bytes);
    // Leaves room for rounding up by less than one alignment and for the extra huge page that
    // map_zeroed adds.
    if (bytes > SIZE_MAX - 2 * a) return nullptr;
    const std::size_t rounded = (bytes + a - 1) / a * a;
#if defined(__linux__)
    if (a == kHugePage) return map_zeroed(rounded);
#endif
    void* p = ::operator new(rounded, std::align_val_t(a), std::nothrow);
    if (!p) return nullptr;
    std::memset(p, 0, bytes);
    return p;
}

void release_zeroed(void* p, std::size_t bytes) noexcept {
    const std::size_t a = align_of_block(bytes);
#if defined(__linux__)
    if (a == kHugePage) {
        (void)munmap(p, (bytes + a - 1) / a * a);
        return;
    }
#endif
    ::operator delete(p, std::align_val_t(a));
}

}  // namespace kstr
