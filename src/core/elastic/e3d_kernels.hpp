// The cell sweep of module_e3d, one copy per instruction set (a body of
// kstr_isa_copies.hpp, no include guard): the kernels' cell functions are
// inlined into each copy.

namespace module_e3d::KSTR_ISA_NS {

// f(q) for every cell of the box, q the 0-based offset; x split among the
// threads in static blocks, z innermost.
template <class F>
void sweep(i8 i1, i8 i2, i8 j1, i8 j2, i8 k1, i8 k2, i8 sy, i8 sx, const F& f) {
#pragma omp parallel for schedule(static)
    for (i8 i = i1; i <= i2; ++i)
        for (i8 j = j1; j <= j2; ++j) {
            const i8 base = (j - 1) * sy + (i - 1) * sx - 1;
            for (i8 k = k1; k <= k2; ++k) f(base + k);
        }
}

}  // namespace module_e3d::KSTR_ISA_NS
