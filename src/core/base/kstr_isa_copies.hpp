// Compiles the kernel bodies of the header named by KSTR_ISA_BODY three times:
// for the baseline x86-64, for AVX2 and for AVX-512, each copy in a namespace
// of its own (KSTR_ISA_NS: baseline, avx2, avx512) so that no inline function
// or template is defined under one name with two instruction sets.  The body
// opens `namespace <module>::KSTR_ISA_NS` itself, includes only other bodies
// (e.g. fd2d_vector.hpp) and guarded headers, which its baseline copy, first
// and outside the target regions, then defines for every caller; it tests KSTR_ISA_AVX512 / KSTR_ISA_AVX2 (0 or 1) instead of
// __AVX512F__ / __AVX2__, which a target region does not define.  The caller
// picks a copy with KSTR_ISA_PICK.  No include guard: once per body.
#ifndef KSTR_ISA_BODY
#error "define KSTR_ISA_BODY (the header of the kernel bodies) before including kstr_isa_copies.hpp"
#endif

#include <immintrin.h>

#include "kstr_isa.hpp"

#define KSTR_ISA_NS baseline
#define KSTR_ISA_AVX2 0
#define KSTR_ISA_AVX512 0
#include KSTR_ISA_BODY
#undef KSTR_ISA_NS
#undef KSTR_ISA_AVX2
#undef KSTR_ISA_AVX512

#pragma GCC push_options
KSTR_PRAGMA_TARGET(KSTR_TARGET_AVX2)
#define KSTR_ISA_NS avx2
#define KSTR_ISA_AVX2 1
#define KSTR_ISA_AVX512 0
#include KSTR_ISA_BODY
#undef KSTR_ISA_NS
#undef KSTR_ISA_AVX2
#undef KSTR_ISA_AVX512
#pragma GCC pop_options

#pragma GCC push_options
KSTR_PRAGMA_TARGET(KSTR_TARGET_AVX512)
#define KSTR_ISA_NS avx512
#define KSTR_ISA_AVX2 1
#define KSTR_ISA_AVX512 1
#include KSTR_ISA_BODY
#undef KSTR_ISA_NS
#undef KSTR_ISA_AVX2
#undef KSTR_ISA_AVX512
#pragma GCC pop_options

#undef KSTR_ISA_BODY
