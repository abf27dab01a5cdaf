// Shared fixture of the 3D acoustic driver tests: one gather on a window of
// n cells a side framed by npml cells, with its records and stores.
#pragma once

// Turns a small parameter set into the model, scheme settings, source wavelet, shot arrays and
// image that the 3D driver works on. Tests start from a Survey, change what they need and pass it
// to make_gather; make_bcset and make_wfstore size the stores from the same Survey, so it must not
// change in between. The comparison helpers then judge results bit by bit or by relative error.
#define OMPI_SKIP_MPICXX 1
// Both macros must come before mpi.h, since they keep the C++ bindings of Open MPI and MPICH out.
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#include <omp.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "module_a3d.hpp"
#include "module_boundary3d.hpp"
#include "module_datatype.hpp"

namespace a3d_test {

namespace a3d = module_a3d;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

// MPI for the gather-file path; denormals flushed as in a run.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
#if defined(__SSE__)
        // Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) in the calling thread's
        // control register, keeping its other bits.
        _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
        int up = 0;
        // A second MPI_Init is an error, so MPI is started only if it is not up yet.
        MPI_Initialized(&up);
        if (!up) MPI_Init(nullptr, nullptr);
    }
    void TearDown() override {
        int down = 0;
        MPI_Finalized(&down);
        if (!down) MPI_Finalize();
    }
};
// Registered during static initialisation, before the tests run; googletest owns and deletes the
// object.
[[maybe_unused]] inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

struct Pt {
    r4 x, y, z;
};

struct Survey {
    i4 nz = 32, ny = 32, nx = 32, npml = 10, nt = 150, order = 28, bc_type = 1;
    r4 dx = 10.0f, dt = 1.0e-3f, freq = 25.0f, v = 2000.0f;
    const char* type = "2ND";
    Pt src{155.0f, 155.0f, 155.0f};
    std::vector<Pt> rec;
    bool isfs = false, dipole = false, savebc = true, savewf = false;
    i4 itopo = 0;                          // surface row of every column
    // Called with 1-based (z, y, x) indices that include the frame: with npml = 10 the window
    // starts at index 11. If empty, make_gather leaves the perturbation as allocated.
    std::function<r4(i4, i4, i4)> refl;    // perturbation at a padded cell
};

struct Gather {
    module_datatype::fdmod3d f;
    module_datatype::shot3d s;
    module_datatype::image3d img;
};

// Ricker wavelet of peak frequency f delayed by 1.2/f.
inline void ricker(kstr::Array1<r4>& w, i4 n, r4 f, r4 dt) {
    // At least one element is allocated even for n = 0, which the loop then leaves unset.
    w.allocate(n > 0 ? n : 1);
    const r8 pi = 3.14159265358979323846;
    for (i4 i = 1; i <= n; ++i) {
        // At 25 Hz and 1 ms the delay is 0.048 s, so the peak value 1 falls on sample 49 and the
        // first sample is only about -2e-5.
        const r8 t = (i - 1) * static_cast<r8>(dt) - 1.2 / f;
        const r8 a = (pi * f * t) * (pi * f * t);
        w(i) = static_cast<r4>((1.0 - 2.0 * a) * std::exp(-a));
    }
}

inline std::unique_ptr<Gather> make_gather(const Survey& u) {
    auto g = std::make_unique<Gather>();
    const i4 nzp = u.nz + 2 * u.npml, nyp = u.ny + 2 * u.npml, nxp = u.nx + 2 * u.npml;
    auto& md = g->f.model3d;
    md.NZ = u.nz;
    md.NY = u.ny;
    md.NX = u.nx;
    md.DX = md.DY = md.DZ = u.dx;
    md.vel.allocate(nzp, nyp, nxp);
    md.vel.fill(u.v);
    md.refl.allocate(nzp, nyp, nxp);
    if (u.refl)
        for (i4 k = 1; k <= nxp; ++k)
            for (i4 j = 1; j <= nyp; ++j)
                for (i4 i = 1; i <= nzp; ++i) md.refl(i, j, k) = u.refl(i, j, k);
    auto& fd = g->f.fd3d;
    fd.FD_TYPE = u.type;
    fd.NT = u.nt;
    fd.NPML = u.npml;
    fd.FD_ORDER = u.order;
    fd.BC_TYPE = u.bc_type;
    fd.DT = u.dt;
    fd.IsFS = u.isfs;
    fd.IsDipole = u.dipole;
    fd.IsSaveBC = u.savebc;
    fd.IsSaveWF = u.savewf;
    fd.itopo.allocate(nyp, nxp);
    fd.itopo.fill(u.itopo);
    ricker(g->f.source.wavelet, u.nt, u.freq, u.dt);

    auto& s = g->s;
    const i4 ng = static_cast<i4>(u.rec.size());
    s.ng = ng;
    s.nt = u.nt;
    s.dt = u.dt;
    // Without receivers one entry is still allocated, because the source position is stored per
    // trace and must exist somewhere.
    for (auto* a : {&s.xs, &s.ys, &s.zs, &s.xg, &s.yg, &s.zg}) a->allocate(ng > 0 ? ng : 1);
    for (i4 i = 1; i <= std::max(ng, 1); ++i) {
        s.xs(i) = u.src.x;
        s.ys(i) = u.src.y;
        s.zs(i) = u.src.z;
    }
    for (i4 i = 1; i <= ng; ++i) {
        s.xg(i) = u.rec[i - 1].x;
        s.yg(i) = u.rec[i - 1].y;
        s.zg(i) = u.rec[i - 1].z;
    }
    s.data.allocate(u.nt, ng);
    g->img.nz = u.nz;
    g->img.ny = u.ny;
    g->img.nx = u.nx;
    g->img.image.allocate(u.nz, u.ny, u.nx);
    return g;
}

// Window position of the centre-ish point of cell offset (cells) from a base.
inline r4 at(i4 cells, r4 dx = 10.0f) { return cells * dx + 0.5f; }

// Compares bits, not values: 0.0 and -0.0 differ, while NaNs with the same bits match.
inline bool same_bits(const r4* a, const r4* b, i8 n) {
    for (i8 i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(r4)) != 0) return false;
    return true;
}
template <class A>
bool same(const A& a, const A& b) {
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}
// L2 norm of a - b over that of b, or the absolute norm when b is all zero. b needs at least as
// many elements as a.
template <class A>
r8 rel_diff(const A& a, const A& b) {
    r8 num = 0, den = 0;
    for (i8 i = 0; i < a.size(); ++i) {
        const r8 d = static_cast<r8>(a.data()[i]) - b.data()[i];
        num += d * d;
        den += static_cast<r8>(b.data()[i]) * b.data()[i];
    }
    return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

inline void make_bcset(module_datatype::bcset3d& b, const Survey& u) {
    module_boundary3d::bc_init_general(b, u.nz, u.ny, u.nx, u.npml, u.nt, u.order);
}
inline void make_wfstore(module_datatype::wfstore3d& w, const Survey& u) {
    w.nz2 = u.nz + 2;
    w.ny2 = u.ny + 2;
    w.nx2 = u.nx + 2;
    w.nt = u.nt;
    w.wf.allocate(u.nz + 2, u.ny + 2, u.nx + 2, u.nt);
}

}  // namespace a3d_test
