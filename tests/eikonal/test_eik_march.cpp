// The marches' parts on their own: the heap's pop order against a sorted
// model under random pushes and decreases, the divider against the integer
// division, the time-or-place slot, the upwind root on exact plane waves at
// every angle and with constant weights against run-time ones, the one march
// loop (with a plain first-order update) against the distance in a constant
// medium in 2D and 3D, the media's contrast bits
// against a brute-force table and their build numbers, and the 2D march
// (taking its own keys as times) against exact plane waves and the distance
// in a constant medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "eik_heap.hpp"
#include "eik_march.hpp"
#include "eik_march2d.hpp"
#include "eik_medium.hpp"
#include "eik_speed.hpp"
#include "eik_upwind.hpp"
#include "kstr_base.hpp"
#include "module_eikfd2d_dir.hpp"

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;

namespace {

// (time, node) in the order the heap must give them.
using Key = std::pair<float, std::uint32_t>;

}  // namespace

// An item orders as its (time, node) pair, negative times, -0 and +0 (one
// time), infinity included; and it gives back its time and node.
TEST(EikHeap, ItemsOrderAsTimeThenNode) {
    const float times[] = {-std::numeric_limits<float>::infinity(), -3.5f, -1e-30f, -0.0f, 0.0f, 1e-30f, 0.25f,
                           0.2500001f, 7.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()};
    const std::uint32_t nodes[] = {0, 1, 77, 0xfffffffeu};
    for (const float ta : times)
        for (const float tb : times)
            for (const std::uint32_t ka : nodes)
                for (const std::uint32_t kb : nodes) {
                    const float za = ta + 0.0f, zb = tb + 0.0f;  // -0 as +0
                    const bool less = za < zb || (za == zb && ka < kb);
                    EXPECT_EQ(eik_heap::item(ta, ka) < eik_heap::item(tb, kb), less) << ta << " " << ka << " / " << tb << " " << kb;
                }
    for (const float ta : times)
        for (const std::uint32_t ka : nodes) {
            EXPECT_EQ(eik_heap::time(eik_heap::item(ta, ka)), ta + 0.0f);
            EXPECT_EQ(eik_heap::node(eik_heap::item(ta, ka)), ka);
        }
}

// Random pushes, decreases (and keys no earlier, which change nothing) and
// pops, with many equal times: every pop gives the least (time, node) of a
// sorted model, and the heap empties in that order.
TEST(EikHeap, PopsInSortedOrderUnderPushesAndDecreases) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        const std::uint32_t n = 3000;
        std::vector<eik_heap::Item> items(n + 4, eik_heap::kPast);
        std::vector<std::uint32_t> place(n, eik_heap::kNone);
        eik_heap::Heap<> heap{items.data(), {place.data()}};
        std::set<Key> model;
        std::vector<float> key(n, std::numeric_limits<float>::infinity());
        std::vector<bool> popped(n, false);
        std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
        std::uniform_int_distribution<int> level(0, 40), op(0, 9);
        std::size_t pops = 0;
        auto pop_one = [&] {
            ASSERT_EQ(heap.n, model.size());
            const Key least = *model.begin();
            ASSERT_EQ(eik_heap::node(heap.a[0]), least.second) << "seed " << seed << " pop " << pops;
            ASSERT_EQ(eik_heap::time(heap.a[0]), least.first);
            heap.pop();
            model.erase(model.begin());
            popped[least.second] = true;
            ++pops;
        };
        for (int step = 0; step < 40000; ++step) {
            if (op(rng) < 3 && !model.empty()) {
                pop_one();
                continue;
            }
            const std::uint32_t k = pick(rng);
            if (popped[k]) continue;  // an accepted node is not set again
            const float t = 0.125f * static_cast<float>(level(rng)) + static_cast<float>(pops) * 0.01f;
            heap.set(eik_heap::item(t, k));
            if (t < key[k]) {
                model.erase({key[k], k});
                key[k] = t;
                model.insert({t, k});
            }
        }
        while (!model.empty()) pop_one();
        EXPECT_EQ(heap.n, 0u);
    }
}

// The divider's quotient and remainder equal the integer division's for
// every divisor up to 3000 and the largest 32-bit ones, on numerators at the
// multiples of the divisor and beside them, at the ends and drawn at random.
TEST(EikSpeed, DividerIsExact) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> divisors;
    for (std::uint64_t d = 1; d <= 3000; ++d) divisors.push_back(d);
    for (const std::uint64_t d : {65535ull, 65536ull, 65537ull, 0x7fffffffull, 0x80000000ull, 0xfffffffeull, 0xffffffffull})
        divisors.push_back(d);
    for (const std::uint64_t d : divisors) {
        const eik_speed::Divider by(d);
        std::vector<std::uint64_t> ns = {0, 1, d - 1, d, d + 1, 0xffffffffull, 0xfffffffeull, 0x80000000ull};
        for (std::uint64_t k = 2; k < 40; ++k) ns.push_back((k * d - 1) & 0xffffffffull);
        for (int r = 0; r < 40; ++r) ns.push_back(rng() & 0xffffffffull);
        for (const std::uint64_t n : ns) {
            ASSERT_EQ(by.quotient(n), n / d) << n << " / " << d;
            ASSERT_EQ(by.remainder(n), n % d) << n << " % " << d;
        }
    }
}

// A slot holds a time bit for bit, or a place (also once moved to another
// place); a slot holding a place reads as a time that no comparison takes
// for earlier or equal (as +inf outside the grid), which is how an update
// skips a node not yet accepted.
TEST(EikSpeed, TimeOrPlaceHoldsEither) {
    using eik_speed::TimeOrPlace;
    for (const double t : {0.0, 1e-300, 0.125, 3.0e5, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity()}) {
        const TimeOrPlace v = TimeOrPlace::of_time(t);
        EXPECT_EQ(v.time(), t);
    }
    for (const std::uint32_t p : {0u, 1u, 12345u, 0x7fffffffu, 0xfffffffeu, eik_heap::kNone}) {
        const TimeOrPlace v = TimeOrPlace::of_place(p);
        EXPECT_EQ(v.place(), p);
        const double t = v.time();
        EXPECT_FALSE(t < std::numeric_limits<double>::infinity()) << p;
        EXPECT_FALSE(t <= 1.0) << p;
        EXPECT_FALSE(t >= 0.0) << p;
        EXPECT_FALSE(t == t) << p;
        // A new place written into the slot: still a place, no time.
        TimeOrPlace m = v;
        m.move(p ^ 0x5a5a5a5au);
        EXPECT_EQ(m.place(), p ^ 0x5a5a5a5au);
        EXPECT_FALSE(m.time() < std::numeric_limits<double>::infinity()) << p;
        EXPECT_FALSE(m.time() >= 0.0) << p;
    }
}

namespace {

// The upwind root at a node of a plane wave of slowness s and direction
// (unit) d, from the upstream neighbour of each of the m axes: exact times
// t1 = T - h |d_i| s one step back and t2 two steps back (second order).
r8 plane_root(const r8* d, int m, r8 s, r8 h, bool second, int across) {
    const r8 T = 1.0;
    r8 alpha[3], beta[3], tb[3], sa[3];
    bool ac[3];
    for (int i = 0; i < m; ++i) {
        const r8 g = std::fabs(d[i]) * s;
        tb[i] = T - h * g;
        alpha[i] = second ? 2.25 : 1.0;
        beta[i] = second ? (4.0 * tb[i] - (T - 2.0 * h * g)) / 3.0 : tb[i];
        sa[i] = s;
        ac[i] = i == across;
    }
    return eik_upwind::root(alpha, beta, tb, sa, ac, m, s, h);
}

}  // namespace

// Exact on plane waves in 2D and 3D at every angle, first and second order,
// also where one neighbour lies across an interface between equal
// slownesses (the crossing wave then is the same plane wave).  The 3D
// directions include those along an axis, in an axis plane and across an
// axis with the two other axes' neighbours at equal times (theta = 90, phi =
// 45): a neighbour there ties with the root to the last bit, which must
// still count as causal.
TEST(EikUpwind, ExactOnPlaneWavesAtEveryAngle) {
    const r8 s = 1.0 / 2300.0, h = 7.0;
    int cases = 0;
    for (const bool second : {false, true})
        for (int across = -1; across < 3; ++across) {
            for (int deg = 0; deg < 360; deg += 3) {
                const r8 a = deg * M_PI / 180.0, d[2] = {std::cos(a), std::sin(a)};
                if (across >= 2) continue;
                EXPECT_NEAR(plane_root(d, 2, s, h, second, across), 1.0, 1e-10)
                    << "2D angle " << deg << " second " << second << " across " << across;
                ++cases;
            }
            for (int th = 0; th <= 180; th += 5)
                for (int ph = 0; ph < 360; ph += 15) {
                    const r8 t = th * M_PI / 180.0, p = ph * M_PI / 180.0;
                    const r8 d[3] = {std::cos(t), std::sin(t) * std::cos(p), std::sin(t) * std::sin(p)};
                    EXPECT_NEAR(plane_root(d, 3, s, h, second, across), 1.0, 1e-10)
                        << "3D angles " << th << ", " << ph << " second " << second << " across " << across;
                    ++cases;
                }
        }
    EXPECT_GT(cases, 4000);
    // One axis alone: a wave along it.
    const r8 d[1] = {1.0};
    EXPECT_NEAR(plane_root(d, 1, s, h, true, -1), 1.0, 1e-12);
    EXPECT_EQ(plane_root(d, 0, s, h, true, -1), std::numeric_limits<r8>::infinity());
}

// The roots with the axes' orders known at compile time give the run-time
// weighted roots' bits, over one and two axes of every order: random
// neighbour times near a front (some ties, some keys past the root, some
// second-order keys later than their neighbour, so that the first-order
// root stands), each axis' second-order key from a random node two steps
// back.
TEST(EikUpwind, ConstantWeightsKeepTheBits) {
    std::mt19937 rng(78);
    std::uniform_real_distribution<r8> u(0.0, 1.0);
    const r8 h = 10.0;
    int cases = 0, second_stood = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const int n = 1 + trial % 2;
        const unsigned orders = static_cast<unsigned>(trial / 2) % (1u << n);
        const r8 sk = (1.0 + u(rng)) / 3000.0;
        r8 alpha[2], beta[2], tb[2], sa[2];
        for (int i = 0; i < n; ++i) {
            sa[i] = (1.0 + u(rng)) / 3000.0;
            tb[i] = 1.0 + (trial % 7 == 0 ? 0.0 : u(rng) * h * sk);  // ties every seventh
            const r8 t2 = tb[i] - (u(rng) * 1.2 - 0.1) * h * sa[i];  // now and then later than tb
            const bool two = (orders >> i) & 1u;
            alpha[i] = two ? eik_upwind::kSecondWeight : 1.0;
            beta[i] = two ? (4.0 * tb[i] - t2) / 3.0 : tb[i];
        }
        const r8 runtime = n == 1 ? eik_upwind::plain_root<1>(alpha, beta, tb, sa, sk, h)
                                  : eik_upwind::plain_root<2>(alpha, beta, tb, sa, sk, h);
        const r8 fixed = n == 1 ? eik_upwind::plain_root<1>(orders, beta, tb, sa, sk, h)
                                : eik_upwind::plain_root<2>(orders, beta, tb, sa, sk, h);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fixed), std::bit_cast<std::uint64_t>(runtime))
            << "trial " << trial << " axes " << n << " orders " << orders;
        const r8 second = n == 1 ? eik_upwind::sorted_root<1>(beta, alpha, tb, sa, true, sk, h)
                                 : eik_upwind::sorted_root<2>(beta, alpha, tb, sa, true, sk, h);
        if (orders && std::isfinite(second)) ++second_stood;
        ++cases;
    }
    EXPECT_EQ(cases, 20000);
    EXPECT_GT(second_stood, 1000);  // the second-order roots are reached, not only the fallback
}

namespace {

// The march with its own keys as the accepted times: what it accepts, in order.
struct Log {
    std::vector<double> keys;
    std::vector<std::pair<i4, i4>> nodes;
};

// Marches a constant slowness s0 on nz x nx from the given box, whose nodes
// hold exact(iz, ix); returns every node's time (given or accepted) and
// checks that each other node is accepted once, in nondecreasing key order.
template <class Exact>
Array2<r4> march_constant(i4 nz, i4 nx, r4 h, r4 s0, const eik_settle2d::Box& box, Exact exact, Log& log) {
    Array2<r4> s, t;
    s.allocate(nz, nx);
    s.fill(s0);
    t.allocate(nz, nx);
    t.fill(std::numeric_limits<r4>::infinity());
    for (i4 ix = std::max(box.x1, 1); ix <= std::min(box.x2, nx); ++ix)
        for (i4 iz = std::max(box.z1, 1); iz <= std::min(box.z2, nz); ++iz) t(iz, ix) = static_cast<r4>(exact(iz, ix));
    eik_march2d::march(eik_medium::medium(s, nz, nx), t, h, box, [&log](i4 iz, i4 ix, double key) {
        log.keys.push_back(key);
        log.nodes.push_back({iz, ix});
        return key;
    });
    std::vector<int> seen(static_cast<std::size_t>(nz) * nx, 0);
    for (std::size_t j = 0; j < log.nodes.size(); ++j) {
        const auto [iz, ix] = log.nodes[j];
        ++seen[static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * (ix - 1)];
        t(iz, ix) = static_cast<r4>(log.keys[j]);
        if (j > 0) {
            EXPECT_LE(log.keys[j - 1], log.keys[j]) << "acceptance " << j;
        }
    }
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const bool given = iz >= box.z1 && iz <= box.z2 && ix >= box.x1 && ix <= box.x2;
            EXPECT_EQ(seen[static_cast<std::size_t>(iz - 1) + static_cast<std::size_t>(nz) * (ix - 1)], given ? 0 : 1)
                << "node (" << iz << ", " << ix << ")";
        }
    return t;
}

}  // namespace

// From a start row holding a plane wave's exact times, the nodes that the
// wave reaches from the row, away from the inflow side (which has no data:
// its column runs late and spreads a little), take the plane wave's time to
// a fiftieth of a cell (the upwind root is exact on it), at angles either way.
TEST(EikMarch2d, ExactOnPlaneWavesFromAStartRow) {
    const i4 nz = 20, nx = 80;
    const r4 h = 10.0f, s0 = 1.0f / 3000.0f;
    for (const int deg : {0, 10, -25, 45, -60}) {
        const r8 a = deg * M_PI / 180.0, pz = std::cos(a) * s0, px = std::sin(a) * s0;
        auto exact = [&](i4 iz, i4 ix) { return 1.0 + (iz - 1) * h * pz + (ix - 1) * h * px; };
        Log log;
        const Array2<r4> t = march_constant(nz, nx, h, s0, {1, 1, 1, nx}, exact, log);
        r8 worst = 0.0;
        int checked = 0;
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                // The distance from the inflow side past the ray from its top.
                const r8 z = (iz - 1) * h, from = (px >= 0.0 ? ix - 1 : nx - ix) * h - z * std::fabs(std::tan(a));
                if (from < z + 2 * h) continue;
                worst = std::max(worst, std::fabs(t(iz, ix) - exact(iz, ix)));
                ++checked;
            }
        EXPECT_GT(checked, 200) << "angle " << deg;
        EXPECT_LT(worst, 0.02 * h * s0) << "angle " << deg;
    }
}

// From a 5 x 5 source box of exact times in a constant medium, the march's
// times against the distance: within a quarter of a cell everywhere (second
// order marching runs early along the diagonals from a point source), and
// converging (the largest error in seconds smaller on a grid twice as fine
// over the same square).
TEST(EikMarch2d, ConstantMediumAgainstTheDistance) {
    const r4 s0 = 1.0f / 2500.0f;
    r8 previous = 0.0;
    for (const auto& [n, h] : {std::pair{41, 20.0f}, std::pair{81, 10.0f}}) {
        const i4 c = (n + 1) / 2;
        const r8 zs = (c - 1) * h + 0.3 * h, xs = (c - 1) * h - 0.2 * h;
        auto exact = [&](i4 iz, i4 ix) { return std::hypot((iz - 1) * h - zs, (ix - 1) * h - xs) * s0; };
        Log log;
        const Array2<r4> t = march_constant(n, n, h, s0, {c - 2, c + 2, c - 2, c + 2}, exact, log);
        r8 worst = 0.0;
        for (i4 ix = 1; ix <= n; ++ix)
            for (i4 iz = 1; iz <= n; ++iz) worst = std::max(worst, std::fabs(t(iz, ix) - exact(iz, ix)));
        EXPECT_LT(worst, 0.25 * h * s0) << "h " << h;
        if (previous > 0.0) {
            EXPECT_LT(worst, 0.75 * previous) << "h " << h;
        }
        previous = worst;
    }
}

namespace {

// The plain first-order march as eik_march's policy on an n^D grid of unit
// slowness and step h (no padding: neighbours off the grid are skipped):
// the upwind root over the earlier accepted neighbour per axis, axes added
// in time order while the root lies beyond the next.
template <int D>
struct FirstOrder {
    int n;
    double h;
    std::vector<double> t;
    std::vector<char> done;
    std::vector<double> order;  // the accepted nodes' times, in acceptance order
    std::array<int, D> coords(std::uint32_t k) const {
        std::array<int, D> c{};
        for (int a = 0; a < D; ++a, k /= static_cast<std::uint32_t>(n)) c[a] = static_cast<int>(k % n);
        return c;
    }
    std::uint32_t stride(int a) const {
        std::uint32_t st = 1;
        for (int b = 0; b < a; ++b) st *= static_cast<std::uint32_t>(n);
        return st;
    }
    double update(std::uint32_t k) const {
        const std::array<int, D> c = coords(k);
        std::array<double, D> nb{};
        int m = 0;
        for (int a = 0; a < D; ++a) {
            double best = std::numeric_limits<double>::infinity();
            if (c[a] > 0 && done[k - stride(a)]) best = std::min(best, t[k - stride(a)]);
            if (c[a] < n - 1 && done[k + stride(a)]) best = std::min(best, t[k + stride(a)]);
            if (best < std::numeric_limits<double>::infinity()) nb[m++] = best;
        }
        for (int i = 1; i < m; ++i)
            for (int j = i; j > 0 && nb[j] < nb[j - 1]; --j) std::swap(nb[j], nb[j - 1]);
        double v = std::numeric_limits<double>::infinity(), sum = 0.0, sq = 0.0;
        for (int i = 0; i < m && !(v <= nb[i]); ++i) {
            sum += nb[i];
            sq += nb[i] * nb[i];
            const double j = i + 1.0;
            v = (sum + std::sqrt(sum * sum - j * (sq - h * h))) / j;
        }
        return v;
    }
    void ahead(const eik_heap::Heap<>&) const {}
    void accept(std::uint32_t k, float) {
        done[k] = 1;
        order.push_back(t[k]);
    }
    template <class Set>
    void relax(std::uint32_t k, Set& set) {
        const std::array<int, D> c = coords(k);
        for (int a = 0; a < D; ++a)
            for (int side = 0; side < 2; ++side) {
                if (side ? c[a] == n - 1 : c[a] == 0) continue;
                const std::uint32_t q = side ? k + stride(a) : k - stride(a);
                if (done[q]) continue;
                const double v = update(q);
                if (v < t[q]) {
                    t[q] = v;
                    set(eik_heap::item(static_cast<float>(v), q));
                }
            }
    }
};

// Marches FirstOrder<D> on n^D nodes of step 1 / (n - 1) from the exact
// distance at the nodes within one step of the centre (the source, off the
// nodes); returns the largest error and checks the acceptance order.
template <int D>
double first_order_error(int n) {
    FirstOrder<D> p{n, 1.0 / (n - 1), {}, {}, {}};
    std::size_t size = 1;
    for (int a = 0; a < D; ++a) size *= static_cast<std::size_t>(n);
    p.t.assign(size, std::numeric_limits<double>::infinity());
    p.done.assign(size, 0);
    const double src = 0.5 + 0.17 * p.h;
    auto exact = [&](std::uint32_t k) {
        const std::array<int, D> c = p.coords(k);
        double r2 = 0.0;
        for (int a = 0; a < D; ++a) r2 += (c[a] * p.h - src) * (c[a] * p.h - src);
        return std::sqrt(r2);
    };
    std::vector<eik_heap::Item> items(size + 4, eik_heap::kPast);
    std::vector<std::uint32_t> place(size, eik_heap::kNone);
    eik_heap::Heap<> heap{items.data(), {place.data()}};
    for (std::uint32_t k = 0; k < size; ++k)
        if (exact(k) < 1.5 * p.h) {
            p.t[k] = exact(k);
            heap.set(eik_heap::item(static_cast<float>(p.t[k]), k));
        }
    eik_march::run(heap, p);
    EXPECT_EQ(p.order.size(), size);
    for (std::size_t j = 1; j < p.order.size(); ++j)
        if (!(static_cast<float>(p.order[j - 1]) <= static_cast<float>(p.order[j]))) {
            ADD_FAILURE() << "acceptance " << j << " of " << p.order.size() << " out of time order";
            break;
        }
    double worst = 0.0;
    for (std::uint32_t k = 0; k < size; ++k) {
        EXPECT_TRUE(p.done[k]) << "node " << k;
        worst = std::max(worst, std::fabs(p.t[k] - exact(k)));
    }
    return worst;
}

}  // namespace

// The one march loop with the plain first-order update, in 2D and 3D, from
// a point source off the nodes: every node accepted once in time order, the
// largest error against the distance about a step (first order runs late
// across the diagonals, by some h log(r / h)) and falling to 0.6 of it on a
// grid twice as fine.
TEST(EikMarch, FirstOrderLoopAgainstTheDistance) {
    const double e2a = first_order_error<2>(41), e2b = first_order_error<2>(81);
    const double e3a = first_order_error<3>(17), e3b = first_order_error<3>(33);
    EXPECT_LT(e2a, 1.2 / 40) << "2D";
    EXPECT_LT(e2b, 0.7 * e2a) << "2D";
    EXPECT_LT(e3a, 1.5 / 16) << "3D";
    EXPECT_LT(e3b, 0.7 * e3a) << "3D";
}

namespace {

// A slowness drawn from a few levels, some within the contrast rule of each
// other (1 and 1.05), some past it (1.2, 2): contrasts in every direction.
float level(std::mt19937& rng) {
    static const float levels[] = {1.0f, 1.05f, 1.2f, 2.0f};
    return levels[std::uniform_int_distribution<int>(0, 3)(rng)] / 1500.0f;
}

}  // namespace

// Each node's contrast bits: for direction d = 2 axis + side, bit 2 d where
// the node one step away lies in the grid across an interface, bit 2 d + 1
// the one two steps away, against a brute-force table over the grid's nodes;
// the padding holds zero slowness and no bits.
TEST(EikMedium, ContrastBitsAgainstABruteForceTable) {
    using module_eikfd2d_dir::contrasted;
    std::mt19937 rng(11);
    {
        const i4 nz = 9, nx = 7;
        Array2<r4> s;
        s.allocate(nz, nx);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = level(rng);
        const eik_medium::Medium2& m = eik_medium::medium(s, nz, nx);
        ASSERT_EQ(m.s.size(), static_cast<std::size_t>(nz + 4) * (nx + 4));
        int cuts = 0;
        for (i4 ix = -1; ix <= nx + 2; ++ix)
            for (i4 iz = -1; iz <= nz + 2; ++iz) {
                const std::size_t k = m.at(iz, ix);
                const bool in = iz >= 1 && iz <= nz && ix >= 1 && ix <= nx;
                unsigned want = 0;
                if (in)
                    for (int d = 0; d < 4; ++d)
                        for (int step = 1; step <= 2; ++step) {
                            const int sg = (d & 1) ? step : -step;
                            const i4 jz = iz + (d < 2 ? sg : 0), jx = ix + (d < 2 ? 0 : sg);
                            if (jz >= 1 && jz <= nz && jx >= 1 && jx <= nx && contrasted(s(iz, ix), s(jz, jx)))
                                want |= step == 1 ? eik_medium::one(d) : eik_medium::two(d);
                        }
                EXPECT_EQ(m.cut[k], want) << "2D node (" << iz << ", " << ix << ")";
                EXPECT_EQ(m.s[k], in ? s(iz, ix) : 0.0f) << "2D node (" << iz << ", " << ix << ")";
                cuts += want != 0;
            }
        EXPECT_GT(cuts, nz * nx / 2);
    }
    {
        const i4 nz = 6, ny = 5, nx = 7;
        Array3<r4> s;
        s.allocate(nz, ny, nx);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iy = 1; iy <= ny; ++iy)
                for (i4 iz = 1; iz <= nz; ++iz) s(iz, iy, ix) = level(rng);
        const eik_medium::Medium3& m = eik_medium::medium(s, nz, ny, nx);
        ASSERT_EQ(m.s.size(), static_cast<std::size_t>(nz + 4) * (ny + 4) * (nx + 4));
        for (i4 ix = -1; ix <= nx + 2; ++ix)
            for (i4 iy = -1; iy <= ny + 2; ++iy)
                for (i4 iz = -1; iz <= nz + 2; ++iz) {
                    const std::size_t k = m.at(iz, iy, ix);
                    const i4 c[3] = {iz, iy, ix}, n[3] = {nz, ny, nx};
                    const bool in = iz >= 1 && iz <= nz && iy >= 1 && iy <= ny && ix >= 1 && ix <= nx;
                    unsigned want = 0;
                    if (in)
                        for (int d = 0; d < 6; ++d)
                            for (int step = 1; step <= 2; ++step) {
                                i4 j[3] = {c[0], c[1], c[2]};
                                j[d / 2] += (d & 1) ? step : -step;
                                if (j[d / 2] >= 1 && j[d / 2] <= n[d / 2] &&
                                    contrasted(s(iz, iy, ix), s(j[0], j[1], j[2])))
                                    want |= step == 1 ? eik_medium::one(d) : eik_medium::two(d);
                            }
                    EXPECT_EQ(m.cut[k], want) << "3D node (" << iz << ", " << iy << ", " << ix << ")";
                    EXPECT_EQ(m.s[k], in ? s(iz, iy, ix) : 0.0f) << "3D node (" << iz << ", " << iy << ", " << ix << ")";
                }
    }
}

// A medium keeps its build number for the same slowness (in another array,
// and strided), and takes a new one for a slowness with one bit flipped, and
// for a grid of another shape with the same values.
TEST(EikMedium, BuildNumberKeptForTheSameSlowness) {
    std::mt19937 rng(5);
    const i4 nz = 8, ny = 4, nx = 6;
    Array2<r4> a, b, wide, other;
    a.allocate(nz, nx);
    b.allocate(nz, nx);
    other.allocate(nz / 2, 2 * nx);  // a's values in a grid of another shape
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) b(iz, ix) = a(iz, ix) = level(rng);
    std::copy(&a(1, 1), &a(1, 1) + nz * nx, &other(1, 1));
    wide.allocate(2 * nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) wide(2 * iz, ix) = a(iz, ix);
    const kstr::View<const r4, 2> strided(&wide(2, 1), {nz, nx}, {2, 2 * nz});
    const std::uint64_t id = eik_medium::medium(a, nz, nx).id;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(eik_medium::medium(a, nz, nx).id, id);
    EXPECT_EQ(eik_medium::medium(b, nz, nx).id, id);
    EXPECT_EQ(eik_medium::medium(strided, nz, nx).id, id);
    b(3, 4) = std::bit_cast<r4>(std::bit_cast<std::uint32_t>(b(3, 4)) ^ 1u);
    const std::uint64_t flipped = eik_medium::medium(b, nz, nx).id;
    EXPECT_NE(flipped, id);
    EXPECT_NE(eik_medium::medium(a, nz, nx).id, flipped);
    const std::uint64_t reshaped = eik_medium::medium(other, nz / 2, 2 * nx).id;
    EXPECT_NE(reshaped, flipped);
    EXPECT_NE(reshaped, id);

    Array3<r4> c, d;
    c.allocate(nz, ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) c(iz, iy, ix) = level(rng);
    d.allocate(nz, ny, nx);
    std::copy(&c(1, 1, 1), &c(1, 1, 1) + nz * ny * nx, &d(1, 1, 1));
    const std::uint64_t id3 = eik_medium::medium(c, nz, ny, nx).id;
    EXPECT_EQ(eik_medium::medium(d, nz, ny, nx).id, id3);
    d(nz, ny, nx) = std::bit_cast<r4>(std::bit_cast<std::uint32_t>(d(nz, ny, nx)) ^ 0x80000u);
    EXPECT_NE(eik_medium::medium(d, nz, ny, nx).id, id3);
    d(nz, ny, nx) = c(nz, ny, nx);
    const std::uint64_t back = eik_medium::medium(d, nz, ny, nx).id;
    EXPECT_NE(back, id3);  // a new build, though the values are c's again
    EXPECT_EQ(eik_medium::medium(c, nz, ny, nx).id, back);
}
