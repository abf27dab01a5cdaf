// The 3D settle keeps its working arrays from call to call on each thread
// and what depends on the slowness alone for the grid last settled: a call
// gives the same bits whatever ran before it (a grid of another size,
// another solver, another model of the same size) as on a fresh thread.
// Its march is exact on plane waves in a constant medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "eik_fixture.hpp"
#include "eik_settle3d.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_pweikfd3d_dir.hpp"

using kstr::Array3;
using kstr::i4;
using kstr::r4;
using eik_test::same_bits;

namespace {

// A fast layer under a slow one with a slow block across the interface
// (head waves, a slower body beside faster nodes and their edge and corner
// links); the other model has a fast block: the same interfaces, other
// slownesses.
Array3<r4> model(i4 nz, i4 ny, i4 nx, bool other = false) {
    Array3<r4> s;
    s.allocate(nz, ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const bool block = iz > nz / 3 && iz < nz / 2 + 3 && ix > nx / 2 && ix < nx / 2 + nx / 4 &&
                                   iy > ny / 3 && iy < 2 * ny / 3;
                s(iz, iy, ix) = block ? 1.0f / (other ? 6000.0f : 1500.0f)
                                      : iz < 2 * nz / 5 + ix / 6 ? 1.0f / 2000.0f : 1.0f / 4200.0f;
            }
    return s;
}

using Solve = std::function<void(const Array3<r4>&, Array3<r4>&, i4, i4, i4)>;

std::vector<r4> run(const Solve& f, i4 nz, i4 ny, i4 nx, bool other = false) {
    const Array3<r4> s = model(nz, ny, nx, other);
    Array3<r4> t;
    t.allocate(nz, ny, nx);
    f(s, t, nz, ny, nx);
    return std::vector<r4>(t.data(), t.data() + t.size());
}

}  // namespace

TEST(EikSettle3d, SameBitsWhateverRanBefore) {
    constexpr r4 h = 10.0f;
    const Solve cube = [](const Array3<r4>& s, Array3<r4>& t, i4 nz, i4 ny, i4 nx) {
        module_eikfd3d_dir::eikfd3d_dir(s, t, 20.3f, 0.5f * (ny - 1) * h, 0.4f * (nx - 1) * h, nz, ny, nx, h);
    };
    const Solve plane = [](const Array3<r4>& s, Array3<r4>& t, i4 nz, i4 ny, i4 nx) {
        module_pweikfd3d_dir::pweikfd3d_dir(s, t, 25.0f, 0.5f * (nx - 1) * h, -10.0f, 0.5f * (ny - 1) * h, 0.0f, nz, ny,
                                            nx, h);
    };
    for (const Solve* f : {&cube, &plane}) {
        std::vector<r4> fresh, fresh_other;
        std::thread([&] { fresh = run(*f, 25, 21, 27); }).join();
        std::thread([&] { fresh_other = run(*f, 25, 21, 27, true); }).join();
        EXPECT_FALSE(same_bits(fresh_other, fresh));
        // After a larger grid, a smaller one and the other solver.
        run(*f, 31, 26, 33);
        run(*f, 17, 15, 19);
        run(f == &cube ? plane : cube, 25, 21, 27);
        EXPECT_TRUE(same_bits(run(*f, 25, 21, 27), fresh));
        // After another model on a grid of the same size, and back.
        EXPECT_TRUE(same_bits(run(*f, 25, 21, 27, true), fresh_other));
        EXPECT_TRUE(same_bits(run(*f, 25, 21, 27), fresh));
    }
}

// The march in a constant medium from a plane wave's exact times on the
// upwind faces takes the plane wave's time at every node, to the rounding
// of its float times (its upwind differences are exact on a linear time),
// in every direction of a table over the sphere that holds the degenerate
// ones: along an axis, in an axis plane, and across an axis with the other
// two axes' neighbours at equal times (theta = 90, phi = 45), where a
// neighbour's time ties with the root to the last bit.
TEST(EikSettle3d, ExactOnPlaneWavesFromTheUpwindFaces) {
    constexpr i4 nz = 9, ny = 10, nx = 11;
    constexpr r4 h = 10.0f;
    constexpr double s0 = 1.0 / 2000.0;
    Array3<r4> s, t;
    s.allocate(nz, ny, nx);
    s.fill(static_cast<r4>(s0));
    t.allocate(nz, ny, nx);
    int checked = 0;
    for (int th = 0; th <= 180; th += 15)
        for (int ph = 0; ph < 360; ph += 45) {
            const double a = th * M_PI / 180.0, b = ph * M_PI / 180.0;
            const double d[3] = {std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)};
            auto exact = [&](i4 iz, i4 iy, i4 ix) {
                return 1.0 + s0 * h * ((iz - 1) * d[0] + (iy - 1) * d[1] + (ix - 1) * d[2]);
            };
            // The faces the wave enters by (for a component of zero, the first one).
            std::vector<unsigned char> given(static_cast<std::size_t>(nz) * ny * nx, 0);
            for (i4 ix = 1; ix <= nx; ++ix)
                for (i4 iy = 1; iy <= ny; ++iy)
                    for (i4 iz = 1; iz <= nz; ++iz) {
                        const i4 at[3] = {iz, iy, ix}, n[3] = {nz, ny, nx};
                        bool face = false;
                        for (int i = 0; i < 3; ++i) face |= at[i] == (d[i] < -1e-12 ? n[i] : 1);
                        const std::size_t k = static_cast<std::size_t>(iz - 1) +
                                              static_cast<std::size_t>(nz) * (static_cast<std::size_t>(iy - 1) +
                                                                              static_cast<std::size_t>(ny) * (ix - 1));
                        given[k] = face;
                        t(iz, iy, ix) = face ? static_cast<r4>(exact(iz, iy, ix)) : 0.0f;
                    }
            eik_settle3d::settle(s, t, nz, ny, nx, h, given);
            double worst = 0.0;
            for (i4 ix = 1; ix <= nx; ++ix)
                for (i4 iy = 1; iy <= ny; ++iy)
                    for (i4 iz = 1; iz <= nz; ++iz) worst = std::max(worst, std::fabs(t(iz, iy, ix) - exact(iz, iy, ix)));
            // A thousandth of a cell's time.
            EXPECT_LT(worst, 1e-3 * s0 * h) << "theta " << th << " phi " << ph;
            ++checked;
        }
    EXPECT_EQ(checked, 13 * 8);
}
