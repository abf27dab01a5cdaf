// 3D general coordinate files (y right after every x), the hand-out and the
// 3D topography reader.  Oracles: hand-computed fixture bytes and lines under
// data/acquisition, hand-built records, write/read round trips.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "module_acquisition3d.hpp"

using namespace module_acquisition3d;
using kstr::i4;
using kstr::r4;
using module_datatype::coord3d;
using module_datatype::fd3d;

namespace {

std::string fixture(const std::string& f) { return kstr_test::fixture_path(__FILE__, "acquisition", f); }
// The same tag must give the same path for the whole run: HandOut3d calls this separately to
// write, read and remove one file.
std::string tmp(const std::string& tag) { return kstr_test::temp_path("kstr_acq3d_", tag); }
using kstr_test::slurp;
using kstr_test::spit;

// Packs floats least significant byte first by shifting the bit pattern, so the result doesn't
// depend on the host's byte order. For example 1.0f is 0x3f800000 and becomes 00 00 80 3f.
std::string floats_le(const std::vector<r4>& v) {
    std::string b(v.size() * 4, '\0');
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::uint32_t u;
        std::memcpy(&u, &v[k], 4);
        for (int m = 0; m < 4; ++m) b[4 * k + m] = static_cast<char>((u >> (8 * m)) & 0xff);
    }
    return b;
}

// One record without its leading gather id. Braced initialisers depend on this field order, which
// is also the order in the file: id, then these nine values, ten in all.
struct trace {
    i4 sid, gid;
    r4 xs, ys, zs, xg, yg, zg, t;
};
struct gather {
    i4 id;
    std::vector<trace> tr;
};

// Builds the expected record independently of the readers. Gathers become columns and traces
// become rows, both counted from 1. The fixture's gathers of 2 and 1 traces give npro 2, ngmax 2,
// ng_total 3 and 2 by 2 arrays. Cells below ng(j) keep whatever allocate put there.
coord3d build(const std::vector<gather>& gs) {
    coord3d c;
    c.npro = static_cast<i4>(gs.size());
    // With no gathers ngmax stays at INT_MIN, which is why the row count below is clamped to 0
    // before it reaches allocate.
    c.ngmax = INT_MIN;
    for (const auto& g : gs) {
        c.ngmax = std::max(c.ngmax, static_cast<i4>(g.tr.size()));
        c.ng_total += static_cast<i4>(g.tr.size());
    }
    const i4 rows = std::max(c.ngmax, 0);
    c.proid.allocate(c.npro);
    c.ng.allocate(c.npro);
    for (auto* a : {&c.sid, &c.gid}) a->allocate(rows, c.npro);
    for (auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg, &c.t}) a->allocate(rows, c.npro);
    for (i4 j = 1; j <= c.npro; ++j) {
        const auto& g = gs[static_cast<std::size_t>(j - 1)];
        c.proid(j) = g.id;
        c.ng(j) = static_cast<i4>(g.tr.size());
        for (i4 i = 1; i <= c.ng(j); ++i) {
            const trace& t = g.tr[static_cast<std::size_t>(i - 1)];
            c.sid(i, j) = t.sid;
            c.gid(i, j) = t.gid;
            c.xs(i, j) = t.xs;
            c.ys(i, j) = t.ys;
            c.zs(i, j) = t.zs;
            c.xg(i, j) = t.xg;
            c.yg(i, j) = t.yg;
            c.zg(i, j) = t.zg;
            c.t(i, j) = t.t;
        }
    }
    return c;
}

// Compares bit patterns rather than values, padding cells included, so 0.0 and -0.0 differ. A
// failed ASSERT leaves only this helper; the calling test carries on with its next check.
template <class T>
void expect_same_array(const kstr::Array2<T>& a, const kstr::Array2<T>& b, const char* what) {
    ASSERT_EQ(a.allocated(), b.allocated()) << what;
    ASSERT_EQ(a.size(1), b.size(1)) << what;
    ASSERT_EQ(a.size(2), b.size(2)) << what;
    // Empty or unallocated arrays have nothing to compare, so their data pointers are not handed
    // to memcmp.
    if (a.size() > 0) {
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(T))) << what;
    }
}

void expect_same(const coord3d& a, const coord3d& b) {
    EXPECT_EQ(a.npro, b.npro);
    EXPECT_EQ(a.ngmax, b.ngmax);
    EXPECT_EQ(a.ng_total, b.ng_total);
    // The sizes must match before the loop, because b is indexed up to the size of a.
    ASSERT_EQ(a.proid.size(), b.proid.size());
    ASSERT_EQ(a.ng.size(), b.ng.size());
    for (i4 j = 1; j <= a.proid.size(); ++j) {
        EXPECT_EQ(a.proid(j), b.proid(j));
        EXPECT_EQ(a.ng(j), b.ng(j));
    }
    expect_same_array(a.sid, b.sid, "sid");
    expect_same_array(a.gid, b.gid, "gid");
    expect_same_array(a.xs, b.xs, "xs");
    expect_same_array(a.ys, b.ys, "ys");
    expect_same_array(a.zs, b.zs, "zs");
    expect_same_array(a.xg, b.xg, "xg");
    expect_same_array(a.yg, b.yg, "yg");
    expect_same_array(a.zg, b.zg, "zg");
    expect_same_array(a.t, b.t, "t");
}

using kstr_test::expect_fatal_naming;

// The three traces of gen3d.bin and gen3d.txt: gather ids 4, 4, 9.
std::vector<gather> fixture_gathers() {
    return {{4,
             {{10, 20, 100.0f, 50.0f, 5.0f, 200.0f, 60.0f, 0.0f, 0.1f},
              {10, 21, 100.0f, 50.0f, 5.0f, 225.5f, -60.25f, 0.0f, 0.2f}}},
            {9, {{12, 20, -1.5f, 0.0f, 7.75f, 200.0f, 60.0f, 3.0f, 1.0f}}}};
}

struct form {
    const char* file;
    const char* type;
};

}  // namespace

TEST(GeneralFile3d, FixturesReadAndWriteByteForByte) {
    const coord3d want = build(fixture_gathers());
    // The trailing blanks in the second type are deliberate: the type text must still be
    // recognised when padded.
    for (const auto& f : {form{"gen3d.bin", "BINARY"}, form{"gen3d.txt", "ASCII  "}}) {
        SCOPED_TRACE(f.file);
        coord3d c;
        read_gen_coordfile(fixture(f.file), f.type, c);
        expect_same(c, want);
        // Gather 2 has a single trace, so row 2 of column 2 is padding and must read as zero.
        EXPECT_EQ(c.ys(2, 2), 0.0f);
        const std::string out = tmp(f.file);
        // The output starts out holding 1000 bytes, longer than the 120-byte binary fixture, so a
        // writer that failed to truncate would leave a tail and break the byte comparison.
        spit(out, std::string(1000, 'x'));
        write_gen_coordfile(out, f.type, want);
        EXPECT_EQ(slurp(out), slurp(fixture(f.file)));
        std::remove(out.c_str());
    }
    // Record 3 starts at byte 80; ys of record 1 is at bytes 16-19, yg at 28-31.
    const std::string b = slurp(fixture("gen3d.bin"));
    // Three records of ten 4-byte values make 120 bytes. Within a record ys is value 5 (offset 16)
    // and yg is value 8 (offset 28).
    ASSERT_EQ(b.size(), 120u);
    r4 ys, yg;
    i4 id3;
    std::memcpy(&ys, b.data() + 16, 4);
    std::memcpy(&yg, b.data() + 28, 4);
    std::memcpy(&id3, b.data() + 80, 4);
    EXPECT_EQ(ys, 50.0f);
    EXPECT_EQ(yg, 60.0f);
    EXPECT_EQ(id3, 9);
}

TEST(GeneralFile3d, TextRecordsTakeTenValues) {
    // A null refused means the read must succeed. The second case splits a record 5 + 5 over two
    // lines and is accepted. In the fourth, record 1 has nine values and could only be completed
    // with the 2 that starts the next line, so it is refused.
    const struct {
        std::string text;
        i4 npro;
        i4 ng1;
        const char* refused = nullptr;  // what the message says
    } cases[] = {
        {"1 10 20 100 50 5 200 60 0 0.1 77\n", 1, 1},        // the eleventh value is ignored
        {"1 10 20 100 50\n5 200 60 0 0.1\n2 1 1 1 1 1 1 1 1 1\n", 2, 1},
        {"1 10 20 100 50 5 200 60 0\n", 0, 0, "ends inside the record that starts at line 1: 9 of its 10"},
        {"1 10 20 100 50 5 200 60 0\n2 1 1 1 1 1 1 1 1 1\n", 0, 0, "line 1 of file"},  // a short line
        {"1 10 20 100 50 5 200 60 0 0.1\n1 10 20 100 inf 5 200 60 0 0.1\n", 0, 0, "ys = inf is not finite, in record 2"},
    };
    for (const auto& c : cases) {
        const std::string p = tmp("t");
        spit(p, c.text);
        coord3d r;
        if (c.refused) {
            // The same read runs twice because each call checks for one text: first the file's
            // path, then the reason.
            expect_fatal_naming([&] { read_gen_coordfile(p, "ASCII", r); }, p, c.text);
            expect_fatal_naming([&] { read_gen_coordfile(p, "ASCII", r); }, c.refused, c.text);
            continue;
        }
        read_gen_coordfile(p, "ASCII", r);
        // Stops here on a mismatch, since the checks below index gather 1.
        ASSERT_EQ(r.npro, c.npro) << c.text;
        EXPECT_EQ(r.ng(1), c.ng1);
        EXPECT_EQ(r.ys(1, 1), 50.0f);
        EXPECT_EQ(r.yg(1, 1), 60.0f);
        EXPECT_EQ(r.t(1, 1), 0.1f);
        std::remove(p.c_str());
    }
    const std::string p = tmp("bad");
    // The letter in the ys place of record 2 makes the read fail on something that isn't a number
    // at all, unlike the inf case above.
    spit(p, "1 10 20 100 50 5 200 60 0 0.1\n1 10 20 100 y 5 200 60 0 0.1\n");
    coord3d r;
    expect_fatal_naming([&] { read_gen_coordfile(p, "ASCII", r); }, p);
    std::remove(p.c_str());
}

TEST(GeneralFile3d, RoundTripsOfEveryFileOperation) {
    std::vector<gather> gs = fixture_gathers();
    // Large, small and negative values, with at most two decimals in coordinates and five in
    // times. The comparison is bitwise, so the text form has to bring back exactly the same
    // floats.
    gs.push_back({-3, {{-999999, 9999999, -9999.99f, 99999.99f, 0.01f, -0.5f, 12.34f, 8.0f, -9.99999f},
                       {1, 2, 3, 4, 5, 6, 7, 8, 99.99999f},
                       {3, 3, 3, 3, 3, 3, 3, 3, 0.00001f}}});
    const coord3d c = build(gs);
    for (const char* type : {"ASCII", "BINARY"}) {
        SCOPED_TRACE(type);
        const std::string p = tmp(type);
        write_gen_coordfile(p, type, c);
        coord3d back;
        read_gen_coordfile(p, type, back);
        expect_same(back, c);

        // One-gather file of gather 1, read into a prepared record.
        write_gen_coordfile_single(p, type, c);
        coord3d one = build({{0, {{0, 0, 0, 0, 0, 0, 0, 0, 0}}}});
        // The single-gather reader takes the trace count from ng(1), so it must be set before the
        // call. The arrays here are 1 by 1 and must come back as 2 by 1 to match the first gather.
        one.ng(1) = 2;
        read_gen_coordfile_single(p, type, one);
        coord3d first = build({gs[0]});
        expect_same_array(one.yg, first.yg, "yg");
        expect_same_array(one.sid, first.sid, "sid");
        EXPECT_EQ(one.proid(1), 4);
        EXPECT_EQ(one.npro, 1);
        // The file holds two traces, so asking for three must fail.
        one.ng(1) = 3;
        expect_fatal_naming([&] { read_gen_coordfile_single(p, type, one); }, p);

        // Gather index file.
        write_gen_coordfile_all(p, type, c);
        coord3d idx;
        read_gen_coordfile_all(p, type, idx);
        EXPECT_EQ(idx.npro, 3);
        EXPECT_EQ(idx.ngmax, 3);
        EXPECT_EQ(idx.ng_total, 6);
        EXPECT_EQ(idx.proid(3), -3);
        EXPECT_FALSE(idx.ys.allocated());
        std::remove(p.c_str());
    }
}

TEST(HandOut3d, CopiesColumnsOrIdsOnly) {
    const std::vector<gather> gs = fixture_gathers();
    const coord3d all = build(gs);
    kstr::Array1<i4> list;
    list.allocate(3);
    list(1) = 2;
    list(2) = 1;
    list(3) = 2;
    coord3d mine;
    // The list holds gather positions, not ids, and may repeat one. Positions 2, 1, 2 pick gathers
    // 9, 4, 9 with 1, 2 and 1 traces, so ngmax is 2 and ng_total 4.
    assign_gen_coord(all, mine, 3, list);
    expect_same(mine, build({gs[1], gs[0], gs[1]}));

    coord3d idx;
    write_gen_coordfile_all(tmp("idx"), "BINARY", all);
    read_gen_coordfile_all(tmp("idx"), "BINARY", idx);
    // Starting from a full copy gives the per-trace arrays known contents, so it shows if a
    // hand-out from an index-only source touches them.
    coord3d mine2 = all.clone();
    // A count of 1 uses just list(1), which is position 2: gather 9 with its one trace.
    assign_gen_coord(idx, mine2, 1, list);
    EXPECT_EQ(mine2.npro, 1);
    EXPECT_EQ(mine2.proid(1), 9);
    EXPECT_EQ(mine2.ngmax, 1);
    EXPECT_EQ(mine2.ng_total, 1);
    expect_same_array(mine2.ys, all.ys, "ys");  // per-trace arrays left as they were
    std::remove(tmp("idx").c_str());

    // Position 3 lies past the two gathers available.
    list(1) = 3;
    EXPECT_THROW(assign_gen_coord(all, mine, 1, list), kstr::fatal_error);
}

TEST(Topography3d, RowsPerYRowAndColumn) {
    // topo3d.bin: y row 1 depths 0 10 20, y row 2 depths 30 40 55, then a NaN not read.
    const struct {
        std::string file;
        i4 ny, nx;
        r4 z0;
        std::vector<std::vector<i4>> rows;  // rows[j][i]
    } cases[] = {
        {fixture("topo3d.bin"), 2, 3, 0.0f, {{3, 4, 5}, {6, 7, 8}}},
        {fixture("topo3d.bin"), 3, 2, 0.0f, {{3, 4}, {5, 6}, {7, 8}}},
        {fixture("topo3d.bin"), 1, 1, 0.0f, {{3}}},
        {tmp("none.bin"), 2, 2, 25.0f, {{5, 5}, {5, 5}}},
    };
    // The expected row is the whole part of depth / 10, plus 3: depth 55 gives 5 + 3 = 8, not 9.
    // Depths are stored with x running fastest, so the same six read as 3 by 2 pair up as 0 10, 20
    // 30, 40 55. A missing file gives a flat surface at z0: 25 becomes row 5.
    for (const auto& c : cases) {
        fd3d fd;
        fd.itopo.allocate(c.ny, c.nx);
        read_topofile(c.file, c.ny, c.nx, 2, 10.0f, c.z0, fd);
        for (i4 j = 1; j <= c.ny; ++j)
            for (i4 i = 1; i <= c.nx; ++i)
                EXPECT_EQ(fd.itopo(j, i), c.rows[j - 1][i - 1]) << c.file << " y " << j << " x " << i;
    }
    const std::string p = tmp("short.bin");
    spit(p, floats_le({1, 2, 3, 4, 5}));  // ny 2 by nx 3 needs six depths
    fd3d fd;
    fd.itopo.allocate(2, 3);
    expect_fatal_naming([&] { read_topofile(p, 2, 3, 2, 10.0f, 0.0f, fd); }, p);
    // Now there are enough depths, but the sixth, which is needed, is infinite.
    spit(p, floats_le({1, 2, 3, 4, 5, std::numeric_limits<r4>::infinity()}));
    expect_fatal_naming([&] { read_topofile(p, 2, 3, 2, 10.0f, 0.0f, fd); }, p);
    expect_fatal_naming([&] { read_topofile(p, 3, 2, 2, 10.0f, 0.0f, fd); }, p);  // itopo is 2 by 3
    std::remove(p.c_str());
}

TEST(Topography3d, FlatSurfaceWithoutAFileLiesAnywhere) {
    const i4 nz = 50;
    fd3d fd;
    fd.itopo.allocate(2, 2);
    // The same rule gives -50 + 3 = -47 and 200 + 3 = 203. Both fall outside 1 to 50, yet passing
    // nz must neither clamp nor refuse them when there is no file.
    for (const auto& [z0, row] : {std::pair{-500.0f, -47}, std::pair{2000.0f, 203}}) {
        read_topofile(tmp("absent.bin"), 2, 2, 2, 10.0f, z0, fd, &nz);
        for (i4 j = 1; j <= 2; ++j)
            for (i4 i = 1; i <= 2; ++i) EXPECT_EQ(fd.itopo(j, i), row) << "z0 " << z0;
    }
}

TEST(GeneralFile3d, RepeatedIdsAndPartialRecordsAreRefused) {
    const coord3d a = build({{4, {{1, 2, 1, 2, 3, 4, 5, 6, 0.5f}}}, {6, {{1, 2, 1, 2, 3, 4, 5, 6, 0.5f}}}});
    const std::string p = tmp("gen.bin"), q = tmp("gen2.bin");
    write_gen_coordfile(p, "BINARY", a);
    // One binary record is 40 bytes, so this is the whole of gather 4.
    const std::string one = slurp(p).substr(0, 40);
    spit(q, slurp(p) + one);  // ids 4, 6, 4
    coord3d r;
    expect_fatal_naming([&] { read_gen_coordfile(q, "BINARY", r); }, "gather id 4 appears in two separate runs");
    // Two full records and 12 bytes make 92, which is not a multiple of 40.
    spit(q, slurp(p) + one.substr(0, 12));
    expect_fatal_naming([&] { read_gen_coordfile(q, "BINARY", r); }, q);
    // The file itself is valid text here, so the refusal can only come from the type, whose letter
    // case matters.
    write_gen_coordfile(q, "ASCII", a);
    expect_fatal_naming([&] { read_gen_coordfile(q, "Ascii", r); }, "COORDFILE_TYPE");
    std::remove(p.c_str());
    std::remove(q.c_str());
}
