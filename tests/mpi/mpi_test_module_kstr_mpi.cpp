// MPI layer under several processes: start, division of work, console lines,
// sums, all-sums and broadcasts of every member.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "module_kstr_mpi.hpp"

using namespace module_kstr_mpi;
using kstr::Array1;
using kstr::Array2;

namespace {

// Pretends to be process k of P for code that only reads rank and nsize.
struct FakeRank {
    // The default initialisers run before the constructor body, so both fields hold the values in
    // force just before the body overwrites the globals.
    i4 saved_rank = rank, saved_nsize = nsize;
    // Changes two global variables and makes no MPI call, so the real communicator keeps its size.
    // Code under a FakeRank must therefore not communicate.
    FakeRank(i4 k, i4 P) { rank = k; nsize = P; }
    // Runs on any exit from the scope, including an early return from a failed ASSERT. Nested
    // objects unwind in reverse, so the inner one restores the outer one's pretended values.
    ~FakeRank() { rank = saved_rank; nsize = saved_nsize; }
};

// Returns what f writes to standard output. f has to return normally, because the capture ends
// only in the statement after it, and it must not call captured itself, since gtest allows one
// stdout capture at a time.
std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Compares the bytes instead of using ==, which would call a NaN unequal to itself and would treat
// -0.0 and 0.0 as equal. T needs to be a plain type without padding.
template <class T>
bool same_bits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
TEST(Start, RanksAreDistinctAndCountShared) {
    ASSERT_GE(nsize, 1);
    EXPECT_GE(rank, 0);
    EXPECT_LT(rank, nsize);
    // Distinct ranks 0 to nsize-1 add up to nsize one-bits: with 4 processes 1+2+4+8 = 15 =
    // (1<<4)-1. A repeated rank breaks this, as 0,0,1,2 gives 1+1+2+4 = 8. The shifts fit in i8
    // for up to 62 processes.
    i8 bits = 0, total = 0;
    mpi_allsum_i8(i8{1} << rank, bits);       // each rank sets its own bit once
    mpi_allsum_i8(i8{nsize}, total);
    EXPECT_EQ(bits, (i8{1} << nsize) - 1);
    // Each rank compares the shared total with the square of its own nsize, so ranks that disagree
    // about nsize cannot all pass.
    EXPECT_EQ(total, i8{nsize} * nsize);
    EXPECT_EQ(ierr, MPI_SUCCESS);
}

// ---------------------------------------------------------------------------
// Division of work, per process of a pretended run.
struct DivisionCase {
    // n is the number of items and P the number of pretended processes.
    i4 n, P;
    // Indexed by the 0-based rank, while the item numbers inside are 1-based. blocks is for
    // get_assigned_continue and turns for get_assigned_evenly.
    std::vector<std::vector<i4>> blocks, turns;  // list per rank
};

// Both members give the items left over by n / P to the last ranks. With n=10 and P=4 each rank
// gets two and two remain: blocks makes ranks 2 and 3 own 5-7 and 8-10, while turns deals 1 to 8
// round and then hands 9 to rank 2 and 10 to rank 3.
TEST(Division, BlocksAndTurnsPerRank) {
    const std::vector<DivisionCase> cases = {
        {10, 4, {{1, 2}, {3, 4}, {5, 6, 7}, {8, 9, 10}}, {{1, 5}, {2, 6}, {3, 7, 9}, {4, 8, 10}}},
        {11, 4, {{1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}, {{1, 5}, {2, 6, 9}, {3, 7, 10}, {4, 8, 11}}},
        {8, 4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}},
        {4, 4, {{1}, {2}, {3}, {4}}, {{1}, {2}, {3}, {4}}},
        {5, 1, {{1, 2, 3, 4, 5}}, {{1, 2, 3, 4, 5}}},
        {7, 2, {{1, 2, 3}, {4, 5, 6, 7}}, {{1, 3, 5}, {2, 4, 6, 7}}},
    };
    for (const auto& c : cases) {
        for (int mode = 0; mode < 2; ++mode) {
            for (i4 k = 0; k < c.P; ++k) {
                SCOPED_TRACE("n=" + std::to_string(c.n) + " P=" + std::to_string(c.P) + " k=" + std::to_string(k) +
                             (mode ? " turns" : " blocks"));
                FakeRank fr(k, c.P);
                Array1<i4> list;
                list.allocate(c.n);
                // A share is never negative, so -1 shows up if the member fails to set the count.
                i4 count = -1;
                const std::string out = captured([&] {
                    if (mode) get_assigned_evenly(c.n, count, list);
                    else get_assigned_continue(c.n, count, list);
                });
                // The warning is for n below P. The table has n >= P throughout, so silence is
                // expected on rank 0 too.
                EXPECT_EQ(out, "");
                const auto& want = (mode ? c.turns : c.blocks)[k];
                // Has to stop the test on a mismatch, because the loop below indexes want by
                // count.
                ASSERT_EQ(count, static_cast<i4>(want.size()));
                for (i4 i = 1; i <= count; ++i) EXPECT_EQ(list(i), want[i - 1]);
                for (i4 i = count + 1; i <= c.n; ++i) EXPECT_EQ(list(i), 0);  // rest untouched
            }
        }
    }
}

// With n below P both members give the same result: rank k < n gets the single item k+1 and the
// other ranks get none. For n=3 and P=4, rank 2 has count 1 and the list {3,3,3}, and rank 3 has
// count 0 and {0,0,0}. The case n=0 checks that an empty list still brings the warning.
TEST(Division, FewerItemsThanProcessesWarnsOnRankZero) {
    struct Case { i4 n, P; };
    for (const Case c : {Case{3, 4}, Case{0, 1}, Case{1, 3}}) {
        for (int mode = 0; mode < 2; ++mode) {
            for (i4 k = 0; k < c.P; ++k) {
                SCOPED_TRACE("n=" + std::to_string(c.n) + " P=" + std::to_string(c.P) + " k=" + std::to_string(k));
                FakeRank fr(k, c.P);
                Array1<i4> list;
                list.allocate(c.n);
                i4 count = -1;
                const std::string out = captured([&] {
                    if (mode) get_assigned_evenly(c.n, count, list);
                    else get_assigned_continue(c.n, count, list);
                });
                // The text is compared character by character, blanks included. This message has a
                // blank before "is less", while the one from assign_model does not.
                const std::string warn = free_form("WARNING: # of shots ", c.n, " is less than # of cores", c.P) + "\n";
                EXPECT_EQ(out, k == 0 ? warn : "");
                EXPECT_EQ(count, k < c.n ? 1 : 0);
                for (i4 i = 1; i <= c.n; ++i) EXPECT_EQ(list(i), k < c.n ? k + 1 : 0);  // whole list set
            }
        }
    }
}

// Checks properties instead of listed results, over many pairs of n and P: no item lost or given
// twice, shares that differ by at most one, and shares that never shrink as the rank grows. For
// n=11 and P=4 the counts are 2,3,3,3. n starts at P because smaller values follow the rule tested
// above.
TEST(Division, EveryItemOnceLargerSharesLast) {
    for (i4 P = 1; P <= 9; ++P) {
        for (i4 n = P; n <= 40; ++n) {
            for (int mode = 0; mode < 2; ++mode) {
                // One slot more than n, so the 1-based item numbers can index it directly; slot 0
                // stays unused.
                std::vector<int> seen(n + 1, 0);
                // Lower than any valid count, so the comparison with the previous rank passes for
                // rank 0. It is reset for each run of P ranks.
                i4 prev = -1;
                for (i4 k = 0; k < P; ++k) {
                    FakeRank fr(k, P);
                    Array1<i4> list;
                    list.allocate(n);
                    i4 count = 0;
                    if (mode) get_assigned_evenly(n, count, list);
                    else get_assigned_continue(n, count, list);
                    EXPECT_TRUE(count == n / P || count == n / P + 1);
                    EXPECT_GE(count, prev) << "n=" << n << " P=" << P << " k=" << k;
                    prev = count;
                    for (i4 i = 1; i <= count; ++i) {
                        // Has to stop the test on a bad item, since the item is used as an index
                        // into seen on the next line.
                        ASSERT_TRUE(list(i) >= 1 && list(i) <= n);
                        ++seen[list(i)];
                        // Items within one share have to be strictly ascending, in both modes.
                        if (i > 1) { EXPECT_LT(list(i - 1), list(i)); }
                    }
                }
                for (i4 g = 1; g <= n; ++g) EXPECT_EQ(seen[g], 1) << "n=" << n << " P=" << P << " item " << g;
            }
        }
    }
}

// Uses the true rank and nsize, without FakeRank. Each process marks its own items and the all-sum
// joins the marks, so a total of 1 means exactly one process owns the item. The processes have to
// walk the loops in the same order, as each pass makes a collective call.
TEST(Division, SharesOfTheRealProcessesFitTogether) {
    for (const i4 n : {0, 2, 17, 30}) {
        for (int mode = 0; mode < 2; ++mode) {
            Array1<i4> list, mark, total;
            list.allocate(n);
            // The extra element keeps the arrays and the all-sum non-empty when n is 0. No fill
            // follows, so the marks rely on allocate leaving zeros.
            mark.allocate(n + 1);
            total.allocate(n + 1);
            i4 count = 0;
            // Here the capture only keeps a possible warning off the console; its text is not
            // checked.
            captured([&] {
                if (mode) get_assigned_evenly(n, count, list);
                else get_assigned_continue(n, count, list);
            });
            // Stops at count and not at n, because with fewer items than processes the whole list
            // is filled. For n=2 on 4 processes rank 0 holds {1,1} with count 1, and reading both
            // entries would mark item 1 twice.
            for (i4 i = 1; i <= count; ++i) mark(list(i)) += 1;
            mpi_allsum_i4_1d(mark, total, n + 1);
            for (i4 g = 1; g <= n; ++g) EXPECT_EQ(total(g), 1) << "n=" << n << " item " << g;
        }
    }
}

// Rank 1 of 2 is due 5 of the 10 items in either mode, but the list has room for 3. Both members
// have to raise fatal_error instead of writing past the end.
TEST(Division, ListTooShortIsFatal) {
    FakeRank fr(1, 2);
    Array1<i4> list;
    list.allocate(3);
    i4 count = 0;
    EXPECT_THROW(get_assigned_continue(10, count, list), kstr::fatal_error);
    EXPECT_THROW(get_assigned_evenly(10, count, list), kstr::fatal_error);
}

// assign_model gives the remainder to the first ranks, the reverse of the two list members. For 10
// points on 4 processes the counts are 3,3,2,2. The offset is 0-based and equals the sum of the
// counts before it, so rank 2 starts at 3+3 = 6.
TEST(Division, PointBlocks) {
    struct Case { i4 np, P; std::vector<i4> counts, offsets; };
    const std::vector<Case> cases = {
        {10, 4, {3, 3, 2, 2}, {0, 3, 6, 8}},
        {3, 4, {1, 1, 1, 0}, {0, 1, 2, -99}},  // offset of an empty share is not written
        {7, 1, {7}, {0}},
        {4, 4, {1, 1, 1, 1}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (i4 k = 0; k < c.P; ++k) {
            FakeRank fr(k, c.P);
            // -99 is no valid offset, so it shows whether the member wrote one at all. The table
            // expects it to survive for the rank without points.
            i4 count = -1, offset = -99;
            const std::string out = captured([&] { assign_model(c.np, count, offset); });
            EXPECT_EQ(count, c.counts[k]) << "np=" << c.np << " k=" << k;
            EXPECT_EQ(offset, c.offsets[k]) << "np=" << c.np << " k=" << k;
            const bool warn = c.np < c.P && k == 0;
            EXPECT_EQ(out, warn ? free_form("WARNING: # of points ", c.np, "is less than # of cores", c.P) + "\n" : "");
        }
    }
}

// The points come out as pairs: for each value of the first range, the whole second range. Ranges
// 1..2 and 5..7 give (1,5),(1,6),(1,7),(2,5),(2,6),(2,7), so np is 6. An empty range is expected
// to give np = 0 and leave the lists alone.
TEST(Division, MapModelListsPointsSecondIndexFastest) {
    struct Case { i4 a1, a2, b1, b2; std::vector<i4> a, b; };
    const std::vector<Case> cases = {
        {1, 2, 5, 7, {1, 1, 1, 2, 2, 2}, {5, 6, 7, 5, 6, 7}},
        {3, 3, -1, 0, {3, 3}, {-1, 0}},
        {2, 1, 5, 7, {}, {}},  // empty first range: no point
        {1, 2, 7, 5, {}, {}},
        {2, 1, 7, 6, {}, {}},  // both empty: the product would be 2
    };
    // Rank 1 keeps the table runs quiet, since the line with the total number of points is
    // expected from rank 0 at the end of this test.
    FakeRank fr(1, 2);
    for (const auto& c : cases) {
        Array1<i4> al, bl;
        // Eight entries are more than the largest case needs (6 points), and -5 occurs in no
        // expected list, so a write beyond np is visible.
        al.allocate(8);
        bl.allocate(8);
        al.fill(-5);
        bl.fill(-5);
        i4 np = -1;
        map_model(c.a1, c.a2, c.b1, c.b2, np, al, bl);
        // Guards the lookups below, which read the expected vectors up to np.
        ASSERT_EQ(np, static_cast<i4>(c.a.size()));
        for (i4 m = 1; m <= 8; ++m) {
            EXPECT_EQ(al(m), m <= np ? c.a[m - 1] : -5);
            EXPECT_EQ(bl(m), m <= np ? c.b[m - 1] : -5);
        }
    }
    // One entry too few for the 6 points of the call below.
    Array1<i4> shortl;
    shortl.allocate(5);
    i4 np = 0;
    EXPECT_THROW(map_model(1, 2, 5, 7, np, shortl, shortl), kstr::fatal_error);
    // Overrides the outer FakeRank until the end of the test. The same array can serve as both
    // lists here because the single point (1,1) puts the same value in both.
    FakeRank fr0(0, 2);
    EXPECT_EQ(captured([&] { map_model(1, 1, 1, 1, np, shortl, shortl); }),
              free_form("The total number of points ==", 1) + "\n");
}

// ---------------------------------------------------------------------------
TEST(Messages, LinesAndTheRanksThatPrintThem) {
    // With every set, each rank is expected to print the line. Otherwise the first argument of the
    // call picks the printing rank, which is 1 in the table, or 7 in the row where nobody prints.
    struct Case { const char* name; std::function<void()> call; std::string line; bool every; };
    // The expected lines fix the column layout: a leading blank, then default integers
    // right-aligned in 12 columns, so 5 is preceded by 11 blanks. The first row drops the trailing
    // blanks of its text, while the c1i1c1 row keeps the one after x.
    const std::vector<Case> cases = {
        {"c", [] { message_c(1, "ab  "); }, " ab  \n", false},
        {"c irank 7", [] { message_c(7, "never"); }, "", false},
        {"c2", [] { message_c2(1, "abc", "def"); }, " abc def\n", false},
        {"all c2", [] { message_all_c2("abc", "def"); }, " abcdef\n", true},
        {"c1i1", [] { message_c1i1(1, "n=", 5); }, " n=           5\n", false},
        {"c1i1c1", [] { message_c1i1c1(1, "n=", -5, "x "); }, " n=          -5 x \n", false},
        {"c2i2", [] { message_all_c2i2("a", 1, "b", 2); }, " a           1 b           2\n", true},
        {"c1l1", [] { message_c1l1(1, "ok=", true); }, " ok= T\n", false},
        {"c2l2", [] { message_all_c2l2("a", true, "b", false); }, " a T b F\n", true},
        {"c1r1", [] { message_c1r1(1, "x=", 1.5f); }, " x=            1.5\n", false},
        {"c1d1", [] { message_all_c1d1("d=", 0.25); }, " d=                    0.25\n", true},
        {"i3", [] { message_i3(1, 1, 22, 333); }, "            1          22         333\n", false},
        {"c1long2", [] { message_c1long2(1, "v=", 5000000000LL, -6000000000LL); },
         " v=           5000000000            -6000000000\n", false},
        {"c_i_c_c_i_c", [] { message_all_c_i_c_c_i_c("rank= ", 3, "time=", "1234.5    ", 40, "/100 done  "); },
         " rank=            3  time= 1234.5           40  /100 done\n", true},
    };
    for (const auto& c : cases) {
        // Rank 1 is the addressed one. Ranks 0 and 2 on either side show that a line meant for one
        // rank does not also come from its neighbours.
        for (i4 k : {0, 1, 2}) {
            FakeRank fr(k, 4);
            const std::string out = captured(c.call);
            EXPECT_EQ(out, (c.every || k == 1) ? c.line : "") << c.name << " on rank " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Sums: each rank contributes e + 1000*rank (+ 2^40 for i8) to element e.
namespace {

// The 2^40 added for i8 does not fit in 32 bits, so a sum carried out in a narrower type would
// show. For the real types these are small whole numbers, so r4 sums are exact in whatever order
// MPI adds them, as long as the total stays below 2^24.
template <class T>
T contribution(i8 e, i4 r) {
    i8 v = e + 1000 * i8{r};
    if constexpr (std::is_same_v<T, i8>) v += i8{1} << 40;
    return static_cast<T>(v);
}
// Closed form of contribution summed over the ranks: P*e + 1000*(0+1+...+(P-1)), where the second
// part is 500*P*(P-1). For P=4 and e=3 that is 3+1003+2003+3003 = 6012, and the formula gives
// 12+6000.
template <class T>
T total(i8 e) {
    const i8 P = nsize;
    i8 v = P * e + 500 * P * (P - 1);
    if constexpr (std::is_same_v<T, i8>) v += P << 40;
    return static_cast<T>(v);
}

// Gives 5, 6, 12 and 12 elements for one to four dimensions. Broadcast checks need at least 5
// elements, because the first few values of pattern are the same for every array.
template <int D>
std::array<i4, D> sample_extents() {
    // The choice has to be made at compile time, since the number of initialisers in each branch
    // only fits its own D.
    if constexpr (D == 1) return {5};
    else if constexpr (D == 2) return {3, 2};
    else if constexpr (D == 3) return {2, 3, 2};
    else return {2, 1, 3, 2};
}

// Turns the extent array into separate arguments: for two dimensions the call becomes fn(a, b,
// n[0], n[1]). The index sequence has to be as long as the array.
template <class F, class A, class B, std::size_t... I>
void call_with_extents(F fn, A& a, B& b, const std::array<i4, sizeof...(I)>& n, std::index_sequence<I...>) {
    fn(a, b, n[I]...);
}

// Runs one sum member three times: with normal extents, with an extent of 0 and with negative
// extents. Flat Array1 storage is passed for every dimension, so elements are compared by their
// position in storage. all tells whether every rank receives the result or only rank 0.
template <class T, int D, class F>
void check_sum(const char* name, F fn, bool all) {
    SCOPED_TRACE(name);
    auto ext = sample_extents<D>();
    i8 count = 1;
    for (i4 e : ext) count *= e;
    // The totals are positive, so -7 can only mean that the element was not written.
    const T marker = static_cast<T>(-7);
    Array1<T> send, recv;
    send.allocate(count + 3);  // storage longer than the extents ask for
    recv.allocate(count + 3);
    for (i8 e = 1; e <= count + 3; ++e) send(e) = contribution<T>(e, rank);
    recv.fill(marker);
    call_with_extents(fn, send, recv, ext, std::make_index_sequence<D>{});
    const bool receives = all || rank == 0;
    for (i8 e = 1; e <= count + 3; ++e) {
        EXPECT_EQ(send(e), contribution<T>(e, rank));
        // Three outcomes in one line: the total on receiving ranks, the marker in the three
        // elements past the extents, and the marker everywhere on ranks that do not receive.
        EXPECT_EQ(recv(e), receives && e <= count ? total<T>(e) : marker) << "element " << e;
    }
    // An extent of 0: nothing changes, every rank still takes part.
    recv.fill(marker);
    ext[0] = 0;
    call_with_extents(fn, send, recv, ext, std::make_index_sequence<D>{});
    for (i8 e = 1; e <= count + 3; ++e) EXPECT_EQ(recv(e), marker);
    // All extents -1: refused on every rank, naming the member.
    ext.fill(-1);
    // With 2 or 4 dimensions the product of the -1 extents is +1, so the member has to look at the
    // extents one by one to refuse the call.
    try {
        call_with_extents(fn, send, recv, ext, std::make_index_sequence<D>{});
        ADD_FAILURE() << "negative extents accepted";
    } catch (const kstr::fatal_error& err) {
        // name is the member's own identifier, taken from the row macro, so the message has to say
        // which member refused.
        EXPECT_NE(std::string(err.what()).find(name), std::string::npos) << err.what();
    }
}

// Scalar version: each rank sends the value of element 3, and recv keeps -7 where no result is
// due.
template <class T, class F>
void check_sum_scalar(const char* name, F fn, bool all) {
    SCOPED_TRACE(name);
    T recv = static_cast<T>(-7);
    fn(contribution<T>(3, rank), recv);
    EXPECT_EQ(recv, (all || rank == 0) ? total<T>(3) : static_cast<T>(-7));
}

}  // namespace

// #name gives the check the text it looks for in error messages, and the lambda calls the same
// member. Its open-ended n lets one macro serve one to four extents. T and d have to agree with
// the member's name.
#define SUM_ROW(name, T, d, all) check_sum<T, d>(#name, [](auto& s, auto& r, auto... n) { name(s, r, n...); }, all)
#define SUM0_ROW(name, T, all) check_sum_scalar<T>(#name, [](T s, T& r) { name(s, r); }, all)

// Each row is a collective call, so all processes have to run the rows in the same order. The last
// argument is false for the mpi_sum members, where only rank 0 receives, and true for the
// mpi_allsum members.
TEST(Sums, EveryMemberClosedForm) {
    SUM0_ROW(mpi_sum_i4, i4, false);
    SUM0_ROW(mpi_sum_i8, i8, false);
    SUM0_ROW(mpi_sum_r4, r4, false);
    SUM0_ROW(mpi_sum_r8, r8, false);
    SUM0_ROW(mpi_allsum_i4, i4, true);
    SUM0_ROW(mpi_allsum_i8, i8, true);
    SUM0_ROW(mpi_allsum_r4, r4, true);
    SUM0_ROW(mpi_allsum_r8, r8, true);
    SUM_ROW(mpi_sum_i4_1d, i4, 1, false);
    SUM_ROW(mpi_sum_i4_2d, i4, 2, false);
    SUM_ROW(mpi_sum_i4_3d, i4, 3, false);
    SUM_ROW(mpi_sum_i4_4d, i4, 4, false);
    SUM_ROW(mpi_sum_i8_1d, i8, 1, false);
    SUM_ROW(mpi_sum_i8_2d, i8, 2, false);
    SUM_ROW(mpi_sum_i8_3d, i8, 3, false);
    SUM_ROW(mpi_sum_i8_4d, i8, 4, false);
    SUM_ROW(mpi_sum_r4_1d, r4, 1, false);
    SUM_ROW(mpi_sum_r4_2d, r4, 2, false);
    SUM_ROW(mpi_sum_r4_3d, r4, 3, false);
    SUM_ROW(mpi_sum_r4_4d, r4, 4, false);
    SUM_ROW(mpi_sum_r8_1d, r8, 1, false);
    SUM_ROW(mpi_sum_r8_2d, r8, 2, false);
    SUM_ROW(mpi_sum_r8_3d, r8, 3, false);
    SUM_ROW(mpi_sum_r8_4d, r8, 4, false);
    SUM_ROW(mpi_allsum_i4_1d, i4, 1, true);
    SUM_ROW(mpi_allsum_i4_2d, i4, 2, true);
    SUM_ROW(mpi_allsum_i4_3d, i4, 3, true);
    SUM_ROW(mpi_allsum_i4_4d, i4, 4, true);
    SUM_ROW(mpi_allsum_i8_1d, i8, 1, true);
    SUM_ROW(mpi_allsum_i8_2d, i8, 2, true);
    SUM_ROW(mpi_allsum_i8_3d, i8, 3, true);
    SUM_ROW(mpi_allsum_i8_4d, i8, 4, true);
    SUM_ROW(mpi_allsum_r4_1d, r4, 1, true);
    SUM_ROW(mpi_allsum_r4_2d, r4, 2, true);
    SUM_ROW(mpi_allsum_r4_3d, r4, 3, true);
    SUM_ROW(mpi_allsum_r4_4d, r4, 4, true);
    SUM_ROW(mpi_allsum_r8_1d, r8, 1, true);
    SUM_ROW(mpi_allsum_r8_2d, r8, 2, true);
    SUM_ROW(mpi_allsum_r8_3d, r8, 3, true);
    SUM_ROW(mpi_allsum_r8_4d, r8, 4, true);
}

// Ranks other than 0 pass an array that was never allocated. The member has to accept that and
// leave it unallocated. Every rank sends the same values, so element e becomes nsize*e.
TEST(Sums, ImageStackWithReceiverOnRankZeroOnly) {
    Array2<r4> img, stack;
    img.allocate(3, 2);
    for (i4 e = 1; e <= 6; ++e) img.data()[e - 1] = static_cast<r4>(e);
    if (rank == 0) stack.allocate(3, 2);  // absent elsewhere
    mpi_sum_r4_2d(img, stack, 3, 2);
    if (rank == 0)
        for (i4 e = 1; e <= 6; ++e) EXPECT_EQ(stack.data()[e - 1], static_cast<r4>(nsize * e));
    else
        EXPECT_FALSE(stack.allocated());
}

// MPI does not allow the send and receive buffers of a reduction to overlap, so the member has to
// refuse the call itself.
TEST(Sums, SameArrayForSendAndRecvIsRefused) {
    Array1<r8> a;
    a.allocate(4);
    EXPECT_THROW(mpi_allsum_r8_1d(a, a, 4), kstr::fatal_error);
}

// ---------------------------------------------------------------------------
// Broadcasts: rank 0's values arrive bit for bit, special values included.
namespace {

// Value number e (1-based) of array j. The first few are edge cases that do not depend on j: NaNs
// with payload bits, negative zero and the smallest subnormal for reals, the limits and -1 for
// integers. Later ones encode both indices, so r4 array 2 element 5 is 2005.25, and a swapped
// array or shifted element is noticed.
template <class T>
T pattern(int j, i8 e) {
    if constexpr (std::is_same_v<T, r4>) {
        const std::uint32_t bits[] = {0x7fa12345u, 0x80000000u, 0x00000001u, 0xffc00001u};
        // Copies the bytes, because a numeric conversion of the integer would not give this bit
        // pattern.
        if (e <= 4) { T v; std::memcpy(&v, &bits[e - 1], 4); return v; }
        return static_cast<T>(j * 1000 + e) + 0.25f;
    } else if constexpr (std::is_same_v<T, r8>) {
        const std::uint64_t bits[] = {0x7ff400000abcdef1ull, 0x8000000000000000ull, 0x0000000000000001ull,
                                      0xfff8000000000001ull};
        if (e <= 4) { T v; std::memcpy(&v, &bits[e - 1], 8); return v; }
        return static_cast<T>(j * 1000 + e) + 0.125;
    } else {
        if (e == 1) return std::numeric_limits<T>::min();
        if (e == 2) return std::numeric_limits<T>::max();
        if (e == 3) return static_cast<T>(-1);
        // Stays within i2 for the arrays used here: at most 4 of them with 14 elements, which
        // gives 414.
        return static_cast<T>(j * 100 + e);
    }
}

// What the ranks other than 0 hold before a broadcast. No value of pattern equals 77, so an
// element that did not arrive cannot pass for one that did.
template <class T>
T sentinel() { return static_cast<T>(77); }

// Expands the arrays and then the extents: two arrays in three dimensions become fn(a[0], a[1],
// n[0], n[1], n[2]). The two index sequences let the compiler deduce both packs.
template <class F, class T, std::size_t... J, std::size_t... I>
void call_bcast(F fn, std::vector<Array1<T>>& a, const std::array<i4, sizeof...(I)>& n, std::index_sequence<J...>,
                std::index_sequence<I...>) {
    fn(a[J]..., n[I]...);
}

// Broadcast counterpart of check_sum, with the same three rounds, for K arrays of D dimensions
// sent from rank 0.
template <class T, int D, int K, class F>
void check_bcast(const char* name, F fn) {
    SCOPED_TRACE(name);
    auto ext = sample_extents<D>();
    i8 count = 1;
    for (i4 e : ext) count *= e;
    std::vector<Array1<T>> a(K);
    for (int j = 0; j < K; ++j) {
        // The two extra elements lie past the extents. Rank 0 fills them with pattern values as
        // well, so sending too much would overwrite the sentinel on the other ranks.
        a[j].allocate(count + 2);
        for (i8 e = 1; e <= count + 2; ++e) a[j](e) = rank == 0 ? pattern<T>(j + 1, e) : sentinel<T>();
    }
    call_bcast(fn, a, ext, std::make_index_sequence<K>{}, std::make_index_sequence<D>{});
    for (int j = 0; j < K; ++j)
        for (i8 e = 1; e <= count + 2; ++e) {
            const T want = (rank == 0 || e <= count) ? pattern<T>(j + 1, e) : sentinel<T>();
            EXPECT_TRUE(same_bits(a[j](e), want)) << "array " << j + 1 << " element " << e;
        }
    // Extent 0: every rank takes part, nothing changes.
    for (int j = 0; j < K; ++j) a[j].fill(rank == 0 ? pattern<T>(9, 9) : sentinel<T>());
    // Rank 0 and the others were just filled with different values, so even one element sent would
    // show. Here the last extent is 0, whereas check_sum clears the first.
    ext[D - 1] = 0;
    call_bcast(fn, a, ext, std::make_index_sequence<K>{}, std::make_index_sequence<D>{});
    for (int j = 0; j < K; ++j)
        for (i8 e = 1; e <= count + 2; ++e)
            EXPECT_TRUE(same_bits(a[j](e), rank == 0 ? pattern<T>(9, 9) : sentinel<T>()));
    // Negative extents: refused on every rank, naming the member.
    ext.fill(-1);
    try {
        call_bcast(fn, a, ext, std::make_index_sequence<K>{}, std::make_index_sequence<D>{});
        ADD_FAILURE() << "negative extents accepted";
    } catch (const kstr::fatal_error& err) {
        EXPECT_NE(std::string(err.what()).find(name), std::string::npos) << err.what();
    }
}

// Passes K separate variables by reference. Value j uses pattern(j+1, j+1), which differs for each
// position up to the 4 values used, so values arriving in the wrong order are caught.
template <class T, int K, class F, std::size_t... J>
void check_bcast_scalars(const char* name, F fn, std::index_sequence<J...>) {
    SCOPED_TRACE(name);
    std::array<T, K> x;
    for (int j = 0; j < K; ++j) x[j] = rank == 0 ? pattern<T>(j + 1, j + 1) : sentinel<T>();
    fn(x[J]...);
    for (int j = 0; j < K; ++j) EXPECT_TRUE(same_bits(x[j], pattern<T>(j + 1, j + 1))) << "value " << j + 1;
}

}  // namespace

// auto& binds the arrays themselves and not copies, so the received values are visible to the
// check. d and k have to match the dimension and the array count in the member's name.
#define BCAST_ROW(name, T, d, k) check_bcast<T, d, k>(#name, [](auto&... args) { name(args...); })
// The index sequence supplies the positions with which check_bcast_scalars expands its array into
// k arguments.
#define BCAST_S_ROW(name, T, k) \
    check_bcast_scalars<T, k>(#name, [](auto&... x) { name(x...); }, std::make_index_sequence<k>{})

TEST(Broadcasts, ScalarMembersBitExact) {
    BCAST_S_ROW(mpi_bcast_i2_1i, i2, 1);
    BCAST_S_ROW(mpi_bcast_i2_2i, i2, 2);
    BCAST_S_ROW(mpi_bcast_i2_3i, i2, 3);
    BCAST_S_ROW(mpi_bcast_i2_4i, i2, 4);
    BCAST_S_ROW(mpi_bcast_i4_1i, i4, 1);
    BCAST_S_ROW(mpi_bcast_i4_2i, i4, 2);
    BCAST_S_ROW(mpi_bcast_i4_3i, i4, 3);
    BCAST_S_ROW(mpi_bcast_i4_4i, i4, 4);
    BCAST_S_ROW(mpi_bcast_i8_1i, i8, 1);
    BCAST_S_ROW(mpi_bcast_i8_2i, i8, 2);
    BCAST_S_ROW(mpi_bcast_i8_3i, i8, 3);
    BCAST_S_ROW(mpi_bcast_i8_4i, i8, 4);
    BCAST_S_ROW(mpi_bcast_r4_1r, r4, 1);
    BCAST_S_ROW(mpi_bcast_r4_2r, r4, 2);
    BCAST_S_ROW(mpi_bcast_r4_3r, r4, 3);
    BCAST_S_ROW(mpi_bcast_r4_4r, r4, 4);
    BCAST_S_ROW(mpi_bcast_r8_1r, r8, 1);
    BCAST_S_ROW(mpi_bcast_r8_2r, r8, 2);
    BCAST_S_ROW(mpi_bcast_r8_3r, r8, 3);
    BCAST_S_ROW(mpi_bcast_r8_4r, r8, 4);
}

TEST(Broadcasts, IntegerArrayMembersBitExact) {
    BCAST_ROW(mpi_bcast_i2_1d_1i, i2, 1, 1);
    BCAST_ROW(mpi_bcast_i2_1d_2i, i2, 1, 2);
    BCAST_ROW(mpi_bcast_i2_1d_3i, i2, 1, 3);
    BCAST_ROW(mpi_bcast_i2_1d_4i, i2, 1, 4);
    BCAST_ROW(mpi_bcast_i2_2d_1i, i2, 2, 1);
    BCAST_ROW(mpi_bcast_i2_2d_2i, i2, 2, 2);
    BCAST_ROW(mpi_bcast_i2_2d_3i, i2, 2, 3);
    BCAST_ROW(mpi_bcast_i2_2d_4i, i2, 2, 4);
    BCAST_ROW(mpi_bcast_i2_3d_1i, i2, 3, 1);
    BCAST_ROW(mpi_bcast_i2_3d_2i, i2, 3, 2);
    BCAST_ROW(mpi_bcast_i2_3d_3i, i2, 3, 3);
    BCAST_ROW(mpi_bcast_i2_3d_4i, i2, 3, 4);
    BCAST_ROW(mpi_bcast_i2_4d_1i, i2, 4, 1);
    BCAST_ROW(mpi_bcast_i2_4d_2i, i2, 4, 2);
    BCAST_ROW(mpi_bcast_i2_4d_3i, i2, 4, 3);
    BCAST_ROW(mpi_bcast_i2_4d_4i, i2, 4, 4);
    BCAST_ROW(mpi_bcast_i4_1d_1i, i4, 1, 1);
    BCAST_ROW(mpi_bcast_i4_1d_2i, i4, 1, 2);
    BCAST_ROW(mpi_bcast_i4_1d_3i, i4, 1, 3);
    BCAST_ROW(mpi_bcast_i4_1d_4i, i4, 1, 4);
    BCAST_ROW(mpi_bcast_i4_2d_1i, i4, 2, 1);
    BCAST_ROW(mpi_bcast_i4_2d_2i, i4, 2, 2);
    BCAST_ROW(mpi_bcast_i4_2d_3i, i4, 2, 3);
    BCAST_ROW(mpi_bcast_i4_2d_4i, i4, 2, 4);
    BCAST_ROW(mpi_bcast_i4_3d_1i, i4, 3, 1);
    BCAST_ROW(mpi_bcast_i4_3d_2i, i4, 3, 2);
    BCAST_ROW(mpi_bcast_i4_3d_3i, i4, 3, 3);
    BCAST_ROW(mpi_bcast_i4_3d_4i, i4, 3, 4);
    BCAST_ROW(mpi_bcast_i4_4d_1i, i4, 4, 1);
    BCAST_ROW(mpi_bcast_i4_4d_2i, i4, 4, 2);
    BCAST_ROW(mpi_bcast_i4_4d_3i, i4, 4, 3);
    BCAST_ROW(mpi_bcast_i4_4d_4i, i4, 4, 4);
    BCAST_ROW(mpi_bcast_i8_1d_1i, i8, 1, 1);
    BCAST_ROW(mpi_bcast_i8_1d_2i, i8, 1, 2);
    BCAST_ROW(mpi_bcast_i8_1d_3i, i8, 1, 3);
    BCAST_ROW(mpi_bcast_i8_1d_4i, i8, 1, 4);
    BCAST_ROW(mpi_bcast_i8_2d_1i, i8, 2, 1);
    BCAST_ROW(mpi_bcast_i8_2d_2i, i8, 2, 2);
    BCAST_ROW(mpi_bcast_i8_2d_3i, i8, 2, 3);
    BCAST_ROW(mpi_bcast_i8_2d_4i, i8, 2, 4);
    BCAST_ROW(mpi_bcast_i8_3d_1i, i8, 3, 1);
    BCAST_ROW(mpi_bcast_i8_3d_2i, i8, 3, 2);
    BCAST_ROW(mpi_bcast_i8_3d_3i, i8, 3, 3);
    BCAST_ROW(mpi_bcast_i8_3d_4i, i8, 3, 4);
    BCAST_ROW(mpi_bcast_i8_4d_1i, i8, 4, 1);
    BCAST_ROW(mpi_bcast_i8_4d_2i, i8, 4, 2);
    BCAST_ROW(mpi_bcast_i8_4d_3i, i8, 4, 3);
    BCAST_ROW(mpi_bcast_i8_4d_4i, i8, 4, 4);
}

// The r4 members go beyond four arrays: 5 and 7 in one dimension, and 5, 6 and 7 in two.
TEST(Broadcasts, RealArrayMembersBitExact) {
    BCAST_ROW(mpi_bcast_r4_1d_1r, r4, 1, 1);
    BCAST_ROW(mpi_bcast_r4_1d_2r, r4, 1, 2);
    BCAST_ROW(mpi_bcast_r4_1d_3r, r4, 1, 3);
    BCAST_ROW(mpi_bcast_r4_1d_4r, r4, 1, 4);
    BCAST_ROW(mpi_bcast_r4_1d_5r, r4, 1, 5);
    BCAST_ROW(mpi_bcast_r4_1d_7r, r4, 1, 7);
    BCAST_ROW(mpi_bcast_r4_2d_1r, r4, 2, 1);
    BCAST_ROW(mpi_bcast_r4_2d_2r, r4, 2, 2);
    BCAST_ROW(mpi_bcast_r4_2d_3r, r4, 2, 3);
    BCAST_ROW(mpi_bcast_r4_2d_4r, r4, 2, 4);
    BCAST_ROW(mpi_bcast_r4_2d_5r, r4, 2, 5);
    BCAST_ROW(mpi_bcast_r4_2d_6r, r4, 2, 6);
    BCAST_ROW(mpi_bcast_r4_2d_7r, r4, 2, 7);
    BCAST_ROW(mpi_bcast_r4_3d_1r, r4, 3, 1);
    BCAST_ROW(mpi_bcast_r4_3d_2r, r4, 3, 2);
    BCAST_ROW(mpi_bcast_r4_3d_3r, r4, 3, 3);
    BCAST_ROW(mpi_bcast_r4_3d_4r, r4, 3, 4);
    BCAST_ROW(mpi_bcast_r4_4d_1r, r4, 4, 1);
    BCAST_ROW(mpi_bcast_r4_4d_2r, r4, 4, 2);
    BCAST_ROW(mpi_bcast_r4_4d_3r, r4, 4, 3);
    BCAST_ROW(mpi_bcast_r4_4d_4r, r4, 4, 4);
    BCAST_ROW(mpi_bcast_r8_1d_1r, r8, 1, 1);
    BCAST_ROW(mpi_bcast_r8_1d_2r, r8, 1, 2);
    BCAST_ROW(mpi_bcast_r8_1d_3r, r8, 1, 3);
    BCAST_ROW(mpi_bcast_r8_1d_4r, r8, 1, 4);
    BCAST_ROW(mpi_bcast_r8_2d_1r, r8, 2, 1);
    BCAST_ROW(mpi_bcast_r8_2d_2r, r8, 2, 2);
    BCAST_ROW(mpi_bcast_r8_2d_3r, r8, 2, 3);
    BCAST_ROW(mpi_bcast_r8_2d_4r, r8, 2, 4);
    BCAST_ROW(mpi_bcast_r8_3d_1r, r8, 3, 1);
    BCAST_ROW(mpi_bcast_r8_3d_2r, r8, 3, 2);
    BCAST_ROW(mpi_bcast_r8_3d_3r, r8, 3, 3);
    BCAST_ROW(mpi_bcast_r8_3d_4r, r8, 3, 4);
    BCAST_ROW(mpi_bcast_r8_4d_1r, r8, 4, 1);
    BCAST_ROW(mpi_bcast_r8_4d_2r, r8, 4, 2);
    BCAST_ROW(mpi_bcast_r8_4d_3r, r8, 4, 3);
    BCAST_ROW(mpi_bcast_r8_4d_4r, r8, 4, 4);
}

// A k-array member is the same message sequence as k one-array calls: rank 0
// uses one form, the other ranks the other, and every array lands in its slot.
TEST(Broadcasts, MultiArrayMemberMatchesSingleCallsInOrder) {
    // many sends the k arrays in one call and singles sends them one after another. Both work on
    // the same vector, so a rank can use either form.
    struct Case {
        const char* name;
        int k;
        std::function<void(std::vector<Array2<r4>>&)> many, singles;
    };
    const std::vector<Case> cases = {
        {"r4_2d_5r", 5, [](auto& a) { mpi_bcast_r4_2d_5r(a[0], a[1], a[2], a[3], a[4], 3, 2); },
         [](auto& a) { for (int j = 0; j < 5; ++j) mpi_bcast_r4_2d_1r(a[j], 3, 2); }},
        {"r4_2d_7r", 7, [](auto& a) { mpi_bcast_r4_2d_7r(a[0], a[1], a[2], a[3], a[4], a[5], a[6], 3, 2); },
         [](auto& a) { for (int j = 0; j < 7; ++j) mpi_bcast_r4_2d_1r(a[j], 3, 2); }},
        {"r4_2d_6r", 6, [](auto& a) { mpi_bcast_r4_2d_6r(a[0], a[1], a[2], a[3], a[4], a[5], 3, 2); },
         [](auto& a) { for (int j = 0; j < 6; ++j) mpi_bcast_r4_2d_1r(a[j], 3, 2); }},
    };
    for (const auto& c : cases) {
        // Direction 0 uses the multi-array call on rank 0 and single calls elsewhere; direction 1
        // swaps the two.
        for (int direction = 0; direction < 2; ++direction) {
            SCOPED_TRACE(std::string(c.name) + (direction ? " (singles on rank 0)" : ""));
            std::vector<Array2<r4>> a(c.k);
            for (int j = 0; j < c.k; ++j) {
                a[j].allocate(3, 2);
                // Array number times ten plus element number: element 3 of the second array is 23.
                // With 6 elements the arrays share no value, so one landing in the wrong slot is
                // seen.
                for (i4 e = 1; e <= 6; ++e) a[j].data()[e - 1] = rank == 0 ? static_cast<r4>(10 * (j + 1) + e) : -1.f;
            }
            const bool root_many = direction == 0;
            // True on rank 0 in direction 0 and on the other ranks in direction 1, so sender and
            // receivers use different forms.
            if ((rank == 0) == root_many) c.many(a);
            else c.singles(a);
            for (int j = 0; j < c.k; ++j)
                for (i4 e = 1; e <= 6; ++e) EXPECT_EQ(a[j].data()[e - 1], static_cast<r4>(10 * (j + 1) + e));
        }
    }
    // Integer arrays and scalars the same way.
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<Array2<i4>> b(4);
        for (int j = 0; j < 4; ++j) {
            b[j].allocate(2, 3);
            for (i4 e = 1; e <= 6; ++e) b[j].data()[e - 1] = rank == 0 ? 100 * (j + 1) + e : 0;
        }
        i4 x1 = rank == 0 ? 11 : 0, x2 = rank == 0 ? 22 : 0, x3 = rank == 0 ? 33 : 0;
        if ((rank == 0) == (direction == 0)) {
            // Arrays first, then scalars, in both branches. Collective calls are matched by their
            // order, so the two branches have to keep the same sequence.
            mpi_bcast_i4_2d_4i(b[0], b[1], b[2], b[3], 2, 3);
            mpi_bcast_i4_3i(x1, x2, x3);
        } else {
            for (auto& bj : b) mpi_bcast_i4_2d_1i(bj, 2, 3);
            mpi_bcast_i4_1i(x1);
            mpi_bcast_i4_1i(x2);
            mpi_bcast_i4_1i(x3);
        }
        for (int j = 0; j < 4; ++j)
            for (i4 e = 1; e <= 6; ++e) EXPECT_EQ(b[j].data()[e - 1], 100 * (j + 1) + e);
        EXPECT_EQ(x1, 11);
        EXPECT_EQ(x2, 22);
        EXPECT_EQ(x3, 33);
    }
}

// ---------------------------------------------------------------------------
// Large counts go out in identical chunks; shown here with a small chunk size.
TEST(Collectives, ChunkedTransfersGiveTheSameResult) {
    // max_chunk is a global setting that other tests in this process also use, so it is put back
    // at the end.
    const i8 saved = detail::max_chunk;
    for (const i8 chunk : {1, 4, 8}) {
        // Every rank sets the same size, since sender and receivers have to cut a transfer into
        // the same pieces.
        detail::max_chunk = chunk;
        // 0 transfers nothing, 8 is a multiple of each chunk size, and 11 leaves 3 over for chunks
        // of 4 and 8.
        for (const i4 n : {0, 8, 11}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " n " + std::to_string(n));
            Array1<r8> a;
            a.allocate(n + 1);
            // Element n+1 is outside the transfer and has to keep its start value on the ranks
            // other than 0. The sums below use the same guard element.
            for (i4 e = 1; e <= n + 1; ++e) a(e) = rank == 0 ? pattern<r8>(1, e) : -3.0;
            mpi_bcast_r8_1d_1r(a, n);
            for (i4 e = 1; e <= n + 1; ++e)
                EXPECT_TRUE(same_bits(a(e), (rank == 0 || e <= n) ? pattern<r8>(1, e) : -3.0));
            Array1<i8> s, r, ra;
            s.allocate(n + 1);
            r.allocate(n + 1);
            ra.allocate(n + 1);
            for (i4 e = 1; e <= n + 1; ++e) s(e) = contribution<i8>(e, rank);
            r.fill(-7);
            ra.fill(-7);
            mpi_sum_i8_1d(s, r, n);
            mpi_allsum_i8_1d(s, ra, n);
            for (i4 e = 1; e <= n + 1; ++e) {
                // Only rank 0 gets the plain sum, while the next line expects the all-sum on every
                // rank.
                EXPECT_EQ(r(e), rank == 0 && e <= n ? total<i8>(e) : -7);
                EXPECT_EQ(ra(e), e <= n ? total<i8>(e) : -7);
            }
        }
    }
    detail::max_chunk = saved;
}

// Refusals that every rank makes alike, before any message is sent.
TEST(Collectives, ExtentsBeyondTheArrayAreRefused) {
    Array2<r4> small;
    small.allocate(3, 2);
    Array1<i2> tiny;
    tiny.allocate(4);
    Array2<r4> grid;
    grid.allocate(4, 4);
    // Takes rows 1 and 3 of all four columns, so the elements are not adjacent in storage. The
    // call below asks for exactly this 2 x 4 shape, which leaves the stride as the reason for
    // refusal.
    const auto strided = grid.view().section({{{1, 4, 2}, {1, 4, 1}}});
    struct Case { const char* what; std::function<void()> call; };
    // 46341 squared is 2147488281, just above INT_MAX; in 32 bits it would wrap to a negative
    // number and seem to fit 6 elements. The extents 0 and -2 have the product 0, which hides the
    // negative one. In the send case the receiver is large enough, so the send array has to be
    // checked as well.
    const std::vector<Case> cases = {
        {"extents larger than the array", [&] { mpi_bcast_r4_2d_1r(small, 4, 2); }},
        {"46341 x 46341 on a 6-element array", [&] { mpi_bcast_r4_2d_1r(small, 46341, 46341); }},
        {"product overflows 64 bits", [&] { mpi_bcast_i2_4d_1i(tiny, INT_MAX, INT_MAX, INT_MAX, INT_MAX); }},
        {"one negative extent", [&] { mpi_allsum_r4_2d(small, small, 0, -2); }},
        {"send larger than the array", [&] { Array2<r4> r; r.allocate(5, 2); mpi_allsum_r4_2d(small, r, 5, 2); }},
        {"strided view", [&] { mpi_bcast_r4_2d_1r(strided, 2, 4); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.call(), kstr::fatal_error) << c.what;
}
