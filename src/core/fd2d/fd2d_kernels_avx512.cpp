// The avx512 copy of the module_fd2d kernels (fd2d_copy.hpp).
#define KSTR_ISA_NS avx512
#define KSTR_ISA_AVX2 1
#define KSTR_ISA_AVX512 1
#define KSTR_FD2D_TARGET KSTR_TARGET_AVX512
#include "fd2d_copy.hpp"
