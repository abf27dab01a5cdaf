// The 2D settle keeps its working arrays from call to call on each thread
// (the solvers are serial) and what depends on the slowness alone for the
// grid last settled: a call gives the same bits whatever ran before it (a
// grid of another size, another solver, another model of the same size) as
// on a fresh thread, the march alone on another model included (the
// thread's medium then holds that model).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "eik_fixture.hpp"
#include "eik_march2d.hpp"
#include "eik_medium.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"

using kstr::Array2;
using kstr::i4;
using kstr::r4;
using eik_test::same_bits;

namespace {

// A fast layer under a slow one with a slow block across the interface:
// head waves, a body and its rim, so every path of the settle runs.
// The other model has a fast block: the same interfaces, other slownesses.
Array2<r4> model(i4 nz, i4 nx, bool other = false) {
    Array2<r4> s;
    s.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const bool block = iz > nz / 3 && iz < nz / 2 + 3 && ix > nx / 2 && ix < nx / 2 + nx / 5;
            s(iz, ix) = block ? 1.0f / (other ? 6000.0f : 1500.0f) : iz < 2 * nz / 5 ? 1.0f / 2000.0f : 1.0f / 4200.0f;
        }
    return s;
}

using Solve = std::function<void(const Array2<r4>&, Array2<r4>&, i4, i4)>;

std::vector<r4> run(const Solve& f, i4 nz, i4 nx, bool other = false) {
    const Array2<r4> s = model(nz, nx, other);
    Array2<r4> t;
    t.allocate(nz, nx);
    f(s, t, nz, nx);
    return std::vector<r4>(t.data(), t.data() + t.size());
}

}  // namespace

TEST(EikSettle2d, SameBitsWhateverRanBefore) {
    constexpr r4 h = 10.0f;
    const Solve square = [](const Array2<r4>& s, Array2<r4>& t, i4 nz, i4 nx) {
        module_eikfd2d_dir::eikfd2d_dir(s, t, 30.3f, 0.4f * (nx - 1) * h, nz, nx, h);
    };
    const Solve plane = [](const Array2<r4>& s, Array2<r4>& t, i4 nz, i4 nx) {
        module_pweikfd2d_fir::pweikfd2d_fir(s, t, 35.0f, 0.5f * (nx - 1) * h, 0.0f, nz, nx, h, h);
    };
    for (const Solve* f : {&square, &plane}) {
        std::vector<r4> fresh, fresh_other;
        std::thread([&] { fresh = run(*f, 61, 97); }).join();
        std::thread([&] { fresh_other = run(*f, 61, 97, true); }).join();
        EXPECT_FALSE(same_bits(fresh_other, fresh));
        // After a larger grid, a smaller one and the other solver.
        run(*f, 90, 130);
        run(*f, 40, 45);
        run(f == &square ? plane : square, 61, 97);
        EXPECT_TRUE(same_bits(run(*f, 61, 97), fresh));
        // After another model on a grid of the same size, and back.
        EXPECT_TRUE(same_bits(run(*f, 61, 97, true), fresh_other));
        EXPECT_TRUE(same_bits(run(*f, 61, 97), fresh));
        // After the march alone on the other model, from one node.
        {
            const Array2<r4> s = model(61, 97, true);
            Array2<r4> t;
            t.allocate(61, 97);
            t.fill(std::numeric_limits<r4>::infinity());
            t(1, 1) = 0.0f;
            eik_march2d::march(eik_medium::medium(s, 61, 97), t, h, {1, 1, 1, 1},
                               [](i4, i4, double key) { return key; });
        }
        EXPECT_TRUE(same_bits(run(*f, 61, 97), fresh));
    }
}
