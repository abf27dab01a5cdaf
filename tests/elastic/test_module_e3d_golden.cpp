// Golden results of the 3D elastic driver: the traces of a small two-layer
// gather hashed bit for bit, for each order, source kind, recorded component
// and surface, at 1 and 3 threads (one hash for every count).
#include <gtest/gtest.h>
#include <omp.h>

#include "elastic_fixture.hpp"
#include "golden.hpp"
#include "module_e3d.hpp"

namespace {

using namespace elastic_test;
using kstr::i4;
using kstr::r4;

struct Case {
    const char* what;
    i4 order;
    const char* source;
    const char* data;
    bool fs;
    std::uint64_t hash;
};

const Case cases[] = {
    {"order 22, w source, w traces", 22, "w", "w", false, 0x154d7bb2281ace9eull},
    {"order 24, p source, uvw traces, free surface", 24, "p", "uvw", true, 0xd4454a0ea106c460ull},
    {"order 26, s source, uvw traces", 26, "s", "uvw", false, 0xd56188ccc1081102ull},
    {"order 28, tau_zz source, w traces, free surface", 28, "tau_zz", "w", true, 0xdde521e2847a4fd5ull},
};

// 2000 / 1155 m/s over 2600 / 1500 m/s below depth 100 m.
Case3d two_layers(const Case& c) {
    Case3d g = model(16, 14, 18, 6, 10.0f, 90, 0.001f, c.order, 30.0f, [](i4 k, i4, i4, r4& vp, r4& vs, r4& rho) {
        const bool below = k > 16;
        vp = below ? 2600.0f : 2000.0f;
        vs = below ? 1500.0f : 1155.0f;
        rho = below ? 2300.0f : 2000.0f;
    });
    g.fd.fd3d.IsFS = c.fs;
    g.fd.fd3d.SOURCE_TYPE = c.source;
    g.fd.fd3d.DATA_TYPE = c.data;
    source(g.shot, 85.0f, 65.0f, 35.0f);
    receivers(g.shot, {{{25.0f, 65.0f, 15.0f}}, {{145.0f, 35.0f, 25.0f}}, {{85.0f, 115.0f, 135.0f}}});
    return g;
}

TEST(e3dGolden, TracesKeepTheirBits) {
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) {
            Case3d g = two_layers(c);
            testing::internal::CaptureStdout();
            module_e3d::modeling(g.fd, g.shot, "", "", "");
            testing::internal::GetCapturedStdout();
            const std::string d = c.data;
            const std::uint64_t w = kstr_test::result_hash(g.shot.data_w, c.what);
            const std::uint64_t h = d == "uvw" ? kstr_test::fnv1a_all(g.shot.data_u, g.shot.data_v, g.shot.data_w) : w;
            kstr_test::expect_hash(c.what, h, c.hash);
        }
    }
}

}  // namespace
