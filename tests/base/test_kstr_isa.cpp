// Run-time choice of the kernels' instruction set.
#include "kstr_isa.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

using kstr::Isa;

TEST(Isa, NamesAndRefusals) {
    const Isa cpu = kstr::cpu_isa();
    EXPECT_EQ(kstr::isa_from(nullptr), cpu);
    EXPECT_EQ(kstr::isa_from(""), cpu);
    EXPECT_EQ(kstr::isa_from("baseline"), Isa::baseline);
    for (const Isa s : {Isa::baseline, Isa::avx2, Isa::avx512}) {
        const char* name = kstr::isa_name(s);
        // The enum values are compared as integers, so a level at or below the CPU's own is
        // accepted and a higher one is fatal: on an avx2 machine baseline and avx2 come back, and
        // avx512 is refused.
        if (static_cast<int>(s) <= static_cast<int>(cpu))
            EXPECT_EQ(kstr::isa_from(name), s) << name;
        else
            kstr_test::expect_fatal_naming([&] { kstr::isa_from(name); }, std::string("KESTRUNE_ISA = ") + name, name);
    }
    // Matching is exact: wrong case or a trailing blank is refused.
    for (const char* bad : {"AVX2", "sse", "avx512 "})
        kstr_test::expect_fatal_naming([&] { kstr::isa_from(bad); }, std::string("KESTRUNE_ISA = ") + bad, bad);
    EXPECT_EQ(kstr::isa(), kstr::isa()) << "chosen once";
}
