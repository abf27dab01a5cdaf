/*
 * Supplies small numeric routines on strided vectors: running sums, cosine tapers, searches for
 * local extrema, random deviates and widening of matrices. Most keep nothing between calls. The
 * random part does: ran1 advances the caller's seed through minstd_step and shuffles its output
 * through the table iv and the last value iy, and gasdev draws pairs from ran1 and holds one
 * deviate back in gset. The order of draws therefore decides the sequence for the whole process.
 */
#include "module_math.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace module_math {

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;
using kstr::View;

[[noreturn]] void fail(const char* name, const std::string& what) { kstr::fatal(name, what); }

template <class T>
void running_sum(const char* name, View<T, 1> a, i4 n) {
    if (n <= 0) return;
    if (a.n[0] < n) fail(name, "count larger than the vector");
    // Sums are collected here and copied back afterwards, so a is only read during the first loop.
    // The values 1, 2, 3 become 1, 3, 6.
    std::vector<T> work(static_cast<std::size_t>(n), T(0));
    T sum = 0;
    for (i4 i = 0; i < n; ++i) {
        sum = sum + a.p[i * a.s[0]];
        work[static_cast<std::size_t>(i)] = sum;
    }
    for (i4 i = 0; i < n; ++i) a.p[i * a.s[0]] = work[static_cast<std::size_t>(i)];
}

constexpr r4 kTwoPi = 6.2831855f;

template <bool Min>
void extrema(const char* name, View<const r4, 1> a, i4 n, i4& count, View<i4, 1> pos) {
    if (n < 2) fail(name, "needs at least two values");
    if (a.n[0] < n) fail(name, "count larger than the vector");
    for (i8 i = 0; i < pos.n[0]; ++i) pos.p[i * pos.s[0]] = 0;
    auto v = [&](i4 i) { return a.p[(i - 1) * a.s[0]]; };
    // The comparison accepts equality, so each cell of a flat stretch is listed: for 2, 2, 5 the
    // minima are positions 1 and 2.
    auto le = [](r4 x, r4 y) { return Min ? x <= y : x >= y; };
    i4 c = 0;
    auto list = [&](i4 i) {
        if (c >= pos.n[0]) fail(name, "positions vector too short");
        pos.p[c * pos.s[0]] = i;
        ++c;
    };
    if (le(v(1), v(2))) list(1);
    for (i4 i = 2; i <= n - 1; ++i)
        if (le(v(i), v(i - 1)) && le(v(i), v(i + 1))) list(i);
    if (le(v(n), v(n - 1))) list(n);
    count = c;
}

// Generator state of the process: shuffle table, last delivered entry, and
// the normal deviate kept for the next call.
constexpr i4 kTable = 32;
constexpr i4 kDiv = 67108864;  // 1 + (2^31 - 2) / 32
constexpr r4 kScale = 4.656612873077392578125e-10f;  // 2^-31
constexpr r4 kLargest = 0.99999988f;                  // 1 - 2^-23
i4 iv[kTable] = {};
i4 iy = 0;
i4 iset = 0;
r4 gset = 0.0f;

}  // namespace

void inde_integrate_r4_1d(View<r4, 1> a, i4 n) { running_sum<r4>("inde_integrate_r4_1d", a, n); }
void inde_integrate_r8_1d(View<r8, 1> a, i4 n) { running_sum<r8>("inde_integrate_r8_1d", a, n); }

kstr::Array<r4, 1> hanning(i4 n) {
    kstr::Array<r4, 1> w;
    w.allocate(std::max<i4>(n, 0));
    const r4 d = 2.0f * static_cast<r4>(n) + 1.0f;
    for (i4 i = 1; i <= n; ++i) w(i) = 0.5f * (1.0f - std::cos((static_cast<r4>(i) * kTwoPi) / d));
    return w;
}

kstr::Array<r4, 1> reverse_hanning(i4 n) {
    const kstr::Array<r4, 1> w = hanning(n);
    kstr::Array<r4, 1> r;
    r.allocate(std::max<i4>(n, 0));
    for (i4 j = 1; j <= n; ++j) r(j) = w(n + 1 - j);
    return r;
}

void hanning_window(i4 n, View<r4, 1> w) {
    const i4 m = n / 2;
    if (m <= 0) return;
    if (w.n[0] < m) fail("hanning_window", "output vector shorter than n / 2");
    const r4 x = kTwoPi / static_cast<r4>(n);
    for (i4 i = 1; i <= m; ++i) w.p[(i - 1) * w.s[0]] = 0.5f * (std::cos(static_cast<r4>(i) * x) + 1.0f);
}

void local_min_r4_1d(View<const r4, 1> a, i4 n, i4& count, View<i4, 1> pos) {
    extrema<true>("local_min_r4_1d", a, n, count, pos);
}
void local_max_r4_1d(View<const r4, 1> a, i4 n, i4& count, View<i4, 1> pos) {
    extrema<false>("local_max_r4_1d", a, n, count, pos);
}

i4 minstd_step(i4 s) {
    const i4 k = s / 127773;
    // The remainder is at most 127772, so its product with 16807 is at most 2147464004 and stays
    // within 32 bits. For s = 127773 the result is -2836, which the next line lifts to 2147480811.
    s = 16807 * (s - k * 127773) - 2836 * k;
    if (s < 0) s += 2147483647;
    return s;
}

r4 ran1(i4& idum) {
    if (idum <= 0 || iy == 0) {
        // max(-idum, 1) with -idum wrapped to 32 bits, as the hardware does.
        const i4 neg = static_cast<i4>(-static_cast<i8>(idum));
        idum = std::max(neg, 1);
        // Forty steps are made, but the first eight are only warm-up; the table is then filled
        // from its last entry down to the first.
        for (i4 j = kTable + 8; j >= 1; --j) {
            idum = minstd_step(idum);
            if (j <= kTable) iv[j - 1] = idum;
        }
        iy = iv[0];
    }
    idum = minstd_step(idum);
    // The previous output picks the slot. A generator state is at most 2147483646, so the quotient
    // is at most 31 and stays inside the table. The slot must be read before it is refilled.
    const i4 j = iy / kDiv;
    iy = iv[j];
    iv[j] = idum;
    // States near 2^31 round up to 2^31 as a float and would scale to exactly 1.0; the cap keeps
    // the result below 1.
    return std::min(kLargest, static_cast<r4>(iy) * kScale);
}

r4 gasdev(i4& idum) {
    // A held deviate is returned without touching idum, so a new seed passed on such a call has no
    // effect yet.
    if (iset != 0) {
        iset = 0;
        return gset;
    }
    r4 v1, v2, rsq;
    // Points outside the unit circle are redrawn, and rsq = 0 is too, since the logarithm and the
    // division below need a positive value.
    do {
        v1 = 2.0f * ran1(idum) - 1.0f;
        v2 = 2.0f * ran1(idum) - 1.0f;
        rsq = v1 * v1 + v2 * v2;
    } while (rsq >= 1.0f || rsq == 0.0f);
    const r4 fac = std::sqrt((-2.0f * std::log(rsq)) / rsq);
    gset = v1 * fac;
    iset = 1;
    return v2 * fac;
}

void real4to8_2d(View<const r4, 2> a, View<r8, 2> b) {
    if (b.n[0] <= 0 || b.n[1] <= 0) return;
    if (a.n[0] < b.n[0] || a.n[1] < b.n[1]) fail("real4to8_2d", "source smaller than the destination");
    for (i8 j = 0; j < b.n[1]; ++j)
        for (i8 i = 0; i < b.n[0]; ++i) b.p[i * b.s[0] + j * b.s[1]] = static_cast<r8>(a.p[i * a.s[0] + j * a.s[1]]);
}

}  // namespace module_math
