// Helpers of the geometry tests: little-endian bytes built by hand, records
// of any family filled with values that survive the text form, and member by
// member comparison.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kstr_base.hpp"
#include "test_support.hpp"

namespace acq_test {

using kstr::i4;
using kstr::r4;

// Little-endian record bytes built by hand.
struct le {
    std::string b;
    le& i(i4 v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff));
        return *this;
    }
    le& f(r4 v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return i(static_cast<i4>(u));
    }
    le& zero(int n = 1) {
        b.append(static_cast<std::size_t>(4 * n), '\0');
        return *this;
    }
};

template <class T, int R>
void expect_same_array(const kstr::Array<T, R>& a, const kstr::Array<T, R>& b, const std::string& what) {
    ASSERT_EQ(a.allocated(), b.allocated()) << what;
    for (int d = 1; d <= R; ++d) ASSERT_EQ(a.size(d), b.size(d)) << what << " axis " << d;
    if (a.size() > 0)
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(T))) << what;
}

// Every listed member of a equals that of b (arrays: shape and bits).
template <class R, class... M>
void expect_members(const R& a, const R& b, M... m) {
    int k = 0;
    const auto one = [&](auto p) {
        ++k;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a.*p)>, i4>) EXPECT_EQ(a.*p, b.*p) << "member " << k;
        else expect_same_array(a.*p, b.*p, "member " + std::to_string(k));
    };
    (one(m), ...);
}

// Values that a text field of `decimals` decimals (and its width) holds
// exactly: integers of at most five digits, reals k / 10^decimals.
struct values {
    std::mt19937 rng{12345};
    i4 id() { return std::uniform_int_distribution<i4>(-9999, 99999)(rng); }
    r4 real(int decimals, int span) {
        const i4 k = std::uniform_int_distribution<i4>(-span, span)(rng);
        return static_cast<r4>(k) / std::pow(10.0f, static_cast<r4>(decimals));
    }
};

// Counts of a record built from per-gather trace counts.
template <class R>
void set_counts(R& r, const std::vector<i4>& ng) {
    r.npro = static_cast<i4>(ng.size());
    r.ngmax = INT_MIN;
    r.ng_total = 0;
    r.proid.allocate(r.npro);
    r.ng.allocate(r.npro);
    for (i4 j = 1; j <= r.npro; ++j) {
        r.ng(j) = ng[static_cast<std::size_t>(j - 1)];
        r.ngmax = std::max(r.ngmax, r.ng(j));
        r.ng_total += r.ng(j);
    }
}

// Per-trace array a (ngmax by npro) with traces 1..ng(j) of column j from f().
template <class R, class T, class F>
void fill_traces(const R& r, kstr::Array2<T>& a, F&& f) {
    a.allocate(std::max(r.ngmax, 0), r.npro);
    for (i4 j = 1; j <= r.npro; ++j)
        for (i4 i = 1; i <= r.ng(j); ++i) a(i, j) = f();
}
template <class R, class T, class F>
void fill_gathers(const R& r, kstr::Array1<T>& a, F&& f) {
    a.allocate(r.npro);
    for (i4 j = 1; j <= r.npro; ++j) a(j) = f();
}

// Names that are not regular files: a directory and a FIFO without a writer
// (made beside the test's other files and removed afterwards) and an endless
// device.  An open for reading of the FIFO would wait forever: should a
// reader block, the alarm ends the test.
struct not_regular_files {
    std::string dir, fifo;
    explicit not_regular_files(const std::string& base) : dir(base + "_dir"), fifo(base + "_fifo") {
        ::mkdir(dir.c_str(), 0700);
        ::mkfifo(fifo.c_str(), 0600);
        ::alarm(30);
    }
    ~not_regular_files() {
        ::alarm(0);
        std::remove(fifo.c_str());
        ::rmdir(dir.c_str());
    }
    // (name, what the message says it is)
    std::vector<std::pair<std::string, std::string>> cases() const {
        return {{dir, "is not a regular file (it is a directory)"},
                {fifo, "is not a regular file (it is a FIFO)"},
                {"/dev/zero", "is not a regular file (it is a character device)"}};
    }
};

}  // namespace acq_test
