// One copy of the module_fd2d kernels (the bodies of fd2d_fused_kernels.hpp)
// for the instruction set of KSTR_ISA_NS, KSTR_ISA_AVX2 and KSTR_ISA_AVX512
// (the conventions of kstr_isa_copies.hpp), inside `#pragma GCC target
// (KSTR_FD2D_TARGET)` when that is defined, with the instances module_fd2d.cpp
// calls.  Each copy is a unit of its own (fd2d_kernels_<set>.cpp): the copies
// compile side by side, and a sanitized build can leave the vector copy
// uninstrumented.  No include guard: once per unit.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "fd2d_step.hpp"
#include "kstr_isa.hpp"

#ifdef KSTR_FD2D_TARGET
#pragma GCC push_options
KSTR_PRAGMA_TARGET(KSTR_FD2D_TARGET)
#endif
#include "fd2d_fused_kernels.hpp"

// Instantiated inside the target region: the lambdas of the bodies take
// its instruction set.
namespace module_fd2d::KSTR_ISA_NS {
#define KSTR_FD2D_INSTANCES(M)                                \
    template void abc_block<M, false>(KSTR_FD2D_BLOCK_ARGS);  \
    template void abc_block<M, true>(KSTR_FD2D_BLOCK_ARGS);   \
    template bool undamped_image<M>(const FusedStep& f, int sel);
KSTR_FD2D_INSTANCES(1)
KSTR_FD2D_INSTANCES(2)
KSTR_FD2D_INSTANCES(3)
KSTR_FD2D_INSTANCES(4)
#undef KSTR_FD2D_INSTANCES
}  // namespace module_fd2d::KSTR_ISA_NS
#ifdef KSTR_FD2D_TARGET
#pragma GCC pop_options
#endif
