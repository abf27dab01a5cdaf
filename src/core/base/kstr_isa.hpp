// The instruction set of the hot kernels, chosen at run time.  The libraries
// are built for the baseline x86-64; each hot kernel is compiled once more for
// AVX2 and once for AVX-512 (inside `#pragma GCC target` regions, in a
// namespace of their own) and the caller picks the copy for kstr::isa().
// Every copy takes the same float operations in the same order (contraction
// is off), so every path gives the same bits.
#pragma once

namespace kstr {

enum class Isa { baseline, avx2, avx512 };

// The widest set this CPU supports, or the one named by KESTRUNE_ISA
// (baseline, avx2 or avx512) when it is set; chosen once per process.
// Naming a set the CPU lacks, or an unknown name, is fatal.
Isa isa();

const char* isa_name(Isa s);

// The widest set the CPU supports (x86-64-v4 counts as AVX-512, x86-64-v3
// as AVX2).
Isa cpu_isa();

// The set for a KESTRUNE_ISA value: empty or null gives cpu_isa(); a name
// the CPU cannot run, or an unknown name, is fatal (message names the value).
Isa isa_from(const char* name);

}  // namespace kstr

// Target strings of the kernel copies (see kstr_isa_copies.hpp): the features
// of x86-64-v3 and x86-64-v4, added to the build's own flags (an "arch=" would
// replace them, and a build with wider flags, e.g. -march=native, could then
// not inline its own intrinsics into the copies).
#define KSTR_TARGET_AVX2 "sse3,ssse3,sse4.1,sse4.2,popcnt,cx16,sahf,avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,xsave"
#define KSTR_TARGET_AVX512 \
    "sse3,ssse3,sse4.1,sse4.2,popcnt,cx16,sahf,avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,xsave,avx512f,avx512bw,avx512cd,avx512dq,avx512vl"

// `#pragma GCC target(t)` for a macro t (the pragma itself does not expand
// macros).
#define KSTR_PRAGMA_(x) _Pragma(#x)
#define KSTR_PRAGMA_TARGET(t) KSTR_PRAGMA_(GCC target(t))

// The copy of a kernel for kstr::isa(), e.g. KSTR_ISA_PICK(sweep<Order>) gives
// avx512::sweep<Order>, avx2::sweep<Order> or baseline::sweep<Order> of the
// enclosing namespace.  Taken once per call, outside the cell loops.
#define KSTR_ISA_PICK(...)                                                     \
    (::kstr::isa() == ::kstr::Isa::avx512 ? avx512::__VA_ARGS__                \
     : ::kstr::isa() == ::kstr::Isa::avx2 ? avx2::__VA_ARGS__                  \
                                           : baseline::__VA_ARGS__)
