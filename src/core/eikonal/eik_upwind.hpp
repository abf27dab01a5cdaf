// The upwind root of the settles' ordered marches, 2D and 3D, from what a
// node's accepted neighbours give per axis (the earlier one of the two):
//   alpha, beta  the axis term alpha (T - beta)^2 of the one-sided difference
//                (second order: 2.25 and (4 t1 - t2) / 3; first order: 1, t1),
//   tb, sa       that neighbour's time and slowness,
//   across       whether an interface lies between it and the node,
// for the m axes that have one, the node's slowness sk and the step h.
// Axes are added in time order while the root lies beyond the next one, the
// step's slowness the mean of the node's and its neighbours' edge means; a
// root earlier than a neighbour it uses is not causal and the first-order
// root stands.  Where exactly one neighbour lies across an interface the
// wave from it is a plane wave crossing the interface halfway, keeping its
// slowness along the interface g (from the own-side differences) and crossing
// each half step at its side's normal slowness:
// T - t_across = h/2 (sqrt(s_k^2 - g^2) + sqrt(s_across^2 - g^2)), solved by
// bisection.  The isotropic root over all axes mixes the two sides'
// slownesses and runs early near grazing: the crossing wave bounds it from
// below, and the own-side root alone stands when earlier.  Infinity with no
// axis.  Double precision throughout.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace eik_upwind {

// An axis' weight alpha: second order 2.25, first order 1.
constexpr double kSecondWeight = 2.25;

// The axes' weights known at compile time: axis i second order where bit i
// of Second is set.  A caller that knows its axes' orders gets the weights
// as constants (a product by 1 and a division by 1 or 2 then fold away,
// exactly), dispatching once on the orders; the operations and their order
// are those of the run-time weights, and so are the bits.
template <unsigned Second>
struct Fixed {
    static constexpr double at(int i) { return (Second >> i) & 1u ? kSecondWeight : 1.0; }
};

// The isotropic update over N axes in key order (key nondecreasing), with
// weights al: added while the root lies beyond the next key; infinity where
// it is earlier than a neighbour it uses.  An axis added once the root lies
// beyond its key leaves the root no earlier than that key: the root is held
// there, so that a neighbour whose time ties with the root (a wave running
// along it, the axis then adding nothing) does not fall behind it by a
// rounding.
template <int N>
inline double ordered_root(const double* key, const double* al, const double* tb, const double* sa, double sk,
                           double h) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double a = 0.0, b = 0.0, cc = 0.0, ssum = 0.0, tt = inf, latest = -inf;
    for (int i = 0; i < N; ++i) {
        if (i > 0 && tt <= key[i]) break;
        ssum += sa[i];
        const double f = h * 0.5 * (sk + (i == 0 ? ssum : i == 1 ? 0.5 * ssum : ssum / 3.0));  // halving is exact
        a += al[i];
        b += al[i] * key[i];
        cc += al[i] * key[i] * key[i];
        const double disc = b * b - a * (cc - f * f);
        if (disc < 0.0) break;
        tt = std::max((b + std::sqrt(disc)) / a, key[i]);
        latest = std::max(latest, tb[i]);
    }
    return tt >= latest ? tt : inf;
}

// The same over N axes in any order, sorted by key (a tie keeps the given
// order), weights alpha where second, else 1.  The axes are sorted as
// values, not as indices, so that a compiler can keep them in registers.
template <int N>
inline double sorted_root(const double* key_in, const double* alpha, const double* tb_in, const double* sa_in,
                          bool second, double sk, double h) {
    double key[N], al[N], tb[N], sa[N];
    for (int i = 0; i < N; ++i) {
        key[i] = key_in[i];
        al[i] = second ? alpha[i] : 1.0;
        tb[i] = tb_in[i];
        sa[i] = sa_in[i];
    }
    for (int i = 1; i < N; ++i)
        for (int j = i; j > 0 && key[j] < key[j - 1]; --j) {
            std::swap(key[j], key[j - 1]);
            std::swap(al[j], al[j - 1]);
            std::swap(tb[j], tb[j - 1]);
            std::swap(sa[j], sa[j - 1]);
        }
    return ordered_root<N>(key, al, tb, sa, sk, h);
}

// The same with the weights known at compile time (W: Fixed), N <= 2,
// sorted as values: the weights stay constants where equal (a product by 1
// then folds away), else each is one of two.
template <int N, class W>
inline double sorted_root(const double* key_in, const double* tb_in, const double* sa_in, double sk, double h) {
    static_assert(N == 1 || N == 2, "constant weights over one or two axes");
    if constexpr (N == 1) {
        constexpr double al[1] = {W::at(0)};
        return ordered_root<1>(key_in, al, tb_in, sa_in, sk, h);
    } else {
        const bool sw = key_in[1] < key_in[0];
        const double key[2] = {sw ? key_in[1] : key_in[0], sw ? key_in[0] : key_in[1]};
        const double tb[2] = {sw ? tb_in[1] : tb_in[0], sw ? tb_in[0] : tb_in[1]};
        const double sa[2] = {sw ? sa_in[1] : sa_in[0], sw ? sa_in[0] : sa_in[1]};
        if constexpr (W::at(0) == W::at(1)) {
            constexpr double al[2] = {W::at(0), W::at(1)};
            return ordered_root<2>(key, al, tb, sa, sk, h);
        } else {
            const double al[2] = {sw ? W::at(1) : W::at(0), sw ? W::at(0) : W::at(1)};
            return ordered_root<2>(key, al, tb, sa, sk, h);
        }
    }
}

// The isotropic update over N axes none of which lies across an interface:
// second order where it is causal, else first order.  A first-order axis
// has weight alpha 1 and key beta = tb: with no other the two are one.
template <int N>
inline double plain_root(const double* alpha, const double* beta, const double* tb, const double* sa, double sk,
                         double h) {
    bool second = false;
    for (int i = 0; i < N; ++i) second |= alpha[i] != 1.0;
    if (second) {
        const double v = sorted_root<N>(beta, alpha, tb, sa, true, sk, h);
        if (std::isfinite(v)) return v;
    }
    return sorted_root<N>(tb, alpha, tb, sa, false, sk, h);
}

// The same over N <= 2 axes whose orders the caller knows apart from
// their values (bit i of `second`: axis i second order): the weights as
// constants, dispatched once on the orders.
template <int N>
inline double plain_root(unsigned second, const double* beta, const double* tb, const double* sa, double sk,
                         double h) {
    static_assert(N == 1 || N == 2, "constant weights over one or two axes");
    double v = std::numeric_limits<double>::infinity();
    switch (second) {
        case 0: break;
        case 1: v = sorted_root<N, Fixed<1>>(beta, tb, sa, sk, h); break;
        case 2:
            if constexpr (N == 2) v = sorted_root<N, Fixed<2>>(beta, tb, sa, sk, h);
            break;
        default:
            if constexpr (N == 2) v = sorted_root<N, Fixed<3>>(beta, tb, sa, sk, h);
            break;
    }
    if (std::isfinite(v)) return v;
    return sorted_root<N, Fixed<0>>(tb, tb, sa, sk, h);
}

// The same over the first n axes, n <= 3 known at run time; infinity with none.
inline double plain_root(int n, const double* alpha, const double* beta, const double* tb, const double* sa, double sk,
                         double h) {
    switch (n) {
        case 1: return plain_root<1>(alpha, beta, tb, sa, sk, h);
        case 2: return plain_root<2>(alpha, beta, tb, sa, sk, h);
        case 3: return plain_root<3>(alpha, beta, tb, sa, sk, h);
        default: return std::numeric_limits<double>::infinity();
    }
}

// Two fronts meet where the first arrival is the earlier of two waves: the
// times of a quadrant's corners a, b (on the two axes) and c (diagonal) then
// bend the wrong way for one front through them, c later than the plane
// through a, b and the root T allows (t_c > t_a + t_b - T) by more than this
// fraction of h s.  A root from a and b on two fronts is earlier than both
// waves (by 0.29 h s where they meet at right angles); the one-sided updates
// stand there.
constexpr double kKink = 0.1;
inline double excess(double tc, double ta, double tb, double v) { return tc - (ta + tb - v); }
inline bool kink(double tc, double ta, double tb, double v, double hs) { return excess(tc, ta, tb, v) > kKink * hs; }

// m <= 3.
// The crossing wave's bisection stops at a relative width tol.
inline double root(const double* alpha, const double* beta, const double* tb, const double* sa, const bool* across,
                   int m, double sk, double h, double tol = 1e-12) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (m == 0) return inf;
    // The isotropic update from the axes in `use` (bits).
    auto best_of = [&](unsigned use) {
        double al[3], be[3], t1[3], s1[3];
        int n = 0;
        for (int i = 0; i < m; ++i)
            if (use & (1u << i)) {
                al[n] = alpha[i];
                be[n] = beta[i];
                t1[n] = tb[i];
                s1[n] = sa[i];
                ++n;
            }
        return plain_root(n, al, be, t1, s1, sk, h);
    };
    const unsigned all = (1u << m) - 1;
    int ca = -1, nacross = 0;
    for (int i = 0; i < m; ++i)
        if (across[i]) { ca = i; ++nacross; }
    if (nacross != 1 || m == 1) return best_of(all);
    const unsigned own = all & ~(1u << ca);
    // The result is min(vo, max(va, vc)), vc the crossing wave's time (va
    // where it has none), and so vo wherever va is no earlier than vo.
    const double vo = best_of(own), va = best_of(all);
    if (!(va < vo)) return vo;
    const double tc = tb[ca], sc = sa[ca], h2 = h * h;
    auto crossing = [&](bool second) {
        auto residual = [&](double T) {
            double gg = 0.0;
            for (int i = 0; i < m; ++i) {
                if (!(own & (1u << i))) continue;
                const double c = second ? beta[i] : tb[i], al = second ? alpha[i] : 1.0;
                if (c < T) gg += al * (T - c) * (T - c);
            }
            gg /= h2;
            return (T - tc) - 0.5 * h * (std::sqrt(std::max(sk * sk - gg, 0.0)) + std::sqrt(std::max(sc * sc - gg, 0.0)));
        };
        // Bisection, two halvings a step: the residuals at the midpoint and
        // at both midpoints that can follow it are independent, so they are
        // computed side by side; the decisions and the stops are one
        // halving's at a time.
        double lo = tc, hi = tc + 0.5 * h * (sk + sc);
        // Where no own-side neighbour's key is earlier than its time (always
        // at first order), the causality test below passes, and vc only
        // matters between va and vo: the halvings stop once the bracket lies
        // wholly outside them (hi only falls, lo only rises), the value
        // returned then giving the result the whole bisection would.
        bool sure = true;
        for (int i = 0; i < m; ++i)
            if ((own & (1u << i)) && (second ? beta[i] : tb[i]) < tb[i]) sure = false;
        auto settled = [&] { return sure && (hi <= va || lo >= vo); };
        if (settled()) return hi <= va ? va : vo;
        for (int it = 0; it < 60 && hi - lo > tol * hi;) {
            const double mid = 0.5 * (lo + hi), ml = 0.5 * (lo + mid), mh = 0.5 * (mid + hi);
            const double r = residual(mid), rl = residual(ml), rh = residual(mh);
            const bool up = r > 0.0;
            hi = up ? mid : hi;
            lo = up ? lo : mid;
            if (settled()) return hi <= va ? va : vo;
            if (!(++it < 60 && hi - lo > tol * hi)) break;
            // The next midpoint 0.5 (lo + hi) is ml or mh.
            const double m2 = up ? ml : mh;
            const bool up2 = (up ? rl : rh) > 0.0;
            hi = up2 ? m2 : hi;
            lo = up2 ? lo : m2;
            if (settled()) return hi <= va ? va : vo;
            ++it;
        }
        // Causal: no own-side neighbour used is later than the root.
        for (int i = 0; i < m; ++i)
            if ((own & (1u << i)) && (second ? beta[i] : tb[i]) < hi && tb[i] > hi) return inf;
        return hi;
    };
    double vc = crossing(true);
    if (!std::isfinite(vc)) vc = crossing(false);
    // The isotropic update over all axes mixes the two sides' slownesses and
    // runs early where the wave leaves the interface near grazing; it stands
    // only where the crossing wave is earlier still.
    return std::min(vo, std::isfinite(vc) ? std::max(va, vc) : va);
}

}  // namespace eik_upwind
