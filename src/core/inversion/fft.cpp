#include "fft.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::r4;

constexpr i8 kTable = 16384;   // entries of each work table
constexpr r4 kTwoPi = 6.283185f;
constexpr r4 kSin60 = 0.8660254f;

struct Factoring {
    std::vector<i4> f;   // factors in pass order, 0-based here
    i4 kt = 0;           // number of square roots
    i4 r = 0;            // number of square-free factors
    i8 K = 1;            // largest factor
    i8 P = 1;            // product of the roots
    i8 Q = 1;            // product of the square-free factors
};

// Square roots by trial d = 2, 3, 5, 7, ...; then the primes of what is left
// (2 and 3 always tried, later d only while d <= rest); roots mirrored at the end.
Factoring factorise(i4 n) {
    Factoring fc;
    if (n < 2) return fc;
    i8 rest = n;
    std::vector<i4> roots, primes;
    i8 d = 2;
    do {
        while (rest % (d * d) == 0) {
            roots.push_back(static_cast<i4>(d));
            rest /= d * d;
        }
        d = d == 2 ? 3 : d + 2;
    } while (d * d <= rest);
    d = 2;
    for (;;) {
        while (rest % d == 0) {
            primes.push_back(static_cast<i4>(d));
            rest /= d;
        }
        d = d == 2 ? 3 : d + 2;
        if (d > 3 && d > rest) break;
    }
    fc.kt = static_cast<i4>(roots.size());
    fc.r = static_cast<i4>(primes.size());
    const i8 last_root = roots.empty() ? 1 : roots.back();
    const i8 last_prime = primes.empty() ? 1 : primes.back();
    fc.K = last_root > last_prime ? last_root : last_prime;
    for (i4 x : roots) { fc.f.push_back(x); fc.P *= x; }
    for (i4 x : primes) { fc.f.push_back(x); fc.Q *= x; }
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) fc.f.push_back(*it);
    return fc;
}

// Highest entries the tables of a length would use, against their size.
bool fits(const Factoring& fc, i4 n) {
    if (n < 1) return false;
    if (n == 1) return true;
    const i8 m = static_cast<i8>(fc.f.size());
    if (4 * m + 5 + fc.kt > kTable) return false;
    if (7 * m + 8 > kTable) return false;
    if (fc.K >= 5 && 7 * m + 10 + 6 * fc.K > kTable) return false;
    if (fc.r >= 2 && (3 * m + fc.Q + 2 > kTable || 3 * m + fc.Q + 2 * fc.P + 2 > kTable)) return false;
    return true;
}

// One pass: radix R over blocks of R*span values.  Rotating an input k of a
// block by w^k, w = exp(2 pi i c / ptot) with c the block's digit-reversed
// index, and then transforming over k leaves the frequency digit q of this
// pass at position q of the block (0, 2, 1, 3 for a merged radix-4 pass).
struct Stage {
    i4 R = 0;
    i8 span = 0;
    i8 pprev = 1;               // product of the radices of the earlier passes
    i8 ptot = 1;                // pprev * R
    r4 dang = 0;                // 2 pi / ptot
    bool merged = false;        // two radix-2 digits: output digit q at position 0, 2, 1, 3
    std::vector<r4> dr, di;     // exp(2 pi i pprev q / ptot) of the parent digit q (next stage)
    std::vector<r4> cs, sn;     // odd radix >= 5: cos, sin (2 pi l / R), l = 0..R-1
};

struct Ctx {
    r4* a = nullptr;            // interleaved re, im
    std::vector<Stage> st;
    std::vector<r4> xr, xi, sr, si, ddr, ddi, wr, wi;  // scratch of one butterfly
};

inline void rot(r4& xr, r4& xi, r4 wr, r4 wi) {
    const r4 tr = xr * wr - xi * wi;
    xi = xr * wi + xi * wr;
    xr = tr;
}

// Four interleaved complex values.  The vector forms below do, lane by lane,
// the same float operations as the scalar ones (negation and the order of a
// two-term sum change no bits), so results do not depend on the path taken.
typedef float v8 __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));

inline v8 load(const r4* p) {
    v8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(r4* p, v8 v) { std::memcpy(p, &v, sizeof v); }
inline v8 swap_parts(v8 x) { return __builtin_shuffle(x, v8i{1, 0, 3, 2, 5, 4, 7, 6}); }
struct VRot {
    v8 re, im;   // (wr, wr, ...), (-wi, wi, ...)
    VRot(r4 wr, r4 wi) : re{wr, wr, wr, wr, wr, wr, wr, wr}, im{-wi, wi, -wi, wi, -wi, wi, -wi, wi} {}
};
// (xr wr - xi wi, xi wr + xr wi)
inline v8 vrot(v8 x, const VRot& w) { return x * w.re + swap_parts(x) * w.im; }
// i x = (-xi, xr)
inline v8 times_i(v8 x) { return swap_parts(x) * v8{-1, 1, -1, 1, -1, 1, -1, 1}; }

void radix2(r4* a, i8 b, i8 s, bool r, r4 wr, r4 wi) {
    i8 t = 0;
    if (s >= 4) {
        const VRot w(wr, wi);
        for (; t + 4 <= s; t += 4) {
            r4* p0 = a + 2 * (b + t);
            r4* p1 = p0 + 2 * s;
            v8 x1 = load(p1);
            if (r) x1 = vrot(x1, w);
            const v8 x0 = load(p0);
            store(p0, x0 + x1);
            store(p1, x0 - x1);
        }
    }
    for (; t < s; ++t) {
        r4* p0 = a + 2 * (b + t);
        r4* p1 = p0 + 2 * s;
        r4 x1r = p1[0], x1i = p1[1];
        if (r) rot(x1r, x1i, wr, wi);
        const r4 x0r = p0[0], x0i = p0[1];
        p0[0] = x0r + x1r; p0[1] = x0i + x1i;
        p1[0] = x0r - x1r; p1[1] = x0i - x1i;
    }
}

void radix3(r4* a, i8 b, i8 s, bool r, r4 wr, r4 wi) {
    const r4 w2r = wr * wr - wi * wi, w2i = 2.0f * wr * wi;
    i8 t = 0;
    if (s >= 4) {
        const VRot v1(wr, wi), v2(w2r, w2i);
        const r4 h = 0.5f, c = kSin60;
        const v8 vh{h, h, h, h, h, h, h, h}, vc{c, c, c, c, c, c, c, c};
        for (; t + 4 <= s; t += 4) {
            r4* p0 = a + 2 * (b + t);
            r4* p1 = p0 + 2 * s;
            r4* p2 = p1 + 2 * s;
            v8 x1 = load(p1), x2 = load(p2);
            if (r) { x1 = vrot(x1, v1); x2 = vrot(x2, v2); }
            const v8 x0 = load(p0);
            const v8 u = x0 - vh * (x1 + x2), iv = times_i(vc * (x1 - x2));
            store(p0, x0 + x1 + x2);
            store(p1, u + iv);
            store(p2, u - iv);
        }
    }
    for (; t < s; ++t) {
        r4* p0 = a + 2 * (b + t);
        r4* p1 = p0 + 2 * s;
        r4* p2 = p1 + 2 * s;
        r4 a1r = p1[0], a1i = p1[1], a2r = p2[0], a2i = p2[1];
        if (r) { rot(a1r, a1i, wr, wi); rot(a2r, a2i, w2r, w2i); }
        const r4 a0r = p0[0], a0i = p0[1];
        const r4 ur = a0r - 0.5f * (a1r + a2r), ui = a0i - 0.5f * (a1i + a2i);
        const r4 vr = kSin60 * (a1r - a2r), vi = kSin60 * (a1i - a2i);
        p0[0] = a0r + a1r + a2r; p0[1] = a0i + a1i + a2i;
        p1[0] = ur - vi; p1[1] = ui + vr;
        p2[0] = ur + vi; p2[1] = ui - vr;
    }
}

// Two radix-2 digits in one pass: outputs in digit-reversed order.
__attribute__((always_inline)) inline void radix4(r4* a, i8 b, i8 s, bool r, r4 wr, r4 wi) {
    const r4 w2r = wr * wr - wi * wi, w2i = 2.0f * wr * wi;
    const r4 w3r = wr * w2r - wi * w2i, w3i = wr * w2i + wi * w2r;
    i8 t = 0;
    if (s >= 4) {
        const VRot v1(wr, wi), v2(w2r, w2i), v3(w3r, w3i);
        for (; t + 4 <= s; t += 4) {
            r4* p0 = a + 2 * (b + t);
            r4* p1 = p0 + 2 * s;
            r4* p2 = p1 + 2 * s;
            r4* p3 = p2 + 2 * s;
            v8 x1 = load(p1), x2 = load(p2), x3 = load(p3);
            if (r) { x1 = vrot(x1, v1); x2 = vrot(x2, v2); x3 = vrot(x3, v3); }
            const v8 x0 = load(p0);
            const v8 s02 = x0 + x2, d02 = x0 - x2, s13 = x1 + x3, j13 = times_i(x1 - x3);
            store(p0, s02 + s13);
            store(p1, s02 - s13);
            store(p2, d02 + j13);
            store(p3, d02 - j13);
        }
    }
    for (; t < s; ++t) {
        r4* p0 = a + 2 * (b + t);
        r4* p1 = p0 + 2 * s;
        r4* p2 = p1 + 2 * s;
        r4* p3 = p2 + 2 * s;
        r4 a1r = p1[0], a1i = p1[1], a2r = p2[0], a2i = p2[1], a3r = p3[0], a3i = p3[1];
        if (r) { rot(a1r, a1i, wr, wi); rot(a2r, a2i, w2r, w2i); rot(a3r, a3i, w3r, w3i); }
        const r4 a0r = p0[0], a0i = p0[1];
        const r4 s02r = a0r + a2r, s02i = a0i + a2i, d02r = a0r - a2r, d02i = a0i - a2i;
        const r4 s13r = a1r + a3r, s13i = a1i + a3i, d13r = a1r - a3r, d13i = a1i - a3i;
        p0[0] = s02r + s13r; p0[1] = s02i + s13i;
        p1[0] = s02r - s13r; p1[1] = s02i - s13i;
        p2[0] = d02r - d13i; p2[1] = d02i + d13r;   // a0 + i a1 - a2 - i a3
        p3[0] = d02r + d13i; p3[1] = d02i - d13r;   // a0 - i a1 - a2 + i a3
    }
}

// Odd radix R >= 5 by sums and differences of the input pairs k, R-k.  RF
// fixes R at compile time (the same operations, unrolled); RF = 0 takes g.R.
template <i4 RF>
void radix_odd(Ctx& cx, const Stage& g, i8 b, bool r, r4 wr, r4 wi) {
    constexpr i4 N = RF > 0 ? RF : 1;
    r4 lxr[N], lxi[N], lsr[N], lsi[N], ldr[N], ldi[N], lwr[N], lwi[N];
    const bool fixed = RF > 0;
    r4* xr = fixed ? lxr : cx.xr.data();
    r4* xi = fixed ? lxi : cx.xi.data();
    r4* sr = fixed ? lsr : cx.sr.data();
    r4* si = fixed ? lsi : cx.si.data();
    r4* ddr = fixed ? ldr : cx.ddr.data();
    r4* ddi = fixed ? ldi : cx.ddi.data();
    r4* pwr = fixed ? lwr : cx.wr.data();
    r4* pwi = fixed ? lwi : cx.wi.data();
    const i4 R = RF > 0 ? RF : g.R, h = (R - 1) / 2;
    const r4* cs = g.cs.data();
    const r4* sn = g.sn.data();
    r4* a = cx.a;
    const i8 s = g.span;
    if (r) {
        pwr[1] = wr; pwi[1] = wi;
        for (i4 k = 1; k <= R - 2; ++k) {
            pwr[k + 1] = wr * pwr[k] - wi * pwi[k];
            pwi[k + 1] = wr * pwi[k] + wi * pwr[k];
        }
    }
    for (i8 t = 0; t < s; ++t) {
        r4* p = a + 2 * (b + t);
        for (i4 k = 0; k < R; ++k) {
            xr[k] = p[2 * s * k];
            xi[k] = p[2 * s * k + 1];
            if (r && k > 0) rot(xr[k], xi[k], pwr[k], pwi[k]);
        }
        r4 y0r = xr[0], y0i = xi[0];
        for (i4 k = 1; k <= h; ++k) {
            sr[k] = xr[k] + xr[R - k];
            si[k] = xi[k] + xi[R - k];
            ddr[k] = xr[k] - xr[R - k];
            ddi[k] = xi[k] - xi[R - k];
            y0r += sr[k];
            y0i += si[k];
        }
        p[0] = y0r;
        p[1] = y0i;
        for (i4 J = 1; J <= h; ++J) {
            r4 A = xr[0], B = xi[0], C = 0.0f, E = 0.0f;
            i4 l = 0;
            for (i4 k = 1; k <= h; ++k) {
                l += J;
                if (l >= R) l -= R;
                A += sr[k] * cs[l];
                B += si[k] * cs[l];
                C += ddr[k] * sn[l];
                E += ddi[k] * sn[l];
            }
            p[2 * s * J] = A - E;
            p[2 * s * J + 1] = B + C;
            p[2 * s * (R - J)] = A + E;
            p[2 * s * (R - J) + 1] = B - C;
        }
    }
}

__attribute__((always_inline)) inline void butterflies(Ctx& cx, const Stage& g, i8 b, bool r, r4 wr, r4 wi) {
    switch (g.R) {
        case 2: radix2(cx.a, b, g.span, r, wr, wi); break;
        case 3: radix3(cx.a, b, g.span, r, wr, wi); break;
        case 4: radix4(cx.a, b, g.span, r, wr, wi); break;
        case 5: radix_odd<5>(cx, g, b, r, wr, wi); break;
        case 7: radix_odd<7>(cx, g, b, r, wr, wi); break;
        default: radix_odd<0>(cx, g, b, r, wr, wi); break;
    }
}

// Pass `is` on the block at offset b whose digit-reversed index is c, then
// the later passes on each of its sub-blocks (depth first).
void run(Ctx& cx, std::size_t is, i8 b, i8 c, r4 wr, r4 wi) {
    const Stage& g = cx.st[is];
    butterflies(cx, g, b, c != 0, wr, wi);
    if (is + 1 == cx.st.size()) return;
    const Stage& nx = cx.st[is + 1];
    const bool last = is + 2 == cx.st.size();
    // exp(2 pi i (c + pprev q) / ptot') = exp(2 pi i c / ptot') * exp(2 pi i pprev q / ptot')
    r4 br = 1.0f, bi = 0.0f;
    if (c != 0) {
        const r4 ang = static_cast<r4>(c) * nx.dang;
        br = std::cos(ang);
        bi = std::sin(ang);
    }
    for (i4 q = 0; q < g.R; ++q) {
        const i8 cc = c + g.pprev * q;
        r4 vr = g.dr[q], vi = g.di[q];
        if (c != 0) rot(vr, vi, br, bi);
        const i8 pos = g.merged && (q == 1 || q == 2) ? 3 - q : q;
        if (last) butterflies(cx, nx, b + pos * g.span, cc != 0, vr, vi);
        else run(cx, is + 1, b + pos * g.span, cc, vr, vi);
    }
}

// Natural order from the digit-reversed one.  Position (o*Q + mid)*P + i:
// first swap the square-factor digits of o and i, then reverse the
// square-free digits of mid by moving runs of P values along cycles.
void unscramble(r4* a, const Factoring& fc) {
    const i8 P = fc.P, Q = fc.Q;
    const i4 kt = fc.kt, r = fc.r;
    if (kt >= 1) {
        std::vector<i8> rev(P), inv(P);
        for (i8 i = 0; i < P; ++i) {
            i8 x = i, v = 0;
            for (i4 l = 0; l < kt; ++l) {
                const i8 rad = fc.f[l];
                v = v * rad + x % rad;
                x /= rad;
            }
            rev[i] = v;
            inv[v] = i;
        }
        // (o, mid, inv(o2)) and (o2, mid, inv(o)) trade places, o < o2.
        c8* x = reinterpret_cast<c8*>(a);
        for (i8 o = 0; o < P; ++o) {
            const i8 i2 = inv[o];
            if (Q == 1) {
                c8* xo = x + o * P;
                for (i8 o2 = o + 1; o2 < P; ++o2) std::swap(xo[inv[o2]], x[o2 * P + i2]);
                continue;
            }
            for (i8 o2 = o + 1; o2 < P; ++o2) {
                const i8 i = inv[o2];
                for (i8 mid = 0; mid < Q; ++mid) std::swap(x[(o * Q + mid) * P + i], x[(o2 * Q + mid) * P + i2]);
            }
        }
    }
    if (r >= 2) {
        std::vector<i8> pi(Q);
        for (i8 mid = 0; mid < Q; ++mid) {
            i8 x = mid, v = 0;
            for (i4 l = kt + r - 1; l >= kt; --l) {
                const i8 rad = fc.f[l];
                v = v * rad + x % rad;
                x /= rad;
            }
            pi[mid] = v;
        }
        std::vector<char> done(Q, 0);
        std::vector<r4> buf(2 * P);
        for (i8 lead = 1; lead < Q - 1; ++lead) {
            if (done[lead] || pi[lead] == lead) continue;
            for (i8 o = 0; o < P; ++o) {
                r4* blk = a + 2 * o * P * Q;
                // run at lead goes to pi(lead), that one to pi(pi(lead)), ...
                for (i8 e = 0; e < 2 * P; ++e) buf[e] = blk[2 * lead * P + e];
                i8 cur = lead;
                do {
                    const i8 nxt = pi[cur];
                    r4* dst = blk + 2 * nxt * P;
                    for (i8 e = 0; e < 2 * P; ++e) std::swap(buf[e], dst[e]);
                    cur = nxt;
                } while (cur != lead);
            }
            i8 cur = lead;
            do { done[cur] = 1; cur = pi[cur]; } while (cur != lead);
        }
    }
}

void transform(r4* a, i4 n) {
    if (n == 1) return;
    const Factoring fc = factorise(n);
    const i4 m = static_cast<i4>(fc.f.size());
    // Radix-4 pairs scanned from the end; merged[j] joins factors j-1 and j (1-based).
    std::vector<char> merged(m + 2, 0);
    auto fac = [&](i4 j) { return j >= 1 ? fc.f[j - 1] : 1; };
    i4 i = 1;
    do {
        if (fac(m - i) == 2 && fac(m - i + 1) == 2) {
            merged[m - i + 1] = 1;
            i += 2;
        } else {
            i += 1;
        }
    } while (i <= m - 1);
    merged[1] = 0;
    merged[m + 1] = 0;

    Ctx cx;
    cx.a = a;
    cx.st.reserve(static_cast<std::size_t>(m));
    i8 prod = 1;
    i4 maxr = 4;
    for (i4 j = 1; j <= m;) {
        Stage g;
        if (j + 1 <= m && merged[j + 1]) {
            g.R = 4;
            g.merged = true;
            j += 2;
        } else {
            g.R = fc.f[j - 1];
            j += 1;
        }
        g.pprev = prod;
        prod *= g.R;
        g.ptot = prod;
        g.span = n / prod;
        g.dang = kTwoPi / static_cast<r4>(prod);
        if (g.R >= 5) {
            // cos, sin (2 pi l / R) by the angle-sum recurrence, l and R-l together.
            const r4 c1 = std::cos(kTwoPi / static_cast<r4>(g.R)), s1 = std::sin(kTwoPi / static_cast<r4>(g.R));
            g.cs.assign(g.R, 0.0f);
            g.sn.assign(g.R, 0.0f);
            g.cs[0] = 1.0f;
            g.cs[1] = c1;
            g.sn[1] = s1;
            for (i4 l = 2; l <= (g.R - 1) / 2; ++l) {
                g.cs[l] = g.cs[l - 1] * c1 - g.sn[l - 1] * s1;
                g.sn[l] = g.cs[l - 1] * s1 + g.sn[l - 1] * c1;
            }
            for (i4 l = 1; l <= (g.R - 1) / 2; ++l) {
                g.cs[g.R - l] = g.cs[l];
                g.sn[g.R - l] = -g.sn[l];
            }
            if (g.R > maxr && g.R != 5 && g.R != 7) maxr = g.R;
        }
        cx.st.push_back(std::move(g));
    }
    // Rotation of a child block relative to its parent's base rotation.
    for (std::size_t s = 0; s + 1 < cx.st.size(); ++s) {
        Stage& g = cx.st[s];
        const r4 dang = cx.st[s + 1].dang;
        g.dr.resize(g.R);
        g.di.resize(g.R);
        for (i4 q = 0; q < g.R; ++q) {
            const r4 ang = static_cast<r4>(g.pprev * q) * dang;
            g.dr[q] = q == 0 ? 1.0f : std::cos(ang);
            g.di[q] = q == 0 ? 0.0f : std::sin(ang);
        }
    }
    if (maxr > 4)   // scratch of the odd radices without a fixed kernel
        for (auto* v : {&cx.xr, &cx.xi, &cx.sr, &cx.si, &cx.ddr, &cx.ddi, &cx.wr, &cx.wi}) v->assign(maxr + 1, 0.0f);
    run(cx, 0, 0, 0, 1.0f, 0.0f);
    unscramble(a, fc);
}

// Runs f on contiguous storage of the first n values of a.
template <class F>
void on_contiguous(kstr::View<c8, 1> a, i4 n, F&& f) {
    if (a.s[0] == 1 || n <= 1) {
        f(reinterpret_cast<r4*>(a.p));
        return;
    }
    std::vector<c8> w(static_cast<std::size_t>(n));
    for (i4 k = 1; k <= n; ++k) w[k - 1] = a(k);
    f(reinterpret_cast<r4*>(w.data()));
    for (i4 k = 1; k <= n; ++k) a(k) = w[k - 1];
}

void check(kstr::View<c8, 1> a, i4 n, const char* who) {
    if (!fits(factorise(n), n))
        kstr::fatal(who, "FFT length n=", n, " does not fit the work tables of 16384 entries");
    if (a.size() < n)
        kstr::fatal(who, "the array holds ", a.size(), " values, n=", n, " needed");
}

}  // namespace

void fftcc(kstr::View<c8, 1> a, i4 n) {
    check(a, n, "fftcc");
    on_contiguous(a, n, [&](r4* p) { transform(p, n); });
}

void fft1d(kstr::View<c8, 1> a, i4 n, i4 sign) {
    check(a, n, "fft1d");
    on_contiguous(a, n, [&](r4* p) {
        if (sign != -1) {
            transform(p, n);
            return;
        }
        const r4 rn = static_cast<r4>(n);
        for (i8 k = 0; k < n; ++k) {
            p[2 * k] = p[2 * k] / rn;
            p[2 * k + 1] = -p[2 * k + 1] / rn;
        }
        transform(p, n);
        for (i8 k = 0; k < n; ++k) p[2 * k + 1] = -p[2 * k + 1];
    });
}

namespace fft_detail {
std::vector<i4> factors(i4 n) { return factorise(n).f; }
bool accepted(i4 n) { return fits(factorise(n), n); }
}  // namespace fft_detail
