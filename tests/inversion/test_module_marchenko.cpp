// Marchenko focusing pieces: the forward point-scatterer data against its
// adjoint gdm_green_marchenko (with and without the traveltime table), the
// placement of the forward data against a direct convolution, the mutes of the
// initial focusing function and the downgoing Green's function, the taper, the
// refusals of negative delays and of samples that are not finite, and mute
// samples past the 32-bit range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "module_marchenko.hpp"
#include "test_support.hpp"

namespace mk = module_marchenko;
using kstr::Array1;
using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;

namespace {

constexpr i4 nt = 8, ns = 3, ng = 3;

template <class A>
void fill_random(A& a, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (r4& v : a) v = u(gen);
}

// An array of the given extents filled as fill_random does.
template <class A, class... N>
A random_filled(unsigned seed, N... n) {
    A a;
    a.allocate(n...);
    fill_random(a, seed);
    return a;
}

// Tables of 4 by 5 nodes for stations 1..ns, focal point (3, 2) = list entry 2.
struct Focal {
    Array3<i4> ttt;
    Array1<i4> ixl, izl;
    Focal(std::initializer_list<i4> delays) {
        ttt.allocate(4, 5, static_cast<kstr::i8>(delays.size()));
        for (i4& v : ttt) v = 99;
        i4 k = 1;
        for (i4 t : delays) ttt(3, 2, k++) = t;
        ixl.allocate(2);
        izl.allocate(2);
        ixl(1) = 1; izl(1) = 1;
        ixl(2) = 2; izl(2) = 3;
    }
};

double half_hann(i4 L, i4 j) { return 0.5 * (1.0 + std::cos(2.0 * 3.14159265358979 * j / L)); }

}  // namespace

TEST(Marchenko, ForwardIsTheAdjointOfGdm) {
    const Focal fp({1, 4, 0});
    for (bool use_ttt : {false, true}) {
        Array2<r4> G;
        G.allocate(use_ttt ? 2 * nt - 1 : nt, ns);
        fill_random(G, 11);
        Array3<r4> data, y;
        const kstr::i8 nd = 2 * nt + 1;
        data.allocate(nd, ng, ns);
        y.allocate(nd, ng, ns);
        fill_random(y, 12);
        fill_random(data, 13);  // overwritten where the trace is written
        const r4 r = 0.6f;
        mk::forward_green_marchenko(r, G, fp.ttt, data, ns, ng, nt, 0, fp.ixl, fp.izl, 2, use_ttt);
        r4 img = 0.0f;
        // itmax = 3nt-2 would read past nd; the adjoint pairs use every data sample.
        mk::gdm_green_marchenko(img, G, fp.ttt, y, ns, ng, nt, static_cast<i4>(nd), fp.ixl, fp.izl, 2, use_ttt);
        double lhs = 0.0, scale = 0.0;
        for (kstr::i8 i = 0; i < data.size(); ++i) {
            lhs += double(data.data()[i]) * y.data()[i];
            scale += std::fabs(double(data.data()[i]) * y.data()[i]);
        }
        EXPECT_GT(scale, 0.1);
        EXPECT_NEAR(lhs, double(r) * img, 1e-5 * scale) << "use_ttt " << use_ttt;
    }
}

// Without the table: samples 1..nt-1 are zero and sample nt+k-1 holds
// r * (G_is * G_ig)(k), the first nt samples of the linear convolution.
TEST(Marchenko, ForwardPlacesTheTraceFromSampleNt) {
    const Focal fp({0, 0, 0});
    Array2<r4> G;
    G.allocate(nt, ns);
    fill_random(G, 21);
    Array3<r4> data;
    data.allocate(2 * nt + 1, ng, ns);
    fill_random(data, 22);
    mk::forward_green_marchenko(2.0f, G, fp.ttt, data, ns, ng, nt, 0, fp.ixl, fp.izl, 2, false);
    for (i4 is = 1; is <= ns; ++is)
        for (i4 ig = 1; ig <= ng; ++ig) {
            for (i4 k = 1; k <= nt - 1; ++k) EXPECT_EQ(data(k, ig, is), 0.0f);
            for (i4 k = 1; k <= nt + 2; ++k) {
                double want = 0.0;
                for (i4 j = 1; j <= std::min(k, nt); ++j)
                    if (k - j + 1 <= nt) want += double(G(j, is)) * G(k - j + 1, ig);
                if (k > nt) want = 0.0;
                EXPECT_NEAR(data(nt + k - 1, ig, is), 2.0 * want, 1e-5) << is << " " << ig << " " << k;
            }
        }
}

TEST(Marchenko, GdmEdgeCases) {
    const Focal fp({0, 0, 0});
    Array2<r4> G;
    G.allocate(nt, ns);
    fill_random(G, 31);
    Array3<r4> data;
    data.allocate(2 * nt, ng, ns);
    fill_random(data, 32);
    r4 img = 5.0f;
    mk::gdm_green_marchenko(img, G, fp.ttt, data, ns, ng, nt, nt - 1, fp.ixl, fp.izl, 2, false);
    EXPECT_EQ(img, 0.0f);
    img = 5.0f;
    mk::gdm_green_marchenko(img, G, fp.ttt, data, 0, ng, nt, 2 * nt, fp.ixl, fp.izl, 2, false);
    EXPECT_EQ(img, 0.0f);
    kstr_test::expect_fatal_naming(
        [&] { mk::gdm_green_marchenko(img, G, fp.ttt, data, ns, ng, nt, 2 * nt + 1, fp.ixl, fp.izl, 2, false); },
        "itmax=17", "itmax past the data");
    kstr_test::expect_fatal_naming(
        [&] { mk::gdm_green_marchenko(img, G, fp.ttt, data, ns, ng, nt, 2 * nt, fp.ixl, fp.izl, 3, true); },
        "focal point index ip=3", "ip outside the lists");
}

// One receiver, off = 0: f0m = G advanced by tt(1), kept to tt(is)+L-1,
// tapered over L/2 samples, zero after; two receivers sum before the mute.
TEST(Marchenko, InitialFocusingFunction) {
    constexpr i4 n = 24, L = 6;
    const Focal fp({3, 5, 2});
    Array3<r4> G;
    G.allocate(n, 2, ns);
    fill_random(G, 41);
    for (i4 nrec : {1, 2}) {
        Array2<r4> f0m;
        f0m.allocate(n, ns);
        fill_random(f0m, 42);
        mk::cal_f0m(G, f0m, ns, nrec, 0, n, fp.ttt, fp.ixl, fp.izl, 2, L);
        const i4 tt[] = {0, 3, 5, 2};
        for (i4 is = 1; is <= ns; ++is) {
            const i4 mute = tt[is] + L - 1;
            for (i4 k = 1; k <= n; ++k) {
                double v = 0.0;
                for (i4 ig = 1; ig <= nrec; ++ig)
                    if (k + tt[ig] <= n) v += G(k + tt[ig], ig, is);
                const double w = k <= mute ? 1.0 : (k <= mute + L / 2 ? half_hann(L, k - mute) : 0.0);
                EXPECT_NEAR(f0m(k, is), v * w, 1e-6) << "receivers " << nrec << " source " << is << " sample " << k;
            }
        }
    }
    EXPECT_FALSE(mk::hann.allocated());
}

// gd = sum over receivers of R correlated with f, kept from tt(is)-L on,
// tapered over the L/2 samples before it.
TEST(Marchenko, DownGoingGreensFunction) {
    constexpr i4 n = 20, L = 4;
    const Focal fp({12, 15, 10});
    const auto R = random_filled<Array3<r4>>(51, n, ng, ns);
    const auto f = random_filled<Array2<r4>>(52, n, ng);
    Array2<r4> gd;
    gd.allocate(n - 2, ns);
    mk::cal_g_down(gd, R, f, ns, ng, 0, n, fp.ttt, fp.ixl, fp.izl, 2, L);
    const i4 tt[] = {0, 12, 15, 10};
    for (i4 is = 1; is <= ns; ++is) {
        const i4 mute = tt[is] - L;
        for (i4 k = 1; k <= n - 2; ++k) {
            double v = 0.0;
            for (i4 ig = 1; ig <= ng; ++ig)
                for (i4 t = 1; t + k - 1 <= n; ++t) v += double(R(t + k - 1, ig, is)) * f(t, ig);
            const double w = k >= mute ? 1.0 : (k >= mute - L / 2 ? half_hann(L, mute - k) : 0.0);
            EXPECT_NEAR(gd(k, is), v * w, 1e-5) << "source " << is << " sample " << k;
        }
    }
}

TEST(Marchenko, TaperAllocation) {
    Array1<r4> w;
    mk::initial_variable(w, 7);
    ASSERT_EQ(w.size(), 3);
    for (i4 j = 1; j <= 3; ++j) EXPECT_NEAR(w(j), half_hann(7, j), 1e-6);
    EXPECT_GT(w(3), 0.0f);
    EXPECT_LT(w(3), 0.05f);
    mk::initial_variable(mk::hann, 8);
    EXPECT_EQ(mk::hann.size(), 4);
    EXPECT_NEAR(mk::hann(4), 0.0, 1e-7);
    mk::finalize_variable();
    EXPECT_FALSE(mk::hann.allocated());
    EXPECT_THROW(mk::finalize_variable(), kstr::fatal_error);
}

// Hostile inputs of the focusing pieces, one row each: a negative delay at the
// focal point, a sample that is not finite among those a piece reads, and an
// image value that overflows end the run naming the routine, the delay or the
// trace and the sample.
TEST(Marchenko, RefusesNegativeDelaysAndSamplesThatAreNotFinite) {
    constexpr i4 n = 24, L = 6;
    const r4 nan = std::numeric_limits<r4>::quiet_NaN(), inf = std::numeric_limits<r4>::infinity();
    Array3<r4> G3, R, data;
    Array2<r4> G, f, f0m, gd;
    auto reset = [&] {
        G3 = random_filled<Array3<r4>>(61, n, ng, ns);
        R = random_filled<Array3<r4>>(62, n, ng, ns);
        data = random_filled<Array3<r4>>(63, 2 * nt + 1, ng, ns);
        G = random_filled<Array2<r4>>(64, nt, ns);
        f = random_filled<Array2<r4>>(65, n, ng);
        f0m.allocate(n, ns);
        gd.allocate(n, ns);
    };
    const Focal ok({12, 15, 10});
    r4 img = 0.0f;
    auto f0 = [&](const Focal& fp) { mk::cal_f0m(G3, f0m, ns, ng, 0, n, fp.ttt, fp.ixl, fp.izl, 2, L); };
    auto down = [&](const Focal& fp) { mk::cal_g_down(gd, R, f, ns, ng, 0, n, fp.ttt, fp.ixl, fp.izl, 2, L); };
    auto fwd = [&](const Focal& fp, bool use_ttt, r4 r) {
        mk::forward_green_marchenko(r, G, fp.ttt, data, ns, ng, nt, 0, fp.ixl, fp.izl, 2, use_ttt);
    };
    auto gdm = [&](const Focal& fp, bool use_ttt) {
        mk::gdm_green_marchenko(img, G, fp.ttt, data, ns, ng, nt, 2 * nt, fp.ixl, fp.izl, 2, use_ttt);
    };
    const struct {
        const char* label;
        std::function<void()> run;
        const char* message;
    } rows[] = {
        {"cal_f0m delay", [&] { f0(Focal({3, -5, 2})); }, "cal_f0m: delay ttt(3, 2, 2) = -5 of station 2"},
        {"cal_g_down delay", [&] { down(Focal({12, 15, -1})); }, "cal_g_down: delay ttt(3, 2, 3) = -1 of station 3"},
        {"forward delay", [&] { fwd(Focal({0, -5, 0}), true, 1.0f); },
         "forward_green_marchenko: delay ttt(3, 2, 2) = -5"},
        {"gdm delays", [&] { gdm(Focal({-5, -5, -5}), true); }, "gdm_green_marchenko: delay ttt(3, 2, 1) = -5"},
        {"cal_f0m G", [&] { G3(5, 1, 2) = nan; f0(ok); },
         "cal_f0m: G trace (receiver 1, source 2) is not finite at sample 5"},
        {"cal_g_down R", [&] { R(n, 3, 3) = inf; down(ok); },
         "cal_g_down: R trace (receiver 3, source 3) is not finite at sample 24 (inf)"},
        {"cal_g_down f", [&] { f(4, 2) = -inf; down(ok); }, "cal_g_down: f trace 2 is not finite at sample 4 (-inf)"},
        {"forward G", [&] { G(1, 3) = nan; fwd(ok, false, 1.0f); },
         "forward_green_marchenko: G trace 3 is not finite at sample 1"},
        {"forward r", [&] { fwd(ok, false, inf); }, "forward_green_marchenko: the scattering amplitude r=inf"},
        {"gdm G", [&] { G(3, 2) = nan; gdm(ok, false); }, "gdm_green_marchenko: G trace 2 is not finite at sample 3"},
        {"gdm G, table", [&] { G(nt, 1) = inf; gdm(Focal({0, 1, 2}), true); },
         "gdm_green_marchenko: G trace 1 is not finite at sample 8"},
        {"gdm data", [&] { data(nt + 2, 3, 1) = inf; gdm(ok, false); },
         "gdm_green_marchenko: data trace (receiver 3, source 1) is not finite at sample 10 (inf)"},
        {"gdm overflow", [&] { G.fill(1e15f); data.fill(1e15f); gdm(ok, false); },
         "gdm_green_marchenko: the image value is not finite"},
    };
    for (const auto& row : rows) {
        reset();
        kstr_test::expect_fatal_naming(row.run, row.message, row.label);
    }
    EXPECT_FALSE(mk::hann.allocated());
    // Samples gdm_green_marchenko does not read (before sample nt, past itmax)
    // may hold anything.
    reset();
    data(nt - 1, 1, 1) = nan;
    data(2 * nt + 1, 2, 2) = inf;
    gdm(ok, false);
    EXPECT_TRUE(std::isfinite(img));
}

// Delays, offsets and taper lengths at the ends of the 32-bit range put the
// mute sample far past one end of the trace: it clips like any other, keeping
// the whole trace or none of it.
TEST(Marchenko, MuteSamplesPastTheIntegerRangeClipToTheTrace) {
    constexpr i4 n = 24, L = 6, big = std::numeric_limits<i4>::max(), low = std::numeric_limits<i4>::min();
    const auto G = random_filled<Array3<r4>>(71, n, 2, ns);
    Array2<r4> f0m;
    f0m.allocate(n, ns);
    // Receiver 1 is delayed past the trace, receiver 2 not at all; source 1's
    // mute lies past the end, so its trace is G(:, 2, 1) untouched.
    const Focal far({big, 0, 2});
    mk::cal_f0m(G, f0m, ns, 2, 0, n, far.ttt, far.ixl, far.izl, 2, L);
    for (i4 k = 1; k <= n; ++k) EXPECT_EQ(f0m(k, 1), G(k, 2, 1)) << "sample " << k;
    for (const i4 off : {big, low}) {
        const Focal fp({3, 5, 2});
        mk::cal_f0m(G, f0m, ns, 1, off, n, fp.ttt, fp.ixl, fp.izl, 2, L);
        for (i4 is = 1; is <= ns; ++is)
            for (i4 k = 1; k <= n; ++k) {
                const r4 kept = k + 3 <= n ? G(k + 3, 1, is) : 0.0f;
                EXPECT_EQ(f0m(k, is), off == big ? kept : 0.0f) << "off " << off << " source " << is << " " << k;
            }
    }
    // The down-going mute: a delay of INT_MAX, or a taper length of INT_MIN,
    // leave the mute sample past the end, and every earlier sample is zero.
    const auto R = random_filled<Array3<r4>>(72, n, ng, ns);
    const auto f = random_filled<Array2<r4>>(73, n, ng);
    Array2<r4> gd;
    gd.allocate(n, ns);
    for (const auto& [delay, taper] : {std::pair{big, 4}, std::pair{10, low}}) {
        const Focal fp({delay, delay, delay});
        gd.fill(7.0f);
        mk::cal_g_down(gd, R, f, ns, ng, 0, n, fp.ttt, fp.ixl, fp.izl, 2, taper);
        for (r4 v : gd) EXPECT_EQ(v, 0.0f) << "delay " << delay << " taper " << taper;
    }
    EXPECT_FALSE(mk::hann.allocated());
}
