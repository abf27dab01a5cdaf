// Golden results of the 2D acoustic drivers: gathers and images of a small
// two-layer survey hashed bit for bit, for each boundary, order and store.
// Kernel and driver refactors must leave every hash unchanged; a change meant
// to alter the numbers updates the table in the same commit, with the reason.
#include <cstdint>
#include <cstdio>

#include "a2d_fixture.hpp"
#include "golden.hpp"

namespace {

using namespace a2d_test;

using kstr_test::fnv1a;

enum class Run { modeling, born, rtm_strips, rtm_wavefields };

struct Case {
    const char* what;
    Run run;
    i4 order, bc_type;
    bool fs;
    std::uint64_t hash;
};

const Case cases[] = {
    {"modelling, order 22, frame", Run::modeling, 22, 1, false, 0xa63aff64e7b624e1ull},
    {"modelling, order 28, frame", Run::modeling, 28, 1, false, 0x05f26ad1e2cd10d3ull},
    {"modelling, order 26, sponge", Run::modeling, 26, 2, false, 0x46c04c4ba896ddb5ull},
    {"modelling, order 24, free surface", Run::modeling, 24, 1, true, 0x68288e8055ad98c3ull},
    {"Born, order 28, frame", Run::born, 28, 1, false, 0x1ebca6769eeabfd5ull},
    {"RTM strips, order 28, frame", Run::rtm_strips, 28, 1, false, 0xdf54864167d17b3full},
    {"RTM strips, order 24, sponge", Run::rtm_strips, 24, 2, false, 0x600d8abeb9571dfbull},
    {"RTM wavefields, order 28, frame", Run::rtm_wavefields, 28, 1, false, 0xfb4fb299239a8ceaull},
    {"RTM wavefields, order 22, sponge", Run::rtm_wavefields, 22, 2, false, 0xaec4a152f5c7eb27ull},
};

TEST(a2dGolden, GathersAndImagesKeepTheirBits) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Survey s = two_layer_survey();
        s.order = c.order;
        s.bc_type = c.bc_type;
        s.illum = true;
        auto g = make_gather(s);
        g->fdmod.fd2d.IsFS = c.fs;
        std::uint64_t h = 0;
        if (c.run == Run::modeling || c.run == Run::born) {
            if (c.run == Run::born)
                for (i4 j = 1; j <= s.nx; ++j) g->fdmod.model2d.refl(s.npml + 18, s.npml + j) = 0.1f;
            c.run == Run::born ? born(*g) : model(*g);
            h = fnv1a(g->shot.data);
        } else {
            auto data = make_gather(s);
            model(*data);
            g->shot.data = data->shot.data.clone();
            g->fdmod.fd2d.IsSaveBC = c.run == Run::rtm_strips;
            g->fdmod.fd2d.IsSaveWF = c.run == Run::rtm_wavefields;
            migrate(*g);
            h = fnv1a(g->image.image) ^ (fnv1a(g->image.illum) * 31);
        }
        if (h != c.hash) std::printf("    %-36s 0x%016llxull\n", c.what, static_cast<unsigned long long>(h));
        EXPECT_EQ(h, c.hash);
    }
}

}  // namespace
