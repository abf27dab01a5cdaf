// 3D multisource drivers: one undelayed source reproduces the single-source
// engine bit for bit, delays shift and sources superpose, the source taper,
// the Born/migration adjoint identity and thread invariance.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "a3d_fixture.hpp"
#include "module_a2d.hpp"
#include "module_a3d_multisource.hpp"
#include "test_support.hpp"

namespace a3d_test {
namespace {

namespace ms3d = module_a3d_multisource;
using module_datatype::bcset3d;
using module_datatype::ms_shot3d;
using module_datatype::wfstore3d;

// The modelling driver writes its snapshots p_<step>.bin into the working
// directory: run in a fresh one.
class InTempDir : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so t must be writable and afterwards holds the real
        // name. A failing ASSERT returns from SetUp, so dir_ is set only once the directory exists
        // and is current, and TearDown reads an empty dir_ as nothing to undo.
        std::string t = ::testing::TempDir() + "a3dms_XXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        ASSERT_EQ(chdir(t.c_str()), 0);
        dir_ = t;
    }
    void TearDown() override {
        if (dir_.empty()) return;
        // The process leaves the directory before removing it. The error_code overloads keep a
        // failed clean-up from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};
// The initializer registers the environment during static initialization, before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const in_temp_dir = ::testing::AddGlobalTestEnvironment(new InTempDir);

// delay is a time, not a step count, which is why the tests pass multiples of u.dt. The defaults
// give a source that fires at once with unit weight.
struct Src {
    Pt at;
    r4 delay = 0.0f, polarity = 1.0f;
};

Survey small(i4 nt = 60) {
    Survey u;
    u.nz = u.ny = u.nx = 24;
    u.nt = nt;
    u.src = {at(12), at(12), at(12)};
    u.rec = {{at(15), at(12), at(12)}, {at(12), at(9), at(14)}, {at(10), at(13), at(9)}, {at(14), at(14), at(15)}};
    return u;
}

// The multisource gather of g's receivers with the given sources.
ms_shot3d ms_of(const Gather& g, const std::vector<Src>& src) {
    // The m arrays start at 1 and src at 0, so source s comes from src[s - 1]. Receiver positions
    // are cloned and the traces get their own storage, so runs on m leave the gather's traces
    // alone. An empty src gives ns = 0 and source arrays of length zero.
    ms_shot3d m;
    const i4 ns = static_cast<i4>(src.size());
    m.ns = ns;
    m.ng = g.s.ng;
    m.nt = g.s.nt;
    m.dt = g.s.dt;
    for (auto* a : {&m.xs, &m.ys, &m.zs, &m.delay, &m.polarity}) a->allocate(ns);
    for (i4 s = 1; s <= ns; ++s) {
        m.xs(s) = src[s - 1].at.x;
        m.ys(s) = src[s - 1].at.y;
        m.zs(s) = src[s - 1].at.z;
        m.delay(s) = src[s - 1].delay;
        m.polarity(s) = src[s - 1].polarity;
    }
    m.xg = g.s.xg.clone();
    m.yg = g.s.yg.clone();
    m.zg = g.s.zg.clone();
    m.data.allocate(g.s.nt, g.s.ng);
    return m;
}

// Every driver with one source, delay 0, polarity 1, no taper: the bits of module_a3d.
TEST(A3dMsEquivalence, OneUndelayedSourceIsTheSingleSourceEngine) {
    Survey u = small(30);
    u.nz = u.ny = u.nx = 18;
    u.dipole = true;
    u.refl = [](i4 i, i4 j, i4 k) { return 0.01f * static_cast<r4>((i * 5 + j * 3 + k) % 7); };
    auto g = make_gather(u);
    ms_shot3d m = ms_of(*g, {{u.src}});
    bcset3d b1, b2;
    wfstore3d w1, w2;
    make_bcset(b1, u);
    make_bcset(b2, u);
    make_wfstore(w1, u);
    make_wfstore(w2, u);

    // The two engines run in pairs, and each pair is compared before the next overwrites the
    // traces. Later calls build on earlier ones: the migrations read the traces of the last Born
    // run, and rtm_savebc and rtm_savewf read the stores as the Born runs refilled them.
    a3d::modeling(g->f, g->s, "");
    ms3d::modeling(g->f, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data)) << "modeling";
    a3d::modeling_savebc(g->f, b1, g->s);
    ms3d::modeling_savebc(g->f, b2, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data)) << "modeling_savebc";
    EXPECT_TRUE(same(b1.top, b2.top) && same(b1.left, b2.left) && same(b1.back, b2.back) && same(b1.p_nt, b2.p_nt) &&
                same(b1.p_nt_1, b2.p_nt_1));
    a3d::modeling_savewf(g->f, w1, g->s);
    ms3d::modeling_savewf(g->f, w2, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data)) << "modeling_savewf";
    EXPECT_TRUE(same(w1.wf, w2.wf));

    a3d::linear_modeling(g->f, g->s);
    ms3d::linear_modeling(g->f, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data)) << "linear_modeling";
    a3d::linear_modeling_savebc(g->f, b1, g->s);
    ms3d::linear_modeling_savebc(g->f, b2, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data) && same(b1.bottom, b2.bottom) && same(b1.p_nt, b2.p_nt));
    a3d::linear_modeling_savewf(g->f, w1, g->s);
    ms3d::linear_modeling_savewf(g->f, w2, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data) && same(w1.wf, w2.wf)) << "linear_modeling_savewf";

    kstr::Array3<r4> i1, i2;
    i1.allocate(u.nz, u.ny, u.nx);
    i2.allocate(u.nz, u.ny, u.nx);
    for (bool wf : {false, true}) {
        g->f.fd3d.IsSaveBC = !wf;
        g->f.fd3d.IsSaveWF = wf;
        a3d::rtm(g->s, g->f, i1);
        ms3d::rtm(m, g->f, 0.0f, 0.0f, i2);
        EXPECT_TRUE(same(i1, i2)) << "rtm IsSaveWF=" << wf;
    }
    a3d::rtm_savebc(g->s, b1, g->f, i1);
    ms3d::rtm_savebc(m, b2, g->f, 0.0f, 0.0f, i2);
    EXPECT_TRUE(same(i1, i2)) << "rtm_savebc";
    a3d::rtm_savewf(g->s, w1, g->f, i1);
    ms3d::rtm_savewf(m, w2, g->f, 0.0f, 0.0f, i2);
    EXPECT_TRUE(same(i1, i2)) << "rtm_savewf";

    // im is set up by hand with its sizes and settings alone. Its illum array is not allocated
    // here, so that is left to the driver.
    module_datatype::image3d im;
    im.nz = u.nz;
    im.ny = u.ny;
    im.nx = u.nx;
    for (bool rec : {false, true}) {
        g->img.IsIllumReceiver = im.IsIllumReceiver = rec;
        g->img.Illum_Order = im.Illum_Order = 1.5f;
        a3d::illum(g->f, g->s, g->img);
        ms3d::illum(g->f, 0.0f, 0.0f, m, im);
        EXPECT_TRUE(same(g->img.illum, im.illum)) << "illum IsIllumReceiver=" << rec;
    }
    // The lists are released and the engine is single-source again.
    EXPECT_FALSE(ms3d::idelay.allocated());
    a3d::modeling(g->f, g->s, "");
    ms3d::modeling(g->f, 0.0f, 0.0f, m);
    EXPECT_TRUE(same(g->s.data, m.data));
}

// A delay of d steps shifts the gather by d rows; two sources superpose.
TEST(A3dMsEquivalence, DelaysShiftAndSourcesSuperpose) {
    Survey u = small(60);
    auto g = make_gather(u);
    const Pt a = u.src, b = {at(8), at(14), at(10)};
    // With d = 7, rows 1 to 7 of the delayed gather are zero and row 8 equals row 1 of the
    // undelayed one. The match is exact because the field stays zero until the source fires and
    // then goes through the same arithmetic.
    const i4 d = 7;
    ms_shot3d m0 = ms_of(*g, {{a}}), md = ms_of(*g, {{a, d * u.dt}});
    ms3d::modeling(g->f, 0.0f, 0.0f, m0);
    ms3d::modeling(g->f, 0.0f, 0.0f, md);
    for (i4 r = 1; r <= g->s.ng; ++r)
        for (i4 t = 1; t <= u.nt; ++t)
            ASSERT_EQ(md.data(t, r), t > d ? m0.data(t - d, r) : 0.0f) << "trace " << r << " row " << t;

    // Source b fires 3 steps late at minus half strength. Stepping both sources in one field
    // rounds differently from adding two finished gathers, so the sum is compared to 1e-6 and not
    // bit for bit.
    ms_shot3d mb = ms_of(*g, {{b, 3 * u.dt, -0.5f}}), mab = ms_of(*g, {{a, d * u.dt}, {b, 3 * u.dt, -0.5f}});
    ms3d::modeling(g->f, 0.0f, 0.0f, mb);
    ms3d::modeling(g->f, 0.0f, 0.0f, mab);
    kstr::Array2<r4> sum = md.data.clone();
    for (i8 i = 0; i < sum.size(); ++i) sum.data()[i] += mb.data.data()[i];
    EXPECT_LT(rel_diff(mab.data, sum), 1e-6);
}

// A line of sources on every interior y cell makes a y-invariant field: on
// the central y plane the 2D engine's traces of the same x-z model, until the
// line's ends are felt there (24 cells of travel) or waves reach the frame.
TEST(A3dMsPhysics, LineOfSourcesIsTheTwoDimensionalEngine) {
    Survey u = small(55);
    u.ny = 48;
    u.freq = 40.0f;
    u.rec = {{at(15), at(24), at(12)}, {at(12), at(24), at(9)}, {at(10), at(24), at(14)}};
    auto g = make_gather(u);
    // The line has 48 sources, one for each y cell, without delay. The taper lengths passed below
    // are zero, so they all fire with equal weight, as a field that does not vary with y requires.
    std::vector<Src> line;
    for (i4 y = 0; y < u.ny; ++y) line.push_back({{at(12), at(y), at(12)}});
    ms_shot3d m = ms_of(*g, line);
    ms3d::modeling(g->f, 0.0f, 0.0f, m);

    module_datatype::fdmod2d f2;
    // The 2D model repeats the spacing, velocity, padding, order, time step and wavelet of the 3D
    // one. These have to stay in step with the survey above, or the traces will drift apart for
    // reasons unrelated to the line of sources.
    const i4 nzp = u.nz + 2 * u.npml, nxp = u.nx + 2 * u.npml;
    f2.model2d.NZ = u.nz;
    f2.model2d.NX = u.nx;
    f2.model2d.DX = f2.model2d.DZ = u.dx;
    f2.model2d.vel.allocate(nzp, nxp);
    f2.model2d.vel.fill(u.v);
    f2.model2d.refl.allocate(nzp, nxp);
    auto& fd = f2.fd2d;
    fd.FD_TYPE = "2ND";
    fd.NT = u.nt;
    fd.NPML = u.npml;
    fd.FD_ORDER = u.order;
    fd.BC_TYPE = 1;
    fd.DT = u.dt;
    fd.itopo.allocate(nxp);
    fd.itopo.fill(0);
    f2.source.wavelet = g->f.source.wavelet.clone();
    module_datatype::shot2d s2;
    s2.ng = m.ng;
    s2.nt = u.nt;
    s2.dt = u.dt;
    for (auto* a : {&s2.xs, &s2.zs}) a->allocate(1);
    s2.xs(1) = at(12);
    s2.zs(1) = at(12);
    s2.xg.allocate(m.ng);
    s2.zg.allocate(m.ng);
    for (i4 r = 1; r <= m.ng; ++r) {
        s2.xg(r) = m.xg(r);
        s2.zg(r) = m.zg(r);
    }
    s2.data.allocate(u.nt, m.ng);
    module_datatype::bc2d bc;
    module_datatype::wfstore2d wf;
    module_a2d::modeling(f2, bc, wf, s2, "");
    // The tolerance is tied to the largest 2D sample, because traces cross zero, where a relative
    // error means nothing. The peak must be positive first, or two silent gathers would agree.
    r8 peak = 0;
    for (i8 i = 0; i < s2.data.size(); ++i) peak = std::max(peak, static_cast<r8>(std::fabs(s2.data.data()[i])));
    ASSERT_GT(peak, 0.0);
    for (i4 r = 1; r <= m.ng; ++r)
        for (i4 t = 1; t <= u.nt; ++t)
            ASSERT_NEAR(m.data(t, r), s2.data(t, r), 1e-5 * peak) << "trace " << r << " row " << t;
}

// The taper of a spread of sources one cell apart: x ramp 0.9797, 0.8274,
// 0.5712, 0.2923, 0.0794 for a length of 4 cells; corners take the product.
TEST(A3dMsSetup, TaperRampsAlongXAndY) {
    Survey u = small(10);
    auto g = make_gather(u);
    // ramp[n + 1] is the weight n cells outside the flat part. The values fit 0.5 (1 + cos(pi (2k
    // - 1) / (2N + 1))) for N = 5 points: k = 3 gives 0.5 (1 + cos(5 pi / 11)) = 0.5712. ramp[1]
    // is not expected below, because a source on the edge of the flat part weighs 1.
    const std::vector<r4> ramp = {1.0f, 0.9797f, 0.8274f, 0.5712f, 0.2923f, 0.0794f};
    // 11 sources along x at cells 2..12 (x_lo at cell 6, x_hi at cell 8) and
    // a second row at y cell 2 of a two-row spread in y with ys_taper 1 cell.
    std::vector<Src> src;
    // y is the outer loop, so sources 1 to 11 form the row at y cell 2 and 12 to 22 the row at y
    // cell 4. The index s in the check below depends on this order.
    for (i4 y : {2, 4})
        for (i4 c = 2; c <= 12; ++c) src.push_back({{c * u.dx, y * u.dx, at(12)}});
    ms_shot3d m = ms_of(*g, src);
    ms3d::initial_variables(g->f, m);
    ms3d::setup_source_receiver(m, 4.0f * u.dx, 1.0f * u.dx);
    struct Row {
        i4 cell;
        r4 want;
    };
    // x spans cells 2 to 12, so a 4-cell taper leaves cells 6 to 8 flat. Cell 3 lies 3 cells
    // outside and takes ramp[4] = 0.2923; times the y weight 0.3455 that is about 0.1010.
    const std::vector<Row> rows = {{2, ramp[5]}, {3, ramp[4]}, {4, ramp[3]}, {5, ramp[2]}, {6, 1.0f},
                                   {7, 1.0f},    {8, 1.0f},    {9, ramp[2]}, {10, ramp[3]}, {11, ramp[4]},
                                   {12, ramp[5]}};
    // Y ramp of 2 points: 0.9045, 0.3455; y = 2 cells is 1 cell below y_lo = 3, y = 4 is 1 above y_hi = 3.
    const r4 yr = 0.3455f;
    for (i4 row = 0; row < 2; ++row)
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const i4 s = row * 11 + static_cast<i4>(k) + 1;
            EXPECT_NEAR(ms3d::taper(s), rows[k].want * yr, 1e-4) << "source " << s << " cell " << rows[k].cell;
        }
    // Without taper lengths every weight is 1; delays round to the nearest step.
    m.delay(1) = 2.5f * u.dt;
    m.delay(2) = 2.4f * u.dt;
    // The set-up runs again without finalize_variables in between, so it has to replace the
    // earlier weights and delays. A y length of 0.01, tiny against a cell, must act as no taper,
    // just as 0 does.
    ms3d::setup_source_receiver(m, 0.0f, 0.01f);
    for (i4 s = 1; s <= m.ns; ++s) EXPECT_EQ(ms3d::taper(s), 1.0f);
    EXPECT_EQ(ms3d::idelay(1), 3);
    EXPECT_EQ(ms3d::idelay(2), 2);
    EXPECT_EQ(ms3d::isx(1), u.npml + 3);
    ms3d::finalize_variables();
}

// Snapshots every 100 steps hold the padded wavefield the recording reads.
TEST(A3dMsModeling, SnapshotsHoldTheRecordedSteps) {
    Survey u = small(102);
    u.nz = u.ny = u.nx = 16;
    u.npml = 6;
    u.rec = {{at(12), at(8), at(8)}, {at(10), at(9), at(11)}};
    u.src = {at(8), at(8), at(8)};
    auto g = make_gather(u);
    ms_shot3d m = ms_of(*g, {{u.src}, {{at(5), at(9), at(7)}, 3 * u.dt}});
    ms3d::modeling(g->f, 0.0f, 0.0f, m);
    // The padded grid has 16 + 2 * 6 = 28 cells a side, so a snapshot holds 21952 values, or 87808
    // bytes.
    const i4 n1 = u.nz + 2 * u.npml, n2 = u.ny + 2 * u.npml, n3 = u.nx + 2 * u.npml;
    for (i4 step : {1, 101}) {
        const std::string bytes = kstr_test::slurp("p_" + std::to_string(step) + ".bin");
        ASSERT_EQ(bytes.size(), sizeof(r4) * n1 * n2 * n3) << "step " << step;
        std::vector<r4> v(static_cast<std::size_t>(n1) * n2 * n3);
        std::memcpy(v.data(), bytes.data(), bytes.size());
        for (i4 r = 1; r <= m.ng; ++r) {
            // A position is cut to its 0-based cell and then shifted by npml + 1, so z = at(8)
            // becomes index 15 and x = at(12) becomes 19.
            const i4 z = u.npml + 1 + static_cast<i4>(m.zg(r) / u.dx), y = u.npml + 1 + static_cast<i4>(m.yg(r) / u.dx),
                     x = u.npml + 1 + static_cast<i4>(m.xg(r) / u.dx);
            // The snapshot runs fastest along z, then y, then x. Receiver 1 at z = 15, y = 15, x =
            // 19 is value (18 * 28 + 14) * 28 + 14 = 14518, and it must equal the recorded sample
            // bit for bit.
            EXPECT_EQ(v[(static_cast<std::size_t>(x - 1) * n2 + (y - 1)) * n1 + (z - 1)], m.data(step, r))
                << "step " << step << " trace " << r;
        }
    }
    // This keeps the comparison above from passing on zeros alone: by step 101 the wave has
    // reached receiver 1. Step 2 is off the 100-step cycle and must leave no file.
    EXPECT_NE(m.data(101, 1), 0.0f);
    std::ifstream none("p_2.bin");
    EXPECT_FALSE(none.good());
}

// Only the second-order scheme steps ("Lax_wen" included in the rest): zero
// gather and image, nothing else.
TEST(A3dMsChecks, UnsupportedSchemeGivesZeroResults) {
    struct Row {
        const char* type;
        i4 order, bc_type;
    };
    for (const Row& r : std::vector<Row>{{"Lax_wen", 44, 1}, {"SG", 28, 1}, {"2ND", 28, 2}, {"2ND", 30, 1}}) {
        Survey u = small(20);
        u.type = r.type;
        u.order = r.order;
        u.bc_type = r.bc_type;
        auto g = make_gather(u);
        ms_shot3d m = ms_of(*g, {{u.src}});
        // The traces start at 1, as the image does further down, so zeros show that the drivers
        // cleared them. The unallocated taper at the end shows that no source list is left behind.
        m.data.fill(1.0f);
        ms3d::modeling(g->f, 0.0f, 0.0f, m);
        for (i8 i = 0; i < m.data.size(); ++i) ASSERT_EQ(m.data.data()[i], 0.0f) << r.type << " " << r.order;
        g->img.image.fill(1.0f);
        ms3d::rtm(m, g->f, 0.0f, 0.0f, g->img.image);
        for (i8 i = 0; i < g->img.image.size(); ++i) ASSERT_EQ(g->img.image.data()[i], 0.0f) << r.type;
        EXPECT_FALSE(ms3d::taper.allocated());
    }
}

TEST(A3dMsChecks, SourceOutsideTheGridEndsTheRunNamingIt) {
    Survey u = small(10);
    auto g = make_gather(u);
    // The first source is valid and the second lies far too deep, so the check has to look past
    // the first entry.
    ms_shot3d m = ms_of(*g, {{u.src}, {{at(12), at(12), 1.0e6f}}});
    EXPECT_THROW(ms3d::modeling(g->f, 0.0f, 0.0f, m), kstr::fatal_error);
    // The engine is left single-source.
    a3d::modeling(g->f, g->s, "");
}

// A gather of no source fires nothing: every driver leaves zero outputs, with
// traces in memory that would image if a source had fired.  A negative count
// is refused.
TEST(A3dMsChecks, NoSourceGivesZeroOutputs) {
    Survey u = small(30);
    u.refl = [](i4 i, i4 j, i4 k) { return 0.01f * static_cast<r4>((i + 2 * j + 3 * k) % 5); };
    auto g = make_gather(u);
    ms_shot3d m = ms_of(*g, {});
    m.sid.allocate(1);
    // The id serves the last check of this test, whose message must name source id 9.
    m.sid(1) = 9;
    bcset3d b;
    wfstore3d w;
    make_bcset(b, u);
    make_wfstore(w, u);
    struct Row {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Row> modelling = {
        {"modeling", [&] { ms3d::modeling(g->f, 0.0f, 0.0f, m); }},
        {"modeling_savebc", [&] { ms3d::modeling_savebc(g->f, b, 0.0f, 0.0f, m); }},
        {"modeling_savewf", [&] { ms3d::modeling_savewf(g->f, w, 0.0f, 0.0f, m); }},
        {"linear_modeling", [&] { ms3d::linear_modeling(g->f, 0.0f, 0.0f, m); }},
        {"linear_modeling_savebc", [&] { ms3d::linear_modeling_savebc(g->f, b, 0.0f, 0.0f, m); }},
        {"linear_modeling_savewf", [&] { ms3d::linear_modeling_savewf(g->f, w, 0.0f, 0.0f, m); }},
    };
    // An array of size zero also counts as all zero, so this says nothing about whether one was
    // allocated.
    const auto all_zero = [](const auto& a) {
        for (i8 i = 0; i < a.size(); ++i)
            if (a.data()[i] != 0.0f) return false;
        return true;
    };
    for (const Row& r : modelling) {
        // The traces are refilled before each run, so zeros left by one driver cannot pass for the
        // work of the next.
        m.data.fill(1.0f);
        r.run();
        EXPECT_TRUE(all_zero(m.data)) << r.what;
    }
    EXPECT_TRUE(all_zero(b.p_nt) && all_zero(b.top) && all_zero(w.wf));

    // Non-zero traces give a non-zero receiver field, so a zero image has to come from the silent
    // source side.
    for (i4 r = 1; r <= m.ng; ++r)
        for (i4 t = 1; t <= u.nt; ++t) m.data(t, r) = std::sin(0.2f * t + r);
    auto& img = g->img.image;
    // The rows depend on their order: the first uses the flags as make_gather left them, the
    // second changes them, and the last two read the stores that the modelling rows filled with
    // zeros.
    const std::vector<Row> migration = {
        {"rtm IsSaveBC", [&] { ms3d::rtm(m, g->f, 0.0f, 0.0f, img); }},
        {"rtm IsSaveWF", [&] { g->f.fd3d.IsSaveBC = false; g->f.fd3d.IsSaveWF = true; ms3d::rtm(m, g->f, 0.0f, 0.0f, img); }},
        {"rtm_savebc", [&] { ms3d::rtm_savebc(m, b, g->f, 0.0f, 0.0f, img); }},
        {"rtm_savewf", [&] { ms3d::rtm_savewf(m, w, g->f, 0.0f, 0.0f, img); }},
    };
    for (const Row& r : migration) {
        img.fill(1.0f);
        r.run();
        EXPECT_TRUE(all_zero(img)) << r.what;
    }
    g->img.Illum_Order = 2.0f;
    ms3d::illum(g->f, 0.0f, 0.0f, m, g->img);
    EXPECT_TRUE(all_zero(g->img.illum));
    EXPECT_FALSE(ms3d::idelay.allocated());

    // This comes last because ns no longer matches the source arrays once it is negative.
    m.ns = -1;
    kstr_test::expect_fatal_naming([&] { ms3d::modeling(g->f, 0.0f, 0.0f, m); },
                                   "(source id 9): the source count ns=-1 is negative");
}

// Born modelling and migration of the same multisource gather are adjoint.
TEST(A3dMsAdjoint, BornAndMigrationAreAdjoint) {
    Survey u = small(40);
    std::mt19937 rng(11);
    std::uniform_real_distribution<r4> uni(-1.0f, 1.0f);
    // Reflectivity fills interior cells 6 to 19 on each axis, which includes the three source
    // cells. The rest of mdl is relied on to be zero as allocate leaves it.
    const i4 lo = u.npml + 6, hi = u.npml + u.nz - 5;
    kstr::Array3<r4> mdl;
    mdl.allocate(u.nz + 2 * u.npml, u.ny + 2 * u.npml, u.nx + 2 * u.npml);
    for (i4 k = lo; k <= hi; ++k)
        for (i4 j = lo; j <= hi; ++j)
            for (i4 i = lo; i <= hi; ++i) mdl(i, j, k) = uni(rng);
    u.refl = [&](i4 i, i4 j, i4 k) { return mdl(i, j, k); };
    auto g = make_gather(u);
    // The taper below is 2 cells long. x spans cells 9 to 14 and y cells 10 to 14, so source 1
    // lies on the flat part with weight 1, and the other two lie 2 cells outside it on both axes.
    // Delay, polarity and taper thus all enter the identity.
    ms_shot3d m = ms_of(*g, {{u.src}, {{at(9), at(14), at(10)}, 5 * u.dt, -0.7f}, {{at(14), at(10), at(13)}, 2 * u.dt}});
    kstr::Array2<r4> d;
    d.allocate(u.nt, m.ng);
    for (i4 t = 1; t <= u.nt - 2; ++t)
        for (i4 r = 1; r <= m.ng; ++r) d(t, r) = uni(rng);
    bcset3d bs;
    wfstore3d ws;
    make_bcset(bs, u);
    make_wfstore(ws, u);
    // Modelling and migration must get the same taper lengths. Different source weights would make
    // them operators of two different experiments, and the inner products would no longer agree.
    const r4 xt = 2.0f * u.dx, yt = 2.0f * u.dx;
    ms3d::linear_modeling_savebc(g->f, bs, xt, yt, m);
    const kstr::Array2<r4> born = m.data.clone();
    ms3d::linear_modeling_savewf(g->f, ws, xt, yt, m);
    EXPECT_TRUE(same(born, m.data));
    // The Born traces are safe in born, so the random data can take their place as input to the
    // migrations. The stores bs and ws still hold the background field for the last two rows.
    m.data = d.clone();
    kstr::Array3<r4> img;
    img.allocate(u.nz, u.ny, u.nx);
    // a pairs the data with the Born traces and b the model with the image, both summed in r8. The
    // image covers the interior, so its cell (i, j, k) meets mdl shifted by npml on each axis.
    auto err = [&] {
        r8 a = 0, b = 0;
        for (i4 t = 1; t <= u.nt; ++t)
            for (i4 r = 1; r <= m.ng; ++r) a += static_cast<r8>(d(t, r)) * born(t, r);
        for (i4 k = 1; k <= u.nx; ++k)
            for (i4 j = 1; j <= u.ny; ++j)
                for (i4 i = 1; i <= u.nz; ++i) b += static_cast<r8>(mdl(i + u.npml, j + u.npml, k + u.npml)) * img(i, j, k);
        EXPECT_NE(a, 0.0);
        return std::fabs(a - b) / std::fabs(a);
    };
    struct Row {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"rtm IsSaveBC", [&] { g->f.fd3d.IsSaveBC = true; ms3d::rtm(m, g->f, xt, yt, img); }},
        {"rtm IsSaveWF", [&] { g->f.fd3d.IsSaveBC = false; g->f.fd3d.IsSaveWF = true; ms3d::rtm(m, g->f, xt, yt, img); }},
        {"rtm_savebc", [&] { ms3d::rtm_savebc(m, bs, g->f, xt, yt, img); }},
        {"rtm_savewf", [&] { ms3d::rtm_savewf(m, ws, g->f, xt, yt, img); }},
    };
    for (const auto& r : rows) {
        r.run();
        EXPECT_LT(err(), 1e-4) << r.what;
    }
}

TEST(A3dMsThreads, OneAndFourThreadsGiveTheSameBits) {
    Survey u = small(40);
    u.isfs = true;
    u.refl = [](i4 i, i4 j, i4 k) { return 0.01f * static_cast<r4>((i * 7 + j * 3 + k) % 11); };
    struct Out {
        kstr::Array2<r4> mod, born;
        kstr::Array3<r4> img, ill;
    };
    auto run = [&](int th) {
        omp_set_num_threads(th);
        Out o;
        auto g = make_gather(u);
        // The sources lie at the two ends of the spread in both x and y, so the one-cell tapers
        // used below reduce both weights. The second also has a delay and reversed sign, so the
        // threaded runs cover these settings together.
        ms_shot3d m = ms_of(*g, {{{at(12), at(12), at(5)}}, {{at(8), at(14), at(6)}, 4 * u.dt, -1.0f}});
        // rtm reads the traces that this call leaves in m. linear_modeling runs last because it
        // overwrites them, and o.mod is cloned for the same reason.
        ms3d::modeling(g->f, 1.0f * u.dx, 1.0f * u.dx, m);
        o.mod = m.data.clone();
        ms3d::rtm(m, g->f, u.dx, u.dx, g->img.image);
        o.img = g->img.image.clone();
        g->img.IsIllumReceiver = true;
        g->img.Illum_Order = 2.0f;
        ms3d::illum(g->f, u.dx, u.dx, m, g->img);
        o.ill = g->img.illum.clone();
        ms3d::linear_modeling(g->f, u.dx, u.dx, m);
        o.born = m.data.clone();
        return o;
    };
    const Out a = run(1), b = run(4);
    EXPECT_TRUE(same(a.mod, b.mod));
    EXPECT_TRUE(same(a.img, b.img));
    EXPECT_TRUE(same(a.ill, b.ill));
    EXPECT_TRUE(same(a.born, b.born));
}

}  // namespace
}  // namespace a3d_test
