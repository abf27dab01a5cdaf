// Per-process whole-file reads through MPI-IO: each rank reads its own file
// (and all ranks the same file) with no other process taking part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "module_io.hpp"
#include "module_kstr_io.hpp"
#include "module_kstr_mpi.hpp"
#include "test_support.hpp"

using namespace module_kstr_io;
using kstr::Array;
namespace mpi = module_kstr_mpi;
namespace io = module_io;

namespace {

// The id is broadcast on the first call and cached afterwards. That first call must therefore be
// made by all ranks together, while later calls are local and may come from any one of them.
std::string run_id() {
    static std::string id;
    if (id.empty()) {
        i4 pid = static_cast<i4>(::getpid());
        mpi::mpi_bcast_i4_1i(pid);
        id = std::to_string(pid);
    }
    return id;
}

// Shared by all ranks, or this rank's own.
std::string shared_path(const std::string& tag) { return ::testing::TempDir() + "kstr_self_" + run_id() + "_" + tag; }
// The suffix keeps ranks from overwriting each other's files. It also makes own_path("plain") on
// rank 0 the same name as shared_path("plain_r0"), which reads_back relies on.
std::string own_path(const std::string& tag) { return shared_path(tag) + "_r" + std::to_string(mpi::rank); }

// Replaces the file with exactly n raw bytes. The stream closes on return, so the contents are
// written out before a reader opens the file.
void put_bytes(const std::string& path, const void* p, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
}

using kstr_test::expect_fatal_naming;

// Uses the first R of the extents 5, 3, 2, 2, so R = 3 gives 30 elements; R must not exceed 4.
template <class T, int R>
Array<T, R> shaped(T fill) {
    std::array<i8, R> ext{}, lb{};
    constexpr i8 full[4] = {5, 3, 2, 2};
    for (int k = 0; k < R; ++k) { ext[k] = full[k]; lb[k] = 1; }
    Array<T, R> a;
    a.allocate_bounds(lb, ext);
    a.fill(fill);
    return a;
}

// Distinct per rank, with the bit patterns a conversion would lose.
template <class T, int R>
Array<T, R> sample(int salt) {
    // The salt shifts the ordinary values by 100 per rank: element 3 is -11 for salt 0 and 89 for
    // salt 1. Reading another rank's file by mistake therefore shows up. The first two or three
    // elements are then replaced by special values, which are the same for each salt.
    Array<T, R> a = shaped<T, R>(T(0));
    for (i8 i = 0; i < a.size(); ++i) a.data()[i] = T(3 * i - 20 + 100 * salt);
    if constexpr (std::is_integral_v<T>) {
        a.data()[0] = std::numeric_limits<T>::min();
        a.data()[1] = std::numeric_limits<T>::max();
    } else {
        a.data()[0] = std::numeric_limits<T>::quiet_NaN();
        a.data()[1] = -std::numeric_limits<T>::infinity();
        a.data()[2] = T(-0.0);
    }
    return a;
}

// Narrows the extents to i4 and returns them in a form std::apply can spread into separate
// arguments.
template <int R>
std::array<i4, R> extents_of(const std::array<i8, R>& e) {
    std::array<i4, R> n{};
    for (int k = 0; k < R; ++k) n[k] = static_cast<i4>(e[k]);
    return n;
}

// Each rank writes its own file with the POSIX writer, reads it through
// MPI-IO, then reads rank 0's file as well; a longer file gives its leading part.
template <class T, int R, class W, class Rd>
void reads_back(W write, Rd read) {
    const Array<T, R> mine = sample<T, R>(mpi::rank);
    const auto n = extents_of<R>(mine.extents());
    const std::string p = own_path("plain");
    std::apply([&](auto... e) { write(p, mine, e...); }, n);
    // A few elements of trailing garbage, which must be ignored.
    {
        // Four bytes are two i2, one i4 or r4, or half an r8, so the file length need not be a
        // multiple of the element size. The inner scope closes the stream, which flushes the bytes
        // before the read below.
        std::ofstream out(p, std::ios::binary | std::ios::app);
        out << "tail";
    }
    Array<T, R> a = shaped<T, R>(T(7));
    std::apply([&](auto... e) { read(p, a, e...); }, n);
    // A byte comparison is needed because the floating-point samples contain NaN and -0.0.
    EXPECT_EQ(std::memcmp(a.data(), mine.data(), sizeof(T) * mine.size()), 0) << "rank " << mpi::rank;
    // Rank 0 must have finished writing its file before the others open it. The reads involve no
    // other process, so nothing else orders the ranks.
    MPI_Barrier(MPI_COMM_WORLD);
    // Salt 0 rebuilds what rank 0 wrote, so the expected data needs no message.
    const Array<T, R> zero = sample<T, R>(0);
    std::apply([&](auto... e) { read(shared_path("plain_r0"), a, e...); }, n);
    EXPECT_EQ(std::memcmp(a.data(), zero.data(), sizeof(T) * zero.size()), 0) << "rank " << mpi::rank;
    // Without this second wait rank 0 could delete its file, or rewrite it in the next case, while
    // another rank is still reading it.
    MPI_Barrier(MPI_COMM_WORLD);
    std::remove(p.c_str());
}

}  // namespace

TEST(SelfRead, PlainEveryTypeAndRank) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"i2_1d", [] { reads_back<i2, 1>(io::write_binfile_i2_1d, mpi_readself_i2_1d_1i); }},
        {"i2_2d", [] { reads_back<i2, 2>(io::write_binfile_i2_2d, mpi_readself_i2_2d_1i); }},
        {"i2_3d", [] { reads_back<i2, 3>(io::write_binfile_i2_3d, mpi_readself_i2_3d_1i); }},
        {"i2_4d", [] { reads_back<i2, 4>(io::write_binfile_i2_4d, mpi_readself_i2_4d_1i); }},
        {"i4_1d", [] { reads_back<i4, 1>(io::write_binfile_i4_1d, mpi_readself_i4_1d_1i); }},
        {"i4_2d", [] { reads_back<i4, 2>(io::write_binfile_i4_2d, mpi_readself_i4_2d_1i); }},
        {"i4_3d", [] { reads_back<i4, 3>(io::write_binfile_i4_3d, mpi_readself_i4_3d_1i); }},
        {"i4_4d", [] { reads_back<i4, 4>(io::write_binfile_i4_4d, mpi_readself_i4_4d_1i); }},
        {"r4_1d", [] { reads_back<r4, 1>(io::write_binfile_r4_1d, mpi_readself_r4_1d_1r); }},
        {"r4_2d", [] { reads_back<r4, 2>(io::write_binfile_r4_2d, mpi_readself_r4_2d_1r); }},
        {"r4_3d", [] { reads_back<r4, 3>(io::write_binfile_r4_3d, mpi_readself_r4_3d_1r); }},
        {"r4_4d", [] { reads_back<r4, 4>(io::write_binfile_r4_4d, mpi_readself_r4_4d_1r); }},
        {"r8_1d", [] { reads_back<r8, 1>(io::write_binfile_r8_1d, mpi_readself_r8_1d_1r); }},
        {"r8_2d", [] { reads_back<r8, 2>(io::write_binfile_r8_2d, mpi_readself_r8_2d_1r); }},
        {"r8_3d", [] { reads_back<r8, 3>(io::write_binfile_r8_3d, mpi_readself_r8_3d_1r); }},
        {"r8_4d", [] { reads_back<r8, 4>(io::write_binfile_r8_4d, mpi_readself_r8_4d_1r); }},
        // One MPI read per 7 elements: the chunks must continue one another.
        {"r8_3d in 7-element reads", [] {
             // The chunk size is shared state, so it is saved and put back for the tests that
             // follow. The 30 elements then take reads of 7, 7, 7, 7 and 2, which covers both a
             // change of offset between chunks and a short last one.
             const i8 old = detail::read_chunk_elements;
             detail::read_chunk_elements = 7;
             reads_back<r8, 3>(io::write_binfile_r8_3d, mpi_readself_r8_3d_1r);
             detail::read_chunk_elements = old;
         }},
    };
    // The order must be the same on all ranks, because each case passes two barriers and uses the
    // same file names.
    for (const auto& [label, run] : cases) {
        SCOPED_TRACE(label);
        run();
    }
}

TEST(SelfRead, StridedDestination) {
    // Every second column of a 5 x 6 grid; the others stay as they were.
    const Array<r4, 2> mine = sample<r4, 2>(mpi::rank);
    const std::string p = own_path("strided");
    io::write_binfile_r4_2d(p, mine, 5, 3);
    Array<r4, 2> g;
    g.allocate(5, 6);
    g.fill(-1.0f);
    // Columns 2 to 6 in steps of 2 form a 5 x 3 view, so column j of the file lands in column 2 *
    // j of g.
    mpi_readself_r4_2d_1r(p, g.view().section({{{1, 5}, {2, 6, 2}}}), 5, 3);
    bool ok = true;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 5; ++i) {
            // The first element is NaN, so the 4 bytes of each value are compared instead of using
            // ==.
            ok = ok && std::memcmp(&g(i, 2 * j), &mine(i, j), 4) == 0;
            // The odd columns 1, 3 and 5 lie outside the section and must still hold the fill
            // value.
            ok = ok && g(i, 2 * j - 1) == -1.0f;
        }
    EXPECT_TRUE(ok) << "rank " << mpi::rank;
    std::remove(p.c_str());
}

TEST(SelfRead, ScaledConversion) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    struct Case {
        i2 stored;
        r4 c;
        r4 want;
    };
    // The wanted value is the stored one divided by 10 to the power c: 1234 with c = 2 gives
    // 12.34, with c = -1 gives 12340, and 7 with c = 0.5 gives 7 / 3.1623 = 2.2135944. A c of 0 or
    // -0 leaves the number as it is, and a NaN c yields NaN.
    const std::vector<Case> cases = {
        {1234, 2.0f, 12.34f},       {1234, 0.0f, 1234.0f}, {1234, -1.0f, 12340.0f},
        {-32768, 0.0f, -32768.0f},  {7, 0.5f, 2.2135944f}, {-5, -0.0f, -5.0f},
        {1234, nan, nan},
    };
    const std::string p = own_path("scaled");
    for (const auto& c : cases) {
        SCOPED_TRACE("stored " + std::to_string(c.stored) + " c " + std::to_string(c.c));
        // The zero between two equal values shows that each element is converted in its own place
        // and that zero stays zero.
        const i2 v[3] = {c.stored, 0, c.stored};
        put_bytes(p, v, sizeof v);
        Array<r4, 3> a;
        a.allocate(1, 3, 1);
        mpi_readself_dfor_i2tor4_3d_1r(p, a, 1, 3, 1, c.c);
        // NaN compares unequal to everything, itself included, so this case needs isnan.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(a(1, 1, 1)) && std::isnan(a(1, 3, 1)));
        } else {
            EXPECT_EQ(a(1, 1, 1), c.want);
            EXPECT_EQ(a(1, 3, 1), c.want);
            EXPECT_EQ(a(1, 2, 1), 0.0f);
        }
    }
    // The MPI-IO reader and the plain reader agree on a file of the scaled writer.
    Array<r4, 2> src = sample<r4, 2>(mpi::rank);
    // Overwrites the sample, including its NaN and infinity, with small finite values; on rank 0
    // they run from -2 to 3.18.
    for (i8 i = 0; i < src.size(); ++i) src.data()[i] = 0.37f * static_cast<r4>(i) - 2.0f + mpi::rank;
    const std::vector<r4> coefs = {2.0f, -1.0f, 0.5f};
    for (const r4 c : coefs) {
        io::write_binfile_dfor_r4toi2_2d(p, src, 5, 3, c);
        Array<r4, 2> viampi, plain;
        viampi.allocate(5, 3);
        plain.allocate(5, 3);
        mpi_readself_dfor_i2tor4_2d_1r(p, viampi, 5, 3, c);
        io::read_binfile_dfor_i2tor4_2d(p, plain, 5, 3, c);
        // The two readers are compared with each other and not with src, because storing as 16-bit
        // integers rounds the values. The count is 15 elements of 4 bytes.
        EXPECT_EQ(std::memcmp(viampi.data(), plain.data(), 4 * 15), 0) << "c " << c;
    }
    std::remove(p.c_str());
}

TEST(SelfRead, FailuresEndTheRunNamingTheFile) {
    const std::string p = own_path("short");
    const std::string missing = own_path("missing");
    const r4 three[3] = {1.0f, 2.0f, 3.0f};
    // Twelve bytes are too few for the 2 x 2 r4 table, which needs 16.
    put_bytes(p, three, sizeof three);
    Array<r4, 2> a;
    a.allocate(2, 2);
    Array<r4, 1> v;
    v.allocate(4);
    Array<r4, 1> w;  // seven 16-bit values need 14 bytes, the file holds 12
    w.allocate(7);
    struct Case {
        const char* label;
        std::string name;
        std::function<void()> call;
    };
    // With extents -1 and -1 the product is 1, which would fit both file and array, so the extents
    // have to be checked one by one. A missing file is fatal even when an extent is 0 and there is
    // nothing to read.
    const std::vector<Case> cases = {
        {"file shorter than the table", p, [&] { mpi_readself_r4_2d_1r(p, a, 2, 2); }},
        {"scaled file shorter than the table", p, [&] { mpi_readself_dfor_i2tor4_1d_1r(p, w, 7, 1.0f); }},
        {"missing file", missing, [&] { mpi_readself_r4_2d_1r(missing, a, 2, 2); }},
        {"missing file, extent 0", missing, [&] { mpi_readself_r4_2d_1r(missing, a, 0, 2); }},
        {"missing scaled file", missing, [&] { mpi_readself_dfor_i2tor4_2d_1r(missing, a, 2, 2, 0.0f); }},
        {"negative extents", p, [&] { mpi_readself_r4_2d_1r(p, a, -1, -1); }},
        {"extents beyond the array", p, [&] { mpi_readself_r4_1d_1r(p, v, 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_fatal_naming(c.call, c.name, c.label);
    }
    // Extent 0 on an existing file reads nothing and is no error.
    a.fill(4.0f);
    // The file exists here, unlike in the extent 0 case above, so the call returns and leaves the
    // fill value in place.
    mpi_readself_r4_2d_1r(p, a, 2, 0);
    EXPECT_EQ(a(1, 1), 4.0f);
    std::remove(p.c_str());
}

namespace {

// Every rank reads for itself: a directory, a FIFO without a writer and an
// endless device are refused naming the file and what it is, before MPI-IO
// opens them (a FIFO would hold the open, /dev/zero never end).
TEST(SelfRead, OnlyRegularFilesAreRead) {
    // The names are per rank because mkdir and mkfifo fail if the name already exists.
    const std::string dir = own_path("dir"), fifo = own_path("fifo");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::alarm(30);
    Array<r4, 2> a;
    a.allocate(2, 2);
    const std::pair<std::string, const char*> kinds[] = {
        {dir, "(it is a directory)"}, {fifo, "(it is a FIFO)"}, {"/dev/zero", "(it is a character device)"}};
    // The alarm stays armed through the loop: if a reader did block on the FIFO or run on through
    // the device, SIGALRM would end the process after 30 seconds instead of hanging the job.
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        const std::string says = std::string("is not a regular file ") + kind;
        // The name and the description are looked for in separate calls, so the message may place
        // them freely. Three kinds, two parts and two readers make twelve refused reads.
        for (const std::string& part : {name, says}) {
            expect_fatal_naming([&] { mpi_readself_r4_2d_1r(name, a, 2, 2); }, part);
            expect_fatal_naming([&] { mpi_readself_dfor_i2tor4_2d_1r(name, a, 2, 2, 1.0f); }, part);
        }
    }
    ::alarm(0);
    std::remove(fifo.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
