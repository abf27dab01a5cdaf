// 3D Kirchhoff: adjoint pairs, point diffractor (solver and scaled 16-bit
// tables), thread-count invariance, velocity bounds and edge cases.
#include <gtest/gtest.h>
#include <omp.h>
#include <ostream>
#include <string>

#include <algorithm>
#include <cstring>
#include <random>

#include "km_fixture.hpp"
#include "module_km2d.hpp"
#include "module_km3d.hpp"

using namespace km_test;
namespace k3 = module_km3d;
using module_datatype::image3d;
using module_datatype::kmmod3d;
using module_datatype::shot3d;

namespace {

// One configuration of the parameterised and diffractor tests. It stays an aggregate, so
// K3Run{"CRG", false, true} fills the members in order (sort, theta, files) and leaves shrt at its
// default; reordering the members would silently change the meaning of every such list.
struct K3Run {
    // Compared with "CSG" and "CRG" in small_gather; with any other text both the sources and the
    // receivers vary from trace to trace.
    const char* sort = "CSG";
    bool theta = false;
    // True makes configure write travel-time tables to disk and switch on both save flags; false
    // leaves the times to the solver.
    bool files = false;
    bool shrt = false;
};

// Test names and printed parameters: the sort, the angle limits and the tables' origin.
std::string name_of(const K3Run& r) {
    // Joins the parts with underscores only, because gtest accepts just letters, digits and
    // underscores in a parameterised test name. K3Run{"CSG", true, true} gives
    // CSG_Theta_TableFiles.
    return std::string(r.sort) + (r.theta ? "_Theta" : "") + (r.files ? "_TableFiles" : "_Solver") +
           (r.shrt ? "_Short" : "");
}
// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as K3Run.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const K3Run& r, std::ostream* os) { *os << name_of(r); }

// Writes one table for each end of each trace, named prefix + id + ".bin". Traces that share an id
// rewrite the same file, which does no harm as long as an id always stands for one position: in a
// CSG gather the source table 1.bin is written five times with equal contents.
void write_tables(const kmmod3d& m, const shot3d& s, const std::string& sp, const std::string& gp, bool shrt) {
    const auto& g = m.model3d;
    for (i4 i = 1; i <= s.ng; ++i)
        for (int leg = 0; leg < 2; ++leg) {
            const r4 x = leg ? s.xg(i) : s.xs(i), y = leg ? s.yg(i) : s.ys(i), z = leg ? s.zg(i) : s.zs(i);
            const std::string name = (leg ? gp : sp) + std::to_string(leg ? s.gid(i) : s.sid(i)) + ".bin";
            // The value at the first node stands for the whole model, so these tables fit a
            // uniform window only. The position goes in as z, y, x, the reverse of the order in
            // which it was read above.
            const auto t = straight_table(g.NZ, g.NY, g.NX, g.DX, g.vel(1, 1, 1), z, y, x);
            if (shrt) write_raw(name, as_short(t));
            else write_raw(name, t);
        }
}

// Needs the final model and gather, since the tables are computed from both; changing positions,
// ids or the model afterwards would leave stale files.
void configure(kmmod3d& m, const K3Run& r, const shot3d& s, const std::string& sp, const std::string& gp) {
    auto& k = m.km3d;
    k.SORT_IN = r.sort;
    k.IsSaveTTT = k.IsSaveBothTTT = r.files;
    k.IsTheta = k.IsDip = r.theta;
    // Both angles are set on every run, but IsTheta and IsDip decide whether they apply. The same
    // goes for the scale factor below, which is set for the unscaled format too.
    k.THETA = 60.0f;
    k.DIP = 80.0f;
    k.DATA_FORMAT = r.shrt ? "SHORT" : "DEFAULT";
    k.DATA_FORMAT_COE = 4.0f;
    if (r.files) write_tables(m, s, sp, gp, r.shrt);
}

// A 5-trace gather in the window; CSG share a source, CRG a receiver.
shot3d small_gather(const char* sort, i4 nt) {
    const bool csg = std::string(sort) == "CSG", crg = std::string(sort) == "CRG";
    std::vector<std::pair<P3, P3>> tr;
    for (i4 i = 0; i < 5; ++i) {
        // Source ids run from 1 and receiver ids from 9, so the five of each never overlap. In a
        // CSG gather the sources stay at x = 50 with id 1, while the receivers go from (10, 20) to
        // (110, 60) with ids 9 to 13.
        const P3 src{csg ? 50.0f : 20.0f + 15.0f * i, 40.0f, 0.0f, csg ? 1 : 1 + i};
        const P3 rec{crg ? 90.0f : 10.0f + 25.0f * i, crg ? 60.0f : 20.0f + 10.0f * i, 0.0f, crg ? 9 : 9 + i};
        tr.push_back({src, rec});
    }
    return gather3d(tr, nt);
}

}  // namespace

class Km3dAdjoint : public ::testing::TestWithParam<K3Run> {};

// Checks <Lm, d> = <m, L'd> for random m and d, with L the modelling and L' the migration. Any
// weight, limit or node range applied in one operator but not in the other makes the two products
// differ.
TEST_P(Km3dAdjoint, DotProduct) {
    const K3Run r = GetParam();
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 100, nz = 11, ny = 9, nx = 12;
    kmmod3d m = window3d(nz, ny, nx, d, 0.0005f, w, nt, dt);
    // Uneven topography gives the columns different first rows, one from a surface above the
    // window and one from a surface inside it, so the adjoint test also covers where each column
    // begins.
    m.km3d.topo(1, 1) = -20.0f;
    m.km3d.topo(2, 3) = 15.0f;
    shot3d s = small_gather(r.sort, nt);
    const std::string sp = tmp_prefix(std::string("a3s") + r.sort), gp = tmp_prefix(std::string("a3g") + r.sort);
    configure(m, r, s, sp, gp);
    const auto mv = random_vec(static_cast<std::size_t>(nz) * ny * nx, 3);
    std::copy(mv.begin(), mv.end(), m.model3d.refl.data());
    k3::km3d_mod(m, s, "", sp, gp);
    const auto dv = random_vec(static_cast<std::size_t>(nt) * s.ng, 4);
    // Has to be taken before the next line, which replaces the modelled traces in s.data by the
    // random ones that migration reads.
    const r8 lhs = dot(s.data, dv.data());
    std::copy(dv.begin(), dv.end(), s.data.data());
    image3d img;
    img.image.allocate(nz, ny, nx);
    k3::km3d_mig(m, s, img, "", sp, gp);
    const r8 rhs = dot(img.image, mv.data());
    // Guards the division below and rejects an empty result: if both operators returned zeros, the
    // two products would agree trivially.
    ASSERT_GT(std::fabs(lhs), 0.0);
    EXPECT_LT(std::fabs(lhs - rhs) / std::fabs(lhs), 1e-4) << lhs << " vs " << rhs;
}

// Each sort runs once with and once without the angle limits, and both the solver and the table
// files are covered. The generated names must be unique, so two equal entries cannot be added.
INSTANTIATE_TEST_SUITE_P(Sorts, Km3dAdjoint,
                         ::testing::Values(K3Run{"CSG"}, K3Run{"CRG", false, true}, K3Run{"other", false, true},
                                           K3Run{"CSG", true, true}, K3Run{"CRG", true}, K3Run{"other", true, true}),
                         [](const ::testing::TestParamInfo<K3Run>& i) { return name_of(i.param); });

TEST(Km3dDiffractor, ImageMaximumAtSpikeSolverAndShortTables) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(31, dt, 25.0f, 0.03f);
    const i4 nt = 150, nz = 17, ny = 11, nx = 21;
    std::vector<std::pair<P3, P3>> tr;
    // The source is straight above the spike at x = 100, y = 50. The receivers cover x = 0 to 200,
    // with y cycling through 30, 50 and 70, so the data constrain the image across the line as
    // well as along it.
    for (i4 i = 0; i < 21; ++i) tr.push_back({{100.0f, 50.0f, 0.0f, 1}, {10.0f * i, 30.0f + (i % 3) * 20.0f, 0.0f, 10 + i}});
    kstr::Array3<r4> base;
    // The order matters: the float-table run stores its image in base, and the 16-bit run after it
    // compares against that.
    for (const K3Run r : {K3Run{"CSG"}, K3Run{"CSG", false, true, false}, K3Run{"CSG", false, true, true}}) {
        kmmod3d m = window3d(nz, ny, nx, d, 0.0005f, w, nt, dt);
        m.model3d.refl(9, 6, 11) = 1.0f;
        shot3d s = gather3d(tr, nt);
        const std::string sp = tmp_prefix(std::string("d3s") + (r.shrt ? "h" : "f"));
        const std::string gp = tmp_prefix(std::string("d3g") + (r.shrt ? "h" : "f"));
        configure(m, r, s, sp, gp);
        k3::km3d_mod(m, s, "", sp, gp);
        image3d img;
        img.image.allocate(nz, ny, nx);
        k3::km3d_mig(m, s, img, "", sp, gp);
        // Takes the signed maximum, so an image with reversed polarity at the spike would fail as
        // well.
        const i8 o = std::max_element(img.image.begin(), img.image.end()) - img.image.begin();
        // Unpacks the offset with z fastest, then y, then x. A peak exactly at (9, 6, 11) has o =
        // 10 * 187 + 5 * 17 + 8 = 1963: 1963 % 17 + 1 = 9, (1963 / 17) % 11 + 1 = 6 and 1963 / 187
        // + 1 = 11. One node of error is allowed on each axis.
        EXPECT_LE(std::abs(static_cast<i4>(o % nz) + 1 - 9), 1);
        EXPECT_LE(std::abs(static_cast<i4>((o / nz) % ny) + 1 - 6), 1);
        EXPECT_LE(std::abs(static_cast<i4>(o / (nz * ny)) + 1 - 11), 1);
        if (r.files && !r.shrt) base = img.image.clone();
        if (r.shrt) {
            r4 err = 0, big = 0;
            for (i8 i = 0; i < base.size(); ++i) {
                err = std::max(err, std::fabs(img.image.data()[i] - base.data()[i]));
                big = std::max(big, std::fabs(base.data()[i]));
            }
            // The error is measured against the largest float-table amplitude, not node by node,
            // so nodes with almost no image do not dominate the check.
            EXPECT_LE(err, 1e-3f * big);
        }
    }
}

TEST(Km3dThreads, OneAndFourThreads) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 100, nz = 11, ny = 9, nx = 13;
    for (const bool theta : {false, true}) {
        kmmod3d m = window3d(nz, ny, nx, d, 0.0005f, w, nt, dt);
        K3Run r{"CSG", theta};
        shot3d s = small_gather("CSG", nt);
        configure(m, r, s, "", "");
        const auto mv = random_vec(static_cast<std::size_t>(nz) * ny * nx, 5);
        std::copy(mv.begin(), mv.end(), m.model3d.refl.data());
        image3d img[2];
        kstr::Array2<r4> data[2];
        const int saved = omp_get_max_threads();
        for (int p = 0; p < 2; ++p) {
            omp_set_num_threads(p == 0 ? 1 : 4);
            k3::km3d_mod(m, s, "", "", "");
            data[p] = s.data.clone();
            // Both migrations start from the one-thread traces. Otherwise small differences in
            // modelling would reach the images, which are compared for exact equality below.
            std::copy(data[0].begin(), data[0].end(), s.data.begin());
            img[p].image.allocate(nz, ny, nx);
            img[p].IsIllum = true;
            img[p].illum.allocate(nz, ny, nx);
            k3::km3d_mig(m, s, img[p], "", "", "");
        }
        // Restored before the assertions, because a failing ASSERT leaves the test at once and
        // would pass the changed thread count on to later tests.
        omp_set_num_threads(saved);
        r4 big = 0;
        for (r4 v : data[0]) big = std::max(big, std::fabs(v));
        ASSERT_GT(big, 0.0f);
        // Modelled traces may differ by a millionth of the peak, unlike the images and
        // illumination, which must be identical for both thread counts.
        for (i8 i = 0; i < data[0].size(); ++i) EXPECT_LE(std::fabs(data[0].data()[i] - data[1].data()[i]), 1e-6f * big);
        for (i8 i = 0; i < img[0].image.size(); ++i) {
            ASSERT_EQ(img[0].image.data()[i], img[1].image.data()[i]);
            ASSERT_EQ(img[0].illum.data()[i], img[1].illum.data()[i]);
        }
    }
}

TEST(Km3dSetup, BoundsFirstRowsAndEdges) {
    const r4 dt = 0.002f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    kmmod3d m = window3d(6, 5, 4, d, 0.0005f, w, 40, dt);
    // vel holds slowness, so this larger value is the slowest node: it sets vmin = 1 / 0.001 =
    // 1000, while the background gives vmax = 1 / 0.0005 = 2000.
    m.model3d.vel(2, 2, 2) = 0.001f;
    // Three depths around half of the 10-unit spacing: 4.9 still rounds to the first row, while
    // 5.0 and 6.0 round to the second.
    m.km3d.topo(1, 1) = 4.9f;
    m.km3d.topo(2, 1) = 5.0f;
    m.km3d.topo(3, 1) = 6.0f;
    m.km3d.EIK_TYPE = "dir";  // band solver: bounds refreshed from this window
    shot3d s = small_gather("CSG", 40);
    // small_gather puts its source at x = 50, but this window ends at x = 30 and y = 40, so every
    // position is moved inside. The loop uses the literal 5 because ng is cleared just after it.
    for (i4 i = 1; i <= 5; ++i) s.xs(i) = s.ys(i) = s.xg(i) = s.yg(i) = 10.0f;
    s.ng = 0;
    k3::initial_variable(m, s);
    EXPECT_EQ(k3::vmin, 1.0f / 0.001f);
    EXPECT_EQ(k3::vmax, 1.0f / 0.0005f);
    EXPECT_EQ(k3::iz0(1, 1), 1);
    EXPECT_EQ(k3::iz0(2, 1), 2);
    EXPECT_EQ(k3::iz0(3, 1), 2);
    k3::finalize_variable();
    // ng = 0 with IsIllum: image zero, illumination 1; the band solver runs for
    // the once-per-gather table.
    image3d img;
    img.image.allocate(6, 5, 4);
    // A non-zero fill shows that migration clears the image itself even when there is no trace to
    // stack.
    img.image.fill(3.0f);
    img.IsIllum = true;
    img.illum.allocate(6, 5, 4);
    k3::km3d_mig(m, s, img, "", "", "");
    for (r4 v : img.image) EXPECT_EQ(v, 0.0f);
    for (r4 v : img.illum) EXPECT_EQ(v, 1.0f);
    // A short table file is fatal, naming it.
    s.ng = 5;
    m.km3d.IsSaveTTT = m.km3d.IsSaveBothTTT = true;
    const std::string sp = tmp_prefix("short3");
    // One value less than the 120 nodes of the window. Every trace has source id 1, so 1.bin is
    // the source table that the message must name.
    write_raw(sp + "1.bin", std::vector<r4>(6 * 5 * 4 - 1, 0.1f));
    kstr_test::expect_fatal_naming([&] { k3::km3d_mig(m, s, img, "", sp, sp); }, sp + "1.bin", "short table");
    k3::finalize_variable();
}

// The blocked kernels against the node rules, bit for bit, migration at 1 and
// 4 threads, modelling at 1: block edges (260 rows), first rows above, inside
// and below the window, times out of range, NaN and on half samples, with and
// without limits.
TEST(Km3dKernels, MatchTheNodeRulesBitForBit) {
    const r4 dt = 1.0f / 512.0f, d = 10.0f;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    const i4 nt = 150, nz = 260, ny = 3, nx = 4;
    kmmod3d m = window3d(nz, ny, nx, d, 0.0005f, w, nt, dt);
    // With the rounding checked in Km3dSetup, 2585 lies 258.5 spacings down and starts its column
    // at row 260, the last one, while 2595 gives row 261 and an empty column. 1.0e4 is far below
    // the window and -30 above it.
    const r4 topo[ny * nx] = {-30.0f, 0.0f, 55.0f, 1.0e4f, 20.0f, 2585.0f, 2595.0f, 4.0f, 1234.0f, 10.0f, 0.0f, 7.0f};
    std::copy(topo, topo + ny * nx, m.km3d.topo.data());
    m.km3d.IsTheta = m.km3d.IsDip = true;
    m.km3d.THETA = 60.0f;
    m.km3d.DIP = 30.0f;
    shot3d sh = small_gather("CSG", nt);
    // The gather serves only this call. The kernels are called directly afterwards, on module
    // arrays that the loop below fills with made-up values instead of real travel times.
    k3::initial_variable(m, sh);
    // Source, receiver and midpoint lie between grid nodes in x (5, 25 and 15 against multiples of
    // 10), so no horizontal distance is zero and the angle ratios below never become 0 / 0.
    const r4 zs = 0.0f, ys = 10.0f, xs = 5.0f, zg = 5.0f, yg = 15.0f, xg = 25.0f;
    const r4 xm = (xs + xg) * 0.5f, ym = (ys + yg) * 0.5f, zm = (zs + zg) * 0.5f;
    const int saved = omp_get_max_threads();
    for (const bool control : {false, true})
        for (const bool illum : {false, true}) {
            std::mt19937 g(7 + 2 * control + illum);
            // The two legs add up to between -0.03 and 0.372, while the trace lasts 150 / 512 =
            // 0.293, so sums fall both before its start and after its end.
            std::uniform_real_distribution<r4> ut(-0.015f, 0.186f), ud(5.0f, 400.0f), uo(0.0f, 1.0f);
            for (i8 o = 0; o < k3::ttt_s.size(); ++o) {
                k3::ttt_s.data()[o] = ut(g);
                k3::ttt_g.data()[o] = (o % 89 == 5) ? std::nanf("") : ut(g);
                if (o % 7 == 3) {  // exact half samples from -1.5 to nt + 1.5 (dt a power of two)
                    k3::ttt_s.data()[o] = (static_cast<r4>(o / 7 % (nt + 4)) - 1.5f) * dt;
                    k3::ttt_g.data()[o] = 0.0f;
                }
                k3::dist_s.data()[o] = ud(g);
                k3::dist_g.data()[o] = ud(g);
                k3::oblq_s.data()[o] = uo(g);
                k3::oblq_g.data()[o] = uo(g);
            }
            for (r4& v : k3::trace) v = ut(g);
            // The nodes that pass, in column order: f(offset, k, w).
            const auto each_node = [&](auto&& f) {
                for (i4 ix = 1; ix <= nx; ++ix)
                    for (i4 iy = 1; iy <= ny; ++iy)
                        for (i4 iz = std::max(k3::iz0(iy, ix), 1); iz <= nz; ++iz) {
                            const r4 x = (ix - 1) * d, y = (iy - 1) * d, z = (iz - 1) * d;
                            const r4 hs = (xs - x) * (xs - x) + (ys - y) * (ys - y);
                            const r4 hg = (xg - x) * (xg - x) + (yg - y) * (yg - y);
                            const r4 hm = (xm - x) * (xm - x) + (ym - y) * (ym - y);
                            // Each ratio is the squared sine of the angle from the vertical, which
                            // avoids trigonometry per node. The source and receiver limits include
                            // equality; the midpoint limit does not.
                            const bool pass = !control || (hs / (hs + (zs - z) * (zs - z)) <= k3::theta2 &&
                                                           hg / (hg + (zg - z) * (zg - z)) <= k3::theta2 &&
                                                           hm / (hm + (zm - z) * (zm - z)) < k3::dip2);
                            const r4 t = k3::ttt_s(iz, iy, ix) + k3::ttt_g(iz, iy, ix);
                            const i4 k = module_km2d::sample_index(t, dt, nt);
                            // sample_index counts from 1, and 0 means that the node has no sample;
                            // hence the k - 1 wherever a trace is indexed below.
                            if (k == 0 || !pass) continue;
                            f((static_cast<i8>(ix - 1) * ny + iy - 1) * nz + iz - 1, k,
                              1.0f / std::sqrt(k3::dist_s(iz, iy, ix) * k3::dist_g(iz, iy, ix)));
                        }
            };
            const auto spec = m.km3d.wavelet_spectrum.view();
            const std::size_t n = static_cast<std::size_t>(nz) * ny * nx;
            // Starting from random values instead of zeros shows that the kernels add to the image
            // and leave skipped nodes untouched.
            const auto start = random_vec(n, 11);
            std::vector<r4> cc(nt), rimg(start), rill(start);
            module_fftw::xcorr_wavelet(k3::trace, kstr::View<r4, 1>(cc.data(), {nt}), spec, nt, k3::nt_conv);
            each_node([&](i8 o, i4 k, r4 wt) {
                // The grouping of the products is part of the check: float multiplication is not
                // associative, so another order could change the last bit and fail the memcmp.
                rimg[o] += ((cc[k - 1] * k3::oblq_s.data()[o]) * k3::oblq_g.data()[o]) * wt;
                rill[o] += wt;
            });
            for (const int threads : {1, 4}) {
                omp_set_num_threads(threads);
                kstr::Array3<r4> img, ill;
                for (auto* a : {&img, &ill}) {
                    a->allocate(nz, ny, nx);
                    std::copy(start.begin(), start.end(), a->data());
                }
                if (control) k3::mig_kernal_control(img, illum, ill, spec, zs, ys, xs, zg, yg, xg);
                else k3::mig_kernal(img, illum, ill, spec);
                EXPECT_EQ(std::memcmp(img.data(), rimg.data(), sizeof(r4) * n), 0) << threads << " threads";
                // Without illumination the array must come back exactly as it went in.
                EXPECT_EQ(std::memcmp(ill.data(), (illum ? rill : start).data(), sizeof(r4) * n), 0) << "illum";
            }
            // Many nodes add to the same trace sample, so the rounding depends on the order of the
            // sum. One thread keeps the order fixed to match each_node; in migration each node has
            // its own sum.
            omp_set_num_threads(1);
            const auto refl = random_vec(n, 12);
            std::copy(refl.begin(), refl.end(), m.model3d.refl.data());
            std::vector<r4> r(nt, 0.0f), want(nt);
            each_node([&](i8 o, i4 k, r4 wt) {
                r[k - 1] += ((refl[o] * k3::oblq_s.data()[o]) * k3::oblq_g.data()[o]) * wt;
            });
            // Modelling first collects spikes per sample and then convolves once with the wavelet,
            // the mirror of migration, which correlates the trace first and then picks samples
            // from it.
            module_fftw::conv_wavelet(kstr::View<const r4, 1>(r.data(), {nt}), kstr::View<r4, 1>(want.data(), {nt}),
                                      spec, nt, k3::nt_conv);
            if (control) k3::mod_kernal_control(m.model3d.refl, spec, zs, ys, xs, zg, yg, xg);
            else k3::mod_kernal(m.model3d.refl, spec);
            EXPECT_EQ(std::memcmp(k3::trace.data(), want.data(), sizeof(r4) * nt), 0) << "trace";
        }
    omp_set_num_threads(saved);
    k3::finalize_variable();
}
