// The foundation types: allocation state, column-major layout, views, text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kstr_base.hpp"

using namespace kstr;

// An extent of zero still makes an allocated array, so allocated() cannot be replaced by a test of
// size() and callers may rely on the two being separate states.
TEST(Array, AllocatedDiffersFromEmpty) {
    Array2<float> a;
    EXPECT_FALSE(a.allocated());
    a.allocate(0, 5);
    EXPECT_TRUE(a.allocated());
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.size(2), 5);
    // Allocating again without a release is accepted, and a negative extent counts as zero, so -3
    // by 4 gives size(1) of 0.
    a.allocate(-3, 4);
    EXPECT_EQ(a.size(1), 0);
    a.release();
    EXPECT_FALSE(a.allocated());
    // Releasing twice is a fatal error, not a no-op. No handler is installed here, so the one
    // already in force has to throw for this check to work.
    EXPECT_THROW(a.release(), fatal_error);
}

TEST(Array, ColumnMajorOneBasedAndZeroed) {
    Array3<int> a;
    a.allocate(3, 4, 5);
    for (int v : a) EXPECT_EQ(v, 0);
    a(2, 3, 4) = 7;
    // The first index runs fastest: with extents 3, 4, 5 the strides are 1, 3 and 12, so element
    // (2, 3, 4) lies at offset 1 + 6 + 36 = 43.
    EXPECT_EQ(a.data()[(2 - 1) + (3 - 1) * 3 + (4 - 1) * 12], 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
    static_assert(!std::is_copy_constructible_v<Array3<int>> && !std::is_copy_assignable_v<Array3<int>>,
                  "arrays copy only through clone()");
    Array3<int> b = a.clone();  // deep copy
    b(2, 3, 4) = 8;
    EXPECT_EQ(a(2, 3, 4), 7);
    // A move hands the storage over and leaves the source unallocated, which is different from
    // allocated with size zero.
    Array3<int> c = std::move(b);
    EXPECT_FALSE(b.allocated());
    EXPECT_EQ(c(2, 3, 4), 8);
}

// Grids of every size come back zeroed, also where released storage of the
// same size is handed out again; large ones start on a 2 MB boundary.
TEST(Array, LargeAndSmallBlocksAreZeroedAndAligned) {
    // The sizes are 400 bytes, 1 MiB and 5 MiB plus 12 bytes. Only the last reaches the 4 MiB
    // limit from which the 2 MiB alignment is expected; the other two need 64 bytes.
    for (const i8 n : {i8{100}, i8{1} << 18, (i8{5} << 20) / 4 + 3}) {
        // The array goes out of scope at the end of each round, so the second round may receive
        // the block that the first one filled with -1 and must still read zeros.
        for (int round = 0; round < 2; ++round) {
            Array1<float> a;
            a.allocate(n);
            const auto at = reinterpret_cast<std::uintptr_t>(a.data());
            EXPECT_EQ(at % (n * 4 >= (i8{4} << 20) ? (std::uintptr_t{2} << 20) : 64u), 0u) << n;
            i8 nonzero = 0;
            for (float v : a) nonzero += v != 0.0f;
            EXPECT_EQ(nonzero, 0) << n;
            a.fill(-1.0f);  // garbage for the next round
            a(n) = 3.0f;
            EXPECT_EQ(a(n), 3.0f);
        }
    }
}

TEST(Array, OverflowingShapeIsFatal) {
    Array4<double> a;
    // The element count alone is 2^80, beyond 64 bits. The shape must be refused before the array
    // changes state, which the next check confirms.
    EXPECT_THROW(a.allocate(1LL << 20, 1LL << 20, 1LL << 20, 1LL << 20), fatal_error);
    EXPECT_FALSE(a.allocated());
}

TEST(View, SectionsAndStrides) {
    Array2<float> a;
    a.allocate(4, 6);
    // Each value spells its own position, row in the tens and column in the units, so 21 can only
    // come from row 2, column 1.
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 4; ++i) a(i, j) = 10.0f * i + j;
    // Each triple is first, last and step, with last inclusive but not necessarily reached:
    // columns 1 to 6 by 3 give 1 and 4. Element (2, 2) of the view is therefore a(4, 4), which is
    // 44.
    auto v = a.view().section({{{2, 4, 2}, {1, 6, 3}}});  // rows 2,4; columns 1,4
    ASSERT_EQ(v.size(1), 2);
    ASSERT_EQ(v.size(2), 2);
    EXPECT_EQ(v(1, 1), 21.0f);
    EXPECT_EQ(v(2, 2), 44.0f);
    EXPECT_FALSE(v.contiguous());
    EXPECT_TRUE(a.view().contiguous());
    // Row 5 lies past the extent of 4, so the section is refused when it is made, before any
    // element is read.
    EXPECT_THROW(a.view().section({{{1, 5, 1}, {1, 1, 1}}}), fatal_error);
}

TEST(Text, BlankPaddingAndComparison) {
    Text<8> t;
    EXPECT_EQ(t.c[0], '\0');  // never assigned: NUL, not blanks
    t = "SG";
    EXPECT_EQ(t.view(), std::string_view("SG      "));
    EXPECT_TRUE(t == "SG");
    // Trailing blanks do not count in a comparison, while leading blanks and letter case do.
    EXPECT_TRUE(t == "SG   ");
    EXPECT_FALSE(t == " SG");
    EXPECT_FALSE(t == "sg");
    t = "abcdefghij";  // cut at the length
    EXPECT_EQ(t.str(), "abcdefgh");
    Text<3> u = t;
    EXPECT_EQ(u.str(), "abc");
}

// One form for every value of a message, and the "<who>: " prefix.
TEST(Fatal, MessageTextAndPrefix) {
    EXPECT_EQ(kstr::text("n = ", i4{-3}, ", m = ", i8{1} << 40, ", h = ", 12.5f, ", v = ", 1.0 / 3.0, ", c = ", 'x'),
              "n = -3, m = 1099511627776, h = 12.5, v = 0.333333, c = x");
    // Nothing is put between the arguments, so the last two run together as "sv".
    EXPECT_EQ(kstr::text(std::numeric_limits<r4>::quiet_NaN(), " ", -1e-9, " ", std::string("s"), std::string_view("v")),
              "nan -1e-09 sv");
    const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    try {
        kstr::fatal("eikfd2d_dir", "slowness ", -1e-9f, " at node (", 3, ", ", 4, ") must be positive and finite");
        ADD_FAILURE() << "no fatal";
    } catch (const kstr::fatal_error& e) {
        EXPECT_STREQ(e.what(), "eikfd2d_dir: slowness -1e-09 at node (3, 4) must be positive and finite");
    }
    kstr::set_fatal_handler(old);
}

// A failed allocation names the extents, the element size, the bytes (exact
// and in a binary unit) and the scopes open on the thread, innermost first.
// Every size here exceeds any address space (2^57 bytes and more), so the
// request fails at once and nothing is touched.
TEST(Array, FailedAllocationNamesScopesExtentsAndBytes) {
    using Alloc = std::function<void()>;
    struct Case {
        const char* name;
        std::vector<std::string> scopes;  // outermost first
        Alloc alloc;
        std::string message;
    };
    // The first three cases have byte counts that fit in 64 bits and fail for want of memory: 2^56
    // elements of 4 bytes are 2^58 bytes, or 256 PiB. The last two fail in the size arithmetic
    // instead: 2^61 elements fit, but at 8 bytes each they make 2^64, one more than 64 bits can
    // hold.
    const std::vector<Case> cases = {
        {"no scope, rank 1", {}, [] { Array1<float> a; a.allocate(i8{1} << 56); },
         "ERROR: array allocation failed: out of memory for 72057594037927936 elements of 4 bytes, "
         "288230376151711744 bytes (256 PiB)"},
        {"one scope, rank 2", {"the velocity model of NZ=1073741824 by NX=134217728 cells, VEL_FILE=v.bin"},
         [] { Array2<float> a; a.allocate(i8{1} << 30, i8{1} << 27); },
         "ERROR: array allocation failed: out of memory for 1073741824 by 134217728 elements of 4 bytes, "
         "576460752303423488 bytes (512 PiB): the velocity model of NZ=1073741824 by NX=134217728 cells, "
         "VEL_FILE=v.bin"},
        {"nested scopes, rank 3, a unit with decimals", {"gather id 3, CSG_OUT file csg_3.bin", "the store"},
         [] { Array3<double> a; a.allocate(3, 100000, i8{500000000000}); },
         "ERROR: array allocation failed: out of memory for 3 by 100000 by 500000000000 elements of 8 bytes, "
         "1200000000000000000 bytes (1.04 EiB): the store; gather id 3, CSG_OUT file csg_3.bin"},
        {"element count beyond 64 bits", {"a", "b", "c"},
         [] { Array4<double> a; a.allocate(1LL << 20, 1LL << 20, 1LL << 20, 1LL << 20); },
         "ERROR: array allocation failed: size overflow for 1048576 by 1048576 by 1048576 by 1048576 elements of "
         "8 bytes, a byte count beyond 64 bits: c; b; a"},
        {"bytes beyond 64 bits, count within", {"x"}, [] { Array1<c8> a; a.allocate(i8{1} << 61); },
         "ERROR: array allocation failed: size overflow for 2305843009213693952 elements of 8 bytes, a byte count "
         "beyond 64 bits: x"},
    };
    const fatal_handler old = set_fatal_handler(throwing_fatal_handler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        {
            // Scopes are held by pointer so that they outlive the loop that opens them, and are
            // popped from the back because a vector does not promise the order in which it
            // destroys its elements.
            std::vector<std::unique_ptr<alloc_scope>> open;
            for (const std::string& s : c.scopes) open.push_back(std::make_unique<alloc_scope>(s));
            try {
                c.alloc();
                ADD_FAILURE() << "the allocation succeeded";
            } catch (const fatal_error& e) {
                got = e.what();
            }
            while (!open.empty()) open.pop_back();  // innermost first
        }
        EXPECT_EQ(got, c.message);
        // A scope left open here would add its text to the message of the next case.
        EXPECT_EQ(alloc_scope::context(), "") << "every scope closed";
    }
    set_fatal_handler(old);
}

// Scopes close with the block that opened them, also when a fatal error
// unwinds through it, and belong to their own thread.
TEST(Array, AllocationScopesNestPerThread) {
    const fatal_handler old = set_fatal_handler(throwing_fatal_handler);
    {
        alloc_scope outer("run ", 1);
        {
            alloc_scope inner("grid of ", 4, " by ", 5, " cells");
            EXPECT_EQ(alloc_scope::context(), "grid of 4 by 5 cells; run 1");
            std::string other = "unset";
            // The new thread starts with no scopes although two are open on the thread that made
            // it, so it sees just its own.
            std::thread t([&] {
                alloc_scope own("thread scope");
                other = alloc_scope::context();
            });
            // The join must come before other is read, since the thread writes it by reference.
            t.join();
            EXPECT_EQ(other, "thread scope");
        }
        EXPECT_EQ(alloc_scope::context(), "run 1");
        try {
            alloc_scope failing("doomed");
            Array1<float> a;
            // 2^60 elements of 4 bytes are 2^62 bytes, which fits in 64 bits, so the request fails
            // as out of memory. Unwinding closes the inner scope before the handler below runs, so
            // the message has to take in the scope text when the error is raised.
            a.allocate(i8{1} << 60);
        } catch (const fatal_error& e) {
            EXPECT_NE(std::string(e.what()).find(": doomed; run 1"), std::string::npos) << e.what();
        }
        EXPECT_EQ(alloc_scope::context(), "run 1");
        Array2<float> ok;
        ok.allocate(3, 2);  // an allocation that succeeds inside a scope is unchanged
        EXPECT_EQ(ok.size(), 6);
        for (float v : ok) EXPECT_EQ(v, 0.0f);
    }
    EXPECT_EQ(alloc_scope::context(), "");
    set_fatal_handler(old);
}
