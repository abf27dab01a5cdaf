// Small constant-slowness windows, Ricker spectra and inner products for the
// plane-wave Kirchhoff tests.
#pragma once

#include <mpi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_fftw.hpp"
#include "module_source.hpp"

namespace pwkm_fixture {

using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

// MPI for the table readers (MPI-IO on MPI_COMM_SELF) in a serial test.
class MpiEnv : public ::testing::Environment {
public:
    void SetUp() override {
        int up = 0;
        MPI_Initialized(&up);
        if (!up) {
            MPI_Init(nullptr, nullptr);
            mine_ = true;
        }
    }
    void TearDown() override {
        if (mine_) MPI_Finalize();
    }

private:
    bool mine_ = false;
};

constexpr i4 kNw = 41;

// Ricker of 25 Hz at dt, its half spectrum on nfft = nw + nt - 1.
template <class Km>
void set_wavelet(Km& km, i4 nt, r4 dt) {
    kstr::Array1<r4> w;
    w.allocate(kNw);
    module_source::ricker_samples(w, kNw, 25.0f, dt);
    km.NT = nt;
    km.DT = dt;
    km.NT_CONV = kNw + nt - 1;
    km.wavelet_spectrum.allocate(km.NT_CONV / 2 + 1);
    module_fftw::fft_wavelet(w, km.wavelet_spectrum, kNw, km.NT_CONV);
    km.EIK_TYPE = "DIR";
    km.DATA_FORMAT = "DEFAULT";
}

// 2D window of constant slowness s (nz, nx), zero reflectivity, flat surface.
inline void make_kmmod2d(module_datatype::kmmod2d& k, i4 nz, i4 nx, r4 d, r4 s, i4 nt, r4 dt) {
    k.model2d.NZ = nz;
    k.model2d.NX = nx;
    k.model2d.DX = d;
    k.model2d.DZ = d;
    k.model2d.vel.allocate(nz, nx);
    k.model2d.vel.fill(s);
    k.model2d.refl.allocate(nz, nx);
    k.km2d.topo.allocate(nx);
    set_wavelet(k.km2d, nt, dt);
}

inline void make_kmmod3d(module_datatype::kmmod3d& k, i4 nz, i4 ny, i4 nx, r4 d, r4 s, i4 nt, r4 dt) {
    k.model3d.NZ = nz;
    k.model3d.NY = ny;
    k.model3d.NX = nx;
    k.model3d.DX = d;
    k.model3d.DY = d;
    k.model3d.DZ = d;
    k.model3d.vel.allocate(nz, ny, nx);
    k.model3d.vel.fill(s);
    k.model3d.refl.allocate(nz, ny, nx);
    k.km3d.topo.allocate(ny, nx);
    set_wavelet(k.km3d, nt, dt);
}

template <class T, int R>
void fill_random(kstr::Array<T, R>& a, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    T* p = a.data();
    for (i8 i = 0; i < a.size(); ++i) p[i] = u(g);
}

template <class A, class B>
r8 dot(const A& a, const B& b, i8 n) {
    r8 s = 0;
    for (i8 i = 0; i < n; ++i) s += static_cast<r8>(a[i]) * static_cast<r8>(b[i]);
    return s;
}

// Reference abscissa that keeps a plane wave's times non-negative in a window
// of width w: the left edge for a positive angle, the right edge otherwise.
inline r4 xref_for(r4 angle, r4 w) { return angle >= 0 ? 0.0f : w; }

// Position (1-based) of the largest |value| of a column-major array.
template <int R>
std::array<i8, R> argmax_abs(const kstr::Array<r4, R>& a) {
    const auto& n = a.extents();
    i8 best = 0;
    for (i8 i = 1; i < a.size(); ++i)
        if (std::fabs(a.data()[i]) > std::fabs(a.data()[best])) best = i;
    std::array<i8, R> pos{};
    for (int k = 0; k < R; ++k) {
        pos[k] = best % n[k] + 1;
        best /= n[k];
    }
    return pos;
}

}  // namespace pwkm_fixture
