// Where a source (or a plane wave's start row or layer) may lie: one rule for
// every solver.  Along an axis of 13 nodes of step 10 m (a 120 m box) a
// position is accepted when its nearest node, halves away from zero, is a
// node of the grid: -4.9 and 124.9 m are, -5 and 125 m (halves) and beyond are
// not.  An accepted source gives the straight-ray times of a constant medium
// at its box nodes, every node a finite time near the exact distance; a
// refused one ends the run naming the solver and the axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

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
using kstr::r8;

namespace {

constexpr i4 kN = 13;
constexpr r4 kH = 10.0f;
constexpr r8 kV = 2000.0;
constexpr r4 kS = static_cast<r4>(1.0 / kV);
constexpr r4 kMid = 60.0f;

// One solver: its name, its dimension, whether it starts a plane wave (then
// only the depth axis is a position), and a call on a constant grid with the
// position p = (z, y, x) (y unused in 2D).
struct Solver {
    const char* name;
    int dim;
    bool plane;
    std::function<void(const std::vector<r4>& s, std::vector<r4>& t, const r4 (&p)[3])> call;
};

using View2 = kstr::View<r4, 2>;
using View3 = kstr::View<r4, 3>;
View2 v2(std::vector<r4>& a) { return View2(a.data(), {kN, kN}); }
View3 v3(std::vector<r4>& a) { return View3(a.data(), {kN, kN, kN}); }
kstr::View<const r4, 2> c2(const std::vector<r4>& a) { return kstr::View<const r4, 2>(a.data(), {kN, kN}); }
kstr::View<const r4, 3> c3(const std::vector<r4>& a) { return kstr::View<const r4, 3>(a.data(), {kN, kN, kN}); }

const std::vector<Solver>& solvers() {
    static const std::vector<Solver> all = {
        {"eikfd2d_dir", 2, false,
         [](auto& s, auto& t, auto& p) { module_eikfd2d_dir::eikfd2d_dir(c2(s), v2(t), p[0], p[2], kN, kN, kH); }},
        {"eikfd2d_fir", 2, false,
         [](auto& s, auto& t, auto& p) { module_eikfd2d_fir::eikfd2d_fir(c2(s), v2(t), p[0], p[2], kN, kN, kH, kH); }},
        {"pweikfd2d_dir", 2, true,
         [](auto& s, auto& t, auto& p) { module_pweikfd2d_dir::pweikfd2d_dir(c2(s), v2(t), 0.0f, 0.0f, p[0], kN, kN, kH); }},
        {"pweikfd2d_fir", 2, true,
         [](auto& s, auto& t, auto& p) {
             module_pweikfd2d_fir::pweikfd2d_fir(c2(s), v2(t), 0.0f, 0.0f, p[0], kN, kN, kH, kH);
         }},
        {"eikfd3d_dir", 3, false,
         [](auto& s, auto& t, auto& p) {
             module_eikfd3d_dir::eikfd3d_dir(c3(s), v3(t), p[0], p[1], p[2], kN, kN, kN, kH);
         }},
        {"eikfd3d_fir", 3, false,
         [](auto& s, auto& t, auto& p) {
             module_eikfd3d_fir::eikfd3d_fir(c3(s), v3(t), p[0], p[1], p[2], kN, kN, kN, kH, static_cast<r4>(kV), 0.0f);
         }},
        {"pweikfd3d_dir", 3, true,
         [](auto& s, auto& t, auto& p) {
             module_pweikfd3d_dir::pweikfd3d_dir(c3(s), v3(t), 0.0f, 0.0f, 0.0f, 0.0f, p[0], kN, kN, kN, kH);
         }},
    };
    return all;
}

// Positions along one axis and whether the rule accepts them.
struct Position {
    r4 at;
    bool inside;
};
const Position kPositions[] = {
    {0.0f, true},    {120.0f, true},  {-4.9f, true},  {124.9f, true},  {63.0f, true},
    {-5.0f, false},  {125.0f, false}, {-5.1f, false}, {125.1f, false}, {-30.0f, false},
    {300.0f, false}, {std::numeric_limits<r4>::quiet_NaN(), false},
};

// The axis as the refusal names it.
std::string axis_name(const Solver& sv, int a) {
    if (sv.plane) return std::string("start depth ") + (std::string(sv.name) == "pweikfd2d_fir" ? "zp" : "z0");
    const char* names[3] = {"source depth zs", "source position ys", "source position xs"};
    return names[a];
}

// Every solver at every position along each axis the rule reads (the depth
// alone for a plane wave) on the slowness make(sv) gives: a position the
// rule refuses must be refused naming the axis; an accepted one is handed
// to check(sv, p, t, label) with the solver's times.
template <class Make, class Check>
void each_position(Make make, Check check) {
    for (const Solver& sv : solvers()) {
        const std::vector<r4> s = make(sv);
        std::vector<int> axes = {0};
        if (!sv.plane) axes = sv.dim == 2 ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
        for (const int a : axes)
            for (const Position& pos : kPositions) {
                r4 p[3] = {kMid, kMid, kMid};
                p[a] = pos.at;
                std::vector<r4> t(s.size(), -1.0f);
                const std::string label = std::string(sv.name) + " " + axis_name(sv, a) + " = " + std::to_string(pos.at);
                if (!pos.inside) {
                    kstr_test::expect_fatal_naming([&] { sv.call(s, t, p); },
                                                   std::string(sv.name) + ": " + axis_name(sv, a) + " = ", label);
                    continue;
                }
                sv.call(s, t, p);
                check(sv, p, t, label);
            }
    }
}

std::size_t cells_of(const Solver& sv) { return sv.dim == 2 ? kN * kN : kN * kN * kN; }

}  // namespace

TEST(EikonalSourceRule, EverySolverTakesTheSamePositions) {
    each_position([](const Solver& sv) { return std::vector<r4>(cells_of(sv), kS); },
                  [](const Solver& sv, const r4 (&p)[3], const std::vector<r4>& t, const std::string& label) {
                      // Every node against the exact time of the constant
                      // medium: the distance from the source (or the start
                      // depth) times s.
                      r8 worst = 0.0, at_nearest = 0.0, dist_nearest = 1e30;
                      for (std::size_t k = 0; k < t.size(); ++k) {
                          const i4 iz = static_cast<i4>(k % kN), iy = sv.dim == 3 ? static_cast<i4>(k / kN % kN) : 0;
                          const i4 ix = static_cast<i4>(sv.dim == 3 ? k / (kN * kN) : k / kN);
                          const r8 dz = iz * r8(kH) - p[0], dy = iy * r8(kH) - p[1], dx = ix * r8(kH) - p[2];
                          const r8 d =
                              sv.plane ? std::fabs(dz) : std::sqrt(dz * dz + (sv.dim == 3 ? dy * dy : 0.0) + dx * dx);
                          ASSERT_TRUE(std::isfinite(t[k])) << label << ": node " << k;
                          worst = std::max(worst, std::fabs(t[k] - d * kS) / (kH * kS));
                          if (d < dist_nearest) { dist_nearest = d; at_nearest = t[k]; }
                      }
                      // The plane waves start on the start depth's nearest
                      // row, so their times are off by the rounding of the
                      // position.
                      if (!sv.plane) {
                          EXPECT_NEAR(at_nearest, dist_nearest * kS, 1e-6 * kH * kS) << label << ": nearest node";
                      }
                      EXPECT_LE(worst, sv.plane ? 0.5 + 1e-4 : 0.5) << label << ": largest error, in cells";
                  });
}

// The same positions on a grid with an interface (a faster layer from 65 m
// down), where every solver hands its start nodes to a settle: the accepted
// ones give finite, nonnegative times, the source's nearest node among the
// earliest; the refused ones are refused as on a smooth grid.
TEST(EikonalSourceRule, TheRuleHoldsOnAContrastedGrid) {
    each_position(
        [](const Solver& sv) {
            std::vector<r4> s(cells_of(sv), kS);
            for (std::size_t k = 0; k < s.size(); ++k)
                if (static_cast<i4>(k % kN) * kH > 65.0f) s[k] = kS / 1.5f;
            return s;
        },
        [](const Solver&, const r4 (&)[3], const std::vector<r4>& t, const std::string& label) {
            r4 lo = t[0];
            for (std::size_t k = 0; k < t.size(); ++k) {
                ASSERT_TRUE(std::isfinite(t[k]) && t[k] >= 0.0f) << label << ": node " << k << " time " << t[k];
                lo = std::min(lo, t[k]);
            }
            EXPECT_LE(lo, 0.5f * kH * kS) << label << ": earliest time";
        });
}
