// 2D Kirchhoff: image-point rules, weights, table files, the single-spike and
// point-diffractor oracles, adjoint pairs and the trace data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "km_fixture.hpp"
#include "module_km2d.hpp"
#include "module_km3d.hpp"

using namespace km_test;
namespace km = module_km2d;
using module_datatype::image2d;
using module_datatype::kmmod2d;
using module_datatype::shot2d;

namespace {

// Writes straight-ray tables of every source and receiver of the gather
// (prefix + id + ".bin").
void write_tables(const kmmod2d& m, const shot2d& s, const std::string& sp, const std::string& gp, bool shrt) {
    // The single value vel(1, 1) stands for the whole grid, so these tables agree with the model
    // only while vel is constant. Traces that share a source or receiver id rewrite the same file,
    // so one id must keep one position throughout the gather.
    const auto& g = m.model2d;
    for (i4 i = 1; i <= s.ng; ++i) {
        for (int leg = 0; leg < 2; ++leg) {
            const r4 x = leg ? s.xg(i) : s.xs(i), z = leg ? s.zg(i) : s.zs(i);
            const i4 id = leg ? s.gid(i) : s.sid(i);
            const std::string name = (leg ? gp : sp) + std::to_string(id) + ".bin";
            // Both steps of the table are DX, even in the test that later gives the model a
            // different DZ. The tables then no longer match the geometry, which does no harm where
            // driver and reference read the same files.
            const auto t = straight_table(g.NZ, 1, g.NX, g.DX, g.vel(1, 1), z, 0.0f, x);
            if (shrt) write_raw(name, as_short(t));
            else write_raw(name, t);
        }
    }
}

// Builds a gather of 21 traces that share source id 7, with receivers numbered 100 to 120 at x0,
// x0 + step and so on. With x0 = 0 and step = 20 the last receiver stands at 400.
std::vector<std::pair<P2, P2>> csg21(r4 xs, r4 x0, r4 step) {
    std::vector<std::pair<P2, P2>> tr;
    for (i4 i = 0; i < 21; ++i) tr.push_back({{xs, 0.0f, 7}, {x0 + i * step, 0.0f, 100 + i}});
    return tr;
}

}  // namespace

TEST(Km2dRules, SampleWindowWeightAndAngleTable) {
    const r4 dt = 0.5f;  // exact multiples
    struct Row { r4 t; i4 nt; i4 k; i4 kzo; };
    // The general rule rounds t / dt to the nearest sample and adds 1: 2.5 gives 3 + 1 = 4, 2.4999
    // gives 3, and 99.5 gives 101, which is past nt = 100 and becomes 0. Where that rule rejects a
    // finite time here, the zero-offset rule returns 1 instead, so finite times outside the trace
    // still contribute there. NaN gives 0 under both.
    const Row rows[] = {
        {2.5f * dt, 100, 4, 1},       {2.4999f * dt, 100, 3, 1},  {99.5f * dt, 100, 0, 1},
        {99.49f * dt, 100, 100, 1},   {187.0f * dt, 400, 188, 1}, {190.0f * dt, 400, 191, 6},
        {-0.4f * dt, 100, 1, 1},      {-0.6f * dt, 100, 0, 1},    {-50.0f * dt, 100, 0, 1},
        {std::nanf(""), 100, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(km::sample_index(r.t, dt, r.nt), r.k) << "t = " << r.t;
        EXPECT_EQ(km::sample_index_zo(r.t, dt, r.nt), r.kzo) << "t = " << r.t;
    }
    // First rows: 0.49, 0.5 and 0.6 steps; a depth of -0.6 steps gives row 0.
    const std::pair<r4, i4> rowcases[] = {{0.49f, 1}, {0.5f, 2}, {0.6f, 2}, {0.0f, 1}, {-0.6f, 0}};
    // The half rounds up, so 0.5 steps give row 2. A row of 0 or less is a legal result, and
    // whoever loops over rows has to raise it to 1 first, as each_node does.
    for (auto [f, want] : rowcases) EXPECT_EQ(km::first_row(f * 10.0f, 10.0f, "topo"), want) << f;

    // Distance floor at half a column step, obliquity threshold dz + 0.0005.
    kstr::Array2<r4> dist, ob;
    dist.allocate(3, 3);
    ob.allocate(3, 3);
    km::dist_cal_2d(dist, 3, 3, 10.0f, 10.0f, 0.0f, 4.9f);
    EXPECT_EQ(dist(1, 1), 10.0f);  // 4.9 < 5 -> dx
    km::dist_cal_2d(dist, 3, 3, 10.0f, 10.0f, 0.0f, 5.0f);
    EXPECT_EQ(dist(1, 1), 5.0f);   // exactly half stays
    // The distances are set by hand and fit no geometry, which isolates the obliquity rule: depth
    // over distance when the distance reaches the threshold, otherwise 0. Row 3 therefore gives 20
    // / 10.0005, almost 2, which shows that the ratio is not capped at 1.
    dist.fill(10.0005f);
    dist(2, 1) = 10.0004f;
    km::oblq_cal_2d(dist, ob, 3, 3, 10.0f);
    EXPECT_EQ(ob(1, 2), 0.0f);                          // top row
    EXPECT_EQ(ob(2, 1), 0.0f);                          // just closer than the threshold
    EXPECT_EQ(ob(2, 2), 10.0f / 10.0005f);              // at the threshold
    EXPECT_EQ(ob(3, 3), 20.0f / 10.0005f);

    // Angle and dip test: 0/0 fails; DIP 90 passes below the midpoint, fails level.
    const r4 one = km::sin2_deg(90.0f);
    EXPECT_FALSE(km::angle_dip_pass(0, 0, 10, 0, 5, 0, 0, 0, 1.0f, one));   // at the source
    EXPECT_TRUE(km::angle_dip_pass(0, 0, 10, 0, 5, 0, 5, 20, 1.0f, one));   // below the midpoint
    EXPECT_FALSE(km::angle_dip_pass(0, 0, 10, 0, 5, 0, 20, 0, 1.0f, one));  // level: dip_sg = 1
    // Straight below the midpoint the dip is 0, and a limit of 0 still rejects it, so the
    // comparison is strict. The level node above fails for the same reason, with 1 against 1.
    EXPECT_FALSE(km::angle_dip_pass(0, 0, 10, 0, 5, 0, 5, 20, 1.0f, 0.0f)); // dip limit 0
}

TEST(Km2dTables, FileNamesFormatsAndShortFile) {
    const auto w = ricker(21, 0.002f, 25.0f, 0.02f);
    kmmod2d m = window2d(4, 3, 10.0f, 0.0005f, w, 50, 0.002f);
    shot2d s = gather2d({{{0, 0, 1}, {10, 0, 2}}}, 50);
    // Sets up the module state before read_ttt is called on its own. The format and its
    // coefficient are then set directly on the module for each case, so these assignments have to
    // come after this call.
    km::initial_variable(m, s);
    const std::string p = tmp_prefix("names");
    std::vector<i2> v(12, 1500);
    write_raw(p + "12.bin", v);
    kstr::Array2<r4> t;
    t.allocate(4, 3);
    struct Case { const char* fmt; r4 c; r4 want; };
    // A stored count is multiplied by ten to the minus coefficient: 1500 becomes 1.5 with 3, 15000
    // with -1 and stays 1500 with 0.
    const Case cases[] = {{"SHORT", 3.0f, 1.5f}, {"SHORT", -1.0f, 15000.0f}, {"SHORT", 0.0f, 1500.0f}};
    for (const Case& c : cases) {
        km::dfor = c.fmt;
        km::dfor_coe = c.c;
        km::read_ttt(p, 12, t);
        EXPECT_FLOAT_EQ(t(4, 3), c.want) << c.c;
    }
    // Lower-case "short" reads float32; a file shorter than its grid is fatal.
    km::dfor = "short";
    // Twelve values fill the 4 by 3 grid exactly. Id 0 shows that zero is an ordinary table number
    // and does not mean a missing table.
    std::vector<r4> f(12, 0.25f);
    write_raw(p + "0.bin", f);
    km::read_ttt(p, 0, t);
    EXPECT_EQ(t(2, 2), 0.25f);
    // Eleven values leave the grid one short, and the error has to name the file.
    write_raw(p + "5.bin", std::vector<r4>(11, 0.25f));
    kstr_test::expect_fatal_naming([&] { km::read_ttt(p, 5, t); }, p + "5.bin", "short table");
    km::finalize_variable();
}

// Sets every setting of the gather's run in one place.
struct KmRun {
    // The runs fill these fields by position, so their order matters: {"CSG", false, 0, 0, false}
    // means no angle limits and times from the solver. A sort that is neither "CSG" nor "CRG",
    // such as "other", selects the remaining branch.
    const char* sort = "CSG";
    bool theta = false;
    r4 th = 0.0f, dp = 0.0f;
    // True writes the tables beforehand and makes the driver read both legs from files; false
    // leaves the times to the solver.
    bool files = true;
    bool shrt = false;
};

// Test names and printed parameters: the sort, the angle limits and the tables' origin.
std::string name_of(const KmRun& r) {
    // GoogleTest accepts only letters, digits and underscores in a parameter name and needs each
    // name to be unique. Casting the angles to int keeps the decimal point out, giving for example
    // CSG_Theta60Dip80_TableFiles. Two runs whose angles differ only after the point would clash.
    std::string n = r.sort;
    if (r.theta) n += "_Theta" + std::to_string(int(r.th)) + "Dip" + std::to_string(int(r.dp));
    n += r.files ? "_TableFiles" : "_Solver";
    if (r.shrt) n += "_Short";
    return n;
}
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of KmRun. Without it a failing run would be printed as raw bytes.
void PrintTo(const KmRun& r, std::ostream* os) { *os << name_of(r); }

// Call this once the gather's positions and ids are final and before the driver runs, because the
// table files are named and computed from them.
void configure(kmmod2d& m, const KmRun& r, const std::string& sp, const std::string& gp, const shot2d& s) {
    auto& k = m.km2d;
    k.SORT_IN = r.sort;
    // Despite its name, this switch makes the driver read tables here. Together with the next one
    // it covers the source and the receiver leg, so files for both must exist by the time the
    // driver starts.
    k.IsSaveTTT = r.files;
    k.IsSaveBothTTT = r.files;
    k.IsTheta = r.theta;
    k.THETA = r.th;
    k.IsDip = r.theta;
    k.DIP = r.dp;
    k.DATA_FORMAT = r.shrt ? "SHORT" : "DEFAULT";
    // With "SHORT" a coefficient of 4 makes one count worth 1e-4 in time. The other format reads
    // float32 values.
    k.DATA_FORMAT_COE = 4.0f;
    if (r.files) write_tables(m, s, sp, gp, r.shrt);
}

TEST(Km2dModel, SingleSpikeGivesWaveletAtSample11) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 40;
    kmmod2d m = window2d(6, 5, d, 0.0005f, w, nt, dt);
    m.model2d.refl(4, 3) = 1.0f;
    shot2d s = gather2d({{{10.0f, 0.0f, 3}, {30.0f, 0.0f, 4}}}, nt);
    const std::string sp = tmp_prefix("spike_s"), gp = tmp_prefix("spike_g");
    // ts + tg = 10 dt at (4, 3); later than the trace elsewhere.
    std::vector<r4> ts(30, 1.0f), tg(30, 1.0f);
    // Arrays are stored column by column, so node (4, 3) in a grid of 6 rows is at offset (3 - 1)
    // * 6 + (4 - 1) = 15.
    ts[2 * 6 + 3] = 4.0f * dt;
    tg[2 * 6 + 3] = 6.0f * dt;
    write_raw(sp + "3.bin", ts);
    write_raw(gp + "4.bin", tg);
    m.km2d.IsSaveTTT = m.km2d.IsSaveBothTTT = true;
    km::km2d_mod(m, s, "", sp, gp);
    kstr::Array2<r4> ds, dg, os, og;
    for (auto* a : {&ds, &dg, &os, &og}) a->allocate(6, 5);
    km::dist_cal_2d(ds, 6, 5, d, d, 0.0f, 10.0f);
    km::dist_cal_2d(dg, 6, 5, d, d, 0.0f, 30.0f);
    km::oblq_cal_2d(ds, os, 6, 5, d);
    km::oblq_cal_2d(dg, og, 6, 5, d);
    // The expected height is reflectivity times both obliquities over the square root of the
    // product of the distances. Node (4, 3) is 30 deep and 10 to the side of both source and
    // receiver: each distance is about 31.6 and each obliquity about 0.949, so the amplitude is
    // about 0.0285.
    const r4 amp = ((1.0f * os(4, 3)) * og(4, 3)) * (1.0f / std::sqrt(ds(4, 3) * dg(4, 3)));
    ASSERT_GT(amp, 0.0f);
    for (i4 k = 1; k <= nt; ++k) {
        // The spike falls on sample 10 + 1 = 11, and the wavelet's 21 values run on from there to
        // sample 31. Samples before and after must be zero.
        const r4 want = (k >= 11 && k - 11 < 21) ? amp * w[k - 11] : 0.0f;
        // The tolerance scales with the amplitude and is not zero, because the convolution leaves
        // rounding noise on samples that ought to be empty.
        EXPECT_NEAR(s.data(k, 1), want, 1e-6f * std::fabs(amp)) << "sample " << k;
    }
}

// <L m, d> against <m, L^T d> for random m and d.
class Km2dAdjoint : public ::testing::TestWithParam<KmRun> {};

TEST_P(Km2dAdjoint, DotProduct) {
    const KmRun r = GetParam();
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 120, nz = 21, nx = 25;
    kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
    m.km2d.topo(1) = -30.0f;  // first row below 1: starts at row 1
    // 25 over 10 is 2.5, which rounds to 3, so this column starts at row 4. Unequal starting rows
    // make the test fail if modelling and migration disagree about which nodes take part.
    m.km2d.topo(2) = 25.0f;
    const bool csg = std::string(r.sort) == "CSG", crg = std::string(r.sort) == "CRG";
    std::vector<std::pair<P2, P2>> tr;
    for (i4 i = 0; i < 5; ++i) {
        // A common-source gather repeats source id 1 at 40, and a common-receiver gather repeats
        // receiver id 50 at 200. For "other" both ends move and no id repeats within a leg.
        const P2 src{csg ? 40.0f : 20.0f * i + 40.0f, 0.0f, csg ? 1 : 1 + i};
        const P2 rec{crg ? 200.0f : 30.0f + 40.0f * i, 0.0f, crg ? 50 : 50 + i};
        tr.push_back({src, rec});
    }
    shot2d s = gather2d(tr, nt);
    const std::string sp = tmp_prefix(std::string("adj_s_") + r.sort), gp = tmp_prefix(std::string("adj_g_") + r.sort);
    configure(m, r, sp, gp, s);
    const auto mv = random_vec(static_cast<std::size_t>(nz) * nx, 1);
    std::copy(mv.begin(), mv.end(), m.model2d.refl.data());
    // The first half of the identity: random reflectivity goes in and the modelled traces come out
    // in s.data.
    km::km2d_mod(m, s, "", sp, gp);
    const auto dv = random_vec(static_cast<std::size_t>(nt) * s.ng, 2);
    // This product has to be taken before the next line overwrites the modelled traces with the
    // random data that migration reads.
    const r8 lhs = dot(s.data, dv.data());
    std::copy(dv.begin(), dv.end(), s.data.data());
    image2d img;
    img.image.allocate(nz, nx);
    km::km2d_mig(m, s, img, "", sp, gp);
    const r8 rhs = dot(img.image, mv.data());
    // Two empty operators would satisfy the identity trivially, and the relative error below would
    // divide by zero.
    ASSERT_GT(std::fabs(lhs), 0.0);
    EXPECT_LT(std::fabs(lhs - rhs) / std::fabs(lhs), 1e-4) << lhs << " vs " << rhs;
}

// "other" appears here only with angle limits. Without them migration sends that sort to the
// zero-offset kernel, which sums 11 columns about the midpoint while its modelling partner runs
// over 71, so the two are not transposes of each other.
INSTANTIATE_TEST_SUITE_P(Sorts, Km2dAdjoint,
                         ::testing::Values(KmRun{"CSG"}, KmRun{"CRG"}, KmRun{"CSG", true, 60.0f, 80.0f},
                                           KmRun{"CRG", true, 60.0f, 80.0f}, KmRun{"other", true, 60.0f, 80.0f},
                                           KmRun{"CSG", false, 0, 0, false}),
                         [](const ::testing::TestParamInfo<KmRun>& i) { return name_of(i.param); });

// The driver's image and illumination against the public kernels run trace by
// trace on whole distance and obliquity tables, bit for bit: each sort order
// with its kernel, tables from files and from the solver, rows starting
// below the surface and receivers between nodes (one 0.1 beside a node: a
// distance just past the obliquity's limit).
TEST(Km2dDriver, MigratesAsItsKernelsTraceByTrace) {
    const r4 dt = 0.002f, d = 10.0f, dz = 7.5f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 120, nz = 23, nx = 19;
    const KmRun runs[] = {{"CSG"}, {"CRG"}, {"other"}, {"CSG", true, 50.0f, 70.0f},
                          {"other", true, 50.0f, 70.0f}, {"CRG", false, 0, 0, false}};
    for (const KmRun& r : runs) {
        SCOPED_TRACE(std::string(r.sort) + (r.theta ? " with angles" : "") + (r.files ? "" : " solver"));
        kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
        m.model2d.DZ = dz;  // distances step dz in depth, tables dx
        // The surface cycles through 0, 7, 14 and 21 from column to column, so the starting row
        // varies across the image.
        for (i4 ix = 1; ix <= nx; ++ix) m.km2d.topo(ix) = 7.0f * static_cast<r4>(ix % 4);
        const bool csg = std::string(r.sort) == "CSG", crg = std::string(r.sort) == "CRG";
        std::vector<std::pair<P2, P2>> tr;
        // The second receiver of the gathers that are not "CRG" is at 50.1, beside the node at 50.
        // One row down its distance is sqrt(7.5² + 0.1²), about 7.50067, just over the obliquity
        // threshold of 7.5005, so a small error in either number would drop that node.
        for (i4 i = 0; i < 4; ++i)
            tr.push_back({{csg ? 45.0f : 33.0f * i + 12.5f, csg ? 0.0f : 3.0f, csg ? 1 : 1 + i},
                          {crg ? 140.0f : (i == 1 ? 50.1f : 41.0f * i + 7.5f), crg ? 4.0f : 0.0f, crg ? 60 : 60 + i}});
        shot2d s = gather2d(tr, nt);
        // The tag goes into the table prefixes, so runs with different settings do not share
        // files.
        const std::string tag = std::string(r.sort) + (r.theta ? "_th" : "") + (r.files ? "" : "_eik");
        const std::string sp = tmp_prefix("drv_s_" + tag), gp = tmp_prefix("drv_g_" + tag);
        configure(m, r, sp, gp, s);
        const auto dv = random_vec(static_cast<std::size_t>(nt) * s.ng, 5);
        std::copy(dv.begin(), dv.end(), s.data.data());
        image2d img;
        img.IsIllum = true;
        img.image.allocate(nz, nx);
        img.illum.allocate(nz, nx);
        km::km2d_mig(m, s, img, "", sp, gp);

        kstr::Array2<r4> want, wantill;
        want.allocate(nz, nx);
        wantill.allocate(nz, nx);
        // The reference works on module state, so that state is set up again here after the
        // driver's own run. The kernels take their trace, times, distances and obliquities from it
        // and not from arguments.
        km::initial_variable(m, s);
        const auto spec = m.km2d.wavelet_spectrum.view();
        for (i4 i = 1; i <= s.ng; ++i) {
            // The kernels read their input from the module's trace, so the gather's column has to
            // be copied there before each kernel call.
            std::copy_n(&s.data(1, i), nt, km::trace.data());
            // Leg 0 is the source and leg 1 the receiver. Both are refilled for every trace, even
            // when the id repeats, so the reference does not depend on any reuse of tables.
            for (int leg = 0; leg < 2; ++leg) {
                const r4 z = leg ? s.zg(i) : s.zs(i), x = leg ? s.xg(i) : s.xs(i);
                auto& t = leg ? km::ttt_g : km::ttt_s;
                if (r.files) km::read_ttt(leg ? gp : sp, leg ? s.gid(i) : s.sid(i), t);
                else km::calculate_ttt(m.model2d.vel, t, z, x);
                km::dist_oblq_cal_2d(leg ? km::dist_g : km::dist_s, leg ? km::oblq_g : km::oblq_s, nz, nx, dz, d, z,
                                     x, dz);
            }
            // The order of these branches matters: angle limits choose the control kernel whatever
            // the sort, and the sort only decides between the zero-offset and the general kernel
            // when there are none.
            if (r.theta)
                km::mig_kernal_control(want, true, wantill, spec, s.zs(i), s.xs(i), s.zg(i), s.xg(i));
            else if (!csg && !crg) km::mig_kernal_zo(want, true, wantill, spec, s.xs(i), s.xg(i));
            else km::mig_kernal(want, true, wantill, spec);
        }
        km::finalize_variable();
        // The driver finishes its illumination this way, so the reference must too: a node with
        // practically no weight gets 1, which lets a caller divide by it. The image itself is
        // compared undivided.
        for (r4& v : wantill)
            if (v < 1e-9f) v = 1.0f;
        // A byte comparison is stricter than ==, since it also tells -0 from +0. It holds only if
        // the driver adds the same terms in the same order as the reference.
        EXPECT_EQ(std::memcmp(img.image.data(), want.data(), sizeof(r4) * want.size()), 0) << "image";
        EXPECT_EQ(std::memcmp(img.illum.data(), wantill.data(), sizeof(r4) * want.size()), 0) << "illum";
        r8 mx = 0;
        for (r4 v : want) mx = std::max(mx, static_cast<r8>(std::fabs(v)));
        EXPECT_GT(mx, 0.0) << "an empty image proves nothing";
    }
}

// A diffractor modelled then migrated images at its own node.
TEST(Km2dDiffractor, ImageMaximumAtSpikeSolverAndShortTables) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(31, dt, 25.0f, 0.03f);
    const i4 nt = 200, nz = 31, nx = 41;
    image2d base;
    // The order of the runs matters: the float32 run stores the base image that the short run is
    // then compared with. The solver run checks only the position of the maximum and the
    // illumination.
    for (const KmRun r : {KmRun{"CSG", false, 0, 0, false}, KmRun{"CSG", false, 0, 0, true, false},
                        KmRun{"CSG", false, 0, 0, true, true}}) {
        kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
        m.model2d.refl(16, 21) = 1.0f;
        shot2d s = gather2d(csg21(200.0f, 0.0f, 20.0f), nt);
        const std::string sp = tmp_prefix(std::string("dif_s") + (r.shrt ? "h" : "f"));
        const std::string gp = tmp_prefix(std::string("dif_g") + (r.shrt ? "h" : "f"));
        configure(m, r, sp, gp, s);
        km::km2d_mod(m, s, "", sp, gp);
        image2d img;
        img.image.allocate(nz, nx);
        img.IsIllum = true;
        img.illum.allocate(nz, nx);
        km::km2d_mig(m, s, img, "", sp, gp);
        const auto* mx = std::max_element(img.image.begin(), img.image.end());
        // The offset counts down the columns. Node (16, 21) is at 20 * 31 + 15 = 635, where 635 %
        // 31 + 1 gives row 16 and 635 / 31 + 1 gives column 21. A miss of one node either way is
        // accepted.
        const i8 o = mx - img.image.begin();
        EXPECT_LE(std::abs(static_cast<i4>(o % nz) + 1 - 16), 1) << "files " << r.files;
        EXPECT_LE(std::abs(static_cast<i4>(o / nz) + 1 - 21), 1) << "files " << r.files;
        // Holds even for nodes that no trace reaches, because the driver replaces a vanishing
        // illumination by 1.
        for (r4 v : img.illum) EXPECT_GT(v, 0.0f);
        if (r.files && !r.shrt) base.image = img.image.clone();
        if (r.shrt) {
            r4 err = 0, big = 0;
            for (i8 i = 0; i < img.image.size(); ++i) {
                err = std::max(err, std::fabs(img.image.data()[i] - base.image.data()[i]));
                big = std::max(big, std::fabs(base.image.data()[i]));
            }
            // One count of a short table is 1e-4, a twentieth of the time step. A time close to a
            // half sample can therefore move to the next sample, so the images are compared within
            // a tolerance and not bit for bit.
            EXPECT_LE(err, 1e-3f * big);
        }
    }
}

TEST(Km2dTraceFile, KeepsTrailingRecordsAndMigratesBitForBit) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 80, nz = 15, nx = 17;
    kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
    m.model2d.refl(10, 9) = 1.0f;
    m.model2d.refl(6, 4) = -0.5f;
    shot2d s = gather2d({{{80, 0, 1}, {0, 0, 2}}, {{80, 0, 1}, {60, 0, 3}}, {{80, 0, 1}, {160, 0, 4}}}, nt);
    // This run keeps its traces in memory and serves as the reference for the file written below.
    km::km2d_mod(m, s, "", "", "");
    const std::string file = tmp_prefix("traces") + "data.bin";
    // Five records stand in the file beforehand, while the gather has three traces. The value 7
    // marks whatever the driver leaves alone.
    std::vector<r4> old(static_cast<std::size_t>(nt) * 5, 7.0f);
    write_raw(file, old);
    m.km2d.IsWriteData = true;
    shot2d s2 = gather2d({{{80, 0, 1}, {0, 0, 2}}, {{80, 0, 1}, {60, 0, 3}}, {{80, 0, 1}, {160, 0, 4}}}, nt);
    km::km2d_mod(m, s2, file, "", "");
    const std::string bytes = kstr_test::slurp(file);
    // The length must stay at 80 * 5 values of 4 bytes: the driver writes into the existing file
    // and does not cut it down to its own three records.
    ASSERT_EQ(bytes.size(), old.size() * 4);
    const r4* f = reinterpret_cast<const r4*>(bytes.data());
    for (i4 k = 0; k < nt * 3; ++k) EXPECT_EQ(f[k], s.data.data()[k]);
    for (i4 k = nt * 3; k < nt * 5; ++k) EXPECT_EQ(f[k], 7.0f);
    for (r4 v : s2.data) EXPECT_EQ(v, 0.0f);  // matrix untouched

    image2d a, b;
    a.image.allocate(nz, nx);
    b.image.allocate(nz, nx);
    // Writing is switched off before migration, so the file keeps its contents until it is read
    // back.
    m.km2d.IsWriteData = false;
    km::km2d_mig(m, s, a, "", "", "");
    m.km2d.IsReadData = true;
    // The matrix of s2 holds zeros, so an image equal to the first can only have been made from
    // the traces in the file.
    km::km2d_mig(m, s2, b, file, "", "");
    for (i8 i = 0; i < a.image.size(); ++i) ASSERT_EQ(a.image.data()[i], b.image.data()[i]);
    // A record that is missing: the file holds two traces of a 3-trace gather.
    write_raw(file, std::vector<r4>(static_cast<std::size_t>(nt) * 2, 1.0f));
    kstr_test::expect_fatal_naming([&] { km::km2d_mig(m, s2, b, file, "", ""); }, file, "missing record");
    km::finalize_variable();
}

TEST(Km2dEdges, EmptyGatherDipZeroSLegAndPolicy) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 60, nz = 11, nx = 11;
    kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
    m.model2d.refl.fill(0.3f);
    // No traces: image zero, illumination 1.
    shot2d e = gather2d({}, nt);
    image2d img;
    img.image.allocate(nz, nx);
    // A starting value other than zero shows that the driver clears the image, even when there is
    // no trace to add.
    img.image.fill(5.0f);
    img.IsIllum = true;
    img.illum.allocate(nz, nx);
    km::km2d_mig(m, e, img, "", "", "");
    for (r4 v : img.image) EXPECT_EQ(v, 0.0f);
    for (r4 v : img.illum) EXPECT_EQ(v, 1.0f);
    // Angle limit with a dip limit of 0: nothing passes.
    shot2d s = gather2d({{{50, 0, 1}, {20, 0, 2}}, {{50, 0, 1}, {80, 0, 3}}}, nt);
    m.km2d.IsTheta = m.km2d.IsDip = true;
    m.km2d.THETA = 90.0f;
    // The dip test is strict, so a limit of 0 rejects even a node straight below the midpoint,
    // whatever the angle limit allows.
    m.km2d.DIP = 0.0f;
    km::km2d_mod(m, s, "", "", "");
    for (r4 v : s.data) EXPECT_EQ(v, 0.0f);
    // The model is shared by all the steps of this test, so each switch has to be turned off again
    // before the next step.
    m.km2d.IsTheta = m.km2d.IsDip = false;
    // Source leg on the S model: zeros (with a warning) into data.
    m.model2d.vs.allocate(nz, nx);
    m.model2d.vs.fill(0.001f);
    m.km2d.issvs = true;
    // Filling with 9 separates a driver that writes zeros from one that returns without writing.
    s.data.fill(9.0f);
    km::km2d_mod(m, s, "", "", "");
    for (r4 v : s.data) EXPECT_EQ(v, 0.0f);
    // Receiver leg on S in a "CSG" gather fills data_ps from refl_ps.
    m.km2d.issvs = false;
    m.km2d.isgvs = true;
    m.model2d.refl_ps.allocate(nz, nx);
    m.model2d.refl_ps.fill(0.3f);
    s.data.fill(9.0f);
    // The converted traces need their own matrix of nt samples by 2 traces, allocated by the
    // caller. The 9s in s.data then show that this branch leaves the ordinary traces alone.
    s.data_ps.allocate(nt, 2);
    km::km2d_mod(m, s, "", "", "");
    for (r4 v : s.data) EXPECT_EQ(v, 9.0f);
    EXPECT_GT(*std::max_element(s.data_ps.begin(), s.data_ps.end()), 0.0f);
    m.km2d.isgvs = false;
    // "CSG", IsSaveTTT alone: source computed, receivers read from files named by gid.
    const std::string sp = tmp_prefix("pol_s"), gp = tmp_prefix("pol_g");
    // Tables exist for receivers 2 and 3 alone, at the positions the gather gives them. No file is
    // written for source 1, which the two calls below rely on.
    for (i4 id : {2, 3})
        write_raw(gp + std::to_string(id) + ".bin",
                  straight_table(nz, 1, nx, d, 0.0005f, 0.0f, 0.0f, id == 2 ? 20.0f : 80.0f));
    m.km2d.IsSaveTTT = true;
    // Reaching the next statement is the check: with this one switch on, the missing source file
    // must not stop the run.
    km::km2d_mod(m, s, "", sp, gp);
    // With both switches the source table must come from a file too.
    m.km2d.IsSaveBothTTT = true;
    kstr_test::expect_fatal_naming([&] { km::km2d_mod(m, s, "", sp, gp); }, sp + "1.bin", "both");
    km::finalize_variable();
}

namespace {

// Names the node rules that each_node applies: zo swaps in the zero-offset sample rule, control
// adds the angle and dip test, and general uses neither.
enum class Kern { general, zo, control };

// Random tables on the window: times from before zero to past the trace end
// (and a few NaN), distances and obliquities of either sign of magnitude.
// State: writes the module tables and trace.
void random_tables(unsigned seed) {
    // Needs initial_variable to have run, since the table sizes, nt and dt come from the module.
    // The same seed and sizes give the same tables.
    std::mt19937 g(seed);
    const r4 tend = static_cast<r4>(km::nt) * km::dt;
    // Each leg's time lies between -0.05 and 0.62 of the trace length, so their sum runs from -0.1
    // to 1.24 and leaves the trace at both ends.
    std::uniform_real_distribution<r4> ut(-0.05f * tend, 0.62f * tend), ud(5.0f, 400.0f), uo(0.0f, 1.0f);
    for (i8 o = 0; o < km::ttt_s.size(); ++o) {
        km::ttt_s.data()[o] = ut(g);
        km::ttt_g.data()[o] = ut(g);
        km::dist_s.data()[o] = ud(g);
        km::dist_g.data()[o] = ud(g);
        km::oblq_s.data()[o] = uo(g);
        km::oblq_g.data()[o] = uo(g);
    }
    // NaN in one leg is enough, because it carries through the sum. The loop below runs afterwards
    // and replaces some of these entries, the first at offset 304, but most survive.
    for (i8 o = 13; o < km::ttt_s.size(); o += 97) km::ttt_g.data()[o] = std::nanf("");
    // Exact half samples from -1.5 to nt + 1.5 (dt a power of two).
    for (i8 o = 3; o < km::ttt_s.size(); o += 7) {
        km::ttt_s.data()[o] = (static_cast<r4>(o / 7 % (km::nt + 4)) - 1.5f) * km::dt;
        // A zero in the other leg keeps the sum exactly on the half sample.
        km::ttt_g.data()[o] = 0.0f;
    }
    for (r4& v : km::trace) v = ut(g);
}

// The node rules written out one node at a time, in column order:
// f(offset, k, w) for every node that passes.  State: reads the module.
template <class F>
void each_node(Kern kind, i4 ix0, i4 ix1, r4 zs, r4 xs, r4 zg, r4 xg, F&& f) {
    const r4 xm = (xs + xg) * 0.5f, zm = (zs + zg) * 0.5f;
    // Columns and then rows is the order of storage, and callers rely on it: in modelling many
    // nodes add to the same sample, and a different order would round differently.
    for (i4 ix = ix0; ix <= ix1; ++ix)
        for (i4 iz = std::max(km::iz0(ix), 1); iz <= km::nz; ++iz) {
            const r4 t = km::ttt_s(iz, ix) + km::ttt_g(iz, ix);
            const i4 k = kind == Kern::zo ? km::sample_index_zo(t, km::dt, km::nt)
                                          : km::sample_index(t, km::dt, km::nt);
            const bool pass = kind != Kern::control ||
                              km::angle_dip_pass(xs, zs, xg, zg, xm, zm, (ix - 1) * km::dx, (iz - 1) * km::dz,
                                                 km::theta2, km::dip2);
            // A sample of 0 covers both a time outside the trace and a NaN, so neither reaches the
            // callback and k - 1 stays a valid index.
            if (k == 0 || !pass) continue;
            f(static_cast<i8>(ix - 1) * km::nz + iz - 1, k, 1.0f / std::sqrt(km::dist_s(iz, ix) * km::dist_g(iz, ix)));
        }
}

}  // namespace

// The blocked kernels against the node rules, bit for bit: block edges (300
// rows), first rows above, inside and below the window, empty columns, times
// out of range, NaN and on half samples, the zero-offset windows at both
// edges and about midpoints far outside the window (migration: nothing;
// modelling: the edge column 71 times).
TEST(Km2dKernels, MatchTheNodeRulesBitForBit) {
    const r4 dt = 1.0f / 512.0f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 150, nz = 300, nx = 9;
    kmmod2d m = window2d(nz, nx, d, 0.0005f, w, nt, dt);
    // With a step of 10, 55 starts at row 7 and 1234 at row 124, while -30 is raised to row 1.
    // 2985 gives 298.5, which rounds to 299 and leaves only row 300; 2995 gives row 301, so that
    // column is empty, as is the one at 1.0e4.
    const r4 topo[nx] = {-30.0f, 0.0f, 55.0f, 1.0e4f, 20.0f, 2985.0f, 2995.0f, 4.0f, 1234.0f};
    for (i4 ix = 1; ix <= nx; ++ix) m.km2d.topo(ix) = topo[ix - 1];
    m.km2d.IsTheta = m.km2d.IsDip = true;
    m.km2d.THETA = 60.0f;
    m.km2d.DIP = 30.0f;
    shot2d sh = gather2d({{{30, 0, 1}, {60, 0, 2}}}, nt);
    // Topography and angle limits are set before this call because the kernels and each_node use
    // the module's values and not those of the model.
    km::initial_variable(m, sh);
    struct Case { Kern kind; r4 xs, xg; bool illum; };
    // The positions go straight to the kernels and need not match the gather. 3.0e38 twice
    // overflows to infinity in single precision, and 1.0e11 gives a column number beyond 32 bits.
    const Case cases[] = {{Kern::general, 30, 60, false}, {Kern::general, 30, 60, true},
                          {Kern::control, 30, 60, true},  {Kern::control, 0, 80, false},
                          {Kern::zo, 0, 10, true},        {Kern::zo, 70, 90, false},
                          {Kern::zo, 1.0e11f, 0, true},   {Kern::zo, -1.0e11f, 10, false},
                          {Kern::zo, 3.0e38f, 3.0e38f, true}};
    unsigned seed = 3;
    for (const Case& c : cases) {
        random_tables(seed++);
        const r4 zs = 0.0f, zg = 5.0f;
        // The clamp works in double precision before the cast, since converting an infinite or
        // huge value to an integer is undefined. For 0 and 10 the quotient is 0.5 and mid is 1.
        const i8 mid = static_cast<i8>(std::clamp<r8>(std::round((c.xs + c.xg) / (d + d)), -1.0e12, 1.0e12));
        const auto spec = m.km2d.wavelet_spectrum.view();
        // Migration: random starting image and illumination.
        const auto start = random_vec(static_cast<std::size_t>(nz) * nx, seed);
        kstr::Array2<r4> img, ill, rimg, rill;
        for (auto* a : {&img, &ill, &rimg, &rill}) {
            a->allocate(nz, nx);
            std::copy(start.begin(), start.end(), a->data());
        }
        std::vector<r4> cc(nt);
        module_fftw::xcorr_wavelet(km::trace, kstr::View<r4, 1>(cc.data(), {nt}), spec, nt, km::nt_conv);
        // The window is 11 columns cut to the grid. With mid = 8 it is columns 3 to 9; far to the
        // right ix0 is 10 and ix1 is 9, so the loop has nothing to do.
        const i4 ix0 = c.kind == Kern::zo ? static_cast<i4>(std::clamp<i8>(mid - 5, 1, nx + 1)) : 1;
        const i4 ix1 = c.kind == Kern::zo ? static_cast<i4>(std::clamp<i8>(mid + 5, 0, nx)) : nx;
        each_node(c.kind, ix0, ix1, zs, c.xs, zg, c.xg, [&](i8 o, i4 k, r4 wt) {
            // The grouping of the factors is part of the test: multiplying them in another order
            // can change the last bit and break the byte comparison.
            rimg.data()[o] += ((cc[k - 1] * km::oblq_s.data()[o]) * km::oblq_g.data()[o]) * wt;
            rill.data()[o] += wt;
        });
        if (c.kind == Kern::general) km::mig_kernal(img, c.illum, ill, spec);
        else if (c.kind == Kern::zo) km::mig_kernal_zo(img, c.illum, ill, spec, c.xs, c.xg);
        else km::mig_kernal_control(img, c.illum, ill, spec, zs, c.xs, zg, c.xg);
        EXPECT_EQ(std::memcmp(img.data(), rimg.data(), sizeof(r4) * img.size()), 0) << "image, case " << seed;
        if (c.illum) EXPECT_EQ(std::memcmp(ill.data(), rill.data(), sizeof(r4) * ill.size()), 0) << "illum";
        else EXPECT_EQ(std::memcmp(ill.data(), start.data(), sizeof(r4) * ill.size()), 0) << "illum untouched";

        // Modelling: spikes in node order, then the wavelet.
        const auto refl = random_vec(static_cast<std::size_t>(nz) * nx, seed + 100);
        std::copy(refl.begin(), refl.end(), m.model2d.refl.data());
        std::vector<r4> r(nt, 0.0f), want(nt);
        const auto spike = [&](i8 o, i4 k, r4 wt) {
            r[k - 1] += ((refl[o] * km::oblq_s.data()[o]) * km::oblq_g.data()[o]) * wt;
        };
        if (c.kind == Kern::zo)
            for (i8 j = mid - 35; j <= mid + 35; ++j) {
                const i4 ix = static_cast<i4>(std::clamp<i8>(j, 1, nx));
                each_node(c.kind, ix, ix, zs, c.xs, zg, c.xg, spike);
            }
        else each_node(c.kind, 1, nx, zs, c.xs, zg, c.xg, spike);
        module_fftw::conv_wavelet(kstr::View<const r4, 1>(r.data(), {nt}), kstr::View<r4, 1>(want.data(), {nt}), spec,
                                  nt, km::nt_conv);
        if (c.kind == Kern::general) km::mod_kernal(m.model2d.refl, spec);
        else if (c.kind == Kern::zo) km::mod_kernal_zo(m.model2d.refl, spec, c.xs, c.xg);
        else km::mod_kernal_control(m.model2d.refl, spec, zs, c.xs, zg, c.xg);
        // Modelling leaves its result in the module's trace and overwrites the migration input,
        // which is why random_tables fills the trace again for each case.
        EXPECT_EQ(std::memcmp(km::trace.data(), want.data(), sizeof(r4) * nt), 0) << "trace, case " << seed;
    }
    // A midpoint that is not a number has no column.
    kstr::Array2<r4> img;
    img.allocate(nz, nx);
    const auto spec = m.km2d.wavelet_spectrum.view();
    kstr_test::expect_fatal_naming([&] { km::mig_kernal_zo(img, false, img, spec, std::nanf(""), 10.0f); },
                                   "mig_kernal_zo: the midpoint of xs = nan and xg = 10 is not a number");
    // Neither input is NaN, but their sum is. An infinite midpoint, as in the 3.0e38 case above,
    // is accepted and treated as far outside the grid.
    kstr_test::expect_fatal_naming([&] { km::mod_kernal_zo(m.model2d.refl, spec, INFINITY, -INFINITY); },
                                   "mod_kernal_zo: the midpoint of xs = inf and xg = -inf");
    km::finalize_variable();
}

// Times a few ulps either side of every half sample, for time steps that are
// not powers of two (where t * (1 / dt) and t / dt can round apart): the
// kernels keep the samples of the rule, bit for bit, with and without the
// angle test, in both sweep directions (two calls each).
TEST(Km2dKernels, KeepTheSampleOfTimesBesideHalfSamples) {
    // Nine rows go to each of the nt + 3 = 43 half samples from -1.5 to 40.5, which makes 387
    // rows.
    const i4 nt = 40, nz = 9 * (nt + 3), nx = 2;
    for (const r4 dt : {0.002f, 0.0013f, 0.003f, 0.0007f}) {
        SCOPED_TRACE(dt);
        const auto w = ricker(11, dt, 25.0f, 0.005f);
        kmmod2d m = window2d(nz, nx, 10.0f, 0.0005f, w, nt, dt);
        m.km2d.IsTheta = m.km2d.IsDip = true;
        m.km2d.THETA = 89.0f;
        m.km2d.DIP = 89.0f;
        shot2d sh = gather2d({{{0, 0, 1}, {10, 0, 2}}}, nt);
        km::initial_variable(m, sh);
        // Supplies the distances, obliquities and trace. The times it writes are all replaced in
        // the loop below.
        random_tables(11);
        i4 apart = 0;  // nodes whose product and quotient give different samples
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const i4 r = iz - 1;
                r4 t = (static_cast<r4>(r / 9) - 1.5f) * dt;
                // Within each group of nine, the first row lies 4 representable steps below the
                // half sample, the fifth exactly on it and the ninth 4 steps above. The targets -1
                // and 1 lie outside all the times used, so the direction is right for negative
                // times too.
                for (i4 u = 0; u < std::abs(r % 9 - 4); ++u)
                    t = std::nextafter(t, r % 9 < 4 ? -1.0f : 1.0f);
                km::ttt_s(iz, ix) = t;
                km::ttt_g(iz, ix) = 0.0f;
                apart += km::sample_index(t, dt, nt) != km::sample_index(t * (1.0f / dt), 1.0f, nt);
            }
        // If product and quotient agreed everywhere, a kernel that multiplies by 1 / dt without
        // correcting the sample would pass unnoticed.
        EXPECT_GT(apart, 0) << "no time where the product rounds apart";
        const auto spec = m.km2d.wavelet_spectrum.view();
        std::vector<r4> cc(nt);
        module_fftw::xcorr_wavelet(km::trace, kstr::View<r4, 1>(cc.data(), {nt}), spec, nt, km::nt_conv);
        const std::vector<r4> data(km::trace.data(), km::trace.data() + nt);
        for (const Kern kind : {Kern::general, Kern::control}) {
            std::copy(data.begin(), data.end(), km::trace.data());  // modelling below writes the trace
            kstr::Array2<r4> img, ill, rimg, rill;
            for (auto* a : {&img, &ill, &rimg, &rill}) a->allocate(nz, nx);
            // Both passes add to the same arrays, so the second starts from the sums of the first,
            // and the reference has to accumulate in the same way.
            for (int pass = 0; pass < 2; ++pass) {
                each_node(kind, 1, nx, 0.0f, 0.0f, 0.0f, 10.0f, [&](i8 o, i4 k, r4 wt) {
                    rimg.data()[o] += ((cc[k - 1] * km::oblq_s.data()[o]) * km::oblq_g.data()[o]) * wt;
                    rill.data()[o] += wt;
                });
                if (kind == Kern::general) km::mig_kernal(img, true, ill, spec);
                else km::mig_kernal_control(img, true, ill, spec, 0.0f, 0.0f, 0.0f, 10.0f);
                EXPECT_EQ(std::memcmp(img.data(), rimg.data(), sizeof(r4) * img.size()), 0) << "image, pass " << pass;
                EXPECT_EQ(std::memcmp(ill.data(), rill.data(), sizeof(r4) * ill.size()), 0) << "illum, pass " << pass;
            }
            // Modelling: spikes in node order, then the wavelet.
            std::copy(rimg.data(), rimg.data() + rimg.size(), m.model2d.refl.data());
            std::vector<r4> r(nt, 0.0f), want(nt);
            each_node(kind, 1, nx, 0.0f, 0.0f, 0.0f, 10.0f, [&](i8 o, i4 k, r4 wt) {
                r[k - 1] += ((rimg.data()[o] * km::oblq_s.data()[o]) * km::oblq_g.data()[o]) * wt;
            });
            module_fftw::conv_wavelet(kstr::View<const r4, 1>(r.data(), {nt}), kstr::View<r4, 1>(want.data(), {nt}),
                                      spec, nt, km::nt_conv);
            if (kind == Kern::general) km::mod_kernal(m.model2d.refl, spec);
            else km::mod_kernal_control(m.model2d.refl, spec, 0.0f, 0.0f, 0.0f, 10.0f);
            EXPECT_EQ(std::memcmp(km::trace.data(), want.data(), sizeof(r4) * nt), 0) << "trace";
        }
        km::finalize_variable();
    }
}

// The time axis is refused, with the key and its value, by the 2D and 3D
// drivers alike; a non-finite image is refused by name.
TEST(KmSetup, RefusesABadTimeAxisAndNonFiniteData) {
    const r4 dt = 0.002f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    struct Row { const char* what; i4 nt, nt_conv; r4 dt; i8 spectrum; };
    // Each row spoils one setting and leaves the others valid, so the message can come only from
    // that check. NT_CONV = 19 is one below NT = 20, and a spectrum of 39 is one short of 40.
    const Row rows[] = {{"NT = 0 must be at least 1", 0, 40, dt, 40},
                        {"DT = 0 must be positive", 20, 40, 0.0f, 40},
                        {"NT_CONV = 19 is below NT", 20, 19, dt, 40},
                        {"wavelet_spectrum holds fewer than NT_CONV = 40", 20, 40, dt, 39}};
    for (const Row& r : rows) {
        // Both models are built with a valid axis of 20 samples and changed afterwards, so the
        // helpers do not see the bad values.
        kmmod2d m = window2d(5, 4, 10.0f, 0.0005f, w, 20, dt);
        auto m3 = window3d(5, 3, 4, 10.0f, 0.0005f, w, 20, dt);
        for (auto* k : {&m.km2d.NT, &m3.km3d.NT}) *k = r.nt;
        for (auto* k : {&m.km2d.NT_CONV, &m3.km3d.NT_CONV}) *k = r.nt_conv;
        m.km2d.DT = m3.km3d.DT = r.dt;
        m.km2d.wavelet_spectrum.allocate(r.spectrum);
        m3.km3d.wavelet_spectrum.allocate(r.spectrum);
        shot2d s = gather2d({{{10, 0, 1}, {20, 0, 2}}}, 20);
        image2d img;
        img.image.allocate(5, 4);
        kstr_test::expect_fatal_naming([&] { km::km2d_mig(m, s, img, "", "", ""); }, std::string("km2d: ") + r.what,
                                       r.what);
        module_datatype::image3d img3;
        img3.image.allocate(5, 3, 4);
        module_datatype::shot3d s3 = gather3d({{{10, 10, 0, 1}, {20, 10, 0, 2}}}, 20);
        kstr_test::expect_fatal_naming([&] { module_km3d::km3d_mig(m3, s3, img3, "", "", ""); },
                                       std::string("km3d: ") + r.what, r.what);
    }
    kmmod2d m = window2d(5, 4, 10.0f, 0.0005f, w, 20, dt);
    shot2d s = gather2d({{{10, 0, 1}, {20, 0, 2}}}, 20);
    // Every sample is infinite, and the message must name the first trace and the first sample.
    s.data.fill(std::numeric_limits<r4>::infinity());
    image2d img;
    img.image.allocate(5, 4);
    kstr_test::expect_fatal_naming([&] { km::km2d_mig(m, s, img, "", "", ""); },
                                   "km2d_mig: trace 1 of the gather is not finite at sample 1", "infinite data");
}
