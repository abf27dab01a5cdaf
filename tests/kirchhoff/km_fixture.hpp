// Small Kirchhoff fixtures: constant-slowness windows, a Ricker wavelet and its
// spectrum, gathers, analytic traveltime table files, and MPI for the table
// readers (which read through MPI-IO on MPI_COMM_SELF).
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_fftw.hpp"
#include "test_support.hpp"

namespace km_test {

using kstr::c8;
using kstr::i2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

// Builds the small in-memory inputs the Kirchhoff tests feed to the drivers. The window functions
// return a model record whose time axis and wavelet spectrum are already set through set_wavelet,
// and the gather functions turn position pairs into trace headers plus a trace array for the test
// to fill. For runs that read tables, straight_table makes the times, as_short converts them to
// 16-bit and write_raw puts either form on disk. The environment starts MPI only if nothing else
// has, and ends it only if it is still running.
struct MpiEnv : ::testing::Environment {
    void SetUp() override {
        int f = 0;
        MPI_Initialized(&f);
        if (!f) MPI_Init(nullptr, nullptr);
    }
    void TearDown() override {
        int f = 0;
        MPI_Finalized(&f);
        if (!f) MPI_Finalize();
    }
};
// Registered during static initialisation, so MPI is up before the first test. The inline variable
// gives one registration per program however many sources include this header, and GoogleTest owns
// and deletes the object.
inline ::testing::Environment* const mpi_env = ::testing::AddGlobalTestEnvironment(new MpiEnv);

// Ricker wavelet of peak frequency f, delayed by t0.
inline std::vector<r4> ricker(i4 nw, r4 dt, r4 f, r4 t0) {
    std::vector<r4> w(nw);
    for (i4 j = 0; j < nw; ++j) {
        // The exponent is zero at t = t0, where the wavelet peaks at 1. With dt = 0.002 and t0 =
        // 0.02 that is sample 10, the middle of a 21-sample wavelet.
        const r8 a = std::pow(3.14159265358979 * f * (j * dt - t0), 2);
        w[j] = static_cast<r4>((1.0 - 2.0 * a) * std::exp(-a));
    }
    return w;
}

// Fills the Kirchhoff settings' time axis and spectrum for wavelet w.
template <class K>
inline void set_wavelet(K& k, const std::vector<r4>& w, i4 nt, r4 dt) {
    k.NT = nt;
    k.DT = dt;
    // Length of the full linear convolution, so the product of spectra does not wrap late samples
    // onto early ones: 21 wavelet samples and nt = 120 give 140.
    k.NT_CONV = static_cast<i4>(w.size()) + nt - 1;
    k.wavelet_spectrum.allocate(k.NT_CONV);
    module_fftw::fft_wavelet(kstr::View<const r4, 1>(w.data(), {static_cast<i8>(w.size())}), k.wavelet_spectrum,
                             static_cast<i4>(w.size()), k.NT_CONV);
}

inline module_datatype::kmmod2d window2d(i4 nz, i4 nx, r4 d, r4 slowness, const std::vector<r4>& w, i4 nt,
                                         r4 dt) {
    module_datatype::kmmod2d m;
    m.model2d.NZ = nz;
    m.model2d.NX = nx;
    m.model2d.DX = d;
    m.model2d.DZ = d;
    m.model2d.vel.allocate(nz, nx);
    // The field named vel carries slowness: 0.0005 s/m stands for 2000 m/s.
    m.model2d.vel.fill(slowness);
    m.model2d.refl.allocate(nz, nx);
    m.km2d.topo.allocate(nx);
    m.km2d.EIK_TYPE = "DIR";
    // Defaults only; tests overwrite the sort order, solver and format on the returned record.
    m.km2d.SORT_IN = "CSG";
    m.km2d.DATA_FORMAT = "DEFAULT";
    set_wavelet(m.km2d, w, nt, dt);
    return m;
}

// Arrays are (nz, ny, nx) with depth running fastest, the same order straight_table writes.
inline module_datatype::kmmod3d window3d(i4 nz, i4 ny, i4 nx, r4 d, r4 slowness, const std::vector<r4>& w, i4 nt,
                                         r4 dt) {
    module_datatype::kmmod3d m;
    m.model3d.NZ = nz;
    m.model3d.NY = ny;
    m.model3d.NX = nx;
    m.model3d.DX = d;
    m.model3d.DY = d;
    m.model3d.DZ = d;
    m.model3d.vel.allocate(nz, ny, nx);
    m.model3d.vel.fill(slowness);
    m.model3d.refl.allocate(nz, ny, nx);
    m.km3d.topo.allocate(ny, nx);
    m.km3d.EIK_TYPE = "DIR";
    m.km3d.SORT_IN = "CSG";
    m.km3d.DATA_FORMAT = "DEFAULT";
    set_wavelet(m.km3d, w, nt, dt);
    return m;
}

struct P2 { r4 x, z; i4 id; };

// A gather of the given (source, receiver) pairs.
inline module_datatype::shot2d gather2d(const std::vector<std::pair<P2, P2>>& tr, i4 nt) {
    module_datatype::shot2d s;
    const i4 n = static_cast<i4>(tr.size());
    s.ng = n;
    s.nt = nt;
    s.sid.allocate(n); s.gid.allocate(n);
    s.xs.allocate(n); s.zs.allocate(n); s.xg.allocate(n); s.zg.allocate(n);
    // The record's arrays count from 1 and the vector from 0, hence tr[i - 1].
    for (i4 i = 1; i <= n; ++i) {
        const auto& [a, b] = tr[i - 1];
        s.sid(i) = a.id; s.xs(i) = a.x; s.zs(i) = a.z;
        s.gid(i) = b.id; s.xg(i) = b.x; s.zg(i) = b.z;
    }
    s.data.allocate(nt, n);
    return s;
}

struct P3 { r4 x, y, z; i4 id; };

inline module_datatype::shot3d gather3d(const std::vector<std::pair<P3, P3>>& tr, i4 nt) {
    module_datatype::shot3d s;
    const i4 n = static_cast<i4>(tr.size());
    s.ng = n;
    s.nt = nt;
    s.sid.allocate(n); s.gid.allocate(n);
    s.xs.allocate(n); s.ys.allocate(n); s.zs.allocate(n);
    s.xg.allocate(n); s.yg.allocate(n); s.zg.allocate(n);
    for (i4 i = 1; i <= n; ++i) {
        const auto& [a, b] = tr[i - 1];
        s.sid(i) = a.id; s.xs(i) = a.x; s.ys(i) = a.y; s.zs(i) = a.z;
        s.gid(i) = b.id; s.xg(i) = b.x; s.yg(i) = b.y; s.zg(i) = b.z;
    }
    s.data.allocate(nt, n);
    return s;
}

// No header, native byte order. Truncation matters: a shorter table written over a longer one must
// not keep the old tail, since the table readers demand the exact size.
template <class T>
inline void write_raw(const std::string& path, const std::vector<T>& v) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Straight-ray table s * |node - point| on an (nz, ny, nx) grid (ny = 1 in
// 2D), minus a shift, quantised to 1e-4 s so that float32 and scaled 16-bit
// files (c = 4) hold the same times.
inline std::vector<r4> straight_table(i4 nz, i4 ny, i4 nx, r4 d, r4 s, r4 z, r4 y, r4 x, r4 shift = 0.0f) {
    std::vector<r4> t(static_cast<std::size_t>(nz) * ny * nx);
    std::size_t o = 0;
    // The loop order gives node (iz, iy, ix) the offset (ix * ny + iy) * nz + iz, counted from 0.
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iy = 0; iy < ny; ++iy)
            for (i4 iz = 0; iz < nz; ++iz) {
                const r8 r = std::sqrt(std::pow(iz * d - z, 2) + std::pow(iy * d - y, 2) + std::pow(ix * d - x, 2));
                // Truncates toward zero. With s = 0.0005 and r = 14.142, s * r * 1e4 is 70.71, so
                // q = 70 and the stored time is 0.0070 s. A shift larger than s * r gives a
                // negative time.
                const i4 q = static_cast<i4>(std::trunc((s * r - shift) * 1.0e4));
                t[o++] = static_cast<r4>(q) / 10000.0f;
            }
    return t;
}

// Rounds instead of casting, because 70 / 10000.0f may land just under 0.007 and a cast would then
// give 69. Times must stay within 3.2767 s to fit 16 bits.
inline std::vector<i2> as_short(const std::vector<r4>& t) {
    std::vector<i2> v(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) v[i] = static_cast<i2>(std::lround(t[i] * 1.0e4));
    return v;
}

// The process id keeps test programs running side by side apart; the same tag within one process
// gives the same prefix again.
inline std::string tmp_prefix(const std::string& tag) {
    return ::testing::TempDir() + "km_" + std::to_string(::getpid()) + "_" + tag + "_";
}

// A seed repeats its values only under the same standard library, since the standard does not fix
// the distribution's algorithm. The golden hashes rest on these values.
inline std::vector<r4> random_vec(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<r4> u(-1.0f, 1.0f);
    std::vector<r4> v(n);
    for (auto& x : v) x = u(g);
    return v;
}

// Sums in double to limit rounding. b needs at least a.size() elements, in a's storage order.
template <class A>
inline r8 dot(const A& a, const r4* b) {
    r8 s = 0;
    for (i8 i = 0; i < a.size(); ++i) s += static_cast<r8>(a.data()[i]) * b[i];
    return s;
}

}  // namespace km_test
