// Hostile geometry files: counts that a small file cannot hold, dense records
// beyond the memory limit, negative counts, non-finite plane-wave angles and
// references.  Each is refused naming the file and what failed, before the
// arrays are made, and leaves no file open.  Oracles: hand-built bytes and
// lines, record sizes counted by hand from the layouts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "acq_test_support.hpp"
#include "module_acquisition2d.hpp"
#include "module_acquisition3d.hpp"

namespace a2 = module_acquisition2d;
namespace a3 = module_acquisition3d;
using acq_test::le;
using kstr::i4;
using kstr::r4;

namespace {

std::string tmp(const std::string& tag) { return kstr_test::temp_path("kstr_acqc_", tag); }
using kstr_test::spit;

const r4 qnan = std::numeric_limits<r4>::quiet_NaN();
const r4 inf = std::numeric_limits<r4>::infinity();

// KESTRUNE_MAX_RECORD_BYTES for the life of the guard, then as it was.
struct record_limit {
    static constexpr const char* key = "KESTRUNE_MAX_RECORD_BYTES";
    bool had;
    std::string old;
    explicit record_limit(const std::string& v) : had(std::getenv(key) != nullptr), old(had ? std::getenv(key) : "") {
        setenv(key, v.c_str(), 1);
    }
    ~record_limit() {
        if (had)
            setenv(key, old.c_str(), 1);
        else
            unsetenv(key);
    }
};

// f must be refused with a message holding the file name and `fragment`.
void expect_refused(const std::function<void()>& f, const std::string& file, const std::string& fragment,
                    const std::string& label) {
    kstr_test::expect_fatal_naming(f, file, label);
    kstr_test::expect_fatal_naming(f, fragment, label);
}

struct hostile {
    const char* label;
    std::string bytes;
    std::function<void(const std::string&)> read;
    std::string fragment;
};

void run(const std::vector<hostile>& table) {
    for (const auto& c : table) {
        const std::string p = tmp(c.label);
        spit(p, c.bytes);
        expect_refused([&] { c.read(p); }, p, c.fragment, c.label);
        std::remove(p.c_str());
    }
}

template <class R>
std::function<void(const std::string&)> with(void (*f)(a2::FileName, a2::FileName, R&), const char* type) {
    return [f, type](const std::string& p) {
        R r;
        f(p, type, r);
    };
}
template <class R>
std::function<void(const std::string&)> list(void (*f)(a2::FileName, R&)) {
    return [f](const std::string& p) {
        R r;
        f(p, r);
    };
}

// One-gather reading of a file that its count ng(1) overruns.
template <class R>
std::function<void(const std::string&)> single(void (*f)(a2::FileName, a2::FileName, R&), const char* type, i4 n) {
    return [f, type, n](const std::string& p) {
        R r;
        r.proid.allocate(1);
        r.ng.allocate(1);
        r.ng(1) = n;
        f(p, type, r);
    };
}

long max_resident_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST(HostileInput2d, RefusedNamingTheFileAndWhatFailed) {
    const std::vector<hostile> table = {
        // Counts beyond what the file can hold, text and binary.
        {"ms_sources", "1\n1 2000000000 0\n", with(a2::read_ms_coordfile, "ASCII"),
         "17 bytes; the 2000000000 sources and 0 receivers that its counts announce need at least"},
        {"ms_receivers", "1\n1 0 50000000\n", with(a2::read_ms_coordfile, "ASCII"), "0 sources and 50000000 receivers"},
        {"ms_gathers_text", "100000000\n", with(a2::read_ms_coordfile, "ASCII"), "the 100000000 gathers"},
        {"ms_gathers_bin", le{}.i(100000000).zero(4).b, with(a2::read_ms_coordfile, "BINARY"),
         "20 bytes; the 100000000 gathers that its counts announce need at least 2000000020"},
        {"ms_single_text", "0 3000000\n", with(a2::read_ms_coordfile_single, "ASCII"),
         "0 sources and 3000000 receivers"},
        {"ms_single_bin", le{}.i(1000000).i(0).zero(3).b, with(a2::read_ms_coordfile_single, "BINARY"),
         "1000000 sources and 0 receivers"},
        {"gen_single", le{}.i(1).zero(7).b, single(a2::read_gen_coordfile_single, "BINARY", 1000),
         "32 bytes, too few for the 1000 records of its gather"},
        {"pw2_single", "1 1 0 0 0 0 0 0 0\n", single(a2::read_pw2_coordfile_single, "ASCII", 50),
         "too few for the 50 records"},
        // Negative counts.
        {"ms_npro", "-3\n", with(a2::read_ms_coordfile, "ASCII"), "npro = -3 is below 0, in the header"},
        {"ms_nsrc", "2\n7 1 1\n8 -1 0\n1 0 0 0 1\n1 0 0 0\n", with(a2::read_ms_coordfile, "ASCII"),
         "nsrc = -1 is below 0, in the record of gather 2"},
        {"ms_ng", le{}.i(1).zero(4).i(7).i(0).i(-2).zero(2).b, with(a2::read_ms_coordfile, "BINARY"),
         "ng = -2 is below 0, in the record of gather 1"},
        {"ms_single_ng", "0 -1\n", with(a2::read_ms_coordfile_single, "ASCII"),
         "ng = -1 is below 0, in the first record"},
        {"index_text", "5 3\n6 -3\n", with(a2::read_gen_coordfile_all, "ASCII"),
         "ng = -3 is below 0, in record 2 (gather id 6) of gather index file"},
        {"index_ms_bin", le{}.i(9).i(-1).b, with(a2::read_ms_coordfile_all, "BINARY"),
         "ng = -1 is below 0, in record 1"},
        // Non-finite plane-wave angles and reference positions.
        {"pw1_text", "1 1 0 0 0 0 0 0\n1 2 0 nan 0 0 0 0\n", with(a2::read_pw1_coordfile, "ASCII"),
         "theta_x1 = nan is not finite, in record 2 (gather 1) of file"},
        {"pw1_bin", le{}.i(4).i(1).f(0).f(0).f(inf).f(0).f(0).f(0).b, with(a2::read_pw1_coordfile, "BINARY"),
         "xref_1 = inf is not finite, in record 1 (gather 1)"},
        {"pw2_text", "1 1 0 0 0 0 0 0 0\n2 1 0 0 0 0 0 -inf 0\n", with(a2::read_pw2_coordfile, "ASCII"),
         "xref_2 = -inf is not finite, in record 2 (gather 2)"},
        {"pw2_single_nan", le{}.i(1).i(1).f(0).f(0).f(0).f(0).f(qnan).f(0).f(0).b,
         single(a2::read_pw2_coordfile_single, "BINARY", 1), "theta_x2 = nan is not finite, in record 1 (gather 1)"},
        {"pw1_list", "1 0 0 0\n2 0 nan 0\n", list(a2::read_pw1_par),
         "xref_1 = nan is not finite, in record 2 (gather 2)"},
        {"pw2_list", "5 1 0 0 0 0 0 0\n5 2 0 0 0 inf 0 0\n", list(a2::read_pw2_par),
         "theta_x2 = inf is not finite, in record 2 (gather 1)"},
    };
    run(table);
}

TEST(HostileInput3d, RefusedNamingTheFileAndWhatFailed) {
    const std::vector<hostile> table = {
        {"ms_sources", "1\n1 2000000000 0\n", with(a3::read_ms_coordfile, "ASCII"), "2000000000 sources"},
        {"ms_bin", le{}.i(1).zero(5).i(7).i(3).i(0).zero(3).b, with(a3::read_ms_coordfile, "BINARY"),
         "48 bytes; the 3 sources and 0 receivers that its counts announce need at least 120"},
        {"ms_nsrc", "1\n7 -4 0\n", with(a3::read_ms_coordfile, "ASCII"),
         "nsrc = -4 is below 0, in the record of gather 1"},
        {"ms_single", le{}.i(0).i(-7).zero(4).b, with(a3::read_ms_coordfile_single, "BINARY"), "ng = -7 is below 0"},
        {"index", "5 -1\n", with(a3::read_pw2_coordfile_all, "ASCII"), "ng = -1 is below 0, in record 1 (gather id 5)"},
        {"gen_single", "1 1 1 0 0 0 0 0 0 0\n", single(a3::read_gen_coordfile_single, "ASCII", 40),
         "too few for the 40"},
        {"pw1_y", "1 1 0 0 0 nan 0 0 0 0 0\n", with(a3::read_pw1_coordfile, "ASCII"),
         "theta_y1 = nan is not finite, in record 1 (gather 1)"},
        {"pw2_yref", le{}.i(1).i(1).f(0).f(0).f(0).f(0).f(0).f(0).f(0).f(0).f(0).f(-inf).f(0).b,
         with(a3::read_pw2_coordfile, "BINARY"), "yref_2 = -inf is not finite, in record 1 (gather 1)"},
        {"pw1_list", "7 10 500 -5 nan 0\n", list(a3::read_pw1_par), "yref_1 = nan is not finite, in record 1"},
        {"pw2_list", "5 1 0 0 0 0 0 0 0 nan 0 0\n", list(a3::read_pw2_par), "theta_y2 = nan is not finite"},
    };
    run(table);
}

// The refusal comes before the arrays are made: a 15-byte file announcing
// 50,000,000 sources leaves the resident memory where it was (allocating them
// would take a gigabyte) and the record without sources.
TEST(HostileInput2d, CountsRefusedBeforeAllocation) {
    const std::string p = tmp("ms");
    spit(p, "1\n1 50000000 0\n");
    const long before = max_resident_kib();
    module_datatype::ms_coord2d r;
    kstr_test::expect_fatal_naming([&] { a2::read_ms_coordfile(p, "ASCII", r); }, "50000000 sources");
    EXPECT_LT(max_resident_kib() - before, 64 * 1024);
    EXPECT_FALSE(r.sid.allocated());
    std::remove(p.c_str());
}

// A general 2D binary file under 1 MiB, one gather of 16,384 traces and
// 16,383 of one trace, asks for a dense record of 2 x 16,384 + 7 x 16,384^2
// 4-byte values: 7,516,323,840 bytes, refused under a 1 GiB limit.
TEST(RecordMemory, DenseRecordOfASmallFileRefused) {
    const std::string p = tmp("gen");
    std::string b;
    for (i4 k = 1; k <= 16384; ++k) b += le{}.i(1).i(1).i(k).zero(5).b;
    for (i4 j = 2; j <= 16384; ++j) b += le{}.i(j).i(j).i(1).zero(5).b;
    ASSERT_LT(b.size(), 1u << 20);
    spit(p, b);
    const record_limit limit("1073741824");
    module_datatype::coord2d r;
    expect_refused([&] { a2::read_gen_coordfile(p, "BINARY", r); }, p,
                   "(npro 16384 gathers of up to ngmax 16384 traces) needs 7516323840 bytes, more than the 1073741824 "
                   "bytes that KESTRUNE_MAX_RECORD_BYTES allows",
                   "gen");
    EXPECT_FALSE(r.sid.allocated());
    std::remove(p.c_str());
}

// Every family's record bytes, counted by hand from its arrays: read at a limit
// of exactly those bytes, refused one byte below.
TEST(RecordMemory, EveryFamilyAtItsExactSize) {
    const struct {
        const char* label;
        std::string text;
        std::function<void(const std::string&)> read;
        long bytes;
    } table[] = {
        // ids 1, 1, 2: proid, ng of 2 gathers; 7 per-trace arrays of 2 x 2.
        {"gen2d", "1 1 1 0 0 0 0 0\n1 1 2 0 0 0 0 0\n2 2 1 0 0 0 0 0\n", with(a2::read_gen_coordfile, "ASCII"),
         4 * (2 * 2 + 7 * 4)},
        {"gen3d", "1 1 1 0 0 0 0 0 0 0\n1 1 2 0 0 0 0 0 0 0\n2 2 1 0 0 0 0 0 0 0\n",
         with(a3::read_gen_coordfile, "ASCII"), 4 * (2 * 2 + 9 * 4)},
        // 5 per-gather arrays (proid, ng, zp1, theta_x1, xref_1), 4 per-trace.
        {"pw1", "1 1 0 0 0 0 0 0\n1 2 0 0 0 0 0 0\n2 1 0 0 0 0 0 0\n", with(a2::read_pw1_coordfile, "ASCII"),
         4 * (5 * 2 + 4 * 4)},
        {"pw2", "1 1 0 0 0 0 0 0 0\n1 2 0 0 0 0 0 0 0\n2 1 0 0 0 0 0 0 0\n", with(a2::read_pw2_coordfile, "ASCII"),
         4 * (5 * 2 + 5 * 4)},
        // One gather of 2 sources (5 arrays) and 1 receiver (4 arrays), and proid, nsrc, ng.
        {"ms2d", "1\n7 2 1\n1 0 0 0 1\n2 0 0 0 1\n1 0 0 0\n", with(a2::read_ms_coordfile, "ASCII"),
         4 * (3 + 5 * 2 + 4)},
        {"ms3d", "1\n7 2 1\n1 0 0 0 0 1\n2 0 0 0 0 1\n1 0 0 0 0\n", with(a3::read_ms_coordfile, "ASCII"),
         4 * (3 + 6 * 2 + 5)},
        {"pw1list", "1 0 0 0\n2 0 0 0\n3 0 0 0\n", list(a2::read_pw1_par), 4 * 4 * 3},
        // proid, ng, theta_x1, xref_1, zp1 per gather; gid, theta_x2, xref_2, zp2 per trace.
        {"pw2list", "5 1 0 0 0 0 0 0\n5 2 0 0 0 0 0 0\n6 1 0 0 0 0 0 0\n", list(a2::read_pw2_par), 4 * (5 * 2 + 4 * 4)},
        {"eik2d", "1 1 0 0\n2 2 0 0\n3 3 0 0\n", with(a2::read_eik_coordfile, "ASCII"), 4 * 4 * 3},
    };
    for (const auto& c : table) {
        const std::string p = tmp(c.label);
        spit(p, c.text);
        {
            const record_limit at(std::to_string(c.bytes));
            c.read(p);
        }
        const record_limit below(std::to_string(c.bytes - 1));
        expect_refused([&] { c.read(p); }, p,
                       "needs " + std::to_string(c.bytes) + " bytes, more than the " + std::to_string(c.bytes - 1) +
                           " bytes that KESTRUNE_MAX_RECORD_BYTES allows",
                       c.label);
        std::remove(p.c_str());
    }
    const std::string p = tmp("limit");
    spit(p, table[0].text);
    for (const char* bad : {"", "1e9", "-5", "12 ", "lots"}) {
        const record_limit limit(bad);
        kstr_test::expect_fatal_naming([&] { table[0].read(p); },
                                       "KESTRUNE_MAX_RECORD_BYTES = '" + std::string(bad) + "' is not a byte count",
                                       bad);
    }
    std::remove(p.c_str());
}

// Refusals from the reader's opening check, from the counts, from the memory
// limit and from the values leave no descriptor open.
TEST(HostileInput2d, RefusalsLeaveNoFileOpen) {
    const auto open_files = [] {
        long n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::string p = tmp("fd");
    const std::vector<hostile> kinds = {
        {"partial", le{}.i(1).zero(7).b + "x", with(a2::read_gen_coordfile, "BINARY"), "not a whole number"},
        {"counts", "1\n1 2000000000 0\n", with(a2::read_ms_coordfile, "ASCII"), "2000000000 sources"},
        {"memory", "1 1 1 0 0 0 0 0\n", with(a2::read_gen_coordfile, "ASCII"), "KESTRUNE_MAX_RECORD_BYTES allows"},
        {"negative", "4 -1\n", with(a2::read_gen_coordfile_all, "ASCII"), "below 0"},
        {"nan", "1 nan 0 0\n", list(a2::read_pw1_par), "not finite"},
    };
    const record_limit limit("8");
    const long before = open_files();
    for (int k = 0; k < 20; ++k)
        for (const auto& c : kinds) {
            spit(p, c.bytes);
            kstr_test::expect_fatal_naming([&] { c.read(p); }, c.fragment, c.label);
        }
    EXPECT_EQ(open_files(), before);
    std::remove(p.c_str());
}
