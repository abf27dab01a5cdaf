// 2D general coordinate files, gather index files, the hand-out and the
// topography reader.  Oracles: hand-computed fixture bytes and lines under
// data/acquisition, hand-built records, write/read round trips.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "module_acquisition2d.hpp"

using namespace module_acquisition2d;
using kstr::i4;
using kstr::r4;
using module_datatype::coord2d;
using module_datatype::fd2d;

namespace {

std::string fixture(const std::string& f) { return kstr_test::fixture_path(__FILE__, "acquisition", f); }
// A repeated call with the same tag has to give the same path: some tests write through one call
// and then read or remove the file through another.
std::string tmp(const std::string& tag) { return kstr_test::temp_path("kstr_acq2d_", tag); }
using kstr_test::slurp;
using kstr_test::spit;

// Little-endian record bytes built by hand.
struct le {
    std::string b;
    // Appends the lowest byte first, whatever the byte order of the machine: i(258) adds the bytes
    // 2, 1, 0, 0. The cast to unsigned makes the shift of a negative value plain bit movement. The
    // returned reference lets a whole record be written as one chain of calls.
    le& i(i4 v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff));
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so a NaN, an infinity or a negative
    // zero reaches the file unchanged. f(1) has the bits 0x3f800000 and adds the bytes 0, 0, 0x80,
    // 0x3f.
    le& f(r4 v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return i(static_cast<i4>(u));
    }
};

// The member order matters, because the tests fill traces by position. It is the order of the
// values in a file record after the leading gather id.
struct trace {
    i4 sid, gid;
    r4 xs, zs, xg, zg, t;
};
// The id is held once here but is repeated in the file in front of each trace. A gather without
// traces has no record to carry its id and so cannot come back from a general file.
struct gather {
    i4 id;
    std::vector<trace> tr;
};

// The record the readers must produce for these gathers.
coord2d build(const std::vector<gather>& gs) {
    coord2d c;
    c.npro = static_cast<i4>(gs.size());
    // With no gathers the maximum stays at INT_MIN and the total at 0, which is also what the
    // hand-out must give for an empty list.
    c.ngmax = INT_MIN;
    c.ng_total = 0;
    for (const auto& g : gs) {
        c.ngmax = std::max(c.ngmax, static_cast<i4>(g.tr.size()));
        c.ng_total += static_cast<i4>(g.tr.size());
    }
    // An empty record would otherwise ask for INT_MIN rows. For the fixture gathers of 2 and 1
    // traces the result is npro 2, ngmax 2, ng_total 3 and arrays of 2 rows by 2 columns.
    const i4 rows = std::max(c.ngmax, 0);
    c.proid.allocate(c.npro);
    c.ng.allocate(c.npro);
    // Elements below the last trace of a short gather are not assigned further down. They are
    // still part of the bitwise comparison, so the expected record relies on allocate leaving them
    // zero.
    for (auto* a : {&c.sid, &c.gid}) a->allocate(rows, c.npro);
    for (auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) a->allocate(rows, c.npro);
    // The arrays count from 1 and the vectors from 0, hence the shift by one at both lookups.
    // Traces run along the first index and gathers along the second.
    for (i4 j = 1; j <= c.npro; ++j) {
        const auto& g = gs[static_cast<std::size_t>(j - 1)];
        c.proid(j) = g.id;
        c.ng(j) = static_cast<i4>(g.tr.size());
        for (i4 i = 1; i <= c.ng(j); ++i) {
            const trace& t = g.tr[static_cast<std::size_t>(i - 1)];
            c.sid(i, j) = t.sid;
            c.gid(i, j) = t.gid;
            c.xs(i, j) = t.xs;
            c.zs(i, j) = t.zs;
            c.xg(i, j) = t.xg;
            c.zg(i, j) = t.zg;
            c.t(i, j) = t.t;
        }
    }
    return c;
}

// Compares bits and not values: a NaN equals itself if its bits agree, while 0.0 and -0.0 differ.
// Shapes are checked first because memcmp trusts the length taken from a. A failed ASSERT leaves
// only this helper, so the caller goes on to the next array.
template <class T, int R>
void expect_same_array(const kstr::Array<T, R>& a, const kstr::Array<T, R>& b, const char* what) {
    ASSERT_EQ(a.allocated(), b.allocated()) << what;
    for (int d = 1; d <= R; ++d) ASSERT_EQ(a.size(d), b.size(d)) << what << " axis " << d;
    // An unallocated array and an array without elements both stop here, so memcmp is not handed a
    // pointer that may be null.
    if (a.size() > 0) {
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(T))) << what;
    }
}

void expect_same(const coord2d& a, const coord2d& b) {
    EXPECT_EQ(a.npro, b.npro);
    EXPECT_EQ(a.ngmax, b.ngmax);
    EXPECT_EQ(a.ng_total, b.ng_total);
    expect_same_array(a.proid, b.proid, "proid");
    expect_same_array(a.ng, b.ng, "ng");
    expect_same_array(a.sid, b.sid, "sid");
    expect_same_array(a.gid, b.gid, "gid");
    expect_same_array(a.xs, b.xs, "xs");
    expect_same_array(a.zs, b.zs, "zs");
    expect_same_array(a.xg, b.xg, "xg");
    expect_same_array(a.zg, b.zg, "zg");
    expect_same_array(a.t, b.t, "t");
}

using kstr_test::expect_fatal_naming;

// The three traces of the fixtures gen2d.bin and gen2d.txt.
std::vector<gather> fixture_gathers() {
    // The second gather is shorter than the first, which leaves element (2, 2) of the trace arrays
    // as padding. The tests use it to see that the padding is zero.
    return {{1, {{10, 20, 100.0f, 5.0f, 200.0f, 0.0f, 0.1f}, {10, 21, 100.0f, 5.0f, 212.5f, 0.0f, 0.25f}}},
            {2, {{11, 20, -50.0f, 2.5f, 200.0f, 1.5f, 0.0f}}}};
}

// Pairs a fixture with the type text it has to be read by, so that a test can run the same checks
// on the binary and the text form.
struct form {
    const char* file;
    const char* type;
};
const form forms[] = {{"gen2d.bin", "BINARY"}, {"gen2d.txt", "ASCII"}};

}  // namespace

// ---------------------------------------------------------------------------
TEST(FileType, OnlyAsciiWithTrailingBlanksSelectsText) {
    // Only blanks at the end are ignored. A leading blank, lower case, a missing letter or an
    // extra one all select the binary form, so a mistyped setting does not fail here but later,
    // when the text is read as binary records.
    const struct {
        std::string type;
        bool ascii;
    } cases[] = {{"ASCII", true}, {"ASCII    ", true}, {"ascii", false}, {" ASCII", false},
                 {"ASCI", false}, {"ASCIIX", false},  {"", false},      {"BINARY", false}};
    for (const auto& c : cases) EXPECT_EQ(get_isascii(c.type), c.ascii) << "'" << c.type << "'";
    EXPECT_TRUE(get_isascii(kstr::str100("ASCII")));
    EXPECT_FALSE(get_isascii(kstr::str100()));  // never assigned: all NUL
}

TEST(GeneralFile, FixturesReadToTheHandBuiltRecord) {
    const coord2d want = build(fixture_gathers());
    for (const auto& f : forms) {
        SCOPED_TRACE(f.file);
        coord2d c = build({{99, {{1, 1, 1, 1, 1, 1, 1}}}});  // an older record is replaced
        read_gen_coordfile(fixture(f.file), f.type, c);
        expect_same(c, want);
        // Gather 2 has one trace while the arrays have two rows. The older record had a single
        // row, so a zero here comes from the new allocation.
        EXPECT_EQ(c.sid(2, 2), 0);
        EXPECT_EQ(c.xg(2, 2), 0.0f);
    }
}

TEST(GeneralFile, WriterReproducesTheFixtureBytes) {
    const coord2d c = build(fixture_gathers());
    for (const auto& f : forms) {
        SCOPED_TRACE(f.file);
        const std::string out = tmp(f.file);
        // The new contents are shorter: three binary records take 96 bytes and three text lines of
        // 69 characters take 207. If the writer did not cut the old file, a tail of x would remain
        // and the comparison would fail.
        spit(out, std::string(500, 'x'));  // a longer file is replaced
        write_gen_coordfile(out, f.type, c);
        EXPECT_EQ(slurp(out), slurp(fixture(f.file)));
        std::remove(out.c_str());
    }
}

TEST(GeneralFile, TextFieldsOverflowToAsterisks) {
    // The ids have fields of 7 characters and the reals fields of 8. 123456.00 needs 9 characters,
    // as does 100.00000 with its five decimals, so both turn to asterisks, while -9999.99 and
    // -999999 just fit. Rounding keeps the sign, so -0.004 is written as -0.00.
    const struct {
        trace t;
        i4 id;
        std::string line;
    } cases[] = {
        {{10, 20, 123456.0f, 5, 200, 0, 0.1f}, 1,
         "      1      10      20 ********     5.00   200.00     0.00  0.10000"},
        {{10, 20, 100, 5, 200, 0, 100.0f}, 1,
         "      1      10      20   100.00     5.00   200.00     0.00 ********"},
        {{-999999, 9999999, -9999.99f, 99999.99f, -0.004f, 0.006f, -9.99999f}, 12345678,
         "******* -999999 9999999 -9999.99 99999.99    -0.00     0.01 -9.99999"},
    };
    for (const auto& c : cases) {
        const std::string out = tmp("line");
        write_gen_coordfile(out, "ASCII", build({{c.id, {c.t}}}));
        EXPECT_EQ(slurp(out), c.line + "\n");
        std::remove(out.c_str());
    }
}

TEST(GeneralFile, GathersAreRunsOfEqualIdsInBothForms) {
    // A gather is a run of neighbouring records with the same id. The ids are not sorted, as 7, 5,
    // 5 shows, and zero and negative ids are ordinary ones that do not mark an end.
    const struct {
        std::vector<i4> ids;
        std::vector<i4> proid, ng;
    } cases[] = {
        {{5, 5, 7}, {5, 7}, {2, 1}},
        {{7, 5, 5}, {7, 5}, {1, 2}},
        {{3}, {3}, {1}},
        {{-1, -1, -1, 0}, {-1, 0}, {3, 1}},
    };
    for (const auto& c : cases) {
        std::string text;
        le bin;
        int k = 0;
        // Both forms are built from the same values, so one expectation serves for both. The
        // running number k goes into sid and marks each record by its place in the file.
        for (i4 id : c.ids) {
            ++k;
            text += std::to_string(id) + " " + std::to_string(k) + " 0 1 2 3 4 5\n";
            bin.i(id).i(k).i(0).f(1).f(2).f(3).f(4).f(5);
        }
        for (const auto& [bytes, type] : {std::pair{text, "ASCII"}, std::pair{bin.b, "BINARY"}}) {
            const std::string p = tmp(type);
            spit(p, bytes);
            coord2d c2;
            read_gen_coordfile(p, type, c2);
            ASSERT_EQ(c2.npro, static_cast<i4>(c.proid.size())) << type;
            // The counter runs on across gathers: for the ids 5, 5, 7 the first column must hold
            // sid 1 and 2 and the second column 3. A reader that reordered or skipped records
            // would break the sequence.
            i4 seq = 0;
            for (i4 j = 1; j <= c2.npro; ++j) {
                EXPECT_EQ(c2.proid(j), c.proid[j - 1]);
                EXPECT_EQ(c2.ng(j), c.ng[j - 1]);
                for (i4 i = 1; i <= c2.ng(j); ++i) EXPECT_EQ(c2.sid(i, j), ++seq);  // file order kept
            }
            EXPECT_EQ(c2.ng_total, static_cast<i4>(c.ids.size()));
            std::remove(p.c_str());
        }
    }
}

TEST(GeneralFile, EmptyCutAndShortInputIsRefused) {
    le two;
    for (int k = 1; k <= 2; ++k) two.i(k).i(0).i(0).f(0).f(0).f(0).f(0).f(0);
    // npro is looked at only where refused is null. A text record may run over several lines,
    // blank ones included, but the line that completes it must hold nothing more. In the case with
    // a short second line, its 6 values take 2 from the third line, which still has 6 left, and
    // that is refused.
    const struct {
        std::string bytes;
        const char* type;
        i4 npro;              // when read
        const char* refused;  // else what the message says besides the file
    } cases[] = {
        {"", "ASCII", 0, "holds no gather"},
        {"", "BINARY", 0, "holds no gather"},
        {"\n\n   \n", "ASCII", 0, "holds no gather"},
        {two.b, "BINARY", 2, nullptr},
        {"1 2 3 4 5 6 7 8\n2 2 3 4 5 6 7 8", "ASCII", 2, nullptr},  // no line end after the last record
        {"1 2 3 4 5\n6 7 8\n2 2 3 4 5 6 7 8\n", "ASCII", 2, nullptr},  // a record over two lines
        {"1 2 3 4 5\n\n6 7 8 \n2,2,3,4 5\n6\n7,8\n", "ASCII", 2, nullptr},
        // The text ends inside a record, with or without its line end.
        {"1 2 3 4 5 6 7 8\n2 2 3 4 5 6", "ASCII", 0, "ends inside the record that starts at line 2: 6 of its 8"},
        {"1 2 3 4 5 6 7 8\n2 2 3 4 5 6\n\n", "ASCII", 0, "ends inside the record that starts at line 2"},
        {"      7       7       1  1000.00    20.00  10", "ASCII", 0, "starts at line 1: 6 of its 8 values"},
        // A short line in the middle takes values of the next record.
        {"1 2 3 4 5 6 7 8\n1 2 3 4 5 6\n1 2 3 4 5 6 7 8\n", "ASCII", 0,
         "line 2 of file"},
        {"1 2 3 4 5 6\n\n1 2 3 4 5 6 7 8\n2 2 3 4 5 6 7 8\n", "ASCII", 0, "line 3; that line holds more values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string p = tmp("in");
        spit(p, c.bytes);
        coord2d r;
        if (c.refused) {
            // The helper looks for one text per call, so the read is done twice, once for the file
            // name and once for the reason. The second call gets the record as the failed first
            // one left it and has to fail in the same way.
            expect_fatal_naming([&] { read_gen_coordfile(p, c.type, r); }, p);
            expect_fatal_naming([&] { read_gen_coordfile(p, c.type, r); }, c.refused);
            std::remove(p.c_str());
            continue;
        }
        read_gen_coordfile(p, c.type, r);
        EXPECT_EQ(r.npro, c.npro);
        EXPECT_EQ(r.ng_total, c.npro);
        // All accepted inputs hold two gathers with the ids 1 and 2, so the last id is 2. The last
        // value of a record is 8 in the text cases and 0 in the binary one, which tells whether
        // the second record was read to its end.
        EXPECT_EQ(r.proid(c.npro), 2);
        EXPECT_EQ(r.t(1, c.npro), c.npro == 2 && std::string(c.type) == "ASCII" ? 8.0f : 0.0f);
        std::remove(p.c_str());
    }
}

// A position that is not finite is refused where it is read, in either form,
// naming the value, the record and the file; the carried time t is not checked.
TEST(GeneralFile, NonFinitePositionsAreRefused) {
    const r4 inf = std::numeric_limits<r4>::infinity(), nan = std::numeric_limits<r4>::quiet_NaN();
    const struct {
        int field;  // 0 xs, 1 zs, 2 xg, 3 zg
        r4 v;
        const char* says;
    } cases[] = {
        {0, nan, "xs = nan is not finite, in record 3 (gather 2)"},
        {1, inf, "zs = inf is not finite, in record 3 (gather 2)"},
        {2, -inf, "xg = -inf is not finite, in record 3 (gather 2)"},
        {3, nan, "zg = nan is not finite, in record 3 (gather 2)"},
    };
    for (const auto& c : cases) {
        // The bad value goes into the only trace of the second gather. Two records come before it,
        // so the message must say record 3: records are counted through the file and not within
        // the gather.
        std::vector<gather> gs = {{1, {{1, 1, 0, 0, 10, 0, 0}, {1, 2, 0, 0, 20, 0, 0}}}, {2, {{2, 1, 5, 0, 10, 0, 0}}}};
        trace& t = gs[1].tr[0];
        (c.field == 0 ? t.xs : c.field == 1 ? t.zs : c.field == 2 ? t.xg : t.zg) = c.v;
        const coord2d bad = build(gs);
        for (const char* type : {"BINARY", "ASCII"}) {
            SCOPED_TRACE(std::string(type) + " " + c.says);
            const std::string p = tmp(type);
            // The writer does not refuse such values, so it can produce the input for both forms.
            // The check belongs to the readers.
            write_gen_coordfile(p, type, bad);
            coord2d r;
            expect_fatal_naming([&] { read_gen_coordfile(p, type, r); }, p);
            expect_fatal_naming([&] { read_gen_coordfile(p, type, r); }, c.says);
            // The one-gather reader takes its count from ng(1), so this record only has to
            // announce three traces. With fewer it would stop before the bad record; the ids in
            // the file, 1, 1 and 2, do not limit it.
            coord2d one = build({{2, {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}}});
            expect_fatal_naming([&] { read_gen_coordfile_single(p, type, one); }, "is not finite, in record 3");
            std::remove(p.c_str());
        }
    }
    // t carries any value.
    const coord2d c = build({{4, {{1, 2, 1, 2, 3, 4, nan}}}});
    for (const char* type : {"BINARY", "ASCII"}) {
        const std::string p = tmp(type);
        write_gen_coordfile(p, type, c);
        coord2d r;
        read_gen_coordfile(p, type, r);
        EXPECT_TRUE(std::isnan(r.t(1, 1))) << type;
        std::remove(p.c_str());
    }
}

TEST(GeneralFile, AGatherIdInTwoSeparateRunsIsRefused) {
    // Per-gather data files are named by the id: a second run of records
    // with id 5 would read gather 5's traces again.
    for (const char* type : {"ASCII", "BINARY"}) {
        std::string text;
        le bin;
        int k = 0;
        // The runs are 5, then 7 twice, then 5 again. The two neighbouring 7s are one run and are
        // allowed; the last record opens a second run of an id that is already closed.
        for (i4 id : {5, 7, 7, 5}) {
            ++k;
            text += std::to_string(id) + " " + std::to_string(k) + " 0 1 2 3 4 5\n";
            bin.i(id).i(k).i(0).f(1).f(2).f(3).f(4).f(5);
        }
        const std::string p = tmp(type);
        spit(p, std::string(type) == "ASCII" ? text : bin.b);
        coord2d c;
        expect_fatal_naming([&] { read_gen_coordfile(p, type, c); }, "gather id 5 appears in two separate runs", type);
        expect_fatal_naming([&] { read_gen_coordfile(p, type, c); }, p, type);
        std::remove(p.c_str());
    }
}

TEST(GeneralFile, BinaryFileOfPartialRecordsIsRefused) {
    le two;
    for (int k = 1; k <= 2; ++k) two.i(k).i(0).i(0).f(0).f(0).f(0).f(0).f(0);
    // Read as binary, this text has three lines of 69 bytes, 207 in all, which is six records of
    // 32 bytes and 15 bytes over. The odd length is what gives the wrong file type away.
    const std::string text = slurp(fixture("gen2d.txt"));
    const struct {
        std::string bytes;
        const char* type;
    } cases[] = {
        {std::string(31, '\0'), "BINARY"},      // less than one record
        {two.b + std::string(5, '\7'), "BINARY"},  // an incomplete last record
        {text, "ascii"},                         // a text file read as binary: lower case is not "ASCII"
        {text, " ASCII"},
    };
    for (const auto& c : cases) {
        const std::string p = tmp("partial");
        spit(p, c.bytes);
        coord2d r;
        expect_fatal_naming([&] { read_gen_coordfile(p, c.type, r); }, p, c.type);
        expect_fatal_naming([&] { read_gen_coordfile(p, c.type, r); }, "COORDFILE_TYPE", c.type);
        // The message has to show the type between quotes, since otherwise the leading blank of "
        // ASCII" could not be seen.
        expect_fatal_naming([&] { read_gen_coordfile(p, c.type, r); }, "'" + std::string(c.type) + "'", c.type);
        // The one-gather reader needs a count in ng(1). Without these lines it would fail for the
        // missing count and not for the partial record.
        r.proid.allocate(1);
        r.ng.allocate(1);
        r.ng(1) = 1;
        expect_fatal_naming([&] { read_gen_coordfile_single(p, c.type, r); }, p, c.type);
        // An index record is two integers, 8 bytes, and none of the lengths 31, 69 and 207 is a
        // multiple of that, so this reader must refuse the same files.
        expect_fatal_naming([&] { read_gen_coordfile_all(p, c.type, r); }, p, c.type);
        std::remove(p.c_str());
    }
}

TEST(GeneralFile, FreeFormTextRecords) {
    // Each case holds the text of one or two records; the first must read to
    // (7, 10, 20, 100, 5, 200, 0, 0.1).
    const struct {
        // The extra value 999 stands on a line that holds its record from start to end, and there
        // the rest of the line is dropped. This differs from a record continued from the line
        // before, where values left over are refused.
        std::string text;
        i4 ntraces;
    } cases[] = {
        {"7 10 20 100 5 200 0 0.1\n", 1},
        {"7,10,20,100,5,200,0,0.1", 1},                        // commas, no final line feed
        {"7 , 10,20 100. 5.0 2e2 -0 1.0E-1\n", 1},             // blanks around commas, exponents
        {"7 10 20 100 5\n200 0 0.1\n", 1},                     // split over two lines
        {"7 10 20 100 5 200 0 0.1 999\n7 11 0 0 0 0 0 0\n", 2},  // a ninth value is ignored
        {"\n\n  7\t10 20 +100 5 200 0 1.0d-1\r\n\r\n7 1 1 1 1 1 1 1\r\n", 2},  // tabs, CRLF, blank lines
    };
    for (const auto& c : cases) {
        const std::string p = tmp("t");
        spit(p, c.text);
        coord2d r;
        read_gen_coordfile(p, "ASCII", r);
        ASSERT_EQ(r.npro, 1) << c.text;
        ASSERT_EQ(r.ng(1), c.ntraces) << c.text;
        EXPECT_EQ(r.proid(1), 7);
        EXPECT_EQ(r.sid(1, 1), 10);
        EXPECT_EQ(r.gid(1, 1), 20);
        EXPECT_EQ(r.xs(1, 1), 100.0f);
        EXPECT_EQ(r.zs(1, 1), 5.0f);
        EXPECT_EQ(r.xg(1, 1), 200.0f);
        EXPECT_EQ(r.zg(1, 1), 0.0f);
        EXPECT_EQ(r.t(1, 1), 0.1f);
        // If the ninth value were carried over, it would open the second record and shift all its
        // values by one.
        if (c.ntraces == 2) {
            EXPECT_NE(r.sid(2, 1), 999);
        }
        std::remove(p.c_str());
    }
}

TEST(GeneralFile, ValueThatIsNotANumberIsFatal) {
    // Ids must be plain integers, so 1.5 and 1e3 fail although they are numbers. 99999999999
    // exceeds the 32-bit limit of 2147483647, and 3e39 the largest float of about 3.4e38. A slash,
    // which ends list-directed input in Fortran, is no value here either.
    const std::string cases[] = {
        "1.5 10 20 100 5 200 0 0.1\n",                          // decimal point in the gather id
        "1 1e3 20 100 5 200 0 0.1\n",                           // exponent in sid
        "1 10 20 abc 5 200 0 0.1\n",                            // not a real
        "1 10 20 100 5 200 0 0.1\n1 10 20 100 5 200 0 x\n",     // in a later record
        "1 10 20 100 5 200 0 0.1\n1 10 20 100 5 200 0 3e39\n",  // beyond the float range
        "1 10 99999999999 100 5 200 0 0.1\n",                   // beyond 32 bits
        "1 10,,20 100 5 200 0 0.1\n",                           // empty value
        "1 10 20 100 5 200 0 / \n",
    };
    for (const auto& t : cases) {
        const std::string p = tmp("bad");
        spit(p, t);
        coord2d r;
        expect_fatal_naming([&] { read_gen_coordfile(p, "ASCII", r); }, p);
        std::remove(p.c_str());
    }
}

TEST(GeneralFile, OpenAndWriteFailuresNameTheFile) {
    coord2d r;
    const std::string missing = tmp("missing.bin");
    expect_fatal_naming([&] { read_gen_coordfile(missing, "BINARY", r); }, missing);
    expect_fatal_naming([&] { read_gen_coordfile_all(missing, "ASCII", r); }, missing);
    const std::string nodir = tmp("no_such_dir") + "/out.txt";
    const coord2d c = build(fixture_gathers());
    expect_fatal_naming([&] { write_gen_coordfile(nodir, "ASCII", c); }, nodir);
    expect_fatal_naming([&] { write_gen_coordfile_all(nodir, "ASCII", c); }, nodir);
    // The device exists only on some systems, so the check is skipped where it cannot be opened.
    // The 96 bytes of this record may fit into an output buffer, in which case the error shows up
    // only when the buffer is flushed or the file is closed.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {  // every write fails
        std::fclose(full);
        expect_fatal_naming([&] { write_gen_coordfile("/dev/full", "BINARY", c); }, "/dev/full");
    }
}

TEST(GeneralFile, RoundTripOfARaggedGeometry) {
    // The seed is fixed, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> len(0, 6), id(-999999, 9999999);
    std::uniform_int_distribution<int> cents(-999999, 9999999), micro(-999999, 9999999);
    std::vector<gather> gs;
    for (int j = 0; j < 9; ++j) {
        // The ids are 0, 1001, 1002, -3, 1004, 1005, -6, 1007 and 1008, all different. Even when
        // gathers are dropped below, no two neighbours merge into one run and no id comes back in
        // a second run.
        gather g{j % 3 == 0 ? -j : 1000 + j, {}};  // ids of neighbours differ
        // The first gather gets one trace without a draw, so the record is never empty and the
        // readers do not refuse the file.
        const int n = j == 0 ? 1 : len(gen);
        for (int i = 0; i < n; ++i) {
            // Text values carry no more digits than their fields.
            auto pos = [&] { return static_cast<r4>(cents(gen) / 100.0); };
            // The limits of the draws fill the text fields exactly, for example -9999.99 and
            // 99999.99 in 8 characters. Near 99999.99 neighbouring floats are 1/128 apart, finer
            // than the two decimals written, so the text reads back to the same bits. Braces
            // evaluate from left to right, which keeps the order of the draws fixed.
            g.tr.push_back({id(gen), id(gen), pos(), pos(), pos(), pos(), static_cast<r4>(micro(gen) / 100000.0)});
        }
        // Gathers that drew no trace are left out of the expected record, as they leave nothing in
        // the file.
        if (!g.tr.empty()) gs.push_back(g);
    }
    const coord2d c = build(gs);
    for (const char* type : {"ASCII", "BINARY"}) {
        const std::string p = tmp(type);
        write_gen_coordfile(p, type, c);
        coord2d back;
        read_gen_coordfile(p, type, back);
        expect_same(back, c);
        std::remove(p.c_str());
    }
    // Binary keeps every bit of finite values, special ones included, and
    // any value of t.
    coord2d s = build({{4, {{1, 2, -0.0f, std::numeric_limits<r4>::denorm_min(), 3.4e38f, -3.4e38f,
                             std::numeric_limits<r4>::quiet_NaN()}}}});
    const std::string p = tmp("special");
    write_gen_coordfile(p, "BINARY", s);
    coord2d back;
    read_gen_coordfile(p, "BINARY", back);
    // The comparison is by bits, so it also holds for the NaN in t and would notice a lost sign of
    // -0.0.
    expect_same(back, s);
    std::remove(p.c_str());
}

TEST(GeneralFile, SpecialValuesAndPaddedNamesInText) {
    const r4 inf = std::numeric_limits<r4>::infinity();
    const coord2d c = build({{3, {{1, 2, std::numeric_limits<r4>::quiet_NaN(), inf, -inf, 0.0f, -0.0f}}}});
    // Names and file types as blank-padded texts of the run configuration.
    const kstr::str400 name(tmp("special.txt"));
    const kstr::str100 type("ASCII");
    write_gen_coordfile(name, type, c);
    // Reading through the plain name shows that the writer dropped the blanks at the end of the
    // padded one. The type is padded too and still selects text.
    EXPECT_EQ(slurp(tmp("special.txt")), "      3       1       2      NaN      Inf     -Inf     0.00 -0.00000\n");
    coord2d back;
    // Three positions of this trace are not finite, and the message must name xs, the first of
    // them in record order.
    expect_fatal_naming([&] { read_gen_coordfile(name, type, back); }, "xs = nan is not finite, in record 1");
    expect_fatal_naming([&] { read_gen_coordfile(name, type, back); }, tmp("special.txt"));
    const coord2d d = build({{3, {{1, 2, 1.0f, 2.0f, 3.0f, 0.0f, -0.0f}}}});
    write_gen_coordfile(name, type, d);
    read_gen_coordfile(name, type, back);
    ASSERT_EQ(back.npro, 1);
    EXPECT_EQ(back.zs(1, 1), 2.0f);
    // -0.0 equals 0.0 in a plain comparison, so only the sign bit shows that the minus in the text
    // was read.
    EXPECT_TRUE(std::signbit(back.t(1, 1)));
    std::remove(tmp("special.txt").c_str());
}

TEST(GeneralFile, WritingARecordWhoseCountsOutgrowItsArraysIsFatal) {
    // The counts are ordinary members that anyone can change without touching the arrays. The
    // writer takes its loops from them, so it has to hold them against the shapes before it reads
    // an element. One case breaks the row limit, the other the column limit.
    coord2d c = build(fixture_gathers());
    c.ng(2) = 5;  // beyond the two rows
    const std::string p = tmp("w");
    expect_fatal_naming([&] { write_gen_coordfile(p, "BINARY", c); }, p);
    coord2d d = build(fixture_gathers());
    d.npro = 3;  // more gathers than columns
    expect_fatal_naming([&] { write_gen_coordfile(p, "ASCII", d); }, p);
    std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
TEST(OneGatherFile, ReadsTheCountTheCallerSets) {
    // Two traces of gather ids 8 then 9: proid(1) keeps the last id.
    const coord2d src = build({{8, {{1, 2, 3, 4, 5, 6, 0.5f}}}, {9, {{7, 8, 9, 10, 11, 12, 0.25f}}}});
    for (const char* type : {"ASCII", "BINARY"}) {
        SCOPED_TRACE(type);
        const std::string p = tmp(type);
        write_gen_coordfile(p, type, src);  // the same records as a one-gather file
        // Starts from a record of two gathers with three traces. This lets the checks below tell
        // what the reader replaces, namely the trace arrays and proid(1), from what it leaves
        // alone: npro, ng_total and proid(2).
        coord2d c = build(fixture_gathers());
        // The reader takes the number of traces from here and not from the file, so this must be
        // set before the call. With 2 it reads both records, although their ids differ, into
        // arrays of 2 rows by 1 column.
        c.ng(1) = 2;
        read_gen_coordfile_single(p, type, c);
        EXPECT_EQ(c.npro, 2);  // counts left as they were
        EXPECT_EQ(c.ng_total, 3);
        EXPECT_EQ(c.proid(1), 9);
        EXPECT_EQ(c.proid(2), 2);
        ASSERT_EQ(c.sid.size(1), 2);
        ASSERT_EQ(c.sid.size(2), 1);
        EXPECT_EQ(c.sid(1, 1), 1);
        EXPECT_EQ(c.gid(2, 1), 8);
        EXPECT_EQ(c.t(2, 1), 0.25f);

        const std::string q = tmp(std::string(type) + "_single");
        write_gen_coordfile_single(q, type, c);  // both records now carry id 9
        coord2d back;
        read_gen_coordfile(q, type, back);
        // The single writer puts proid(1), now 9, on both records. The general reader therefore
        // finds one run of two traces where the source had two gathers.
        expect_same(back, build({{9, {{1, 2, 3, 4, 5, 6, 0.5f}, {7, 8, 9, 10, 11, 12, 0.25f}}}}));
        c.ng(1) = 3;  // more traces than the file holds
        expect_fatal_naming([&] { read_gen_coordfile_single(p, type, c); }, p);
        // A count of zero is valid. The trace arrays end up without elements, and as no record is
        // taken from the file, proid(1) keeps the 42 set by the caller.
        c.ng(1) = 0;
        c.proid(1) = 42;
        read_gen_coordfile_single(p, type, c);
        EXPECT_EQ(c.proid(1), 42);
        EXPECT_EQ(c.sid.size(), 0);
        std::remove(p.c_str());
        std::remove(q.c_str());
    }
    // A record whose ng was not allocated has no count to read by. The call must fail and still
    // name the file.
    coord2d empty;
    expect_fatal_naming([&] { read_gen_coordfile_single(fixture("gen2d.bin"), "BINARY", empty); }, "gen2d.bin");
}

// ---------------------------------------------------------------------------
TEST(GatherIndexFile, EveryRecordIsOneGather) {
    // Consecutive records with the same id stay separate gathers.
    const std::vector<i4> proid = {12, 12, 7}, ng = {30, 5, 1};
    for (const auto& f : {form{"index.bin", "BINARY"}, form{"index.txt", "ASCII"}}) {
        SCOPED_TRACE(f.file);
        // Starts from a full record, so the checks below show that the index reader releases the
        // trace arrays. Old coordinates next to new counts would look like a complete geometry.
        coord2d c = build(fixture_gathers());
        read_gen_coordfile_all(fixture(f.file), f.type, c);
        ASSERT_EQ(c.npro, 3);
        for (i4 j = 1; j <= 3; ++j) {
            EXPECT_EQ(c.proid(j), proid[j - 1]);
            EXPECT_EQ(c.ng(j), ng[j - 1]);
        }
        EXPECT_EQ(c.ngmax, 30);
        EXPECT_EQ(c.ng_total, 36);
        EXPECT_FALSE(c.sid.allocated());
        EXPECT_FALSE(c.t.allocated());

        const std::string out = tmp(f.file);
        // The 100 characters are longer than the result, 24 bytes in binary and 48 in text, so old
        // contents left at the end would show.
        spit(out, std::string(100, 'x'));
        write_gen_coordfile_all(out, f.type, c);
        EXPECT_EQ(slurp(out), slurp(fixture(f.file)));
        std::remove(out.c_str());
    }
}

TEST(GatherIndexFile, EdgeCases) {
    // Write: an id of eight digits is seven asterisks; no gathers is an empty file.
    coord2d c;
    c.npro = 1;
    c.proid.allocate(1);
    c.ng.allocate(1);
    c.proid(1) = 12345678;
    // The count is written as it stands, even if negative. ngmax and ng_total are not set here,
    // and the writer gets by with npro and the two arrays.
    c.ng(1) = -3;
    const std::string p = tmp("idx");
    write_gen_coordfile_all(p, "ASCII", c);
    EXPECT_EQ(slurp(p), "*******      -3\n");
    c.npro = 0;
    write_gen_coordfile_all(p, "BINARY", c);
    EXPECT_EQ(slurp(p), "");
    coord2d r;
    // Writing no gathers is allowed but reading them is not, so a file made by the writer itself
    // is refused here in both forms.
    expect_fatal_naming([&] { read_gen_coordfile_all(p, "BINARY", r); }, p);
    expect_fatal_naming([&] { read_gen_coordfile_all(p, "ASCII", r); }, "holds no gather");
    // Trace counts whose sum exceeds 32 bits.
    spit(p, le{}.i(1).i(2000000000).i(2).i(2000000000).b);
    // Both counts fit on their own, but their sum of 4000000000 is above 2147483647. The total has
    // to be checked before it is stored in 32 bits.
    expect_fatal_naming([&] { read_gen_coordfile_all(p, "BINARY", r); }, p);
    // Too few elements behind npro.
    c.npro = 2;
    expect_fatal_naming([&] { write_gen_coordfile_all(p, "BINARY", c); }, p);
    std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
TEST(HandOut, CopiesTheListedGathersInListOrder) {
    const std::vector<gather> gs = {{5, {{1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2}}},
                                    {6, {{3, 3, 3, 3, 3, 3, 3}}},
                                    {7, {{4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6}}}};
    const coord2d all = build(gs);
    // A deep copy taken before the loop, used at the end to show that the hand-out does not change
    // its source.
    const coord2d all_before = all.clone();
    const struct {
        std::vector<i4> list;
    } cases[] = {{{3, 1}}, {{2}}, {{1, 1}}, {{}}, {{1, 2, 3}}};
    // The list 3, 1 gives the gathers 7 and 5 in that order, with ngmax 3 and ng_total 5. The list
    // 2 shrinks the arrays to one row, a gather listed twice is copied twice, and an empty list
    // gives npro 0 and ngmax INT_MIN.
    for (const auto& c : cases) {
        std::vector<gather> want;
        for (i4 p : c.list) want.push_back(gs[static_cast<std::size_t>(p - 1)]);
        kstr::Array1<i4> list;
        // The two entries at the end are not set. Zero is no valid gather number, so a hand-out
        // that ran through the whole list instead of the first n entries would fail.
        list.allocate(static_cast<i4>(c.list.size()) + 2);  // longer than n
        for (std::size_t k = 0; k < c.list.size(); ++k) list(static_cast<i4>(k + 1)) = c.list[k];
        coord2d mine = build({{1, {{9, 9, 9, 9, 9, 9, 9}}}});
        assign_gen_coord(all, mine, static_cast<i4>(c.list.size()), list);
        expect_same(mine, build(want));
    }
    expect_same(all, all_before);
}

TEST(HandOut, FromAGatherIndexRecordCopiesIdsAndCountsOnly) {
    coord2d all;
    read_gen_coordfile_all(fixture("index.txt"), "ASCII", all);
    coord2d mine = build(fixture_gathers());
    const coord2d old = mine.clone();
    kstr::Array1<i4> list;
    list.allocate(2);
    // The third and second index entries have the ids 7 and 12 with 1 and 5 traces, so ngmax must
    // be 5 and ng_total 6, taken over the listed gathers and not over the whole index.
    list(1) = 3;
    list(2) = 2;
    assign_gen_coord(all, mine, 2, list);
    EXPECT_EQ(mine.npro, 2);
    EXPECT_EQ(mine.proid(1), 7);
    EXPECT_EQ(mine.ng(1), 1);
    EXPECT_EQ(mine.proid(2), 12);
    EXPECT_EQ(mine.ng(2), 5);
    EXPECT_EQ(mine.ngmax, 5);
    EXPECT_EQ(mine.ng_total, 6);
    // The source has no trace arrays, so the old ones of the target stay. They no longer match the
    // counts: ng(2) is 5 while sid still has two rows, and they must not be indexed by the new ng.
    expect_same_array(mine.sid, old.sid, "sid");  // left as they were
    expect_same_array(mine.t, old.t, "t");
}

TEST(HandOut, ListEntriesOutsideTheGeometryAreFatal) {
    const coord2d all = build(fixture_gathers());
    const struct {
        std::vector<i4> list;
        i4 n;
    } cases[] = {{{0}, 1}, {{3}, 1}, {{1, -2}, 2}, {{1}, 2}, {{1}, -1}};
    // There are two gathers, so 0, 3 and -2 are out of range. The last two cases have a valid
    // entry but a wrong n: 2 is more than the list holds, and -1 is negative.
    for (const auto& c : cases) {
        kstr::Array1<i4> list;
        list.allocate(static_cast<i4>(c.list.size()));
        for (std::size_t k = 0; k < c.list.size(); ++k) list(static_cast<i4>(k + 1)) = c.list[k];
        coord2d mine;
        EXPECT_THROW(assign_gen_coord(all, mine, c.n, list), kstr::fatal_error);
    }
    coord2d bad = build(fixture_gathers());
    // The list picks gather 2, the one whose count is too large. A copy of 4 traces would run past
    // the two rows of the source.
    bad.ng(2) = 4;  // more traces than rows
    kstr::Array1<i4> one;
    one.allocate(1);
    one(1) = 2;
    coord2d mine;
    EXPECT_THROW(assign_gen_coord(bad, mine, 1, one), kstr::fatal_error);
}

// ---------------------------------------------------------------------------
TEST(Topography, DepthsToRows) {
    // dx 10, npml 5: depths 0, 9.99, 10, -5, -10 (and a sixth value not read).
    const std::string missing = tmp("no_topo.bin");
    const struct {
        std::string file;
        i4 nx;
        r4 z0;
        std::vector<i4> rows;
    } cases[] = {
        {fixture("topo2d.bin"), 5, 0.0f, {6, 6, 7, 6, 5}},
        {fixture("topo2d.bin"), 2, 0.0f, {6, 6}},
        {missing, 4, 25.0f, {8, 8, 8, 8}},  // flat at z0
        {missing, 3, -10.0f, {5, 5, 5}},
        {"n/a", 1, 0.0f, {6}},
    };
    // The row is the depth divided by dx, cut towards zero, plus npml + 1. With dx 10 and npml 5,
    // 9.99 gives 0 + 6 = 6, and -5 also gives 6 because -0.5 is cut to 0, while -10 gives 5. A
    // flat surface at 25 gives 2 + 6 = 8.
    for (const auto& c : cases) {
        fd2d fd;
        fd.itopo.allocate(c.nx);
        // The value differs from the npml of 5 passed below, so a reader that used the record's
        // own setting would give rows that are off by 94.
        fd.NPML = 99;  // the record's own settings are not used
        read_topofile(c.file, c.nx, 5, 10.0f, c.z0, fd);
        for (i4 i = 1; i <= c.nx; ++i) EXPECT_EQ(fd.itopo(i), c.rows[i - 1]) << c.file << " column " << i;
        EXPECT_EQ(fd.NPML, 99);
    }
}

TEST(Topography, FlatSurfaceWithoutAFileIsAcceptedWhereverItLies) {
    // No file: the row check for file depths does not apply to Z0 (dx 10,
    // npml 20, nz 100: rows 1..140 hold the grid).
    const i4 nz = 100;
    const struct {
        r4 z0;
        i4 row;
    } cases[] = {{-500.0f, -29}, {2000.0f, 221}, {0.0f, 21}, {-205.0f, 1}};
    // The rows follow from the depth over dx plus 21: -500 gives -50 + 21 = -29 and 2000 gives 200
    // + 21 = 221. Both lie outside 1..140 and are accepted, although nz is passed.
    for (const auto& c : cases) {
        fd2d fd;
        fd.itopo.allocate(3);
        read_topofile(tmp("absent"), 3, 20, 10.0f, c.z0, fd, &nz);
        for (i4 i = 1; i <= 3; ++i) EXPECT_EQ(fd.itopo(i), c.row) << "z0 " << c.z0;
    }
    // A file with the same depth is still held to the grid.
    const std::string p = tmp("topo.bin");
    spit(p, le{}.f(2000.0f).b);
    fd2d fd;
    fd.itopo.allocate(1);
    // The depth 2000 in the file gives the same row 221, now above the limit of 140. The z0 of 0
    // would pass by itself, so the refusal comes from the file.
    expect_fatal_naming([&] { read_topofile(p, 1, 20, 10.0f, 0.0f, fd, &nz); }, p);
    std::remove(p.c_str());
}

TEST(Topography, BadInputIsFatal) {
    const std::string p = tmp("topo.bin");
    const i4 nz = 20;
    // nz is a pointer because the lower limit is optional: null leaves only the upper limit at row
    // 1. For a depth of 250 the row is 25 + 6 = 31, one more than nz + 2 * npml = 20 + 10 = 30.
    const struct {
        std::string bytes;
        i4 nx, npml;
        r4 dx, z0;
        const i4* nz;
    } cases[] = {
        {le{}.f(1).f(2).b, 3, 5, 10.0f, 0.0f, nullptr},                        // fewer than nx depths
        {le{}.f(std::numeric_limits<r4>::quiet_NaN()).b, 1, 5, 10.0f, 0, nullptr},  // not finite
        {le{}.f(std::numeric_limits<r4>::infinity()).b, 1, 5, 10.0f, 0, nullptr},
        {le{}.f(3e10f).b, 1, 5, 1.0f, 0.0f, nullptr},                         // beyond 32 bits
        {le{}.f(-10.0f).b, 1, 0, 10.0f, 0.0f, nullptr},                       // row 0, above the grid
        {le{}.f(250.0f).b, 1, 5, 10.0f, 0.0f, &nz},                           // row 31 below nz+2*npml = 30
        {le{}.f(1.0f).b, 1, 5, 0.0f, 0.0f, nullptr},                          // dx not positive
    };
    for (const auto& c : cases) {
        spit(p, c.bytes);
        fd2d fd;
        // The array has the right size in all these cases, so it cannot be the cause of the
        // failure.
        fd.itopo.allocate(c.nx);
        expect_fatal_naming([&] { read_topofile(p, c.nx, c.npml, c.dx, c.z0, fd, c.nz); }, p);
    }
    // The last row allowed with nz.
    spit(p, le{}.f(249.0f).b);
    fd2d fd;
    fd.itopo.allocate(1);
    read_topofile(p, 1, 5, 10.0f, 0.0f, fd, &nz);
    // 249 over 10 is cut to 24, and 24 + 6 = 30 is just the limit. Together with the refused depth
    // of 250 this pins down the border.
    EXPECT_EQ(fd.itopo(1), 30);
    // A flat surface at a z0 that is not finite, and an itopo of the wrong size.
    expect_fatal_naming([&] { read_topofile(tmp("none"), 1, 5, 10.0f, std::nanf(""), fd); }, tmp("none"));
    expect_fatal_naming([&] { read_topofile(p, 2, 5, 10.0f, 0.0f, fd); }, p);
    std::remove(p.c_str());
}
