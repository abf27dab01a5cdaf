// The row loops of the Kirchhoff kernels, one copy per instruction set (see
// km_rows.hpp and kstr_isa_copies.hpp; no include guard).

namespace km_rows::KSTR_ISA_NS {

// A time is finite when its magnitude bits lie below those of infinity, and
// (unless signed times are allowed) not negative: its sign bit clear, or -0.
inline bool good_time(std::uint32_t u, bool signed_times) {
    const std::uint32_t mag = u & 0x7fffffffu;
    return mag < 0x7f800000u && (signed_times || u == mag || mag == 0u);
}

// The first of the times p[0 .. n) that is not good, n when none: blocks of
// times tested on their bits with one vectorised reduction each.
template <bool Signed>
i8 first_bad(const r4* p, i8 n) {
    for (i8 b = 0; b < n; b += 4096) {
        const i8 e = std::min(n, b + 4096);
        std::uint32_t bad = 0;
        for (i8 o = b; o < e; ++o) bad |= good_time(std::bit_cast<std::uint32_t>(p[o]), Signed) ? 0u : 1u;
        if (!bad) continue;
        for (i8 o = b; o < e; ++o)
            if (!good_time(std::bit_cast<std::uint32_t>(p[o]), Signed)) return o;
    }
    return n;
}

// The n values f(j), j = 1..n, into col with stride st; unit stride is the
// vectorised path (the same operations on every element either way).
template <class F>
inline void fill_column(r4* col, i8 st, i4 n, F&& f) {
    if (st == 1)
        for (i4 j = 1; j <= n; ++j) col[j - 1] = f(j);
    else
        for (i4 j = 1; j <= n; ++j) col[(j - 1) * st] = f(j);
}

// Distances sqrt((c1 - (j-1) d1)^2 + r1 + r2) of one column, added in this
// order (r1, r2: the squares of the other axes; r2 = +0 in 2D changes no
// bit), those below floor_d raised to to.
inline void dist_column(r4* col, i8 st, i4 n1, r4 d1, r4 c1, r4 r1, r4 r2, r4 floor_d, r4 to) {
    fill_column(col, st, n1, [=](i4 j) {
        const r4 c = c1 - static_cast<r4>(j - 1) * d1;
        const r4 v = std::sqrt(c * c + r1 + r2);
        return v < floor_d ? to : v;
    });
}

// Obliquity (j-1) d / v of one column of distances v (strides sd, so), 0
// where v < lim.  With unit strides the quotients are formed first and the
// near nodes zeroed after, two loops that vectorise.
inline void oblq_column(const r4* dc, i8 sd, r4* oc, i8 so, i4 n, r4 d, r4 lim) {
    if (sd == 1 && so == 1) {
        for (i4 j = 1; j <= n; ++j) oc[j - 1] = static_cast<r4>(j - 1) * d / dc[j - 1];
        for (i4 j = 1; j <= n; ++j) oc[j - 1] = dc[j - 1] < lim ? 0.0f : oc[j - 1];
    } else {
        for (i4 j = 1; j <= n; ++j) {
            const r4 v = dc[(j - 1) * sd];
            oc[(j - 1) * so] = v < lim ? 0.0f : static_cast<r4>(j - 1) * d / v;
        }
    }
}

#if KSTR_ISA_AVX512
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

inline __mmask16 lanes16(const EveryNode&, i4) { return all; }

inline __mmask16 lanes16(const AngleTest2d& p, i4 iz) {
    const __m512 z = depth16(iz, p.dz);
    const __m512 sxx2 = _mm512_set1_ps((p.xs - p.x) * (p.xs - p.x)), gxx2 = _mm512_set1_ps((p.xg - p.x) * (p.xg - p.x));
    const __m512 xmx2 = _mm512_set1_ps((p.xm - p.x) * (p.xm - p.x));
    const __m512 szz2 = square16(_mm512_sub_ps(_mm512_set1_ps(p.zs), z));
    const __m512 gzz2 = square16(_mm512_sub_ps(_mm512_set1_ps(p.zg), z));
    const __m512 zmz2 = square16(_mm512_sub_ps(_mm512_set1_ps(p.zm), z));
    const __m512 theta_s = _mm512_div_ps(sxx2, _mm512_add_ps(sxx2, szz2));
    const __m512 theta_g = _mm512_div_ps(gxx2, _mm512_add_ps(gxx2, gzz2));
    const __m512 dip_sg = _mm512_div_ps(xmx2, _mm512_add_ps(zmz2, xmx2));
    const __m512 t2 = _mm512_set1_ps(p.th2);
    return _mm512_cmp_ps_mask(theta_s, t2, _CMP_LE_OQ) & _mm512_cmp_ps_mask(theta_g, t2, _CMP_LE_OQ) &
           _mm512_cmp_ps_mask(dip_sg, _mm512_set1_ps(p.dp2), _CMP_LT_OQ);
}

inline __mmask16 lanes16(const AngleTest3d& p, i4 iz) {
    const __m512 z = depth16(iz, p.dz);
    const __m512 s = _mm512_set1_ps(p.hs), g = _mm512_set1_ps(p.hg), m = _mm512_set1_ps(p.hm);
    const __m512 ts = _mm512_div_ps(s, _mm512_add_ps(s, square16(_mm512_sub_ps(_mm512_set1_ps(p.zs), z))));
    const __m512 tg = _mm512_div_ps(g, _mm512_add_ps(g, square16(_mm512_sub_ps(_mm512_set1_ps(p.zg), z))));
    const __m512 tm = _mm512_div_ps(m, _mm512_add_ps(m, square16(_mm512_sub_ps(_mm512_set1_ps(p.zm), z))));
    const __m512 t2 = _mm512_set1_ps(p.th2);
    return _mm512_cmp_ps_mask(ts, t2, _CMP_LE_OQ) & _mm512_cmp_ps_mask(tg, t2, _CMP_LE_OQ) &
           _mm512_cmp_ps_mask(tm, _mm512_set1_ps(p.dp2), _CMP_LT_OQ);
}
#endif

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

#if KSTR_ISA_AVX512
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

// Requests the lines t.ahead nodes past p of the six tables and of a (image
// or refl): seven streams at once outrun the hardware prefetchers.  The
// addresses are formed as integers (they may lie outside the arrays; a
// prefetch never faults).
inline void prefetch(const Tables& t, const r4* a, i8 p) {
    for (const r4* q : {t.ts, t.tg, t.sc ? nullptr : t.ds, t.gc ? nullptr : t.dg, t.sc ? nullptr : t.os,
                        t.gc ? nullptr : t.og, a}) {
        if (!q) continue;
        const std::uintptr_t at =
            reinterpret_cast<std::uintptr_t>(q) + static_cast<std::uintptr_t>(p + t.ahead) * sizeof(r4);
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
    ok &= m & lanes16(pass, iz);
    return k;
}

// ((x os) og) w of the lanes m of nodes p ...
inline __m512 amplitude16(const Tables& t, i8 p, __mmask16 m, __m512 x, __m512 w) {
    const __m512 os = _mm512_maskz_loadu_ps(m, t.os + p);
    const __m512 og = _mm512_maskz_loadu_ps(m, t.og + p);
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(x, os), og), w);
}

// Distance d and obliquity o of one leg on the lanes m of nodes p ... (rows
// iz ...): read from dt and ot, or made from l as dist_column and
// oblq_column make them, lane by lane.
inline void leg16(const LegColumn* l, const r4* dt, const r4* ot, i8 p, __mmask16 m, i4 iz, __m512& d,
                  __m512& o) {
    if (!l) {
        d = _mm512_maskz_loadu_ps(m, dt + p);
        o = _mm512_maskz_loadu_ps(m, ot + p);
        return;
    }
    const __m512 j1 = depth16(iz, 1.0f);  // j - 1, exactly
    const __m512 c = _mm512_sub_ps(_mm512_set1_ps(l->c1), _mm512_mul_ps(j1, _mm512_set1_ps(l->d1)));
    const __m512 r = _mm512_maskz_sqrt_ps(
        all, _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(c, c), _mm512_set1_ps(l->r1)), _mm512_set1_ps(l->r2)));
    d = _mm512_mask_mov_ps(r, _mm512_cmp_ps_mask(r, _mm512_set1_ps(l->floor_d), _CMP_LT_OQ), _mm512_set1_ps(l->to));
    const __m512 q = _mm512_div_ps(_mm512_mul_ps(j1, _mm512_set1_ps(l->d)), d);
    o = _mm512_mask_mov_ps(q, _mm512_cmp_ps_mask(d, _mm512_set1_ps(l->lim), _CMP_LT_OQ), _mm512_setzero_ps());
}
#endif

#if KSTR_ISA_AVX512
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
#if KSTR_ISA_AVX512
    if constexpr (lanes_rule<Index>) {
        // With t.ahead < 0 the 16-node groups go from the last.
        const i4 last = (n - 1) / 16 * 16;
        for (i4 b = 0; b < n; b += 16) {
            const i4 i = t.ahead < 0 ? last - b : b;
            const __mmask16 m = lanes(i, n);
            const i8 p = o + i;
            __mmask16 ok;
            const __m512i k = nodes16(t, img, p, m, iz + i, idx, pass, ok);
            __m512 ds, os, dg, og;
            leg16(t.sc, t.ds, t.os, p, m, iz + i, ds, os);
            leg16(t.gc, t.dg, t.og, p, m, iz + i, dg, og);
            const __m512 w = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_maskz_sqrt_ps(all, _mm512_mul_ps(ds, dg)));
            const __m512 c = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), ok, k, cp, 4);
            const __m512 v = _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(c, os), og), w);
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
#if KSTR_ISA_AVX512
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

}  // namespace km_rows::KSTR_ISA_NS
