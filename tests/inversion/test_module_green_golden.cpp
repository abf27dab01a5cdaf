// Golden results of Green's-function modelling and migration from station
// files: gathers and images of seeded Green's functions hashed bit for bit,
// with and without the traveltime table, at 1 and 3 threads.  Migration
// threads write disjoint image columns (one hash for every count); modelling
// threads sum partial traces added after the loop, so its bits follow the
// thread count (a hash per count).
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "golden.hpp"
#include "module_marchenko.hpp"
#include "station_files.hpp"
#include "test_support.hpp"

namespace {

namespace mk = module_marchenko;
using kstr::Array2;
using kstr::i4;
using kstr::r4;

constexpr i4 nt = 24, nz = 7, nx = 9, ng = 4, isrc = 3;
constexpr i4 ix1 = 2, ix2 = 8, iz1 = 1, iz2 = 6;

struct Case {
    const char* what;
    bool migrate, use_ttt;
    int threads;
    std::uint64_t hash;
};

const Case cases[] = {
    {"modelling, 1 thread", false, false, 1, 0x99cf83bcc34e3160ull},
    {"modelling, 3 threads", false, false, 3, 0xec888e096c6efd5full},
    {"modelling, table, 1 thread", false, true, 1, 0xc6f149273fd33c9dull},
    {"modelling, table, 3 threads", false, true, 3, 0x6bf6eab80c8590ecull},
    {"migration, 1 thread", true, false, 1, 0xa30fc04aebaf82aeull},
    {"migration, 3 threads", true, false, 3, 0xa30fc04aebaf82aeull},
    {"migration, table, 1 thread", true, true, 1, 0x4e39d8fe59bffb96ull},
    {"migration, table, 3 threads", true, true, 3, 0x4e39d8fe59bffb96ull},
};

TEST(greenGolden, GathersAndImagesKeepTheirBits) {
    const std::string green = kstr_test::temp_path("green_", "g_"), table = kstr_test::temp_path("green_", "t_");
    for (int k = 1; k <= ng; ++k) kstr_test::write_station_file(green, k, kstr_test::random_green(nt, nz, nx, 40u + k));
    std::mt19937 gen(11);
    std::vector<std::int32_t> t(nz * nx);
    for (auto& v : t) v = static_cast<std::int32_t>(gen() % (nt / 2));
    kstr_test::write_ttt_file(table, isrc, t);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array2<r4> refl, d;
    refl.allocate(nz, nx);
    d.allocate(nt, ng);
    for (r4& v : refl) v = u(gen);
    for (r4& v : d) v = u(gen);
    for (const Case& c : cases) {
        omp_set_num_threads(c.threads);
        Array2<r4> out;
        if (c.migrate) {
            out.allocate(nx, nz);
            mk::migrate_green_whole(d, green, table, out, isrc, ng, nt, nz, nx, ix1, ix2, iz1, iz2, c.use_ttt);
        } else {
            out.allocate(nt, ng);
            mk::forward_modeling_green_whole(refl, green, table, out, isrc, ng, nt, nz, nx, ix1, ix2, iz1, iz2,
                                             c.use_ttt);
        }
        kstr_test::expect_hash(c.what, kstr_test::result_hash(out, c.what), c.hash);
    }
}

}  // namespace
