// Array files: bytes on disk, round trips, short and long files, refusals,
// scaled 16-bit conversion and text arrays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "module_io.hpp"
#include "test_support.hpp"

using namespace module_io;
using kstr::Array;

namespace {

// Each path combines the running test's suite and name with the tag, so two tests cannot collide,
// while the same tag used twice in one test gives the same file. Call it from inside a running
// test, because googletest has no current test info outside one and the pointer would be null.
std::string tmp_path(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "kstr_io_" + info->test_suite_name() + "_" + info->name() + "_" + tag;
}

// A file that cannot be opened gives an empty vector, the same result as an empty file. Callers
// that must tell the two apart use exists() or assert the size first.
std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation drops any earlier content, and the stream closes on return, so the bytes are in the
// file before the code under test opens it.
void put_bytes(const std::string& path, const std::vector<unsigned char>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Binary mode passes line ends through untouched, which the carriage return case of the free-form
// text test depends on.
void put_text(const std::string& path, const std::string& s) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << s;
}

std::string file_text(const std::string& path) {
    auto b = file_bytes(path);
    return std::string(b.begin(), b.end());
}

// F_OK asks for mere existence, so directories, FIFOs and devices count as well as regular files.
// The checks on /dev/full and on the surviving FIFO depend on this.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

using kstr_test::expect_fatal_naming;

// Comparing memory rather than values lets a NaN match itself and tells -0.0 from 0.0. Operator ==
// would get both wrong for a bit-exact round trip.
template <class T>
bool same_bits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// The sizes are compared first, so memcmp cannot run past the shorter array. Overload resolution
// prefers this more specialised template for arrays, so the elements are compared and not the
// Array objects themselves.
template <class T, int R>
bool same_bits(const Array<T, R>& a, const Array<T, R>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
}

// Values that a careless conversion would change.
template <class T>
std::vector<T> specials() {
    // The branch is chosen at compile time, since numeric_limits has no meaningful NaN or infinity
    // for integers. The integer list has 6 entries and the real list 9, so callers must index
    // modulo size().
    if constexpr (std::is_integral_v<T>)
        return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(-1), T(0), T(1), T(-2)};
    else
        return {std::numeric_limits<T>::quiet_NaN(), -std::numeric_limits<T>::quiet_NaN(),
                std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(), T(-0.0),
                std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest(),
                T(0.1)};
}

// Builds an array with lower bounds 1 whose every third element, in storage order, is a special
// value and whose others are i * 7 - 40. Thus i = 0 takes sp[0], i = 1 gives -33, i = 2 gives -26
// and i = 3 takes sp[1]. The number of specials reached depends on the size: a 4 by 3 real array
// has 12 elements and takes the first four, both NaNs and both infinities.
template <class T, int R>
Array<T, R> sample(const std::array<i8, R>& ext) {
    Array<T, R> a;
    std::array<i8, R> lb;
    lb.fill(1);
    a.allocate_bounds(lb, ext);
    const auto sp = specials<T>();
    for (i8 i = 0; i < a.size(); ++i) a.data()[i] = (i % 3 == 0) ? sp[(i / 3) % sp.size()] : T(i * 7 - 40);
    return a;
}

// Takes the first R extents of {5, 3, 2, 2}, which gives 5, 15, 30 or 60 elements for ranks 1 to
// 4. The first three extents differ, so swapping the leading axes cannot go unnoticed by giving
// the same shape.
template <int R>
constexpr std::array<i8, R> shape() {
    std::array<i8, R> e{};
    constexpr i8 full[4] = {5, 3, 2, 2};
    for (int k = 0; k < R; ++k) e[k] = full[k];
    return e;
}

// Array bounds are i8 here, while the extents handed to the readers and writers are i4. The
// narrowing is harmless for the single-digit extents of shape().
template <int R>
std::array<i4, R> to_i4(const std::array<i8, R>& e) {
    std::array<i4, R> r{};
    for (int k = 0; k < R; ++k) r[k] = static_cast<i4>(e[k]);
    return r;
}

// Writes with extents and without, reads back plainly; every bit must survive.
template <class T, int R, class W, class Wo, class Rd>
void round_trip(W write, Wo write_wo, Rd read) {
    const auto ext = shape<R>();
    const auto n = to_i4<R>(ext);
    const Array<T, R> a = sample<T, R>(ext);
    const std::string p1 = tmp_path("a"), p2 = tmp_path("b");
    // std::apply spreads the array n into separate trailing arguments, so one template serves all
    // ranks: for R = 2 the call becomes write(p1, a, 5, 3).
    std::apply([&](auto... e) { write(p1, a, e...); }, n);
    write_wo(p2, a);
    // The file must hold the elements and nothing else, with no header, record marks or padding.
    // For r8 at rank 3 that is 8 * 30 = 240 bytes.
    EXPECT_EQ(file_bytes(p1).size(), sizeof(T) * a.size());
    EXPECT_EQ(file_bytes(p1), file_bytes(p2)) << "_wo_dim file differs";
    Array<T, R> b;
    std::array<i8, R> lb;
    lb.fill(1);
    b.allocate_bounds(lb, ext);
    std::apply([&](auto... e) { read(p1, b, e...); }, n);
    // A value comparison would fail here even on a perfect copy, because sample() puts a NaN first
    // in every real array.
    EXPECT_TRUE(same_bits(a, b));
    std::remove(p1.c_str());
    std::remove(p2.c_str());
}

}  // namespace

// Writer and reader are each held against bytes written by hand. A round trip alone would not show
// a mistake that both sides share, such as a swapped byte order or axis order. The expected bytes
// are little-endian.
TEST(BinaryFiles, GoldenBytes) {
    struct Case {
        const char* label;
        std::vector<unsigned char> bytes;
        std::function<void(const std::string&)> write;
        std::function<void(const std::string&)> read_check;
    };
    const std::vector<Case> cases = {
        {"i2 3x2, a(i,j)=i+3(j-1)",
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
         [](const std::string& p) {
             // The first index varies fastest in the file. With a(i,j) = i + 3(j-1), a(3,1) = 3 is
             // followed by a(1,2) = 4, so the file counts straight from 1 to 6.
             Array<i2, 2> a;
             a.allocate(3, 2);
             for (int j = 1; j <= 2; ++j) for (int i = 1; i <= 3; ++i) a(i, j) = static_cast<i2>(i + 3 * (j - 1));
             write_binfile_i2_2d(p, a, 3, 2);
         },
         [](const std::string& p) {
             Array<i2, 2> a;
             a.allocate(3, 2);
             read_binfile_i2_2d(p, a, 3, 2);
             EXPECT_EQ(a(1, 1), 1);
             EXPECT_EQ(a(3, 1), 3);
             EXPECT_EQ(a(1, 2), 4);
             EXPECT_EQ(a(3, 2), 6);
         }},
        {"i4 {1,-2}",
         {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff},
         [](const std::string& p) {
             // In two's complement -2 is 0xfffffffe, stored low byte first as fe ff ff ff.
             Array<i4, 1> a;
             a.allocate(2);
             a(1) = 1;
             a(2) = -2;
             write_binfile_i4_1d(p, a, 2);
         },
         [](const std::string& p) {
             Array<i4, 1> a;
             a.allocate(2);
             read_binfile_i4_1d(p, a, 2);
             EXPECT_EQ(a(1), 1);
             EXPECT_EQ(a(2), -2);
         }},
        {"r4 (1,-2; 0.5,-0) as 2x2",
         {0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0, 0x3f, 0, 0, 0, 0x80},
         [](const std::string& p) {
             // Column order puts a(2,1) = -2 second and a(1,2) = 0.5 third. The last element is a
             // negative zero, whose only set bit is the sign, hence the bytes 0, 0, 0, 0x80.
             Array<r4, 2> a;
             a.allocate(2, 2);
             a(1, 1) = 1.0f;
             a(2, 1) = -2.0f;
             a(1, 2) = 0.5f;
             a(2, 2) = -0.0f;
             write_binfile_r4_2d(p, a, 2, 2);
         },
         [](const std::string& p) {
             Array<r4, 2> a;
             a.allocate(2, 2);
             read_binfile_r4_2d(p, a, 2, 2);
             EXPECT_EQ(a(2, 1), -2.0f);
             EXPECT_EQ(a(1, 2), 0.5f);
             // -0.0f == 0.0f holds, so an equality check would also pass if the sign had been
             // lost.
             EXPECT_TRUE(std::signbit(a(2, 2)));
         }},
        {"r8 {1,-inf}",
         {0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0xf0, 0xff},
         [](const std::string& p) {
             Array<r8, 1> a;
             a.allocate(2);
             a(1) = 1.0;
             a(2) = -std::numeric_limits<r8>::infinity();
             write_binfile_r8_1d(p, a, 2);
         },
         [](const std::string& p) {
             Array<r8, 1> a;
             a.allocate(2);
             read_binfile_r8_1d(p, a, 2);
             EXPECT_EQ(a(1), 1.0);
             EXPECT_EQ(a(2), -std::numeric_limits<r8>::infinity());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string p = tmp_path("golden");
        c.write(p);
        // This check does not stop the case when it fails, so the reader below is still tested on
        // the right bytes.
        EXPECT_EQ(file_bytes(p), c.bytes);
        put_bytes(p, c.bytes);  // the reader sees the hand-written bytes
        c.read_check(p);
        std::remove(p.c_str());
    }
}

// Type and rank are spelled out in each row while the function types are deduced, so a row must
// name the writer, the writer without extents and the reader of its own type and rank.
TEST(BinaryFiles, RoundTripEveryTypeAndRank) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"i2_1d", [] { round_trip<i2, 1>(write_binfile_i2_1d, write_binfile_i2_1d_wo_dim, read_binfile_i2_1d); }},
        {"i2_2d", [] { round_trip<i2, 2>(write_binfile_i2_2d, write_binfile_i2_2d_wo_dim, read_binfile_i2_2d); }},
        {"i2_3d", [] { round_trip<i2, 3>(write_binfile_i2_3d, write_binfile_i2_3d_wo_dim, read_binfile_i2_3d); }},
        {"i2_4d", [] { round_trip<i2, 4>(write_binfile_i2_4d, write_binfile_i2_4d_wo_dim, read_binfile_i2_4d); }},
        {"i4_1d", [] { round_trip<i4, 1>(write_binfile_i4_1d, write_binfile_i4_1d_wo_dim, read_binfile_i4_1d); }},
        {"i4_2d", [] { round_trip<i4, 2>(write_binfile_i4_2d, write_binfile_i4_2d_wo_dim, read_binfile_i4_2d); }},
        {"i4_3d", [] { round_trip<i4, 3>(write_binfile_i4_3d, write_binfile_i4_3d_wo_dim, read_binfile_i4_3d); }},
        {"i4_4d", [] { round_trip<i4, 4>(write_binfile_i4_4d, write_binfile_i4_4d_wo_dim, read_binfile_i4_4d); }},
        {"r4_1d", [] { round_trip<r4, 1>(write_binfile_r4_1d, write_binfile_r4_1d_wo_dim, read_binfile_r4_1d); }},
        {"r4_2d", [] { round_trip<r4, 2>(write_binfile_r4_2d, write_binfile_r4_2d_wo_dim, read_binfile_r4_2d); }},
        {"r4_3d", [] { round_trip<r4, 3>(write_binfile_r4_3d, write_binfile_r4_3d_wo_dim, read_binfile_r4_3d); }},
        {"r4_4d", [] { round_trip<r4, 4>(write_binfile_r4_4d, write_binfile_r4_4d_wo_dim, read_binfile_r4_4d); }},
        {"r8_1d", [] { round_trip<r8, 1>(write_binfile_r8_1d, write_binfile_r8_1d_wo_dim, read_binfile_r8_1d); }},
        {"r8_2d", [] { round_trip<r8, 2>(write_binfile_r8_2d, write_binfile_r8_2d_wo_dim, read_binfile_r8_2d); }},
        {"r8_3d", [] { round_trip<r8, 3>(write_binfile_r8_3d, write_binfile_r8_3d_wo_dim, read_binfile_r8_3d); }},
        {"r8_4d", [] { round_trip<r8, 4>(write_binfile_r8_4d, write_binfile_r8_4d_wo_dim, read_binfile_r8_4d); }},
        // Tiny system transfers: the loop over chunks must move everything.
        {"r8_3d in 7-byte chunks", [] {
             // io_chunk_bytes is shared by the whole process, so it is put back afterwards, or
             // later tests would run with tiny chunks. Seven is no multiple of the 8-byte element,
             // so chunk borders fall inside elements: the 240 bytes of the 5 by 3 by 2 array make
             // 34 full chunks and one of 2 bytes. Nothing may leave this lambda before the last
             // line.
             const i8 old = detail::io_chunk_bytes;
             detail::io_chunk_bytes = 7;
             round_trip<r8, 3>(write_binfile_r8_3d, write_binfile_r8_3d_wo_dim, read_binfile_r8_3d);
             detail::io_chunk_bytes = old;
         }},
    };
    for (const auto& [label, run] : cases) {
        SCOPED_TRACE(label);
        run();
    }
}

TEST(BinaryFiles, StridedSections) {
    // Interior of a 100 x 80 grid without its 10-cell frame.
    Array<r4, 2> g;
    g.allocate(100, 80);
    // 1000 * j + i differs for every cell of this grid, so a shifted row or column shows up. The
    // largest value, 80100, is still exact in a 32-bit float.
    for (int j = 1; j <= 80; ++j) for (int i = 1; i <= 100; ++i) g(i, j) = static_cast<r4>(1000 * j + i);
    // Section bounds are inclusive at both ends: 11 to 90 is 80 rows and 11 to 70 is 60 columns,
    // so 4800 elements.
    const auto inner = g.view().section({{{11, 90}, {11, 70}}});
    const std::string p = tmp_path("interior");
    write_binfile_r4_2d_wo_dim(p, inner);
    const auto b = file_bytes(p);
    // 4800 elements of 4 bytes. This has to be an ASSERT, since the memcpy below copies b.size()
    // bytes into a buffer of exactly 4800 floats.
    ASSERT_EQ(b.size(), 19200u);
    std::vector<r4> got(4800);
    std::memcpy(got.data(), b.data(), b.size());
    i8 k = 0;
    bool ok = true;
    // The file index k advances with the column-order walk over the interior. After a first
    // mismatch the short circuit stops k too, which does no harm because ok can no longer become
    // true.
    for (int j = 11; j <= 70; ++j) for (int i = 11; i <= 90; ++i) ok = ok && got[k++] == g(i, j);
    EXPECT_TRUE(ok);

    // Read back into the interior of a zero grid: the frame stays zero.
    Array<r4, 2> h;
    h.allocate(100, 80);
    // The extents passed are those of the section, 80 by 60, not those of the grid it lies in. The
    // frame check relies on the grid being zero after allocate().
    read_binfile_r4_2d(p, h.view().section({{{11, 90}, {11, 70}}}), 80, 60);
    bool frame_zero = true, inner_ok = true;
    for (int j = 1; j <= 80; ++j)
        for (int i = 1; i <= 100; ++i) {
            const bool in = i >= 11 && i <= 90 && j >= 11 && j <= 70;
            if (in) inner_ok = inner_ok && h(i, j) == g(i, j);
            else frame_zero = frame_zero && h(i, j) == 0.0f;
        }
    EXPECT_TRUE(inner_ok);
    EXPECT_TRUE(frame_zero);

    // Every second element of a vector, through the extents-given writer.
    Array<i4, 1> v;
    v.allocate(7);
    for (int i = 1; i <= 7; ++i) v(i) = 10 * i;
    // The triple {1, 7, 2} is first, last and step, so it picks elements 1, 3, 5 and 7. That makes
    // four values, 10, 30, 50 and 70, and the extent passed must be 4.
    write_binfile_i4_1d(p, v.view().section({{{1, 7, 2}}}), 4);
    EXPECT_EQ(file_bytes(p), (std::vector<unsigned char>{10, 0, 0, 0, 30, 0, 0, 0, 50, 0, 0, 0, 70, 0, 0, 0}));

    // An array indexed from 0 is written whole.
    Array<i2, 1> z;
    // The second argument of allocate_bounds is the extent, not the upper bound: a lower bound of
    // 0 and an extent of 10 give the indices 0 to 9. Ten 2-byte elements make the 20 bytes checked
    // below.
    z.allocate_bounds({0}, {10});
    for (int i = 0; i <= 9; ++i) z(i) = static_cast<i2>(i);
    write_binfile_i2_1d_wo_dim(p, z);
    EXPECT_EQ(file_bytes(p).size(), 20u);
    std::remove(p.c_str());
}

// A plain binary read accepts a file whose length does not match the array. A short file fills
// what it can and leaves the rest of the array alone, and a long one is read up to the requested
// size.
TEST(BinaryFiles, ShortAndLongFiles) {
    const std::string p = tmp_path("short");
    const r4 sentinel = -7.5f;
    // 2.5 floats: two whole elements and the two low bytes of a third.
    std::vector<unsigned char> b = {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0xAA, 0xBB};
    put_bytes(p, b);
    {
        Array<r4, 1> a;
        a.allocate(5);
        // The array starts out full of a value that the file does not contain, so elements the
        // read did not reach can be recognised.
        a.fill(sentinel);
        read_binfile_r4_1d(p, a, 5);
        EXPECT_EQ(a(1), 1.0f);
        EXPECT_EQ(a(2), 2.0f);
        unsigned char third[4];
        // The third element is compared as raw bytes. The sentinel -7.5f is stored as 00 00 f0 c0,
        // and the two bytes from the file replace the low half, which gives aa bb f0 c0.
        std::memcpy(third, &a(3), 4);
        unsigned char want[4];
        std::memcpy(want, &sentinel, 4);
        want[0] = 0xAA;
        want[1] = 0xBB;
        EXPECT_EQ(std::memcmp(third, want, 4), 0) << "bytes replace bytes from the start";
        EXPECT_EQ(a(4), sentinel);
        EXPECT_EQ(a(5), sentinel);
    }
    {
        // The same through a strided section: the tail keeps its values.
        Array<r4, 1> a;
        a.allocate(9);
        a.fill(sentinel);
        // The section maps file elements 1 to 5 onto a(1), a(3), a(5), a(7) and a(9). a(2) shows
        // that the gaps are left alone, and a(7) and a(9) that the unread tail is. a(5) is where
        // the half-present third element belongs, so it is left out of the checks.
        read_binfile_r4_1d(p, a.view().section({{{1, 9, 2}}}), 5);
        EXPECT_EQ(a(1), 1.0f);
        EXPECT_EQ(a(2), sentinel);
        EXPECT_EQ(a(3), 2.0f);
        EXPECT_EQ(a(7), sentinel);
        EXPECT_EQ(a(9), sentinel);
    }
    {
        // A longer file: only the first elements are read (a gather's first traces).
        Array<r4, 2> g;
        g.allocate(2, 3);
        for (i8 i = 0; i < 6; ++i) g.data()[i] = static_cast<r4>(i + 1);
        write_binfile_r4_2d(p, g, 2, 3);
        Array<r4, 2> h;
        h.allocate(2, 2);
        // The file holds 1 to 6 in column order, 24 bytes, and this asks for the first 16. The
        // columns of h are therefore (1, 2) and (3, 4), which puts 4 in h(2, 2).
        read_binfile_r4_2d(p, h, 2, 2);
        EXPECT_EQ(h(1, 1), 1.0f);
        EXPECT_EQ(h(2, 2), 4.0f);
    }
    std::remove(p.c_str());
}

// A writer that overwrote in place without truncating would leave the old tail behind and the file
// at 1000 bytes. Every kind of writer is tried: plain, without extents, scaled and text.
TEST(BinaryFiles, ReplacingALongerFileLeavesExactlyTheNewLength) {
    const std::string p = tmp_path("replace");
    struct Case {
        const char* label;
        std::function<void()> write;
        std::size_t length;
    };
    Array<r8, 3> a;
    a.allocate(2, 2, 2);
    Array<r4, 1> w;
    w.allocate(3);
    // The lengths follow from the element sizes: 8 values of 8 bytes, 3 of 4 bytes, and 3 stored
    // as 2-byte integers. The arrays are never filled, and the text length of 6 stands for three
    // zeros, each a digit and a line end.
    const std::vector<Case> cases = {
        {"r8_3d", [&] { write_binfile_r8_3d(p, a, 2, 2, 2); }, 64},
        {"r4_1d_wo_dim", [&] { write_binfile_r4_1d_wo_dim(p, w); }, 12},
        {"scaled r4_1d", [&] { write_binfile_dfor_r4toi2_1d(p, w, 3, 1.0f); }, 6},
        {"text r4_1d", [&] { write_asciifile_r4_1d(p, w, 3); }, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The long file is laid down again for each case, because the case before has just
        // shortened it.
        put_bytes(p, std::vector<unsigned char>(1000, 0x55));
        c.write();
        EXPECT_EQ(file_bytes(p).size(), c.length);
    }
    std::remove(p.c_str());
}

// Names may come from fixed-length strings, so blanks around a name must not become part of the
// file name. The writer is given trailing blanks and the reader both leading and trailing ones.
TEST(BinaryFiles, PaddedNames) {
    const std::string p = tmp_path("padded");
    Array<i4, 1> a;
    a.allocate(2);
    a(1) = 5;
    a(2) = 6;
    kstr::str100 padded(p);  // blank-padded to 100 characters
    write_binfile_i4_1d(padded, a, 2);
    // p itself carries no padding, so this fails if the blanks ended up in the name on disk. It
    // also needs p to fit into 100 characters.
    ASSERT_TRUE(exists(p));
    Array<i4, 1> b;
    b.allocate(2);
    read_binfile_i4_1d(kstr::str400(std::string_view("  " + p)), b, 2);
    EXPECT_EQ(b(2), 6);
    std::remove(p.c_str());
}

// Each bad call must end the run with a message naming the file, and must do so before it touches
// that file: a refused write may not truncate it and a refused delete-reader may not remove it.
TEST(BinaryFiles, FailuresEndTheRunNamingTheFile) {
    const std::string p = tmp_path("victim");
    const std::string missing = tmp_path("missing");
    const std::string empty = tmp_path("empty");
    // The parent directory is never created, so opening the file for writing must fail.
    const std::string no_dir = tmp_path("nodir") + "/x.bin";
    // Eight bytes are two floats, which is one full column of a 2 by 2 array. The delete-reader
    // case asking for two columns therefore runs out of data at the second.
    const std::vector<unsigned char> old = {9, 8, 7, 6, 5, 4, 3, 2};
    put_text(empty, "");
    Array<r4, 2> a;
    a.allocate(2, 2);
    Array<r4, 2> none;
    none.allocate(0, 3);
    struct Case {
        const char* label;
        std::string name;
        std::function<void()> call;
    };
    // The pairs of negative extents matter because their products are positive, (-1) * (-1) = 1
    // and (-1) * (-2) = 2, so testing the element count alone would let them through. Each extent
    // has to be tested by itself.
    const std::vector<Case> cases = {
        {"write extent 0", p, [&] { write_binfile_r4_2d(p, a, 0, 2); }},
        {"write negative extents", p, [&] { write_binfile_r4_2d(p, a, -1, -1); }},
        {"write extents beyond the array", p, [&] { write_binfile_r4_2d(p, a, 3, 2); }},
        {"write _wo_dim with an empty axis", p, [&] { write_binfile_r4_2d_wo_dim(p, none); }},
        {"scaled write extent 0", p, [&] { write_binfile_dfor_r4toi2_2d(p, a, 2, 0, 0.0f); }},
        {"read extent 0", p, [&] { read_binfile_r4_2d(p, a, 2, 0); }},
        {"read negative extents", p, [&] { read_binfile_r4_2d(p, a, -1, -2); }},
        {"read missing file", missing, [&] { read_binfile_r4_2d(missing, a, 2, 2); }},
        {"read empty file", empty, [&] { read_binfile_r4_2d(empty, a, 2, 2); }},
        {"write into a missing directory", no_dir, [&] { write_binfile_r4_2d(no_dir, a, 2, 2); }},
        {"delete reader, n1 = 0", p, [&] { read_binfile_delete_r4_2d(p, a, 0, 2); }},
        {"delete reader, column beyond the file", p, [&] { read_binfile_delete_r4_2d(p, a, 2, 2); }},
        {"scaled read, missing file", missing, [&] { read_binfile_dfor_i2tor4_2d(missing, a, 2, 2, 0.0f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from the same content, so damage done by one cannot hide or cause a
        // failure in the next.
        put_bytes(p, old);
        expect_fatal_naming(c.call, c.name, c.label);
        EXPECT_EQ(file_bytes(p), old) << "an existing file must stay as it was";
    }
    // The failed reads must not have created the file they were looking for.
    EXPECT_FALSE(exists(missing));
    std::remove(p.c_str());
    std::remove(empty.c_str());
}

// On Linux /dev/full opens normally but each write to it fails as if the disk were full. Sixteen
// bytes or less may sit in a buffer until it is flushed, so a writer has to notice errors that
// appear as late as the flush or close.
TEST(BinaryFiles, FullDiskIsFatal) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Array<r4, 1> a;
    a.allocate(4);
    expect_fatal_naming([&] { write_binfile_r4_1d("/dev/full", a, 4); }, "/dev/full", "binary");
    expect_fatal_naming([&] { write_asciifile_r4_1d("/dev/full", a, 4); }, "/dev/full", "text");
    expect_fatal_naming([&] { write_binfile_dfor_r4toi2_1d("/dev/full", a, 4, 0.0f); }, "/dev/full", "scaled");
}

TEST(BinaryFiles, ColumnReaderWithDeletion) {
    const std::string p = tmp_path("cols");
    Array<r4, 2> g = sample<r4, 2>({4, 3});
    write_binfile_r4_2d(p, g, 4, 3);
    // The plain reader supplies the reference values, and the ASSERT after it shows that it leaves
    // the file in place, so the later disappearance is the work of the deleting reader.
    Array<r4, 2> plain;
    plain.allocate(4, 3);
    read_binfile_r4_2d(p, plain, 4, 3);
    ASSERT_TRUE(exists(p));
    // Into a strided destination (every second row of an 8 x 3 grid).
    Array<r4, 2> big;
    big.allocate(8, 3);
    big.fill(3.0f);
    read_binfile_delete_r4_2d(p, big.view().section({{{1, 8, 2}, {1, 3}}}), 4, 3);
    EXPECT_FALSE(exists(p));
    bool ok = true;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) {
            // Row i of the file lands in row 2i - 1 of the big grid, so rows 1 to 4 go to 1, 3, 5
            // and 7. The comparison is by bits because sample() puts NaNs among the values.
            ok = ok && same_bits(big(2 * i - 1, j), plain(i, j));
            // The even rows lie between the section's rows and must keep the fill value 3.
            ok = ok && big(2 * i, j) == 3.0f;
        }
    EXPECT_TRUE(ok);
    // n2 = 0 reads nothing and still deletes the file.
    put_bytes(p, {1, 2, 3});
    big.fill(3.0f);
    // Zero columns are a valid request, whereas n1 = 0 is refused in the failure test above. The
    // three bytes in the file do not make up even one float and are never looked at.
    read_binfile_delete_r4_2d(p, big, 8, 0);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(big(1, 1), 3.0f);
}

// ---------------------------------------------------------------------------
// Scaled 16-bit files.

TEST(ScaledFiles, ConversionRule) {
    const r4 nan = std::numeric_limits<r4>::quiet_NaN();
    const r4 inf = std::numeric_limits<r4>::infinity();
    // c is a decimal exponent. The writer stores v * 10^c cut toward zero as a 16-bit integer, and
    // the reader divides by 10^c. With c = 2, 1.2345 becomes 123.45, is stored as 123 and comes
    // back as 1.23.
    struct Case {
        r4 c;
        r4 v;
        i2 stored;
        r4 back;  // value read back from the stored integer
    };
    // Results beyond 16 bits wrap around: 40000 - 65536 = -25536, 70000 - 65536 = 4464, and
    // -32769.5 is cut to -32769 and wraps to 32767. Values beyond 32 bits, infinities and NaN are
    // stored as 0. c may be negative or fractional: with c = 0.5, 2.5 * 3.1623 = 7.9 is stored as
    // 7. A NaN exponent stores 0 and reads back as NaN.
    const std::vector<Case> cases = {
        {0.0f, 1.999f, 1, 1.0f},
        {0.0f, -1.999f, -1, -1.0f},
        {1.0f, 0.15f, 1, 0.1f},
        {2.0f, 1.2345f, 123, 1.23f},
        {2.0f, -1.2345f, -123, -1.23f},
        {-1.0f, 12345.0f, 1234, 12340.0f},
        {-2.0f, 100.0f, 1, 100.0f},
        {0.5f, 2.5f, 7, 2.2135944f},
        {0.0f, 32767.9f, 32767, 32767.0f},
        {0.0f, 32768.0f, -32768, -32768.0f},
        {0.0f, 40000.0f, -25536, -25536.0f},
        {0.0f, 70000.0f, 4464, 4464.0f},
        {0.0f, -32769.5f, 32767, 32767.0f},
        {0.0f, 3.0e9f, 0, 0.0f},
        {0.0f, -3.0e9f, 0, 0.0f},
        {0.0f, inf, 0, 0.0f},
        {0.0f, -inf, 0, 0.0f},
        {0.0f, nan, 0, 0.0f},
        {2.0f, 327.67f, 32767, 327.67f},
        {2.0f, 327.68f, -32768, -327.68f},  // 327.68f*100f rounds to 32768.0f
        {-0.0f, 1.999f, 1, 1.0f},
        {nan, 5.0f, 0, nan},
    };
    const std::string p = tmp_path("scaled");
    for (const auto& c : cases) {
        SCOPED_TRACE("c=" + std::to_string(c.c) + " v=" + std::to_string(c.v));
        Array<r4, 1> a;
        a.allocate(1);
        a(1) = c.v;
        write_binfile_dfor_r4toi2_1d(p, a, 1, c.c);
        const auto b = file_bytes(p);
        // One value takes exactly two bytes, and the memcpy below needs both to be there.
        ASSERT_EQ(b.size(), 2u);
        i2 k;
        std::memcpy(&k, b.data(), 2);
        EXPECT_EQ(k, c.stored);
        Array<r4, 1> r;
        r.allocate(1);
        read_binfile_dfor_i2tor4_1d(p, r, 1, c.c);
        // NaN is unequal to itself, so the expected NaN needs a test of its own.
        if (std::isnan(c.back)) {
            EXPECT_TRUE(std::isnan(r(1)));
        } else {
            // The comparison is exact, so the reader's arithmetic must land on the very float of
            // the literal: 123 with c = 2 has to give 1.23f and not a neighbour.
            EXPECT_EQ(r(1), c.back);
        }
    }
    std::remove(p.c_str());
}

TEST(ScaledFiles, LayoutAndLength) {
    const std::string p = tmp_path("layout");
    Array<r4, 2> a;
    a.allocate(2, 3);
    // a(i,j) = 10i + j spells out its own indices. In column order the values are 11, 21, 12, 22,
    // 13, 23, which are the bytes 0b, 15, 0c, 16, 0d, 17, each followed by a zero high byte.
    for (int j = 1; j <= 3; ++j) for (int i = 1; i <= 2; ++i) a(i, j) = static_cast<r4>(10 * i + j);
    write_binfile_dfor_r4toi2_2d(p, a, 2, 3, 0.0f);
    const std::vector<unsigned char> want = {0x0b, 0, 0x15, 0, 0x0c, 0, 0x16, 0, 0x0d, 0, 0x17, 0};
    EXPECT_EQ(file_bytes(p), want);
    Array<r4, 1> flat;
    flat.allocate(6);
    // Reading the rank-2 file as a plain vector works because the file records no shape, and it
    // shows the element order directly.
    read_binfile_dfor_i2tor4_1d(p, flat, 6, 0.0f);
    const r4 order[6] = {11, 21, 12, 22, 13, 23};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(flat(i + 1), order[i]);

    // Every rank reads back what it wrote, through a strided section too.
    Array<r4, 4> q;
    q.allocate(3, 2, 2, 2);
    // The 24 values run from -12 to 11. With c = 1 they are stored as -120 to 110, well inside 16
    // bits, and whole numbers lose nothing in the scaling, so the check below can ask for
    // equality.
    for (i8 i = 0; i < q.size(); ++i) q.data()[i] = static_cast<r4>(i) - 12.0f;
    write_binfile_dfor_r4toi2_4d(p, q, 3, 2, 2, 2, 1.0f);
    Array<r4, 4> q2;
    q2.allocate(3, 4, 2, 2);
    // q2 has four columns where q has two, and the step of 2 selects columns 1 and 3. Column j of
    // q thus arrives in column 2j - 1, and column 2j must still be zero.
    read_binfile_dfor_i2tor4_4d(p, q2.view().section({{{1, 3}, {1, 4, 2}, {1, 2}, {1, 2}}}), 3, 2, 2, 2, 1.0f);
    bool ok = true;
    for (int l = 1; l <= 2; ++l)
        for (int k = 1; k <= 2; ++k)
            for (int j = 1; j <= 2; ++j)
                for (int i = 1; i <= 3; ++i) ok = ok && q2(i, 2 * j - 1, k, l) == q(i, j, k, l) && q2(i, 2 * j, k, l) == 0.0f;
    EXPECT_TRUE(ok);

    // 2N + 10 bytes read as 2N; 2N - 1 bytes end the run.
    Array<r4, 3> t;
    t.allocate(2, 2, 1);
    // Here N = 4, so the reader needs 8 bytes: 18 is ten too many and 7, used further down, is one
    // too few. Unlike the plain binary readers, the scaled reader refuses a short file.
    std::vector<unsigned char> bytes(18, 0);
    bytes[0] = 5;
    put_bytes(p, bytes);
    read_binfile_dfor_i2tor4_3d(p, t, 2, 2, 1, 0.0f);
    EXPECT_EQ(t(1, 1, 1), 5.0f);
    put_bytes(p, std::vector<unsigned char>(7, 0));
    expect_fatal_naming([&] { read_binfile_dfor_i2tor4_3d(p, t, 2, 2, 1, 0.0f); }, p, "2N-1 bytes");
    std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
// Text array files.

TEST(TextFiles, RoundTripIsExact) {
    const std::string p = tmp_path("txt"), q = tmp_path("txt_wo");
    {
        // These 12 elements include both NaNs and both infinities, so the text form has to carry
        // non-finite values as well as ordinary numbers.
        Array<r4, 2> a = sample<r4, 2>({4, 3});
        write_asciifile_r4_2d(p, a, 4, 3);
        write_asciifile_r4_2d_wo_dim(q, a);
        EXPECT_EQ(file_text(p), file_text(q));
        Array<r4, 2> b;
        b.allocate(4, 3);
        read_asciifile_r4_2d(p, b, 4, 3);
        for (i8 i = 0; i < a.size(); ++i) {
            const r4 x = a.data()[i], y = b.data()[i];
            if (std::isnan(x)) {
                // Only NaN-ness has to survive the text form. Sign and payload of a NaN are not
                // compared, while other values must match to the last bit.
                EXPECT_TRUE(std::isnan(y));
            } else {
                EXPECT_TRUE(same_bits(x, y)) << x << " read back as " << y;
            }
        }
    }
    {
        Array<r8, 1> a = sample<r8, 1>({9});
        write_asciifile_r8_1d_wo_dim(p, a);
        Array<r8, 1> b;
        b.allocate(9);
        read_asciifile_r8_1d(p, b, 9);
        for (i8 i = 0; i < a.size(); ++i) {
            const r8 x = a.data()[i], y = b.data()[i];
            if (std::isnan(x)) {
                EXPECT_TRUE(std::isnan(y));
            } else {
                EXPECT_TRUE(same_bits(x, y)) << x << " read back as " << y;
            }
        }
    }
    {
        Array<i4, 2> a;
        a.allocate(3, 2);
        // The smallest i4 is the telling value: its magnitude, 2147483648, does not fit into an
        // i4, so reading the digits first and negating afterwards would overflow.
        const i4 v[6] = {std::numeric_limits<i4>::min(), -1, 0, 1, 42, std::numeric_limits<i4>::max()};
        for (int k = 0; k < 6; ++k) a.data()[k] = v[k];
        write_asciifile_i4_2d(p, a, 3, 2);
        Array<i4, 2> b;
        b.allocate(3, 2);
        read_asciifile_i4_2d(p, b, 3, 2);
        EXPECT_TRUE(same_bits(a, b));
        // The second column as a vector.
        write_asciifile_i4_1d(p, View<const i4, 1>(&a(1, 2), {3}), 3);
        Array<i4, 1> c;
        c.allocate(3);
        read_asciifile_i4_1d(p, c, 3);
        // The second column holds the last three entries of v, namely 1, 42 and the largest i4.
        // The view points straight into a, which works because a column is contiguous.
        EXPECT_EQ(c(1), 1);
        EXPECT_EQ(c(3), std::numeric_limits<i4>::max());
    }
    std::remove(p.c_str());
    std::remove(q.c_str());
}

TEST(TextFiles, LayoutOfARank2File) {
    const std::string p = tmp_path("layout");
    Array<i4, 2> a;
    a.allocate(3, 2);
    for (int j = 1; j <= 2; ++j) for (int i = 1; i <= 3; ++i) a(i, j) = i + 3 * (j - 1);
    write_asciifile_i4_2d(p, a, 3, 2);
    // Two line groups, one per column.
    std::vector<std::vector<int>> lines;
    // The text is split into numbers per line, so the spacing between values is left open. The
    // division into lines is not: a blank line would add an empty entry and fail the comparison.
    std::istringstream in(file_text(p));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::vector<int> vals;
        for (int x; ls >> x;) vals.push_back(x);
        lines.push_back(vals);
    }
    EXPECT_EQ(lines, (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}}));
    std::remove(p.c_str());
}

// Rank 1 takes the first number of each line that is not blank. Rank 2 gathers each column across
// as many lines as it needs, ignores what is left on the last of them, and starts the next column
// on a new line.
TEST(TextFiles, ReadingFreeFormText) {
    struct Case {
        const char* label;
        const char* text;
        int rank;  // 1: n = 3; 2: 3 by 2
        // Rank 2 values are listed in column order, matching a.data(). They are compared as i4, so
        // they must be whole numbers.
        std::vector<r8> want;
    };
    const std::vector<Case> cases = {
        {"first number of each line", "1 9 9\n2, 9\n3\n", 1, {1, 2, 3}},
        {"blank lines skipped", "\n1\n\n   \n2\n3\n", 1, {1, 2, 3}},
        {"exponent forms", "1.5D3\n.5\n-2e-3 trailing words\n", 1, {1500, 0.5, -0.002}},
        {"carriage returns and tabs", "\t1\r\n2\t\r\n3\r\n", 1, {1, 2, 3}},
        {"column over several lines", "1 2\n3\n4\n5 6\n", 2, {1, 2, 3, 4, 5, 6}},
        {"extra numbers ignored, next column on the next line", "1 2 3 99 99\n4,5 , 6 77\n", 2, {1, 2, 3, 4, 5, 6}},
        {"blank line inside a column", "1\n\n2 3\n4 5 6\n", 2, {1, 2, 3, 4, 5, 6}},
    };
    const std::string p = tmp_path("in");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        put_text(p, c.text);
        if (c.rank == 1) {
            Array<r8, 1> a;
            a.allocate(3);
            read_asciifile_r8_1d(p, a, 3);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(a(i + 1), c.want[i]);
            // The same text is read a second time as r4, so both real readers have to follow the
            // same rules.
            Array<r4, 1> f;
            f.allocate(3);
            read_asciifile_r4_1d(p, f, 3);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(f(i + 1), static_cast<r4>(c.want[i]));
        } else {
            Array<i4, 2> a;
            a.allocate(3, 2);
            read_asciifile_i4_2d(p, a, 3, 2);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(a.data()[i], static_cast<i4>(c.want[i]));
        }
    }
    // A real takes the nearest float, not a float of the nearest double.
    put_text(p, "1.0000000596046447753906251\n");
    Array<r4, 1> f;
    f.allocate(1);
    read_asciifile_r4_1d(p, f, 1);
    // The text lies just above 1 + 2^-24, the midpoint between 1 and the next float, so the right
    // answer is the upper neighbour. Rounded to a double first, it would become exactly the
    // midpoint, and the tie would then go to the even neighbour, 1.0f.
    EXPECT_EQ(f(1), std::nextafter(1.0f, 2.0f));
    std::remove(p.c_str());
}

TEST(TextFiles, FailuresEndTheRunNamingTheFile) {
    const std::string p = tmp_path("bad");
    const std::string missing = tmp_path("missing");
    Array<i4, 2> ia;
    ia.allocate(3, 2);
    Array<r4, 1> ra;
    ra.allocate(3);
    struct Case {
        const char* label;
        const char* text;  // nullptr: no file
        std::function<void(const std::string&)> call;
    };
    // With extents 1 by 3 each line holds one column, so 3.5 is met as the second column.
    // 3000000000 exceeds the i4 limit of 2147483647. The row with n = 0 shows that a missing file
    // is fatal even when no values are wanted. In the two rows on extents the array has 3 elements
    // and 4 are asked for.
    const std::vector<Case> cases = {
        {"real in an integer file", "1\n3.5\n2\n", [&](const std::string& f) { read_asciifile_i4_2d(f, ia, 1, 3); }},
        {"integer beyond 32 bits", "3000000000\n", [&](const std::string& f) { read_asciifile_i4_2d(f, ia, 1, 1); }},
        {"word where a real is wanted", "1\nabc\n3\n", [&](const std::string& f) { read_asciifile_r4_1d(f, ra, 3); }},
        {"too few values", "1\n2\n", [&](const std::string& f) { read_asciifile_r4_1d(f, ra, 3); }},
        {"column cut short by the end", "1 2 3\n4 5\n", [&](const std::string& f) { read_asciifile_i4_2d(f, ia, 3, 2); }},
        {"empty value between commas", "1,,2 3\n4 5 6\n", [&](const std::string& f) { read_asciifile_i4_2d(f, ia, 3, 2); }},
        {"repeat count", "3*1\n", [&](const std::string& f) { read_asciifile_i4_2d(f, ia, 3, 1); }},
        {"missing file, n = 0", nullptr, [&](const std::string& f) { read_asciifile_r4_1d(f, ra, 0); }},
        {"extent beyond the array", "1\n2\n3\n4\n", [&](const std::string& f) { read_asciifile_r4_1d(f, ra, 4); }},
        {"writer extent beyond the array", "", [&](const std::string& f) { write_asciifile_r4_1d(f, ra, 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The writer's row has an empty string, not a null pointer, so it still gets the existing
        // file p. Only the null text selects the name that is never created.
        const std::string& f = c.text ? p : missing;
        if (c.text) put_text(p, c.text);
        expect_fatal_naming([&] { c.call(f); }, f, c.label);
    }
    std::remove(p.c_str());
}

namespace {

// A whole-array file of exactly the expected size passes; one byte more or
// less, a missing file and a directory are refused naming the file, its size
// and what it should hold.
TEST(BinaryFiles, ExactSizeBeforeReading) {
    // This check is strict in both directions, unlike the plain binary readers, which accept short
    // and long files. The size wanted is 3 * 4 samples of 4 bytes, 48, and one sample less is 44.
    const std::string name = tmp_path("grid.bin");
    const struct {
        const char* what;
        long bytes;  // -1: no file, -2: a directory
        // The text expected in the error, or null when the check must pass.
        const char* message;
    } cases[] = {
        {"exact", 48, nullptr},
        {"one byte long", 49, " holds 49 bytes, not the 48 of the 3 by 4 samples of VEL_FILE"},
        {"one sample short", 44, " holds 44 bytes, not the 48 of the 3 by 4 samples of VEL_FILE"},
        {"empty", 0, " holds 0 bytes, not the 48"},
        {"missing", -1, "cannot open file "},
        {"directory", -2, "is not a regular file"},
    };
    for (const auto& c : cases) {
        // One name serves all cases, as a file in some and a directory in another. Both kinds are
        // cleared first, so that "missing" finds nothing and mkdir is not blocked by an old file.
        std::remove(name.c_str());
        ::rmdir(name.c_str());
        if (c.bytes >= 0) kstr_test::spit(name, std::string(static_cast<std::size_t>(c.bytes), 'x'));
        if (c.bytes == -2) ::mkdir(name.c_str(), 0700);
        auto check = [&] { require_file_bytes(name, 48, "the 3 by 4 samples of VEL_FILE"); };
        if (!c.message) {
            check();
        } else {
            // The failing check is run twice, once to look for the file name in the message and
            // once for the reason.
            kstr_test::expect_fatal_naming(check, name, c.what);
            kstr_test::expect_fatal_naming(check, c.message, c.what);
        }
    }
    std::remove(name.c_str());
    ::rmdir(name.c_str());
}

}  // namespace

namespace {

// Every array reader takes regular files only: a directory, a FIFO without a
// writer (which an open for reading would wait on forever) and an endless
// device are refused naming the file and what it is, before any read; the
// reader that deletes its file leaves them in place.  A refusal that came
// too late would block: the alarm then ends the test.
TEST(Inputs, OnlyRegularFilesAreRead) {
    const std::string dir = tmp_path("dir"), fifo = tmp_path("fifo");
    // Without these two entries the loops below would see a missing file instead of the wrong kind
    // of file. An entry left over from a run that ended early makes the creation fail as well.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::alarm(30);
    // The alarm set above raises SIGALRM after 30 seconds, which by default ends the process. It
    // is cancelled after the loops, as it would otherwise strike a later test in the same process.
    // The arrays fit the extents passed below, so a refusal must come from the kind of file.
    Array<r4, 1> r1;
    r1.allocate(4);
    Array<i2, 2> s2;
    s2.allocate(2, 2);
    Array<r4, 2> r2;
    r2.allocate(2, 2);
    Array<i4, 2> i2d;
    i2d.allocate(2, 2);
    const struct {
        const char* reader;
        std::function<void(const std::string&)> call;
    } readers[] = {
        {"read_binfile_r4_1d", [&](const std::string& f) { read_binfile_r4_1d(f, r1, 4); }},
        {"read_binfile_i2_2d", [&](const std::string& f) { read_binfile_i2_2d(f, s2, 2, 2); }},
        {"read_binfile_dfor_i2tor4_2d", [&](const std::string& f) { read_binfile_dfor_i2tor4_2d(f, r2, 2, 2, 1.0f); }},
        {"read_binfile_delete_r4_2d", [&](const std::string& f) { read_binfile_delete_r4_2d(f, r2, 2, 2); }},
        {"read_asciifile_r4_1d", [&](const std::string& f) { read_asciifile_r4_1d(f, r1, 4); }},
        {"read_asciifile_i4_2d", [&](const std::string& f) { read_asciifile_i4_2d(f, i2d, 2, 2); }},
        {"require_file_bytes", [&](const std::string& f) { require_file_bytes(f, 16, "VEL_FILE"); }},
    };
    // A device such as /dev/zero would supply bytes without end, so a reader that opened it would
    // succeed and return zeros. The kind in brackets must appear in the message, so a general open
    // error is not enough.
    const std::pair<std::string, const char*> kinds[] = {
        {dir, "(it is a directory)"}, {fifo, "(it is a FIFO)"}, {"/dev/zero", "(it is a character device)"}};
    for (const auto& r : readers)
        for (const auto& [name, kind] : kinds) {
            SCOPED_TRACE(std::string(r.reader) + " " + name);
            expect_fatal_naming([&] { r.call(name); }, name);
            expect_fatal_naming([&] { r.call(name); }, std::string("is not a regular file ") + kind);
        }
    // The reader that deletes its file was run on both names too, so their survival shows that it
    // refuses before it deletes.
    EXPECT_TRUE(exists(fifo));
    EXPECT_TRUE(exists(dir));
    ::alarm(0);
    std::remove(fifo.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace

