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

// Target strings of the kernel copies, for `#pragma GCC target`.
#define KSTR_TARGET_AVX2 "arch=x86-64-v3"
#define KSTR_TARGET_AVX512 "arch=x86-64-v4"
