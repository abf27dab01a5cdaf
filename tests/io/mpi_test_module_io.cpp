// Readers in which rank 0 reads and every process receives: every rank ends
// with rank 0's array, bit for bit, whatever it held before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "module_io.hpp"
#include "module_kstr_mpi.hpp"

using namespace module_io;
using kstr::Array;
namespace mpi = module_kstr_mpi;

namespace {

// A name shared by all ranks (rank 0's process id makes it unique to the run).
std::string shared_path(const std::string& tag) {
    // Process ids differ between ranks, so the broadcast overwrites id with rank 0's value before
    // the name is built. It is a collective call: a rank that skips shared_path leaves the others
    // out of step.
    i4 id = static_cast<i4>(::getpid());
    mpi::mpi_bcast_i4_1i(id);
    return ::testing::TempDir() + "kstr_iompi_" + std::to_string(id) + "_" + tag;
}

// A name that only rank 0 can open: the others get one that does not exist.
std::string rank0_only(const std::string& p) { return mpi::rank == 0 ? p : p + ".not_here"; }

// Values that expose a lossy transfer. The integer limits catch narrowing, while NaN, the
// infinities, negative zero and the smallest denormal catch any step that goes through arithmetic
// or text instead of copying bits.
template <class T>
std::vector<T> specials() {
    if constexpr (std::is_integral_v<T>)
        return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(-1), T(0), T(3)};
    else
        return {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::denorm_min(), T(0.1)};
}

// Takes the first R entries of full as extents, so R = 2 gives 4 x 3 and R = 3 gives 4 x 3 x 2. R
// must not exceed 4, and the lower bounds are 1.
template <class T, int R>
Array<T, R> shaped(T fill) {
    std::array<i8, R> ext{}, lb{};
    constexpr i8 full[4] = {4, 3, 2, 2};
    for (int k = 0; k < R; ++k) { ext[k] = full[k]; lb[k] = 1; }
    Array<T, R> a;
    a.allocate_bounds(lb, ext);
    a.fill(fill);
    return a;
}

// Even positions cycle through the special values and odd ones hold 5 * i - 17, which ties a value
// to its place. Position 0 gets sp[0], 1 gets -12, 2 gets sp[1], 3 gets -2. With R = 1 there are
// four elements, so just the first two specials appear; from R = 2 on, the six even positions
// among twelve cover the whole list.
template <class T, int R>
Array<T, R> sample() {
    Array<T, R> a = shaped<T, R>(T(0));
    const auto sp = specials<T>();
    for (i8 i = 0; i < a.size(); ++i) a.data()[i] = (i % 2 == 0) ? sp[(i / 2) % sp.size()] : T(5 * i - 17);
    return a;
}

// Returns the extents as i4 in a std::array, which std::apply can unpack into the separate
// dimension arguments of the readers and writers.
template <int R>
std::array<i4, R> extents_of(const std::array<i8, R>& e) {
    std::array<i4, R> n{};
    for (int k = 0; k < R; ++k) n[k] = static_cast<i4>(e[k]);
    return n;
}

// Rank 0 writes the sample; every rank starts from junk of its own.
template <class T, int R, class W, class Rd>
void every_rank_gets_rank0s_array(W write, Rd read) {
    const std::string p = shared_path("bin");
    // The sample depends on T and R alone, so each rank can build the expected array locally and
    // compare without further communication.
    const Array<T, R> want = sample<T, R>();
    const auto n = extents_of<R>(want.extents());
    if (mpi::rank == 0) std::apply([&](auto... e) { write(p, want, e...); }, n);
    // The junk is 11 on rank 0, 12 on rank 1 and so on, so a rank whose array was left untouched
    // fails the comparison.
    Array<T, R> a = shaped<T, R>(T(11 + mpi::rank));
    // This call is made on every rank, since the data reaches the others by broadcast. Their file
    // name does not exist, so a reader that opened the file on each rank would fail here.
    std::apply([&](auto... e) { read(rank0_only(p), a, e...); }, n);
    // Bytes are compared because NaN is unequal to itself and -0.0 equals 0.0, so == would reject
    // a good copy and accept a lost sign.
    EXPECT_EQ(std::memcmp(a.data(), want.data(), sizeof(T) * want.size()), 0) << "rank " << mpi::rank;
    if (mpi::rank == 0) std::remove(p.c_str());
}

}  // namespace

TEST(RankZeroReaders, BinaryEveryTypeAndRank) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"i2_1d", [] { every_rank_gets_rank0s_array<i2, 1>(write_binfile_i2_1d, read_binfile_mpi_i2_1d); }},
        {"i2_2d", [] { every_rank_gets_rank0s_array<i2, 2>(write_binfile_i2_2d, read_binfile_mpi_i2_2d); }},
        {"i2_3d", [] { every_rank_gets_rank0s_array<i2, 3>(write_binfile_i2_3d, read_binfile_mpi_i2_3d); }},
        {"i2_4d", [] { every_rank_gets_rank0s_array<i2, 4>(write_binfile_i2_4d, read_binfile_mpi_i2_4d); }},
        {"i4_1d", [] { every_rank_gets_rank0s_array<i4, 1>(write_binfile_i4_1d, read_binfile_mpi_i4_1d); }},
        {"i4_2d", [] { every_rank_gets_rank0s_array<i4, 2>(write_binfile_i4_2d, read_binfile_mpi_i4_2d); }},
        {"i4_3d", [] { every_rank_gets_rank0s_array<i4, 3>(write_binfile_i4_3d, read_binfile_mpi_i4_3d); }},
        {"i4_4d", [] { every_rank_gets_rank0s_array<i4, 4>(write_binfile_i4_4d, read_binfile_mpi_i4_4d); }},
        {"r4_1d", [] { every_rank_gets_rank0s_array<r4, 1>(write_binfile_r4_1d, read_binfile_mpi_r4_1d); }},
        {"r4_2d", [] { every_rank_gets_rank0s_array<r4, 2>(write_binfile_r4_2d, read_binfile_mpi_r4_2d); }},
        {"r4_3d", [] { every_rank_gets_rank0s_array<r4, 3>(write_binfile_r4_3d, read_binfile_mpi_r4_3d); }},
        {"r4_4d", [] { every_rank_gets_rank0s_array<r4, 4>(write_binfile_r4_4d, read_binfile_mpi_r4_4d); }},
        {"r8_1d", [] { every_rank_gets_rank0s_array<r8, 1>(write_binfile_r8_1d, read_binfile_mpi_r8_1d); }},
        {"r8_2d", [] { every_rank_gets_rank0s_array<r8, 2>(write_binfile_r8_2d, read_binfile_mpi_r8_2d); }},
        {"r8_3d", [] { every_rank_gets_rank0s_array<r8, 3>(write_binfile_r8_3d, read_binfile_mpi_r8_3d); }},
        {"r8_4d", [] { every_rank_gets_rank0s_array<r8, 4>(write_binfile_r8_4d, read_binfile_mpi_r8_4d); }},
    };
    // The ranks walk the table in the same order, which keeps their collective calls paired; the
    // trace label tells which reader failed.
    for (const auto& [label, run] : cases) {
        SCOPED_TRACE(label);
        run();
    }
}

TEST(RankZeroReaders, ShortFileTailAndStridedDestination) {
    const std::string p = shared_path("short");
    // Two floats in the file, four in the array: rank 0's tail is sent too.
    if (mpi::rank == 0) {
        Array<r4, 1> two;
        two.allocate(2);
        two(1) = 1.5f;
        two(2) = -2.5f;
        write_binfile_r4_1d(p, two, 2);
    }
    Array<r4, 2> a;
    a.allocate(2, 2);
    a.fill(mpi::rank == 0 ? 9.0f : -100.0f * mpi::rank);
    // The temporary string lives until the end of the full expression, so the string_view on it
    // stays valid during the call.
    read_binfile_mpi_r4_2d(kstr::str100(std::string_view(rank0_only(p))), a, 2, 2);
    EXPECT_EQ(a(1, 1), 1.5f);
    EXPECT_EQ(a(2, 1), -2.5f);
    // Storage runs down the columns, so the two values in the file fill column 1, and column 2
    // keeps what rank 0 had. Rank 1 held -100 here and must now see 9 as well.
    EXPECT_EQ(a(1, 2), 9.0f);
    EXPECT_EQ(a(2, 2), 9.0f);

    // Into every second column of a larger grid: the other columns keep each
    // rank's own values.
    Array<r4, 2> g;
    g.allocate(2, 4);
    g.fill(static_cast<r4>(mpi::rank));
    // Rows 1 to 2 and columns 1 to 4 in steps of 2 make a 2 x 2 view of columns 1 and 3, whose
    // elements are not contiguous in g.
    read_binfile_mpi_r4_2d(rank0_only(p), g.view().section({{{1, 2}, {1, 4, 2}}}), 2, 2);
    EXPECT_EQ(g(1, 1), 1.5f);
    EXPECT_EQ(g(2, 1), -2.5f);
    EXPECT_EQ(g(1, 3), 0.0f);  // rank 0's value before the call
    EXPECT_EQ(g(1, 2), static_cast<r4>(mpi::rank));
    EXPECT_EQ(g(2, 4), static_cast<r4>(mpi::rank));
    if (mpi::rank == 0) std::remove(p.c_str());
}

TEST(RankZeroReaders, TextEveryTypeAndRank) {
    const std::string p = shared_path("txt");
    struct Case {
        const char* label;
        std::function<void()> run;
    };
    // Writes four values on rank 0 and reads them back on each rank. With v0 = -7 they are -10,
    // -17, -24 and -31. All are finite, so == is enough, but the text must carry enough digits to
    // restore them exactly.
    auto check1 = [&](auto w, auto rd, auto v0) {
        using T = decltype(v0);
        Array<T, 1> want;
        want.allocate(4);
        for (int i = 1; i <= 4; ++i) want(i) = static_cast<T>(v0 * i - 3);
        if (mpi::rank == 0) w(p, want, 4);
        Array<T, 1> a;
        a.allocate(4);
        a.fill(static_cast<T>(77 + mpi::rank));
        rd(rank0_only(p), a, 4);
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(a(i), want(i)) << "rank " << mpi::rank;
    };
    // The two-dimensional counterpart fills by storage position. With v0 = 1.0e-7f the six values
    // lie within a millionth of -3, only a few float steps apart, so a text form with too few
    // digits would merge them.
    auto check2 = [&](auto w, auto rd, auto v0) {
        using T = decltype(v0);
        Array<T, 2> want;
        want.allocate(3, 2);
        for (i8 i = 0; i < 6; ++i) want.data()[i] = static_cast<T>(v0 * (i + 1) - 3);
        if (mpi::rank == 0) w(p, want, 3, 2);
        Array<T, 2> a;
        a.allocate(3, 2);
        a.fill(static_cast<T>(77 + mpi::rank));
        rd(rank0_only(p), a, 3, 2);
        for (i8 i = 0; i < 6; ++i) EXPECT_EQ(a.data()[i], want.data()[i]) << "rank " << mpi::rank;
    };
    const std::vector<Case> cases = {
        {"i4_1d", [&] { check1(write_asciifile_i4_1d, read_asciifile_mpi_i4_1d, i4(-7)); }},
        {"r4_1d", [&] { check1(write_asciifile_r4_1d, read_asciifile_mpi_r4_1d, r4(0.3f)); }},
        {"r8_1d", [&] { check1(write_asciifile_r8_1d, read_asciifile_mpi_r8_1d, r8(0.3)); }},
        {"i4_2d", [&] { check2(write_asciifile_i4_2d, read_asciifile_mpi_i4_2d, i4(1000)); }},
        {"r4_2d", [&] { check2(write_asciifile_r4_2d, read_asciifile_mpi_r4_2d, r4(1.0e-7f)); }},
        {"r8_2d", [&] { check2(write_asciifile_r8_2d, read_asciifile_mpi_r8_2d, r8(1.0e300)); }},
    };
    // The cases share one path, and rank 0 overwrites the file each time. No barrier is needed,
    // because the other ranks are given a name that does not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.run();
    }
    if (mpi::rank == 0) std::remove(p.c_str());
}

// Run alone by a separate registration: rank 0 cannot open the file while the
// others wait in the broadcast; the whole job must end, naming the file.
TEST(RankZeroReaders, DISABLED_MissingFileEndsEveryRank) {
    // The handler has to bring down the whole job: ending rank 0 alone would leave the others
    // waiting in the broadcast.
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    Array<r4, 2> a;
    a.allocate(3, 3);
    read_binfile_mpi_r4_2d(::testing::TempDir() + "kstr_iompi_missing_model.bin", a, 3, 3);
    // Reached only if the read returns, which is itself the failure.
    ADD_FAILURE() << "the run went on after a missing file";
}
