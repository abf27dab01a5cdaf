// Marchenko focusing pieces: the forward point-scatterer data against its
// adjoint gdm_green_marchenko (with and without the traveltime table), the
// placement of the forward data against a direct convolution, the mutes of the
// initial focusing function and the downgoing Green's function, the taper.
#include <gtest/gtest.h>

#include <cmath>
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
    Array3<r4> R;
    R.allocate(n, ng, ns);
    fill_random(R, 51);
    Array2<r4> f, gd;
    f.allocate(n, ng);
    fill_random(f, 52);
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
