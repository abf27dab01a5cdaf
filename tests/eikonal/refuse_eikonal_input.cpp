// Bad input to every eikonal solver ends the run with one message naming the
// routine, the node or argument and the value; each row is its own test with
// a 10 s limit, so a solver that loops on bad input fails too.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "module_pweikfd3d_dir.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;

namespace {

constexpr r4 kNaN = std::numeric_limits<r4>::quiet_NaN();
constexpr r4 kInf = std::numeric_limits<r4>::infinity();
constexpr r4 kS = 1.0f / 2000.0f;

// A 2D call on a 9 x 11 grid (or nz x nx) of slowness kS with node (3, 4)
// set to `bad`.
struct Grid2 {
    i4 nz, nx;
    Array2<r4> s, t;
    Grid2(i4 nz_in, i4 nx_in, r4 bad) : nz(nz_in), nx(nx_in) {
        s.allocate(nz, nx);
        s.fill(kS);
        t.allocate(nz, nx);
        if (nz >= 3 && nx >= 4) s(3, 4) = bad;
    }
};
struct Grid3 {
    i4 n = 7;
    Array3<r4> s, t;
    explicit Grid3(r4 bad) {
        s.allocate(n, n, n);
        s.fill(kS);
        t.allocate(n, n, n);
        s(3, 4, 5) = bad;
    }
};

using module_eikfd2d_dir::eikfd2d_dir;
using module_eikfd2d_fir::eikfd2d_fir;
using module_eikfd3d_dir::eikfd3d_dir;
using module_eikfd3d_fir::eikfd3d_fir;
using module_pweikfd2d_dir::pweikfd2d_dir;
using module_pweikfd2d_fir::pweikfd2d_fir;
using module_pweikfd3d_dir::pweikfd3d_dir;

// Calls of each solver on a grid with one bad slowness.
void square(r4 b) { Grid2 g(9, 11, b); eikfd2d_dir(g.s, g.t, 20.0f, 30.0f, g.nz, g.nx, 10.0f); }
void band(r4 b) { Grid2 g(9, 11, b); eikfd2d_fir(g.s, g.t, 20.0f, 30.0f, g.nz, g.nx, 10.0f, 10.0f); }
void rows(r4 b) { Grid2 g(9, 11, b); pweikfd2d_dir(g.s, g.t, 20.0f, 30.0f, 0.0f, g.nz, g.nx, 10.0f); }
void plane_band(r4 b) { Grid2 g(9, 11, b); pweikfd2d_fir(g.s, g.t, 20.0f, 30.0f, 0.0f, g.nz, g.nx, 10.0f, 10.0f); }
void cube(r4 b) { Grid3 g(b); eikfd3d_dir(g.s, g.t, 20.0f, 20.0f, 20.0f, g.n, g.n, g.n, 10.0f); }
void band3(r4 b) { Grid3 g(b); eikfd3d_fir(g.s, g.t, 20.0f, 20.0f, 20.0f, g.n, g.n, g.n, 10.0f, 2000.0f, 0.0f); }
void layers(r4 b) { Grid3 g(b); pweikfd3d_dir(g.s, g.t, 20.0f, 30.0f, 10.0f, 30.0f, 0.0f, g.n, g.n, g.n, 10.0f); }

struct Refusal {
    const char* name;
    std::function<void()> call;
    const char* fragment;
};

const Refusal kRefusals[] = {
    // Slowness that is zero, negative (the band step would be negative), not
    // a number, infinite, or so large that squared times overflow.
    {"SquareNegative", [] { square(-1e-9f); }, "eikfd2d_dir: slowness -1e-09 at node (3, 4)"},
    {"SquareZero", [] { square(0.0f); }, "eikfd2d_dir: slowness 0 at node (3, 4) must be positive"},
    {"SquareHuge", [] { square(1e20f); }, "eikfd2d_dir: slowness 1e+20 at node (3, 4) is too large"},
    {"BandNegative", [] { band(-1e-9f); }, "eikfd2d_fir: slowness -1e-09 at node (3, 4)"},
    {"BandNaN", [] { band(kNaN); }, "eikfd2d_fir: slowness nan at node (3, 4)"},
    {"BandHuge", [] { band(1e20f); }, "eikfd2d_fir: slowness 1e+20 at node (3, 4) is too large"},
    {"RowsInfinite", [] { rows(kInf); }, "pweikfd2d_dir: slowness inf at node (3, 4)"},
    {"PlaneBandNegative", [] { plane_band(-1e-9f); }, "pweikfd2d_fir: slowness -1e-09 at node (3, 4)"},
    {"PlaneBandZero", [] { plane_band(0.0f); }, "pweikfd2d_fir: slowness 0 at node (3, 4)"},
    {"CubeNegative", [] { cube(-1.0f); }, "eikfd3d_dir: slowness -1 at node (3, 4, 5)"},
    {"CubeHuge", [] { cube(1e20f); }, "eikfd3d_dir: slowness 1e+20 at node (3, 4, 5) is too large"},
    {"Band3NaN", [] { band3(kNaN); }, "eikfd3d_fir: slowness nan at node (3, 4, 5)"},
    {"LayersZero", [] { layers(0.0f); }, "pweikfd3d_dir: slowness 0 at node (3, 4, 5)"},
    // A band grid with no interior rows would leave the nodes past the box at 0.
    {"BandThinGrid", [] { Grid2 g(2, 31, kS); eikfd2d_fir(g.s, g.t, 0.0f, 150.0f, 2, 31, 10.0f, 10.0f); },
     "eikfd2d_fir: grid nz x nx = 2 x 31 needs at least 3 x 3"},
    // Plane-wave angles and reference positions must be finite, and the 3D
    // start layer may not vary faster than the slowness.
    {"RowsNaNAngle", [] { Grid2 g(9, 11, kS); pweikfd2d_dir(g.s, g.t, kNaN, 30.0f, 0.0f, 9, 11, 10.0f); },
     "pweikfd2d_dir: angle theta = nan"},
    {"RowsInfiniteReference", [] { Grid2 g(9, 11, kS); pweikfd2d_dir(g.s, g.t, 20.0f, kInf, 0.0f, 9, 11, 10.0f); },
     "pweikfd2d_dir: reference position xref = inf"},
    {"PlaneBandNaNAngle",
     [] { Grid2 g(9, 11, kS); pweikfd2d_fir(g.s, g.t, kNaN, 30.0f, 0.0f, 9, 11, 10.0f, 10.0f); },
     "pweikfd2d_fir: angle theta_x = nan"},
    // 2D plane-wave angles of 90 degrees or more (120 would act as 60).
    {"RowsAngle120", [] { Grid2 g(9, 11, kS); pweikfd2d_dir(g.s, g.t, 120.0f, 30.0f, 0.0f, 9, 11, 10.0f); },
     "pweikfd2d_dir: angle theta = 120 must lie strictly between -90 and 90 degrees"},
    {"RowsAngleMinus90", [] { Grid2 g(9, 11, kS); pweikfd2d_dir(g.s, g.t, -90.0f, 30.0f, 0.0f, 9, 11, 10.0f); },
     "pweikfd2d_dir: angle theta = -90 must lie"},
    {"PlaneBandAngle90",
     [] { Grid2 g(9, 11, kS); pweikfd2d_fir(g.s, g.t, 90.0f, 30.0f, 0.0f, 9, 11, 10.0f, 10.0f); },
     "pweikfd2d_fir: angle theta_x = 90 must lie strictly between -90 and 90 degrees"},
    {"LayersNaNAngle",
     [] { Grid3 g(kS); pweikfd3d_dir(g.s, g.t, 20.0f, 30.0f, kNaN, 30.0f, 0.0f, 7, 7, 7, 10.0f); },
     "pweikfd3d_dir: angle ang_y = nan"},
    {"LayersNaNReference",
     [] { Grid3 g(kS); pweikfd3d_dir(g.s, g.t, 20.0f, kNaN, 10.0f, 30.0f, 0.0f, 7, 7, 7, 10.0f); },
     "pweikfd3d_dir: reference position x0 = nan"},
    {"LayersBeyondGrazing",
     [] { Grid3 g(kS); pweikfd3d_dir(g.s, g.t, 60.0f, 30.0f, 60.0f, 30.0f, 0.0f, 7, 7, 7, 10.0f); },
     "pweikfd3d_dir: angles ang_x = 60, ang_y = 60 give sin^2 sum 1.5 above 1"},
};

// Test names show the row's name, not its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class EikonalRefusal : public ::testing::TestWithParam<Refusal> {};

}  // namespace

TEST_P(EikonalRefusal, EndsWithMessage) {
    kstr_test::expect_fatal_naming(GetParam().call, GetParam().fragment, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EikonalRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Squared sines that sum to exactly 1 (30 and 60 degrees) are the grazing
// wave: accepted, with finite times.
TEST(EikonalRefusal, GrazingLayerAngleIsAccepted) {
    Grid3 g(kS);
    pweikfd3d_dir(g.s, g.t, 30.0f, 30.0f, 60.0f, 30.0f, 0.0f, 7, 7, 7, 10.0f);
    for (r4 v : g.t) EXPECT_TRUE(std::isfinite(v));
}
