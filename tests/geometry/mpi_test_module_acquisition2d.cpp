// Collective geometry and topography readers and the hand-out on several
// processes: every rank ends with rank 0's record, and the own gathers of all
// processes hold every trace of the survey exactly once, in both work splits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module_acquisition2d.hpp"
#include "module_kstr_mpi.hpp"
#include "test_support.hpp"

using namespace module_acquisition2d;
using kstr::i4;
using kstr::r4;
using module_datatype::coord2d;
using module_datatype::fd2d;
namespace mpi = module_kstr_mpi;

namespace {

std::string fixture(const std::string& f) {
    return kstr_test::fixture_path(__FILE__, "acquisition", f);
}

// A name shared by all ranks (rank 0's process id makes it unique to the run).
std::string shared_path(const std::string& tag) {
    i4 id = static_cast<i4>(::getpid());
    mpi::mpi_bcast_i4_1i(id);
    return ::testing::TempDir() + "kstr_acqmpi_" + std::to_string(id) + "_" + tag;
}

// Rank 0 writes the text, then every rank may read it.
void rank0_writes(const std::string& p, const std::string& text) {
    if (mpi::rank == 0) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

void rank0_removes(const std::string& p) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpi::rank == 0) std::remove(p.c_str());
}

// Seven gathers of 4, 2, 5, 3, 1, 4, 2 traces with ids 101..107; receiver id
// k numbers the traces of the survey 1..21.
constexpr i4 survey_traces = 21;
std::string survey_text(int ngathers = 7) {
    std::string s;
    int k = 0;
    for (int g = 1; g <= ngathers; ++g) {
        const int n = 1 + (g * 3) % 5;
        for (int i = 0; i < n; ++i) {
            ++k;
            char line[160];
            std::snprintf(line, sizeof line, "%d, %d %d  %.2f %.2f %.2f %.2f %.5f\n", 100 + g, 10 * g, k, 1.5 * k,
                          2.25, -1.0 * k, 0.5 * g, 0.001 * k);
            s += line;
        }
    }
    return s;
}

template <class T>
bool same_array(const kstr::Array2<T>& a, const kstr::Array2<T>& b) {
    return a.allocated() == b.allocated() && a.size(1) == b.size(1) && a.size(2) == b.size(2) &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(T)) == 0);
}

void expect_same(const coord2d& a, const coord2d& b) {
    EXPECT_EQ(a.npro, b.npro);
    EXPECT_EQ(a.ngmax, b.ngmax);
    EXPECT_EQ(a.ng_total, b.ng_total);
    ASSERT_EQ(a.proid.size(), b.proid.size());
    ASSERT_EQ(a.ng.size(), b.ng.size());
    for (i4 j = 1; j <= a.proid.size(); ++j) {
        EXPECT_EQ(a.proid(j), b.proid(j));
        EXPECT_EQ(a.ng(j), b.ng(j));
    }
    EXPECT_TRUE(same_array(a.sid, b.sid));
    EXPECT_TRUE(same_array(a.gid, b.gid));
    EXPECT_TRUE(same_array(a.xs, b.xs));
    EXPECT_TRUE(same_array(a.zs, b.zs));
    EXPECT_TRUE(same_array(a.xg, b.xg));
    EXPECT_TRUE(same_array(a.zg, b.zg));
    EXPECT_TRUE(same_array(a.t, b.t));
}

// A record unlike anything read here.
coord2d older_record() {
    coord2d c;
    c.npro = 1;
    c.ngmax = 9;
    c.ng_total = 9;
    c.proid.allocate(1);
    c.ng.allocate(1);
    c.sid.allocate(9, 1);
    c.sid.fill(-7);
    c.xs.allocate(9, 1);
    c.xs.fill(-7.0f);
    return c;
}

}  // namespace

TEST(CollectiveGeometry, EveryRankHoldsRankZerosRecord) {
    const std::string txt = shared_path("survey.txt");
    const std::string bin = shared_path("survey.bin");
    rank0_writes(txt, survey_text());
    coord2d serial;
    read_gen_coordfile(txt, "ASCII", serial);
    ASSERT_EQ(serial.npro, 7);
    ASSERT_EQ(serial.ng_total, survey_traces);
    if (mpi::rank == 0) write_gen_coordfile(bin, "BINARY", serial);
    MPI_Barrier(MPI_COMM_WORLD);

    const kstr::i8 chunk = mpi::detail::max_chunk;
    for (const kstr::i8 c : {chunk, kstr::i8{5}}) {  // also in broadcasts of several chunks
        mpi::detail::max_chunk = c;
        for (const auto& [file, type] : {std::pair{txt, "ASCII"}, std::pair{bin, "BINARY"}}) {
            coord2d all = mpi::rank == 0 ? coord2d{} : older_record();
            // Only rank 0 opens the file: the others name one that does not exist.
            read_gen_coordfile_mpi(mpi::rank == 0 ? file : file + ".absent", type, all);
            expect_same(all, serial);
        }
    }
    mpi::detail::max_chunk = chunk;
    rank0_removes(txt);
    rank0_removes(bin);
}

TEST(CollectiveGeometry, HandOutInBothModesCoversEveryTraceOnce) {
    for (const int ngathers : {7, 2}) {  // 2 gathers on 3 processes leave one without
        const std::string txt = shared_path("handout.txt");
        rank0_writes(txt, survey_text(ngathers));
        coord2d all;
        read_gen_coordfile_mpi(txt, "ASCII", all);
        const i4 total = all.ng_total;
        for (const bool blocks : {true, false}) {
            SCOPED_TRACE(std::string(blocks ? "blocks" : "interleaved") + ", gathers " + std::to_string(ngathers));
            kstr::Array1<i4> list;
            list.allocate(all.npro);
            i4 n = 0;
            if (blocks) mpi::get_assigned_continue(all.npro, n, list);
            else mpi::get_assigned_evenly(all.npro, n, list);
            coord2d mine;
            assign_gen_coord(all, mine, n, list);

            ASSERT_EQ(mine.npro, n);
            i4 mx = INT_MIN, sum = 0;
            for (i4 i = 1; i <= n; ++i) {
                const i4 p = list(i);
                EXPECT_EQ(mine.proid(i), all.proid(p));
                ASSERT_EQ(mine.ng(i), all.ng(p));
                mx = std::max(mx, mine.ng(i));
                sum += mine.ng(i);
                for (i4 r = 1; r <= mine.ngmax; ++r) {
                    const bool in = r <= mine.ng(i);
                    EXPECT_EQ(mine.sid(r, i), in ? all.sid(r, p) : 0);
                    EXPECT_EQ(mine.gid(r, i), in ? all.gid(r, p) : 0);
                    EXPECT_EQ(mine.xs(r, i), in ? all.xs(r, p) : 0.0f);
                    EXPECT_EQ(mine.zg(r, i), in ? all.zg(r, p) : 0.0f);
                    EXPECT_EQ(mine.t(r, i), in ? all.t(r, p) : 0.0f);
                }
            }
            EXPECT_EQ(mine.ngmax, mx);
            EXPECT_EQ(mine.ng_total, sum);
            if (n == 0) {
                EXPECT_EQ(mine.ngmax, INT_MIN);
                EXPECT_EQ(mine.ng_total, 0);
            }

            // Count every trace (receiver ids 1..total) over all processes.
            kstr::Array1<i4> mine_hits, hits;
            mine_hits.allocate(total);
            hits.allocate(total);
            for (i4 i = 1; i <= n; ++i)
                for (i4 r = 1; r <= mine.ng(i); ++r) {
                    const i4 k = mine.gid(r, i);
                    ASSERT_GE(k, 1);
                    ASSERT_LE(k, total);
                    ++mine_hits(k);
                }
            mpi::mpi_allsum_i4_1d(mine_hits, hits, total);
            for (i4 k = 1; k <= total; ++k) EXPECT_EQ(hits(k), 1) << "trace " << k;
        }
        rank0_removes(txt);
    }
}

TEST(CollectiveGeometry, GatherIndexFile) {
    coord2d idx = mpi::rank == 0 ? coord2d{} : older_record();
    read_gen_coordfile_all_mpi(mpi::rank == 0 ? fixture("index.txt") : "absent", "ASCII", idx);
    ASSERT_EQ(idx.npro, 3);
    EXPECT_EQ(idx.proid(2), 12);
    EXPECT_EQ(idx.ng(2), 5);
    EXPECT_EQ(idx.ngmax, 30);
    EXPECT_EQ(idx.ng_total, 36);
    EXPECT_FALSE(idx.sid.allocated());
    EXPECT_FALSE(idx.xs.allocated());
}

TEST(CollectiveTopography, PresentOnRankZeroOnlyAndAbsent) {
    const struct {
        std::string file;
        std::vector<i4> rows;
    } cases[] = {
        {fixture("topo2d.bin"), {6, 6, 7, 6, 5}},  // dx 10, npml 5: depths 0, 9.99, 10, -5, -10
        {shared_path("no_topo.bin"), {8, 8, 8, 8, 8}},  // flat at z0 = 25
    };
    for (const auto& c : cases) {
        fd2d fd;
        fd.itopo.allocate(5);
        fd.itopo.fill(-1);
        read_topofile_mpi(mpi::rank == 0 ? c.file : c.file + ".absent", 5, 5, 10.0f, 25.0f, fd);
        for (i4 i = 1; i <= 5; ++i) EXPECT_EQ(fd.itopo(i), c.rows[i - 1]) << c.file << " column " << i;
    }
}

// Run by itself (see the .cmake file): rank 0 finds no gather in the empty
// file (in the working directory) that the others wait for, and the whole job
// must end with a message naming it.
TEST(CollectiveGeometry, DISABLED_EmptyFileEndsEveryRank) {
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    const std::string empty = "kstr_acqmpi_empty_coords.bin";
    rank0_writes(empty, "");
    coord2d all = older_record();
    read_gen_coordfile_mpi(empty, "BINARY", all);
    ADD_FAILURE() << "the run went on after an empty file";
}

// Run by itself (see the .cmake file): rank 0 cannot open the file that the
// others wait for, and the whole job must end with a message naming it.
TEST(CollectiveGeometry, DISABLED_MissingFileEndsEveryRank) {
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    coord2d all;
    read_gen_coordfile_mpi(::testing::TempDir() + "kstr_acqmpi_missing_coords.txt", "ASCII", all);
    ADD_FAILURE() << "the run went on after a missing file";
}
