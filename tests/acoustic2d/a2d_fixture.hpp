// Shared fixture of the 2D acoustic driver tests: one gather on a window of
// nz by nx cells framed by npml cells, with its records and stores.
#pragma once

#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kstr_stencil.hpp"
#include "module_a2d.hpp"
#include "module_datatype.hpp"

namespace a2d_test {

namespace a2d = module_a2d;
using kstr::Array2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;


// MPI is started once for the gather-file paths (a singleton without a launcher);
// denormals are flushed as in a run.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
#if defined(__SSE__)
        _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
        int up = 0;
        MPI_Initialized(&up);
        if (!up) MPI_Init(nullptr, nullptr);
    }
    void TearDown() override {
        int down = 0;
        MPI_Finalized(&down);
        if (!down) MPI_Finalize();
    }
};
[[maybe_unused]] inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// ---------------------------------------------------------------------------
// Fixture: one gather on a window of nz by nx cells framed by npml cells.
struct Survey {
    i4 nz = 30, nx = 40, npml = 10, nt = 300, order = 28, bc_type = 1;
    r4 dx = 10.0f, dt = 1.0e-3f, freq = 15.0f;
    r4 xs = 200.0f, zs = 50.0f;     // source, window-relative
    std::vector<r4> xg, zg;         // receivers
    std::function<r4(r4, r4)> vel;  // velocity at a window position (x, z)
    bool illum = false;
};

struct Gather {
    module_datatype::fdmod2d fdmod;
    module_datatype::shot2d shot;
    module_datatype::image2d image;
    module_datatype::bc2d bc;
    module_datatype::wfstore2d wf;
};

// Ricker wavelet of peak frequency f delayed by 1.2/f; the first sample is 0.
inline void ricker(kstr::Array1<r4>& w, i4 n, r4 f, r4 dt) {
    w.allocate(n);
    const r8 pi = 3.14159265358979323846;
    for (i4 i = 2; i <= n; ++i) {
        const r8 t = (i - 1) * static_cast<r8>(dt) - 1.2 / f;
        const r8 a = (pi * f * t) * (pi * f * t);
        w(i) = static_cast<r4>((1.0 - 2.0 * a) * std::exp(-a));
    }
}

inline std::unique_ptr<Gather> make_gather(const Survey& s) {
    auto g = std::make_unique<Gather>();
    const i4 nzp = s.nz + 2 * s.npml, nxp = s.nx + 2 * s.npml;
    auto& md = g->fdmod.model2d;
    md.NZ = s.nz;
    md.NX = s.nx;
    md.DX = s.dx;
    md.DZ = s.dx;
    md.vel.allocate(nzp, nxp);
    for (i4 j = 1; j <= nxp; ++j)
        for (i4 i = 1; i <= nzp; ++i) {
            // The frame repeats the window's edge cells.
            const i4 ii = std::clamp(i - s.npml, 1, s.nz), jj = std::clamp(j - s.npml, 1, s.nx);
            md.vel(i, j) = s.vel ? s.vel((jj - 1) * s.dx, (ii - 1) * s.dx) : 2000.0f;
        }
    md.refl.allocate(nzp, nxp);
    auto& fd = g->fdmod.fd2d;
    fd.FD_TYPE = "2ND";
    fd.NT = s.nt;
    fd.NPML = s.npml;
    fd.FD_ORDER = s.order;
    fd.BC_TYPE = s.bc_type;
    fd.DT = s.dt;
    fd.IsSaveBC = true;
    fd.itopo.allocate(nxp);
    for (i4 j = 1; j <= nxp; ++j) fd.itopo(j) = s.npml + 1;  // flat surface at the first interior row
    ricker(g->fdmod.source.wavelet, s.nt, s.freq, s.dt);

    auto& sh = g->shot;
    const i4 ng = static_cast<i4>(s.xg.size());
    sh.ng = ng;
    sh.nt = s.nt;
    sh.dt = s.dt;
    for (auto* a : {&sh.xs, &sh.zs, &sh.xg, &sh.zg}) a->allocate(ng > 0 ? ng : 1);
    sh.sid.allocate(ng > 0 ? ng : 1);
    sh.gid.allocate(ng > 0 ? ng : 1);
    for (i4 i = 1; i <= (ng > 0 ? ng : 1); ++i) {
        sh.xs(i) = s.xs;
        sh.zs(i) = s.zs;
        sh.sid(i) = 5;
    }
    for (i4 i = 1; i <= ng; ++i) {
        sh.xg(i) = s.xg[i - 1];
        sh.zg(i) = s.zg[i - 1];
        sh.gid(i) = 100 + i;
    }

    auto& im = g->image;
    im.nz = s.nz;
    im.nx = s.nx;
    im.IsIllum = s.illum;
    im.Illum_Order = 2.0f;
    im.image.allocate(s.nz, s.nx);
    if (s.illum) im.illum.allocate(s.nz, s.nx);
    return g;
}

// A receiver line at depth z over the window, every `step` cells.
inline void receiver_line(Survey& s, r4 z, i4 step) {
    s.xg.clear();
    s.zg.clear();
    for (i4 j = 1; j <= s.nx; j += step) {
        s.xg.push_back((j - 1) * s.dx);
        s.zg.push_back(z);
    }
}

inline void alloc_bc_store(Gather& g, const Survey& s) {
    const i4 w = kstr::stencil::half_width(s.order) + 1;
    auto& set = g.bc.set1;
    set.top.allocate(w, s.nx, s.nt);
    set.bottom.allocate(w, s.nx, s.nt);
    set.left.allocate(s.nz, w, s.nt);
    set.right.allocate(s.nz, w, s.nt);
    set.p_nt.allocate(s.nz + 2 * s.npml, s.nx + 2 * s.npml);
    set.p_nt_1.allocate(s.nz + 2 * s.npml, s.nx + 2 * s.npml);
}

inline void alloc_wf_store(Gather& g, const Survey& s) { g.wf.wf.allocate(s.nz + 2, s.nx + 2, s.nt); }

inline void model(Gather& g, std::string_view file = "") { a2d::modeling(g.fdmod, g.bc, g.wf, g.shot, file); }
inline void born(Gather& g, std::string_view file = "") { a2d::linear_modeling(g.fdmod, g.bc, g.wf, g.shot, file); }
inline void migrate(Gather& g, std::string_view file = "") { a2d::rtm(g.shot, g.bc, g.wf, g.fdmod, g.image, file); }

inline r8 max_abs(const kstr::View<const r4, 2> a) {
    r8 m = 0;
    for (i8 j = 1; j <= a.size(2); ++j)
        for (i8 i = 1; i <= a.size(1); ++i) m = std::max(m, std::fabs(static_cast<r8>(a(i, j))));
    return m;
}
inline r8 max_abs_diff(const Array2<r4>& a, const Array2<r4>& b) {
    r8 m = 0;
    for (i8 k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(static_cast<r8>(a.data()[k]) - b.data()[k]));
    return m;
}
inline bool bit_equal(const Array2<r4>& a, const Array2<r4>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

inline std::string temp_name(const std::string& tag) {
    return ::testing::TempDir() + "a2d_" + tag + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".bin";
}

// Homogeneous survey with a receiver line near the top.
inline Survey basic_survey() {
    Survey s;
    receiver_line(s, 20.0f, 3);
    return s;
}

inline Survey two_layer_survey() {
    Survey s = basic_survey();
    s.vel = [](r4, r4 z) { return z < 150.0f ? 1800.0f : 2400.0f; };
    return s;
}

// ---------------------------------------------------------------------------

}  // namespace a2d_test
