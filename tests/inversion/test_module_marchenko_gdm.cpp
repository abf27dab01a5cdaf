// Green's-function modelling and migration from station files: the migration
// is the adjoint of the modelling (with and without the traveltime table), a
// one-point window against a direct convolution, thread-count invariance, and
// the refusals of missing or malformed files and windows.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module_marchenko.hpp"
#include "station_files.hpp"
#include "test_support.hpp"

namespace mk = module_marchenko;
using kstr::Array2;
using kstr::i4;
using kstr::r4;

namespace {

constexpr i4 nt = 16, nz = 5, nx = 6, ng = 3, isrc = 2;

struct Files {
    std::string green, table;
    std::vector<std::vector<float>> g;  // per station 1..ng
    std::vector<std::int32_t> t;
};

// Stations 1..ng (the source is one of them) and the source's table, with
// delays 0..nt (nt contributes nothing).
Files make_files(const std::string& tag) {
    Files f;
    f.green = kstr_test::temp_path("gdm_green_", tag + "_");
    f.table = kstr_test::temp_path("gdm_ttt_", tag + "_");
    f.g.resize(ng + 1);
    for (int k = 1; k <= ng; ++k) {
        f.g[k] = kstr_test::random_green(nt, nz, nx, 100u + k);
        kstr_test::write_station_file(f.green, k, f.g[k]);
    }
    std::mt19937 gen(5);
    f.t.resize(nz * nx);
    for (auto& v : f.t) v = static_cast<std::int32_t>(gen() % (nt + 1));
    f.t[0] = 0;
    f.t[1] = nt;
    kstr_test::write_ttt_file(f.table, isrc, f.t);
    return f;
}

Array2<r4> random_array(kstr::i8 n1, kstr::i8 n2, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array2<r4> a;
    a.allocate(n1, n2);
    for (r4& v : a) v = u(gen);
    return a;
}

struct Threads {
    int old;
    explicit Threads(int n) : old(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(old); }
};

}  // namespace

TEST(GreenWhole, MigrationIsTheAdjointOfModelling) {
    const Files f = make_files("adj");
    const i4 ix1 = 2, ix2 = 5, iz1 = 1, iz2 = 4;
    for (bool use_ttt : {false, true}) {
        const Array2<r4> refl = random_array(nz, nx, 1), d = random_array(nt, ng, 2);
        Array2<r4> data, image;
        data.allocate(nt, ng);
        image.allocate(nx, nz);
        mk::forward_modeling_green_whole(refl, f.green, f.table, data, isrc, ng, nt, nz, nx, ix1, ix2, iz1, iz2, use_ttt);
        mk::migrate_green_whole(d, f.green, f.table, image, isrc, ng, nt, nz, nx, ix1, ix2, iz1, iz2, use_ttt);
        double lhs = 0.0, rhs = 0.0, scale = 0.0;
        for (i4 ig = 1; ig <= ng; ++ig)
            for (i4 k = 1; k <= nt; ++k) lhs += double(data(k, ig)) * d(k, ig);
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const bool inside = ix >= ix1 && ix <= ix2 && iz >= iz1 && iz <= iz2;
                if (!inside) {
                    EXPECT_EQ(image(ix, iz), 0.0f);
                }
                rhs += double(refl(iz, ix)) * image(ix, iz);
                scale += std::fabs(double(refl(iz, ix)) * image(ix, iz));
            }
        EXPECT_GT(scale, 0.1);
        EXPECT_NEAR(lhs, rhs, 1e-4 * scale) << "use_ttt " << use_ttt;
    }
}

// One image point: data(:, ig) = refl(iz, ix) times G_ig * G_isrc (first nt
// samples of the linear convolution), or G_ig delayed by the table entry.
TEST(GreenWhole, OnePointWindowAgainstDirectSums) {
    const Files f = make_files("one");
    struct Case { i4 iz, ix; bool use_ttt; };
    // Record 1 has delay 0, record 2 delay nt; (3, 4) a random delay.
    const Case cases[] = {{1, 1, false}, {3, 4, false}, {1, 1, true}, {2, 1, true}, {3, 4, true}};
    for (const Case& c : cases) {
        Array2<r4> refl;
        refl.allocate(nz, nx);
        refl(c.iz, c.ix) = 0.75f;
        Array2<r4> data;
        data.allocate(nt, ng);
        mk::forward_modeling_green_whole(refl, f.green, f.table, data, isrc, ng, nt, nz, nx, c.ix, c.ix, c.iz, c.iz,
                                         c.use_ttt);
        const std::size_t r0 = static_cast<std::size_t>((c.iz + (c.ix - 1) * nz) - 1) * nt;
        const int s = f.t[static_cast<std::size_t>(c.iz + (c.ix - 1) * nz - 1)];
        for (i4 ig = 1; ig <= ng; ++ig)
            for (i4 k = 1; k <= nt; ++k) {
                double want = 0.0;
                if (c.use_ttt) {
                    if (k - s >= 1) want = f.g[ig][r0 + k - s - 1];
                } else {
                    for (i4 j = 1; j <= k; ++j) want += double(f.g[ig][r0 + j - 1]) * f.g[isrc][r0 + k - j];
                }
                EXPECT_NEAR(data(k, ig), 0.75 * want, 1e-5) << "point " << c.iz << "," << c.ix << " ttt " << c.use_ttt
                                                            << " receiver " << ig << " sample " << k;
            }
    }
}

// Nothing to sum: the output is all zero, and no station or table file is
// opened, so prefixes without any file behave as those with files.
TEST(GreenWhole, EmptyWindowOrNoReceiversGivesZeros) {
    const Files f = make_files("empty");
    const std::string none_green = kstr_test::temp_path("gdm_none_green_", "x"),
                      none_table = kstr_test::temp_path("gdm_none_ttt_", "x");
    const Array2<r4> refl = random_array(nz, nx, 3), d = random_array(nt, ng, 4);
    struct Case { i4 ngc, ix1, ix2, iz1, iz2; };
    for (const bool with_files : {true, false}) {
        const std::string& green = with_files ? f.green : none_green;
        const std::string& table = with_files ? f.table : none_table;
        for (const Case& c : {Case{ng, 4, 3, 1, 5}, Case{ng, 1, 6, 3, 2}, Case{0, 1, 6, 1, 5}}) {
            for (bool use_ttt : {false, true}) {
                Array2<r4> data = random_array(nt, ng, 9), image = random_array(nx, nz, 9);
                mk::forward_modeling_green_whole(refl, green, table, data, isrc, c.ngc, nt, nz, nx, c.ix1, c.ix2,
                                                 c.iz1, c.iz2, use_ttt);
                mk::migrate_green_whole(d, green, table, image, isrc, c.ngc, nt, nz, nx, c.ix1, c.ix2, c.iz1, c.iz2,
                                        use_ttt);
                for (r4 v : data) EXPECT_EQ(v, 0.0f) << "files " << with_files << " ng " << c.ngc;
                for (r4 v : image) EXPECT_EQ(v, 0.0f) << "files " << with_files << " ng " << c.ngc;
            }
        }
    }
    for (int k = 1; k <= ng; ++k) {
        EXPECT_FALSE(std::filesystem::exists(none_green + std::to_string(k) + ".bin"));
        EXPECT_FALSE(std::filesystem::exists(none_table + std::to_string(k) + ".bin"));
    }
}

TEST(GreenWhole, OneAndFourThreadsAgree) {
    const Files f = make_files("thr");
    const Array2<r4> refl = random_array(nz, nx, 5), d = random_array(nt, ng, 6);
    for (bool use_ttt : {false, true}) {
        Array2<r4> data[2], image[2];
        const int counts[2] = {1, 4};
        for (int t = 0; t < 2; ++t) {
            Threads th(counts[t]);
            data[t].allocate(nt, ng);
            image[t].allocate(nx, nz);
            mk::forward_modeling_green_whole(refl, f.green, f.table, data[t], isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
            mk::migrate_green_whole(d, f.green, f.table, image[t], isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        }
        for (kstr::i8 i = 0; i < image[0].size(); ++i) EXPECT_EQ(image[0].data()[i], image[1].data()[i]);
        for (kstr::i8 i = 0; i < data[0].size(); ++i)
            EXPECT_NEAR(data[0].data()[i], data[1].data()[i], 1e-6 * (1.0 + std::fabs(data[0].data()[i])));
    }
}

TEST(GreenWhole, RefusesMissingFilesBadTablesAndWindows) {
    Files f = make_files("bad");
    const Array2<r4> refl = random_array(nz, nx, 7);
    Array2<r4> data;
    data.allocate(nt, ng + 1);
    auto model = [&](i4 src, i4 ngc, i4 ix1, i4 ix2, i4 iz1, i4 iz2, bool use_ttt) {
        mk::forward_modeling_green_whole(refl, f.green, f.table, data, src, ngc, nt, nz, nx, ix1, ix2, iz1, iz2, use_ttt);
    };
    // A missing source station file is named and not created.
    const std::string missing = f.green + "9.bin";
    kstr_test::expect_fatal_naming([&] { model(9, ng, 1, nx, 1, nz, false); }, missing, "missing source file");
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A missing receiver station file.
    kstr_test::expect_fatal_naming([&] { model(isrc, ng + 1, 1, nx, 1, nz, false); }, f.green + "4.bin",
                                   "missing receiver");
    EXPECT_FALSE(std::filesystem::exists(f.green + "4.bin"));
    // A receiver station file that is a FIFO is refused before an open that would block.
    ASSERT_EQ(::mkfifo((f.green + "4.bin").c_str(), 0600), 0);
    kstr_test::expect_fatal_naming([&] { model(isrc, ng + 1, 1, nx, 1, nz, false); },
                                   f.green + "4.bin is not a regular file (it is a FIFO)", "FIFO receiver");
    std::filesystem::remove(f.green + "4.bin");
    // A missing table file.
    kstr_test::expect_fatal_naming([&] { model(3, ng, 1, nx, 1, nz, true); }, f.table + "3.bin", "missing table");
    // A window outside the grid.
    kstr_test::expect_fatal_naming([&] { model(isrc, ng, 0, nx, 1, nz, false); }, "outside the image grid", "ix1 0");
    kstr_test::expect_fatal_naming([&] { model(isrc, ng, 1, nx, 1, nz + 1, true); }, "outside the image grid", "iz2");
    // A short station file (a record missing).
    std::vector<float> shorter(f.g[1].begin(), f.g[1].end() - nt);
    kstr_test::write_station_file(f.green, 1, shorter);
    kstr_test::expect_fatal_naming([&] { model(isrc, ng, 1, nx, 1, nz, true); }, f.green + "1.bin", "short file");
    kstr_test::write_station_file(f.green, 1, f.g[1]);
    // The delay of image point (2, 3): 0..nt are delays of an nt-sample trace
    // (nt moves it out whole); below or beyond them the entry is refused by
    // name in modelling and migration alike, and outside the window (columns
    // 4..nx) it is never read.
    struct Delay {
        i4 v;
        std::string message;  // fragment; empty: sound
    };
    const Delay delays[] = {
        {0, ""},
        {nt, ""},
        {-1, "entry (2, 3) = -1 is negative (delays lie in 0..nt=16)"},
        {std::numeric_limits<i4>::min(), "entry (2, 3) = -2147483648 is negative"},
        {nt + 1, "entry (2, 3) = 17 lies past the trace (delays lie in 0..nt=16)"},
        {2 * nt, "entry (2, 3) = 32 lies past the trace"},
        {std::numeric_limits<i4>::max(), "entry (2, 3) = 2147483647 lies past the trace (delays lie in 0..nt=16)"},
    };
    const std::vector<std::int32_t> t0 = f.t;
    const Array2<r4> d = random_array(nt, ng, 8);
    Array2<r4> image;
    image.allocate(nx, nz);
    for (const Delay& c : delays) {
        f.t = t0;
        f.t[static_cast<std::size_t>(2 + (3 - 1) * nz - 1)] = c.v;
        kstr_test::write_ttt_file(f.table, isrc, f.t);
        for (const bool migrate : {false, true}) {
            const std::string label = std::to_string(c.v) + (migrate ? " migration" : " modelling");
            auto run = [&](i4 ix1) {
                if (migrate)
                    mk::migrate_green_whole(d, f.green, f.table, image, isrc, ng, nt, nz, nx, ix1, nx, 1, nz, true);
                else
                    model(isrc, ng, ix1, nx, 1, nz, true);
            };
            if (c.message.empty()) run(1);
            else kstr_test::expect_fatal_naming([&] { run(1); }, f.table + "2.bin " + c.message, label);
            run(4);
            for (r4 v : migrate ? image : data) ASSERT_TRUE(std::isfinite(v)) << label;
        }
    }
    f.t = t0;
    // A table file of the wrong size.
    f.t.pop_back();
    kstr_test::write_ttt_file(f.table, isrc, f.t);
    kstr_test::expect_fatal_naming([&] { model(isrc, ng, 1, nx, 1, nz, true); }, f.table + "2.bin", "short table");
}

// Inputs that are not finite, generated over both entries, with and without
// the traveltime table, and over the inputs each reads: the reflectivity of
// the window (modelling), the gather's traces (migration), the records of a
// receiver's station file and of the source's.  Each is refused naming the
// array and its node or trace and sample, or the station file, its record
// and sample; a record, sample or node the sums do not use (outside the
// window, delayed past the trace) is sound.  Finite inputs whose sum passes
// the 32-bit range are refused naming the output and the overflow.
TEST(GreenWhole, NonFiniteInputsRefusedNamingTheirSource) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN(), inf = std::numeric_limits<r4>::infinity();
    const i4 ix1 = 2, ix2 = 5, iz1 = 1, iz2 = 4, src_only = ng + 1;
    struct Row {
        std::string name;
        bool model, use_ttt;
        i4 source;
        std::function<void(Files&, Array2<r4>& in)> spoil;
        std::string message;  // empty: sound
    };
    const auto record = [](i4 iz, i4 ix) { return iz + (ix - 1) * nz; };
    // Sample k of record r of station st set to v, the file rewritten.
    const auto spoil_station = [](Files& f, i4 st, i4 r, i4 k, r4 v) {
        f.g[st][static_cast<std::size_t>((r - 1) * nt + k - 1)] = v;
        kstr_test::write_station_file(f.green, st, f.g[st]);
    };
    std::vector<Row> rows;
    for (const bool model : {true, false})
        for (const bool use_ttt : {false, true}) {
            const std::string who = model ? "forward_modeling_green_whole" : "migrate_green_whole";
            const std::string base = who + (use_ttt ? "_ttt_" : "_conv_");
            const i4 source = use_ttt ? isrc : src_only;
            rows.push_back({base + "Sound", model, use_ttt, source, [](Files&, Array2<r4>&) {}, ""});
            struct Bad { const char* tag; r4 v; i4 a, b; };
            for (const Bad q : {Bad{"NaN", nan, 1, 2}, Bad{"Inf", inf, 4, 5}, Bad{"MinusInf", -inf, 3, 3}}) {
                if (model) {
                    // Node (iz, ix) = (a, b) of the window.
                    rows.push_back({base + "Refl" + q.tag, model, use_ttt, source,
                                    [q](Files&, Array2<r4>& in) { in(q.a, q.b) = q.v; },
                                    kstr::text(who, ": refl (reflectivity) is ", q.v, " at image point (iz, ix) = (",
                                               q.a, ", ", q.b, "); it must be a finite number")});
                } else {
                    // Sample a * 4 of trace b - 2 (traces 1..3).
                    rows.push_back({base + "Data" + q.tag, model, use_ttt, source,
                                    [q](Files&, Array2<r4>& in) { in(q.a * 4, q.b - 2 + (q.b < 3 ? 1 : 0)) = q.v; },
                                    kstr::text(who, ": data trace ", q.b - 2 + (q.b < 3 ? 1 : 0),
                                               " is not finite at sample ", q.a * 4, " (", q.v, ")")});
                }
                // Receiver station 3, record of image point (a, b), sample a + 7
                // (with the table sample 1, which every delay short of nt keeps).
                const i4 r = record(q.a, q.b), k = use_ttt ? 1 : q.a + 7;
                rows.push_back({base + "Station" + q.tag, model, use_ttt, source,
                                [=](Files& f, Array2<r4>&) { spoil_station(f, 3, r, k, q.v); },
                                kstr::text(who, ": Green's function file ") + "@3.bin of station 3 holds " +
                                    kstr::text(q.v, " at sample ", k, " of record ", r, " (image point (iz, ix) = (",
                                               q.a, ", ", q.b, ")); a Green's function must be a finite number")});
                if (!use_ttt)
                    rows.push_back({base + "SourceStation" + q.tag, model, use_ttt, source,
                                    [=](Files& f, Array2<r4>&) { spoil_station(f, src_only, r, nt, q.v); },
                                    kstr::text(who, ": Green's function file ") + "@" + std::to_string(src_only) +
                                        ".bin of station " + std::to_string(src_only) + " holds " +
                                        kstr::text(q.v, " at sample ", nt, " of record ", r)});
            }
            // Samples that a delay moves past the trace are not used.
            if (use_ttt)
                rows.push_back({base + "DelayedPastTheTraceSound", model, use_ttt, source,
                                [=](Files& f, Array2<r4>&) {
                                    for (i4 ix = ix1; ix <= ix2; ++ix)
                                        for (i4 iz = iz1; iz <= iz2; ++iz) {
                                            const i4 d = f.t[static_cast<std::size_t>(record(iz, ix) - 1)];
                                            if (d > 0 && d < nt) spoil_station(f, 2, record(iz, ix), nt - d + 1, nan);
                                        }
                                },
                                ""});
            // Nodes and records outside the window are not read.
            rows.push_back({base + "OutsideTheWindowSound", model, use_ttt, source,
                            [=](Files& f, Array2<r4>& in) {
                                spoil_station(f, 1, record(5, 6), 1, nan);
                                spoil_station(f, src_only, record(1, 1), 2, inf);
                                if (model) in(5, 1) = nan;
                            },
                            ""});
            // Finite inputs whose sums overflow.
            rows.push_back({base + "Overflow", model, use_ttt, source,
                            [=](Files& f, Array2<r4>& in) {
                                for (auto& g : f.g)
                                    for (float& v : g) v = 3.0e38f;
                                for (i4 st = 1; st <= src_only; ++st) kstr_test::write_station_file(f.green, st, f.g[st]);
                                for (r4& v : in) v = 3.0e38f;
                            },
                            model ? who + ": modelled trace of receiver station 1 is not finite at sample"
                                  : who + ": migrated image is not finite at image point"});
        }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files f = make_files(row.name);
        f.g.resize(src_only + 1);
        f.g[src_only] = kstr_test::random_green(nt, nz, nx, 300u);
        kstr_test::write_station_file(f.green, src_only, f.g[src_only]);
        Array2<r4> in = row.model ? random_array(nz, nx, 1) : random_array(nt, ng, 2);
        row.spoil(f, in);
        Array2<r4> out;
        if (row.model) out.allocate(nt, ng);
        else out.allocate(nx, nz);
        const auto run = [&] {
            if (row.model)
                mk::forward_modeling_green_whole(in, f.green, f.table, out, row.source, ng, nt, nz, nx, ix1, ix2, iz1,
                                                 iz2, row.use_ttt);
            else
                mk::migrate_green_whole(in, f.green, f.table, out, row.source, ng, nt, nz, nx, ix1, ix2, iz1, iz2,
                                        row.use_ttt);
        };
        if (row.message.empty()) {
            const std::string msg = kstr_test::fatal_message(run);
            EXPECT_EQ(msg, "");
            double peak = 0;
            for (const r4 v : out) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
            EXPECT_GT(peak, 0.0);
        } else {
            std::string want = row.message;
            const std::size_t at = want.find('@');
            if (at != std::string::npos) want.replace(at, 1, f.green);
            kstr_test::expect_fatal_naming(run, want, row.name);
        }
    }
}

// Station and table prefixes of any length: the same files under prefixes of
// over 440 characters (through nested folders) give the bits of short prefixes.
TEST(GreenWhole, LongPrefixesReadTheSameFiles) {
    const Files f = make_files("short");
    std::string dir = kstr_test::temp_path("gdm_long_", "d") + "/";
    while (dir.size() < 400) dir += std::string(60, 'd') + "/";
    std::filesystem::create_directories(dir);
    const std::string green = dir + std::string(40, 'g') + "_gf_", table = dir + "tt_";
    ASSERT_GT(green.size(), 440u);
    for (int k = 1; k <= ng; ++k) kstr_test::write_station_file(green, k, f.g[k]);
    kstr_test::write_ttt_file(table, isrc, f.t);
    for (const bool use_ttt : {false, true}) {
        const Array2<r4> refl = random_array(nz, nx, 7);
        Array2<r4> a, b;
        a.allocate(nt, ng);
        b.allocate(nt, ng);
        mk::forward_modeling_green_whole(refl, f.green, f.table, a, isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        mk::forward_modeling_green_whole(refl, green, table, b, isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(r4) * static_cast<std::size_t>(a.size())), 0) << use_ttt;
        Array2<r4> ia, ib;
        ia.allocate(nx, nz);
        ib.allocate(nx, nz);
        mk::migrate_green_whole(a, f.green, f.table, ia, isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        mk::migrate_green_whole(a, green, table, ib, isrc, ng, nt, nz, nx, 1, nx, 1, nz, use_ttt);
        EXPECT_EQ(std::memcmp(ia.data(), ib.data(), sizeof(r4) * static_cast<std::size_t>(ia.size())), 0) << use_ttt;
    }
    std::filesystem::remove_all(kstr_test::temp_path("gdm_long_", "d"));
}
