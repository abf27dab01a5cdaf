// The fused backward step (undamped working step with the imaging read off
// it) against the separate passes of the migration's generic path: the
// undamped working kernel, then the driver's imaging condition, bit for bit,
// for every order code and selector, on odd grid heights, shifted column
// starts and column spacings from the least the vectors take upwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kstr_isa.hpp"
#include "kstr_stencil.hpp"
#include "module_a2d.hpp"
#include "module_fd2d.hpp"
#include "test_support.hpp"

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;
namespace fd = module_fd2d;

// A grid of rows x cols cells, columns `lead` apart, starting `shift` floats
// into noise-filled storage (padding included, so stray writes show).
struct Grid {
    std::vector<r4> store;
    kstr::View<r4, 2> v;
    Grid(i8 rows, i8 cols, i8 lead, i8 shift, std::mt19937& g) : store(static_cast<std::size_t>(lead * cols + shift + 16)) {
        std::uniform_real_distribution<r4> d(-1.0f, 1.0f);
        for (r4& x : store) x = d(g);
        v = kstr::View<r4, 2>(store.data() + shift, {rows, cols}, {1, lead});
    }
    Grid(const Grid& o) : store(o.store), v(store.data() + (o.v.p - o.store.data()), o.v.n, o.v.s) {}
    bool same(const Grid& o) const { return std::memcmp(store.data(), o.store.data(), store.size() * sizeof(r4)) == 0; }
};

// Grid shape: padded rows and columns, frame, column spacing of each grid
// (p, p0, p1, alpha, rec, img) and the start shift of p1.
struct Shape {
    i8 nz, nx, npml;
    i8 lead[6];
    i8 shift;
};

const Shape kShapes[] = {
    {37, 14, 4, {37, 37, 37, 37, 37, 29}, 0},   // odd height, one lead
    {45, 15, 5, {45, 48, 64, 47, 53, 40}, 3},   // a spacing per grid
    {32, 12, 4, {32, 32, 32, 32, 32, 24}, 1},   // the least spacing
    {53, 17, 7, {61, 61, 61, 61, 61, 39}, 11},  // window off the vector rows
    {83, 13, 6, {90, 83, 97, 83, 85, 71}, 7},   // several whole vectors a column
};
const i4 kSelectors[] = {0, 1, 2, -1, 3};

struct Levels {
    Grid p, p0, p1, alpha, rec, img;
};

Levels make_levels(const Shape& s, std::mt19937& g) {
    const i8 wz = s.nz - 2 * s.npml, wx = s.nx - 2 * s.npml;
    Levels l{Grid(s.nz, s.nx, s.lead[0], 0, g),       Grid(s.nz, s.nx, s.lead[1], 5, g),
             Grid(s.nz, s.nx, s.lead[2], s.shift, g), Grid(s.nz, s.nx, s.lead[3], 2, g),
             Grid(s.nz, s.nx, s.lead[4], 9, g),       Grid(wz, wx, s.lead[5], 1, g)};
    for (r4& a : l.alpha.store) a = 0.1f + 0.2f * std::fabs(a);  // (v dt/dx)^2 within the stable range
    return l;
}

bool vectors_apply(const Shape& s) {
    return kstr::isa() == kstr::Isa::avx512 && *std::min_element(s.lead, s.lead + 5) >= fd::kFusedMinLead;
}

// The fused step, or the working step then the imaging condition, on l.
bool fused(Levels& l, const Shape& s, i4 code, i4 sel) {
    const i4 nzp = static_cast<i4>(s.nz - s.npml), nxp = static_cast<i4>(s.nx - s.npml);
    return fd::a2d_abc_kernal_working_undamped_image(l.p.v, l.p0.v, l.p1.v, l.alpha.v, kstr::stencil::c1t2(code),
                                                     static_cast<i4>(s.npml), nzp, nxp, code, sel, l.rec.v, l.img.v);
}
void separate(Levels& l, const Shape& s, i4 code, i4 sel) {
    const i4 nzp = static_cast<i4>(s.nz - s.npml), nxp = static_cast<i4>(s.nx - s.npml);
    fd::a2d_abc_kernal_working_undamped(l.p.v, l.p0.v, l.p1.v, l.alpha.v, kstr::stencil::c1t2(code),
                                        static_cast<i4>(s.npml), nzp, nxp, code);
    module_a2d::image_condition(sel, l.img.v, nzp, nxp, static_cast<i4>(s.npml), l.p0.v, l.p1.v, l.rec.v);
}

TEST(FusedBackwardStep, SameBitsAsTheSeparatePasses) {
    std::mt19937 g(36);
    int fused_runs = 0;
    for (const Shape& s : kShapes)
        for (const auto& oc : kstr::stencil::order_codes) {
            if (oc.time_order != 2 || oc.half_width > s.npml) continue;
            for (const i4 sel : kSelectors) {
                SCOPED_TRACE(testing::Message() << "code " << oc.code << " sel " << sel << " nz " << s.nz << " npml "
                                                << s.npml << " p1 lead " << s.lead[2]);
                const Levels start = make_levels(s, g);
                Levels a = start, b = start;
                const bool done = fused(a, s, oc.code, sel);
                EXPECT_EQ(done, vectors_apply(s));
                if (!done) {
                    EXPECT_TRUE(a.p.same(start.p) && a.img.same(start.img)) << "refused, yet wrote";
                    continue;
                }
                ++fused_runs;
                separate(b, s, oc.code, sel);
                EXPECT_TRUE(a.p.same(b.p)) << "new level";
                EXPECT_TRUE(a.img.same(b.img)) << "image";
                EXPECT_FALSE(a.p.same(start.p)) << "the step wrote nothing";
                EXPECT_EQ(a.img.same(start.img), sel < 0 || sel > 2) << "imaging where the selector has none, or none";
                EXPECT_TRUE(a.p0.same(start.p0) && a.p1.same(start.p1) && a.alpha.same(start.alpha) &&
                            a.rec.same(start.rec))
                    << "an input changed";
            }
        }
    EXPECT_EQ(fused_runs > 0, kstr::isa() == kstr::Isa::avx512);
}

// Where the vectors do not apply the kernel refuses and writes nothing, so
// that the caller takes the separate passes; an empty window is done at once.
TEST(FusedBackwardStep, RefusesOrDoesNothing) {
    std::mt19937 g(7);
    const Shape narrow{31, 12, 4, {31, 31, 31, 31, 31, 23}, 0};
    const Shape fine{37, 14, 4, {37, 37, 37, 37, 37, 29}, 0};
    struct Case {
        const Shape* s;
        i4 code;
        i4 nxp;  // 0: the window's own
        bool done;
    };
    const Case cases[] = {
        {&narrow, 24, 0, false},  // columns closer than the vectors take
        {&fine, 42, 0, false},    // a code the kernel does not run
        {&fine, 20, 0, false},
        {&fine, 26, 4, true},     // empty window: nxp = npml
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " nz " << c.s->nz);
        const Levels start = make_levels(*c.s, g);
        Levels a = start;
        const i4 nzp = static_cast<i4>(c.s->nz - c.s->npml);
        const i4 nxp = c.nxp ? c.nxp : static_cast<i4>(c.s->nx - c.s->npml);
        EXPECT_EQ(fd::a2d_abc_kernal_working_undamped_image(a.p.v, a.p0.v, a.p1.v, a.alpha.v, -5.0f,
                                                            static_cast<i4>(c.s->npml), nzp, nxp, c.code, 0, a.rec.v,
                                                            a.img.v),
                  c.done);
        EXPECT_TRUE(a.p.same(start.p) && a.img.same(start.img));
    }
}

// Grids too small for the window, on every instruction set.
TEST(FusedBackwardStep, GridsTooSmallAreFatal) {
    std::mt19937 g(3);
    const Shape s{37, 14, 4, {37, 37, 37, 37, 37, 29}, 0};
    Levels l = make_levels(s, g);
    const i4 nzp = 33, nxp = 10;
    const auto run = [&](kstr::View<r4, 2> p1, kstr::View<r4, 2> img, i4 npml) {
        fd::a2d_abc_kernal_working_undamped_image(l.p.v, l.p0.v, p1, l.alpha.v, -5.0f, npml, nzp, nxp, 24, 2, l.rec.v,
                                                  img);
    };
    const auto rows = [](kstr::View<r4, 2> v, i8 n) { return v.section({{{1, n, 1}, {1, v.n[1], 1}}}); };
    kstr_test::expect_fatal_naming([&] { run(rows(l.p1.v, nzp + 1), l.img.v, 4); }, "p1", "no halo below");
    kstr_test::expect_fatal_naming([&] { run(l.p1.v, rows(l.img.v, nzp - 5), 4); }, "img", "short image");
    kstr_test::expect_fatal_naming([&] { run(l.p1.v, l.img.v, 1); }, "NPML = 1", "frame narrower than M");
}

}  // namespace
