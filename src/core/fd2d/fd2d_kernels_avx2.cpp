// The avx2 copy of the module_fd2d kernels (fd2d_copy.hpp).
#define KSTR_ISA_NS avx2
#define KSTR_ISA_AVX2 1
#define KSTR_ISA_AVX512 0
#define KSTR_FD2D_TARGET KSTR_TARGET_AVX2
#include "fd2d_copy.hpp"
