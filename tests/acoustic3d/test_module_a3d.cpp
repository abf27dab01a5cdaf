// 3D acoustic drivers of one gather: set-up rules, point operations, checks,
// store equivalences, the Born/migration adjoint identity, illumination and
// thread invariance.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "a3d_fixture.hpp"
#include "kstr_stencil.hpp"
#include "test_support.hpp"

namespace a3d_test {
namespace {

using module_datatype::bcset3d;
using module_datatype::wfstore3d;

// A small gather: 24 cells a side, receivers around the source.
Survey small(i4 nt = 60) {
    // Points are given as x, y, z, while grid arrays are indexed z, y, x. at(n) lands in interior
    // cell n + 1, so the source sits at interior cell 13 on each axis. No receiver is more than
    // three cells away along an axis, so short runs already record the wave.
    Survey u;
    u.nz = u.ny = u.nx = 24;
    u.nt = nt;
    u.src = {at(12), at(12), at(12)};
    u.rec = {{at(15), at(12), at(12)}, {at(12), at(9), at(14)}, {at(10), at(13), at(9)}, {at(14), at(14), at(15)}};
    return u;
}

// The set-up leaves its results in state shared by the drivers (dnt_mod, fs_thick, isz and so on),
// so the test reads them there and calls finalize_variables before the next initial_variables.
TEST(A3dSetup, DecimationOrdersAndPlacementRules) {
    struct Row {
        r4 dt, sdt;
        i4 order, dnt, thick;
    };
    // The decimation is sdt / dt rounded to the nearest step with a half going up: 0.625 / 0.25 =
    // 2.5 gives 3, but 0.6 / 0.25 = 2.4 gives 2. The surface thickness is half the last digit of
    // the order: 26 gives 3, and bc_len is then 4.
    for (const Row& r : {Row{0.25f, 0.625f, 22, 3, 1}, Row{0.25f, 0.6f, 24, 2, 2}, Row{0.25f, 0.25f, 26, 1, 3},
                         Row{0.25f, 1.0f, 28, 4, 4}}) {
        Survey u = small(10);
        u.order = r.order;
        auto g = make_gather(u);
        g->f.fd3d.DT = r.dt;
        g->s.dt = r.sdt;
        a3d::initial_variables(g->f, g->s);
        EXPECT_EQ(a3d::dnt_mod, r.dnt) << r.sdt;
        EXPECT_EQ(a3d::fs_thick, r.thick);
        EXPECT_EQ(a3d::bc_len, r.thick + 1);
        EXPECT_EQ(a3d::c1t3, kstr::stencil::c1t3(r.order));
        a3d::finalize_variables();
    }
    // Surface row npml+1 everywhere: a source at depth 0 and a receiver on
    // that row move one row down; a receiver below it stays; y is divided by dx.
    Survey u = small(10);
    // Depths 0 and 0.5 both fall on row npml + 1, the surface row, and end on npml + 2. The second
    // receiver starts on npml + 2, so both receivers finish on one row. y = 35.0 has to land in
    // the same cell as at(3), index npml + 4.
    u.itopo = u.npml + 1;
    u.src = {at(3), 35.0f, 0.0f};
    u.rec = {{at(2), at(2), 0.5f}, {at(2), at(2), at(1)}};
    auto g = make_gather(u);
    a3d::initial_variables(g->f, g->s);
    a3d::setup_source_receiver(g->s);
    EXPECT_EQ(a3d::isz, u.npml + 2);
    EXPECT_EQ(a3d::isy, u.npml + 4);
    EXPECT_EQ(a3d::isx, u.npml + 4);
    EXPECT_EQ(a3d::igz(1), u.npml + 2);
    EXPECT_EQ(a3d::igz(2), u.npml + 2);
    a3d::finalize_variables();
}

// Two receivers in one cell each add their own trace, with any thread count.
TEST(A3dPoint, SharedReceiverCellGetsEveryContribution) {
    // The offsets 1, 2 and 3 are smaller than a cell, so receivers 1 and 2 both map to padded cell
    // (npml + 8, npml + 7, npml + 6). Receiver 3 sits elsewhere and its trace stays zero.
    Survey u = small(4);
    u.rec = {{at(5), at(6), at(7)}, {at(5) + 1.0f, at(6) + 2.0f, at(7) + 3.0f}, {at(8), at(8), at(8)}};
    auto g = make_gather(u);
    a3d::initial_variables(g->f, g->s);
    a3d::setup_source_receiver(g->s);
    kstr::Array3<r4> q;
    q.allocate(a3d::nz_pml, a3d::ny_pml, a3d::nx_pml);
    g->s.data.fill(0.0f);
    // Row 2 is the time row passed to add_seis below. The two traces carry different values, so
    // losing or doubling either one changes the sum.
    g->s.data(2, 1) = 1.0f;
    g->s.data(2, 2) = 2.0f;
    // If two threads updated the shared cell at once and one addition were lost, b or 2b would
    // remain instead of 3b. The thread count persists after omp_set_num_threads, so 4 stays set
    // once the loop ends.
    for (int th : {1, 4}) {
        q.fill(0.0f);
        omp_set_num_threads(th);
        a3d::add_seis(q, g->f.model3d.vel, u.dt, g->s.ng, g->s.data, 2);
        // An injected sample is scaled by (v dt) squared. Exact equality is fair in any thread
        // order: starting from zero, adding b then 2b rounds to the same value as adding 2b then
        // b.
        const r4 b = (u.v * u.dt) * (u.v * u.dt);
        EXPECT_EQ(q(u.npml + 8, u.npml + 7, u.npml + 6), b * 1.0f + b * 2.0f) << th << " threads";
    }
    a3d::finalize_variables();
}

// With surface argument 5 and thickness 2, row 6 becomes zero and rows 5 and 4 take the negated
// values of rows 7 and 8, making the field odd about row 6. Row 3 lies beyond the thickness and
// must not be zeroed.
TEST(A3dPoint, FreeSurfaceMirrorsPlanes) {
    kstr::Array3<r4> pw;
    pw.allocate(12, 3, 2);
    // The values 1 to 72 are all non-zero and distinct, so a zero in row 6 must come from add_fs
    // and a mirror taken from the wrong row shows up.
    for (i8 i = 0; i < pw.size(); ++i) pw.data()[i] = static_cast<r4>(i + 1);
    a3d::add_fs(pw, 5, 2);
    for (i4 x = 1; x <= 2; ++x)
        for (i4 y = 1; y <= 3; ++y) {
            EXPECT_EQ(pw(6, y, x), 0.0f);
            EXPECT_EQ(pw(5, y, x), -pw(7, y, x));
            EXPECT_EQ(pw(4, y, x), -pw(8, y, x));
            EXPECT_NE(pw(3, y, x), 0.0f);
        }
}

// Each block spoils one input of a fresh gather and looks for a piece of text in the fatal
// message. Where two pieces are wanted the driver runs twice, so an aborted run must also leave
// the shared state usable for the next one.
TEST(A3dChecks, BadGatherEndsTheRunNamingIt) {
    {
        Survey u = small(10);
        // small() supplies four receivers, so the one appended here is trace 5, and its depth is
        // far below the 24-cell grid.
        u.rec.push_back({at(12), at(12), 1.0e4f});
        auto g = make_gather(u);
        g->s.sid.allocate(1);
        g->s.sid(1) = 77;
        kstr_test::expect_fatal_naming([&] { a3d::modeling(g->f, g->s, ""); }, "source id 77", "receiver");
        kstr_test::expect_fatal_naming([&] { a3d::modeling(g->f, g->s, ""); }, "trace 5", "receiver");
    }
    {
        Survey u = small(10);
        u.src = {-500.0f, at(3), at(3)};
        auto g = make_gather(u);
        kstr_test::expect_fatal_naming([&] { a3d::rtm(g->s, g->f, g->img.image); }, "source lies outside", "source");
    }
    {
        Survey u = small(10);
        auto g = make_gather(u);
        // 0.4 of a time step rounds to a decimation of 0. A recording interval has to round to at
        // least one step, so the message reports dnt_mod 0.
        g->s.dt = u.dt * 0.4f;
        kstr_test::expect_fatal_naming([&] { a3d::modeling(g->f, g->s, ""); }, "recording interval", "dnt_mod 0");
    }
    {
        Survey u = small(10);
        auto g = make_gather(u);
        bcset3d b;
        // The strips are sized for 9 steps while the gather runs 10, leaving the store one step
        // short of what the driver would save.
        module_boundary3d::bc_init_general(b, u.nz, u.ny, u.nx, u.npml, u.nt - 1, u.order);
        kstr_test::expect_fatal_naming([&] { a3d::modeling_savebc(g->f, b, g->s); }, "stored top strips", "store");
    }
    {
        Survey u = small(10);
        auto g = make_gather(u);
        // With IsWriteData set the gather goes to the named file. The directory does not exist, so
        // the file cannot be opened, and the message has to carry the full path.
        g->f.fd3d.IsWriteData = true;
        kstr_test::expect_fatal_naming([&] { a3d::modeling(g->f, g->s, "/nonexistent-dir/csg.bin"); },
                                       "/nonexistent-dir/csg.bin", "file");
    }
}

// Settings without a meaningful result are refused by the set-up, naming the
// gather, the key or the cell.
TEST(A3dChecks, SetUpRefusesSizesSamplingsAndVelocities) {
    struct Row {
        const char* what;
        std::function<void(Gather&)> damage;
        const char* message;
    };
    // Reported cells are padded, 1-based z, y, x indices. The unequal indices (15, 16, 17) would
    // expose a swapped axis. Cells (1, 2, 3) and (15, 15, 44) lie in the frame, so velocities
    // there have to be checked as well as interior ones.
    const i4 c = 10 + 5;  // a padded interior cell
    const std::vector<Row> rows = {
        {"no time step", [](Gather& g) { g.f.fd3d.NT = 0; }, "NT=0 time steps: NT must be positive"},
        {"negative NT", [](Gather& g) { g.f.fd3d.NT = -3; }, "NT=-3 time steps"},
        {"no depth cell", [](Gather& g) { g.f.model3d.NZ = 0; }, "the window NZ=0 by NY=24 by NX=24 holds no interior"},
        {"negative NX", [](Gather& g) { g.f.model3d.NX = -2; }, "NX=-2 holds no interior cell"},
        {"negative NPML", [](Gather& g) { g.f.fd3d.NPML = -1; }, "NPML=-1 is negative"},
        {"zero DT", [](Gather& g) { g.f.fd3d.DT = 0.0f; }, "DT=0.000000 must be finite and positive"},
        {"NaN DX", [](Gather& g) { g.f.model3d.DX = NAN; }, "DX=nan must be finite and positive"},
        {"negative receiver count", [](Gather& g) { g.s.ng = -1; }, "the receiver count ng=-1 is negative"},
        {"zero velocity", [&](Gather& g) { g.f.model3d.vel(c, c + 1, c + 2) = 0.0f; },
         "holds 0.000000 at cell (15, 16, 17); every velocity must be finite and above zero"},
        {"negative velocity in the frame", [](Gather& g) { g.f.model3d.vel(1, 2, 3) = -1500.0f; },
         "holds -1500.000000 at cell (1, 2, 3)"},
        {"NaN velocity", [&](Gather& g) { g.f.model3d.vel(c, c, c) = NAN; }, "holds nan at cell (15, 15, 15)"},
        {"infinite velocity", [&](Gather& g) { g.f.model3d.vel(c, c, 44) = INFINITY; }, "holds inf at cell (15, 15, 44)"},
    };
    for (const Row& r : rows) {
        Survey u = small(10);
        auto g = make_gather(u);
        g->s.sid.allocate(1);
        g->s.sid(1) = 31;
        // The damage follows make_gather, so the fixture itself is built from valid sizes. It
        // stays in place for both calls: the bare set-up must name the source id, and modeling
        // must reach the same refusal. finalize_variables then clears whatever the aborted set-up
        // left behind.
        r.damage(*g);
        kstr_test::expect_fatal_naming([&] { a3d::initial_variables(g->f, g->s); }, "gather (source id 31)", r.what);
        kstr_test::expect_fatal_naming([&] { a3d::modeling(g->f, g->s, ""); }, r.message, r.what);
        a3d::finalize_variables();
    }
}

// The trace gather file holds the in-memory gather trace after trace and
// keeps the bytes of a longer existing file beyond its last record.
TEST(A3dFile, GatherFileEqualsMemoryAndKeepsTail) {
    Survey u = small(30);
    auto g = make_gather(u);
    a3d::modeling(g->f, g->s, "");
    const kstr::Array2<r4> mem = g->s.data.clone();
    const std::string path = kstr_test::temp_path("a3d_", "csg.bin");
    // 30 samples by 4 traces by 4 bytes is 480. The file starts as 488 bytes of x, so its last 8
    // bytes tell whether the driver truncated it.
    const i8 bytes = static_cast<i8>(u.nt) * g->s.ng * 4;
    kstr_test::spit(path, std::string(static_cast<std::size_t>(bytes) + 8, 'x'));
    g->f.fd3d.IsWriteData = true;
    // The expected traces are already cloned into mem, so the array can be overwritten with a
    // marker that would vanish if the file run also recorded to memory.
    g->s.data.fill(-1.0f);
    a3d::modeling(g->f, g->s, path);
    const std::string got = kstr_test::slurp(path);
    ASSERT_EQ(static_cast<i8>(got.size()), bytes + 8);
    EXPECT_EQ(std::memcmp(got.data(), mem.data(), static_cast<std::size_t>(bytes)), 0);
    EXPECT_EQ(got.substr(static_cast<std::size_t>(bytes)), std::string(8, 'x'));
    EXPECT_EQ(g->s.data(1, 1), -1.0f) << "the gather in memory is left as it was";
}

// A migration store larger than memory is refused before the time loop,
// naming the bytes it needs.
TEST(A3dChecks, StoreTooLargeIsRefused) {
    // The fixture is built for 3 steps and one receiver and then stretched to 4,000,000 steps. The
    // wavelet and the trace take 16 MB each, but a wavefield of 24 by 24 by 24 cells with one
    // slice a step and 4 bytes a value already needs over 221 GB.
    Survey u = small(3);
    u.rec.resize(1);
    auto g = make_gather(u);
    const i4 nt = 4000000;
    g->f.fd3d.NT = nt;
    g->f.source.wavelet.allocate(nt);
    g->s.data.allocate(nt, 1);
    g->s.nt = nt;
    kstr_test::expect_fatal_naming([&] { a3d::rtm(g->s, g->f, g->img.image); }, "bytes of memory", "strips");
    g->f.fd3d.IsSaveBC = false;
    g->f.fd3d.IsSaveWF = true;
    kstr_test::expect_fatal_naming([&] { a3d::rtm(g->s, g->f, g->img.image); }, "wavefield store needs", "wf");
}

// Types, orders and boundaries the chain cannot step leave zero results.
TEST(A3dChecks, UnsupportedSchemeGivesZeroResults) {
    struct Row {
        const char* type;
        i4 order, bc;
    };
    // The rows fail on type, order, boundary type and time scheme in turn. Lax_wen with order 44
    // is a scheme the golden tests run through modeling, but the Born and migration drivers called
    // here do not step it.
    for (const Row& r : {Row{"SG", 28, 1}, Row{"2ND", 30, 1}, Row{"2ND", 28, 2}, Row{"Lax_wen", 44, 1}}) {
        Survey u = small(20);
        u.type = r.type;
        u.order = r.order;
        u.bc_type = r.bc;
        auto g = make_gather(u);
        // Both outputs start at 5, so zeros show that the driver cleared them and did not just
        // return without touching them.
        g->s.data.fill(5.0f);
        g->img.image.fill(5.0f);
        testing::internal::CaptureStdout();
        a3d::linear_modeling(g->f, g->s);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Under construction!"), std::string::npos) << r.type << " " << r.order;
        EXPECT_EQ(out.find("Under construction!"), out.rfind("Under construction!")) << "printed once";
        for (i8 i = 0; i < g->s.data.size(); ++i) ASSERT_EQ(g->s.data.data()[i], 0.0f);
        testing::internal::CaptureStdout();
        a3d::rtm(g->s, g->f, g->img.image);
        testing::internal::GetCapturedStdout();
        for (i8 i = 0; i < g->img.image.size(); ++i) ASSERT_EQ(g->img.image.data()[i], 0.0f);
    }
}

// Stores: the modelling stores drive the migration to the rtm image; the Born
// background stores equal the modelling stores without free surface.
TEST(A3dStores, SavedStoresReproduceTheMigration) {
    Survey u = small();
    auto g = make_gather(u);
    a3d::modeling(g->f, g->s, "");
    bcset3d b, bb;
    wfstore3d w, wb;
    make_bcset(b, u);
    make_bcset(bb, u);
    make_wfstore(w, u);
    make_wfstore(wb, u);
    // A second gather takes the runs that fill the stores, because the Born calls replace its
    // traces. g keeps the traces of modeling, and the migrations below read those.
    auto gs = make_gather(u);
    a3d::modeling_savebc(gs->f, b, gs->s);
    EXPECT_TRUE(same(gs->s.data, g->s.data));
    a3d::modeling_savewf(gs->f, w, gs->s);
    EXPECT_TRUE(same(gs->s.data, g->s.data));
    // With dnt_mod 1 the stored slice at a receiver cell is the recorded sample.
    // Receiver 1 lies in interior cell (13, 13, 16): store cell (14, 14, 17).
    for (i4 k = 1; k <= u.nt; ++k) ASSERT_EQ(w.wf(14, 14, 17, k), g->s.data(k, 1));
    a3d::linear_modeling_savebc(gs->f, bb, gs->s);
    a3d::linear_modeling_savewf(gs->f, wb, gs->s);
    EXPECT_TRUE(same(b.top, bb.top) && same(b.back, bb.back) && same(b.left, bb.left));
    EXPECT_TRUE(same(b.p_nt, bb.p_nt) && same(b.p_nt_1, bb.p_nt_1));
    EXPECT_TRUE(same(w.wf, wb.wf));

    // rtm fills its own store, chosen by the flags, while rtm_savebc and rtm_savewf are handed one
    // filled earlier. Images from the same kind of store must match bit for bit. Across the two
    // kinds 1e-4 is allowed, because strips mean rebuilding the field backwards in time, which
    // adds rounding.
    kstr::Array3<r4> i_bc, i_wf, i_sbc, i_swf;
    for (auto* a : {&i_bc, &i_wf, &i_sbc, &i_swf}) a->allocate(u.nz, u.ny, u.nx);
    g->f.fd3d.IsSaveBC = true;
    g->f.fd3d.IsSaveWF = false;
    a3d::rtm(g->s, g->f, i_bc);
    g->f.fd3d.IsSaveBC = false;
    g->f.fd3d.IsSaveWF = true;
    a3d::rtm(g->s, g->f, i_wf);
    a3d::rtm_savebc(g->s, b, g->f, i_sbc);
    a3d::rtm_savewf(g->s, w, g->f, i_swf);
    EXPECT_TRUE(same(i_bc, i_sbc));
    EXPECT_TRUE(same(i_wf, i_swf));
    EXPECT_LT(rel_diff(i_bc, i_wf), 1e-4);
    // Zero images would pass the equality checks above, so the sum of magnitudes must be positive.
    r8 norm = 0;
    for (i8 i = 0; i < i_wf.size(); ++i) norm += std::fabs(i_wf.data()[i]);
    EXPECT_GT(norm, 0.0);
    // Neither flag: strips are kept, with one warning.
    g->f.fd3d.IsSaveWF = false;
    testing::internal::CaptureStdout();
    a3d::rtm(g->s, g->f, i_sbc);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("keeping boundary strips"), std::string::npos);
    EXPECT_TRUE(same(i_bc, i_sbc));
}

// With free surface and dipole the strip rebuild must remove what the
// modelling injection added (no dipole under the free surface).
TEST(A3dStores, FreeSurfaceDipoleStripsMatchWavefieldStore) {
    Survey u = small();
    u.isfs = true;
    u.dipole = true;
    u.src.z = at(8);  // the dipole cell lies below the top strips
    auto g = make_gather(u);
    bcset3d b;
    wfstore3d w;
    make_bcset(b, u);
    make_wfstore(w, u);
    // Both runs write to the same traces, and both migrations read what the second run left. The
    // images therefore differ only in how the source field is supplied.
    a3d::modeling_savebc(g->f, b, g->s);
    a3d::modeling_savewf(g->f, w, g->s);
    kstr::Array3<r4> ibc, iwf;
    ibc.allocate(u.nz, u.ny, u.nx);
    iwf.allocate(u.nz, u.ny, u.nx);
    a3d::rtm_savebc(g->s, b, g->f, ibc);
    a3d::rtm_savewf(g->s, w, g->f, iwf);
    EXPECT_LT(rel_diff(ibc, iwf), 1e-4) << rel_diff(ibc, iwf);
}

// <m, rtm(d)> = <d, born(m)> in an undamped region: homogeneous model, m zero
// at the source cell and in the frame, rows nt-1 and nt of d zero.
TEST(A3dAdjoint, BornAndMigrationAreAdjoint) {
    Survey u = small(40);
    std::mt19937 rng(7);
    std::uniform_real_distribution<r4> uni(-1.0f, 1.0f);
    // This is interior cells 6 to 19, 14 a side, which leaves five cells without reflectivity next
    // to each face of the interior.
    const i4 lo = u.npml + 6, hi = u.npml + u.nz - 5;
    kstr::Array3<r4> m;
    // The loops fill only part of m, and later of d. The rest is relied on to be zero as allocate
    // leaves it.
    m.allocate(u.nz + 2 * u.npml, u.ny + 2 * u.npml, u.nx + 2 * u.npml);
    for (i4 k = lo; k <= hi; ++k)
        for (i4 j = lo; j <= hi; ++j)
            for (i4 i = lo; i <= hi; ++i) m(i, j, k) = uni(rng);
    // This has to follow the random fill, because interior cell 13 lies between lo and hi and has
    // just been given a value.
    m(u.npml + 13, u.npml + 13, u.npml + 13) = 0.0f;
    u.refl = [&](i4 i, i4 j, i4 k) { return m(i, j, k); };
    auto g = make_gather(u);
    kstr::Array2<r4> d;
    d.allocate(u.nt, g->s.ng);
    for (i4 t = 1; t <= u.nt - 2; ++t)
        for (i4 r = 1; r <= g->s.ng; ++r) d(t, r) = uni(rng);
    // Both inner products are summed in r8 to keep accumulated rounding well below the tolerances.
    // img covers the interior and m the padded grid, so img(6, 6, 6) pairs with m(npml + 6, npml +
    // 6, npml + 6). a is the divisor, hence the check that it is not zero.
    auto adjoint_error = [&](const kstr::Array2<r4>& born, const kstr::Array3<r4>& img) {
        r8 a = 0, b = 0;
        for (i4 t = 1; t <= u.nt; ++t)
            for (i4 r = 1; r <= g->s.ng; ++r) a += static_cast<r8>(d(t, r)) * born(t, r);
        for (i4 k = 1; k <= u.nx; ++k)
            for (i4 j = 1; j <= u.ny; ++j)
                for (i4 i = 1; i <= u.nz; ++i)
                    b += static_cast<r8>(m(i + u.npml, j + u.npml, k + u.npml)) * img(i, j, k);
        EXPECT_NE(a, 0.0);
        return std::fabs(a - b) / std::fabs(a);
    };
    bcset3d bs;
    wfstore3d ws;
    make_bcset(bs, u);
    make_wfstore(ws, u);
    // The Born runs come before the migrations because they fill bs and ws, which rtm_savebc and
    // rtm_savewf reuse. The three variants must agree bit for bit, so one clone of the traces
    // serves all rows below.
    a3d::linear_modeling_savebc(g->f, bs, g->s);
    const kstr::Array2<r4> born = g->s.data.clone();
    a3d::linear_modeling_savewf(g->f, ws, g->s);
    EXPECT_TRUE(same(born, g->s.data));
    a3d::linear_modeling(g->f, g->s);
    EXPECT_TRUE(same(born, g->s.data));
    // The migrations take their input from the shot, so the random data must replace the Born
    // traces here.
    g->s.data = d.clone();
    kstr::Array3<r4> img;
    img.allocate(u.nz, u.ny, u.nx);
    struct Row {
        const char* what;
        std::function<void()> run;
        r8 tol;
    };
    // Rows using strips get the looser 1e-4 because the rebuilt source field carries extra
    // rounding. The rtm rows set both flags, since the flags persist in g from one row to the
    // next.
    const std::vector<Row> rows = {
        {"rtm IsSaveWF", [&] { g->f.fd3d.IsSaveBC = false; g->f.fd3d.IsSaveWF = true; a3d::rtm(g->s, g->f, img); },
         1e-5},
        {"rtm IsSaveBC", [&] { g->f.fd3d.IsSaveBC = true; g->f.fd3d.IsSaveWF = false; a3d::rtm(g->s, g->f, img); },
         1e-4},
        {"rtm_savewf", [&] { a3d::rtm_savewf(g->s, ws, g->f, img); }, 1e-5},
        {"rtm_savebc", [&] { a3d::rtm_savebc(g->s, bs, g->f, img); }, 1e-4},
    };
    for (const auto& r : rows) {
        r.run();
        EXPECT_LT(adjoint_error(born, img), r.tol) << r.what;
    }
}

TEST(A3dIllum, OrdersMatchSumOverSavedWavefield) {
    Survey u = small(30);
    auto g = make_gather(u);
    wfstore3d w;
    make_wfstore(w, u);
    a3d::modeling_savewf(g->f, w, g->s);
    for (r4 order : {0.0f, 1.0f, 2.0f}) {
        g->img.Illum_Order = order;
        a3d::illum(g->f, g->s, g->img);
        for (i4 k = 1; k <= u.nx; k += 5)
            for (i4 j = 1; j <= u.ny; j += 3)
                for (i4 i = 1; i <= u.nz; ++i) {
                    r4 sum = 0.0f;
                    for (i4 t = 1; t <= u.nt; ++t) {
                        // The store has a one-cell margin, hence the + 1 on each axis. Order 0
                        // adds 1 a step, so a cell holds 30 after 30 steps. The sum is kept in r4
                        // and in time order so that it can be compared exactly.
                        const r4 v = std::fabs(w.wf(i + 1, j + 1, k + 1, t));
                        sum += order == 0.0f ? 1.0f : order == 1.0f ? v : v * v;
                    }
                    ASSERT_EQ(g->img.illum(i, j, k), sum) << "order " << order << " cell " << i << " " << j << " " << k;
                }
    }
    // The receiver side multiplies in.
    g->img.Illum_Order = 2.0f;
    a3d::illum(g->f, g->s, g->img);
    const kstr::Array3<r4> src_only = g->img.illum.clone();
    g->img.IsIllumReceiver = true;
    a3d::illum(g->f, g->s, g->img);
    bool differs = false;
    for (i8 i = 0; i < src_only.size(); ++i) differs |= src_only.data()[i] != g->img.illum.data()[i];
    EXPECT_TRUE(differs);
}

// Every threaded driver: 1 and 4 threads give the same bits (two receivers
// share a cell).
TEST(A3dThreads, OneAndFourThreadsGiveTheSameBits) {
    Survey u = small(40);
    u.rec.push_back({at(15) + 2.0f, at(12) + 1.0f, at(12) + 3.0f});
    u.isfs = true;
    u.src.z = at(5);
    // (7i + 3j + k) mod 11 runs from 0 to 10, so the values run from 0 to 0.10: cell (1, 1, 2)
    // gives 12 mod 11 = 1, hence 0.01.
    u.refl = [](i4 i, i4 j, i4 k) { return 0.01f * static_cast<r4>((i * 7 + j * 3 + k) % 11); };
    struct Out {
        kstr::Array2<r4> mod, born;
        kstr::Array3<r4> img, ill;
    };
    // The order of calls matters: rtm migrates the traces that modeling left in the gather, and
    // linear_modeling comes last because it replaces them. A fresh gather in each run keeps
    // results of one thread count out of the other.
    auto run = [&](int th) {
        omp_set_num_threads(th);
        Out o;
        auto g = make_gather(u);
        a3d::modeling(g->f, g->s, "");
        o.mod = g->s.data.clone();
        a3d::rtm(g->s, g->f, g->img.image);
        o.img = g->img.image.clone();
        g->img.IsIllumReceiver = true;
        g->img.Illum_Order = 1.5f;
        a3d::illum(g->f, g->s, g->img);
        o.ill = g->img.illum.clone();
        a3d::linear_modeling(g->f, g->s);
        o.born = g->s.data.clone();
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
