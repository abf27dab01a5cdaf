// 3D multisource, pw1 and pw2 coordinate files, eikonal source lists,
// plane-wave parameter lists and pw1 files built from gather files.
// Oracles: fixture bytes and lines written from the record descriptions by an
// independent script, hand-built records, round trips.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "acq_test_support.hpp"
#include "module_acquisition3d.hpp"

using namespace module_acquisition3d;
using namespace acq_test;

namespace {

// Writes 3D acquisition records to temporary files, reads them back and compares them field by
// field, in binary and in text. The random builders make records with counts chosen by the test,
// and the same_ functions compare them with what the readers return. Literal values from fixtures
// and short lists pin the field order, which a round trip cannot do: a writer and a reader that
// swap the same two fields still agree. Several tests reuse one path for successive record
// families, so each read has to follow the write it checks.
std::string fixture(const std::string& f) { return kstr_test::fixture_path(__FILE__, "acquisition", f); }
std::string tmp(const std::string& tag) { return kstr_test::temp_path("kstr_acq3f_", tag); }
using kstr_test::expect_fatal_naming;
using kstr_test::slurp;
using kstr_test::spit;

// The suffix picks the fixture and ends the temporary name, and the type is the string passed to
// the readers and writers. The two must stay paired, since the byte comparisons build the fixture
// name from one and the content from the other.
struct form {
    const char* suffix;
    const char* type;
};
const form forms[] = {{".bin", "BINARY"}, {".txt", "ASCII"}};

// Compares through a list of member pointers, so a field added to the record goes unchecked until
// it is added here too.
void same_pw1(const pw1_coord3d& a, const pw1_coord3d& b) {
    using R = pw1_coord3d;
    expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                   &R::theta_y1, &R::xref_1, &R::yref_1, &R::xg, &R::yg, &R::zg, &R::t);
}
void same_pw2(const pw2_coord3d& a, const pw2_coord3d& b) {
    using R = pw2_coord3d;
    expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                   &R::theta_y1, &R::xref_1, &R::yref_1, &R::zp2, &R::theta_x2, &R::theta_y2, &R::xref_2,
                   &R::yref_2, &R::t);
}
// Covers the per-gather counts, the source arrays and the receiver arrays, so a shift between the
// source and receiver blocks of a file shows up.
void same_ms(const ms_coord3d& a, const ms_coord3d& b) {
    using R = ms_coord3d;
    expect_members(a, b, &R::npro, &R::nsmax, &R::ngmax, &R::ng_total, &R::proid, &R::nsrc, &R::ng, &R::sid,
                   &R::xs, &R::ys, &R::zs, &R::delay, &R::polarity, &R::gid, &R::xg, &R::yg, &R::zg, &R::tg);
}

// Builds a record with ng[j-1] traces in gather j. The arguments of v.real vary by field because
// the values must come back equal from the text form as well as from binary.
pw1_coord3d random_pw1(const std::vector<i4>& ng, values& v) {
    pw1_coord3d r;
    set_counts(r, ng);
    // The record of a trace carries its gather id and no trace count, so the reader finds the
    // gathers from the ids. Equal ids on neighbouring gathers of 2 and 5 traces would read back as
    // one gather of 7.
    for (i4 j = 1; j <= r.npro; ++j) r.proid(j) = v.id() * 10 + j % 2;  // neighbours differ
    fill_gathers(r, r.zp1, [&] { return v.real(2, 99999); });
    for (auto* a : {&r.theta_x1, &r.theta_y1}) fill_gathers(r, *a, [&] { return v.real(5, 999999); });
    for (auto* a : {&r.xref_1, &r.yref_1}) fill_gathers(r, *a, [&] { return v.real(2, 99999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    for (auto* a : {&r.xg, &r.yg, &r.zg}) fill_traces(r, *a, [&] { return v.real(2, 999999); });
    fill_traces(r, r.t, [&] { return v.real(5, 999999); });
    return r;
}

pw2_coord3d random_pw2(const std::vector<i4>& ng, values& v) {
    pw2_coord3d r;
    set_counts(r, ng);
    // The ids alternate, so three gathers get 1, 2, 1. The reader must start a gather where the id
    // changes, not where a new id first appears; otherwise gathers 1 and 3 would merge.
    for (i4 j = 1; j <= r.npro; ++j) r.proid(j) = j % 2 ? 1 : 2;
    for (auto* a : {&r.zp1, &r.xref_1, &r.yref_1}) fill_gathers(r, *a, [&] { return v.real(2, 99999); });
    for (auto* a : {&r.theta_x1, &r.theta_y1}) fill_gathers(r, *a, [&] { return v.real(5, 99999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    for (auto* a : {&r.zp2, &r.xref_2, &r.yref_2, &r.t}) fill_traces(r, *a, [&] { return v.real(2, 99999); });
    for (auto* a : {&r.theta_x2, &r.theta_y2}) fill_traces(r, *a, [&] { return v.real(5, 99999); });
    return r;
}

// The list nsrc needs an entry for each gather in ng. Sources and receivers have separate counts,
// so their arrays have different first dimensions, nsmax and ngmax.
ms_coord3d random_ms(const std::vector<i4>& nsrc, const std::vector<i4>& ng, values& v) {
    ms_coord3d r;
    set_counts(r, ng);
    r.nsrc.allocate(r.npro);
    // With no gathers the loop does not run and nsmax stays INT_MIN, which is why the source
    // arrays below are sized with max(nsmax, 0).
    r.nsmax = INT_MIN;
    for (i4 j = 1; j <= r.npro; ++j) {
        r.proid(j) = v.id();
        // The vector counts from 0 and the record from 1.
        r.nsrc(j) = nsrc[static_cast<std::size_t>(j - 1)];
        r.nsmax = std::max(r.nsmax, r.nsrc(j));
    }
    // Generic in the array type because sid holds integers and the other source arrays hold reals.
    // Only the first nsrc(j) slots of gather j are filled; with counts 2 and 1, slot (2, 2) keeps
    // what allocate left there.
    const auto src = [&](auto& a, auto f) {
        a.allocate(std::max(r.nsmax, 0), r.npro);
        for (i4 j = 1; j <= r.npro; ++j)
            for (i4 i = 1; i <= r.nsrc(j); ++i) a(i, j) = f();
    };
    src(r.sid, [&] { return v.id(); });
    for (auto* a : {&r.xs, &r.ys, &r.zs}) src(*a, [&] { return v.real(2, 9999999); });
    src(r.delay, [&] { return v.real(4, 999999); });
    src(r.polarity, [&] { return v.real(2, 999); });
    fill_traces(r, r.gid, [&] { return v.id(); });
    for (auto* a : {&r.xg, &r.yg, &r.zg}) fill_traces(r, *a, [&] { return v.real(2, 9999999); });
    fill_traces(r, r.tg, [&] { return v.real(4, 999999); });
    return r;
}

}  // namespace

TEST(Families3d, FixturesHoldTheRecordDescriptions) {
    // pw1: the angles and references in file order x angle, x ref, y angle, y ref.
    pw1_coord3d p1;
    // The binary reading is checked against literals first, then serves as the reference for the
    // text reading and for the files written at the end.
    read_pw1_coordfile(fixture("pw1_3d.bin"), "BINARY", p1);
    ASSERT_EQ(p1.npro, 2);
    EXPECT_EQ(p1.theta_x1(1), 10.0f);
    EXPECT_EQ(p1.xref_1(1), 100.0f);
    EXPECT_EQ(p1.theta_y1(1), 20.0f);
    EXPECT_EQ(p1.yref_1(1), 200.0f);
    EXPECT_EQ(p1.zp1(1), 15000.0f);
    EXPECT_EQ(p1.gid(1, 1), 1234);
    EXPECT_EQ(p1.yg(1, 2), 12.0f);
    pw1_coord3d t1;
    read_pw1_coordfile(fixture("pw1_3d.txt"), "ASCII", t1);  // id 1234 and zp1 15000 read back apart
    same_pw1(t1, p1);
    // pw2: two gathers of 3 and 1 traces, 208 bytes; t with two decimals.
    pw2_coord3d p2;
    read_pw2_coordfile(fixture("pw2_3d.bin"), "BINARY", p2);
    ASSERT_EQ(p2.npro, 2);
    EXPECT_EQ(p2.ngmax, 3);
    EXPECT_EQ(p2.ng_total, 4);
    EXPECT_EQ(p2.theta_y2(3, 1), 0.375f);
    EXPECT_EQ(p2.yref_2(2, 1), 61.0f);
    EXPECT_EQ(p2.theta_y1(2), 2.0f);
    EXPECT_EQ(p2.yref_1(2), 5.0f);
    // A trace takes 13 four-byte values, 2 ids and 11 reals, so 52 bytes, and 4 traces take 208.
    EXPECT_EQ(slurp(fixture("pw2_3d.bin")).size(), 208u);
    // ms: 2 gathers, 3 sources, 5 receivers in 264 bytes.
    ms_coord3d m;
    // The file is made of 24-byte records: 1 header, 2 gathers, 3 sources and 5 receivers, so 11 x
    // 24 = 264 bytes.
    read_ms_coordfile(fixture("ms3d.bin"), "BINARY", m);
    EXPECT_EQ(m.npro, 2);
    EXPECT_EQ(m.nsmax, 2);
    EXPECT_EQ(m.ngmax, 3);
    EXPECT_EQ(m.ng_total, 5);
    EXPECT_EQ(m.sid(1, 2), 3);
    EXPECT_EQ(m.ys(1, 2), 60.0f);
    EXPECT_EQ(m.polarity(2, 1), -1.0f);
    EXPECT_EQ(m.gid(2, 2), 202);
    EXPECT_EQ(m.yg(3, 1), 6.0f);
    EXPECT_EQ(m.tg(3, 1), 0.375f);
    // Gather 2 has one source, so this is an unused slot; the reader must leave it at zero.
    EXPECT_EQ(m.xs(2, 2), 0.0f);
    ms_coord3d mt;
    read_ms_coordfile(fixture("ms3d.txt"), "ASCII", mt);
    same_ms(mt, m);
    // Writing the records just read must reproduce the fixtures byte for byte. One output path
    // serves the three families in turn, so each write has to replace the whole file.
    for (const auto& f : forms) {
        SCOPED_TRACE(f.type);
        const std::string out = tmp(f.suffix);
        write_pw1_coordfile(out, f.type, p1);
        EXPECT_EQ(slurp(out), slurp(fixture(std::string("pw1_3d") + f.suffix)));
        write_pw2_coordfile(out, f.type, p2);
        EXPECT_EQ(slurp(out), slurp(fixture(std::string("pw2_3d") + f.suffix)));
        write_ms_coordfile(out, f.type, m);
        EXPECT_EQ(slurp(out), slurp(fixture(std::string("ms3d") + f.suffix)));
        std::remove(out.c_str());
    }
    eik_coord3d e;
    read_eik_coordfile(fixture("eik3d.bin"), "BINARY", e);
    ASSERT_EQ(e.n, 2);
    EXPECT_EQ(e.ys(1), 4.0f);
    EXPECT_EQ(e.zs(2), -5.0f);
}

TEST(Families3d, RoundTripsOfEveryFileOperation) {
    values v;
    // The empty list is the case without gathers.
    for (const auto& ng : std::vector<std::vector<i4>>{{2, 5, 1}, {}})
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.type) + " gathers " + std::to_string(ng.size()));
            const std::string p = tmp(f.suffix), q = tmp("single"), x = tmp("idx");
            // Writing zero gathers must succeed; only the reading is refused. The multisource
            // message gives the count because that format has it in its header, while the other
            // messages are checked for the file name.
            if (ng.empty()) {
                // Written without gathers, the files hold none: reading them is refused.
                pw1_coord3d a1 = random_pw1(ng, v), b1;
                write_pw1_coordfile(p, f.type, a1);
                expect_fatal_naming([&] { read_pw1_coordfile(p, f.type, b1); }, p);
                pw2_coord3d a2 = random_pw2(ng, v), b2;
                write_pw2_coordfile(p, f.type, a2);
                expect_fatal_naming([&] { read_pw2_coordfile(p, f.type, b2); }, p);
                write_pw2_coordfile_all(x, f.type, a2);
                expect_fatal_naming([&] { read_pw2_coordfile_all(x, f.type, b2); }, x);
                ms_coord3d a3 = random_ms({}, ng, v), b3;
                write_ms_coordfile(p, f.type, a3);
                expect_fatal_naming([&] { read_ms_coordfile(p, f.type, b3); }, "npro = 0");
                for (const auto& s : {p, x}) std::remove(s.c_str());
                // The file q is not written in this branch, so it is not in the clean-up list
                // above.
                continue;
            }
            const pw1_coord3d a1 = random_pw1(ng, v);
            pw1_coord3d b1;
            write_pw1_coordfile(p, f.type, a1);
            read_pw1_coordfile(p, f.type, b1);
            same_pw1(b1, a1);
            const pw2_coord3d a2 = random_pw2(ng, v);
            pw2_coord3d b2;
            write_pw2_coordfile(p, f.type, a2);
            read_pw2_coordfile(p, f.type, b2);
            same_pw2(b2, a2);
            // Each gather gets 3 sources while the trace counts are 2, 5 and 1, so a reader that
            // mixes up the two counts fails.
            const ms_coord3d a3 = random_ms(std::vector<i4>(ng.size(), 3), ng, v);
            ms_coord3d b3;
            write_ms_coordfile(p, f.type, a3);
            read_ms_coordfile(p, f.type, b3);
            same_ms(b3, a3);
            if (!ng.empty()) {
                // The single writers put out one gather, here compared with the first of the full
                // record.
                write_pw1_coordfile_single(q, f.type, a1);
                pw1_coord3d c1;
                // A pw1 single file does not store its trace count, so the caller has to allocate
                // proid and ng and set ng(1) before the call.
                c1.proid.allocate(1);
                c1.ng.allocate(1);
                c1.ng(1) = a1.ng(1);
                read_pw1_coordfile_single(q, f.type, c1);
                EXPECT_EQ(c1.yref_1(1), a1.yref_1(1));
                // Gather 1 has 2 traces, so this is its last one; a reading that stops early fails
                // here.
                EXPECT_EQ(c1.yg(2, 1), a1.yg(2, 1));
                write_ms_coordfile_single(q, f.type, a3);
                ms_coord3d c3;
                // No preparation is needed here: the multisource single file begins with its own
                // source and receiver counts.
                read_ms_coordfile_single(q, f.type, c3);
                EXPECT_EQ(c3.nsrc(1), 3);
                EXPECT_EQ(c3.ys(3, 1), a3.ys(3, 1));
                EXPECT_EQ(c3.yg(2, 1), a3.yg(2, 1));
            }
            // The index file holds an id and a trace count for each gather. Reading it fills those
            // and the totals, and must leave the per-trace arrays unallocated.
            write_pw2_coordfile_all(x, f.type, a2);
            pw2_coord3d d2;
            read_pw2_coordfile_all(x, f.type, d2);
            expect_members(d2, a2, &pw2_coord3d::npro, &pw2_coord3d::ngmax, &pw2_coord3d::ng_total,
                           &pw2_coord3d::proid, &pw2_coord3d::ng);
            EXPECT_FALSE(d2.gid.allocated());
            for (const auto& s : {p, q, x}) std::remove(s.c_str());
        }
}

TEST(HandOut3d, MultisourceFromPartialRecords) {
    values v;
    // Gather 1 has 2 sources and 1 receiver, gather 2 has 1 source and 3 receivers, so reversing
    // them moves both maxima.
    const ms_coord3d all = random_ms({2, 1}, {1, 3}, v);
    // Gather numbers count from 1, and output gather i takes gather list[i-1]. The view is built
    // on the vector's storage, so the vector must outlive it.
    const std::vector<i4> list = {2, 1};
    const kstr::View<const i4, 1> l(list.data(), {2});
    ms_coord3d mine;
    assign_ms_coord(all, mine, 2, l);
    EXPECT_EQ(mine.proid(1), all.proid(2));
    EXPECT_EQ(mine.yg(3, 1), all.yg(3, 2));
    EXPECT_EQ(mine.ys(2, 2), all.ys(2, 1));
    // Without sid: per-gather values and counts only, the rest kept.
    ms_coord3d nosid = random_ms({2, 1}, {1, 3}, v);
    // Dropping sid marks the source record as partial. The target starts with 1 gather and must
    // end with the counts of 2, while its old receiver position stays.
    nosid.sid.reset();
    ms_coord3d keep = random_ms({1}, {1}, v);
    const r4 y = keep.yg(1, 1);
    assign_ms_coord(nosid, keep, 2, l);
    EXPECT_EQ(keep.npro, 2);
    EXPECT_EQ(keep.nsrc(2), 2);
    EXPECT_EQ(keep.nsmax, 2);
    EXPECT_EQ(keep.yg(1, 1), y);
    // From a gather index reading (no nsrc): refused.
    const std::string p = tmp("idx");
    write_ms_coordfile_all(p, "ASCII", all);
    // An index file carries no source counts, so the hand-out cannot size the sources and must
    // stop with a message naming nsrc.
    ms_coord3d idx;
    read_ms_coordfile_all(p, "ASCII", idx);
    expect_fatal_naming([&] { assign_ms_coord(idx, mine, 1, l); }, "nsrc");
    std::remove(p.c_str());
    // pw2 from an index record: ids and counts only.
    pw2_coord3d a2 = random_pw2({3, 1}, v), i2, m2 = random_pw2({1}, v);
    write_pw2_coordfile_all(p, "BINARY", a2);
    read_pw2_coordfile_all(p, "BINARY", i2);
    const r4 t = m2.yref_2(1, 1);
    // The list puts gather 2, with 1 trace, first, and the total becomes 1 + 3 = 4. The old yref_2
    // value must survive, as the index record has nothing to replace it.
    assign_pw2_coord(i2, m2, 2, l);
    EXPECT_EQ(m2.ng(1), 1);
    EXPECT_EQ(m2.ng_total, 4);
    EXPECT_EQ(m2.yref_2(1, 1), t);
    std::remove(p.c_str());
}

TEST(ParameterLists3d, ValuesGoToTheNamedFields) {
    const std::string p = tmp("list");
    // The order is id, x angle, x reference, y angle, y reference, depth. The values differ from
    // each other, so any swap of two fields is caught.
    spit(p, "7 10.0 500.0 -5.0 300.0 0.0\n");
    pw1_coord3d pw1;
    read_pw1_par(p, pw1);
    ASSERT_EQ(pw1.npro, 1);
    EXPECT_EQ(pw1.proid(1), 7);
    EXPECT_EQ(pw1.theta_x1(1), 10.0f);
    EXPECT_EQ(pw1.xref_1(1), 500.0f);
    EXPECT_EQ(pw1.theta_y1(1), -5.0f);
    EXPECT_EQ(pw1.yref_1(1), 300.0f);
    EXPECT_EQ(pw1.zp1(1), 0.0f);
    // Both lines have id 4, so they form one gather of 2 traces. The tenth fields below are 5 and
    // 55 apart on purpose: the value of the later line is the one kept for the gather.
    spit(p, "4 1  1 2 3 4 5  6 7 8 9 10\n4 2  1 2 3 4 55 16 17 18 19 20\n");
    pw2_coord3d pw2;
    read_pw2_par(p, pw2);
    ASSERT_EQ(pw2.npro, 1);
    EXPECT_EQ(pw2.ng(1), 2);
    EXPECT_EQ(pw2.zp1(1), 55.0f);
    EXPECT_EQ(pw2.theta_y1(1), 3.0f);
    EXPECT_EQ(pw2.yref_1(1), 4.0f);
    EXPECT_EQ(pw2.theta_x2(2, 1), 16.0f);
    EXPECT_EQ(pw2.xref_2(2, 1), 17.0f);
    EXPECT_EQ(pw2.theta_y2(2, 1), 18.0f);
    EXPECT_EQ(pw2.yref_2(2, 1), 19.0f);
    EXPECT_EQ(pw2.zp2(2, 1), 20.0f);
    std::remove(p.c_str());
}

TEST(PlaneWavesFromGathers3d, GatherFilesToPlaneWaveFiles) {
    // Three one-gather files named by position, ids 70, 80, 90.
    const std::string gp = tmp("g"), pp = tmp("p"), index = tmp("index");
    // Two plane waves without traces: the conversion takes their angles, references and depths
    // from here and the traces from the gather files.
    pw1_coord3d pw;
    set_counts(pw, {0, 0});
    pw.proid(1) = 11;
    pw.proid(2) = 12;
    for (auto* a : {&pw.zp1, &pw.theta_x1, &pw.xref_1, &pw.theta_y1, &pw.yref_1}) a->allocate(2);
    // The values set differ between the two waves, so output files written in the wrong order are
    // noticed.
    pw.zp1(2) = 5.0f;
    pw.theta_y1(2) = -3.5f;
    pw.yref_1(1) = 250.0f;
    module_datatype::coord3d coord;
    // Only the number of gathers is set; ids and positions have to come from the files.
    coord.npro = 3;
    for (const bool shots : {true, false})
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.type) + (shots ? " shots" : " receivers"));
            // Text gather files end in .dat here, not in the .txt of the forms table.
            const std::string sfx = std::string(f.type) == "ASCII" ? ".dat" : ".bin";
            // File k holds id 10 * (k + 6), so k = 1 gives 70 while the name has 1: opening files
            // by id would fail. The text files have a second line of nines, which must not reach
            // the output.
            for (int k = 1; k <= 3; ++k) {
                const std::string name = gp + std::to_string(k) + sfx;
                if (std::string(f.type) == "ASCII")
                    spit(name, std::to_string(10 * (k + 6)) + " " + std::to_string(k) + " " + std::to_string(100 + k) +
                                   " 1 2 3 4 5 6 0.75\n9 9 9 9 9 9 9 9 9 9\n");
                else
                    spit(name, le{}.i(10 * (k + 6)).i(k).i(100 + k).f(1).f(2).f(3).f(4).f(5).f(6).f(0.75f).b);
            }
            if (shots) coord_csg2pw1(coord, pw, f.type, gp, index, pp);
            else coord_crg2pw1(coord, pw, f.type, gp, index, pp);
            module_datatype::pw1_coord3d idx;
            read_pw1_coordfile_all(index, f.type, idx);
            // The index lists plane waves, not gathers: 2 entries, each with one trace for each of
            // the 3 gather files.
            ASSERT_EQ(idx.npro, 2);
            EXPECT_EQ(idx.proid(2), 12);
            EXPECT_EQ(idx.ng(1), 3);
            for (int i = 1; i <= 2; ++i) {
                const std::string name = pp + std::to_string(i) + sfx;
                // A pw1 trace takes 11 four-byte values, 2 ids and 9 reals, so 44 bytes.
                if (std::string(f.type) != "ASCII") EXPECT_EQ(slurp(name).size(), 3u * 44u);
                pw1_coord3d one;
                one.proid.allocate(1);
                one.ng.allocate(1);
                one.ng(1) = 3;
                read_pw1_coordfile_single(name, f.type, one);
                EXPECT_EQ(one.proid(1), 10 + i);
                EXPECT_EQ(one.zp1(1), pw.zp1(i));
                EXPECT_EQ(one.theta_y1(1), pw.theta_y1(i));
                EXPECT_EQ(one.yref_1(1), pw.yref_1(i));
                for (int k = 1; k <= 3; ++k) {
                    // Trace k stands for gather file k. From shots it takes the source id k and
                    // position 1, 2, 3; from receivers the receiver id 100 + k and position 4, 5,
                    // 6.
                    EXPECT_EQ(one.gid(k, 1), shots ? k : 100 + k);
                    EXPECT_EQ(one.xg(k, 1), shots ? 1.0f : 4.0f);
                    EXPECT_EQ(one.yg(k, 1), shots ? 2.0f : 5.0f);
                    EXPECT_EQ(one.zg(k, 1), shots ? 3.0f : 6.0f);
                    // The 0.75 stored in the gather files must not be carried over.
                    EXPECT_EQ(one.t(k, 1), 0.0f);
                }
                std::remove(name.c_str());
            }
            // With the second file gone, the conversion must stop and name that file rather than
            // write plane waves with a trace missing.
            std::remove((gp + "2" + sfx).c_str());
            expect_fatal_naming([&] { coord_csg2pw1(coord, pw, f.type, gp, index, pp); }, gp + "2" + sfx);
            // File 2 is already gone; remove then just returns an error, which is ignored.
            for (int k = 1; k <= 3; ++k) std::remove((gp + std::to_string(k) + sfx).c_str());
        }
    std::remove(index.c_str());
}

namespace {

// The 3D readers take regular files only, as the 2D ones: a directory, a
// FIFO and /dev/zero are refused naming the file and what it is.
TEST(Families3d, OnlyRegularFilesAreRead) {
    const not_regular_files bad(tmp("input"));
    // Each call makes a fresh record, so a refused reading leaves nothing behind for the next
    // case.
    const struct {
        const char* reader;
        std::function<void(const std::string&, const char*)> call;
    } readers[] = {
        {"gen", [](const std::string& f, const char* t) { module_datatype::coord3d c; read_gen_coordfile(f, t, c); }},
        {"gen_all",
         [](const std::string& f, const char* t) {
             module_datatype::coord3d c;
             read_gen_coordfile_all(f, t, c);
         }},
        {"pw2", [](const std::string& f, const char* t) { pw2_coord3d c; read_pw2_coordfile(f, t, c); }},
        {"ms", [](const std::string& f, const char* t) { ms_coord3d c; read_ms_coordfile(f, t, c); }},
        {"eik", [](const std::string& f, const char* t) { eik_coord3d c; read_eik_coordfile(f, t, c); }},
        {"pw1_par", [](const std::string& f, const char*) { pw1_coord3d c; read_pw1_par(f, c); }},
        {"topo",
         [](const std::string& f, const char*) {
             module_datatype::fd3d fd;
             // The array is given the 2 x 3 shape passed to the reader before the call.
             fd.itopo.allocate(2, 3);
             read_topofile(f, 2, 3, 2, 10.0f, 0.0f, fd);
         }},
    };
    // The list and topography readers ignore the type and simply run twice. A plain open of a FIFO
    // without a writer blocks, so a reader that skips the check would hang the test instead of
    // failing it.
    for (const auto& r : readers)
        for (const char* type : {"ASCII", "BINARY"})
            for (const auto& [name, says] : bad.cases()) {
                SCOPED_TRACE(std::string(r.reader) + " " + type + " " + name);
                // The reading is repeated so that one message is checked for both the name and the
                // kind of file.
                expect_fatal_naming([&] { r.call(name, type); }, name);
                expect_fatal_naming([&] { r.call(name, type); }, says);
            }
}

}  // namespace
