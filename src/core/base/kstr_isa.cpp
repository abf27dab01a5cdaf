/*
 * Finds the widest instruction set the CPU runs and lets KESTRUNE_ISA choose a narrower one, once
 * per process.
 */
#include "kstr_isa.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "kstr_base.hpp"

namespace kstr {

const char* isa_name(Isa s) {
    switch (s) {
        case Isa::avx512: return "avx512";
        case Isa::avx2: return "avx2";
        case Isa::baseline: break;
    }
    return "baseline";
}

Isa cpu_isa() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Widest first, because a v4 CPU passes the v3 test as well.
    if (__builtin_cpu_supports("x86-64-v4")) return Isa::avx512;
    if (__builtin_cpu_supports("x86-64-v3")) return Isa::avx2;
#endif
    return Isa::baseline;
}

Isa isa_from(const char* name) {
    const Isa cpu = cpu_isa();
    const std::string_view v = name ? name : "";
    if (v.empty()) return cpu;
    for (const Isa s : {Isa::baseline, Isa::avx2, Isa::avx512})
        if (v == isa_name(s)) {
            // The enumerators ascend from baseline to avx512, so a larger value is a wider set.
            if (static_cast<int>(s) > static_cast<int>(cpu))
                fatal("KESTRUNE_ISA = " + std::string(v) + ": this CPU supports at most " + isa_name(cpu));
            return s;
        }
    fatal("KESTRUNE_ISA = " + std::string(v) + ": not one of baseline, avx2, avx512");
}

Isa isa() {
    // Initialised on the first call only; later changes to the environment have no effect.
    static const Isa chosen = isa_from(std::getenv("KESTRUNE_ISA"));
    return chosen;
}

}  // namespace kstr
