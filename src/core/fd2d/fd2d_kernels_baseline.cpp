// The baseline copy of the module_fd2d kernels (fd2d_copy.hpp).
#define KSTR_ISA_NS baseline
#define KSTR_ISA_AVX2 0
#define KSTR_ISA_AVX512 0
#include "fd2d_copy.hpp"
