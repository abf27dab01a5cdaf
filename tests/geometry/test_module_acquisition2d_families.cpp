// 2D multisource, pw1 and pw2 coordinate files, eikonal source lists,
// plane-wave parameter lists and pw1 geometries from gathers.  Oracles:
// fixture bytes and lines under data/acquisition written from the record
// descriptions by an independent script, hand-built records, round trips.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "acq_test_support.hpp"
#include "module_acquisition2d.hpp"

using namespace module_acquisition2d;
using namespace acq_test;

namespace {

std::string fixture(const std::string& f) { return kstr_test::fixture_path(__FILE__, "acquisition", f); }
std::string tmp(const std::string& tag) { return kstr_test::temp_path("kstr_acq2f_", tag); }
using kstr_test::expect_fatal_naming;
using kstr_test::slurp;
using kstr_test::spit;

// Pairs the fixture suffix with the type string given to the readers and writers. The string has
// to be spelled exactly: as the eikonal test shows, "ascii" is not taken as "ASCII".
struct form {
    const char* suffix;
    const char* type;
};
const form forms[] = {{".bin", "BINARY"}, {".txt", "ASCII"}};

// Compares through an explicit list of member pointers, so a field added to pw1_coord2d goes
// unnoticed by the fixture and round-trip tests until it is listed here too. The same holds for
// same_pw2 and same_ms.
void same_pw1(const pw1_coord2d& a, const pw1_coord2d& b) {
    expect_members(a, b, &pw1_coord2d::npro, &pw1_coord2d::ngmax, &pw1_coord2d::ng_total, &pw1_coord2d::proid,
                   &pw1_coord2d::ng, &pw1_coord2d::gid, &pw1_coord2d::zp1, &pw1_coord2d::theta_x1,
                   &pw1_coord2d::xref_1, &pw1_coord2d::xg, &pw1_coord2d::zg, &pw1_coord2d::t);
}
void same_pw2(const pw2_coord2d& a, const pw2_coord2d& b) {
    expect_members(a, b, &pw2_coord2d::npro, &pw2_coord2d::ngmax, &pw2_coord2d::ng_total, &pw2_coord2d::proid,
                   &pw2_coord2d::ng, &pw2_coord2d::gid, &pw2_coord2d::zp1, &pw2_coord2d::theta_x1,
                   &pw2_coord2d::xref_1, &pw2_coord2d::zp2, &pw2_coord2d::theta_x2, &pw2_coord2d::xref_2,
                   &pw2_coord2d::t);
}
void same_ms(const ms_coord2d& a, const ms_coord2d& b) {
    expect_members(a, b, &ms_coord2d::npro, &ms_coord2d::nsmax, &ms_coord2d::ngmax, &ms_coord2d::ng_total,
                   &ms_coord2d::proid, &ms_coord2d::nsrc, &ms_coord2d::ng, &ms_coord2d::sid, &ms_coord2d::xs,
                   &ms_coord2d::zs, &ms_coord2d::delay, &ms_coord2d::polarity, &ms_coord2d::gid, &ms_coord2d::xg,
                   &ms_coord2d::zg, &ms_coord2d::tg);
}

// Builds one gather per entry of ng. set_counts comes first because the loop and the fill helpers
// work from the counts held in r.
pw1_coord2d random_pw1(const std::vector<i4>& ng, values& v) {
    pw1_coord2d r;
    set_counts(r, ng);
    // A pw1 file has no gather header, so a reader finds gathers by changes of proid. Two
    // neighbours with one id would come back merged and the round trip would fail; {3, 1, 4} gives
    // 101, 102, 103 over eight records.
    for (i4 j = 1; j <= r.npro; ++j) r.proid(j) = 100 + j;  // neighbours differ
    fill_gathers(r, r.zp1, [&] { return v.real(2, 99999); });
    fill_gathers(r, r.theta_x1, [&] { return v.real(5, 999999); });
    fill_gathers(r, r.xref_1, [&] { return v.real(2, 99999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    fill_traces(r, r.xg, [&] { return v.real(2, 999999); });
    fill_traces(r, r.zg, [&] { return v.real(2, 99999); });
    fill_traces(r, r.t, [&] { return v.real(5, 999999); });
    return r;
}

pw2_coord2d random_pw2(const std::vector<i4>& ng, values& v) {
    pw2_coord2d r;
    set_counts(r, ng);
    // Ids alternate, so a shape of three gathers gets 5, 6, 5. The round trip then also shows that
    // an id which returns after another one opens a new gather instead of joining the first.
    for (i4 j = 1; j <= r.npro; ++j) r.proid(j) = j % 2 ? 5 : 6;
    fill_gathers(r, r.zp1, [&] { return v.real(2, 99999); });
    fill_gathers(r, r.theta_x1, [&] { return v.real(5, 999999); });
    fill_gathers(r, r.xref_1, [&] { return v.real(2, 99999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    fill_traces(r, r.zp2, [&] { return v.real(2, 99999); });
    fill_traces(r, r.theta_x2, [&] { return v.real(5, 999999); });
    fill_traces(r, r.xref_2, [&] { return v.real(2, 99999); });
    fill_traces(r, r.t, [&] { return v.real(5, 999999); });
    return r;
}

// nsrc is indexed by the gathers of ng, so it needs at least as many entries as ng.
ms_coord2d random_ms(const std::vector<i4>& nsrc, const std::vector<i4>& ng, values& v) {
    ms_coord2d r;
    set_counts(r, ng);
    r.nsrc.allocate(r.npro);
    // Starting value for the maximum; with no gathers it stays INT_MIN, which is why the row count
    // below is clamped to zero before any allocation.
    r.nsmax = INT_MIN;
    for (i4 j = 1; j <= r.npro; ++j) {
        // Ids need not differ between neighbours here: a multisource file states nsrc and ng for
        // each gather, so its gathers are delimited by counts and not by id changes.
        r.proid(j) = v.id();
        r.nsrc(j) = nsrc[static_cast<std::size_t>(j - 1)];
        r.nsmax = std::max(r.nsmax, r.nsrc(j));
    }
    const i4 rows = std::max(r.nsmax, 0);
    // Generic so that it serves both the integer ids and the real arrays. Only the first nsrc(j)
    // rows of a column are filled: with nsrc {1, 2, 3} the array is 3 by 3 and rows 2 and 3 of
    // gather 1 keep what allocate gave them.
    const auto src = [&](auto& a, auto f) {
        a.allocate(rows, r.npro);
        for (i4 j = 1; j <= r.npro; ++j)
            for (i4 i = 1; i <= r.nsrc(j); ++i) a(i, j) = f();
    };
    src(r.sid, [&] { return v.id(); });
    src(r.xs, [&] { return v.real(2, 9999999); });
    src(r.zs, [&] { return v.real(2, 9999999); });
    src(r.delay, [&] { return v.real(4, 999999); });
    src(r.polarity, [&] { return v.real(2, 999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    fill_traces(r, r.xg, [&] { return v.real(2, 9999999); });
    fill_traces(r, r.zg, [&] { return v.real(2, 9999999); });
    fill_traces(r, r.tg, [&] { return v.real(4, 999999); });
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
TEST(Pw1File, FixturesHoldTheRecordDescription) {
    pw1_coord2d want;
    // Two gathers of two and one traces, so three records. The expected geometry is assembled by
    // hand and not by a reader, which lets it check reading and writing independently. zp1(2) is
    // not assigned and keeps its value from allocate, and it is compared as well.
    set_counts(want, {2, 1});
    want.proid(1) = 7;
    want.proid(2) = 9;
    want.zp1.allocate(2);
    want.theta_x1.allocate(2);
    want.xref_1.allocate(2);
    want.zp1(1) = 150.0f;
    want.theta_x1(1) = -12.5f;
    want.xref_1(1) = 100.0f;
    want.theta_x1(2) = 30.25f;
    want.xref_1(2) = -40.0f;
    for (auto* a : {&want.xg, &want.zg, &want.t}) a->allocate(2, 2);
    want.gid.allocate(2, 2);
    const i4 gid[] = {1234, 1235, -3};
    const r4 xg[] = {250.0f, 262.5f, 0.0f}, zg[] = {5.0f, 5.0f, 7.5f}, t[] = {0.004f, 0.008f, 1.5f};
    // Maps record k to (trace, gather): records 0 and 1 are the traces of gather 1, record 2 is
    // the only trace of gather 2. Cell (2, 2) belongs to no record.
    const int at[][2] = {{1, 1}, {2, 1}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
        want.gid(at[k][0], at[k][1]) = gid[k];
        want.xg(at[k][0], at[k][1]) = xg[k];
        want.zg(at[k][0], at[k][1]) = zg[k];
        want.t(at[k][0], at[k][1]) = t[k];
    }
    for (const auto& f : forms) {
        SCOPED_TRACE(f.type);
        const std::string name = fixture(std::string("pw1_2d") + f.suffix);
        values v;
        // The target already holds one gather of four traces, so the reader has to replace old
        // extents and values; anything left over would show in same_pw1.
        pw1_coord2d r = random_pw1({4}, v);
        read_pw1_coordfile(name, f.type, r);
        same_pw1(r, want);
        const std::string out = tmp(f.suffix);
        // The output file already exists and is longer than the binary result, three records of 32
        // bytes or 96 bytes. A writer that did not truncate would leave a tail of x and fail the
        // byte comparison.
        spit(out, std::string(300, 'x'));
        write_pw1_coordfile(out, f.type, want);
        EXPECT_EQ(slurp(out), slurp(name));
        std::remove(out.c_str());
    }
    // Receiver id 1234 in columns 8-14, zp1 150 in columns 15-22.
    EXPECT_EQ(slurp(fixture("pw1_2d.txt")).substr(7, 15), "   1234  150.00");
}

TEST(Pw2File, FixturesHoldTheRecordDescription) {
    pw2_coord2d r;
    read_pw2_coordfile(fixture("pw2_2d.bin"), "BINARY", r);
    ASSERT_EQ(r.npro, 2);
    // With four traces in two gathers and a longest gather of three, gather 2 has exactly one
    // trace; that is why its rows 2 and 3 are checked as padding below.
    EXPECT_EQ(r.ngmax, 3);
    EXPECT_EQ(r.ng_total, 4);
    EXPECT_EQ(r.proid(1), 12);
    EXPECT_EQ(r.proid(2), 4);
    EXPECT_EQ(r.gid(3, 1), 5);
    EXPECT_EQ(r.theta_x2(2, 1), 0.125f);
    EXPECT_EQ(r.zp1(2), 25.0f);
    EXPECT_EQ(r.t(1, 2), 2.0f);
    // Padding below a shorter gather has to read as zero, since the arrays are sized by ngmax and
    // carry no mark of their own for unused rows.
    for (auto* a : {&r.zp2, &r.theta_x2, &r.xref_2, &r.t}) {
        EXPECT_EQ((*a)(2, 2), 0.0f);
        EXPECT_EQ((*a)(3, 2), 0.0f);
    }
    pw2_coord2d txt;
    // The binary result has been checked value by value above, so comparing the text result with
    // it covers every listed member without repeating the numbers.
    read_pw2_coordfile(fixture("pw2_2d.txt"), "ASCII", txt);
    same_pw2(txt, r);
    for (const auto& f : forms) {
        const std::string out = tmp(f.suffix);
        write_pw2_coordfile(out, f.type, r);
        EXPECT_EQ(slurp(out), slurp(fixture(std::string("pw2_2d") + f.suffix))) << f.type;
        std::remove(out.c_str());
    }
    // Nine four-byte values make a 36-byte record, there is no header, and four traces give 4 * 36
    // = 144 bytes.
    EXPECT_EQ(slurp(fixture("pw2_2d.bin")).size(), 144u);
}

TEST(MultisourceFile, FixturesHoldTheRecordDescription) {
    ms_coord2d r;
    read_ms_coordfile(fixture("ms2d.bin"), "BINARY", r);
    EXPECT_EQ(r.npro, 1);
    EXPECT_EQ(r.nsmax, 2);
    EXPECT_EQ(r.ngmax, 1);
    EXPECT_EQ(r.ng_total, 1);
    EXPECT_EQ(r.proid(1), 42);
    EXPECT_EQ(r.sid(2, 1), 2);
    EXPECT_EQ(r.xs(2, 1), 300.0f);
    EXPECT_EQ(r.delay(2, 1), 0.125f);
    EXPECT_EQ(r.polarity(2, 1), -1.0f);
    EXPECT_EQ(r.gid(1, 1), 50);
    EXPECT_EQ(r.xg(1, 1), 200.0f);
    EXPECT_EQ(r.tg(1, 1), 0.5f);
    ms_coord2d txt;
    read_ms_coordfile(fixture("ms2d.txt"), "ASCII", txt);
    same_ms(txt, r);
    for (const auto& f : forms) {
        const std::string out = tmp(f.suffix);
        // Longer than the 100-byte binary file, so leftovers of an output that was not truncated
        // would be seen.
        spit(out, std::string(300, 'x'));
        write_ms_coordfile(out, f.type, r);
        EXPECT_EQ(slurp(out), slurp(fixture(std::string("ms2d") + f.suffix))) << f.type;
        std::remove(out.c_str());
    }
    // The receiver's fifth field is a filler: whatever it holds never reaches tg.
    std::string b = slurp(fixture("ms2d.bin"));
    // Every record is five four-byte words, 20 bytes. File header, gather header and two sources
    // take 80 bytes, the receiver occupies 80 to 99, and its fifth word begins at 96.
    b[96] = '\x7f';
    const std::string p = tmp("filler");
    spit(p, b);
    ms_coord2d f;
    read_ms_coordfile(p, "BINARY", f);
    same_ms(f, r);
    std::remove(p.c_str());
}

TEST(EikonalList, EntriesStandAlone) {
    eik_coord2d e;
    read_eik_coordfile(fixture("eik2d.bin"), "BINARY", e);
    ASSERT_EQ(e.n, 2);
    EXPECT_EQ(e.proid(1), 3);
    EXPECT_EQ(e.proid(2), 3);  // equal ids are two entries
    EXPECT_EQ(e.sid(2), 11);
    EXPECT_EQ(e.xs(2), -20.5f);
    EXPECT_EQ(e.zs(1), 5.0f);
    const std::string p = tmp("eik.txt");
    // Commas and blanks both separate values. Once an entry has its four values the rest of the
    // line is dropped, while an entry that is still short continues on the next line.
    spit(p, "3 10 100 5 99\n3, 11, -20.5\n 0\n");  // a fifth value ignored, an entry over two lines
    eik_coord2d t;
    read_eik_coordfile(p, "ASCII", t);
    ASSERT_EQ(t.n, 2);
    EXPECT_EQ(t.sid(2), 11);
    EXPECT_EQ(t.zs(2), 0.0f);
    EXPECT_EQ(t.xs(1), 100.0f);
    // A list without an entry, a cut last entry and a position that is not
    // finite are refused, naming the file; "ascii" selects the binary form.
    const struct {
        std::string bytes;
        const char* type;
        const char* says;
    } bad[] = {
        {"", "ASCII", "holds no entry"},
        {"\n  \n", "ASCII", "holds no entry"},
        {"", "BINARY", "holds no entry"},
        {"3 10 100 5\n3 11 -20.5", "ASCII", "ends inside the record that starts at line 2"},
        {"3 10 100 5\n3 11 nan 5\n", "ASCII", "xs = nan is not finite, in record 2"},
        {le{}.i(3).i(10).f(1).f(2).i(3).i(11).f(1).f(-INFINITY).b, "BINARY", "zs = -inf is not finite, in record 2"},
    };
    for (const auto& c : bad) {
        // Each case is read twice so that the path and the reason are both looked for in the
        // message; finding one of them would not prove the other.
        spit(p, c.bytes);
        expect_fatal_naming([&] { read_eik_coordfile(p, c.type, t); }, p, c.says);
        expect_fatal_naming([&] { read_eik_coordfile(p, c.type, t); }, c.says, c.says);
    }
    spit(p, "3 10 100 5\n3 11 1 2\n");  // 20 bytes: not whole 16-byte records
    expect_fatal_naming([&] { read_eik_coordfile(p, "ascii", t); }, "COORDFILE_TYPE");
    // The second value is an integer id, so a letter there has to stop the read instead of being
    // taken as zero.
    spit(p, "3 x 100 5\n");
    expect_fatal_naming([&] { read_eik_coordfile(p, "ASCII", t); }, p);
    std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
TEST(Families2d, RoundTripsOfEveryFileOperation) {
    values v;
    // Uneven gathers exercise the padding, a single trace is the smallest geometry that can be
    // read back, and the empty list covers files without gathers.
    const std::vector<std::vector<i4>> shapes = {{3, 1, 4}, {1}, {}};
    for (const auto& ng : shapes)
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.type) + " gathers " + std::to_string(ng.size()));
            // p takes the whole geometry, q the first gather alone, and x the index form that
            // carries ids and counts but no per-trace values.
            const std::string p = tmp(f.suffix), q = tmp(std::string(f.suffix) + "_1"), x = tmp("idx");
            if (ng.empty()) {
                // Written without gathers, the files hold none: reading them is refused.
                pw1_coord2d a = random_pw1(ng, v), b;
                write_pw1_coordfile(p, f.type, a);
                expect_fatal_naming([&] { read_pw1_coordfile(p, f.type, b); }, p);
                write_pw1_coordfile_all(x, f.type, a);
                expect_fatal_naming([&] { read_pw1_coordfile_all(x, f.type, b); }, x);
                pw2_coord2d a2 = random_pw2(ng, v), b2;
                write_pw2_coordfile(p, f.type, a2);
                expect_fatal_naming([&] { read_pw2_coordfile(p, f.type, b2); }, p);
                ms_coord2d a3 = random_ms({}, ng, v), b3;
                write_ms_coordfile(p, f.type, a3);
                // Unlike an empty pw1 or pw2 file, an empty multisource file still has a header,
                // so the refusal can quote the count it found there.
                expect_fatal_naming([&] { read_ms_coordfile(p, f.type, b3); }, "npro = 0");
                write_ms_coordfile_all(x, f.type, a3);
                expect_fatal_naming([&] { read_ms_coordfile_all(x, f.type, b3); }, x);
                for (const auto& s : {p, x}) std::remove(s.c_str());
                // The blocks below use gather 1 of the geometry, which does not exist for the
                // empty shape.
                continue;
            }
            {
                const pw1_coord2d a = random_pw1(ng, v);
                pw1_coord2d b;
                write_pw1_coordfile(p, f.type, a);
                read_pw1_coordfile(p, f.type, b);
                same_pw1(b, a);
                if (!ng.empty()) {
                    write_pw1_coordfile_single(q, f.type, a);
                    // Starts with two gathers, so the checks after the read can show that the
                    // per-gather arrays shrink to one entry.
                    pw1_coord2d c = random_pw1({2, 2}, v);
                    // The one-gather pw1 file does not state its trace count; the caller provides
                    // it in ng(1) before the read. The pw2 block below does the same, whereas the
                    // multisource reader takes its counts from the file.
                    c.ng(1) = a.ng(1);
                    read_pw1_coordfile_single(q, f.type, c);
                    EXPECT_EQ(c.proid(1), a.proid(1));
                    EXPECT_EQ(c.zp1(1), a.zp1(1));
                    EXPECT_EQ(c.xref_1.size(), 1);
                    for (i4 i = 1; i <= a.ng(1); ++i) EXPECT_EQ(c.t(i, 1), a.t(i, 1));
                }
                write_pw1_coordfile_all(x, f.type, a);
                pw1_coord2d d;
                read_pw1_coordfile_all(x, f.type, d);
                expect_members(d, a, &pw1_coord2d::npro, &pw1_coord2d::ngmax, &pw1_coord2d::ng_total,
                               &pw1_coord2d::proid, &pw1_coord2d::ng);
                // Reading an index leaves the plane-wave arrays unallocated, so code that receives
                // such a geometry has to test allocated() before it touches them.
                EXPECT_FALSE(d.zp1.allocated());
            }
            {
                const pw2_coord2d a = random_pw2(ng, v);
                pw2_coord2d b;
                write_pw2_coordfile(p, f.type, a);
                read_pw2_coordfile(p, f.type, b);
                same_pw2(b, a);
                if (!ng.empty()) {
                    write_pw2_coordfile_single(q, f.type, a);
                    pw2_coord2d c;
                    // Only proid and ng are prepared by the caller; the reader itself allocates
                    // the remaining arrays to suit ng(1).
                    c.proid.allocate(1);
                    c.ng.allocate(1);
                    c.ng(1) = a.ng(1);
                    read_pw2_coordfile_single(q, f.type, c);
                    for (i4 i = 1; i <= a.ng(1); ++i) EXPECT_EQ(c.theta_x2(i, 1), a.theta_x2(i, 1));
                    // compare returns 0 on equality, hence the negation. The binary one-gather
                    // file is bare 36-byte records: for a first gather of three traces it is 108
                    // bytes.
                    if (!std::string(f.type).compare("BINARY"))
                        EXPECT_EQ(slurp(q).size(), 36u * static_cast<std::size_t>(a.ng(1)));
                }
            }
            {
                // Two sources in every gather, so source and receiver counts differ in each gather
                // of both shapes and a mix-up of the two would be noticed.
                const ms_coord2d a = random_ms(std::vector<i4>(ng.size(), 2), ng, v);
                ms_coord2d b;
                write_ms_coordfile(p, f.type, a);
                read_ms_coordfile(p, f.type, b);
                same_ms(b, a);
                if (!ng.empty()) {
                    write_ms_coordfile_single(q, f.type, a);
                    // c begins with one source and one trace per gather. For shape {3, 1, 4} the
                    // file brings nsrc(1) = 2 and ng(1) = 3, which proves that the counts come
                    // from the file and not from the caller.
                    ms_coord2d c = a.npro ? random_ms({1, 1}, {1, 1}, v) : ms_coord2d{};
                    read_ms_coordfile_single(q, f.type, c);
                    EXPECT_EQ(c.npro, 2);  // counts of the old geometry stay
                    EXPECT_EQ(c.nsrc(1), a.nsrc(1));
                    EXPECT_EQ(c.ng(1), a.ng(1));
                    // The arrays now have a single column although npro still says 2, so after a
                    // one-gather read only column 1 may be used. The assertion also guards the
                    // element reads that follow.
                    ASSERT_EQ(c.xs.size(2), 1);
                    for (i4 i = 1; i <= a.nsrc(1); ++i) EXPECT_EQ(c.delay(i, 1), a.delay(i, 1));
                    for (i4 i = 1; i <= a.ng(1); ++i) EXPECT_EQ(c.tg(i, 1), a.tg(i, 1));
                }
                write_ms_coordfile_all(x, f.type, a);
                ms_coord2d d;
                read_ms_coordfile_all(x, f.type, d);
                expect_members(d, a, &ms_coord2d::npro, &ms_coord2d::ngmax, &ms_coord2d::ng_total,
                               &ms_coord2d::proid, &ms_coord2d::ng);
                // The multisource index does not carry source counts: nsrc stays unallocated and
                // nsmax keeps 0. assign_ms_coord refuses such a geometry, as the hand-out test
                // shows.
                EXPECT_FALSE(d.nsrc.allocated());
                EXPECT_EQ(d.nsmax, 0);
            }
            for (const auto& s : {p, q, x}) std::remove(s.c_str());
        }
}

TEST(Families2d, GathersAreRunsAndTakeTheirLastRecord) {
    // ids 5, 5, 7, 5: three gathers; gather 1's two records disagree in zp1.
    for (const auto& f : forms) {
        SCOPED_TRACE(f.type);
        // A gather ends where the id changes, so the runs are 5 5, 7 and 5: ng is 2, 1, 1, the
        // longest is 2 and the total 4. The last 5 forms gather 3 and does not return to gather 1.
        const i4 ids[] = {5, 5, 7, 5};
        const r4 zp1[] = {1.0f, 2.0f, 3.0f, 4.0f};
        std::string text;
        le bin;
        for (int k = 0; k < 4; ++k) {
            // Mixes a comma with blanks on purpose, as both are accepted between values.
            // std::to_string writes six decimals, so the line is free-form and not in the writer's
            // fixed columns.
            text += std::to_string(ids[k]) + "," + std::to_string(k + 1) + "  " + std::to_string(zp1[k]) + " 0 0 0 0 0\n";
            bin.i(ids[k]).i(k + 1).f(zp1[k]).f(0).f(0).f(0).f(0).f(0);
        }
        const std::string p = tmp("runs");
        spit(p, std::string(f.type) == "ASCII" ? text : bin.b);
        pw1_coord2d r;
        read_pw1_coordfile(p, f.type, r);
        ASSERT_EQ(r.npro, 3);
        EXPECT_EQ(r.proid(3), 5);
        EXPECT_EQ(r.ng(1), 2);
        EXPECT_EQ(r.ngmax, 2);
        EXPECT_EQ(r.ng_total, 4);
        // zp1 belongs to the gather but is repeated in every record; the records say 1 and then 2,
        // and the later one wins.
        EXPECT_EQ(r.zp1(1), 2.0f);
        EXPECT_EQ(r.gid(2, 1), 2);
        EXPECT_EQ(r.gid(2, 2), 0);
        std::remove(p.c_str());
    }
}

TEST(Families2d, TextFieldsThatRunTogetherAreRefused) {
    // A value that fills a field with no separator before it would merge with
    // its neighbour: pw1 gid and zp1, the multisource counts.
    values v;
    pw1_coord2d a = random_pw1({1}, v);
    const std::string p = tmp("joined");
    // The id field is columns 8 to 14, seven wide. 999999 leaves one blank in front, while 1234567
    // fills the field and would touch the value before it.
    a.gid(1, 1) = 999999;
    write_pw1_coordfile(p, "ASCII", a);  // six characters keep a blank
    a.gid(1, 1) = 1234567;
    expect_fatal_naming([&] { write_pw1_coordfile(p, "ASCII", a); }, p);
    write_pw1_coordfile(p, "BINARY", a);  // the binary form holds any value
    a.gid(1, 1) = 1;
    // Written with two decimals this is "12345.00", eight characters that fill columns 15 to 22
    // and leave no blank after the id.
    a.zp1(1) = 12345.0f;
    expect_fatal_naming([&] { write_pw1_coordfile(p, "ASCII", a); }, p);
    ms_coord2d m = random_ms({1}, {1}, v);
    m.nsrc(1) = 0;
    // Seven digits fill the count field. The arrays still have one row, so the refusal must come
    // with the counts, before the writer goes on to receivers that do not exist.
    m.ng(1) = 1000000;
    expect_fatal_naming([&] { write_ms_coordfile(p, "ASCII", m); }, p);
    std::remove(p.c_str());
}

TEST(MultisourceFile, CountsDriveEveryRead) {
    const std::string p = tmp("ms");
    values v;
    // An empty geometry is the header alone, which a reader refuses.
    ms_coord2d e;
    // A default geometry has npro = 0; proid is given zero length so that the writer finds an
    // allocated array.
    e.proid.allocate(0);
    write_ms_coordfile(p, "ASCII", e);
    EXPECT_EQ(slurp(p), "   0\n");
    ms_coord2d r;
    expect_fatal_naming([&] { read_ms_coordfile(p, "ASCII", r); }, p);
    expect_fatal_naming([&] { read_ms_coordfile(p, "ASCII", r); }, "holds no gather: its header gives npro = 0");
    // A delay rounds to four decimals.
    ms_coord2d d = random_ms({1}, {0}, v);
    d.delay(1, 1) = 0.123456f;
    write_ms_coordfile(p, "ASCII", d);
    // The search text ends in a blank, so a longer fraction such as 0.12346 would not match.
    EXPECT_NE(slurp(p).find("   0.1235 "), std::string::npos);
    // More than 9999 gathers still read back (the header widens).
    ms_coord2d big = random_ms(std::vector<i4>(10000, 0), std::vector<i4>(10000, 0), v);
    write_ms_coordfile(p, "ASCII", big);
    EXPECT_EQ(slurp(p).substr(0, 6), "10000\n");
    read_ms_coordfile(p, "ASCII", r);
    EXPECT_EQ(r.npro, 10000);
    // A file one record short of its counts, an empty file, counts beyond the
    // file, a value that is not a number: each names the file.
    const std::string full = slurp(fixture("ms2d.bin")), text = slurp(fixture("ms2d.txt"));
    // 80 bytes end after the two sources, with the receiver absent. The huge counts come in files
    // of 40 and 20 bytes: 2000000000 sources would need 40000000000 bytes, so counts have to be
    // checked against the file, in arithmetic wider than 32 bits, before they size an array.
    const struct {
        std::string bytes;
        const char* type;
    } bad[] = {
        {full.substr(0, 80), "BINARY"},
        {"", "BINARY"},
        {"", "ASCII"},
        {text.substr(0, text.rfind("     50")), "ASCII"},
        {le{}.i(1).zero(4).i(1).i(2000000000).i(1).zero(2).b, "BINARY"},
        {le{}.i(100000000).zero(4).b, "BINARY"},
        {"   1\n     42      2      1\n      1 x 5 0 1\n", "ASCII"},
    };
    for (const auto& c : bad) {
        spit(p, c.bytes);
        expect_fatal_naming([&] { read_ms_coordfile(p, c.type, r); }, p, c.type);
    }
    // A source or receiver value that the modelling uses must be finite;
    // the receiver time tg is carried as it is.
    const auto ms_file = [](r4 delay, r4 xg, r4 tg) {
        // Four records of five words: file header, gather header, one source (id, xs, zs, delay,
        // polarity) and one receiver (id, xg, zg, tg, filler), 80 bytes in all.
        return le{}.i(1).zero(4).i(42).i(1).i(1).zero(2).i(7).f(1).f(2).f(delay).f(1).i(8).f(xg).f(2).f(tg).zero(1).b;
    };
    for (const auto& [bytes, says] :
         {std::pair{ms_file(NAN, 0, 0), "delay = nan is not finite, in source 1 of gather 1"},
          std::pair{ms_file(0, INFINITY, 0), "xg = inf is not finite, in receiver 1 of gather 1"}}) {
        spit(p, bytes);
        expect_fatal_naming([&] { read_ms_coordfile(p, "BINARY", r); }, p, says);
        expect_fatal_naming([&] { read_ms_coordfile(p, "BINARY", r); }, says, says);
    }
    spit(p, ms_file(0, 0, NAN));
    read_ms_coordfile(p, "BINARY", r);
    // Tested with isnan because NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(r.tg(1, 1)));
    // One-gather file: (2, 1), the sources and the receiver.
    write_ms_coordfile_single(p, "BINARY", d);
    EXPECT_EQ(slurp(p).substr(0, 8), le{}.i(1).i(0).b);
    EXPECT_EQ(slurp(p).size(), 40u);
    std::remove(p.c_str());
}

TEST(HandOut2d, EveryFamilyInListOrder) {
    values v;
    // Gather numbers count from 1, may repeat and need not ascend; the result follows the order of
    // the list, so gather 3 appears twice.
    const std::vector<i4> list = {3, 1, 3};
    {
        const pw1_coord2d all = random_pw1({2, 1, 3}, v);
        pw1_coord2d mine;
        assign_pw1_coord(all, mine, 3, kstr::View<const i4, 1>(list.data(), {3}));
        EXPECT_EQ(mine.npro, 3);
        EXPECT_EQ(mine.ngmax, 3);
        // Repeated gathers count each time: 3 + 2 + 3 = 8 traces.
        EXPECT_EQ(mine.ng_total, 8);
        EXPECT_EQ(mine.proid(1), all.proid(3));
        EXPECT_EQ(mine.zp1(2), all.zp1(1));
        EXPECT_EQ(mine.xg(3, 3), all.xg(3, 3));
        EXPECT_EQ(mine.t(3, 2), 0.0f);  // below gather 1's two traces
        pw1_coord2d idx;
        const std::string p = tmp("idx");
        write_pw1_coordfile_all(p, "ASCII", all);
        read_pw1_coordfile_all(p, "ASCII", idx);
        pw1_coord2d keep = random_pw1({1}, v);
        const r4 x = keep.xg(1, 1);
        // Only the first list entry is used, gather 3. The index source has no trace arrays to
        // copy, so ng(1) becomes 3 while xg keeps its single old row; the counts of keep no longer
        // describe its arrays.
        assign_pw1_coord(idx, keep, 1, kstr::View<const i4, 1>(list.data(), {1}));
        EXPECT_EQ(keep.ng(1), 3);
        EXPECT_EQ(keep.xg(1, 1), x);  // per-trace and per-gather values left as they were
        std::remove(p.c_str());
    }
    {
        const pw2_coord2d all = random_pw2({2, 1, 3}, v);
        pw2_coord2d mine;
        // The count argument decides how many entries are taken, even though the view holds three.
        assign_pw2_coord(all, mine, 0, kstr::View<const i4, 1>(list.data(), {3}));
        EXPECT_EQ(mine.npro, 0);
        // The maximum over no gathers stays at its starting value, so ngmax must not be used as an
        // extent unless npro is above zero.
        EXPECT_EQ(mine.ngmax, INT_MIN);
        EXPECT_EQ(mine.ng_total, 0);
        assign_pw2_coord(all, mine, 2, kstr::View<const i4, 1>(list.data(), {3}));
        EXPECT_EQ(mine.theta_x2(3, 1), all.theta_x2(3, 3));
        EXPECT_EQ(mine.xref_1(2), all.xref_1(1));
    }
    {
        const ms_coord2d all = random_ms({1, 2, 3}, {2, 1, 3}, v);
        ms_coord2d mine;
        assign_ms_coord(all, mine, 3, kstr::View<const i4, 1>(list.data(), {3}));
        EXPECT_EQ(mine.nsmax, 3);
        EXPECT_EQ(mine.ngmax, 3);
        EXPECT_EQ(mine.ng_total, 8);
        EXPECT_EQ(mine.nsrc(2), 1);
        EXPECT_EQ(mine.polarity(3, 1), all.polarity(3, 3));
        // Gather 1 has one source but the array has nsmax = 3 rows, so the rest of its column must
        // be zero.
        EXPECT_EQ(mine.delay(2, 2), 0.0f);
        EXPECT_EQ(mine.tg(2, 2), all.tg(2, 1));
        ms_coord2d idx;
        const std::string p = tmp("msidx");
        write_ms_coordfile_all(p, "BINARY", all);
        read_ms_coordfile_all(p, "BINARY", idx);
        // A multisource gather cannot be handed out without its source count, so an index is
        // refused here, whereas the pw1 version accepts one and copies the counts.
        expect_fatal_naming([&] { assign_ms_coord(idx, mine, 1, kstr::View<const i4, 1>(list.data(), {1})); }, "nsrc");
        const std::vector<i4> out = {4};
        expect_fatal_naming([&] { assign_ms_coord(all, mine, 1, kstr::View<const i4, 1>(out.data(), {1})); }, "outside");
        std::remove(p.c_str());
    }
}

// ---------------------------------------------------------------------------
TEST(ParameterLists2d, Pw1EntriesAndPw2Runs) {
    const std::string p = tmp("list");
    // An entry is id, theta_x1, xref_1, zp1, in that order. "extra" is dropped after the fourth
    // value, the blank line is skipped, and the last entry, 9 1 2 3, runs over two lines.
    spit(p, "7 10.0 500 25\n7, -5, 300, 0 extra\n\n9 1\n 2 3\n");
    values v1, v2;  // the same values twice
    // Filled beforehand to show what the reader leaves alone. Afterwards npro is 3 while ng still
    // describes the two old gathers, so the counts are not usable until a step such as
    // coord_csg2pw1 sets them anew.
    pw1_coord2d pw1 = random_pw1({2, 2}, v1);
    const pw1_coord2d before = random_pw1({2, 2}, v2);
    read_pw1_par(p, pw1);
    ASSERT_EQ(pw1.npro, 3);  // equal ids are separate plane waves
    EXPECT_EQ(pw1.proid(2), 7);
    EXPECT_EQ(pw1.theta_x1(1), 10.0f);
    EXPECT_EQ(pw1.xref_1(2), 300.0f);
    EXPECT_EQ(pw1.zp1(1), 25.0f);
    EXPECT_EQ(pw1.zp1(3), 3.0f);
    // Not reset: traces and counts stay.
    expect_members(pw1, before, &pw1_coord2d::ng, &pw1_coord2d::gid, &pw1_coord2d::xg, &pw1_coord2d::t,
                   &pw1_coord2d::ngmax, &pw1_coord2d::ng_total);

    // Here the third value is theta_x1, while in a pw1 coordinate record the third is zp1. Runs of
    // ids form gathers as in the coordinate files: 5 5, 7 and 5 give ng of 2, 1 and 1.
    spit(p, "5 1 10 0 0 1 1 1\n5 2 11 0 0 2 2 2\n7 1 0 0 0 3 3 3\n5 3 0 0 0 4 4 4\n");
    pw2_coord2d pw2;
    read_pw2_par(p, pw2);
    ASSERT_EQ(pw2.npro, 3);
    EXPECT_EQ(pw2.ng(1), 2);
    EXPECT_EQ(pw2.ng(3), 1);
    EXPECT_EQ(pw2.ngmax, 2);
    EXPECT_EQ(pw2.ng_total, 4);
    EXPECT_EQ(pw2.theta_x1(1), 11.0f);  // the later line of the gather
    EXPECT_EQ(pw2.gid(2, 1), 2);
    EXPECT_EQ(pw2.zp2(2, 1), 2.0f);
    EXPECT_EQ(pw2.zp2(2, 2), 0.0f);
    // The list has no time column, so t is not allocated and must not be read after this call.
    EXPECT_FALSE(pw2.t.allocated());
    // A list without a plane wave, or with a cut or short line, is refused.
    for (const auto& [text, says] : {std::pair{"", "holds no plane wave"}, std::pair{" \n\n", "holds no plane wave"},
                                     std::pair{"5 1 10 0 0 1 1 1\n5 2 11 0", "starts at line 2"},
                                     std::pair{"5 1 10 0\n5 2 11 0 0 2 2 2\n", "line 1 of file"}}) {
        spit(p, text);
        expect_fatal_naming([&] { read_pw2_par(p, pw2); }, p, says);
        expect_fatal_naming([&] { read_pw2_par(p, pw2); }, says, says);
    }
    spit(p, "");
    expect_fatal_naming([&] { read_pw1_par(p, pw1); }, "holds no plane wave");
    spit(p, "1 2 3 4.5.6\n");
    expect_fatal_naming([&] { read_pw1_par(p, pw1); }, p);
    expect_fatal_naming([&] { read_pw1_par(p + "_absent", pw1); }, p + "_absent");
    std::remove(p.c_str());
}

TEST(ParameterLists2d, AListPastItsLimitIsRefused) {
    const std::string p = tmp("long");
    std::string s;
    // 2000000 entries of 8 bytes are 16000000 bytes, and the spare room covers the one extra line
    // that is appended below.
    s.reserve(16000010);
    for (int k = 0; k < 2000000; ++k) s += "1 0 0 0\n";
    spit(p, s);
    pw1_coord2d r;
    read_pw1_par(p, r);
    // Exactly 2000000 entries are still accepted; the complete entry appended further down, number
    // 2000001, is the first one too many.
    EXPECT_EQ(r.npro, 2000000);
    spit(p, s + "2 0 0\n");  // a last entry cut off by the end of the text is refused
    expect_fatal_naming([&] { read_pw1_par(p, r); }, "starts at line 2000001");
    spit(p, s + "2 0 0 0\n");
    // A fresh geometry is needed here: r still holds the arrays of the accepted list, so its
    // allocation state would prove nothing.
    pw1_coord2d q;
    expect_fatal_naming([&] { read_pw1_par(p, q); }, p);
    EXPECT_FALSE(q.proid.allocated());  // refused before anything is allocated
    std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
TEST(PlaneWavesFromGathers2d, FirstTraceOfEveryGather) {
    // Three shot gathers; only the first trace of each is used.
    module_datatype::coord2d c;
    set_counts(c, {2, 1, 3});
    for (auto* a : {&c.sid, &c.gid}) a->allocate(3, 3);
    for (auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) a->allocate(3, 3);
    for (i4 j = 1; j <= 3; ++j)
        for (i4 i = 1; i <= 3; ++i) {
            // Values encode gather and trace, for instance sid(2, 3) = 32, so a swapped index or a
            // trace other than the first gives a different number.
            c.sid(i, j) = 10 * j + i;
            c.gid(i, j) = 100 * j + i;
            c.xs(i, j) = 1000.0f * j + i;
            c.zs(i, j) = 5.0f + j;
            c.xg(i, j) = 2000.0f * j + i;
            c.zg(i, j) = 7.0f + j;
        }
    // Breaks the regular pattern for gather 2, whose first source would otherwise be 21 at 2001,
    // so the value has to be copied from the geometry.
    c.sid(1, 2) = 17;
    c.xs(1, 2) = 250.0f;
    for (const bool shots : {true, false}) {
        pw1_coord2d pw;
        set_counts(pw, {0, 0});
        pw.proid(1) = 4;
        pw.proid(2) = 8;
        // Old times with a larger extent and a value other than zero: the conversion must both
        // resize t to three rows and clear it.
        pw.t.allocate(5, 5);
        pw.t.fill(9.0f);
        if (shots) coord_csg2pw1(c, pw);
        else coord_crg2pw1(c, pw);
        EXPECT_EQ(pw.npro, 2);
        EXPECT_EQ(pw.proid(2), 8);
        EXPECT_EQ(pw.ngmax, 3);
        // Each gather of c supplies one trace, and every plane wave receives the full set: 2 plane
        // waves with 3 traces are 6. The earlier zero counts in pw are replaced, while npro and
        // proid are kept.
        EXPECT_EQ(pw.ng_total, 6);
        EXPECT_EQ(pw.ng(1), 3);
        EXPECT_EQ(pw.ng(2), 3);
        ASSERT_EQ(pw.t.size(1), 3);
        for (i4 i = 1; i <= 2; ++i)
            for (i4 k = 1; k <= 3; ++k) {
                // Shot gathers supply the source ids and positions as the traces of the plane
                // wave, receiver gathers supply the receiver ones. The result does not depend on
                // i, since all plane waves share the same line.
                EXPECT_EQ(pw.gid(k, i), shots ? c.sid(1, k) : c.gid(1, k));
                EXPECT_EQ(pw.xg(k, i), shots ? c.xs(1, k) : c.xg(1, k));
                EXPECT_EQ(pw.zg(k, i), shots ? c.zs(1, k) : c.zg(1, k));
                EXPECT_EQ(pw.t(k, i), 0.0f);
            }
        if (shots) {
            EXPECT_EQ(pw.gid(2, 1), 17);
            EXPECT_EQ(pw.xg(2, 2), 250.0f);
        }
    }
    // No plane waves: empty arrays; a geometry without traces is refused.
    pw1_coord2d none;
    coord_csg2pw1(c, none);
    EXPECT_EQ(none.gid.size(), 0);
    EXPECT_EQ(none.ng_total, 0);
    module_datatype::coord2d idx;
    // Counts alone, as an index file would give them. There is no file to name in this case, so
    // the message has to name the function.
    set_counts(idx, {2});
    expect_fatal_naming([&] { coord_crg2pw1(idx, none); }, "coord_crg2pw1");
}

namespace {

// Every geometry reader of every family, and the topography reader, takes
// regular files only: a directory, a FIFO and /dev/zero are refused naming
// the file and what it is, in either form, before anything is read (a
// topography file that cannot be opened gives the flat surface; one that is
// not a file is no such case).
TEST(Families2d, OnlyRegularFilesAreRead) {
    const not_regular_files bad(tmp("input"));
    const struct {
        const char* reader;
        // One signature for all readers, so that a single loop can drive them. The parameter-list
        // and topography readers take no type and ignore that argument.
        std::function<void(const std::string&, const char*)> call;
    } readers[] = {
        {"gen", [](const std::string& f, const char* t) { module_datatype::coord2d c; read_gen_coordfile(f, t, c); }},
        {"gen_all",
         [](const std::string& f, const char* t) {
             module_datatype::coord2d c;
             read_gen_coordfile_all(f, t, c);
         }},
        {"gen_single",
         [](const std::string& f, const char* t) {
             module_datatype::coord2d c;
             // The one-gather reader needs its trace count from the caller, so it is set first and
             // the refusal can then only concern the file.
             set_counts(c, {1});
             read_gen_coordfile_single(f, t, c);
         }},
        {"pw1", [](const std::string& f, const char* t) { pw1_coord2d c; read_pw1_coordfile(f, t, c); }},
        {"pw2", [](const std::string& f, const char* t) { pw2_coord2d c; read_pw2_coordfile(f, t, c); }},
        {"ms", [](const std::string& f, const char* t) { ms_coord2d c; read_ms_coordfile(f, t, c); }},
        {"ms_single", [](const std::string& f, const char* t) { ms_coord2d c; read_ms_coordfile_single(f, t, c); }},
        {"eik", [](const std::string& f, const char* t) { eik_coord2d c; read_eik_coordfile(f, t, c); }},
        {"pw1_par", [](const std::string& f, const char*) { pw1_coord2d c; read_pw1_par(f, c); }},
        {"pw2_par", [](const std::string& f, const char*) { pw2_coord2d c; read_pw2_par(f, c); }},
        {"topo",
         [](const std::string& f, const char*) {
             module_datatype::fd2d fd;
             // Sized to match the 3 passed to the reader, because the array belongs to the caller.
             fd.itopo.allocate(3);
             read_topofile(f, 3, 2, 10.0f, 0.0f, fd);
         }},
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
    // so a reader that loses its check may hang this test instead of failing it.
    for (const auto& r : readers)
        for (const char* type : {"ASCII", "BINARY"})
            for (const auto& [name, says] : bad.cases()) {
                SCOPED_TRACE(std::string(r.reader) + " " + type + " " + name);
                expect_fatal_naming([&] { r.call(name, type); }, name);
                expect_fatal_naming([&] { r.call(name, type); }, says);
            }
}

}  // namespace
