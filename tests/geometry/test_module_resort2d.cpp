// Gather resorting.  Oracles: a hand-built table of a small survey, round
// trips (shot -> receiver/midpoint/offset -> shot restores every trace in its
// place), a brute-force grouping for distinct keys, the insertion order of
// short runs of equal keys, and the invariants of any resort.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "acq_test_support.hpp"
#include "module_resort2d.hpp"
#include "module_resort3d.hpp"

using namespace acq_test;
using module_datatype::coord2d;
using module_datatype::coord3d;

namespace {

using kstr_test::expect_fatal_naming;
using View1 = kstr::View<i4, 1>;

// One trace given by its two x coordinates, source first: {10, 5} is a shot at 10 recorded at 5.
// The other values come from survey.
struct trace {
    r4 xs, xg;
};

// Gathers of traces; sid, gid and t carry the flattened position so that
// every value can be traced back.
coord2d survey(const std::vector<std::vector<trace>>& gathers) {
    coord2d c;
    std::vector<i4> ng;
    for (const auto& g : gathers) ng.push_back(static_cast<i4>(g.size()));
    set_counts(c, ng);
    // ngmax can be negative (a resort that yields no gathers leaves INT_MIN there), so the row
    // count is clamped to 0 before it becomes an array extent.
    const i4 rows = std::max(c.ngmax, 0);
    for (auto* a : {&c.sid, &c.gid}) a->allocate(rows, c.npro);
    for (auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) a->allocate(rows, c.npro);
    i4 p = 0;
    for (i4 j = 1; j <= c.npro; ++j) {
        c.proid(j) = j;
        for (i4 i = 1; i <= c.ng(j); ++i) {
            const trace& t = gathers[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
            // Counted up before use, so positions start at 1 and run on across gathers. With
            // gathers of two and one traces, the trace of the second gather gets p = 3: sid 1003,
            // gid 2003, zs 3, zg -3 and t 1.5.
            ++p;
            c.sid(i, j) = 1000 + p;
            c.gid(i, j) = 2000 + p;
            c.xs(i, j) = t.xs;
            c.xg(i, j) = t.xg;
            c.zs(i, j) = static_cast<r4>(p);
            c.zg(i, j) = -static_cast<r4>(p);
            c.t(i, j) = 0.5f * static_cast<r4>(p);
        }
    }
    return c;
}

using resort_fn = void (*)(const coord2d&, coord2d&, View1, r4);

std::vector<i4> run(resort_fn f, const coord2d& in, coord2d& out, r4 tol) {
    // At least one element, so that a survey without traces still hands over a real address. The
    // -7 is no valid position, so an entry the resort leaves unwritten fails the comparisons later
    // on.
    std::vector<i4> order(static_cast<std::size_t>(std::max(in.ng_total, 1)), -7);
    f(in, out, View1(order.data(), {static_cast<kstr::i8>(order.size())}), tol);
    order.resize(static_cast<std::size_t>(in.ng_total));
    return order;
}

void expect_same(const coord2d& a, const coord2d& b) {
    // The counts and gather numbers are compared along with the seven trace arrays, so a round
    // trip has to restore the shape of the gathers as well as their values.
    expect_members(a, b, &coord2d::npro, &coord2d::ngmax, &coord2d::ng_total, &coord2d::proid, &coord2d::ng,
                   &coord2d::sid, &coord2d::gid, &coord2d::xs, &coord2d::zs, &coord2d::xg, &coord2d::zg, &coord2d::t);
}

// Output trace k is input trace order(k), all seven values; zeros below ng.
void expect_moved(const coord2d& in, const coord2d& out, const std::vector<i4>& order) {
    // Filled gather by gather in the order in which survey numbers its traces, so at[p - 1] is the
    // cell of input position p.
    std::vector<std::pair<i4, i4>> at;  // flattened input position -> (i, j)
    for (i4 j = 1; j <= in.npro; ++j)
        for (i4 i = 1; i <= in.ng(j); ++i) at.emplace_back(i, j);
    std::vector<i4> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<i4> ident(order.size());
    std::iota(ident.begin(), ident.end(), 1);
    // Sorted, the order must read 1, 2, ..., n: a trace used twice or left out shows here, even if
    // the values compared below happen to agree.
    EXPECT_EQ(sorted, ident) << "not a permutation";
    EXPECT_EQ(out.ng_total, in.ng_total);
    std::size_t k = 0;
    for (i4 j = 1; j <= out.npro; ++j) {
        EXPECT_EQ(out.proid(j), j);
        for (i4 i = 1; i <= out.ngmax; ++i) {
            // Cells below the gather's last trace are padding. They are skipped before k advances,
            // so k counts live traces.
            if (i > out.ng(j)) {
                EXPECT_EQ(out.sid(i, j), 0);
                EXPECT_EQ(out.t(i, j), 0.0f);
                continue;
            }
            // The order holds 1-based positions. For {1, 3, 2, 4} on two gathers of two, the
            // second output trace reads at[2], which is row 1 of gather 2.
            const auto [ii, jj] = at[static_cast<std::size_t>(order[k++] - 1)];
            EXPECT_EQ(out.sid(i, j), in.sid(ii, jj));
            EXPECT_EQ(out.gid(i, j), in.gid(ii, jj));
            EXPECT_EQ(out.xs(i, j), in.xs(ii, jj));
            EXPECT_EQ(out.zs(i, j), in.zs(ii, jj));
            EXPECT_EQ(out.xg(i, j), in.xg(ii, jj));
            EXPECT_EQ(out.zg(i, j), in.zg(ii, jj));
            EXPECT_EQ(out.t(i, j), in.t(ii, jj));
        }
    }
    // Shows that the output gathers together hold as many traces as the order lists; without it an
    // output with too few traces would pass the loop.
    EXPECT_EQ(k, order.size());
}

// Twelve shots at x = 0, 40, ..., each with receivers at every 20 m from
// 100 m left to 100 m right of the shot, in ascending (or descending) x.
coord2d split_spread(bool descending) {
    std::vector<std::vector<trace>> g;
    // Twelve shots of eleven traces make 132. Receivers fall on a 20 m grid, midpoints and half
    // offsets on a 10 m grid, so tolerances well below 10 m keep distinct positions apart.
    for (int s = 0; s < 12; ++s) {
        std::vector<trace> tr;
        for (int r = -5; r <= 5; ++r) tr.push_back({40.0f * s, 40.0f * s + 20.0f * (descending ? -r : r)});
        g.push_back(tr);
    }
    return survey(g);
}

}  // namespace

TEST(Resort, HandBuiltReceiverGathers) {
    // Shots at x 0 and 10, receivers at 5 and 15 in each.
    const coord2d in = survey({{{0, 5}, {0, 15}}, {{10, 5}, {10, 15}}});
    coord2d out;
    const std::vector<i4> order = run(module_resort2d::csg2crg_resort, in, out, 1.0f);
    // Flattened, the traces are 1 (0, 5), 2 (0, 15), 3 (10, 5) and 4 (10, 15). The receiver at 5
    // collects 1 and 3, the one at 15 collects 2 and 4, both by ascending source.
    EXPECT_EQ(order, (std::vector<i4>{1, 3, 2, 4}));
    // Stops the test here on a wrong gather count, because the checks below index gather 2.
    ASSERT_EQ(out.npro, 2);
    EXPECT_EQ(out.ngmax, 2);
    EXPECT_EQ(out.xg(1, 1), 5.0f);
    EXPECT_EQ(out.xg(2, 1), 5.0f);
    EXPECT_EQ(out.xs(1, 1), 0.0f);
    EXPECT_EQ(out.xs(2, 1), 10.0f);
    EXPECT_EQ(out.xg(1, 2), 15.0f);
    expect_moved(in, out, order);
}

TEST(Resort, GroupingByTolerance) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    // Keys are taken in ascending order and a new group starts where the step from one neighbour
    // to the next exceeds the tolerance. So 0, 4, 8 with tolerance 5 is one group although its
    // ends lie 8 apart. With tolerance -1 even a step of 0 splits, and a NaN step compares false
    // and does not.
    const struct {
        std::vector<r4> keys;
        r4 tol;
        std::vector<i4> sizes;
    } cases[] = {
        {{0, 4, 8}, 5.0f, {3}},    {{0, 4, 8}, 3.5f, {1, 1, 1}}, {{8, 0, 4}, 4.0f, {3}},  // a difference equal to the tolerance joins
        {{1, 1, 2}, -1.0f, {1, 1, 1}}, {{1, 1, 2}, 0.0f, {2, 1}},  {{5, nan}, 1.0f, {2}},  // a NaN difference joins
        {{7}, 0.0f, {1}},
    };
    for (const auto& c : cases) {
        const i4 n = static_cast<i4>(c.keys.size());
        // Equal order keys throughout: the group sizes then depend on the group keys alone, and
        // the order inside a group is left unchecked.
        std::vector<r4> ok(c.keys.size(), 0.0f);
        std::vector<i4> size(c.keys.size(), 0), order(c.keys.size(), 0);
        // An impossible count: if resort_core left it unset, the resize below would be asked for a
        // huge size and throw.
        i4 ngroup = -1;
        module_resort2d::resort_core(n, kstr::View<const r4, 1>(c.keys.data(), {n}),
                                     kstr::View<const r4, 1>(ok.data(), {n}), ngroup, View1(size.data(), {n}),
                                     View1(order.data(), {n}), c.tol);
        // There can be as many groups as keys, so size has n entries; the leading ngroup of them
        // are meaningful.
        size.resize(static_cast<std::size_t>(ngroup));
        EXPECT_EQ(size, c.sizes) << "tolerance " << c.tol;
    }
}

TEST(Resort, HalfOffsetIsSourceMinusReceiver) {
    // Source at 100, receivers at 50 and 150: half offsets 25 and -25.
    const coord2d in = survey({{{100, 50}, {100, 150}}});
    coord2d out;
    const std::vector<i4> order = run(module_resort2d::csg2cog_resort, in, out, 10.0f);
    // The gathers ascend in half offset, so -25 (trace 2) comes before 25 (trace 1). The two keys
    // lie 50 apart, beyond the tolerance of 10, and form separate gathers.
    EXPECT_EQ(order, (std::vector<i4>{2, 1}));
    EXPECT_EQ(out.xg(1, 1), 150.0f);
    const std::vector<i4> mid = run(module_resort2d::csg2cmp_resort, in, out, 10.0f);
    EXPECT_EQ(mid, (std::vector<i4>{1, 2}));  // midpoints 75 and 125
}

TEST(Resort, RoundTripsRestoreTheShotGathers) {
    // The first row returns from receiver gathers with cmp2csg_resort: for a fixed shot the
    // midpoint rises with xg, so ordering by midpoint restores the ascending receivers.
    const struct {
        resort_fn there, back;
        bool descending;  // the order key of the way back: midpoint ascends with xg, half offset descends
    } cases[] = {
        {module_resort2d::csg2crg_resort, module_resort2d::cmp2csg_resort, false},
        {module_resort2d::csg2cmp_resort, module_resort2d::cmp2csg_resort, false},
        {module_resort2d::csg2cog_resort, module_resort2d::cog2csg_resort, true},
    };
    for (const auto& c : cases) {
        const coord2d in = split_spread(c.descending);
        coord2d mid, back;
        const std::vector<i4> o1 = run(c.there, in, mid, 1.0f);
        expect_moved(in, mid, o1);
        // Guards against a resort that merely copies its input, which would pass the round trip.
        // The twelve shots become 33 receiver, 55 midpoint or 11 half-offset gathers.
        EXPECT_NE(mid.npro, in.npro);
        const std::vector<i4> o2 = run(c.back, mid, back, 1.0f);
        expect_moved(mid, back, o2);
        expect_same(back, in);
        // The two orders chained must be the identity. In the receiver case input trace 12 (shot
        // 40, receiver -60) lands at position 4, behind shot 0 at the same receiver; so o2[11] is
        // 4 and o1[3] is 12.
        for (std::size_t k = 0; k < o2.size(); ++k) EXPECT_EQ(o1[static_cast<std::size_t>(o2[k] - 1)], k + 1);
    }
}

TEST(Resort, MidpointAndOffsetGathersMatchABruteForceGrouping) {
    // Distinct keys: a stable sort by group key, split where neighbours are
    // more than the tolerance apart, each group sorted by order key.
    const coord2d in = split_spread(false);
    // The input consists of shot gathers, whatever the function names say. The expected result is
    // worked out from xs and xg of the traces, and the shot gathers merely supply the flattened
    // positions.
    const struct {
        resort_fn f;
        r4 (*group)(r4, r4);
        r4 (*within)(r4, r4);
    } cases[] = {
        {module_resort2d::cog2cmp_resort, [](r4 s, r4 g) { return (s + g) * 0.5f; },
         [](r4 s, r4 g) { return (s - g) * 0.5f; }},
        {module_resort2d::cmp2cog_resort, [](r4 s, r4 g) { return (s - g) * 0.5f; },
         [](r4 s, r4 g) { return (s + g) * 0.5f; }},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::pair<r4, r4>, i4>> t;
        i4 p = 0;
        for (i4 j = 1; j <= in.npro; ++j)
            for (i4 i = 1; i <= in.ng(j); ++i) t.push_back({{c.group(in.xs(i, j), in.xg(i, j)), c.within(in.xs(i, j), in.xg(i, j))}, ++p});
        std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
        std::vector<i4> want, sizes;
        std::size_t s = 0;
        // Runs one step past the last trace to close the final group; the test for the end comes
        // first, so t[k] is not read there.
        for (std::size_t k = 1; k <= t.size(); ++k)
            if (k == t.size() || std::fabs(t[k].first.first - t[k - 1].first.first) > 5.0f) {
                // Reorders just the finished group [s, k). The traces from k on keep their
                // group-key order, which the next neighbour comparisons need.
                std::stable_sort(t.begin() + static_cast<long>(s), t.begin() + static_cast<long>(k),
                                 [](const auto& a, const auto& b) { return a.first.second < b.first.second; });
                for (std::size_t m = s; m < k; ++m) want.push_back(t[m].second);
                sizes.push_back(static_cast<i4>(k - s));
                s = k;
            }
        coord2d out;
        const std::vector<i4> order = run(c.f, in, out, 5.0f);
        // An exact match is possible because midpoint and half offset together fix xs and xg: no
        // two traces share both keys, so there are no ties to break.
        EXPECT_EQ(order, want);
        ASSERT_EQ(out.npro, static_cast<i4>(sizes.size()));
        for (i4 j = 1; j <= out.npro; ++j) EXPECT_EQ(out.ng(j), sizes[static_cast<std::size_t>(j - 1)]);
        expect_moved(in, out, order);
    }
}

TEST(Resort, EqualKeysKeepTheInsertionOrderOfShortRuns) {
    // One receiver position, shots at 3, 1, 3, 2, 1 in two gathers: a single
    // receiver gather ordered by xs; runs of at most seven equal keys keep
    // the order in which they come.
    const coord2d in = survey({{{3, 9}, {1, 9}, {3, 9}}, {{2, 9}, {1, 9}}});
    coord2d out;
    const std::vector<i4> order = run(module_resort2d::csg2crg_resort, in, out, 0.0f);
    // Sources by position are 3, 1, 3, 2, 1. Source 1 gives traces 2 and 5, source 2 gives 4,
    // source 3 gives 1 and 3. At tolerance 0 the equal receivers still join, since their
    // difference does not exceed it.
    EXPECT_EQ(order, (std::vector<i4>{2, 5, 4, 1, 3}));
    EXPECT_EQ(out.npro, 1);
    // Many equal keys: the invariants hold whatever order the partition gives.
    std::vector<std::vector<trace>> g(3);
    // k % 2 is the parity of k % 4, so receiver 0 gets sources 0 and 2 and receiver 1 gets 1 and
    // 3, ten traces per source: runs longer than the seven whose order is kept.
    for (int k = 0; k < 40; ++k) g[k % 3].push_back({static_cast<r4>(k % 4), static_cast<r4>(k % 2)});
    const coord2d many = survey(g);
    const std::vector<i4> o = run(module_resort2d::csg2crg_resort, many, out, 0.5f);
    ASSERT_EQ(out.npro, 2);
    expect_moved(many, out, o);
    for (i4 j = 1; j <= 2; ++j)
        for (i4 i = 2; i <= out.ng(j); ++i) {
            EXPECT_EQ(out.xg(i, j), out.xg(1, j));
            // Neighbours may be equal here, as the runs of ten share one source position.
            EXPECT_LE(out.xs(i - 1, j), out.xs(i, j));
        }
}

TEST(Resort, EmptyAndInconsistentInput) {
    coord2d in = survey({{}, {}});
    // Starts with a trace in it, so the checks below show that the resort clears old contents.
    coord2d out = survey({{{1, 2}}});
    std::vector<i4> order = {-7};
    module_resort2d::csg2cmp_resort(in, out, View1(order.data(), {1}), 1.0f);
    EXPECT_EQ(out.npro, 0);
    // With no gathers there is no largest count, and the expected value is INT_MIN, not 0. Code
    // that sizes arrays from ngmax has to clamp it.
    EXPECT_EQ(out.ngmax, INT_MIN);
    EXPECT_EQ(out.ng_total, 0);
    EXPECT_EQ(out.sid.size(), 0);
    EXPECT_EQ(order[0], -7);
    EXPECT_FALSE(module_resort2d::xs.allocated());  // work vectors released

    coord2d one = survey({{{4, 6}}});
    const std::vector<i4> o = run(module_resort2d::cog2csg_resort, one, out, 0.0f);
    EXPECT_EQ(o, (std::vector<i4>{1}));
    EXPECT_EQ(out.npro, 1);
    EXPECT_EQ(out.ngmax, 1);
    EXPECT_EQ(out.proid(1), 1);

    coord2d bad = survey({{{0, 1}, {0, 2}}});
    bad.ng_total = 3;  // stale count
    expect_fatal_naming([&] { run(module_resort2d::csg2crg_resort, bad, out, 1.0f); }, "ng_total");
    // Each fault is undone before the next is set, so that a message has one cause.
    bad.ng_total = 2;
    // The gather counts now also disagree with ng_total (5 against 2); the expected message shows
    // that the check against the array extents must report first.
    bad.ng(1) = 5;  // beyond the arrays
    expect_fatal_naming([&] { run(module_resort2d::csg2crg_resort, bad, out, 1.0f); }, "beyond");
    bad.ng(1) = 2;
    std::vector<i4> shortv(1);
    expect_fatal_naming([&] { module_resort2d::csg2crg_resort(bad, out, View1(shortv.data(), {1}), 1.0f); },
                        "trace order vector");
}

TEST(Resort, FlattenAndFillIn3d) {
    coord3d c;
    // The empty middle gather checks that flattening passes over it without leaving a gap.
    set_counts(c, {2, 0, 3});
    for (auto* a : {&c.sid, &c.gid}) a->allocate(3, 3);
    for (auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg, &c.t}) a->allocate(3, 3);
    r4 v = 0;
    for (i4 j = 1; j <= 3; ++j) {
        c.proid(j) = j;
        for (i4 i = 1; i <= c.ng(j); ++i) {
            // The cast drops the half that v carries, yet the numbers stay distinct: 1, 5, 10, 14
            // and 19.
            c.sid(i, j) = static_cast<i4>(++v);
            c.gid(i, j) = -c.sid(i, j);
            for (auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg, &c.t}) (*a)(i, j) = (v += 0.5f);
        }
    }
    namespace r3 = module_resort3d;
    // The work vectors belong to the namespace and the two conversions use them as they are, so
    // the caller sizes them first, here for five traces.
    for (auto* a : {&r3::sid, &r3::gid, &r3::num_chan}) a->allocate(5);
    for (auto* a : {&r3::xs, &r3::ys, &r3::zs, &r3::xg, &r3::yg, &r3::zg, &r3::t}) a->allocate(5);
    r3::convert_2d_to_1d(c);
    // Gather 1 fills positions 1 and 2 and gather 2 none, so position 3 is the first trace of
    // gather 3.
    EXPECT_EQ(r3::yg(3), c.yg(1, 3));
    // Reversed: the five traces in one gather, last first.
    coord3d out;
    out.npro = 1;
    out.proid.allocate(1);
    out.ng.allocate(1);
    for (auto* a : {&out.sid, &out.gid}) a->allocate(5, 1);
    for (auto* a : {&out.xs, &out.ys, &out.zs, &out.xg, &out.yg, &out.zg, &out.t}) a->allocate(5, 1);
    // The gather size is an input to convert_1d_to_2d, which is expected to pass it on to out.ng.
    r3::num_chan(1) = 5;
    const std::vector<i4> order = {5, 4, 3, 2, 1};
    r3::convert_1d_to_2d(out, kstr::View<const i4, 1>(order.data(), {5}));
    EXPECT_EQ(out.ng(1), 5);
    // Row k takes flattened position 6 - k: row 1 is position 5, the last trace of gather 3, and
    // row 4 is position 2, the last of gather 1.
    EXPECT_EQ(out.sid(1, 1), c.sid(3, 3));
    EXPECT_EQ(out.ys(2, 1), c.ys(2, 3));
    EXPECT_EQ(out.yg(5, 1), c.yg(1, 1));
    EXPECT_EQ(out.t(4, 1), c.t(2, 1));
    r3::num_chan(1) = 6;  // more than the arrays hold
    expect_fatal_naming([&] { r3::convert_1d_to_2d(out, kstr::View<const i4, 1>(order.data(), {5})); }, "rows");
}
