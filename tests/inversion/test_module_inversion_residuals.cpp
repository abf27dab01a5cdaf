// Residuals and adjoint sources on small gathers of Ricker wavelets: identical
// gathers give zero residuals, a delay of 5 samples gives the shift -5 dt with
// the residual's sign, the least-squares residual is the derivative of its
// misfit, the lag-window weights follow their closed forms, and samples that
// are not finite are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "hilbfft.hpp"
#include "module_inversion.hpp"
#include "test_support.hpp"

namespace inv = module_inversion;
using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::r4;

namespace {

constexpr i4 kNt = 128, kNg = 4;
constexpr r4 kDt = 0.004f;

double ricker(double t, double f) {
    const double a = M_PI * f * t;
    return (1.0 - 2.0 * a * a) * std::exp(-a * a);
}

// Trace g: a 25 Hz Ricker peaking at sample 40 + 6 g + delay, amplitude 1 + g/2.
Array2<r4> gather(int delay, i4 nt = kNt, i4 ng = kNg) {
    Array2<r4> d;
    d.allocate(nt, ng);
    for (i4 g = 1; g <= ng; ++g)
        for (i4 k = 1; k <= nt; ++k)
            d(k, g) = static_cast<r4>((1.0 + 0.5 * g) * ricker((k - (40 + 6 * g + delay)) * kDt, 25.0));
    return d;
}

Array2<r4> gathered(i4 nt, i4 ng, r4 v) {
    Array2<r4> a;
    a.allocate(nt, ng);
    a.fill(v);
    return a;
}

double max_abs(const Array2<r4>& a) {
    double m = 0;
    for (r4 v : a) m = std::max(m, std::fabs(static_cast<double>(v)));
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------
TEST(Residuals, IdenticalGathersGiveZeroResiduals) {
    const r4 f1 = 5, f2 = 10, f3 = 40, f4 = 60;
    const struct { const char* name; std::function<void(Array2<r4>&, Array2<r4>&, Array2<r4>&, Array1<r4>&)> run; }
        rows[] = {
            {"res_fwi_trand", [](auto& a, auto& b, auto& r, auto& m) { inv::res_fwi_trand(a, b, kNt, kNg, r, m); }},
            {"res_fwi_trand_ms",
             [&](auto& a, auto& b, auto& r, auto& m) { inv::res_fwi_trand_ms(a, b, kNt, kNg, r, m, kDt, f1, f2, f3, f4); }},
            {"data_res_wt 1", [](auto& a, auto& b, auto& r, auto& m) { inv::data_res_wt(a, b, kNt, kNg, 20, kDt, r, m, 1); }},
            {"data_res_wt 2", [](auto& a, auto& b, auto& r, auto& m) { inv::data_res_wt(a, b, kNt, kNg, 20, kDt, r, m, 2); }},
            {"data_res_wt_multioffset 1",
             [](auto& a, auto& b, auto& r, auto& m) {
                 Array1<r4> sx, gx;
                 sx.allocate(1);
                 gx.allocate(kNg);
                 inv::data_res_wt_multioffset(a, b, kNt, kNg, 20, kDt, r, m, 1, 1, sx, gx, 10.0f);
             }},
            {"data_res_wt_hilb",
             [](auto& a, auto& b, auto& r, auto& m) {
                 Array2<r4> env;
                 inv::data_res_wt_hilb(a, b, kNt, kNg, 20, kDt, r, m, env);
             }},
            {"data_res_wt_eik",
             [](auto&, auto& b, auto& r, auto& m) {
                 Array1<r4> tt;
                 tt.allocate(kNg);
                 for (i4 g = 1; g <= kNg; ++g) tt(g) = (40 + 6 * g) * kDt;
                 inv::data_res_wt_eik(tt, tt, b, kNt, kNg, 20, kDt, r, m);
             }},
            {"data_res_fti", [](auto& a, auto& b, auto& r, auto& m) { inv::data_res_fti(a, b, kNt, kNg, 20, kDt, 0.0f, r, m); }},
            {"data_res_brindel",
             [&](auto& a, auto& b, auto& r, auto& m) {
                 Array1<r4> mf;
                 inv::data_res_brindel(a, b, kNt, kNg, kDt, r, mf, 2, f1, f2, f3, f4);
                 for (i4 g = 1; g <= kNg; ++g) m(g) = mf(g);
             }},
        };
    for (const auto& row : rows) {
        Array2<r4> a = gather(0), b = gather(0), res = gathered(kNt, kNg, 7.0f);
        Array1<r4> m;
        m.allocate(kNg);
        m.fill(7.0f);
        row.run(a, b, res, m);
        EXPECT_LT(max_abs(res), 1e-6) << row.name;
        for (i4 g = 1; g <= kNg; ++g) EXPECT_NEAR(m(g), 0.0f, 1e-6) << row.name << " trace " << g;
    }
}

TEST(Residuals, DelayOfFiveSamplesGivesMinusFiveDt) {
    for (i4 mode : {1, 2}) {
        Array2<r4> d1 = gather(0), d2 = gather(5), res = gathered(kNt, kNg, 0);
        Array1<r4> shift;
        shift.allocate(kNg);
        inv::data_res_wt(d1, d2, kNt, kNg, 20, kDt, res, shift, mode);
        for (i4 g = 1; g <= kNg; ++g) {
            EXPECT_FLOAT_EQ(shift(g), -5 * kDt) << "mode " << mode;
            // d2 moved 5 samples earlier is the prepared d1: res = -5 dt * d/dt d1.
            for (i4 i = 1; i <= kNt - 6; ++i)
                EXPECT_NEAR(res(i, g), -5.0f * (d1(i + 1, g) - d1(i, g)), 1e-5) << "mode " << mode << " " << i;
        }
    }
    {
        Array2<r4> d1 = gather(0), d2 = gather(5), res = gathered(kNt, kNg, 0), env;
        Array1<r4> shift;
        shift.allocate(kNg);
        inv::data_res_wt_hilb(d1, d2, kNt, kNg, 20, kDt, res, shift, env);
        for (i4 g = 1; g <= kNg; ++g) {
            EXPECT_FLOAT_EQ(shift(g), -5 * kDt);
            for (i4 i = 1; i <= kNt - 6; ++i) EXPECT_NEAR(res(i, g), -5 * kDt * d1(i, g), 1e-6) << i;
        }
        // env holds the envelopes of the prepared d1.
        Array1<r4> e;
        e.allocate(kNt);
        for (i4 k = 1; k <= kNt; ++k) e(k) = d1(k, 2);
        hilbfft(e, kNt, true);
        for (i4 k = 1; k <= kNt; ++k) EXPECT_EQ(env(k, 2), e(k));
    }
    for (i4 mode : {1, 2}) {
        Array2<r4> d1 = gather(0), d2 = gather(5), res = gathered(kNt, kNg, 0);
        Array1<r4> shift, sx, gx;
        shift.allocate(kNg);
        sx.allocate(2);
        gx.allocate(kNg);
        sx(2) = 100.0f;
        for (i4 g = 1; g <= kNg; ++g) gx(g) = 100.0f + 20.0f * (g - 1);   // offsets 0, 20, 40, 60
        inv::data_res_wt_multioffset(d1, d2, kNt, kNg, 20, kDt, res, shift, mode, 2, sx, gx, 40.0f);
        for (i4 g = 1; g <= 3; ++g) {
            EXPECT_FLOAT_EQ(shift(g), -5 * kDt) << "mode " << mode;
            for (i4 i = 1; i <= kNt - 6; ++i)   // opposite sign to data_res_wt
                EXPECT_NEAR(res(i, g), 5.0f * (d1(i + 1, g) - d1(i, g)), 1e-5) << "mode " << mode << " " << i;
        }
        // Offset 60 > 40: zeroed in both gathers, a zero residual.
        for (i4 i = 1; i <= kNt; ++i) {
            EXPECT_EQ(d1(i, 4), 0.0f);
            EXPECT_EQ(d2(i, 4), 0.0f);
            EXPECT_EQ(res(i, 4), 0.0f);
        }
    }
}

TEST(Residuals, PickedShiftEdgeCases) {
    // Traveltimes 0.006 s apart at dt 0.004: floor(-1.5) = -2.
    Array2<r4> d = gather(0), res = gathered(kNt, kNg, 0);
    Array1<r4> tt1, tt2, shift;
    tt1.allocate(kNg);
    tt2.allocate(kNg);
    shift.allocate(kNg);
    for (i4 g = 1; g <= kNg; ++g) { tt2(g) = (40 + 6 * g) * kDt; tt1(g) = tt2(g) - 0.006f; }
    inv::data_res_wt_eik(tt1, tt2, d, kNt, kNg, 20, kDt, res, shift);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_FLOAT_EQ(shift(g), -2 * kDt);

    // Mode 2: an all-zero trace of d1 picks 0 against a pick at 40.
    Array2<r4> d1 = gathered(64, 1, 0.0f), d2 = gathered(64, 1, 0.0f), r = gathered(64, 1, 0);
    Array1<r4> s;
    s.allocate(1);
    d2(40, 1) = 1.0f;
    inv::data_res_wt(d1, d2, 64, 1, 10, kDt, r, s, 2);
    EXPECT_FLOAT_EQ(s(1), -40 * kDt);

    // Any other mode prepares the gathers and writes nothing.
    Array2<r4> a = gather(0), b = gather(3), rr = gathered(kNt, kNg, 7.0f);
    Array1<r4> ss;
    ss.allocate(kNg);
    ss.fill(7.0f);
    inv::data_res_wt(a, b, kNt, kNg, 20, kDt, rr, ss, 3);
    EXPECT_EQ(max_abs(rr), 7.0);
    EXPECT_EQ(ss(1), 7.0f);
    for (i4 g = 1; g <= kNg; ++g) {
        r4 mx = a(1, g);
        for (i4 k = 2; k <= kNt; ++k) mx = std::max(mx, a(k, g));
        EXPECT_NEAR(mx, 1.0f, 1e-6);   // windowed and normalised again
    }

    // An all-zero pair in the envelope lag gives the first lag, -(nt-1).
    Array2<r4> z1 = gathered(64, 1, 0.0f), z2 = gathered(64, 1, 0.0f), zr = gathered(64, 1, 0), env;
    inv::data_res_wt_hilb(z1, z2, 64, 1, 10, kDt, zr, s, env);
    EXPECT_FLOAT_EQ(s(1), -63 * kDt);
    EXPECT_EQ(max_abs(zr), 0.0);
}

TEST(Residuals, LeastSquaresResidualIsHalfTheMisfitDerivative) {
    Array2<r4> d1 = gather(0), d2 = gather(3), res = gathered(kNt, kNg, 0);
    Array1<r4> m;
    m.allocate(kNg);
    inv::res_fwi_trand(d1, d2, kNt, kNg, res, m);
    for (const auto& [k, g] : {std::pair{48, 1}, std::pair{52, 2}, std::pair{60, 3}, std::pair{66, 4}}) {
        const r4 h = 1e-2f;
        auto misfit_at = [&](r4 v) {
            Array2<r4> p = d2.clone(), r = gathered(kNt, kNg, 0);
            Array1<r4> mm;
            mm.allocate(kNg);
            p(k, g) = v;
            inv::res_fwi_trand(d1, p, kNt, kNg, r, mm);
            return static_cast<double>(mm(g));
        };
        const double fd = (misfit_at(d2(k, g) + h) - misfit_at(d2(k, g) - h)) / (2.0 * h);
        EXPECT_NEAR(2.0 * res(k, g), fd, 1e-2 * std::fabs(fd)) << "sample " << k << " trace " << g;
    }
    Array2<r4> p = gather(0), q = gather(0);
    for (r4& v : q) v += 1.0f;
    inv::res_fwi_trand(p, q, kNt, kNg, res, m);
    for (r4 v : res) EXPECT_NEAR(v, 1.0f, 1e-6);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_NEAR(m(g), kNt, 1e-3);
}

TEST(Residuals, MultiscaleRemovesTraceScalesAndNeedsThirtyTwoSamples) {
    Array2<r4> d1 = gather(0), d2 = gather(0), res = gathered(kNt, kNg, 0);
    for (i4 g = 1; g <= kNg; ++g)
        for (i4 k = 1; k <= kNt; ++k) d2(k, g) *= 0.3f * g;
    Array1<r4> m;
    m.allocate(kNg);
    inv::res_fwi_trand_ms(d1, d2, kNt, kNg, res, m, kDt, 5, 10, 40, 60);
    EXPECT_LT(max_abs(res), 1e-6);
    // A delay is not removed.
    Array2<r4> e1 = gather(0), e2 = gather(4);
    inv::res_fwi_trand_ms(e1, e2, kNt, kNg, res, m, kDt, 5, 10, 40, 60);
    EXPECT_GT(m(1), 1e-3);
    Array2<r4> s1 = gathered(31, 1, 1.0f), s2 = gathered(31, 1, 1.0f), sr = gathered(31, 1, 0);
    Array1<r4> sm;
    sm.allocate(1);
    kstr_test::expect_fatal_naming([&] { inv::res_fwi_trand_ms(s1, s2, 31, 1, sr, sm, kDt, 5, 10, 40, 60); },
                                   "Samples Too Small, Check Time Samples...");
    Array1<r4> bm;
    kstr_test::expect_fatal_naming([&] { inv::data_res_brindel(s1, s2, 31, 1, kDt, sr, bm, 1, 5, 10, 40, 60); },
                                   "Samples Too Small, Check Time Samples...");
}

TEST(Residuals, CorrelationWeightedShiftedDerivatives) {
    // nlag = 0: the one lag L = 0 gives nothing.
    Array2<r4> a = gather(0), b = gather(2), res = gathered(kNt, kNg, 7), m1 = gathered(kNt, kNg, 0);
    Array1<r4> m;
    m.allocate(kNg);
    inv::data_res_fti_new(a, b, kNt, kNg, 20, kDt, 0, res, m);
    EXPECT_EQ(max_abs(res), 0.0);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_EQ(m(g), 0.0f);
    // Identical traces: the misfit terms of L and -L cancel, the residual does not.
    Array2<r4> c = gather(0), d = gather(0);
    inv::data_res_fti_new(c, d, kNt, kNg, 20, kDt, 3, res, m);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_NEAR(m(g), 0.0f, 1e-6);
    EXPECT_GT(max_abs(res), 1e-6);
    // 0 < tau < dt: L = 0, zero misfit, residual -tau W(0)^2/(E + 1e-9) times the derivative of d2.
    Array2<r4> e = gather(0), f = gather(0);
    inv::data_res_fti(e, f, kNt, kNg, 20, kDt, 0.5f * kDt, res, m);
    for (i4 g = 1; g <= kNg; ++g) {
        EXPECT_EQ(m(g), 0.0f);
        double w = 0, en = 0;
        for (i4 k = 1; k <= kNt; ++k) w += static_cast<double>(e(k, g)) * f(k, g);
        std::vector<double> r(kNt);
        for (i4 k = 1; k <= kNt; ++k) r[k - 1] = k < kNt ? (f(k + 1, g) - f(k, g)) / kDt : f(k, g);
        for (double v : r) en += v * v;
        for (i4 k = 1; k <= kNt; ++k)
            EXPECT_NEAR(res(k, g), -r[k - 1] * w * w * 0.5 * kDt / en, 1e-4 * max_abs(res)) << k;
    }
}

TEST(Residuals, EnvelopeWeightedCorrelationLagWeights) {
    // T/dt = 2.5: nl = 2, lags -2, -1, 0.  A narrow Gaussian keeps lag 0 only,
    // where the moved trace equals the other: no residual, misfit cc(nt) = 1.
    {
        Array2<r4> a = gather(0), b = gather(0), res;
        Array1<r4> m;
        inv::res_fwi_wcc(a, b, kNt, kNg, kDt, res, m, 20, 2.5f * kDt, 0.05f);
        ASSERT_EQ(res.size(), kNt * kNg);
        EXPECT_LT(max_abs(res), 1e-6);
        for (i4 g = 1; g <= kNg; ++g) EXPECT_NEAR(m(g), 1.0f, 1e-5);
    }
    // Wide Gaussian: misfit = sum over lags of g_j * cc(nt - s_j).
    {
        const r4 sf = 0.5f;
        Array2<r4> a = gather(0), b = gather(0), res;
        Array1<r4> m;
        inv::res_fwi_wcc(a, b, kNt, kNg, kDt, res, m, 20, 2.5f * kDt, sf);
        for (i4 g = 1; g <= kNg; ++g) {
            Array1<r4> e, cc;
            e.allocate(kNt);
            r4 n2 = 0;
            for (i4 k = 1; k <= kNt; ++k) n2 += a(k, g) * a(k, g);
            for (i4 k = 1; k <= kNt; ++k) e(k) = a(k, g) / (std::sqrt(n2) + 1e-12f);
            hilbfft(e, kNt, true);
            inv::xcorr_1d_cor(e, e, kNt, cc);
            double want = 0;
            for (int s : {-2, -1, 0}) want += std::exp(-s * s / (18.0 * sf * sf)) * cc(kNt - s);
            EXPECT_NEAR(m(g), want, 1e-5) << g;
        }
        EXPECT_GT(max_abs(res), 1e-4);
    }
    // T below dt: no lags, zero outputs.
    Array2<r4> a = gather(0), b = gather(3), res;
    Array1<r4> m;
    inv::res_fwi_wcc(a, b, kNt, kNg, kDt, res, m, 20, 0.5f * kDt, 0.5f);
    EXPECT_EQ(max_abs(res), 0.0);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_EQ(m(g), 0.0f);
}

TEST(Residuals, PhaseResidualSeesADelayButNotAScale) {
    Array2<r4> a = gather(0), b = gather(0), res = gathered(kNt, kNg, 0);
    for (r4& v : b) v *= 3.0f;
    Array1<r4> m;
    inv::data_res_brindel(a, b, kNt, kNg, kDt, res, m, 1, 5, 10, 40, 60);
    ASSERT_EQ(m.size(), kNg);
    // The residual is rescaled to a largest magnitude of 1 whatever its size,
    // so only the misfit shows that the scale is gone.
    for (i4 g = 1; g <= kNg; ++g) EXPECT_LT(m(g), 1e-10);
    Array2<r4> c = gather(0), d = gather(3);
    inv::data_res_brindel(c, d, kNt, kNg, kDt, res, m, 1, 5, 10, 40, 60);
    EXPECT_GT(max_abs(res), 1e-2);
    for (i4 g = 1; g <= kNg; ++g) EXPECT_GT(m(g), 1e-4);
    // nint = 1: the residual is a - b rescaled to a largest magnitude of 1.
    EXPECT_NEAR(max_abs(res), 1.0, 1e-6);
}

TEST(Residuals, ParametersThatWouldMakeResultsNonFinite) {
    Array2<r4> a = gather(0), b = gather(0), res = gathered(kNt, kNg, 0), wr;
    Array1<r4> m, wm;
    m.allocate(kNg);
    kstr_test::expect_fatal_naming([&] { inv::res_fwi_wcc(a, b, kNt, kNg, kDt, wr, wm, 20, 3 * kDt, 0.0f); },
                                   "sf=0");
    kstr_test::expect_fatal_naming([&] { inv::data_res_wt(a, b, kNt, kNg, 20, 0.0f, res, m, 1); }, "dt=0");
    kstr_test::expect_fatal_naming([&] { inv::data_res_fti(a, b, kNt, kNg, 20, kDt, 1e30f, res, m); },
                                   "the time shift tau");
    // A length the own FFT does not take ends the envelope residuals naming it.
    const i4 nt = 2729;
    Array2<r4> c = gathered(nt, 1, 0.0f), d = gathered(nt, 1, 0.0f), r = gathered(nt, 1, 0), env;
    Array1<r4> s;
    s.allocate(1);
    c(100, 1) = d(100, 1) = 1.0f;
    kstr_test::expect_fatal_naming([&] { inv::data_res_wt_hilb(c, d, nt, 1, 10, kDt, r, s, env); }, "n=2729");
}

// A sample that is not finite in either input gather, anywhere in it, is
// refused before anything is computed, naming the routine, the gather, the
// trace and the sample.  One row per residual; every row meets a NaN in d1 and
// infinities in d2 at the first and the last sample.
TEST(Residuals, RefuseSamplesThatAreNotFinite) {
    const r4 f1 = 5, f2 = 10, f3 = 40, f4 = 60;
    using Run = std::function<void(Array2<r4>&, Array2<r4>&)>;
    // A residual gather and one value per trace (misfit or shift).
    struct Out {
        Array2<r4> r = gathered(kNt, kNg, 0.0f);
        Array1<r4> v;
        Out() { v.allocate(kNg); }
    };
    const struct { const char* name; const char* first; const char* second; Run run; } rows[] = {
        {"res_fwi_trand", "d1", "d2", [&](auto& a, auto& b) { Out o; inv::res_fwi_trand(a, b, kNt, kNg, o.r, o.v); }},
        {"res_fwi_trand_ms", "d1", "d2",
         [&](auto& a, auto& b) { Out o; inv::res_fwi_trand_ms(a, b, kNt, kNg, o.r, o.v, kDt, f1, f2, f3, f4); }},
        {"res_fwi_wcc", "d1", "d2",
         [&](auto& a, auto& b) {
             Array2<r4> r;
             Array1<r4> m;
             inv::res_fwi_wcc(a, b, kNt, kNg, kDt, r, m, 20, 3 * kDt, 0.5f);
         }},
        {"data_res_wt", "d1", "d2",
         [&](auto& a, auto& b) { Out o; inv::data_res_wt(a, b, kNt, kNg, 20, kDt, o.r, o.v, 1); }},
        {"data_res_wt_eik", nullptr, "d",
         [&](auto&, auto& b) {
             Out o;
             Array1<r4> tt;
             tt.allocate(kNg);
             for (i4 g = 1; g <= kNg; ++g) tt(g) = (40 + 6 * g) * kDt;
             inv::data_res_wt_eik(tt, tt, b, kNt, kNg, 20, kDt, o.r, o.v);
         }},
        {"data_res_wt_multioffset", "d1", "d2",
         [&](auto& a, auto& b) {
             Out o;
             Array1<r4> sx, gx;
             sx.allocate(1);
             gx.allocate(kNg);
             inv::data_res_wt_multioffset(a, b, kNt, kNg, 20, kDt, o.r, o.v, 2, 1, sx, gx, 10.0f);
         }},
        {"data_res_wt_hilb", "d1", "d2",
         [&](auto& a, auto& b) {
             Out o;
             Array2<r4> env;
             inv::data_res_wt_hilb(a, b, kNt, kNg, 20, kDt, o.r, o.v, env);
         }},
        {"data_res_fti", "d1", "d2",
         [&](auto& a, auto& b) { Out o; inv::data_res_fti(a, b, kNt, kNg, 20, kDt, 2 * kDt, o.r, o.v); }},
        {"data_res_fti_new", "d1", "d2",
         [&](auto& a, auto& b) { Out o; inv::data_res_fti_new(a, b, kNt, kNg, 20, kDt, 2, o.r, o.v); }},
        {"data_res_brindel", "d1", "d2",
         [&](auto& a, auto& b) {
             Out o;
             Array1<r4> mf;
             inv::data_res_brindel(a, b, kNt, kNg, kDt, o.r, mf, 2, f1, f2, f3, f4);
         }},
    };
    const r4 nan = std::numeric_limits<r4>::quiet_NaN(), inf = std::numeric_limits<r4>::infinity();
    const struct { bool second; i4 k, g; r4 v; const char* shown; } bad[] = {
        {false, 57, 3, nan, ""}, {true, 1, 1, inf, " (inf)"}, {true, kNt, kNg, -inf, " (-inf)"}};
    for (const auto& row : rows)
        for (const auto& b : bad) {
            const char* gather_name = b.second ? row.second : row.first;
            if (!gather_name) continue;
            Array2<r4> d1 = gather(0), d2 = gather(2);
            (b.second ? d2 : d1)(b.k, b.g) = b.v;
            const std::string want = std::string(row.name) + ": " + gather_name + " trace " + std::to_string(b.g) +
                                     " is not finite at sample " + std::to_string(b.k) + b.shown;
            kstr_test::expect_fatal_naming([&] { row.run(d1, d2); }, want, want);
        }
    // Finite samples whose difference, or its square, passes the 32-bit range.
    for (const auto& [a, b] : {std::pair{-3e38f, 3e38f}, std::pair{0.0f, 2e19f}}) {
        Array2<r4> d1 = gather(0), d2 = gather(0), r = gathered(kNt, kNg, 0.0f);
        Array1<r4> m;
        m.allocate(kNg);
        d1(9, 2) = a;
        d2(9, 2) = b;
        kstr_test::expect_fatal_naming([&] { inv::res_fwi_trand(d1, d2, kNt, kNg, r, m); },
                                       "res_fwi_trand: the misfit of trace 2 is not finite");
    }
}
