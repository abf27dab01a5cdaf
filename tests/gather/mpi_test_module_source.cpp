// Source-wavelet file: rank 0 reads, every rank ends with the same samples,
// zeros beyond the samples read; files written by the binary writer round-trip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_source.hpp"

namespace mpi = module_kstr_mpi;
using kstr::Array1;
using kstr::i4;
using kstr::r4;

namespace {

std::string shared_path(const std::string& tag) {
    i4 id = static_cast<i4>(::getpid());
    mpi::mpi_bcast_i4_1i(id);
    return ::testing::TempDir() + "kstr_srcmpi_" + std::to_string(id) + "_" + tag;
}

// Only rank 0 may touch the file: the others are given a name that does not exist.
std::string rank0_only(const std::string& p) { return mpi::rank == 0 ? p : p + ".not_here"; }

void write_samples(const std::string& p, const std::vector<r4>& v) {
    if (mpi::rank == 0) {
        Array1<r4> a;
        a.allocate(static_cast<i4>(v.size()));
        for (std::size_t k = 0; k < v.size(); ++k) a(static_cast<i4>(k) + 1) = v[k];
        module_io::write_binfile_r4_1d(p, a, static_cast<i4>(v.size()));
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

TEST(ReadSourcefile, EveryRankGetsRankZeroSamples) {
    const std::string p = shared_path("w.bin");
    const std::vector<r4> file = {0.5f, -0.25f, 1.0e-30f, -3.0f, 7.0f, 8.0f, 9.0f};
    write_samples(p, file);
    struct Case { i4 nw, len; };  // samples requested, vector length
    const std::vector<Case> cases = {{4, 6}, {7, 7}, {10, 3}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nw=" << c.nw << " length=" << c.len << " rank=" << mpi::rank);
        Array1<r4> w;
        w.allocate(c.len);
        w.fill(100.0f + static_cast<r4>(mpi::rank));  // stale values differ per rank
        // Trailing blanks of the name are not part of it.
        module_source::read_sourcefile_mpi(rank0_only(p) + "   ", w, c.nw);
        const i4 read = std::min(c.nw, c.len);
        for (i4 k = 1; k <= c.len; ++k) EXPECT_EQ(w(k), k <= read ? file[k - 1] : 0.0f) << "sample " << k;
    }
    if (mpi::rank == 0) std::remove(p.c_str());
}

TEST(ReadSourcefile, RickerRoundTrip) {
    // Every rank computes the same wavelet; rank 0's file reads back bit for bit.
    module_datatype::source src;
    src.NW = 120;
    src.FREQ = 20.0f;
    src.DTW = 0.001f;
    src.wavelet.allocate(src.NW);
    module_source::ricker(src);
    const std::string p = shared_path("ricker.bin");
    if (mpi::rank == 0) module_io::write_binfile_r4_1d(p, src.wavelet, src.NW);
    MPI_Barrier(MPI_COMM_WORLD);
    Array1<r4> w;
    w.allocate(src.NW);
    module_source::read_sourcefile_mpi(rank0_only(p), w, src.NW);
    for (i4 k = 1; k <= src.NW; ++k) ASSERT_EQ(w(k), src.wavelet(k)) << k;
    if (mpi::rank == 0) std::remove(p.c_str());
}

TEST(ReadSourcefile, NoSamplesRequestedIsRefusedOnEveryRank) {
    Array1<r4> w, empty;
    w.allocate(4);
    empty.allocate(0);
    EXPECT_THROW(module_source::read_sourcefile_mpi("never_opened.bin", w, 0), kstr::fatal_error);
    EXPECT_THROW(module_source::read_sourcefile_mpi("never_opened.bin", w, -1), kstr::fatal_error);
    EXPECT_THROW(module_source::read_sourcefile_mpi("never_opened.bin", empty, 4), kstr::fatal_error);
    MPI_Barrier(MPI_COMM_WORLD);
}

// Run alone by separate registrations: rank 0 cannot read the file while the
// others wait in the broadcast; the whole job must end, naming the file.
TEST(ReadSourcefile, DISABLED_MissingFileEndsEveryRank) {
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    Array1<r4> w;
    w.allocate(5);
    module_source::read_sourcefile_mpi(::testing::TempDir() + "kstr_srcmpi_missing.bin", w, 5);
    ADD_FAILURE() << "the run went on after a missing file";
}

// Run by themselves (see the .cmake file): the wavelet file that rank 0 is
// to read is not a regular file (an endless device, the working directory):
// the whole job ends naming it, with no rank left waiting in the broadcast.
TEST(ReadSourcefile, DISABLED_DeviceEndsEveryRank) {
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    Array1<r4> w;
    w.allocate(5);
    module_source::read_sourcefile_mpi("/dev/zero", w, 5);
    ADD_FAILURE() << "the run went on after a device";
}

TEST(ReadSourcefile, DISABLED_DirectoryEndsEveryRank) {
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    Array1<r4> w;
    w.allocate(5);
    module_source::read_sourcefile_mpi(".", w, 5);
    ADD_FAILURE() << "the run went on after a directory";
}

TEST(ReadSourcefile, DISABLED_ShortFileEndsEveryRank) {
    const std::string p = shared_path("short.bin");
    write_samples(p, {1.0f, 2.0f, 3.0f});
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    Array1<r4> w;
    w.allocate(5);
    module_source::read_sourcefile_mpi(p, w, 5);
    ADD_FAILURE() << "the run went on after a short file";
}
