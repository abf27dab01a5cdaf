// The 3D settle keeps its working arrays from call to call on each thread
// and what depends on the slowness alone for the grid last settled: a call
// gives the same bits whatever ran before it (a grid of another size,
// another solver, another model of the same size) as on a fresh thread.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "eik_fixture.hpp"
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
