// Golden results of the 2D elastic drivers: the traces of a small two-layer
// gather hashed bit for bit, for each order, source kind, recorded component
// and surface, and the stored wavefield of modeling_fp.
#include <gtest/gtest.h>

#include "elastic_fixture.hpp"
#include "golden.hpp"
#include "module_e2d.hpp"

namespace {

using namespace elastic_test;
using kstr::i4;
using kstr::r4;

// One table row: the settings to run and the 64-bit hash the result must give. With fp false the
// traces named by data are hashed; with fp true data still reaches DATA_TYPE, but the hash is
// taken from the stored w wavefield.
struct Case {
    const char* what;
    i4 order;
    const char* source;
    const char* data;
    bool fs, fp;
    std::uint64_t hash;
};

const Case cases[] = {
    {"order 22, w source, w traces", 22, "w", "w", false, false, 0xf983bccdc3b0f947ull},
    {"order 24, P source, p traces, free surface", 24, "P", "p", true, false, 0xa48d855c32d8d944ull},
    {"order 26, S source, uw traces", 26, "S", "uw", false, false, 0x66d267062f7becf6ull},
    {"order 28, tau_zz source, uw traces, free surface", 28, "tau_zz", "uw", true, false, 0x8db4a7d1b3ce9cedull},
    {"order 28, w source, stored wavefield", 28, "w", "w", false, true, 0x71e31b5124276ec9ull},
};

// 2000 / 1155 m/s over 2600 / 1500 m/s below depth 150 m; source and
// receivers near the surface.
Case2d two_layers(const Case& c) {
    Case2d g = homogeneous(30, 36, 10, 10.0f, 2000.0f, 1155.0f, 2000.0f, 220, 0.001f, c.order, 25.0f);
    auto& md = g.fd.model2d;
    for (i4 ix = 1; ix <= md.vp.size(2); ++ix)
        for (i4 iz = 26; iz <= md.vp.size(1); ++iz) {
            md.vp(iz, ix) = 2600.0f;
            md.vs(iz, ix) = 1500.0f;
            md.den(iz, ix) = 2300.0f;
        }
    // lambda and mu are derived arrays, so they must be recomputed after the speeds and density
    // are edited; otherwise the lower layer would not reach them.
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    g.fd.fd2d.IsFS = c.fs;
    g.fd.fd2d.SOURCE_TYPE = c.source;
    g.fd.fd2d.DATA_TYPE = c.data;
    g.shot.xs(1) = 175.0f;
    g.shot.zs(1) = 45.0f;
    receivers(g.shot, {{35.0f, 15.0f}, {125.0f, 25.0f}, {255.0f, 15.0f}, {325.0f, 205.0f}});
    return g;
}

TEST(e2dGolden, TracesAndWavefieldsKeepTheirBits) {
    for (const Case& c : cases) {
        Case2d g = two_layers(c);
        // Output is captured until the hash is ready and released before expect_hash, so whatever
        // that prints stays visible.
        testing::internal::CaptureStdout();
        std::uint64_t h = 0;
        if (c.fp) {
            module_datatype::wfstore2d wfs;
            // The caller sizes the store: one NZ by NX slice per time sample. Only wf_w is
            // allocated and hashed.
            wfs.wf_w.allocate(g.shot.nt, g.fd.model2d.NZ, g.fd.model2d.NX);
            module_e2d::modeling_fp(g.fd, g.shot, wfs);
            h = kstr_test::result_hash(wfs.wf_w, c.what);
        } else {
            module_e2d::modeling(g.fd, g.shot, "", "", "");
            const std::string d = c.data;
            // The w hash is multiplied by 31, wrapping in 64 bits, before the xor. A plain xor
            // would give the same value with u and w swapped, and zero whenever both hashes agree.
            h = d == "p"    ? kstr_test::result_hash(g.shot.data_p, c.what)
                : d == "uw" ? kstr_test::result_hash(g.shot.data_u, c.what) ^
                                  (kstr_test::result_hash(g.shot.data_w, c.what) * 31)
                            : kstr_test::result_hash(g.shot.data_w, c.what);
        }
        testing::internal::GetCapturedStdout();
        kstr_test::expect_hash(c.what, h, c.hash);
    }
}

}  // namespace
