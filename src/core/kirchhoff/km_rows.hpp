// The row loops of the Kirchhoff kernels (internal to src/core/kirchhoff).
//
// The nodes of one column are taken `block` rows at a time.  A pass puts each
// node's sample (0 when the node is dropped) and weight into small local
// arrays; a short scalar pass reads the correlated trace at those samples
// (migration) or adds the spikes into the trace in node order (modelling); a
// vectorised pass finishes the amplitudes.  With AVX-512 the general rule (on
// every node or under the angle tests) runs 16 lanes at a time: migration in
// one pass with the trace read by a masked gather, modelling with its samples
// and amplitudes in one pass before the scalar spike adds; the seven streams
// are prefetched.  Every node keeps its float operations and their order:
// t = ts + tg, the sample rule, w = 1 / sqrt(ds dg), amplitude ((a os) og) w,
// then the add, so the results are those of a plain node-by-node loop, bit
// for bit, with or without AVX-512.
//
// Assumptions: the six tables, refl, image and illum share one contiguous
// layout and the nodes o .. o + n - 1 lie inside it; the trace arrays are
// shifted by one sample: cp[k] holds sample k and cp[0] = 0 (migration), r[k]
// receives sample k (modelling); the sample rule and the node test are pure
// functions of their arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#ifdef __AVX512F__
#include <immintrin.h>
#endif

#include "kstr_base.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"

namespace km_rows {

// A trace correlated with the wavelet, shifted by one sample: c[k] is sample
// k and c[0] = 0, the value a dropped node reads.
inline std::vector<kstr::r4> correlated(kstr::View<const kstr::r4, 1> trace, kstr::View<const kstr::c8, 1> spectrum,
                                        kstr::i4 nt, kstr::i4 nt_conv) {
    std::vector<kstr::r4> c(static_cast<std::size_t>(nt) + 1, 0.0f);
    module_fftw::xcorr_wavelet(trace, kstr::View<kstr::r4, 1>(c.data() + 1, {nt}), spectrum, nt, nt_conv);
    return c;
}

using kstr::i4;
using kstr::i8;
using kstr::r4;

struct Tables {
    const r4* __restrict ts;
    const r4* __restrict tg;
    const r4* __restrict ds;
    const r4* __restrict dg;
    const r4* __restrict os;
    const r4* __restrict og;
};

// The sample rules.
struct GeneralRule {
    r4 dt;
    i4 nt;
    i4 operator()(r4 t) const { return module_km2d::sample_index(t, dt, nt); }
};
struct ZeroOffsetRule {
    r4 dt;
    i4 nt;
    i4 operator()(r4 t) const { return module_km2d::sample_index_zo(t, dt, nt); }
};

#ifdef __AVX512F__
// Every lane.  (The zero-masked forms of the conversions and the square root
// avoid a false "may be used uninitialized" of g++ 12 on the unmasked ones.)
inline constexpr __mmask16 all = 0xFFFF;

// Depths (iz + j - 1) dz of lanes j = 0 .. 15.
inline __m512 depth16(i4 iz, r4 dz) {
    const __m512i rows = _mm512_add_epi32(_mm512_set1_epi32(iz - 1),
                                          _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(all, rows), _mm512_set1_ps(dz));
}

inline __m512 square16(__m512 a) { return _mm512_mul_ps(a, a); }
#endif

// The node tests of one column, f(iz), and with AVX-512 lanes16(iz) for rows
// iz .. iz + 15, the same operations lane by lane.
struct EveryNode {
    bool operator()(i4) const { return true; }
#ifdef __AVX512F__
    __mmask16 lanes16(i4) const { return all; }
#endif
};

// module_km2d::angle_dip_pass at abscissa x.
struct AngleTest2d {
    r4 xs, zs, xg, zg, xm, zm, x, dz, th2, dp2;
    bool operator()(i4 iz) const {
        return module_km2d::angle_dip_pass(xs, zs, xg, zg, xm, zm, x, static_cast<r4>(iz - 1) * dz, th2, dp2);
    }
#ifdef __AVX512F__
    __mmask16 lanes16(i4 iz) const {
        const __m512 z = depth16(iz, dz);
        const __m512 sxx2 = _mm512_set1_ps((xs - x) * (xs - x)), gxx2 = _mm512_set1_ps((xg - x) * (xg - x));
        const __m512 xmx2 = _mm512_set1_ps((xm - x) * (xm - x));
        const __m512 szz2 = square16(_mm512_sub_ps(_mm512_set1_ps(zs), z));
        const __m512 gzz2 = square16(_mm512_sub_ps(_mm512_set1_ps(zg), z));
        const __m512 zmz2 = square16(_mm512_sub_ps(_mm512_set1_ps(zm), z));
        const __m512 theta_s = _mm512_div_ps(sxx2, _mm512_add_ps(sxx2, szz2));
        const __m512 theta_g = _mm512_div_ps(gxx2, _mm512_add_ps(gxx2, gzz2));
        const __m512 dip_sg = _mm512_div_ps(xmx2, _mm512_add_ps(zmz2, xmx2));
        const __m512 t2 = _mm512_set1_ps(th2);
        return _mm512_cmp_ps_mask(theta_s, t2, _CMP_LE_OQ) & _mm512_cmp_ps_mask(theta_g, t2, _CMP_LE_OQ) &
               _mm512_cmp_ps_mask(dip_sg, _mm512_set1_ps(dp2), _CMP_LT_OQ);
    }
#endif
};

// The 3D angle and dip test at (x, y): horizontal squared distances hs, hg,
// hm to the source, receiver and midpoint; hs / (hs + (zs - z)^2) <= th2,
// likewise for the receiver, and hm / (hm + (zm - z)^2) < dp2.
struct AngleTest3d {
    r4 hs, hg, hm, zs, zg, zm, dz, th2, dp2;
    bool operator()(i4 iz) const {
        const r4 z = static_cast<r4>(iz - 1) * dz;
        return hs / (hs + (zs - z) * (zs - z)) <= th2 && hg / (hg + (zg - z) * (zg - z)) <= th2 &&
               hm / (hm + (zm - z) * (zm - z)) < dp2;
    }
#ifdef __AVX512F__
    __mmask16 lanes16(i4 iz) const {
        const __m512 z = depth16(iz, dz);
        const __m512 s = _mm512_set1_ps(hs), g = _mm512_set1_ps(hg), m = _mm512_set1_ps(hm);
        const __m512 ts = _mm512_div_ps(s, _mm512_add_ps(s, square16(_mm512_sub_ps(_mm512_set1_ps(zs), z))));
        const __m512 tg = _mm512_div_ps(g, _mm512_add_ps(g, square16(_mm512_sub_ps(_mm512_set1_ps(zg), z))));
        const __m512 tm = _mm512_div_ps(m, _mm512_add_ps(m, square16(_mm512_sub_ps(_mm512_set1_ps(zm), z))));
        const __m512 t2 = _mm512_set1_ps(th2);
        return _mm512_cmp_ps_mask(ts, t2, _CMP_LE_OQ) & _mm512_cmp_ps_mask(tg, t2, _CMP_LE_OQ) &
               _mm512_cmp_ps_mask(tm, _mm512_set1_ps(dp2), _CMP_LT_OQ);
    }
#endif
};

// The general rule runs 16 lanes at a time with AVX-512.
template <class Index>
inline constexpr bool lanes_rule = std::is_same_v<Index, GeneralRule>;

// Rows per pass: the local arrays (1.5 KiB) stay in L1.
inline constexpr i4 block = 128;

// Sample k[i] of node o + i (row iz + i), 0 when the rule or the node test
// drops it, and its weight w[i], for i < n <= block.
template <class Index, class Pass>
inline void samples(const Tables& t, i8 o, i4 n, i4 iz, Index idx, Pass pass, i4* __restrict k,
                    r4* __restrict w) {
    const r4* __restrict ts = t.ts + o;
    const r4* __restrict tg = t.tg + o;
    const r4* __restrict ds = t.ds + o;
    const r4* __restrict dg = t.dg + o;
    for (i4 i = 0; i < n; ++i) {
        const i4 k0 = idx(ts[i] + tg[i]);
        k[i] = pass(iz + i) ? k0 : 0;
        w[i] = 1.0f / std::sqrt(ds[i] * dg[i]);
    }
}

#ifdef __AVX512F__
// module_km2d::sample_index on 16 lanes, the same operations lane by lane:
// the samples (0 where dropped) and in ok the lanes that give one.
inline __m512i sample16(__m512 t, __m512 dt, __m512 ntf, __mmask16& ok) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 v = _mm512_div_ps(t, dt);
    const __mmask16 in = _mm512_cmp_ps_mask(v, _mm512_set1_ps(-1.0f), _CMP_GT_OQ) &
                         _mm512_cmp_ps_mask(v, ntf, _CMP_LT_OQ);
    const __m512 vv = _mm512_maskz_mov_ps(in, v);
    const __m512 r = _mm512_maskz_cvtepi32_ps(all, _mm512_maskz_cvttps_epi32(all, vv));
    const __m512 f = _mm512_sub_ps(vv, r);
    const __m512 up = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(f, _mm512_set1_ps(0.5f), _CMP_GE_OQ), one);
    const __m512 dn = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(f, _mm512_set1_ps(-0.5f), _CMP_LE_OQ), one);
    const __m512 q = _mm512_sub_ps(_mm512_add_ps(r, up), dn);
    ok = in & _mm512_cmp_ps_mask(q, _mm512_setzero_ps(), _CMP_GE_OQ) & _mm512_cmp_ps_mask(q, ntf, _CMP_LT_OQ);
    return _mm512_maskz_cvttps_epi32(all, _mm512_maskz_mov_ps(ok, _mm512_add_ps(q, one)));
}

// Lanes i .. i + 15 of n that exist.
inline __mmask16 lanes(i4 i, i4 n) {
    return n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (n - i)) - 1u);
}

// 1 / sqrt(ds dg) of the lanes m of nodes p ...
inline __m512 weight16(const Tables& t, i8 p, __mmask16 m) {
    const __m512 ds = _mm512_maskz_loadu_ps(m, t.ds + p);
    const __m512 dg = _mm512_maskz_loadu_ps(m, t.dg + p);
    return _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_maskz_sqrt_ps(all, _mm512_mul_ps(ds, dg)));
}

// Requests the lines prefetch_ahead nodes past p of the six tables and of a
// (image or refl): seven streams at once outrun the hardware prefetchers.  The
// addresses are formed as integers (they may lie past the arrays; a prefetch
// never faults).
inline constexpr i8 prefetch_ahead = 512;
inline void prefetch(const Tables& t, const r4* a, i8 p) {
    for (const r4* q : {t.ts, t.tg, t.ds, t.dg, t.os, t.og, a}) {
        const std::uintptr_t at =
            reinterpret_cast<std::uintptr_t>(q) + static_cast<std::uintptr_t>(p + prefetch_ahead) * sizeof(r4);
        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
    }
}

// Samples of the lanes m of nodes p ... (rows iz ...) under the general rule,
// with in ok the lanes that exist, give a sample and pass the node test; a is
// the image or refl stream, prefetched with the tables.
template <class Pass>
inline __m512i nodes16(const Tables& t, const r4* a, i8 p, __mmask16 m, i4 iz, const GeneralRule& rule,
                       const Pass& pass, __mmask16& ok) {
    prefetch(t, a, p);
    const __m512 ts = _mm512_maskz_loadu_ps(m, t.ts + p);
    const __m512 tg = _mm512_maskz_loadu_ps(m, t.tg + p);
    const __m512i k = sample16(_mm512_add_ps(ts, tg), _mm512_set1_ps(rule.dt),
                               _mm512_set1_ps(static_cast<r4>(rule.nt)), ok);
    ok &= m & pass.lanes16(iz);
    return k;
}

// ((x os) og) w of the lanes m of nodes p ...
inline __m512 amplitude16(const Tables& t, i8 p, __mmask16 m, __m512 x, __m512 w) {
    const __m512 os = _mm512_maskz_loadu_ps(m, t.os + p);
    const __m512 og = _mm512_maskz_loadu_ps(m, t.og + p);
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(x, os), og), w);
}
#endif

// How a dropped node meets the image: it adds +0 (Drop::add_zero) or leaves
// the value as it is (Drop::keep); the two differ only on -0.
enum class Drop { add_zero, keep };

template <Drop D>
inline r4 add_if(r4 acc, bool ok, r4 v) {
    if constexpr (D == Drop::add_zero) return acc + (ok ? v : 0.0f);
    else return ok ? acc + v : acc;
}

#ifdef __AVX512F__
template <Drop D>
inline __m512 add_if16(__m512 acc, __mmask16 ok, __m512 v) {
    if constexpr (D == Drop::add_zero) return _mm512_add_ps(acc, _mm512_maskz_mov_ps(ok, v));
    else return _mm512_mask_add_ps(acc, ok, acc, v);
}
#endif

// Migration of nodes o .. o + n - 1 (rows iz ..): img += ((cp[k] os) og) w and,
// when ill is given, ill += w, on the nodes that pass.
template <Drop D, class Index, class Pass>
inline void sum_rows(const Tables& t, const r4* __restrict cp, r4* __restrict img, r4* __restrict ill, i8 o, i4 n,
                     i4 iz, Index idx, Pass pass) {
#ifdef __AVX512F__
    if constexpr (lanes_rule<Index>) {
        for (i4 i = 0; i < n; i += 16) {
            const __mmask16 m = lanes(i, n);
            const i8 p = o + i;
            __mmask16 ok;
            const __m512i k = nodes16(t, img, p, m, iz + i, idx, pass, ok);
            const __m512 w = weight16(t, p, m);
            const __m512 c = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), ok, k, cp, 4);
            const __m512 v = amplitude16(t, p, m, c, w);
            _mm512_mask_storeu_ps(img + p, m, add_if16<D>(_mm512_maskz_loadu_ps(m, img + p), ok, v));
            if (ill) _mm512_mask_storeu_ps(ill + p, m, add_if16<D>(_mm512_maskz_loadu_ps(m, ill + p), ok, w));
        }
        return;
    }
#endif
    alignas(64) i4 k[block];
    alignas(64) r4 w[block];
    alignas(64) r4 a[block];
    for (i4 b = 0; b < n; b += block) {
        const i4 m = std::min(block, n - b);
        const i8 ob = o + b;
        samples(t, ob, m, iz + b, idx, pass, k, w);
        for (i4 i = 0; i < m; ++i) a[i] = cp[k[i]];
        const r4* __restrict os = t.os + ob;
        const r4* __restrict og = t.og + ob;
        r4* __restrict im = img + ob;
        for (i4 i = 0; i < m; ++i) im[i] = add_if<D>(im[i], k[i] != 0, ((a[i] * os[i]) * og[i]) * w[i]);
        if (ill) {
            r4* __restrict il = ill + ob;
            for (i4 i = 0; i < m; ++i) il[i] = add_if<D>(il[i], k[i] != 0, w[i]);
        }
    }
}

// Modelling of nodes o .. o + n - 1 (rows iz ..): r[k] += ((refl os) og) w in
// node order on the nodes that pass (drops come in runs of rows: the branch
// predicts well).
template <class Index, class Pass>
inline void spray_rows(const Tables& t, const r4* __restrict refl, r4* __restrict r, i8 o, i4 n, i4 iz, Index idx,
                       Pass pass) {
    alignas(64) i4 k[block];
    alignas(64) r4 w[block];
    alignas(64) r4 a[block];
    for (i4 b = 0; b < n; b += block) {
        const i4 m = std::min(block, n - b);
        const i8 ob = o + b;
#ifdef __AVX512F__
        if constexpr (lanes_rule<Index>) {
            for (i4 i = 0; i < m; i += 16) {
                const __mmask16 l = lanes(i, m);
                const i8 p = ob + i;
                __mmask16 ok;
                const __m512i kk = nodes16(t, refl, p, l, iz + b + i, idx, pass, ok);
                _mm512_mask_storeu_epi32(k + i, l, _mm512_maskz_mov_epi32(ok, kk));
                const __m512 rf = _mm512_maskz_loadu_ps(l, refl + p);
                _mm512_mask_storeu_ps(a + i, l, amplitude16(t, p, l, rf, weight16(t, p, l)));
            }
        } else
#endif
        {
            samples(t, ob, m, iz + b, idx, pass, k, w);
            const r4* __restrict rf = refl + ob;
            const r4* __restrict os = t.os + ob;
            const r4* __restrict og = t.og + ob;
            for (i4 i = 0; i < m; ++i) a[i] = ((rf[i] * os[i]) * og[i]) * w[i];
        }
        for (i4 i = 0; i < m; ++i)
            if (k[i] != 0) r[k[i]] += a[i];
    }
}

}  // namespace km_rows
