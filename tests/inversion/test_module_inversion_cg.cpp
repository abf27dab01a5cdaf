// Conjugate-gradient directions and step lengths: nonlinear CG with the
// analytic step minimises a quadratic in as many steps as it has distinct
// eigenvalues; the restart, steepest-descent and switch rules; the trial and
// parabolic steps against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "module_inversion.hpp"
#include "test_support.hpp"

namespace inv = module_inversion;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;
using kstr::r8;

namespace {

Array2<r4> grid2(std::initializer_list<double> v) {
    Array2<r4> a;
    a.allocate(3, 2);
    kstr::i8 k = 0;
    for (double x : v) a.data()[k++] = static_cast<r4>(x);
    return a;
}

void reset_state() { inv::a = inv::b = inv::beta = 0.0; }

}  // namespace

// f = 1/2 m^T A m - b^T m, A diagonal with six distinct eigenvalues on a (3,2)
// grid: g = A m - b, d from gradient_2d, alpha = (g.d)/(d^T A d), m -= alpha d.
TEST(ConjugateGradient, QuadraticReachesMinimumInSixSteps) {
    const Array2<r4> A = grid2({1.0, 2.0, 3.5, 5.0, 7.0, 9.0});
    const Array2<r4> rhs = grid2({1.0, -2.0, 0.5, 3.0, -1.5, 2.0});
    for (const char* formula : {"Fletcher-Reeves", "Polak-Rebiere"}) {
        reset_state();
        Array2<r4> m = grid2({0, 0, 0, 0, 0, 0}), g = grid2({0, 0, 0, 0, 0, 0});
        Array2<r4> g_old = g.clone(), d = g.clone(), d_old = g.clone();
        for (i4 iter = 1; iter <= 6; ++iter) {
            for (kstr::i8 i = 0; i < 6; ++i) g.data()[i] = A.data()[i] * m.data()[i] - rhs.data()[i];
            inv::gradient_2d("CG", formula, false, iter, g_old, g, g, d_old, d);
            r8 denom = 0.0, alpha = 0.0;
            for (kstr::i8 i = 0; i < 6; ++i)
                denom += static_cast<r8>(d.data()[i]) * A.data()[i] * d.data()[i];
            inv::step_length_2d("CG", false, g, g, d, denom, alpha);
            for (kstr::i8 i = 0; i < 6; ++i) m.data()[i] -= static_cast<r4>(alpha * d.data()[i]);
            g_old = g.clone();
            d_old = d.clone();
        }
        for (kstr::i8 i = 0; i < 6; ++i)
            EXPECT_NEAR(m.data()[i], rhs.data()[i] / A.data()[i], 1e-4) << formula << " element " << i + 1;
    }
}

// The same iteration on two grids (the paired model) and on a 3D grid.
TEST(ConjugateGradient, PairedAndThreeDimensionalFormsMatchTheSingleGrid) {
    const Array2<r4> g_old = grid2({1, 2, 3, 4, 5, 6}), g = grid2({0.5, -1, 2, 0.25, 3, -2});
    const Array2<r4> pg = grid2({1, 1, 2, 2, 3, 3}), d_old = grid2({-1, 0.5, 1, 2, -2, 1});
    Array2<r4> d = grid2({0, 0, 0, 0, 0, 0}), d1 = d.clone(), d2 = d.clone();
    for (const char* formula : {"Fletcher-Reeves", "Polak-Rebiere"}) {
        for (bool pre : {false, true}) {
            inv::gradient_2d("CG", formula, pre, 2, g_old, g, pg, d_old, d);
            const r8 beta1 = inv::beta;
            inv::gradient_lsmf_2d("CG", formula, pre, 2, g_old, g_old, g, g, pg, pg, d_old, d_old, d1, d2);
            EXPECT_NEAR(inv::beta, beta1, 1e-6 * std::fabs(beta1)) << formula;  // 2a/2b
            Array3<r4> g3o, g3, p3, o3, d3;
            for (Array3<r4>* x : {&g3o, &g3, &p3, &o3, &d3}) x->allocate(3, 1, 2);
            for (kstr::i8 i = 0; i < 6; ++i) {
                g3o.data()[i] = g_old.data()[i];
                g3.data()[i] = g.data()[i];
                p3.data()[i] = pg.data()[i];
                o3.data()[i] = d_old.data()[i];
            }
            inv::gradient_3d("CG", formula, pre, 2, g3o, g3, p3, o3, d3);
            EXPECT_EQ(inv::beta, beta1);
            for (kstr::i8 i = 0; i < 6; ++i) {
                EXPECT_FLOAT_EQ(d1.data()[i], d.data()[i]);
                EXPECT_FLOAT_EQ(d2.data()[i], d.data()[i]);
                EXPECT_EQ(d3.data()[i], d.data()[i]);
            }
        }
    }
}

// Hand-computed updates: FR with preconditioning divides sum g*pg by sum
// g_old^2; PR with g = g_old gives beta 0 and d = h.
TEST(ConjugateGradient, FormulaCases) {
    const Array2<r4> g_old = grid2({1, 1, 1, 1, 1, 1}), g = grid2({1, 2, 0, 0, 0, 1});
    const Array2<r4> pg = grid2({2, 2, 2, 2, 2, 2}), d_old = grid2({1, 0, 0, 0, 0, -1});
    Array2<r4> d = grid2({9, 9, 9, 9, 9, 9});
    struct Case { const char* formula; bool pre; double beta; };
    const Case cases[] = {
        {"Fletcher-Reeves", false, 6.0 / 6.0},   // 1+4+1 over 6
        {"Fletcher-Reeves", true, 8.0 / 6.0},    // 2*(1+2+1) over 6, not over sum pg^2
        {"Polak-Rebiere", false, (0.0 + 2.0 + 0.0) / 6.0},  // g.(g - g_old) = 0+2+0+0+0+0
        {"Polak-Rebiere  ", true, (0.0 + 2 - 2 - 2 - 2 + 0) / 6.0},
    };
    for (const Case& c : cases) {
        inv::gradient_2d("CG  ", c.formula, c.pre, 3, g_old, g, pg, d_old, d);
        EXPECT_NEAR(inv::beta, c.beta, 1e-7) << c.formula << " precond " << c.pre;
        EXPECT_DOUBLE_EQ(inv::b, 6.0);
        const Array2<r4>& h = c.pre ? pg : g;
        for (kstr::i8 i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(d.data()[i], static_cast<r4>(h.data()[i] + c.beta * d_old.data()[i]));
    }
    inv::gradient_2d("CG", "Polak-Rebiere", false, 2, g, g, pg, d_old, d);
    EXPECT_EQ(inv::beta, 0.0);
    for (kstr::i8 i = 0; i < 6; ++i) EXPECT_EQ(d.data()[i], g.data()[i]);
}

// Restart and steepest descent copy h and leave the state; other method names
// change nothing; an unknown formula is refused.
TEST(ConjugateGradient, RestartSteepestDescentAndSwitches) {
    const Array2<r4> g_old = grid2({1, 1, 1, 1, 1, 1}), g = grid2({1, 2, 3, 4, 5, 6});
    const Array2<r4> pg = grid2({6, 5, 4, 3, 2, 1}), d_old = grid2({1, 1, 1, 1, 1, 1});
    inv::a = 11.0; inv::b = 12.0; inv::beta = 13.0;
    struct Case { const char* inv_type; i4 iter; bool pre; const Array2<r4>* expect; };
    const Case cases[] = {{"CG", 1, false, &g}, {"CG", 1, true, &pg}, {"SD", 4, false, &g}, {"SD ", 4, true, &pg}};
    for (const Case& c : cases) {
        Array2<r4> d = grid2({0, 0, 0, 0, 0, 0});
        inv::gradient_2d(c.inv_type, "Fletcher-Reeves", c.pre, c.iter, g_old, g, pg, d_old, d);
        for (kstr::i8 i = 0; i < 6; ++i) EXPECT_EQ(d.data()[i], c.expect->data()[i]) << c.inv_type;
    }
    EXPECT_EQ(inv::a, 11.0); EXPECT_EQ(inv::b, 12.0); EXPECT_EQ(inv::beta, 13.0);
    for (const char* other : {"cg", "sd", "LBFGS"}) {
        Array2<r4> d = grid2({7, 7, 7, 7, 7, 7});
        inv::gradient_2d(other, "Fletcher-Reeves", false, 2, g_old, g, pg, d_old, d);
        for (kstr::i8 i = 0; i < 6; ++i) EXPECT_EQ(d.data()[i], 7.0f) << other;
    }
    Array2<r4> d = grid2({0, 0, 0, 0, 0, 0});
    kstr_test::expect_fatal_naming([&] { inv::gradient_2d("CG", "fletcher-reeves", false, 2, g_old, g, pg, d_old, d); },
                                   "fletcher-reeves", "unknown formula");
    Array2<r4> wrong;
    wrong.allocate(2, 3);
    kstr_test::expect_fatal_naming([&] { inv::gradient_2d("SD", "", false, 1, g_old, g, pg, d_old, wrong); },
                                   "gradient_2d", "shape");
}

TEST(StepLength, AnalyticBranches) {
    const Array2<r4> g = grid2({1, 2, 0, 0, 0, 1}), pg = grid2({2, 2, 2, 2, 2, 2});
    const Array2<r4> d = grid2({1, -1, 5, 5, 5, 3});
    struct Case { const char* inv_type; bool pre; double a; };
    const Case cases[] = {{"CG", false, 2.0}, {"CG ", true, 2.0}, {"SD", false, 6.0},
                          {"SD", true, 8.0},  {"other", false, 6.0}, {"other", true, 8.0}};
    for (const Case& c : cases) {
        r8 alpha = 0.0;
        inv::step_length_2d(c.inv_type, c.pre, g, pg, d, 4.0, alpha);
        EXPECT_EQ(inv::a, c.a) << c.inv_type;
        EXPECT_EQ(alpha, c.a / 4.0) << c.inv_type;
        inv::step_length_lsmf_2d(c.inv_type, c.pre, g, g, pg, pg, d, d, 4.0, alpha);
        EXPECT_EQ(alpha, 2.0 * c.a / 4.0) << c.inv_type;
        Array3<r4> g3, p3, d3;
        for (Array3<r4>* x : {&g3, &p3, &d3}) x->allocate(2, 3, 1);
        for (kstr::i8 i = 0; i < 6; ++i) {
            g3.data()[i] = g.data()[i];
            p3.data()[i] = pg.data()[i];
            d3.data()[i] = d.data()[i];
        }
        inv::step_length_3d(c.inv_type, c.pre, g3, p3, d3, -2.0, alpha);
        EXPECT_EQ(inv::a, c.a) << c.inv_type;
        EXPECT_EQ(alpha, -c.a / 2.0) << c.inv_type;
    }
}

TEST(StepLength, TrialAndParabolicSteps) {
    // Largest |m| 200 (a negative extreme), frac 0.1, largest |d| 4: step 5.
    const Array2<r4> m = grid2({10, -200, 3, 0, 150, 1}), d = grid2({1, 2, -4, 3, 0, 1});
    r8 alpha = 0.0;
    inv::trial_steplength2d(m, d, 0.1f, alpha);
    EXPECT_NEAR(alpha, 5.0, 1e-6);
    Array3<r4> m3, d3;
    m3.allocate(1, 3, 2);
    d3.allocate(1, 3, 2);
    for (kstr::i8 i = 0; i < 6; ++i) { m3.data()[i] = m.data()[i]; d3.data()[i] = d.data()[i]; }
    inv::trial_steplength3d(m3, d3, 0.1f, alpha);
    EXPECT_NEAR(alpha, 5.0, 1e-6);

    // g2 = 2 (g = (1, 1, 0...)), alpha1 = 1, f0 = 1, f1 = 4: c = 1, alpha = -1.
    const Array2<r4> g = grid2({1, 1, 0, 0, 0, 0});
    inv::a = 3.0;
    inv::numerical_steplength2d(1.0, 1.0, 4.0, g, alpha);
    EXPECT_EQ(alpha, -1.0);
    EXPECT_EQ(inv::a, 3.0);
    // An exact parabola f(x) = f0 + g2 x + c x^2 sampled at alpha1: its vertex.
    const double f0 = 2.5, g2 = 2.0, c = 0.8, alpha1 = 0.7;
    Array3<r4> g3;
    g3.allocate(2, 1, 1);
    g3(1, 1, 1) = 1.0f; g3(2, 1, 1) = -1.0f;
    inv::numerical_steplength3d(alpha1, f0, f0 + g2 * alpha1 + c * alpha1 * alpha1, g3, alpha);
    EXPECT_NEAR(alpha, -g2 / (2.0 * c), 1e-12);
    // f1 on the straight line: c = 0 and an infinite step.
    inv::numerical_steplength2d(1.0, 1.0, 3.0, g, alpha);
    EXPECT_TRUE(std::isinf(alpha));
}
