// 3D acoustic kernels: dispatch and write ranges, impulse responses, stencil
// exactness along each axis, thread-count invariance, the serial twins, the
// reduction of a y-invariant field to the 2D engine, the fourth-order-in-time
// step and its operators, and propagation against the 3D Green's function.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module_boundary2d.hpp"
#include "module_boundary3d.hpp"
#include "module_fd2d.hpp"
#include "module_fd3d.hpp"
#include "test_support.hpp"

namespace {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::r4;
namespace fd = module_fd3d;

constexpr i4 kCodes[] = {22, 24, 26, 28};

Array3<r4> volume(i8 nz, i8 ny, i8 nx, r4 value = 0.0f) {
    Array3<r4> a;
    a.allocate(nz, ny, nx);
    if (value != 0.0f) a.fill(value);
    return a;
}

void randomize(Array3<r4>& a, unsigned seed, r4 lo = -1.0f, r4 hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<r4> d(lo, hi);
    for (r4& x : a) x = d(rng);
}

bool same_bits(const Array3<r4>& a, const Array3<r4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(r4) * a.size()) == 0;
}

// Threads of the OpenMP runtime for the life of the object.
struct Threads {
    int old;
    explicit Threads(int n) : old(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(old); }
};

// The five inputs of a second-order step and the coefficient volumes of the
// serial twin built from them by the per-cell formulas.
struct Step {
    i4 nz, ny, nx;
    Array3<r4> p0, p1, vel, kappa;
    Step(i4 z, i4 y, i4 x) : nz(z), ny(y), nx(x) {
        p0 = volume(z, y, x);
        p1 = volume(z, y, x);
        vel = volume(z, y, x, 1.0f);
        kappa = volume(z, y, x);
    }
    struct Coef {
        Array3<r4> t1, t2, t3, al;
    };
    Coef coefficients(r4 dtdx, r4 c1t3) const {
        Coef c;
        c.t1 = volume(nz, ny, nx);
        c.t2 = volume(nz, ny, nx);
        c.t3 = volume(nz, ny, nx);
        c.al = volume(nz, ny, nx);
        for (i8 i = 0; i < vel.size(); ++i) {
            const r4 r = vel.data()[i] * dtdx;
            const r4 alpha = r * r;
            const r4 k = kappa.data()[i];
            c.t1.data()[i] = (c1t3 * alpha + 2.0f) - k * k;
            c.t2.data()[i] = 1.0f - k;
            c.t3.data()[i] = 1.0f + k;
            c.al.data()[i] = alpha;
        }
        return c;
    }
};

// Random levels (seeds seed, seed+1) and velocity (seed+2), and kappa = 0.001
// times the absorbing profile of an npml frame (left in damp).
Step framed_step(i4 nz, i4 ny, i4 nx, i4 npml, unsigned seed, Array3<r4>& damp) {
    Step s(nz, ny, nx);
    randomize(s.p0, seed);
    randomize(s.p1, seed + 1);
    randomize(s.vel, seed + 2, 1500.0f, 3500.0f);
    damp = volume(nz, ny, nx);
    module_boundary3d::abc_get_damp3d(nx - 2 * npml, ny - 2 * npml, nz - 2 * npml, npml, 10.0f, 1500.0f, damp);
    for (i8 i = 0; i < damp.size(); ++i) s.kappa.data()[i] = damp.data()[i] * 0.001f;
    return s;
}

enum class Kernel { whole, working, serial_whole, serial_working };
constexpr Kernel kKernels[] = {Kernel::whole, Kernel::working, Kernel::serial_whole, Kernel::serial_working};

// One step of the chosen kernel into p (npml is used by the working kernels).
void run(Kernel k, Array3<r4>& p, const Step& s, r4 dtdx, r4 c1t3, i4 npml, i4 fd_order) {
    const i4 nzp = s.nz - npml, nyp = s.ny - npml, nxp = s.nx - npml;
    switch (k) {
        case Kernel::whole:
            fd::a3d_abc_kernal_whole(p, s.p0, s.p1, s.vel, s.kappa, dtdx, c1t3, s.nz, s.ny, s.nx, fd_order);
            break;
        case Kernel::working:
            fd::a3d_abc_kernal_working(p, s.p0, s.p1, s.vel, s.kappa, dtdx, c1t3, npml, nzp, nyp, nxp, fd_order);
            break;
        case Kernel::serial_whole: {
            const auto c = s.coefficients(dtdx, c1t3);
            module_fd2d::a3d_abc_kernal_whole(p, s.p0, s.p1, c.t1, c.t2, c.t3, c.al, s.nz, s.ny, s.nx, fd_order);
            break;
        }
        case Kernel::serial_working: {
            const auto c = s.coefficients(dtdx, c1t3);
            module_fd2d::a3d_abc_kernal_working(p, s.p0, s.p1, c.t1, c.t2, c.t3, c.al, npml, nzp, nyp, nxp,
                                                fd_order);
            break;
        }
    }
}

bool is_working(Kernel k) { return k == Kernel::working || k == Kernel::serial_working; }

// The damped step of cell (z, y, x) written out in its float order:
// N_k = (((((x+k) + (x-k)) + (y+k)) + (y-k)) + (z+k)) + (z-k), S added in
// increasing k, p = ((temp1 p1 - (1 - kappa) p0) + alpha S) / (1 + kappa).
r4 damped_formula(const Step& s, r4 dtdx, r4 c1t3, int m, i4 z, i4 y, i4 x) {
    const auto& u = s.p1;
    r4 S = 0.0f;
    for (int k = 1; k <= m; ++k) {
        const r4 n =
            ((((u(z, y, x + k) + u(z, y, x - k)) + u(z, y + k, x)) + u(z, y - k, x)) + u(z + k, y, x)) + u(z - k, y, x);
        S = k == 1 ? (m == 1 ? n : fd::lap_coef[m][0] * n) : S + fd::lap_coef[m][k - 1] * n;
    }
    const r4 r = s.vel(z, y, x) * dtdx, alpha = r * r, kap = s.kappa(z, y, x);
    const r4 t1 = (c1t3 * alpha + 2.0f) - kap * kap;
    return ((t1 * u(z, y, x) - (1.0f - kap) * s.p0(z, y, x)) + alpha * S) / (1.0f + kap);
}

// ---------------------------------------------------------------------------

TEST(Fd3dKernels, UnsupportedCodesLeaveTheNewLevelUntouched) {
    Step s(12, 11, 13);
    randomize(s.p0, 1);
    randomize(s.p1, 2);
    for (Kernel k : kKernels)
        for (i4 code : {20, 23, 30, 42, 48, 0, -22}) {
            Array3<r4> p = volume(12, 11, 13, 7.0f);
            const Array3<r4> before = p.clone();
            run(k, p, s, 0.2f, -8.541667f, 4, code);
            EXPECT_TRUE(same_bits(p, before)) << "code " << code;
        }
}

// Cells written: exactly the update range of each kernel (sentinel NaN
// elsewhere), for every code, including extents 2M and 2M+1.
TEST(Fd3dKernels, WriteExactlyTheirUpdateRange) {
    struct Case {
        i4 nz, ny, nx;
    };
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        for (Case c : {Case{14, 15, 13}, Case{2 * m, 12, 12}, Case{12, 2 * m + 1, 12}, Case{12, 12, 2 * m + 1}}) {
            Step s(c.nz, c.ny, c.nx);
            randomize(s.p0, 3);
            randomize(s.p1, 4);
            randomize(s.kappa, 5, 0.0f, 0.1f);
            for (Kernel k : kKernels) {
                const i4 npml = m;
                Array3<r4> p = volume(c.nz, c.ny, c.nx, std::numeric_limits<r4>::quiet_NaN());
                run(k, p, s, 0.2f, fd::c1t3(code), npml, code);
                const i4 lo = is_working(k) ? npml + 1 : m + 1;
                const i4 hz = is_working(k) ? c.nz - npml : c.nz - m, hy = is_working(k) ? c.ny - npml : c.ny - m,
                         hx = is_working(k) ? c.nx - npml : c.nx - m;
                i8 written = 0, expected = 0;
                for (i4 x = 1; x <= c.nx; ++x)
                    for (i4 y = 1; y <= c.ny; ++y)
                        for (i4 z = 1; z <= c.nz; ++z) {
                            const bool in = z >= lo && z <= hz && y >= lo && y <= hy && x >= lo && x <= hx;
                            written += !std::isnan(p(z, y, x));
                            expected += in;
                            if (in != !std::isnan(p(z, y, x))) {
                                ADD_FAILURE() << "code " << code << " kernel " << int(k) << " cell " << z << ","
                                              << y << "," << x;
                                return;
                            }
                        }
                EXPECT_EQ(written, expected);
                if (c.nz == 2 * m) {
                    EXPECT_EQ(written, 0);
                }
            }
        }
    }
}

// kappa = 0, unit impulse in p1: 2 + c1t3 alpha at the centre, alpha c_k at
// the six cells at distance k, 0 elsewhere; the same in all six directions.
TEST(Fd3dKernels, ImpulseResponseIsTheWeightTable) {
    const r4 vel = 1500.0f, dtdx = 0.0001f;
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        const i4 n = 4 * m + 3, c = n / 2 + 1;
        for (Kernel k : kKernels) {
            Step s(n, n, n);
            s.vel.fill(vel);
            s.p1(c, c, c) = 1.0f;
            Array3<r4> p = volume(n, n, n);
            run(k, p, s, dtdx, fd::c1t3(code), m, code);
            const r4 r = vel * dtdx;
            const r4 alpha = r * r;
            for (i4 x = m + 1; x <= n - m; ++x)
                for (i4 y = m + 1; y <= n - m; ++y)
                    for (i4 z = m + 1; z <= n - m; ++z) {
                        const int dz = std::abs(z - c), dy = std::abs(y - c), dx = std::abs(x - c);
                        r4 want = 0.0f;
                        if (dz == 0 && dy == 0 && dx == 0) want = fd::c1t3(code) * alpha + 2.0f;
                        else if ((dy == 0 && dx == 0 && dz <= m) || (dz == 0 && dx == 0 && dy <= m) ||
                                 (dz == 0 && dy == 0 && dx <= m))
                            want = alpha * fd::lap_coef[m][dz + dy + dx - 1];
                        ASSERT_EQ(p(z, y, x), want) << "code " << code << " kernel " << int(k) << " at " << z << ","
                                                    << y << "," << x;
                    }
        }
    }
}

TEST(Fd3dKernels, ConstantFieldIsInvariantAndDampedCellTakesAlphaSOverOnePlusKappa) {
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        const i4 n = 2 * m + 5;
        for (Kernel k : kKernels) {
            Step s(n, n, n);
            s.p0.fill(3.25f);
            s.p1.fill(3.25f);
            s.vel.fill(2000.0f);
            Array3<r4> p = volume(n, n, n);
            run(k, p, s, 0.0002f, fd::c1t3(code), m, code);
            for (i4 x = m + 1; x <= n - m; ++x)
                for (i4 y = m + 1; y <= n - m; ++y)
                    for (i4 z = m + 1; z <= n - m; ++z) ASSERT_NEAR(p(z, y, x), 3.25f, 3e-6f) << code;
        }
        // A damped cell with p1 = p0 = 0 there and non-zero neighbours.
        Step s(n, n, n);
        randomize(s.p1, 7);
        randomize(s.p0, 8);
        const i4 c = m + 3;
        s.p1(c, c, c) = 0.0f;
        s.p0(c, c, c) = 0.0f;
        s.kappa(c, c, c) = 0.3f;
        s.vel.fill(1000.0f);
        const r4 dtdx = 0.0005f, alpha = 0.25f;
        double S = 0.0;
        for (int d = 1; d <= m; ++d)
            S += fd::lap_coef[m][d - 1] * (double(s.p1(c, c, c + d)) + s.p1(c, c, c - d) + s.p1(c, c + d, c) +
                                           s.p1(c, c - d, c) + s.p1(c + d, c, c) + s.p1(c - d, c, c));
        for (Kernel k : kKernels) {
            Array3<r4> p = volume(n, n, n);
            run(k, p, s, dtdx, fd::c1t3(code), m, code);
            EXPECT_NEAR(p(c, c, c), alpha * S / 1.3, 1e-6) << code;
        }
    }
}

// A polynomial of degree 2M+1 along one axis is differentiated exactly, one of
// degree 2M+2 is not: through the second-order kernels (alpha = 1,
// p0 = p1 = f, so p - f is the discrete Laplacian) and through the one-axis
// derivatives of the fourth-order step.
TEST(Fd3dKernels, StencilIsExactToDegreeTwoMPlusOneAlongEachAxis) {
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        const i4 n = 2 * m + 5, c = m + 3;
        for (int axis = 0; axis < 3; ++axis)
            for (int degree : {2 * m + 1, 2 * m + 2}) {
                const bool exact = degree == 2 * m + 1;
                auto f = [&](i4 z, i4 y, i4 x) {
                    const i4 i = axis == 0 ? z : axis == 1 ? y : x;
                    return static_cast<r4>(std::pow(double(i - c + 1), degree));
                };
                // Rounding bound of the sum at the centre cell.
                double bound = std::abs(fd::c1t3(code)) + 1.0;
                for (int k = 1; k <= m; ++k)
                    bound += std::abs(fd::lap_coef[m][k - 1]) *
                             (std::pow(double(1 + k), degree) + std::abs(std::pow(double(1 - k), degree)) + 4.0);
                const double want = double(degree) * (degree - 1);  // f'' at 1
                Step s(n, n, n);
                for (i4 x = 1; x <= n; ++x)
                    for (i4 y = 1; y <= n; ++y)
                        for (i4 z = 1; z <= n; ++z) s.p0(z, y, x) = s.p1(z, y, x) = f(z, y, x);
                for (Kernel k : kKernels) {
                    Array3<r4> p = volume(n, n, n);
                    run(k, p, s, 1.0f, fd::c1t3(code), m, code);
                    const double err = std::abs((double(p(c, c, c)) - s.p1(c, c, c)) - want);
                    if (exact) EXPECT_LE(err, 1e-5 * bound) << code << " axis " << axis << " kernel " << int(k);
                    else EXPECT_GT(err, 1e-3 * bound) << code << " axis " << axis << " kernel " << int(k);
                }
                // One-axis derivative of the fourth-order code of the same width.
                Array3<r4> d = volume(n, n, n);
                const i4 lw = code + 20;
                if (axis == 0) fd::cal_space_2nddz_3d_whole(s.p1, d, 1.0f, lw, n, n, n);
                if (axis == 1) fd::cal_space_2nddy_3d_whole(s.p1, d, 1.0f, lw, n, n, n);
                if (axis == 2) fd::cal_space_2nddx_3d_whole(s.p1, d, 1.0f, lw, n, n, n);
                const double err = std::abs(double(d(c, c, c)) - want);
                if (exact) EXPECT_LE(err, 1e-5 * bound) << lw << " axis " << axis;
                else EXPECT_GT(err, 1e-3 * bound) << lw << " axis " << axis;
            }
    }
}

// Bit for bit the same for 1, 2, 3 and 8 threads, x extent not divisible by
// the thread counts; and the serial twins give the same bits from the filled
// coefficient volumes.  Columns of 64 cells or more are split at a 64-byte
// boundary (nz = 77 puts it at every position across the columns).
class Fd3dThreads : public ::testing::TestWithParam<i4> {};

TEST_P(Fd3dThreads, ThreadCountAndSerialTwinsGiveTheSameBits) {
    const i4 npml = 5, nz = GetParam(), ny = 14, nx = 23;
    Array3<r4> damp;
    const Step s = framed_step(nz, ny, nx, npml, 11, damp);
    for (i4 code : kCodes)
        for (Kernel k : {Kernel::whole, Kernel::working}) {
            Array3<r4> ref = volume(nz, ny, nx);
            {
                Threads t(1);
                run(k, ref, s, 0.0001f, fd::c1t3(code), npml, code);
            }
            for (int n : {2, 3, 8}) {
                Threads t(n);
                Array3<r4> p = volume(nz, ny, nx);
                run(k, p, s, 0.0001f, fd::c1t3(code), npml, code);
                EXPECT_TRUE(same_bits(p, ref)) << code << " threads " << n;
            }
            Array3<r4> serial = volume(nz, ny, nx);
            run(k == Kernel::whole ? Kernel::serial_whole : Kernel::serial_working, serial, s, 0.0001f,
                fd::c1t3(code), npml, code);
            EXPECT_TRUE(same_bits(serial, ref)) << code;
        }
    // The damping volume and the zeroing are thread-invariant too.
    for (int n : {2, 3, 8}) {
        Threads t(n);
        Array3<r4> d = volume(nz, ny, nx, 5.0f);
        module_boundary3d::abc_get_damp3d(nx - 2 * npml, ny - 2 * npml, nz - 2 * npml, npml, 10.0f, 1500.0f, d);
        EXPECT_TRUE(same_bits(d, damp)) << n;
        fd::initial_volume(d);
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](r4 v) { return v == 0.0f; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, Fd3dThreads, ::testing::Values(17, 77),
                         [](const ::testing::TestParamInfo<i4>& p) { return "nz" + std::to_string(p.param); });

// The float evaluation order, bit for bit, against the formulas written out
// cell by cell: N_k = (((((x+k) + (x-k)) + (y+k)) + (y-k)) + (z+k)) + (z-k),
// S added in increasing k, and the one-axis derivative centre first, then
// (u(i+k) + u(i-k)) for k = 1 .. M.
TEST(Fd3dKernels, FloatOrderIsTheWrittenOne) {
    const i4 nz = 70, ny = 12, nx = 13;
    Step s(nz, ny, nx);
    randomize(s.p0, 41);
    randomize(s.p1, 42);
    randomize(s.vel, 43, 1500.0f, 3500.0f);
    randomize(s.kappa, 44, 0.0f, 0.2f);
    const r4 dtdx = 0.00013f;
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        const r4 c1t3 = fd::c1t3(code);
        Array3<r4> p = volume(nz, ny, nx);
        fd::a3d_abc_kernal_whole(p, s.p0, s.p1, s.vel, s.kappa, dtdx, c1t3, nz, ny, nx, code);
        Array3<r4> d = volume(nz, ny, nx);
        fd::cal_space_2nddy_3d_whole(s.p1, d, 12.5f, code + 20, nz, ny, nx);
        const r4 h2 = 12.5f * 12.5f;
        for (i4 x = m + 1; x <= nx - m; ++x)
            for (i4 y = m + 1; y <= ny - m; ++y)
                for (i4 z = m + 1; z <= nz - m; ++z) {
                    const auto& u = s.p1;
                    ASSERT_EQ(p(z, y, x), damped_formula(s, dtdx, c1t3, m, z, y, x))
                        << code << " at " << z << "," << y << "," << x;
                    r4 dd = (fd::lw_centre[m] / h2) * u(z, y, x);
                    for (int k = 1; k <= m; ++k)
                        dd = dd + (fd::lap_coef[m][k - 1] / h2) * (u(z, y + k, x) + u(z, y - k, x));
                    ASSERT_EQ(d(z, y, x), dd) << code + 20 << " at " << z << "," << y << "," << x;
                }
    }
}

// The undamped form (taken on whole vectors whose kappa is 0) and the y
// blocks give the bits of the damped formula written out cell by cell, at 1
// and 8 threads, for every code and both kernels.  Columns of 1200 cells make
// the y blocks narrower than the 40 columns, so every code runs several; the
// kappa of the absorbing frame is broken up by -0 and by one damped cell in the
// interior, and by a run of zeros in the frame.
TEST(Fd3dKernels, UndampedFormAndYBlocksGiveTheBitsOfTheDampedFormula) {
    const i4 npml = 6, nz = 1200, ny = 40, nx = 15;
    Array3<r4> damp;
    Step s = framed_step(nz, ny, nx, npml, 51, damp);
    for (i4 z = 300; z <= 340; ++z) s.kappa(z, 9, 8) = -0.0f;
    s.kappa(500, 20, 7) = 0.003f;
    for (i4 z = 100; z <= 180; ++z) s.kappa(z, 3, 8) = 0.0f;
    const r4 dtdx = 0.00013f;
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        const r4 c1t3 = fd::c1t3(code);
        for (Kernel k : {Kernel::whole, Kernel::working}) {
            const i4 lo = k == Kernel::whole ? m + 1 : npml + 1;
            Array3<r4> want = volume(nz, ny, nx);
            for (i4 x = lo; x <= nx + 1 - lo; ++x)
                for (i4 y = lo; y <= ny + 1 - lo; ++y)
                    for (i4 z = lo; z <= nz + 1 - lo; ++z) want(z, y, x) = damped_formula(s, dtdx, c1t3, m, z, y, x);
            for (int n : {1, 8}) {
                Threads t(n);
                Array3<r4> p = volume(nz, ny, nx);
                run(k, p, s, dtdx, c1t3, npml, code);
                EXPECT_TRUE(same_bits(p, want)) << code << (k == Kernel::whole ? " whole" : " working") << " threads "
                                                << n;
            }
        }
    }
}

// A y-invariant field steps like the 2D engine on its (z, x) section until the
// wave reaches a damped frame cell.
TEST(Fd3dKernels, YInvariantFieldStepsLikeTheTwoDimensionalEngine) {
    const i4 npml = 10, nz = 40, nx = 44, nzp = nz + 2 * npml, nxp = nx + 2 * npml, nyp = 1 + 2 * npml;
    const i4 yc = npml + 1;
    const r4 dx = 10.0f, dt = 0.001f, v = 2000.0f, dtdx = dt / dx;
    Array3<r4> damp3 = volume(nzp, nyp, nxp);
    module_boundary3d::abc_get_damp3d(nx, 1, nz, npml, dx, v, damp3);
    Array2<r4> damp2;
    damp2.allocate(nzp, nxp);
    module_boundary2d::abc_get_damp2d(nx, nz, npml, dx, v, damp2);
    for (i4 code : kCodes) {
        const int m = fd::half_width(code);
        Array3<r4> a = volume(nzp, nyp, nxp), b = volume(nzp, nyp, nxp), c = volume(nzp, nyp, nxp);
        Array3<r4> vel = volume(nzp, nyp, nxp, v), kappa = volume(nzp, nyp, nxp);
        for (i8 i = 0; i < kappa.size(); ++i) kappa.data()[i] = damp3.data()[i] * dt;
        Array2<r4> q0, q1, q, t1, t2, al;
        for (Array2<r4>* g : {&q0, &q1, &q, &t1, &t2, &al}) g->allocate(nzp, nxp);
        const r4 r = v * dtdx, alpha = r * r;
        for (i4 x = 1; x <= nxp; ++x)
            for (i4 z = 1; z <= nzp; ++z) {
                const r4 kap = damp2(z, x) * dt;
                al(z, x) = alpha;
                t1(z, x) = (module_fd2d::lap_c1t2[m] * alpha + 2.0f) - kap;
                t2(z, x) = 1.0f - kap;
                ASSERT_EQ(kap, kappa(z, yc, x));
            }
        // A smooth bump of radius 4 cells, the same at both start levels.
        for (i4 x = 1; x <= nxp; ++x)
            for (i4 z = 1; z <= nzp; ++z) {
                const double d2 = std::pow(z - 31.0, 2) + std::pow(x - 33.0, 2);
                const r4 val = d2 < 16.0 ? static_cast<r4>(std::pow(1.0 - d2 / 16.0, 3)) : 0.0f;
                q0(z, x) = q1(z, x) = val;
                for (i4 y = 1; y <= nyp; ++y) a(z, y, x) = b(z, y, x) = val;
            }
        Array3<r4>*prev = &a, *cur = &b, *next = &c;
        Array2<r4>*p2 = &q0, *c2 = &q1, *n2 = &q;
        int compared = 0;
        bool reached = false;
        r4 worst = 0.0f;
        for (int it = 1; it <= 600 && !reached; ++it) {
            fd::a3d_abc_kernal_whole(*next, *prev, *cur, vel, kappa, dtdx, fd::c1t3(code), nzp, nyp, nxp, code);
            module_fd2d::a2d_abc_kernal_whole(*n2, *p2, *c2, t1, t2, al, nzp, nxp, code);
            // Keep the 3D field y-invariant: the section yc is the solution.
            for (i4 x = 1; x <= nxp; ++x)
                for (i4 y = 1; y <= nyp; ++y)
                    if (y != yc)
                        for (i4 z = 1; z <= nzp; ++z) (*next)(z, y, x) = (*next)(z, yc, x);
            r4 peak = 0.0f, frame = 0.0f, diff = 0.0f;
            for (i4 x = 1; x <= nxp; ++x)
                for (i4 z = 1; z <= nzp; ++z) {
                    const r4 u = (*n2)(z, x);
                    peak = std::max(peak, std::abs(u));
                    if (damp2(z, x) > 0.0f) frame = std::max(frame, std::abs(u));
                    diff = std::max(diff, std::abs((*next)(z, yc, x) - u));
                }
            reached = frame > 1e-6f * peak;
            if (!reached) {
                // Rounding differs (c1t3 against c1t2 and 2 p1 in N_k) and adds
                // up over the steps.
                ASSERT_LE(diff, 5e-6f * it * peak) << "code " << code << " step " << it;
                worst = std::max(worst, diff / peak / it);
                ++compared;
            }
            std::swap(prev, cur);
            std::swap(cur, next);
            std::swap(p2, c2);
            std::swap(c2, n2);
        }
        EXPECT_TRUE(reached) << code;
        EXPECT_GT(compared, 20) << code;
        std::printf("code %d: %d steps, worst relative difference per step %.3g\n", code, compared, worst);
    }
}

// ---------------------------------------------------------------------------
// Fourth-order-in-time step and its operators.

TEST(Fd3dLaxWendroff, LaplacianOfQuadraticAndLinearFields) {
    const i4 nz = 14, ny = 13, nx = 12;
    for (i4 code : {42, 44, 46, 48}) {
        const int m = fd::half_width_lw(code);
        Array3<r4> sq = volume(nz, ny, nx), lin = volume(nz, ny, nx);
        for (i4 x = 1; x <= nx; ++x)
            for (i4 y = 1; y <= ny; ++y)
                for (i4 z = 1; z <= nz; ++z) {
                    sq(z, y, x) = static_cast<r4>(z * z);
                    lin(z, y, x) = static_cast<r4>(z + 2 * y - 3 * x);
                }
        Array3<r4> l1 = volume(nz, ny, nx, 9.0f), l2 = volume(nz, ny, nx, 9.0f);
        fd::cal_space_laplace_3d_whole(sq, l1, 1.0f, 1.0f, 1.0f, code, nz, ny, nx);
        fd::cal_space_laplace_3d_whole(lin, l2, 1.0f, 1.0f, 1.0f, code, nz, ny, nx);
        for (i4 x = 1; x <= nx; ++x)
            for (i4 y = 1; y <= ny; ++y)
                for (i4 z = 1; z <= nz; ++z) {
                    const bool zin = z > m && z <= nz - m;
                    // The z term alone carries z^2; it is missing near the z faces.
                    ASSERT_NEAR(l1(z, y, x), zin ? 2.0f : 0.0f, 2e-4f) << code;
                    if (zin && y > m && y <= ny - m && x > m && x <= nx - m) {
                        ASSERT_NEAR(l2(z, y, x), 0.0f, 2e-5f) << code;
                    }
                }
    }
}

TEST(Fd3dLaxWendroff, DerivativeRangesAndTheLaplacianSum) {
    const i4 nz = 11, ny = 10, nx = 12;
    Array3<r4> u = volume(nz, ny, nx);
    randomize(u, 21);
    for (i4 code : {42, 44, 46, 48}) {
        const int m = fd::half_width_lw(code);
        const r4 dx = 10.0f, dy = 12.5f, dz = 7.5f;
        Array3<r4> X = volume(nz, ny, nx, 5.0f), Y = volume(nz, ny, nx, 5.0f), Z = volume(nz, ny, nx, 5.0f);
        fd::cal_space_2nddx_3d_whole(u, X, dx, code, nz, ny, nx);
        fd::cal_space_2nddy_3d_whole(u, Y, dy, code, nz, ny, nx);
        fd::cal_space_2nddz_3d_whole(u, Z, dz, code, nz, ny, nx);
        // Range along each axis: M+1 .. n-M; every other cell as it was.
        for (i4 x = 1; x <= nx; ++x)
            for (i4 y = 1; y <= ny; ++y)
                for (i4 z = 1; z <= nz; ++z) {
                    ASSERT_EQ(X(z, y, x) == 5.0f, x <= m || x > nx - m) << code;
                    ASSERT_EQ(Y(z, y, x) == 5.0f, y <= m || y > ny - m) << code;
                    ASSERT_EQ(Z(z, y, x) == 5.0f, z <= m || z > nz - m) << code;
                }
        // The Laplacian is (X + Z) + Y of zero-started derivatives, bit for bit.
        Array3<r4> x0 = volume(nz, ny, nx), y0 = volume(nz, ny, nx), z0 = volume(nz, ny, nx);
        fd::cal_space_2nddx_3d_whole(u, x0, dx, code, nz, ny, nx);
        fd::cal_space_2nddy_3d_whole(u, y0, dy, code, nz, ny, nx);
        fd::cal_space_2nddz_3d_whole(u, z0, dz, code, nz, ny, nx);
        Array3<r4> lap = volume(nz, ny, nx, 5.0f), want = volume(nz, ny, nx);
        fd::cal_space_laplace_3d_whole(u, lap, dx, dy, dz, code, nz, ny, nx);
        for (i8 i = 0; i < u.size(); ++i) want.data()[i] = (x0.data()[i] + z0.data()[i]) + y0.data()[i];
        EXPECT_TRUE(same_bits(lap, want)) << code;
        // An axis of 2M cells has no derivative.
        Array3<r4> thin = volume(2 * m, ny, nx), tz = volume(2 * m, ny, nx, 5.0f);
        randomize(thin, 22);
        fd::cal_space_2nddz_3d_whole(thin, tz, dz, code, 2 * m, ny, nx);
        EXPECT_TRUE(std::all_of(tz.begin(), tz.end(), [](r4 v) { return v == 5.0f; })) << code;
    }
    // Second-order codes give no derivative: the Laplacian is 0.
    Array3<r4> lap = volume(nz, ny, nx, 5.0f);
    fd::cal_space_laplace_3d_whole(u, lap, 1.0f, 1.0f, 1.0f, 22, nz, ny, nx);
    EXPECT_TRUE(std::all_of(lap.begin(), lap.end(), [](r4 v) { return v == 0.0f; }));
}

TEST(Fd3dLaxWendroff, StepIsTheCompositionOfItsOperators) {
    const i4 nz = 13, ny = 11, nx = 12;
    Array3<r4> p0 = volume(nz, ny, nx), p1 = volume(nz, ny, nx), vel = volume(nz, ny, nx);
    Array3<r4> t1 = volume(nz, ny, nx), t2 = volume(nz, ny, nx), t3 = volume(nz, ny, nx), t4 = volume(nz, ny, nx);
    randomize(p0, 31);
    randomize(p1, 32);
    randomize(vel, 33, 1500.0f, 3000.0f);
    randomize(t2, 34, -1.0f, -0.9f);
    randomize(t3, 35, 1.9f, 2.0f);
    const r4 dt = 0.001f, dx = 10.0f, dy = 12.0f, dz = 8.0f;
    for (i8 i = 0; i < vel.size(); ++i) {
        t1.data()[i] = dt * dt;
        const r4 v2 = vel.data()[i] * vel.data()[i];
        t4.data()[i] = v2 * ((dt * dt) * (dt * dt)) / 12.0f;
    }
    for (i4 code : {42, 44, 46, 48, 22}) {
        Array3<r4> A = volume(nz, ny, nx), B = volume(nz, ny, nx), want = volume(nz, ny, nx);
        fd::cal_space_laplace_3d_whole(p1, A, dx, dy, dz, code, nz, ny, nx);
        for (i8 i = 0; i < A.size(); ++i) A.data()[i] = (vel.data()[i] * vel.data()[i]) * A.data()[i];
        fd::cal_space_laplace_3d_whole(A, B, dx, dy, dz, code, nz, ny, nx);
        for (i8 i = 0; i < A.size(); ++i)
            want.data()[i] = ((t1.data()[i] * A.data()[i] + t2.data()[i] * p0.data()[i]) +
                              t3.data()[i] * p1.data()[i]) +
                             t4.data()[i] * B.data()[i];
        // Twice, and after a call of another size: the kept scratch starts clean.
        for (int rep = 0; rep < 2; ++rep) {
            Array3<r4> p = volume(nz, ny, nx, std::numeric_limits<r4>::quiet_NaN());
            fd::a2d_abc_kernal_whole_lax_wendroff(p, p0, p1, t1, t2, t3, t4, vel, dx, dy, dz, nz, ny, nx, code);
            EXPECT_TRUE(same_bits(p, want)) << code;
            Array3<r4> small = volume(9, 9, 9);
            fd::a2d_abc_kernal_whole_lax_wendroff(small, small, small, small, small, small, small, small, dx, dy, dz,
                                                  9, 9, 9, code);
        }
        if (code == 22) {  // no space term: p = temp2 p0 + temp3 p1
            for (i8 i = 0; i < A.size(); ++i) {
                ASSERT_EQ(want.data()[i], ((0.0f + t2.data()[i] * p0.data()[i]) + t3.data()[i] * p1.data()[i]) +
                                              0.0f);
            }
        }
    }
    // Constant field with kappa = 0 stays constant.
    Array3<r4> c = volume(nz, ny, nx, 2.5f), p = volume(nz, ny, nx);
    t2.fill(-1.0f);
    t3.fill(2.0f);
    fd::a2d_abc_kernal_whole_lax_wendroff(p, c, c, t1, t2, t3, t4, vel, dx, dy, dz, nz, ny, nx, 48);
    for (r4 v : p) ASSERT_NEAR(v, 2.5f, 1e-6f);
}

// ---------------------------------------------------------------------------
// Set-up checks and extents.

TEST(Fd3dChecks, OrderAndFrameAreRefusedAtTheEdge) {
    struct Case {
        i4 npml, code;
        bool ok;
    };
    for (Case c : {Case{1, 22, false}, Case{2, 22, true}, Case{4, 28, false}, Case{5, 28, true},
                   Case{3, 26, false}, Case{4, 26, true}, Case{0, 24, false}, Case{40, 28, true}}) {
        if (c.ok) {
            fd::check_npml(c.npml, c.code);
        } else {
            kstr_test::expect_fatal_naming([&] { fd::check_npml(c.npml, c.code); },
                                           "NPML = " + std::to_string(c.npml));
        }
    }
    fd::check_fd_order(28);
    kstr_test::expect_fatal_naming([] { fd::check_fd_order(27); }, "FD_ORDER = 27");
    kstr_test::expect_fatal_naming([] { fd::check_fd_order(44); }, "FD_ORDER = 44");
}

TEST(Fd3dChecks, VolumesTooSmallAreFatalNamingTheVolume) {
    Step s(12, 12, 12);
    Array3<r4> p = volume(12, 12, 12), small = volume(12, 11, 12);
    kstr_test::expect_fatal_naming(
        [&] { fd::a3d_abc_kernal_whole(p, s.p0, s.p1, small, s.kappa, 0.1f, -6.0f, 12, 12, 12, 22); }, "vel");
    kstr_test::expect_fatal_naming(
        [&] { fd::a3d_abc_kernal_whole(p, s.p0, s.p1, s.vel, s.kappa, 0.1f, -6.0f, 12, 13, 12, 22); }, "p holds");
    // The working kernel reads M cells beyond the interior.
    kstr_test::expect_fatal_naming(
        [&] { fd::a3d_abc_kernal_working(p, s.p0, s.p1, s.vel, s.kappa, 0.1f, -8.541667f, 3, 9, 9, 9, 28); },
        "NPML = 3");
    kstr_test::expect_fatal_naming(
        [&] { fd::a3d_abc_kernal_working(p, s.p0, s.p1, s.vel, s.kappa, 0.1f, -8.541667f, 4, 9, 9, 9, 28); },
        "p1 holds");
    kstr_test::expect_fatal_naming(
        [&] {
            module_fd2d::a3d_abc_kernal_whole(p, s.p0, s.p1, s.vel, small, s.vel, s.vel, 12, 12, 12, 24);
        },
        "temp2");
    kstr_test::expect_fatal_naming(
        [&] {
            fd::a2d_abc_kernal_whole_lax_wendroff(p, s.p0, s.p1, s.vel, s.vel, s.vel, small, s.vel, 1.0f, 1.0f, 1.0f,
                                                  12, 12, 12, 44);
        },
        "temp4");
}

// ---------------------------------------------------------------------------
// Homogeneous propagation from a point source against the 3D Green's function
// p(r, t) = s(t - r/v) / (4 pi r): the source adds (alpha / dx) s(t) to its
// cell each step.  Arrival-time differences are distance / velocity within two
// samples, and peak amplitude times r is the constant 1 / (4 pi) within 2%.
TEST(Fd3dPhysics, PointSourceMatchesTheGreensFunction) {
    const i4 npml = 10, n = 64, np = n + 2 * npml, c = npml + n / 2;
    const r4 v = 2000.0f, dx = 10.0f, dt = 0.001f, f0 = 25.0f;
    const i4 code = 28, nt = 190;
    Array3<r4> vel = volume(np, np, np, v), kappa = volume(np, np, np), damp = volume(np, np, np);
    module_boundary3d::abc_get_damp3d(n, n, n, npml, dx, v, damp);
    for (i8 i = 0; i < damp.size(); ++i) kappa.data()[i] = damp.data()[i] * dt;
    Array3<r4> a = volume(np, np, np), b = volume(np, np, np), d = volume(np, np, np);
    Array3<r4>*prev = &a, *cur = &b, *next = &d;
    const r4 alpha = (v * dt / dx) * (v * dt / dx);
    struct Receiver {
        i4 z, y, x;
        double r;
        std::vector<double> trace;
    };
    std::vector<Receiver> rec;
    for (i4 k : {6, 9, 12, 15, 18}) {
        rec.push_back({c, c, c + k, k * dx, {}});
        rec.push_back({c - k, c, c, k * dx, {}});
        rec.push_back({c, c + k, c, k * dx, {}});
    }
    rec.push_back({c + 8, c + 8, c - 8, std::sqrt(192.0) * dx, {}});
    const double pi = 3.14159265358979, t0 = 1.2 / f0;
    for (i4 it = 1; it <= nt; ++it) {
        fd::a3d_abc_kernal_whole(*next, *prev, *cur, vel, kappa, dt / dx, fd::c1t3(code), np, np, np, code);
        const double tau = (it - 1) * dt - t0, arg = pi * f0 * tau;
        const double s = (1.0 - 2.0 * arg * arg) * std::exp(-arg * arg);
        (*next)(c, c, c) += static_cast<r4>(alpha / dx * s);
        for (Receiver& r : rec) r.trace.push_back((*next)(r.z, r.y, r.x));
        std::swap(prev, cur);
        std::swap(cur, next);
    }
    // Peak time (parabolic interpolation) and peak amplitude of each trace.
    auto peak = [](const std::vector<double>& t, double& when, double& amp) {
        const auto it = std::max_element(t.begin(), t.end());
        const std::size_t i = it - t.begin();
        ASSERT_TRUE(i > 0 && i + 1 < t.size());
        const double ym = t[i - 1], y0 = t[i], yp = t[i + 1];
        const double off = 0.5 * (ym - yp) / (ym - 2 * y0 + yp);
        when = i + off;
        amp = y0 - 0.25 * (ym - yp) * off;
    };
    double w0 = 0, a0 = 0;
    peak(rec[0].trace, w0, a0);
    double worst_lag = 0, worst_amp = 0;
    for (const Receiver& r : rec) {
        double when = 0, amp = 0;
        peak(r.trace, when, amp);
        const double lag = (r.r - rec[0].r) / v / dt;
        EXPECT_NEAR(when - w0, lag, 2.0) << "receiver at r = " << r.r;
        EXPECT_NEAR(amp * r.r * 4 * pi, 1.0, 0.02) << "receiver at r = " << r.r;
        worst_lag = std::max(worst_lag, std::abs(when - w0 - lag));
        worst_amp = std::max(worst_amp, std::abs(amp * r.r * 4 * pi - 1.0));
    }
    std::printf("worst arrival error %.3f samples, worst amplitude error %.2f%%\n", worst_lag, 100 * worst_amp);
}

}  // namespace
