// Golden results: the bytes of computed arrays hashed bit for bit.  A table of
// cases holds the hashes; a case whose hash moved prints its new value in the
// table's form, so a change meant to alter the numbers updates the table in
// the same commit, with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>

#include "kstr_base.hpp"

namespace kstr_test {

// FNV-1a over the bytes of n elements.
template <class T>
std::uint64_t fnv1a(const T* p, kstr::i8 n, std::uint64_t h = 1469598103934665603ull) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (kstr::i8 k = 0; k < n * static_cast<kstr::i8>(sizeof(T)); ++k) h = (h ^ b[k]) * 1099511628211ull;
    return h;
}

// FNV-1a over the bytes of an array (kstr::Array or a contiguous container).
template <class A>
std::uint64_t fnv1a(const A& a) {
    return fnv1a(a.data(), static_cast<kstr::i8>(a.size()));
}

// One hash of several arrays, each folded in turn.
template <class... A>
std::uint64_t fnv1a_all(const A&... a) {
    std::uint64_t h = 1469598103934665603ull;
    ((h = fnv1a(a.data(), static_cast<kstr::i8>(a.size()), h)), ...);
    return h;
}

// Hash of a result that must be finite and not all zero (a golden of zeros
// proves nothing).
template <class A>
std::uint64_t result_hash(const A& a, const char* what) {
    bool finite = true, nonzero = false;
    for (kstr::i8 i = 0; i < static_cast<kstr::i8>(a.size()); ++i) {
        finite &= std::isfinite(a.data()[i]);
        nonzero |= a.data()[i] != 0;
    }
    EXPECT_TRUE(finite && nonzero) << what << ": a golden result must be finite and not all zero";
    return fnv1a(a);
}

inline void expect_hash(const char* what, std::uint64_t got, std::uint64_t want) {
    if (got != want) std::printf("    {\"%s\", 0x%016llxull},\n", what, static_cast<unsigned long long>(got));
    EXPECT_EQ(got, want) << what;
}

// A row of a golden table: what it runs, the run (returning its hash), and
// the hash it must give.
struct GoldenCase {
    const char* what;
    std::function<std::uint64_t()> run;
    std::uint64_t hash;
};

}  // namespace kstr_test
