// The kernels of module_fd2d with the fused backward step, one copy per
// instruction set (a body of kstr_isa_copies.hpp, no include guard): the
// damped step of fd2d_kernels.hpp, and the undamped working step with the
// imaging of the level it steps read off the vectors as they are loaded.

#include "fd2d_kernels.hpp"

namespace module_fd2d::KSTR_ISA_NS {

#if KSTR_ISA_AVX512
static_assert(kFusedMinLead == vec::kMinLead);

// The undamped working step over the window (rows npml+1 .. nzp, columns
// npml+1 .. nxp), each column in one pass of vec::abc_column, whose hook adds
// the image term of selector IC (< 0: none) of every vector it has stored:
// 0: p1 r, 1: (p0 - p1) r, 2: (((p1 above + p1 below) + p1 left) + p1 right
// - 4 p1) r, r the level rec.  Each cell takes the float operations of
// abc_rows_undamped and of the plain imaging loop in their order.
template <int M, int IC>
void undamped_image_sweep(const FusedStep& f) {
    const i8 q0 = f.npml, q1 = f.nzp, ld = f.p1.ld;
    const __m512 four = _mm512_set1_ps(4.0f);
    for (i8 ix = f.npml + 1; ix <= f.nxp; ++ix) {
        const r4* const su = f.p1.col(ix);
        const r4* const sv = f.p0.col(ix);
        const r4* const rv = f.rec.col(ix);
        const r4* const al = f.alpha.col(ix);
        r4* const im = f.img.col(ix - f.npml);
        // sa, sc, sb: rows i-16 .. i-1, i .. i+15 and i+16 .. i+31 of p1.
        const auto image = [&](i8 i, __mmask16 on, __m512 sa, __m512 sc, __m512 sb) __attribute__((always_inline)) {
            const __m512 r = _mm512_maskz_loadu_ps(on, rv + i);
            __m512 term;
            if constexpr (IC == 0) {
                term = _mm512_mul_ps(sc, r);
            } else if constexpr (IC == 1) {
                term = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(on, sv + i), sc), r);
            } else {
                const __m512i ma = _mm512_castps_si512(sa), mc = _mm512_castps_si512(sc), mb = _mm512_castps_si512(sb);
                __m512 l = _mm512_add_ps(_mm512_castsi512_ps(_mm512_maskz_alignr_epi32(vec::kAll, mc, ma, 15)),
                                         _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(vec::kAll, mb, mc, 1)));
                l = _mm512_add_ps(l, _mm512_maskz_loadu_ps(on, su + i - ld));
                l = _mm512_add_ps(l, _mm512_maskz_loadu_ps(on, su + i + ld));
                term = _mm512_mul_ps(_mm512_sub_ps(l, _mm512_mul_ps(four, sc)), r);
            }
            // Image row i - q0 + 1; the first vector may start above the
            // window, its lanes then fill the image from row 1.
            if (i >= q0) {
                r4* const o = im + (i - q0);
                _mm512_mask_storeu_ps(o, on, _mm512_add_ps(_mm512_maskz_loadu_ps(on, o), term));
            } else {
                _mm512_mask_compressstoreu_ps(im, on, _mm512_add_ps(_mm512_maskz_expandloadu_ps(on, im), term));
            }
        };
        if constexpr (IC < 0)
            vec::abc_column<M>(f.p.col(ix), su, sv, al, al, al, f.c1t2, ld, q0, q1, q0, q1, false);
        else
            vec::abc_column<M>(f.p.col(ix), su, sv, al, al, al, f.c1t2, ld, q0, q1, q0, q1, false, image);
    }
}
#endif

// The fused step for selector sel (outside 0 .. 2: the step alone); false,
// and nothing written, where its vectors do not apply.
template <int M>
bool undamped_image(const FusedStep& f, int sel) {
#if KSTR_ISA_AVX512
    if (std::min({f.p.ld, f.p0.ld, f.p1.ld, f.alpha.ld, f.rec.ld}) < vec::kMinLead) return false;
    switch (sel) {
        case 0: undamped_image_sweep<M, 0>(f); break;
        case 1: undamped_image_sweep<M, 1>(f); break;
        case 2: undamped_image_sweep<M, 2>(f); break;
        default: undamped_image_sweep<M, -1>(f); break;
    }
    return true;
#else
    (void)f;
    (void)sel;
    return false;
#endif
}

}  // namespace module_fd2d::KSTR_ISA_NS
