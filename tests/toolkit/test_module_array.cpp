// Group allocation and release with the memory tally, zero fill, copies,
// index sort, index conversion, permutation, reshaping, flips and rotations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "module_array.hpp"

using namespace kstr;
using namespace module_array;

namespace {

// The test is on raw bytes, not values, so a negative zero, which compares equal to 0.0f, still
// counts as non-zero. An array with no elements passes, because all_of over an empty range is
// true; callers that care about the size check it separately.
template <class T, int R>
bool all_zero_bytes(const Array<T, R>& a) {
    const auto* b = reinterpret_cast<const unsigned char*>(a.data());
    return std::all_of(b, b + a.size() * static_cast<i8>(sizeof(T)), [](unsigned char c) { return c == 0; });
}

// Relies on a fatal handler that throws fatal_error, as the test main installs. When f runs
// through, the returned text contains none of the words the callers search for, so their checks
// fail and print it. Exceptions of other types pass through to the test framework.
std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const fatal_error& e) {
        return e.what();
    }
    return "<no fatal error>";
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory tally: one unit per 2^22 four-byte elements, truncated per array.
TEST(AllocateAndInitial, CounterAmounts) {
    // start is the counter before the call and expected its value afterwards. Non-zero starts such
    // as 5 and 10 show that a member adds to the counter instead of setting it.
    struct Case {
        const char* what;
        i8 start, expected;
        std::function<void(i8*)> call;
    };
    // These arrays outlive the lambdas, which capture them by reference. r2, d1 and c1 are used by
    // several cases, so later calls also go through reallocation of an array that is still
    // allocated.
    Array2<r4> r2;
    Array3<r4> r3a, r3b;
    Array1<r8> d1;
    Array1<c8> c1, c2, c3;
    Array1<i4> i1;
    // The order of doubling and truncating differs by type. Doubles truncate first: 3,000,000 /
    // 4,194,304 is 0, doubled 0, and 6,000,000 gives 1, doubled 2. Complex values double first:
    // 6,000,000 / 4,194,304 is 1. The group of three complex arrays adds 1 for each, so 10 becomes
    // 13. A negative extent counts as zero; multiplied as it stands, -4 x 2^22 would have taken 4
    // off the counter.
    const std::vector<Case> cases = {
        {"r 2048 x 2048", 0, 1, [&](i8* m) { allocate_and_initial_2d_1r(r2, 2048, 2048, m); }},
        {"r 2048 x 2047", 0, 0, [&](i8* m) { allocate_and_initial_2d_1r(r2, 2048, 2047, m); }},
        {"3d_2r of 2^22 each from 5", 5, 7, [&](i8* m) { allocate_and_initial_3d_2r(r3a, r3b, 64, 256, 256, m); }},
        {"dp 3,000,000", 0, 0, [&](i8* m) { allocate_and_initial_1d_1dp(d1, 3000000, m); }},
        {"dp 6,000,000", 0, 2, [&](i8* m) { allocate_and_initial_1d_1dp(d1, 6000000, m); }},
        {"c 3,000,000", 0, 1, [&](i8* m) { allocate_and_initial_1d_1c(c1, 3000000, m); }},
        {"1d_3c 3,000,000 from 10", 10, 13, [&](i8* m) { allocate_and_initial_1d_3c(c1, c2, c3, 3000000, m); }},
        {"i 4,194,304", -1, 0, [&](i8* m) { allocate_and_initial_1d_1i(i1, 4194304, m); }},
        {"negative extent", 3, 3, [&](i8* m) { allocate_and_initial_2d_1r(r2, -4, 2048 * 2048, m); }},
    };
    for (const auto& c : cases) {
        i8 mem = c.start;
        c.call(&mem);
        EXPECT_EQ(mem, c.expected) << c.what;
        c.call(nullptr);  // without a counter: same arrays, nothing counted
    }
    // c3 was last written by the call with a null counter, so these two checks cover the path that
    // counts nothing.
    EXPECT_TRUE(all_zero_bytes(c3));
    EXPECT_EQ(c3.size(), 3000000);
}

// Allocated and empty are separate states here: a negative extent gives an allocated array of size
// 0, and a zero extent leaves the other axis at its requested length.
TEST(AllocateAndInitial, EmptyAxesAndReallocation) {
    Array2<r4> a;
    allocate_and_initial_2d_1r(a, -3, 7);
    EXPECT_TRUE(a.allocated());
    EXPECT_EQ(a.size(), 0);
    allocate_and_initial_2d_1r(a, 0, 5);
    EXPECT_TRUE(a.allocated());
    EXPECT_EQ(a.size(1), 0);
    EXPECT_EQ(a.size(2), 5);

    // Reallocating without a release: new extents, zeros, counted again.
    Array2<r4> b;
    // Both shapes hold 2^22 elements, one unit each. The counter ends at 2 because reallocation
    // adds the new share without taking off the old one; code that wants a balanced tally has to
    // go through the release members. The fill with 7 makes leftover contents visible to the zero
    // check.
    i8 mem = 0;
    allocate_and_initial_2d_1r(b, 2048, 2048, &mem);
    b.fill(7.0f);
    allocate_and_initial_2d_1r(b, 4096, 1024, &mem);
    EXPECT_EQ(mem, 2);
    EXPECT_EQ(b.size(1), 4096);
    EXPECT_EQ(b.lbound(1), 1);
    EXPECT_TRUE(all_zero_bytes(b));

    // 2d_1c takes exactly the array and two extents.
    static_assert(std::is_same_v<decltype(&allocate_and_initial_2d_1c), void (*)(Array2<c8>&, i4, i4)>);
}

// Two extents of 2147483647 multiply to about 4.6e18, which still fits a signed 64-bit integer;
// the third takes the product far past it. The product therefore has to be checked while it is
// built, and the message must name the member that was called.
TEST(AllocateAndInitial, SizeOverflowIsFatal) {
    Array3<r4> a;
    const std::string msg = fatal_message([&] { allocate_and_initial_3d_1r(a, INT32_MAX, INT32_MAX, INT32_MAX); });
    EXPECT_NE(msg.find("allocate_and_initial_3d_1r"), std::string::npos) << msg;
    EXPECT_NE(msg.find("overflow"), std::string::npos) << msg;
}

// Every generated member, on arrays that start allocated with other extents
// and contents: the group comes back allocated with the shared extents and
// zeroed, the counter rises by k shares, and the release member of the same
// shape brings it back.
namespace {
// The expected share of one array, written independently of the library. The brackets matter: for
// 3,000,000 elements the r8 line gives 2 * 0 = 0, while the c8 line gives 6,000,000 / 4,194,304 =
// 1. Moving the doubling in either line changes the result for sizes that are not multiples of
// 2^22.
template <class T>
i8 share_of(i8 count) {
    if (std::is_same_v<T, r8>) return 2 * (count / 4194304);
    if (std::is_same_v<T, c8>) return (2 * count) / 4194304;
    return count / 4194304;
}
// Extents of 2^22 elements (one unit per four-byte array) while the group
// stays within 64 MiB, a small shape (no unit) beyond.
template <class T, int d, int k>
const std::array<i4, 4>& group_extents() {
    // Indexed by the rank d, so row 0 is a filler. The product of each other row is 4,194,304, for
    // example 256 x 128 x 128, with unused axes set to 1.
    static const std::array<std::array<i4, 4>, 5> big = {
        {{0, 0, 0, 0}, {4194304, 1, 1, 1}, {2048, 2048, 1, 1}, {256, 128, 128, 1}, {64, 64, 32, 32}}};
    static const std::array<i4, 4> small = {3, 2, 4, 2};
    // The limit admits groups of up to four 4-byte arrays (4 x 16 MiB) or two 8-byte arrays (2 x
    // 32 MiB). Larger groups get the small shape, whose expected counter change is 0, so for them
    // the checks bear on extents, zeroing and release.
    return static_cast<i8>(k) * 4194304 * static_cast<i8>(sizeof(T)) <= (i8{64} << 20) ? big[d] : small;
}
// The callable receives the counter first and then the k arrays as separate references, which lets
// one checker serve members with different numbers of arguments. n must hold the extents that the
// callable itself passes on, since the expected sizes and shares are computed from it.
template <class T, int d, int k, class F>
void check_alloc_member(const char* name, F&& alloc, const std::array<i4, 4>& n) {
    std::array<Array<T, d>, k> arr;
    // The arrays start with lower bounds of 0 and bytes of 0x5a, so a member that kept the old
    // bounds or skipped the clearing would be caught below.
    for (auto& a : arr) {
        std::array<i8, d> lb, e;
        lb.fill(0);
        e.fill(2);
        a.allocate_bounds(lb, e);
        std::memset(static_cast<void*>(a.data()), 0x5a, static_cast<std::size_t>(a.size()) * sizeof(T));
    }
    // Starting at 100 tells adding from overwriting: a group of two r4 arrays of 2^22 elements
    // must give 102.
    i8 mem = 100;
    std::apply([&](auto&... a) { alloc(mem, a...); }, arr);
    i8 count = 1;
    for (int q = 0; q < d; ++q) count *= n[q];
    EXPECT_EQ(mem, 100 + k * share_of<T>(count)) << name;
    for (auto& a : arr) {
        // An assertion instead of an expectation, because the bounds and bytes read next make
        // sense only for an allocated array.
        ASSERT_TRUE(a.allocated()) << name;
        for (int q = 1; q <= d; ++q) {
            EXPECT_EQ(a.lbound(q), 1) << name;
            EXPECT_EQ(a.size(q), n[q - 1]) << name;
        }
        EXPECT_TRUE(all_zero_bytes(a)) << name;
    }
}
// The counterpart of check_alloc_member. It allocates the group directly, not through the
// library's group members, so an error in those cannot hide one in the release. The counter starts
// at 0 and must end at minus k shares.
template <class T, int d, int k, class F>
void check_release_member(const char* name, F&& release, const std::array<i4, 4>& n) {
    std::array<Array<T, d>, k> arr;
    std::array<i8, d> lb, e;
    lb.fill(1);
    for (int q = 0; q < d; ++q) e[q] = n[q];
    for (auto& a : arr) a.allocate_bounds(lb, e);
    i8 count = 1;
    for (int q = 0; q < d; ++q) count *= n[q];
    i8 mem = 0;
    std::apply([&](auto&... a) { release(mem, a...); }, arr);
    EXPECT_EQ(mem, -k * share_of<T>(count)) << name;
    for (auto& a : arr) EXPECT_FALSE(a.allocated()) << name;
}
}  // namespace

TEST(AllocateAndInitial, EveryMemberAllocatesZeroesAndCounts) {
    int members = 0;
// Expanded once for each entry of the list, with the name, element type, rank and group size of a
// member. n1 to n4 exist for KSTR_EXTENT_NAMES(d), which puts the extents the rank needs into the
// call; the casts to void silence warnings about the rest. The extents are handed on as e too, so
// that call and check agree.
#define X(name, T, d, k)                                                                                     \
    {                                                                                                        \
        const auto& e = group_extents<T, d, k>();                                                          \
        const i4 n1 = e[0], n2 = e[1], n3 = e[2], n4 = e[3];                                                 \
        (void)n1, (void)n2, (void)n3, (void)n4;                                                              \
        check_alloc_member<T, d, k>(                                                                         \
            #name, [&](i8& m, auto&... a) { name(a..., KSTR_EXTENT_NAMES(d), &m); }, e);                 \
        ++members;                                                                                           \
    }
    // The list drives the test, so a new entry is tested without further code here. The count
    // below must then be raised, which also shows when an entry disappears.
    MODULE_ARRAY_ALLOCATE_LIST(X)
#undef X
    EXPECT_EQ(members, 42);  // plus allocate_and_initial_2d_1c, which has no counter
    Array2<c8> c;
    allocate_and_initial_2d_1c(c, 3, 4);
    EXPECT_EQ(c.size(), 12);
    EXPECT_TRUE(all_zero_bytes(c));
}

TEST(DeallocateAndFree, EveryMemberReleasesAndLowersTheCounter) {
    int members = 0;
// The extents come from group_extents as in the allocation test, so a member is released with the
// same shape and share as its counterpart of the same type, rank and group size was allocated
// with.
#define X(name, T, d, k)                                                                                       \
    check_release_member<T, d, k>(#name, [&](i8& m, auto&... a) { name(a..., &m); }, group_extents<T, d, k>()); \
    ++members;
    MODULE_ARRAY_RELEASE_LIST(X)
#undef X
    EXPECT_EQ(members, 43);
}

TEST(DeallocateAndFree, Shares) {
    struct Case {
        const char* what;
        i8 expected;
        std::function<void(i8*)> call;
    };
    Array1<r4> r1, r1b;
    Array2<r4> r2;
    Array2<r8> d2;
    Array2<c8> c2;
    Array1<r8> d1;
    Array1<c8> c1;
    // A release leaves its array unallocated, so each case allocates first and can run twice, with
    // and without a counter. The results are negative because the counter starts at 0.
    const std::vector<Case> cases = {
        {"r 4,194,303", 0,
         [&](i8* m) {
             r1.allocate(4194303);
             deallocate_and_free_1d_1r(r1, m);
         }},
        {"r 2048 x 2048", -1,
         [&](i8* m) {
             r2.allocate(2048, 2048);
             deallocate_and_free_2d_1r(r2, m);
         }},
        {"dp 2048 x 2048", -2,
         [&](i8* m) {
             d2.allocate(2048, 2048);
             deallocate_and_free_2d_1dp(d2, m);
         }},
        {"c 2048 x 2048", -2,
         [&](i8* m) {
             c2.allocate(2048, 2048);
             deallocate_and_free_2d_1c(c2, m);
         }},
        {"two r of 3,000,000", 0,
         [&](i8* m) {
             // Shares are truncated per array before they are added: 3,000,000 / 4,194,304 is 0
             // twice. Adding the sizes first would give 6,000,000 elements and one unit.
             r1.allocate(3000000);
             r1b.allocate(3000000);
             deallocate_and_free_1d_2r(r1, r1b, m);
         }},
        {"dp 3,000,000", 0,
         [&](i8* m) {
             d1.allocate(3000000);
             deallocate_and_free_1d_1dp(d1, m);
         }},
        {"c 3,000,000", -1,
         [&](i8* m) {
             c1.allocate(3000000);
             deallocate_and_free_1d_1c(c1, m);
         }},
        {"dp 7,000,000", -2,
         [&](i8* m) {
             // 7,000,000 / 4,194,304 truncates to 1, and doubling gives 2.
             d1.allocate(7000000);
             deallocate_and_free_1d_1dp(d1, m);
         }},
        {"c 7,000,000", -3,
         [&](i8* m) {
             // The same length as the double case, but 14,000,000 / 4,194,304 truncates to 3, so
             // this pair tells the two rounding orders apart.
             c1.allocate(7000000);
             deallocate_and_free_1d_1c(c1, m);
         }},
        {"extent 0", 0,
         [&](i8* m) {
             // The product is zero although the second extent alone exceeds two units, so the
             // share must come from the product and not from a single axis.
             r2.allocate(0, 9000000);
             deallocate_and_free_2d_1r(r2, m);
         }},
    };
    for (const auto& c : cases) {
        i8 mem = 0;
        c.call(&mem);
        EXPECT_EQ(mem, c.expected) << c.what;
        c.call(nullptr);
    }
    EXPECT_FALSE(c1.allocated());
}

TEST(DeallocateAndFree, EighteenEqualsTwoNines) {
    // Two equal sets, one for the single call and one for the two calls of nine. The second extent
    // cycles through 0, 2048 and 4096, which gives shares of 0, 1 and 2; six rounds of those add
    // up to 18.
    std::array<Array2<r4>, 18> a, b;
    for (int i = 0; i < 18; ++i) {
        a[i].allocate(2048, 2048 * (i % 3));
        b[i].allocate(2048, 2048 * (i % 3));
    }
    i8 m18 = 0, m9 = 0;
    std::apply([&](auto&... x) { deallocate_and_free_2d_18r(x..., &m18); }, a);
    std::apply([&](auto&... x) {
        auto t = std::tie(x...);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            deallocate_and_free_2d_9r(std::get<I>(t)..., &m9);
            deallocate_and_free_2d_9r(std::get<I + 9>(t)..., &m9);
        }(std::make_index_sequence<9>{});
    }, b);
    EXPECT_EQ(m18, m9);
    EXPECT_EQ(m18, -18);
    for (int i = 0; i < 18; ++i) EXPECT_FALSE(a[i].allocated() || b[i].allocated());
}

// A group release is not all or nothing. It works in argument order and stops at b, so a is
// already gone while c stays allocated; code that catches the error must not assume the group is
// intact.
TEST(DeallocateAndFree, NotAllocatedIsFatalAtThatArray) {
    Array1<i4> a, b, c;
    a.allocate(4);
    c.allocate(4);
    const std::string msg = fatal_message([&] { deallocate_and_free_1d_3i(a, b, c); });
    EXPECT_NE(msg.find("deallocate_and_free_1d_3i"), std::string::npos) << msg;
    EXPECT_NE(msg.find("not allocated"), std::string::npos) << msg;
    EXPECT_FALSE(a.allocated());  // released before the failing array
    EXPECT_TRUE(c.allocated());
}

// ---------------------------------------------------------------------------
TEST(Initial, ClearsViewsOnly) {
    Array2<r4> g;
    g.allocate(6, 3);
    g.fill(5.0f);
    // All three special values sit in odd rows, which the call clears. Clearing by multiplication
    // with zero would leave the negative zero and the NaN behind and turn the infinity into a NaN.
    g(1, 1) = -0.0f;
    g(3, 2) = std::numeric_limits<r4>::quiet_NaN();
    g(5, 3) = -std::numeric_limits<r4>::infinity();
    Array2<r4> empty, other;
    empty.allocate(3, 0);
    other.allocate(2, 2);
    other.fill(1.0f);
    // The empty array stands between two that hold data, so the member has to carry on past it.
    // The step of 2 skips rows 2, 4 and 6, which must keep their 5.
    initial_2d_3r(g.view().section({{{1, 6, 2}, {1, 3, 1}}}), empty, other);  // rows 1, 3, 5
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 6; ++i) {
            // Compares the bit pattern, because a negative zero would pass a comparison by value.
            if (i % 2 == 1) EXPECT_EQ(std::bit_cast<std::uint32_t>(g(i, j)), 0u) << i << "," << j;
            else EXPECT_EQ(g(i, j), 5.0f);
        }
    for (r4 v : other) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u);

    Array1<i4> v;
    v.allocate(5);
    v.fill(-9);
    initial_1d_1i(v);
    for (i4 x : v) EXPECT_EQ(x, 0);
}

// ---------------------------------------------------------------------------
TEST(CopyArrays, LeadingBlockStridesAndOrder) {
    Array2<r4> src;
    src.allocate(5, 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 5; ++i) src(i, j) = 10.0f * i + j;
    // The destination sets how much is copied: 3 x 2 elements from a 5 x 4 source. The source
    // columns are 5 apart in memory and the destination columns 3, so a plain copy of the first
    // six elements would be wrong from the second column on.
    Array2<r4> dst;
    dst.allocate(3, 2);
    copy_2d_real_array1(src, dst);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(dst(i, j), 10.0f * i + j);

    // Every second row of the grid into a contiguous array.
    Array2<r4> rows;
    rows.allocate(3, 4);
    // Row i of the copy comes from row 2i - 1 of the source, so rows(2, 1) must be 31.
    copy_2d_real_array1(src.view().section({{{1, 5, 2}, {1, 4, 1}}}), rows);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(rows(i, j), 10.0f * (2 * i - 1) + j);

    // A 3D box of a larger grid.
    Array3<i4> grid, box;
    grid.allocate(6, 5, 4);
    for (int k = 1; k <= 4; ++k)
        for (int j = 1; j <= 5; ++j)
            for (int i = 1; i <= 6; ++i) grid(i, j, k) = 100 * i + 10 * j + k;
    box.allocate(3, 2, 2);
    // The box starts at row 2, column 3 and layer 2, so box(1, 1, 1) takes grid(2, 3, 2), which is
    // 232.
    copy_3d_int_array1(grid.view().section({{{2, 4, 1}, {3, 4, 1}, {2, 3, 1}}}), box);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(box(i, j, k), grid(i + 1, j + 2, k + 1));

    // The second pair reads what the first has just written; an empty
    // destination skips its pair (its smaller source is not a fault).
    Array1<r8> a, b, c, tiny, none;
    a.allocate(3);
    b.allocate(3);
    c.allocate(3);
    tiny.allocate(1);
    none.allocate(0);
    a(1) = 1.0;
    a(2) = 2.0;
    // The quiet bit of this NaN is clear. Arithmetic on it may set that bit, so the pattern comes
    // through intact only when the elements are copied as they are.
    a(3) = std::bit_cast<r8>(0xfff4000000000123ULL);  // NaN with sign and payload
    // Arguments come as source and destination in turn. c can receive the values of a only if the
    // copy from b runs after the copy into b, so the pairs must be handled in the order given.
    copy_1d_double_array3(a, b, tiny, none, b, c);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c(3)), 0xfff4000000000123ULL);
    EXPECT_EQ(c(2), 2.0);

    Array1<c8> z, w;
    z.allocate(2);
    w.allocate(2);
    z(2) = c8(1.5f, -2.5f);
    copy_1d_complex_array1(z, w);
    EXPECT_EQ(w(2).real(), 1.5f);
    EXPECT_EQ(w(2).imag(), -2.5f);

    // A source of one element cannot fill a destination of three; unlike the empty destination
    // above, this is fatal.
    EXPECT_THROW(copy_1d_double_array1(tiny, a), fatal_error);
}

// ---------------------------------------------------------------------------
namespace {
// Returns the index vector made by indexx, whose entries are 1-based positions in keys. The keys
// stay in place, so entry i names the key that comes i-th, and using it on a std::vector needs 1
// taken off.
std::vector<i4> sort_index(const std::vector<r4>& keys) {
    Array1<r4> k;
    k.allocate(static_cast<i8>(keys.size()));
    std::copy(keys.begin(), keys.end(), k.begin());
    Array1<i4> idx;
    idx.allocate(static_cast<i8>(keys.size()));
    indexx(static_cast<i4>(keys.size()), k, idx);
    return std::vector<i4>(idx.begin(), idx.end());
}
}  // namespace

TEST(Indexx, FixedOrderOfEqualKeys) {
    struct Case {
        std::vector<r4> keys;
        std::vector<i4> index;
    };
    // For keys 3, 1, 2, 1 the two ones at positions 2 and 4 come first, then the 2 at position 3,
    // then the 3 at position 1. Seven equal keys keep their order, but eight give 6, 4, 7, 1, 5,
    // 2, 3, 8: longer inputs are not sorted stably. That exact order is part of what is tested, so
    // another algorithm fails here even if it sorts correctly.
    const std::vector<Case> cases = {
        {{4.0f}, {1}},
        {{3, 1, 2, 1}, {2, 4, 3, 1}},
        {{7, 7, 7, 7, 7, 7, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {{7, 7, 7, 7, 7, 7, 7, 7}, {6, 4, 7, 1, 5, 2, 3, 8}},
        {{5, 3, 3, 9, 1, 3, 7, 3, 2}, {5, 9, 3, 2, 6, 8, 1, 7, 4}},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) EXPECT_EQ(sort_index(c.keys), c.index);

    Array1<i4> idx;
    idx.allocate(2);
    // The value -4 is no valid position, so it shows whether the index was written.
    idx.fill(-4);
    Array1<r4> k;
    k.allocate(2);
    indexx(0, k, idx);
    EXPECT_EQ(idx(1), -4);  // n <= 0 leaves the index alone
}

TEST(Indexx, SortsRandomKeysWithDuplicates) {
    std::mt19937 gen(7);
    // The sizes lie on both sides of 7 and 8, where the method changes. Keys take 50 values, so
    // inputs of 100 and more are certain to hold duplicates.
    for (int n : {2, 5, 7, 8, 9, 100, 1000, 100000}) {
        std::vector<r4> keys(static_cast<std::size_t>(n));
        for (auto& x : keys) x = static_cast<r4>(gen() % 50);
        const auto idx = sort_index(keys);
        std::vector<i4> perm = idx;
        std::sort(perm.begin(), perm.end());
        std::vector<i4> iota(perm.size());
        std::iota(iota.begin(), iota.end(), 1);
        // Sorted order alone proves little, since an index that repeats one position would pass
        // it. Comparing the sorted index with 1 to n shows that each position occurs once.
        ASSERT_EQ(perm, iota) << n;
        for (int i = 1; i < n; ++i) ASSERT_LE(keys[idx[i - 1] - 1], keys[idx[i] - 1]) << n;
        if (n <= 7) {  // insertion pass only: stable
            std::vector<i4> st(iota);
            std::stable_sort(st.begin(), st.end(), [&](i4 a, i4 b) { return keys[a - 1] < keys[b - 1]; });
            EXPECT_EQ(idx, st);
        }
    }
}

TEST(Indexx, LargeOrderedInputsStayWithinTheStack) {
    // Descending keys split off two positions per partition after the first
    // (quadratic time), so that case is kept smaller.
    const int n = 1 << 20, nd = 1 << 15;
    // Removing two positions per partition takes about n * n / 4 steps: some 268 million for the
    // 32,768 descending keys, but about 2.7e11 for the 1,048,576 used in the other two cases.
    std::vector<r4> up(n), down(nd), flat(n, 1.0f);
    for (int i = 0; i < n; ++i) up[i] = static_cast<r4>(i);
    for (int i = 0; i < nd; ++i) down[i] = static_cast<r4>(nd - i);
    const auto a = sort_index(up);
    EXPECT_EQ(a.front(), 1);
    EXPECT_EQ(a.back(), n);
    const auto b = sort_index(down);
    EXPECT_EQ(b.front(), nd);
    EXPECT_EQ(b.back(), 1);
    const auto c = sort_index(flat);
    // The order of the equal keys is left open at this size; the case shows that the sort comes
    // back from an input without any distinct keys.
    EXPECT_EQ(static_cast<int>(c.size()), n);
}

// Comparisons with NaN are false, so no sorted order can be demanded. What must still hold is that
// no position is lost or repeated, whatever the scans do. Lengths run from 8 to 67, above the
// range handled by insertion alone, and about a quarter of the keys are NaN.
TEST(Indexx, NaNKeysGiveAPermutation) {
    std::mt19937 gen(3);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 8 + static_cast<int>(gen() % 60);
        std::vector<r4> keys(static_cast<std::size_t>(n));
        for (auto& x : keys) x = gen() % 4 == 0 ? std::numeric_limits<r4>::quiet_NaN() : static_cast<r4>(gen() % 9);
        auto idx = sort_index(keys);
        std::sort(idx.begin(), idx.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(idx[i], i + 1);
    }
}

// The index has room for five entries and the keys only four, so the count has to be checked
// against both vectors.
TEST(Indexx, CountBeyondTheVectorsIsFatal) {
    Array1<r4> k;
    Array1<i4> idx;
    k.allocate(4);
    idx.allocate(5);
    EXPECT_THROW(indexx(5, k, idx), fatal_error);
}

// ---------------------------------------------------------------------------
TEST(IndexConversion, Fixtures) {
    i4 ind = 0, a = 0, b = 0, c = 0, d = 0;
    // Subscripts and index are 1-based with the first axis fastest: 2 + (4 - 1) * 3 = 11. The last
    // extent is not passed because the formula does not need it. In four dimensions the steps are
    // 1, 3, 12 and 60, so 3 + 9 + 48 + 60 = 120.
    sub2ind_2d(3, 2, 4, ind);
    EXPECT_EQ(ind, 11);
    sub2ind_4d(3, 4, 5, 3, 4, 5, 2, ind);
    EXPECT_EQ(ind, 120);
    struct Sub2 {
        i4 ind, i1, i2;
    };
    // Index 9 is the last row of column 3 and index 10 the first of column 4. Dividing without
    // first taking off 1 would move the 9 into the next column.
    for (const Sub2& s : std::vector<Sub2>{{9, 3, 3}, {10, 1, 4}, {13, 1, 5}}) {
        ind2sub_2d(3, s.ind, a, b);
        EXPECT_EQ(std::tie(a, b), std::tie(s.i1, s.i2)) << s.ind;
    }
    ind2sub_3d(3, 4, 12, a, b, c);
    EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(3, 4, 1));
    ind2sub_3d(3, 4, 13, a, b, c);
    EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(1, 1, 2));
    struct Sub4 {
        i4 ind, i1, i2, i3, i4v;
    };
    for (const Sub4& s : std::vector<Sub4>{{60, 3, 4, 5, 1}, {120, 3, 4, 5, 2}, {61, 1, 1, 1, 2}}) {
        ind2sub_4d(3, 4, 5, s.ind, a, b, c, d);
        EXPECT_EQ(std::make_tuple(a, b, c, d), std::make_tuple(s.i1, s.i2, s.i3, s.i4v)) << s.ind;
    }
    // An extent of 0 would mean division by zero. In the next call 70000 * 70000 is 4.9e9, beyond
    // a 32-bit integer, so the step of the third axis has to be checked although the index itself
    // is just 5.
    EXPECT_THROW(ind2sub_2d(0, 5, a, b), fatal_error);
    EXPECT_THROW(ind2sub_3d(70000, 70000, 5, a, b, c), fatal_error);
}

TEST(IndexConversion, RoundTripsMatchTheClosedForm) {
    const i4 n1 = 3, n2 = 4, n3 = 5, n4 = 2;
    i4 ind = 0, a = 0, b = 0, c = 0, d = 0;
    // The three and two dimensional forms run over the same 120 indices. Their last subscript has
    // no upper limit, so it grows past the extent: index 120 becomes (3, 4, 10) in three
    // dimensions and (3, 40) in two. Each conversion overwrites the subscripts of the one before,
    // so the inverse must follow directly.
    for (i4 p = 1; p <= n1 * n2 * n3 * n4; ++p) {
        ind2sub_4d(n1, n2, n3, p, a, b, c, d);
        EXPECT_EQ(a, (p - 1) % n1 + 1);
        EXPECT_EQ(b, (p - 1) / n1 % n2 + 1);
        EXPECT_EQ(c, (p - 1) / (n1 * n2) % n3 + 1);
        EXPECT_EQ(d, (p - 1) / (n1 * n2 * n3) + 1);
        sub2ind_4d(n1, n2, n3, a, b, c, d, ind);
        ASSERT_EQ(ind, p);
        ind2sub_3d(n1, n2, p, a, b, c);
        sub2ind_3d(n1, n2, a, b, c, ind);
        ASSERT_EQ(ind, p);
        ind2sub_2d(n1, p, a, b);
        sub2ind_2d(n1, a, b, ind);
        ASSERT_EQ(ind, p);
    }
}

// ---------------------------------------------------------------------------
TEST(Permute, AllOrdersAndTheirInverses) {
    Array3<r4> a;
    a.allocate(2, 3, 4);
    for (int k = 1; k <= 4; ++k)
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 2; ++i) a(i, j, k) = 100.0f * i + 10.0f * j + k;
    const std::array<i8, 3> n = {2, 3, 4};
    // Must start in ascending order: next_permutation returns false on wrapping round to it, and
    // starting elsewhere would visit fewer than six orders.
    std::array<int, 3> o = {1, 2, 3};
    int orders = 0;
    do {
        Array3<r4> b, back;
        // Axis q of the result is axis o[q] of the source, so the order 3, 1, 2 turns 2 x 3 x 4
        // into 4 x 2 x 3. The subscripts in the check below are picked by the same rule.
        b.allocate(n[o[0] - 1], n[o[1] - 1], n[o[2] - 1]);
        permute3d_real(a, b, o[0], o[1], o[2]);
        for (int k = 1; k <= 4; ++k)
            for (int j = 1; j <= 3; ++j)
                for (int i = 1; i <= 2; ++i) {
                    const std::array<int, 3> s = {i, j, k};
                    ASSERT_EQ(b(s[o[0] - 1], s[o[1] - 1], s[o[2] - 1]), a(i, j, k));
                }
        std::array<int, 3> inv{};
        // Builds the order that undoes o: if result axis q came from source axis o[q], the way
        // back takes source axis o[q] from q. For 2, 3, 1 this gives 3, 1, 2, which differs from
        // o, so mixing up the two directions would be noticed.
        for (int q = 0; q < 3; ++q) inv[o[q] - 1] = q + 1;
        back.allocate(2, 3, 4);
        permute3d_real(b, back, inv[0], inv[1], inv[2]);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), back.begin()));
        ++orders;
    } while (std::next_permutation(o.begin(), o.end()));
    EXPECT_EQ(orders, 6);

    Array3<r4> b;
    b.allocate(4, 3, 2);
    permute3d_real(a, b, 3, 2, 1);
    EXPECT_EQ(b(4, 1, 2), a(2, 1, 4));
    Array3<i4> e, f;
    e.allocate(2, 0, 3);
    f.allocate(0, 2, 3);
    permute3d_int(e, f, 2, 1, 3);  // empty: no element touched
    Array3<r4> small;
    small.allocate(4, 3, 1);
    EXPECT_THROW(permute3d_real(a, small, 3, 2, 1), fatal_error);
}

TEST(Permute, BadOrdersStopWithTheMessage) {
    Array3<i4> a, b;
    a.allocate(2, 2, 2);
    b.allocate(2, 2, 2);
    b.fill(9);
    // Range and distinctness must both be tested, not just a sum or product. 1, 1, 4 and 2, 2, 2
    // and 0, 3, 3 and -1, 3, 4 all add up to 6, as a valid order does. The last two rows hold
    // values whose sum or product leaves the 32-bit range.
    const std::vector<std::array<i4, 3>> bad = {{1, 1, 4}, {2, 2, 2}, {0, 3, 3}, {1, 2, 2}, {-1, 3, 4},
                                                {INT32_MIN, INT32_MIN, 3}, {65536, 65536, 1}};
    for (const auto& o : bad) {
        EXPECT_EQ(fatal_message([&] { permute3d_int(a, b, o[0], o[1], o[2]); }),
                  "o1, o2 and o3 should be 3 different number of 1,2 and 3!");
        // The 9s must survive: the order is refused before anything is written to b.
        for (i4 v : b) EXPECT_EQ(v, 9);
    }
}

namespace {
// Runs in the child process of the death test, so the redirected output and the changed handler do
// not reach the other tests. a and b have equal shapes, which leaves the repeated axis as the one
// reason to stop.
void permute_with_default_handler() {
    dup2(2, 1);  // the message goes to standard output; show it on the checked stream
    set_fatal_handler(nullptr);
    Array3<r4> a;
    a.allocate(1, 1, 1);
    Array3<r4> b = a.clone();
    permute3d_real(a, b, 2, 2, 2);
}
}  // namespace

TEST(PermuteDeathTest, BadOrderEndsTheProcessWithNonZeroStatus) {
    EXPECT_EXIT(permute_with_default_handler(), ::testing::ExitedWithCode(1),
                "o1, o2 and o3 should be 3 different number of 1,2 and 3!");
}

TEST(Permute, Transpose2d) {
    Array2<i4> a, b;
    a.allocate(3, 5);
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 3; ++i) a(i, j) = 10 * i + j;
    b.allocate(5, 3);
    // A 3 x 5 source fills a 5 x 3 result. The 6 x 3 array further down asks for a sixth row that
    // the source, with five columns, cannot supply, and is refused.
    permute2d_int(a, b);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(b(i, j), a(j, i));
    Array2<i4> c;
    c.allocate(6, 3);
    EXPECT_THROW(permute2d_int(a, c), fatal_error);
}

// ---------------------------------------------------------------------------
TEST(Reshape, Fixtures) {
    Array2<r4> a;
    a.allocate(3, 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 3; ++i) a(i, j) = 10.0f * i + j;
    const auto v = arr2vec_real_2d(a, 3, 4);
    EXPECT_EQ(std::vector<r4>(v.begin(), v.end()),
              (std::vector<r4>{11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34}));
    // The extents may be smaller than the array. This takes the leading 2 x 3 block column by
    // column and leaves out row 3, so 12 follows 21 directly.
    const auto w = arr2vec_real_2d(a, 2, 3);
    EXPECT_EQ(std::vector<r4>(w.begin(), w.end()), (std::vector<r4>{11, 21, 12, 22, 13, 23}));

    Array1<r4> seq;
    seq.allocate(12);
    std::iota(seq.begin(), seq.end(), 1.0f);
    // Uses the first 6 of the 12 values. Element (2, 3) lies at position 2 + (3 - 1) * 2 = 6, and
    // the rest of seq is ignored.
    const auto b = vec2arr_real_2d(seq, 2, 3);
    EXPECT_EQ(b.size(1), 2);
    EXPECT_EQ(b(2, 3), 6.0f);
    // A zero extent means nothing is read, so even an array that was not allocated is accepted as
    // the source.
    EXPECT_EQ(arr2vec_int_3d(Array3<i4>{}, 0, 4, 5).size(), 0);
    // Four rows are asked of an array with three. The call after it needs 16 values from a vector
    // of 12.
    EXPECT_THROW(arr2vec_real_2d(a, 4, 4), fatal_error);
    EXPECT_THROW(vec2arr_real_2d(seq, 4, 4), fatal_error);
}

TEST(Reshape, RoundTripEveryMember) {
    const std::array<i4, 4> n = {3, 2, 4, 2};
    int members = 0;
    auto fill = [](auto& a) {
        using T = std::remove_reference_t<decltype(*a.data())>;
        int c = 0;
        // Gives whole numbers from -50 to 50, starting with -43, -36, -29. As 7 and 101 share no
        // factor, a value returns only after 101 elements, so a wrong offset shows up, and all the
        // element types hold these numbers exactly.
        for (auto& e : a) e = static_cast<T>(++c * 7 % 101 - 50);
    };
// The source is one larger on each axis, 4 x 3 x 5 x 3 against the requested 3 x 2 x 4 x 2, so
// vector and array offsets drift apart: element (1, 2) is fourth in the vector but lies at
// zero-based offset 4 in the array, not 3. Loops over axes the rank lacks run once, and off sums
// the first d axes only.
#define X(name, T, d)                                                                         \
    {                                                                                         \
        Array<T, d> a;                                                                        \
        std::array<i8, d> lb, e;                                                              \
        lb.fill(1);                                                                           \
        for (int q = 0; q < d; ++q) e[q] = n[q] + 1; /* larger than the extents */            \
        a.allocate_bounds(lb, e);                                                             \
        fill(a);                                                                              \
        const i4 n1 = n[0], n2 = n[1], n3 = n[2], n4 = n[3];                                  \
        (void)n3, (void)n4;                                                                   \
        const Array<T, 1> v = name(a, KSTR_EXTENT_NAMES(d));                                  \
        i8 p = 1;                                                                             \
        for (int l = 1; l <= (d > 3 ? n4 : 1); ++l)                                           \
            for (int k = 1; k <= (d > 2 ? n3 : 1); ++k)                                       \
                for (int j = 1; j <= n2; ++j)                                                 \
                    for (int i = 1; i <= n1; ++i, ++p) {                                      \
                        std::array<i8, 4> s = {i, j, k, l};                                   \
                        i8 off = 0, st = 1;                                                   \
                        for (int q = 0; q < d; ++q) off += (s[q] - 1) * st, st *= e[q];       \
                        ASSERT_EQ(v(p), a.data()[off]) << #name;                              \
                    }                                                                         \
        ++members;                                                                            \
    }
    MODULE_ARRAY_ARR2VEC_LIST(X)
#undef X
#define X(name, T, d)                                                                         \
    {                                                                                         \
        Array1<T> v;                                                                          \
        v.allocate(100);                                                                      \
        fill(v);                                                                              \
        const i4 n1 = n[0], n2 = n[1], n3 = n[2], n4 = n[3];                                  \
        (void)n3, (void)n4;                                                                   \
        const Array<T, d> b = name(v, KSTR_EXTENT_NAMES(d));                                  \
        for (int q = 1; q <= d; ++q) ASSERT_EQ(b.size(q), n[q - 1]) << #name;                 \
        for (i8 p = 0; p < b.size(); ++p) ASSERT_EQ(b.data()[p], v(p + 1)) << #name;          \
        ++members;                                                                            \
    }
    MODULE_ARRAY_VEC2ARR_LIST(X)
#undef X
    EXPECT_EQ(members, 18);
    // vec2arr of arr2vec gives the source back.
    Array3<r8> a;
    // Here the extents match the array exactly, so the way there and back must return all 24
    // elements.
    a.allocate(3, 2, 4);
    fill(a);
    const Array3<r8> back = vec2arr_double_3d(arr2vec_double_3d(a, 3, 2, 4), 3, 2, 4);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), back.begin()));
}

// ---------------------------------------------------------------------------
namespace {
// Lets expected results be written row by row as on paper, although the array stores columns. The
// first row sets the number of columns, so no later row may be longer.
template <class T>
Array2<T> matrix(const std::vector<std::vector<int>>& rows) {
    Array2<T> a;
    a.allocate(static_cast<i8>(rows.size()), rows.empty() ? 0 : static_cast<i8>(rows[0].size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j) a(i + 1, j + 1) = static_cast<T>(rows[i][j]);
    return a;
}
// The extents are compared first. That tells a 2 x 3 from a 3 x 2 array with the same sequence of
// values, and it keeps std::equal from reading past the end of b.
template <class T>
bool same(const Array2<T>& a, const Array2<T>& b) {
    return a.extents() == b.extents() && std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

template <class T>
class FlipRotate : public ::testing::Test {};
using FlipTypes = ::testing::Types<i4, r4, r8>;
TYPED_TEST_SUITE(FlipRotate, FlipTypes);

namespace {
// Maps an element type to the library functions whose names carry int, real or double, so the
// typed tests can be written once. The general template has no body, so a type added to FlipTypes
// without a FLIP_OPS line does not compile.
template <class T>
struct Ops;
#define FLIP_OPS(T, w)                                                                                \
    template <>                                                                                       \
    struct Ops<T> {                                                                                   \
        static Array1<T> ud1(View<const T, 1> a, i4 n) { return flipud_##w##_1d(a, n); }             \
        static Array2<T> ud(View<const T, 2> a, i4 m, i4 n) { return flipud_##w##_2d(a, m, n); }     \
        static Array2<T> lr(View<const T, 2> a, i4 m, i4 n) { return fliplr_##w##_2d(a, m, n); }     \
        static void rot(View<const T, 2> a, i4 m, i4 n, i4 s, i4 t, View<T, 2> b) {                   \
            rotate_##w##_2d(a, m, n, s, t, b);                                                        \
        }                                                                                             \
    };
FLIP_OPS(i4, int)
FLIP_OPS(r4, real)
FLIP_OPS(r8, double)
#undef FLIP_OPS
}  // namespace

TYPED_TEST(FlipRotate, WorkedExample) {
    using T = TypeParam;
    using O = Ops<T>;
    const Array2<T> a = matrix<T>({{11, 12, 13}, {21, 22, 23}});
    EXPECT_TRUE(same(O::ud(a, 2, 3), matrix<T>({{21, 22, 23}, {11, 12, 13}})));
    EXPECT_TRUE(same(O::lr(a, 2, 3), matrix<T>({{13, 12, 11}, {23, 22, 21}})));
    struct Case {
        i4 sense, turns;
        std::vector<std::vector<int>> rows;
    };
    // One turn clockwise puts the last row into the first column, so 21 lands at (1, 1). One turn
    // in one sense equals three in the other, and two turns agree in both. Odd turns give 3 x 2
    // results and even ones 2 x 3.
    const std::vector<Case> cases = {
        {rotate_clockwise, 1, {{21, 11}, {22, 12}, {23, 13}}},
        {rotate_counterclockwise, 3, {{21, 11}, {22, 12}, {23, 13}}},
        {rotate_clockwise, 2, {{23, 22, 21}, {13, 12, 11}}},
        {rotate_counterclockwise, 2, {{23, 22, 21}, {13, 12, 11}}},
        {rotate_clockwise, 3, {{13, 23}, {12, 22}, {11, 21}}},
        {rotate_counterclockwise, 1, {{13, 23}, {12, 22}, {11, 21}}},
    };
    for (const auto& c : cases) {
        const Array2<T> want = matrix<T>(c.rows);
        Array2<T> b;
        b.allocate(want.size(1), want.size(2));
        O::rot(a, 2, 3, c.sense, c.turns, b);
        EXPECT_TRUE(same(b, want)) << c.sense << " " << c.turns;
    }
    // Senses and turn counts that are not accepted leave b as it was.
    for (auto [s, t] : std::vector<std::pair<i4, i4>>{{1, 0}, {1, 4}, {2, -1}, {0, 1}, {3, 1}, {-1, 2}}) {
        // Turn counts are not reduced modulo four: 0, 4 and -1 do nothing instead of acting as
        // zero or three turns. Such calls return without a fatal error, so the caller gets no
        // signal.
        Array2<T> b = matrix<T>({{7, 7}, {7, 7}, {7, 7}});
        O::rot(a, 2, 3, s, t, b);
        EXPECT_TRUE(same(b, matrix<T>({{7, 7}, {7, 7}, {7, 7}})));
    }
}

TYPED_TEST(FlipRotate, GroupLawsSectionsAndInPlace) {
    using T = TypeParam;
    using O = Ops<T>;
    // A 3 x 4 matrix taken as every other row of a 6 x 4 grid.
    Array2<T> grid;
    grid.allocate(6, 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 6; ++i) grid(i, j) = static_cast<T>(10 * i + j);
    // Row i of the view is row 2i - 1 of the grid, so a(2, 3) is 33. a0 holds the same values
    // without gaps and serves as the reference for the strided input.
    const View<const T, 2> a = grid.view().section({{{1, 6, 2}, {1, 4, 1}}});
    Array2<T> a0;
    a0.allocate(3, 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 3; ++i) a0(i, j) = a(i, j);

    Array2<T> x = a0.clone(), y;
    for (int turn = 0; turn < 4; ++turn) {
        // A quarter turn swaps the extents, so y is allocated anew from the current x on each
        // round: 4 x 3, then 3 x 4, and so on.
        y.allocate(x.size(2), x.size(1));
        O::rot(x, static_cast<i4>(x.size(1)), static_cast<i4>(x.size(2)), rotate_clockwise, 1, y);
        x = y.clone();
    }
    EXPECT_TRUE(same(x, a0));

    // Into a block of a larger output: cells outside the block untouched.
    Array2<T> big;
    big.allocate(6, 5);
    // The matrix values start at 11, so -1 cannot come from the rotation and marks cells that were
    // not written.
    big.fill(T(-1));
    O::rot(a, 3, 4, rotate_clockwise, 1, big.view().section({{{2, 5, 1}, {2, 4, 1}}}));
    Array2<T> back;
    back.allocate(3, 4);
    // Turns back from inside the larger array, so the views are used both as output and as input
    // with a column step longer than their rows.
    O::rot(big.view().section({{{2, 5, 1}, {2, 4, 1}}}), 4, 3, rotate_counterclockwise, 1, back);
    EXPECT_TRUE(same(back, a0));
    int untouched = 0;
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 6; ++i) untouched += big(i, j) == T(-1);
    // The block covers 4 x 3 = 12 of the 30 cells, so 18 marks must remain.
    EXPECT_EQ(untouched, 30 - 12);

    // Two quarter turns equal fliplr of flipud; a square matrix turned into
    // itself equals the out-of-place turn.
    Array2<T> two;
    two.allocate(3, 4);
    O::rot(a0, 3, 4, rotate_clockwise, 2, two);
    EXPECT_TRUE(same(two, O::lr(O::ud(a0, 3, 4), 3, 4)));
    Array2<T> sq = matrix<T>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), out;
    out.allocate(3, 3);
    O::rot(sq, 3, 3, rotate_clockwise, 1, out);
    // Source and result share their storage. A direct element by element turn would write 7 over
    // the 1 at (1, 1) before that 1 had reached (1, 3).
    O::rot(sq, 3, 3, rotate_clockwise, 1, sq);
    EXPECT_TRUE(same(sq, out));

    Array2<T> none;
    none.allocate(2, 2);
    none.fill(T(4));
    // With zero rows there is nothing to write, and the 2 x 2 result is accepted unchanged. The
    // same array is fatal for the full 3 x 4 source, whose turn needs 4 x 3.
    O::rot(a0, 0, 4, rotate_clockwise, 1, none);
    EXPECT_EQ(none(1, 1), T(4));
    EXPECT_THROW(O::rot(a0, 3, 4, rotate_clockwise, 1, none), fatal_error);
}

TYPED_TEST(FlipRotate, VectorFlips) {
    using T = TypeParam;
    Array1<T> v;
    v.allocate(5);
    for (int i = 1; i <= 5; ++i) v(i) = static_cast<T>(10 * i);
    const auto r = Ops<T>::ud1(v, 5);
    EXPECT_EQ(std::vector<T>(r.begin(), r.end()), (std::vector<T>{50, 40, 30, 20, 10}));
    // The length selects the leading part before the flip: the first three of five values give 30,
    // 20, 10, not the last three.
    const auto s = Ops<T>::ud1(v, 3);
    EXPECT_EQ(std::vector<T>(s.begin(), s.end()), (std::vector<T>{30, 20, 10}));
    // A negative length counts as zero, so the source need not be allocated.
    EXPECT_EQ(Ops<T>::ud1(Array1<T>{}, -2).size(), 0);
    const Array2<T> row = matrix<T>({{1, 2, 3}});
    // With a single row the vertical flip changes nothing, while the horizontal one reverses it,
    // which tells the two axes apart.
    EXPECT_TRUE(same(Ops<T>::ud(row, 1, 3), row));
    EXPECT_TRUE(same(Ops<T>::lr(row, 1, 3), matrix<T>({{3, 2, 1}})));
    EXPECT_THROW(Ops<T>::ud1(v, 6), fatal_error);
}
