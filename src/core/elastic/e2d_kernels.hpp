// The velocity and stress steps of module_e2d, one copy per instruction set
// (a body of kstr_isa_copies.hpp, no include guard).

namespace module_e2d::KSTR_ISA_NS {

// ---------------------------------------------------------------------------
// Kernels on the half-width M; ld = nz_pml.
template <int M>
void vel_kernel(r4* __restrict uu, r4* __restrict ww, const r4* __restrict txx, const r4* __restrict txz,
                const r4* __restrict tzz, const r4* __restrict tmp, const r4* __restrict av, i8 nzp, i8 nxp, i8 s0) {
    const r4* c = kstr::stencil::sg_coef[M];
    const i8 ld = nzp;
    // u: rows s0 .. nz-M+1, columns M+1 .. nx-M+1.
    for (i8 ix = M + 1; ix <= nxp - M + 1; ++ix)
        for (i8 iz = s0; iz <= nzp - M + 1; ++iz) {
            const i8 i = at(iz, ix, ld);
            const r4 s = kstr::stencil::weighted<M>(c, [&](i8 k) {
                return (txx[i + (k - 1) * ld] - txx[i - k * ld]) + (txz[i + (k - 1)] - txz[i - k]);
            });
            uu[i] = tmp[i] * uu[i] + av[i] * s;
        }
    // w: rows s0 .. nz-M, columns M .. nx-M.
    for (i8 ix = M; ix <= nxp - M; ++ix)
        for (i8 iz = s0; iz <= nzp - M; ++iz) {
            const i8 i = at(iz, ix, ld);
            const r4 s = kstr::stencil::weighted<M>(c, [&](i8 k) {
                return (txz[i + k * ld] - txz[i - (k - 1) * ld]) + (tzz[i + k] - tzz[i - (k - 1)]);
            });
            ww[i] = tmp[i] * ww[i] + av[i] * s;
        }
}

template <int M>
void stress_kernel(const r4* __restrict uu, const r4* __restrict ww, r4* __restrict txx, r4* __restrict txz,
                   r4* __restrict tzz, const r4* __restrict tmp, const r4* __restrict al, const r4* __restrict am,
                   i8 nzp, i8 nxp, i8 s0) {
    const r4* c = kstr::stencil::sg_coef[M];
    const i8 ld = nzp;
    // Normal stresses: rows s0 .. nz-M+1, columns M .. nx-M.
    for (i8 ix = M; ix <= nxp - M; ++ix)
        for (i8 iz = s0; iz <= nzp - M + 1; ++iz) {
            const i8 i = at(iz, ix, ld);
            const r4 dxu = kstr::stencil::weighted<M>(c, [&](i8 k) { return uu[i + k * ld] - uu[i - (k - 1) * ld]; });
            const r4 dzw = kstr::stencil::weighted<M>(c, [&](i8 k) { return ww[i + (k - 1)] - ww[i - k]; });
            const r4 lam = al[i] * (dxu + dzw);
            txx[i] = tmp[i] * txx[i] + lam + 2.0f * am[i] * dxu;
            tzz[i] = tmp[i] * tzz[i] + lam + 2.0f * am[i] * dzw;
        }
    // Shear stress: rows s0 .. nz-M, columns M+1 .. nx-M+1.
    for (i8 ix = M + 1; ix <= nxp - M + 1; ++ix)
        for (i8 iz = s0; iz <= nzp - M; ++iz) {
            const i8 i = at(iz, ix, ld);
            const r4 s = kstr::stencil::weighted<M>(c, [&](i8 k) {
                return (uu[i + k] - uu[i - (k - 1)]) + (ww[i + (k - 1) * ld] - ww[i - k * ld]);
            });
            txz[i] = tmp[i] * txz[i] + am[i] * s;
        }
}

}  // namespace module_e2d::KSTR_ISA_NS
