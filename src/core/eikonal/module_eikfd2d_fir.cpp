#include "module_eikfd2d_fir.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "eik_settle2d.hpp"
#include "eik_speed.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_utility.hpp"

namespace module_eikfd2d_fir {

using kstr::View;

namespace {

// Offsets (row, column) of the nodes around the entry P.
struct Off { i4 dz, dx; };
constexpr Off P{0, 0}, U{-1, 0}, D{1, 0}, L{0, -1}, R{0, 1};
constexpr Off UL{-1, -1}, UR{-1, 1}, DL{1, -1}, DR{1, 1};
constexpr Off UU{-2, 0}, DD{2, 0}, LL{0, -2}, RR{0, 2};

// The node at offset o from (iz, ix).  The grids are reached through the
// linear index of (iz, ix) and the column stride, fixed for one expansion.
struct Node {
    band_work& w;
    i4 iz, ix;
    i8 nz, k;
    r4* tp;
    const r4* sp;
    unsigned char* kp;  // the known flags, or null when a time of 0 marks a missing node
    Node(band_work& w_, i4 iz_, i4 ix_)
        : w(w_), iz(iz_), ix(ix_), nz(w_.nz), k(w_.at(iz_, ix_)), tp(w_.t), sp(w_.s),
          kp(w_.known ? w_.known->data() : nullptr) {}
    i8 lin(Off o) const { return k + o.dz + o.dx * nz; }
    r4 t(Off o) const { return tp[lin(o)]; }
    r4 s(Off o) const { return sp[lin(o)]; }
    bool known(Off o) const { return kp ? kp[lin(o)] != 0 : tp[lin(o)] != 0.0f; }
    bool inside(Off o) const {
        return iz + o.dz >= 1 && iz + o.dz <= w.nz && ix + o.dx >= 1 && ix + o.dx <= w.nx;
    }
    // A known node of the model (not of the padding).
    bool model_time(Off o) const {
        if (!known(o)) return false;
        if (!w.border_is_pad) return true;
        const i4 z = iz + o.dz, x = ix + o.dx;
        return z > 1 && z < w.nz && x > 1 && x < w.nx;
    }
    void put(Off o, r4 v) const {
        tp[lin(o)] = v;
        if (kp) kp[lin(o)] = 1;
    }
    void append(Off o) const { w.append(iz + o.dz, ix + o.dx); }
};

// Cell stencil cell(N; O, Q): N, O, Q, P the corners of one cell, O diagonal
// to N, Q diagonal to P; M the mean slowness of the cell, summed column-major.
// With Q known (in the model), N's two neighbours P and Q both have times: the root is used
// only when it is not earlier than either of them and not later than the
// one-sided updates along the edges P-N and Q-N (each with its edge's
// slowness); otherwise the earlier one-sided update stands.
r4 cell(const Node& n, Off on, Off oo, Off oq) {
    const i4 r0 = std::min({on.dz, oo.dz, oq.dz, 0}), c0 = std::min({on.dx, oo.dx, oq.dx, 0});
    const r4 m = (((n.s({r0, c0}) + n.s({r0 + 1, c0})) + n.s({r0, c0 + 1})) + n.s({r0 + 1, c0 + 1})) / 4.0f;
    const r4 base = (2.0f * n.w.hh) * (m * m);
    const r4 d = n.t(oq) - n.t(P);
    r4 rad = base - d * d;
    if (n.model_time(oq)) {
        const r4 sn = n.s(on);
        const r4 one = std::min(n.t(P) + n.w.h * ((n.s(P) + sn) * 0.5f), n.t(oq) + n.w.h * ((n.s(oq) + sn) * 0.5f));
        r4 v = one;
        if (rad >= 0.0f) {
            const r4 root = n.t(oo) + std::sqrt(rad);
            if (root >= n.t(P) && root >= n.t(oq) && root <= one) v = root;
        }
        return v;
    }
    if (rad < 0.0f) rad = base;
    const r4 v = n.t(oo) + std::sqrt(rad);
    return std::max(v, n.t(P));
}

// Straight stencil line(N; C; A, B): N one step beyond C, A and B the
// neighbours of C across that direction.
r4 line(const Node& n, Off on, Off oc, Off oa, Off ob, bool straight = false) {
    const r4 sl = ((n.s(oa) + n.s(oc)) + n.s(ob)) / 3.0f;
    const r4 sm = (sl + n.s(on)) * 0.5f;
    const r4 base = n.w.hh * (sm * sm);
    const r4 d = n.t(oa) - n.t(ob);
    r4 rad = base - 0.25f * (d * d);
    if (rad < 0.0f || straight) rad = base;
    return n.t(oc) + std::sqrt(rad);
}

// Family A: N missing; each known diagonal gives a cell stencil (with both,
// the earlier: the wave may come from either side of P), else the straight
// stencil through P.
struct CaseA { Off n, g1, o1, g2, o2, a, b; };
void family_a(const Node& n, const CaseA& c) {
    r4 v;
    if (n.known(c.g1)) {
        v = cell(n, c.n, c.o1, c.g1);
        if (n.known(c.g2)) v = std::min(v, cell(n, c.n, c.o2, c.g2));
    } else if (n.known(c.g2)) {
        v = cell(n, c.n, c.o2, c.g2);
    } else {
        v = line(n, c.n, P, c.a, c.b);
    }
    n.put(c.n, v);
    n.append(c.n);
}

// Family C: two adjacent neighbours known, N1 and N2 missing.
struct LineDef { Off n, c, a, b; };
struct CaseC {
    Off n1, g1, o1;     // N1 = cell(N1; O1, G1)
    Off n2, g2, o2;     // N2 = cell(N2; O2, G2)
    LineDef fill2;      // N2 from N1 when only N1 was computed
    LineDef fill1;      // N1 from N2 when only N2 was computed
    LineDef diag1; Off f1;  // G1 from its known neighbour when far node F1 is known
    LineDef diag2; Off f2;
    Off first, second;  // append order
    LineDef straight1, straight2;  // last resort: N1, N2 straight from P
};
void family_c(const Node& n, const CaseC& c) {
    for (;;) {
        bool c1 = false, c2 = false;
        if (n.known(c.g1)) { n.put(c.n1, cell(n, c.n1, c.o1, c.g1)); c1 = true; }
        if (n.known(c.g2)) { n.put(c.n2, cell(n, c.n2, c.o2, c.g2)); c2 = true; }
        if (c1 && !c2) n.put(c.n2, line(n, c.fill2.n, c.fill2.c, c.fill2.a, c.fill2.b));
        if (c2 && !c1) n.put(c.n1, line(n, c.fill1.n, c.fill1.c, c.fill1.a, c.fill1.b));
        if (c1 || c2) break;
        bool any = false;
        if (n.inside(c.f1) && n.known(c.f1)) {
            n.put(c.g1, std::max(line(n, c.diag1.n, c.diag1.c, c.diag1.a, c.diag1.b), n.t(P)));
            n.append(c.g1);
            any = true;
        }
        if (n.inside(c.f2) && n.known(c.f2)) {
            n.put(c.g2, std::max(line(n, c.diag2.n, c.diag2.c, c.diag2.a, c.diag2.b), n.t(P)));
            n.append(c.g2);
            any = true;
        }
        if (!any) {
            // Nothing to start from: both missing neighbours straight from P.
            n.put(c.n1, line(n, c.straight1.n, c.straight1.c, c.straight1.a, c.straight1.b, true));
            n.put(c.n2, line(n, c.straight2.n, c.straight2.c, c.straight2.a, c.straight2.b, true));
            break;
        }
    }
    n.append(c.first);
    n.append(c.second);
}

// Family D: one neighbour K known; the two across from each other come from
// cell stencils with K opposite, then the node opposite K straight from P.
struct CaseD { Off n1, o1, g1, n2, o2, g2; LineDef third; Off ap[3]; };
void family_d(const Node& n, const CaseD& c) {
    n.put(c.n1, cell(n, c.n1, c.o1, c.g1));
    n.put(c.n2, cell(n, c.n2, c.o2, c.g2));
    n.put(c.third.n, line(n, c.third.n, c.third.c, c.third.a, c.third.b));
    for (const Off& o : c.ap) n.append(o);
}

constexpr CaseA kTrat1{L, UL, U, DL, D, D, U};
constexpr CaseA kTrat2{R, UR, U, DR, D, D, U};
constexpr CaseA kTrat4{U, UL, L, UR, R, L, R};
constexpr CaseA kTrat8{D, DL, L, DR, R, L, R};

constexpr CaseC kTrat5{U, UR, R, L, DL, D,
                       {L, P, D, U}, {U, P, L, R},
                       {UR, R, P, RR}, RR, {DL, D, P, DD}, DD, L, U,
                       {U, P, L, R}, {L, P, D, U}};
constexpr CaseC kTrat6{R, DR, D, U, UL, L,
                       {U, P, L, R}, {R, P, U, D},
                       {DR, D, P, DD}, DD, {UL, L, P, LL}, LL, U, R,
                       {R, P, U, D}, {U, P, L, R}};
constexpr CaseC kTrat9{D, DR, R, L, UL, U,
                       {L, P, U, D}, {D, P, R, L},
                       {DR, R, RR, P}, RR, {UL, U, UU, P}, UU, L, D,
                       {D, P, R, L}, {L, P, U, D}};
constexpr CaseC kTrat10{R, UR, U, D, DL, L,
                        {D, P, L, R}, {R, P, U, D},
                        {UR, U, UU, P}, UU, {DL, L, P, LL}, LL, R, D,
                        {R, P, U, D}, {D, P, L, R}};

constexpr CaseD kTrat7{L, D, DL, R, D, DR, {U, P, L, R}, {U, R, L}};
constexpr CaseD kTrat11{R, U, UR, L, U, UL, {D, P, R, L}, {R, L, D}};
constexpr CaseD kTrat13{U, R, UR, D, R, DR, {L, P, U, D}, {L, U, D}};
constexpr CaseD kTrat14{D, L, DL, U, L, UL, {R, P, U, D}, {U, D, R}};

}  // namespace

void trat1(band_work& w, i4 ix, i4 iz) { family_a({w, iz, ix}, kTrat1); }
void trat2(band_work& w, i4 ix, i4 iz) { family_a({w, iz, ix}, kTrat2); }
void trat4(band_work& w, i4 ix, i4 iz) { family_a({w, iz, ix}, kTrat4); }
void trat8(band_work& w, i4 ix, i4 iz) { family_a({w, iz, ix}, kTrat8); }
void trat5(band_work& w, i4 ix, i4 iz) { family_c({w, iz, ix}, kTrat5); }
void trat6(band_work& w, i4 ix, i4 iz) { family_c({w, iz, ix}, kTrat6); }
void trat9(band_work& w, i4 ix, i4 iz) { family_c({w, iz, ix}, kTrat9); }
void trat10(band_work& w, i4 ix, i4 iz) { family_c({w, iz, ix}, kTrat10); }
void trat7(band_work& w, i4 ix, i4 iz) { family_d({w, iz, ix}, kTrat7); }
void trat11(band_work& w, i4 ix, i4 iz) { family_d({w, iz, ix}, kTrat11); }
void trat13(band_work& w, i4 ix, i4 iz) { family_d({w, iz, ix}, kTrat13); }
void trat14(band_work& w, i4 ix, i4 iz) { family_d({w, iz, ix}, kTrat14); }

// Family B: two opposite neighbours known; both missing nodes straight from P.
void trat3(band_work& w, i4 ix, i4 iz) {
    const Node n{w, iz, ix};
    n.put(L, line(n, L, P, D, U));
    n.append(L);
    n.put(R, line(n, R, P, D, U));
    n.append(R);
}
void trat12(band_work& w, i4 ix, i4 iz) {
    const Node n{w, iz, ix};
    n.put(U, line(n, U, P, L, R));
    n.put(D, line(n, D, P, L, R));
    n.append(U);
    n.append(D);
}

void eband(band_work& w, i4 k) {
    const i4 ix = w.cur_x[k], iz = w.cur_z[k];
    const Node n{w, iz, ix};
    const i4 code = 8 * n.known(D) + 4 * n.known(U) + 2 * n.known(R) + n.known(L);
    const i4 c = 15 - code;
    // One missing neighbour (family A) is nearly every expansion: its cases
    // differ only in their offsets, so they share one call without a jump
    // through the table.
    static constexpr const CaseA* kFamilyA[15] = {nullptr, &kTrat1, &kTrat2, nullptr, &kTrat4, nullptr, nullptr, nullptr,
                                                  &kTrat8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (c >= 1 && c <= 14 && kFamilyA[c]) {
        family_a(n, *kFamilyA[c]);
        return;
    }
    using Case = void (*)(band_work&, i4, i4);
    static constexpr Case kCases[15] = {nullptr, trat1, trat2,  trat3,  trat4,  trat5,  trat6, trat7,
                                        trat8,   trat9, trat10, trat11, trat12, trat13, trat14};
    if (c >= 1 && c <= 14) kCases[c](w, ix, iz);
}

namespace {

// Shell's method as written: the fallback when a time is not a number.
void shell_sort(band_work& w, i4 n, i4 passes) {
    i4 m = n;
    for (i4 pass = 1; pass <= passes; ++pass) {
        m = m / 2;
        for (i4 j = 1; j <= n - m; ++j) {
            i4 i = j;
            while (i >= 1 && w.keys[i] > w.keys[i + m]) {
                std::swap(w.keys[i], w.keys[i + m]);
                std::swap(w.cur_x[i], w.cur_x[i + m]);
                std::swap(w.cur_z[i], w.cur_z[i + m]);
                i -= m;
            }
        }
    }
}

// An unsigned image of a time that orders like the time; -0 and +0 share one.
std::uint32_t order_bits(r4 v) {
    v = v + 0.0f;
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

}  // namespace

// One pass of Shell's method with increment m insertion-sorts each chain of
// entries m apart, and an insertion that moves past strictly later times only
// is a stable sort: each chain ends ordered by (time, place in the chain).
// So the result is the same when each pass hands the free places of every
// chain, in order, to its entries taken by (time, place), without the
// compare-and-swap branches.  When all times differ the sorted order is
// unique and the passes are skipped.
void arr1(band_work& w, i4 n) {
    if (n < 2) return;
    const std::size_t nn = static_cast<std::size_t>(n);
    w.keys.resize(nn + 1);
    w.ukey.resize(nn);
    r4* keys = w.keys.data();
    std::uint32_t* uk = w.ukey.data();
    bool nan = false;
    std::uint32_t umin = 0xffffffffu, umax = 0;
    for (std::size_t j = 1; j <= nn; ++j) {
        const r4 v = w.t[w.at(w.cur_z[j], w.cur_x[j])];
        keys[j] = v;
        nan |= v != v;
        const std::uint32_t u = order_bits(v);
        uk[j - 1] = u;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
    }
    const i4 passes = static_cast<i4>(std::log(static_cast<r4>(n)) * 1.442695f + 1.0e-5f);
    if (nan) {
        shell_sort(w, n, passes);
        return;
    }
    // Entries 0..n-1 (entry e is band place e + 1) sorted by time, the earlier
    // place first among equal times: least significant digit first over the
    // bits in which the times differ, in 1 to 4 digits of equal width (equal
    // widths keep a top digit from piling onto a few counters), as many as
    // make the counting and the counters cheapest for this band.  When all
    // times are equal there is no digit and the band keeps its order.
    w.ord.resize(nn);
    w.ord2.resize(nn);
    i4* ord = w.ord.data();
    i4* ord2 = w.ord2.data();
    const std::uint32_t span = umax - umin;
    const int bits = 32 - std::countl_zero(span);
    int digits = 0, width = 0;
    if (bits > 0) {
        i8 best = std::numeric_limits<i8>::max();
        for (int d = 1; d <= 4; ++d) {
            const int wd = (bits + d - 1) / d;
            if (wd > 11) continue;
            const i8 cost = d * (15 * static_cast<i8>(n) + 6 * (i8{1} << wd));
            if (cost < best) {
                best = cost;
                digits = d;
                width = wd;
            }
        }
    }
    const std::uint32_t mask = (1u << width) - 1u;
    const std::size_t stride = static_cast<std::size_t>(mask) + 2;
    w.radix_count.assign(stride * static_cast<std::size_t>(digits), 0);
    i4* count = w.radix_count.data();
    for (std::size_t e = 0; digits > 0 && e < nn; ++e) {
        const std::uint32_t u = uk[e] - umin;
        uk[e] = u;
        ++count[(u & mask) + 1];
        if (digits > 1) ++count[stride + (u >> width & mask) + 1];
        if (digits > 2) ++count[2 * stride + (u >> (2 * width) & mask) + 1];
        if (digits > 3) ++count[3 * stride + (u >> (3 * width) & mask) + 1];
    }
    for (int d = 0; d < digits; ++d) {
        i4* cd = count + d * stride;
        for (std::uint32_t k = 0; k < mask; ++k) cd[k + 1] += cd[k];
        const int shift = d * width;
        if (d == 0) {
            for (std::size_t e = 0; e < nn; ++e) ord2[cd[uk[e] & mask]++] = static_cast<i4>(e);
        } else {
            for (std::size_t q = 0; q < nn; ++q) {
                const i4 e = ord[q];
                ord2[cd[uk[e] >> shift & mask]++] = e;
            }
        }
        std::swap(ord, ord2);
    }
    if (digits == 0)
        for (std::size_t e = 0; e < nn; ++e) ord[e] = static_cast<i4>(e);
    // Runs of equal times in the sorted order.
    w.groups.clear();
    for (std::size_t q = 1; q < nn; ++q) {
        if (uk[ord[q]] != uk[ord[q - 1]]) continue;
        std::size_t q2 = q + 1;
        while (q2 < nn && uk[ord[q2]] == uk[ord[q - 1]]) ++q2;
        w.groups.push_back(static_cast<i4>(q - 1));
        w.groups.push_back(static_cast<i4>(q2));
        q = q2;
    }
    const i4* final_order = ord;
    if (!w.groups.empty()) {
        // Equal times: follow the passes on the places pos[e] of the entries.
        // Taken in the order of (time, place), each entry goes to the next
        // free place of its chain (place mod m).  Only the runs of equal
        // times change order from pass to pass.  An entry's place depends on
        // the earlier entries of its chain only, so when the last pass has
        // increment 1 (a plain stable sort: the runs ordered by place) the
        // entries after the last run need no places at all.
        i4 last_m = 0;
        for (i4 pass = 1, mm = n; pass <= passes; ++pass)
            if ((mm /= 2) > 0) last_m = mm;
        const bool ends_plain = last_m == 1;
        const std::size_t lim = ends_plain ? static_cast<std::size_t>(w.groups.back()) : nn;
        w.pos.resize(nn);
        w.chain_next.resize(nn);
        i4* pos = w.pos.data();
        i4* next = w.chain_next.data();
        for (std::size_t e = 0; e < nn; ++e) pos[e] = static_cast<i4>(e);
        i4 m = n;
        for (i4 pass = 1; pass <= passes; ++pass) {
            m = m / 2;
            if (m == 0) continue;
            for (std::size_t g = 0; g < w.groups.size(); g += 2)
                for (i4 q = w.groups[g] + 1; q < w.groups[g + 1]; ++q) {
                    const i4 e = ord[q];
                    i4 k = q;
                    for (; k > w.groups[g] && pos[ord[k - 1]] > pos[e]; --k) ord[k] = ord[k - 1];
                    ord[k] = e;
                }
            if (m == 1) {
                if (ends_plain) break;
                for (std::size_t q = 0; q < nn; ++q) pos[ord[q]] = static_cast<i4>(q);
            } else if (m == 2) {
                i4 even = 0, odd = 1;
                for (std::size_t q = 0; q < lim; ++q) {
                    const i4 e = ord[q];
                    const i4 c = pos[e] & 1;
                    pos[e] = even + c * (odd - even);
                    odd += 2 * c;
                    even += 2 - 2 * c;
                }
            } else {
                const eik_speed::Divider by(static_cast<std::uint64_t>(m));
                for (i4 k = 0; k < m; ++k) next[k] = k;
                for (std::size_t q = 0; q < lim; ++q) {
                    const i4 e = ord[q];
                    const i4 c = static_cast<i4>(by.remainder(static_cast<std::uint64_t>(pos[e])));
                    pos[e] = next[c];
                    next[c] += m;
                }
            }
        }
        if (!ends_plain) {
            for (std::size_t e = 0; e < nn; ++e) ord2[pos[e]] = static_cast<i4>(e);
            final_order = ord2;
        }
    }
    w.bx.resize(nn + 1);
    w.bz.resize(nn + 1);
    w.bkey.resize(nn + 1);
    const i4* cx = w.cur_x.data() + 1;
    const i4* cz = w.cur_z.data() + 1;
    const r4* ck = w.keys.data() + 1;
    for (std::size_t p = 0; p < nn; ++p) {
        const i4 e = final_order[p];
        w.bx[p + 1] = cx[e];
        w.bz[p + 1] = cz[e];
        w.bkey[p + 1] = ck[e];
    }
    w.cur_x.swap(w.bx);
    w.cur_z.swap(w.bz);
    w.keys.swap(w.bkey);
}

// How far ahead in the sorted band the expansion fetches the grids.
constexpr i4 kAhead = 8;

void band_passes(band_work& w) {
    while (w.new_x.size() > 1) {
        std::swap(w.cur_x, w.new_x);
        std::swap(w.cur_z, w.new_z);
        w.new_x.assign(1, 0);
        w.new_z.assign(1, 0);
        const i4 n = static_cast<i4>(w.cur_x.size()) - 1;
        arr1(w, n);
        const r4 limit = w.t[w.at(w.cur_z[1], w.cur_x[1])] + w.dt;
        for (i4 j = 1; j <= n; ++j) {
            // The band is sorted, so the nodes a few entries ahead are known:
            // their three columns of times, slownesses and known flags are
            // fetched while this entry is expanded (the band runs all around
            // the front, its entries far apart in memory).
            if (j + kAhead <= n) {
                const i8 a = w.at(w.cur_z[j + kAhead], w.cur_x[j + kAhead]);
                for (const i8 c : {a - w.nz, a, a + w.nz}) {
                    eik_speed::prefetch(w.t + c);
                    eik_speed::prefetch(w.s + c);
                    if (w.known) eik_speed::prefetch(w.known->data() + c);
                }
            }
            if (w.t[w.at(w.cur_z[j], w.cur_x[j])] > limit) {
                // The unexpanded tail follows the nodes appended in this pass.
                w.new_x.insert(w.new_x.end(), w.cur_x.begin() + j, w.cur_x.end());
                w.new_z.insert(w.new_z.end(), w.cur_z.begin() + j, w.cur_z.end());
                break;
            }
            eband(w, j);
        }
    }
}

// State: the box around the source node and the first band of w.
void around_source_fir(band_work& w, r4 xs, r4 zs) {
    using module_eikfd2d_dir::nint;
    const i4 ixs = nint(xs / w.h) + 1, izs = nint(zs / w.h) + 1;
    const View<const r4, 2> sv(w.s, {w.nz, w.nx});
    w.box_x1 = std::max(ixs - 2, 1);
    w.box_x2 = std::min(ixs + 2, w.nx);
    w.box_z1 = std::max(izs - 2, 1);
    w.box_z2 = std::min(izs + 2, w.nz);
    for (i4 ix = w.box_x1; ix <= w.box_x2; ++ix)
        for (i4 iz = w.box_z1; iz <= w.box_z2; ++iz) {
            const r4 m = module_utility::average_2d_real(
                sv.section({{{std::min(iz, izs), std::max(iz, izs)}, {std::min(ix, ixs), std::max(ix, ixs)}}}));
            const r4 dx = static_cast<r4>(ix - 1) * w.h - xs;
            const r4 dz = static_cast<r4>(iz - 1) * w.h - zs;
            w.put(iz, ix, std::sqrt(dx * dx + dz * dz) * m);
        }
    for (i4 r = izs - 2; r <= izs + 2; ++r) {
        if (r <= 1 || r >= w.nz) continue;
        if (ixs - 2 >= 2) w.append(r, ixs - 2);
        if (ixs + 2 <= w.nx - 1) w.append(r, ixs + 2);
    }
    for (i4 c = ixs - 1; c <= ixs + 1; ++c) {
        if (c <= 1 || c >= w.nx) continue;
        if (izs - 2 >= 2) w.append(izs - 2, c);
        if (izs + 2 <= w.nz - 1) w.append(izs + 2, c);
    }
}

void coners(band_work& w) {
    auto tt = [&](i4 iz, i4 ix) { return w.t[w.at(iz, ix)]; };
    auto ss = [&](i4 iz, i4 ix) { return w.s[w.at(iz, ix)]; };
    // Corner (cz, cx) from its diagonal node (dz, dx) in the 2 x 2 block.
    auto corner = [&](i4 cz, i4 cx, i4 dz, i4 dx) {
        if (cz >= w.box_z1 && cz <= w.box_z2 && cx >= w.box_x1 && cx <= w.box_x2) return;
        const i4 r0 = std::min(cz, dz), c0 = std::min(cx, dx);
        const r4 m = (((ss(r0, c0) + ss(r0 + 1, c0)) + ss(r0, c0 + 1)) + ss(r0 + 1, c0 + 1)) / 4.0f;
        const r4 base = (2.0f * w.hh) * (m * m);
        // The corner's neighbours along its row and its column, the same
        // causality rule as the cell stencil.
        const r4 ta = tt(cz, dx), tb = tt(dz, cx), sc = ss(cz, cx);
        const r4 d = ta - tb;
        const r4 rad = base - d * d;
        const r4 one = std::min(ta + w.h * ((ss(cz, dx) + sc) * 0.5f), tb + w.h * ((ss(dz, cx) + sc) * 0.5f));
        r4 v = one;
        if (rad >= 0.0f) {
            const r4 root = tt(dz, dx) + std::sqrt(rad);
            if (root >= ta && root >= tb && root <= one) v = root;
        }
        w.put(cz, cx, v);
    };
    const i4 nz = w.nz, nx = w.nx;
    corner(1, 1, 2, 2);
    corner(1, nx, 2, nx - 1);
    corner(nz, nx, nz - 1, nx - 1);
    corner(nz, 1, nz - 1, 2);
}

void eikfd2d_fir(View<const r4, 2> s, View<r4, 2> t, r4 zs, r4 xs, i4 nz, i4 nx, r4 dz, r4 dx) {
    (void)dz;  // kept with the call, used by no formula
    // The band runs through interior nodes: with fewer than 3 nodes along an
    // axis there are none, and the nodes beyond the source box would keep no time.
    module_eikfd2d_dir::check_grid_2d("eikfd2d_fir", s, t, nz, nx, dx, 3, 3);
    const i4 izs = module_eikfd2d_dir::node_of("eikfd2d_fir", "source depth zs", zs, dx, nz);
    const i4 ixs = module_eikfd2d_dir::node_of("eikfd2d_fir", "source position xs", xs, dx, nx);
    bool contrast = false;
    module_eikfd2d_dir::check_slowness_2d("eikfd2d_fir", s, nz, nx, dx, &contrast);
    // Contiguous working copies when the views are strided.
    const bool direct = s.contiguous() && t.contiguous() && s.n[0] == nz && t.n[0] == nz;
    std::vector<r4> sw, tw;
    band_work w;
    w.nz = nz;
    w.nx = nx;
    w.h = dx;
    w.hh = dx * dx;
    if (direct) {
        w.s = s.p;
        w.t = t.p;
    } else {
        sw.resize(static_cast<std::size_t>(nz) * nx);
        tw.resize(sw.size());
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) sw[static_cast<std::size_t>(w.at(iz, ix))] = s(iz, ix);
        w.s = sw.data();
        w.t = tw.data();
    }
    r4 smin = std::numeric_limits<r4>::max();
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) smin = std::min(smin, w.s[w.at(iz, ix)]);
    w.dt = dx * smin;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) w.t[w.at(iz, ix)] = 0.0f;
    const r4 ddx = static_cast<r4>(ixs - 1) * dx - xs, ddz = static_cast<r4>(izs - 1) * dx - zs;
    w.t[w.at(izs, ixs)] = std::sqrt(ddx * ddx + ddz * ddz) * w.s[w.at(izs, ixs)];
    w.new_x.assign(1, 0);
    w.new_z.assign(1, 0);
    around_source_fir(w, xs, zs);
    // On a contrasted grid the band's stencils would lag behind waves along
    // interfaces: the settle's march gives every node beyond the box its
    // time instead.
    if (!contrast) {
        band_passes(w);
        coners(w);
        // Every node but a source node itself must have received a time.
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz)
                if (w.t[w.at(iz, ix)] == 0.0f && !(iz == izs && ix == ixs))
                    kstr::fatal("eikfd2d_fir", "node (", iz, ", ", ix, ") received no time from the band");
    }
    if (!direct)
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) t(iz, ix) = w.t[w.at(iz, ix)];
    if (contrast) eik_settle2d::settle(s, t, nz, nx, dx, {izs - 2, izs + 2, ixs - 2, ixs + 2});
    module_eikfd2d_dir::check_times_2d("eikfd2d_fir", t, nz, nx);
}

}  // namespace module_eikfd2d_fir
