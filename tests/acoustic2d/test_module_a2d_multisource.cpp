// Multisource gathers: one undelayed source reproduces the single-source
// engine bit for bit, delays shift and sources superpose, Born modelling and
// migration are adjoint, stores feed the migration, the taper weights, the
// maximum-amplitude map.
#include <functional>
#include <random>

#include "a2d_fixture.hpp"
#include "module_a2d_multisource.hpp"
#include "test_support.hpp"

namespace {

using namespace a2d_test;
namespace ms = module_a2d_multisource;
using module_datatype::ms_shot2d;

// The multisource twin of a gather: its sources at (x, z) with delays (s) and polarities.
ms_shot2d ms_gather(const Gather& g, const std::vector<std::array<r4, 4>>& src) {
    // The traces are not copied, only their sizes and the receiver geometry, so a driver has to
    // fill data before it can be compared with the gather's own traces.
    ms_shot2d m;
    m.ns = static_cast<i4>(src.size());
    m.ng = g.shot.ng;
    m.nt = g.shot.nt;
    m.dt = g.shot.dt;
    // The gather arrays are indexed from 1 and src from 0, so source s reads src[s - 1]. An empty
    // src gives arrays of length 0 and skips the loop.
    for (auto* a : {&m.xs, &m.zs, &m.delay, &m.polarity}) a->allocate(m.ns);
    m.sid.allocate(m.ns);
    for (i4 s = 1; s <= m.ns; ++s) {
        m.xs(s) = src[s - 1][0];
        m.zs(s) = src[s - 1][1];
        m.delay(s) = src[s - 1][2];
        m.polarity(s) = src[s - 1][3];
        // Each source carries the same id, 7. The negative-count test expects that number in the
        // error text.
        m.sid(s) = 7;
    }
    // The clones give this gather its own geometry, so it shares no receiver array with g.
    m.xg = g.shot.xg.clone();
    m.zg = g.shot.zg.clone();
    m.gid = g.shot.gid.clone();
    m.data.allocate(m.nt, m.ng);
    return m;
}

// An image over the interior cells only, without the absorbing frame. The illumination test adds
// into a fresh window, so it relies on allocate leaving zeros.
Array2<r4> window(const Survey& s) {
    Array2<r4> a;
    a.allocate(s.nz, s.nx);
    return a;
}

// Fills the interior and leaves the frame of npml cells as it was: interior cell (i, j) lies at
// (npml + i, npml + j). Draws run down each column in turn, so a fixed seed gives the same model
// every run.
void random_refl(Gather& g, const Survey& s, std::mt19937& rng) {
    std::uniform_real_distribution<r4> u(-1.0f, 1.0f);
    for (i4 j = 1; j <= s.nx; ++j)
        for (i4 i = 1; i <= s.nz; ++i) g.fdmod.model2d.refl(s.npml + i, s.npml + j) = u(rng);
}

TEST(a2dMultisource, OneUndelayedSourceIsTheSingleSourceEngine) {
    for (const i4 bc_type : {1, 2}) {
        SCOPED_TRACE(bc_type);
        Survey s = two_layer_survey();
        s.nt = 200;
        s.bc_type = bc_type;
        auto g = make_gather(s);
        std::mt19937 rng(3);
        random_refl(*g, s, rng);
        // Delay 0 and polarity 1 leave the source unchanged, which is what lets the comparisons
        // below ask for equal bits and not for a tolerance.
        ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}});

        model(*g);
        ms::modeling(g->fdmod, 0.0f, m);
        EXPECT_TRUE(bit_equal(m.data, g->shot.data)) << "modeling";

        // The Born traces replace the modelled ones in both gathers. Once they are found equal,
        // the migrations below start from identical data, so any difference in the images comes
        // from the migration itself.
        born(*g);
        ms::linear_modeling(g->fdmod, 0.0f, m);
        EXPECT_TRUE(bit_equal(m.data, g->shot.data)) << "Born";

        // The pairs are IsSaveBC and IsSaveWF: boundary strips, whole wavefields, then neither.
        // Both engines read the same fdmod, so one setting switches them together.
        for (const auto& [bc, wf] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
            g->fdmod.fd2d.IsSaveBC = bc;
            g->fdmod.fd2d.IsSaveWF = wf;
            migrate(*g);
            // A new window for each mode keeps one mode's image from reaching the next comparison.
            Array2<r4> img = window(s);
            ms::rtm(m, g->fdmod, 0.0f, img);
            EXPECT_TRUE(bit_equal(img, g->image.image)) << "rtm " << bc << wf;
            EXPECT_TRUE(bit_equal(m.data, g->shot.data)) << "the traces are given back";
        }
    }
}

// Illumination: the sum over the steps of |p|**order in every interior cell,
// p the wavefield that modelling stores (order 1 bit for bit).
TEST(a2dMultisource, IlluminationSumsTheStoredSourceWavefield) {
    Survey s = basic_survey();
    s.nt = 150;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {300.0f, 100.0f, 0.01f, -0.5f}});
    module_datatype::wfstore2d wf;
    // The stored wavefield has one extra cell on each side of the interior, so interior cell (1,
    // 1) is wf(2, 2). The sum below shifts both indices by one for this reason.
    wf.wf.allocate(s.nz + 2, s.nx + 2, s.nt);
    ms::modeling_savewf(g->fdmod, 0.0f, wf, m);
    module_datatype::image2d im;
    im.nz = s.nz;
    im.nx = s.nx;
    for (const r4 order : {1.0f, 2.0f}) {
        im.Illum_Order = order;
        ms::illum(g->fdmod, 0.0f, m, im);
        Array2<r4> want = window(s);
        // Time is the outer loop, so each cell adds its terms in increasing t. Float sums depend
        // on that order, and the order 1 check compares bits.
        for (i4 t = 1; t <= s.nt; ++t)
            for (i4 j = 1; j <= s.nx; ++j)
                for (i4 i = 1; i <= s.nz; ++i) {
                    const r4 a = std::fabs(wf.wf(i + 1, j + 1, t));
                    want(i, j) += order == 1.0f ? a : a * a;
                }
        // Two all-zero maps would also agree, so the reference must first hold some energy. It is
        // the divisor of the relative error too.
        ASSERT_GT(max_abs(want), 0.0);
        if (order == 1.0f)
            EXPECT_TRUE(bit_equal(im.illum, want));
        else
            EXPECT_LT(max_abs_diff(im.illum, want) / max_abs(want), 1e-6);
    }
}

// Courant number 0.4 and 140 steps: the float rounding of the two runs grows
// about linearly with the step count (2.5e-6 after 220 steps at Courant 0.2),
// and here it stays below 1e-6 with both direct waves recorded at every receiver.
TEST(a2dMultisource, DelayShiftsAndSourcesSuperpose) {
    Survey s = basic_survey();
    s.dt = 2.0e-3f;
    s.nt = 140;
    auto g = make_gather(s);
    // A whole number of steps, so delayed samples fall exactly on the time grid: 17 * 0.002 s =
    // 0.034 s, and sample 18 of the delayed gather must equal sample 1 of the undelayed one.
    // Samples 1 to 17 must be exactly 0.
    const i4 d = 17;
    ms_shot2d a = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}});
    ms_shot2d b = ms_gather(*g, {{s.xs, s.zs, d * s.dt, 1.0f}});
    ms::modeling(g->fdmod, 0.0f, a);
    ms::modeling(g->fdmod, 0.0f, b);
    for (i4 i = 1; i <= a.ng; ++i)
        for (i4 k = 1; k <= s.nt; ++k) ASSERT_EQ(b.data(k, i), k > d ? a.data(k - d, i) : 0.0f) << k << " " << i;

    // The second source alone, delayed by 0.02 s or 10 steps. Gather bc fires it together with the
    // source of b, so b + c is the expected result.
    ms_shot2d c = ms_gather(*g, {{280.0f, 100.0f, 0.02f, -0.7f}});
    ms_shot2d bc = ms_gather(*g, {{s.xs, s.zs, d * s.dt, 1.0f}, {280.0f, 100.0f, 0.02f, -0.7f}});
    ms::modeling(g->fdmod, 0.0f, c);
    ms::modeling(g->fdmod, 0.0f, bc);
    // Relative to the energy of the summed gather.
    r8 err = 0, norm = 0;
    for (i4 i = 1; i <= bc.ng; ++i) {
        i4 peak = 1;
        for (i4 k = 1; k <= s.nt; ++k) {
            // The sum is formed in double, so the reference adds no float rounding of its own to
            // the error being measured.
            const r8 sum = static_cast<r8>(b.data(k, i)) + c.data(k, i);
            err += (bc.data(k, i) - sum) * (bc.data(k, i) - sum);
            norm += sum * sum;
            // Tracks the sample where the second source is strongest in this trace. With 140 steps
            // it must come before sample 130, so the record does not cut the arrival off at its
            // peak.
            if (std::fabs(c.data(k, i)) > std::fabs(c.data(peak, i))) peak = k;
        }
        ASSERT_LT(peak, s.nt - 10) << "the second source's direct wave peaks inside trace " << i;
    }
    EXPECT_LT(std::sqrt(err / norm), 1e-6);

    // A silent second source (polarity 0) adds exactly nothing.
    ms_shot2d b0 = ms_gather(*g, {{s.xs, s.zs, d * s.dt, 1.0f}, {300.0f, 120.0f, 0.02f, 0.0f}});
    ms::modeling(g->fdmod, 0.0f, b0);
    EXPECT_TRUE(bit_equal(b0.data, b.data));
}

// A delay reaching past the wavelet or before it leaves a silent source.
TEST(a2dMultisource, DelayBeyondTheWaveletIsSilent) {
    Survey s = basic_survey();
    s.nt = 60;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 1.0f, 1.0f}, {s.xs, s.zs, -1.0f, 1.0f}});
    ms::modeling(g->fdmod, 0.0f, m);
    EXPECT_EQ(max_abs(m.data), 0.0);
}

// Dot-product test. With L the Born modelling, m the reflectivity and d the traces, the sum of (L
// m) * d over samples must equal the sum of m * (migrated d) over cells. The reflectivity is
// random so that the whole interior takes part.
TEST(a2dMultisource, BornAndMigrationAreAdjoint) {
    for (const bool wavefields : {true, false}) {
        Survey s = basic_survey();
        s.nt = 250;
        auto g = make_gather(s);
        std::mt19937 rng(5);
        std::uniform_real_distribution<r4> u(-1.0f, 1.0f);
        random_refl(*g, s, rng);
        ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {120.0f, 80.0f, 0.015f, -0.6f}, {330.0f, 60.0f, 0.03f, 0.8f}});
        ms::linear_modeling(g->fdmod, 0.0f, m);
        // A deep copy is needed: m.data is overwritten below with the traces to migrate, while lm
        // stays the modelled side of the product.
        const Array2<r4> lm = m.data.clone();
        const r4 scale = static_cast<r4>(max_abs(lm));
        // The traces to migrate are the Born traces plus noise of up to half their peak. The Born
        // part contributes a sum of squares to lhs, which keeps it well away from 0 for the ratio.
        // The last two samples, 249 and 250, are zero and add nothing to lhs.
        for (i4 i = 1; i <= m.ng; ++i)
            for (i4 k = 1; k <= s.nt; ++k) m.data(k, i) = k >= s.nt - 1 ? 0.0f : lm(k, i) + 0.5f * scale * u(rng);
        g->fdmod.fd2d.IsSaveBC = !wavefields;
        g->fdmod.fd2d.IsSaveWF = wavefields;
        Array2<r4> img = window(s);
        ms::rtm(m, g->fdmod, 0.0f, img);
        r8 lhs = 0, rhs = 0;
        // data() is the flat storage counted from 0, unlike the call operator, which counts from
        // 1. Both arrays are nt by ng, so equal k means the same sample and receiver.
        for (i8 k = 0; k < lm.size(); ++k) lhs += static_cast<r8>(lm.data()[k]) * m.data.data()[k];
        for (i4 j = 1; j <= s.nx; ++j)
            for (i4 i = 1; i <= s.nz; ++i) rhs += static_cast<r8>(g->fdmod.model2d.refl(s.npml + i, s.npml + j)) * img(i, j);
        ASSERT_NE(lhs, 0.0);
        EXPECT_NEAR(rhs / lhs, 1.0, 1e-4) << wavefields;
    }
}

TEST(a2dMultisource, ModellingStoresFeedTheMigration) {
    Survey s = two_layer_survey();
    s.nt = 200;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {300.0f, 100.0f, 0.01f, -0.5f}});
    ms::modeling(g->fdmod, 0.0f, m);  // the traces to migrate

    alloc_bc_store(*g, s);
    alloc_wf_store(*g, s);
    // A second gather with the same sources takes the output of the storing runs, so m.data stays
    // as the input of all four migrations.
    ms_shot2d scratch = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {300.0f, 100.0f, 0.01f, -0.5f}});
    ms::modeling_savebc(g->fdmod, g->bc.set1, 0.0f, scratch);
    ms::modeling_savewf(g->fdmod, 0.0f, g->wf, scratch);
    EXPECT_TRUE(bit_equal(scratch.data, m.data));

    // The from_ images read the stores filled above. The own_ images come from rtm, which is
    // handed no store and gets the source wavefield through the switch that is set.
    Array2<r4> from_bc = window(s), from_wf = window(s), own_bc = window(s), own_wf = window(s);
    ms::rtm_savebc(m, g->bc.set1, g->fdmod, 0.0f, from_bc);
    ms::rtm_savewf(m, g->wf, g->fdmod, 0.0f, from_wf);
    g->fdmod.fd2d.IsSaveBC = true;
    g->fdmod.fd2d.IsSaveWF = false;
    ms::rtm(m, g->fdmod, 0.0f, own_bc);
    g->fdmod.fd2d.IsSaveBC = false;
    g->fdmod.fd2d.IsSaveWF = true;
    ms::rtm(m, g->fdmod, 0.0f, own_wf);
    ASSERT_GT(max_abs(own_bc), 0.0);
    EXPECT_TRUE(bit_equal(from_bc, own_bc));
    EXPECT_TRUE(bit_equal(from_wf, own_wf));
    EXPECT_TRUE(g->bc.set1.top.allocated()) << "the store is given back";

    // Born modelling keeps the same background wavefield.
    module_datatype::bcset2d bset;
    // Strip thicknesses are read from the store that alloc_bc_store made, so both sets have the
    // same shape. Top and bottom run along x, left and right along z, and the two p_nt arrays
    // cover the full grid with its frame.
    for (auto* a : {&bset.top, &bset.bottom}) a->allocate(g->bc.set1.top.size(1), s.nx, s.nt);
    for (auto* a : {&bset.left, &bset.right}) a->allocate(s.nz, g->bc.set1.left.size(2), s.nt);
    for (auto* a : {&bset.p_nt, &bset.p_nt_1}) a->allocate(s.nz + 2 * s.npml, s.nx + 2 * s.npml);
    module_datatype::wfstore2d bwf;
    bwf.wf.allocate(s.nz + 2, s.nx + 2, s.nt);
    // The background wavefield does not depend on the reflectivity, so these stores must match the
    // ones plain modelling wrote.
    ms::linear_modeling_savebc(g->fdmod, bset, 0.0f, scratch);
    ms::linear_modeling_savewf(g->fdmod, bwf, 0.0f, scratch);
    // The sizes are compared first, so std::equal cannot read past the end of b. Only total length
    // and values count here, not the three extents.
    const auto same3 = [](const kstr::Array3<r4>& a, const kstr::Array3<r4>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    };
    EXPECT_TRUE(same3(bset.top, g->bc.set1.top) && same3(bset.left, g->bc.set1.left) &&
                same3(bset.right, g->bc.set1.right) && same3(bset.bottom, g->bc.set1.bottom));
    EXPECT_TRUE(bit_equal(bset.p_nt, g->bc.set1.p_nt) && bit_equal(bset.p_nt_1, g->bc.set1.p_nt_1));
    EXPECT_TRUE(same3(bwf.wf, g->wf.wf));
}

TEST(a2dMultisource, ReceiverIlluminationAndTheProgressStamp) {
    Survey s = basic_survey();
    s.nt = 60;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}});
    // With ng at 0 the receiver loops have nothing to do, although the geometry arrays keep their
    // length.
    m.ng = 0;
    module_datatype::image2d im;
    im.nz = s.nz;
    im.nx = s.nx;
    im.Illum_Order = 0.0f;  // every term 1: nt per side
    ms::illum(g->fdmod, 0.0f, m, im);
    // A zero wavefield raised to the power 0 also counts as 1, so cells the wave has not reached
    // still collect 60 after 60 steps.
    for (i8 k = 0; k < im.illum.size(); ++k) ASSERT_EQ(im.illum.data()[k], static_cast<r4>(s.nt));
    im.IsIllumReceiver = true;
    im.Illum_Order = 1.0f;  // no receivers: the receiver side and the product are 0
    ms::illum(g->fdmod, 0.0f, m, im);
    EXPECT_EQ(max_abs(im.illum), 0.0);
    EXPECT_FALSE(ms::illum_receiver.allocated());

    ::testing::internal::CaptureStdout();
    ms::check_time_now();
    ms::check_time_now();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The counter moves on by one per call, after printing. If it stood at 5, the calls print 5
    // and 6 and leave 7, and 7 - 2 gives the first stamp back. Reading it afterwards avoids
    // assuming a start value, since earlier runs may have advanced it.
    const i4 first = ms::icheck - 2;
    EXPECT_NE(out.find(std::to_string(first)), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(first + 1)), std::string::npos) << out;
}

TEST(a2dMultisource, TaperWeightsOfTheLineEnds) {
    Survey s = basic_survey();
    auto g = make_gather(s);
    std::vector<std::array<r4, 4>> src;
    // Seven sources 10 m apart, from x = 0 to 60 m. A taper length of 30 m therefore spans three
    // sources at each end and leaves only the middle one at full weight.
    for (i4 k = 0; k < 7; ++k) src.push_back({10.0f * k, 50.0f, 0.0f, 1.0f});
    ms_shot2d m = ms_gather(*g, src);
    ms::initial_variables_mod(g->fdmod, m);
    // The weights live in module arrays, so initial_variables_mod must come first. Setup may then
    // be repeated with other lengths, as the loop below does, before finalize_variables ends the
    // session.
    ms::setup_source_receiver(m, 30.0f);
    // The ramp follows the squared sine of 20, 40 and 60 degrees, counted from the line end:
    // 0.1170, 0.4132 and 0.75. The other end mirrors it.
    const r4 want[] = {0.1170f, 0.4132f, 0.75f, 1.0f, 0.75f, 0.4132f, 0.1170f};
    for (i4 k = 1; k <= 7; ++k) EXPECT_NEAR(ms::taper(k), want[k - 1], 1e-4) << k;
    // Zero, negative, and shorter than the 10 m source spacing: none of these lengths reaches a
    // second source, and every weight stays 1.
    for (const r4 len : {0.0f, -5.0f, 0.01f}) {
        ms::setup_source_receiver(m, len);
        for (i4 k = 1; k <= 7; ++k) EXPECT_EQ(ms::taper(k), 1.0f) << len;
    }
    ms::finalize_variables();
}

TEST(a2dMultisource, UnsupportedSettingsLeaveZeroOutputs) {
    Survey s = basic_survey();
    s.nt = 40;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}});
    // The fill value makes the check meaningful: zeros can only be there afterwards if the driver
    // wrote them. The image is filled with 2 for the same reason.
    m.data.fill(3.0f);
    g->fdmod.fd2d.FD_TYPE = "4TH";
    ms::modeling(g->fdmod, 0.0f, m);
    EXPECT_EQ(max_abs(m.data), 0.0);
    Array2<r4> img = window(s);
    img.fill(2.0f);
    ms::rtm(m, g->fdmod, 0.0f, img);
    EXPECT_EQ(max_abs(img), 0.0);
    // Work arrays are module state shared by all runs, so a rejected setting must not leave them
    // allocated for the next one.
    EXPECT_FALSE(module_a2d::beta_dt.allocated());
    EXPECT_FALSE(ms::isx.allocated());
}

TEST(a2dMultisource, SourceOutsideTheGridEndsTheRunNamingIt) {
    Survey s = basic_survey();
    s.nt = 20;
    auto g = make_gather(s);
    // The first source is valid and the second lies 1000 km along x, so the message has to count
    // sources from 1 and name the right one.
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {1.0e6f, s.zs, 0.0f, 1.0f}});
    try {
        ms::modeling(g->fdmod, 0.0f, m);
        // Reached only when no exception was thrown.
        ADD_FAILURE() << "no error";
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("source 2"), std::string::npos) << e.what();
    }
}

// A gather of no source fires nothing: every driver leaves zero outputs, with
// traces in memory that would image if a source had fired.  A negative count
// is refused.
TEST(a2dMultisource, NoSourceGivesZeroOutputs) {
    Survey s = two_layer_survey();
    s.nt = 80;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {});
    // The empty source list left sid without an entry. One is added so that the error for a
    // negative count can still name source id 7.
    m.sid.allocate(1);
    m.sid(1) = 7;
    std::mt19937 rng(5);
    random_refl(*g, s, rng);
    alloc_bc_store(*g, s);
    alloc_wf_store(*g, s);
    module_datatype::bcset2d& bset = g->bc.set1;
    module_datatype::wfstore2d& wf = g->wf;
    struct Row {
        const char* what;
        std::function<void()> run;
    };
    // The lambdas capture by reference, so each run sees the current m, the switches and the
    // stores as the previous row left them.
    const std::vector<Row> modelling = {
        {"modeling", [&] { ms::modeling(g->fdmod, 0.0f, m); }},
        {"modeling_savebc", [&] { ms::modeling_savebc(g->fdmod, bset, 0.0f, m); }},
        {"modeling_savewf", [&] { ms::modeling_savewf(g->fdmod, 0.0f, wf, m); }},
        {"linear_modeling", [&] { ms::linear_modeling(g->fdmod, 0.0f, m); }},
        {"linear_modeling_savebc", [&] { ms::linear_modeling_savebc(g->fdmod, bset, 0.0f, m); }},
        {"linear_modeling_savewf", [&] { ms::linear_modeling_savewf(g->fdmod, wf, 0.0f, m); }},
    };
    for (const Row& r : modelling) {
        // Traces of ones before each run, so a driver that returned without clearing them would
        // fail.
        m.data.fill(1.0f);
        r.run();
        EXPECT_EQ(max_abs(m.data), 0.0) << r.what;
    }
    EXPECT_EQ(max_abs(bset.p_nt), 0.0);
    for (i8 k = 0; k < wf.wf.size(); ++k) ASSERT_EQ(wf.wf.data()[k], 0.0f);

    // Nonzero traces at every receiver: a zero image must then come from the missing source
    // wavefield, not from empty data.
    for (i4 j = 1; j <= m.ng; ++j)
        for (i4 t = 1; t <= s.nt; ++t) m.data(t, j) = std::sin(0.1f * t + j);
    Array2<r4> img = window(s);
    // Row order matters, because the switches persist. The second row turns IsSaveBC off again,
    // and the last two read the stores that the modelling rows filled.
    const std::vector<Row> migration = {
        {"rtm IsSaveBC", [&] { g->fdmod.fd2d.IsSaveBC = true; ms::rtm(m, g->fdmod, 0.0f, img); }},
        {"rtm IsSaveWF", [&] { g->fdmod.fd2d.IsSaveBC = false; g->fdmod.fd2d.IsSaveWF = true; ms::rtm(m, g->fdmod, 0.0f, img); }},
        {"rtm_savebc", [&] { ms::rtm_savebc(m, bset, g->fdmod, 0.0f, img); }},
        {"rtm_savewf", [&] { ms::rtm_savewf(m, wf, g->fdmod, 0.0f, img); }},
    };
    for (const Row& r : migration) {
        img.fill(1.0f);
        r.run();
        EXPECT_EQ(max_abs(img), 0.0) << r.what;
    }
    module_datatype::image2d im;
    im.nz = s.nz;
    im.nx = s.nx;
    im.Illum_Order = 2.0f;
    ms::illum(g->fdmod, 0.0f, m, im);
    EXPECT_EQ(max_abs(im.illum), 0.0);
    EXPECT_FALSE(ms::isx.allocated());

    // Placed last because it leaves the gather unusable for any further run.
    m.ns = -1;
    kstr_test::expect_fatal_naming([&] { ms::modeling(g->fdmod, 0.0f, m); }, "(source id 7): the source count ns=-1 is negative");
}

// With both IsSaveBC and IsSaveWF the migration is the IsSaveWF one, bit for bit.
TEST(a2dMultisource, BothStoreSwitchesGiveTheWavefieldImage) {
    Survey s = two_layer_survey();
    s.nt = 160;
    auto g = make_gather(s);
    ms_shot2d m = ms_gather(*g, {{s.xs, s.zs, 0.0f, 1.0f}, {120.0f, 60.0f, 0.004f, -0.6f}});
    ms::modeling(g->fdmod, 30.0f, m);
    Array2<r4> wf_img = window(s), both_img = window(s);
    g->fdmod.fd2d.IsSaveBC = false;
    g->fdmod.fd2d.IsSaveWF = true;
    ms::rtm(m, g->fdmod, 30.0f, wf_img);
    ASSERT_GT(max_abs(wf_img), 0.0);
    // Only IsSaveBC changes; IsSaveWF is still true from the first migration, so this run has both
    // on.
    g->fdmod.fd2d.IsSaveBC = true;
    ms::rtm(m, g->fdmod, 30.0f, both_img);
    EXPECT_TRUE(bit_equal(both_img, wf_img));
}

// The maximum map equals the largest recorded sample at every receiver cell.
TEST(a2dGeometric, MaximumIsTheLargestRecordedSample) {
    for (const bool fs : {false, true}) {
        Survey s = basic_survey();
        s.nt = 200;
        s.xg.clear();
        s.zg.clear();
        // Receivers sit exactly on cells, every fourth column and fifth row, so each trace can be
        // matched to one cell of the map. Both directions use dx as spacing.
        for (i4 j = 1; j <= s.nx; j += 4)
            for (i4 i = 1; i <= s.nz; i += 5) {
                s.xg.push_back((j - 1) * s.dx);
                s.zg.push_back((i - 1) * s.dx);
            }
        auto g = make_gather(s);
        g->fdmod.fd2d.IsFS = fs;
        model(*g);
        Array2<r4> mx = window(s);
        module_a2d::geometric(g->fdmod, g->shot, mx);
        for (i4 r = 1; r <= g->shot.ng; ++r) {
            // The same floor that the map holds when no step is run, so both maxima start from the
            // same value.
            r4 big = -100000.0f;
            for (i4 k = 1; k <= s.nt; ++k) big = std::max(big, g->shot.data(k, r));
            // Undoes the placement above: column 5 was put at 4 * dx, and 4 + 1 gives column 5
            // again.
            const i4 i = static_cast<i4>(g->shot.zg(r) / s.dx) + 1, j = static_cast<i4>(g->shot.xg(r) / s.dx) + 1;
            if (i == 1) continue;  // a receiver on the surface row records one row down
            EXPECT_EQ(mx(i, j), big) << r;
        }
    }
}

}  // namespace

namespace {

// Lag-0 slice of the offset image against rtm: all columns for nlag 1, all
// but h at either edge for nlag 3 (bit for bit: the same products and sums).
TEST(a2dOffsets, LagZeroSliceIsTheImage) {
    Survey s = two_layer_survey();
    s.nt = 200;
    auto g = make_gather(s);
    model(*g);
    migrate(*g);
    // A copy is required, since rtm_h clears the plain image it was taken from.
    const Array2<r4> want = g->image.image.clone();
    ASSERT_GT(max_abs(want), 0.0);
    for (const i4 nlag : {1, 3}) {
        // Half the lag count: 0 for one lag and 1 for three. Lag 0 is then slice h + 1, and for
        // three lags columns 1 and nx must stay exactly 0.
        const i4 h = (nlag - 1) / 2;
        g->image.image_h.allocate(s.nz, s.nx, nlag);
        module_a2d::rtm_h(g->shot, g->bc, g->wf, g->fdmod, g->image, "", nlag);
        EXPECT_EQ(max_abs(g->image.image), 0.0) << "the plain image is cleared";
        for (i4 j = 1; j <= s.nx; ++j)
            for (i4 i = 1; i <= s.nz; ++i) {
                const bool imaged = j > h && j <= s.nx - h;
                ASSERT_EQ(g->image.image_h(i, j, h + 1), imaged ? want(i, j) : 0.0f) << nlag << " " << i << " " << j;
            }
    }
}

// Offset image of a flat Born reflector at row 40 (390 m) under a centred
// shot with receivers on both sides, migrated in a constant velocity: per
// lag, the energy of the slice and the row where its energy peaks.
struct LagGather {
    // Indexed from 0 while the image slices count from 1, so with 17 lags entry 8 is lag 0 and
    // entries 0 and 16 are the outermost lags.
    std::vector<r8> energy;
    std::vector<i4> peak_row;
};

LagGather lag_gather(r4 v_mig, i4 nlag) {
    Survey s;
    s.nz = 45;
    s.nx = 81;
    s.nt = 700;
    s.freq = 30.0f;
    s.xs = 400.0f;
    s.zs = 20.0f;
    s.xg.clear();
    s.zg.clear();
    for (i4 j = 1; j <= s.nx; j += 2) {
        s.xg.push_back((j - 1) * s.dx);
        s.zg.push_back(20.0f);
    }
    auto g = make_gather(s);
    // The reflector runs through the side frames as well, so it does not end at the edges of the
    // interior.
    for (i4 j = 1; j <= s.nx + 2 * s.npml; ++j) g->fdmod.model2d.refl(s.npml + 40, j) = 1.0f;
    born(*g);
    // Changed only after Born modelling, so the traces keep the velocity they were made in and
    // v_mig acts on the migration alone. The frame cells are set too, which leaves no velocity
    // step at the interior's edge.
    for (i4 j = 1; j <= g->fdmod.model2d.vel.size(2); ++j)
        for (i4 i = 1; i <= g->fdmod.model2d.vel.size(1); ++i) g->fdmod.model2d.vel(i, j) = v_mig;
    g->image.image_h.allocate(s.nz, s.nx, nlag);
    module_a2d::rtm_h(g->shot, g->bc, g->wf, g->fdmod, g->image, "", nlag);
    LagGather out{std::vector<r8>(nlag, 0.0), std::vector<i4>(nlag, 0)};
    for (i4 k = 1; k <= nlag; ++k) {
        // Starting below zero lets row 1 be accepted even in an empty slice. The strict comparison
        // keeps the shallowest row on a tie.
        r8 best = -1.0;
        for (i4 i = 1; i <= s.nz; ++i) {
            r8 row = 0;
            for (i4 j = 1; j <= s.nx; ++j) row += static_cast<r8>(g->image.image_h(i, j, k)) * g->image.image_h(i, j, k);
            out.energy[k - 1] += row;
            if (row > best) {
                best = row;
                out.peak_row[k - 1] = i;
            }
        }
    }
    return out;
}

// In the right velocity the lag gather peaks at lag 0 at the reflector's row
// and falls off with |lag|.  In a 5% slow one the energy moves out to the far
// lags, symmetrically for a centred shot, while the lag-0 image moves up by
// about 5% and the far lags curve down below it.
TEST(a2dOffsets, FlatReflectorFocusesAtLagZeroAndDefocusesInASlowVelocity) {
    const i4 nlag = 17, h = 8;
    const LagGather right = lag_gather(2000.0f, nlag), slow = lag_gather(1900.0f, nlag);
    ASSERT_GT(right.energy[h], 0.0);
    ASSERT_GT(slow.energy[h], 0.0);
    EXPECT_EQ(right.peak_row[h], 40);
    // The two-way path below the 20 m datum shrinks with the velocity: 20 + 370 * 0.95 = 371.5 m,
    // and at 10 m per row that is nearest to row 38.
    EXPECT_EQ(slow.peak_row[h], 38);
    for (i4 l = 1; l <= h; ++l) {
        EXPECT_LT(right.energy[h + l], right.energy[h + l - 1]) << "falls off at lag " << l;
        EXPECT_NEAR(right.energy[h + l] / right.energy[h - l], 1.0, 1e-3) << "symmetric at lag " << l;
        EXPECT_NEAR(slow.energy[h + l] / slow.energy[h - l], 1.0, 1e-3) << "symmetric at lag " << l;
        EXPECT_LE(std::abs(right.peak_row[h + l] - 40), 1) << "flat at lag " << l;
    }
    // Outermost lag against lag 0, each in its own velocity, so the two image strengths need not
    // be comparable.
    const r8 right_far = right.energy[2 * h] / right.energy[h], slow_far = slow.energy[2 * h] / slow.energy[h];
    EXPECT_LT(right_far, 0.5);
    EXPECT_GT(slow_far, 1.0) << "the far lags hold more energy than lag 0";
    EXPECT_GT(slow.peak_row[2 * h], slow.peak_row[h] + 1) << "the far lags curve down";
}

}  // namespace

namespace {

// Homogeneous model: beyond a few wavelengths the maxima fall off as the
// peak of the 2D Green's function, 1/sqrt(r).
TEST(a2dGeometric, MaximaFallOffAsTheTwoDimensionalGreensFunction) {
    Survey s;
    s.nz = s.nx = 81;
    s.npml = 20;
    s.nt = 420;
    s.xs = 400.0f;
    s.zs = 400.0f;
    s.xg.clear();
    s.zg.clear();
    auto g = make_gather(s);
    Array2<r4> mx = window(s);
    // No modelling call comes first and the survey has no receivers: geometric propagates the
    // wavefield itself and takes the maximum in every cell.
    module_a2d::geometric(g->fdmod, g->shot, mx);
    const i4 c = 41;  // the source cell of the window
    // Amplitude at 25 cells, 250 m, with the expected decay removed. At 350 m the map should then
    // hold about sqrt(250 / 350) = 0.845 of the value here, within 10%.
    const r8 ref = mx(c, c + 25) * std::sqrt(250.0);
    ASSERT_GT(ref, 0.0);
    for (const i4 k : {25, 30, 35}) {
        const r8 r = 10.0 * k;
        // Right, down and up from the source. At 35 cells these reach index 76 or 6, still inside
        // the 81-cell window.
        for (const r8 v : {static_cast<r8>(mx(c, c + k)), static_cast<r8>(mx(c + k, c)), static_cast<r8>(mx(c - k, c))})
            EXPECT_NEAR(v * std::sqrt(r) / ref, 1.0, 0.1) << "r " << r;
    }
    // Every cell is at rest (0) at the first step, so no maximum is negative.
    for (i8 k = 0; k < mx.size(); ++k) ASSERT_GE(mx.data()[k], 0.0f);
}

TEST(a2dGeometric, NoStepOrUnsupportedSettingsLeaveTheFloor) {
    Survey s = basic_survey();
    s.nt = 0;
    auto g = make_gather(s);
    Array2<r4> mx = window(s);
    module_a2d::geometric(g->fdmod, g->shot, mx);
    for (i8 k = 0; k < mx.size(); ++k) ASSERT_EQ(mx.data()[k], -100000.0f);
    // The step count is set on the engine directly because the gather is already built. With 30
    // steps to run, the unsupported type is the only reason left to do nothing.
    g->fdmod.fd2d.NT = 30;
    g->fdmod.fd2d.FD_TYPE = "4TH";
    module_a2d::geometric(g->fdmod, g->shot, mx);
    for (i8 k = 0; k < mx.size(); ++k) ASSERT_EQ(mx.data()[k], -100000.0f);
    EXPECT_FALSE(module_a2d::beta_dt.allocated());
}

}  // namespace

