// Golden results of the 3D acoustic drivers: gathers, images and illumination
// of a small layered gather hashed bit for bit, for each scheme, frame and
// store, at 1 and 3 threads.
#include <omp.h>

#include "a3d_fixture.hpp"
#include "golden.hpp"

namespace a3d_test {
namespace {

enum class Run { modeling, born, rtm_strips, rtm_wavefields, illum };

// what labels the case in reports and is also passed to the hash helper; hash is the expected
// result at both thread counts.
struct Case {
    const char* what;
    Run run;
    const char* type;
    i4 order;
    bool fs;
    std::uint64_t hash;
};

const Case cases[] = {
    {"modelling, order 28", Run::modeling, "2ND", 28, false, 0x5923b071e776092full},
    {"modelling, order 22, free surface", Run::modeling, "2ND", 22, true, 0x74ea14857a776e34ull},
    {"modelling, fourth order in time, 44", Run::modeling, "Lax_wen", 44, false, 0x0af7400ff65a8a97ull},
    {"Born, order 26", Run::born, "2ND", 26, false, 0x3dadc3127af401d7ull},
    {"RTM strips, order 28", Run::rtm_strips, "2ND", 28, false, 0x8fee4f9757ec9e7full},
    {"RTM strips, order 24, free surface", Run::rtm_strips, "2ND", 24, true, 0xd7821d616979126cull},
    {"RTM wavefields, order 26", Run::rtm_wavefields, "2ND", 26, false, 0xa5c0b3c17e27552eull},
    {"illumination, order 28", Run::illum, "2ND", 28, false, 0x7c21f31b1b3ad0abull},
};

// Two layers (2000 over 2600 m/s below padded row 20) with a perturbation
// along the interface; four receivers near the surface.
Survey layered(const Case& c) {
    Survey u;
    u.nz = u.ny = u.nx = 20;
    u.npml = 10;
    u.nt = 120;
    u.type = c.type;
    u.order = c.order;
    u.isfs = c.fs;
    u.src = {at(10), at(9), at(c.fs ? 3 : 5)};
    u.rec = {{at(4), at(9), at(3)}, {at(15), at(11), at(3)}, {at(10), at(4), at(4)}, {at(9), at(16), at(2)}};
    // Row 20 is the last row of the upper layer. The perturbation runs from 0 to 0.08: j = 3, k =
    // 4 gives 11 mod 5 = 1, hence 0.02.
    u.refl = [](i4 i, i4 j, i4 k) { return i == 20 ? 0.02f * static_cast<r4>((j + 2 * k) % 5) : 0.0f; };
    return u;
}

std::uint64_t run(const Case& c) {
    const Survey u = layered(c);
    auto g = make_gather(u);
    auto& vel = g->f.model3d.vel;
    // The loops cover the padded array from row 21 down, frame included, so the interface
    // continues unbroken through the side frames.
    for (i4 k = 1; k <= vel.size(3); ++k)
        for (i4 j = 1; j <= vel.size(2); ++j)
            for (i4 i = 21; i <= vel.size(1); ++i) vel(i, j, k) = 2600.0f;
    switch (c.run) {
        case Run::modeling: a3d::modeling(g->f, g->s, ""); return kstr_test::result_hash(g->s.data, c.what);
        case Run::born: a3d::linear_modeling(g->f, g->s); return kstr_test::result_hash(g->s.data, c.what);
        case Run::illum:
            g->img.IsIllumReceiver = true;
            g->img.Illum_Order = 1.5f;
            a3d::illum(g->f, g->s, g->img);
            return kstr_test::result_hash(g->img.illum, c.what);
        case Run::rtm_strips:
        case Run::rtm_wavefields:
            // Migration needs recorded traces, so modeling fills them first. Exactly one flag is
            // then set, which selects the store rtm keeps.
            a3d::modeling(g->f, g->s, "");
            g->f.fd3d.IsSaveBC = c.run == Run::rtm_strips;
            g->f.fd3d.IsSaveWF = c.run == Run::rtm_wavefields;
            a3d::rtm(g->s, g->f, g->img.image);
            return kstr_test::result_hash(g->img.image, c.what);
    }
    // Each enumerator returns inside the switch, so this is reached only for a value outside the
    // enumeration.
    return 0;
}

TEST(a3dGolden, GathersImagesAndIlluminationKeepTheirBits) {
    // Both thread counts are held to one hash, so a result that depends on how the work is split
    // fails even if it is right on one thread. run builds a fresh gather, so cases do not affect
    // each other through it.
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) kstr_test::expect_hash(c.what, run(c), c.hash);
    }
}

}  // namespace
}  // namespace a3d_test
