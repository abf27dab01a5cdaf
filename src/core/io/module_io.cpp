/*
 * Moves arrays between memory and headerless binary files, scaled 16-bit files and text files.
 * Public wrappers pass a name, a view and extents to templates in detail, which trim the name,
 * check the extents and narrow the view with leading. Binary data goes straight from or to a
 * contiguous view, and through gather and scatter when the view is strided; text is parsed from a
 * copy of the whole file. Writers finish their extent checks before opening, since opening empties
 * the file. The MPI readers let rank 0 fill its array first and then broadcast it.
 */
#include "module_io.hpp"

#include "module_input_file.hpp"
#include "module_kstr_mpi.hpp"
#include "module_math.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace module_io {

// Elements are copied as raw memory with no byte swapping, so a big-endian build would read and
// write different values.
static_assert(std::endian::native == std::endian::little,
              "array files hold the machine's own little-endian bytes");

namespace detail {
// Must stay positive: a request of 0 bytes makes read_at see an end of file and write_all report a
// full device.
i8 io_chunk_bytes = i8(1) << 30;
}  // namespace detail

// The cut at the first NUL comes before the blanks are stripped, so a name padded with blanks and
// then NULs loses both. Only spaces are stripped, not tabs, and an all-blank name becomes an empty
// string.
std::string trimmed_name(FileName f) {
    std::string_view s = f.s;
    const std::size_t nul = s.find('\0');
    if (nul != std::string_view::npos) s = s.substr(0, nul);
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

// Lets the text writers without extents pass the array's own 64-bit extents as i4; a larger extent
// ends the run instead of being narrowed to a wrong count.
i4 extent_of(FileName f, i8 n) {
    if (n > std::numeric_limits<i4>::max())
        kstr::fatal(kstr::text("ERROR: array extent ", n, " exceeds 32 bits for file ", trimmed_name(f)));
    return static_cast<i4>(n);
}

namespace {

using detail::for_each_cm;
using detail::gather;
using detail::leading;
using detail::scatter;

// Callers hand over errno as an argument, so its value is fixed before the message is built. With
// err left at 0 the message carries no system reason.
[[noreturn]] void fail(const char* what, const std::string& name, int err = 0) {
    std::string m = std::string("ERROR: ") + what + " file " + name;
    if (err) m += std::string(": ") + std::strerror(err);
    kstr::fatal(m);
}

// ---------------------------------------------------------------------------
// Plain POSIX transfers, looped so that any size moves whole.

// Only a regular file is read (a FIFO or a device is refused before it can block).
int open_read(const std::string& name) {
    const int fd = module_input_file::open_input(name);
    if (fd < 0) fail("cannot open", name, errno);
    return fd;
}

// Created, or emptied when it exists.
int open_write(const std::string& name) {
    int fd;
    // O_TRUNC discards the old content at this call, so whatever can refuse the request has to run
    // earlier. The mode 0666 is narrowed by the process umask, and an open interrupted by a signal
    // is tried again.
    do { fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("cannot open for writing", name, errno);
    return fd;
}

// A delayed write error may surface only at close, so the result is checked. EINTR is let pass
// without a second close, because on Linux the descriptor is already released and its number may
// be in use again.
void close_checked(int fd, const std::string& name) {
    if (::close(fd) != 0 && errno != EINTR) fail("cannot close", name, errno);
}

// Reads up to `bytes` bytes from `offset`; returns how many the file held.
i8 read_at(int fd, void* buf, i8 bytes, i8 offset, const std::string& name) {
    char* p = static_cast<char*>(buf);
    i8 got = 0;
    while (got < bytes) {
        // One system call may move less than asked, so each round asks for what is left, capped at
        // the chunk size, and continues at offset + got.
        const i8 want = std::min(bytes - got, detail::io_chunk_bytes);
        const ssize_t r = ::pread(fd, p + got, static_cast<std::size_t>(want), static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno before the message is made.
            const int e = errno;
            ::close(fd);
            fail("cannot read", name, e);
        }
        if (r == 0) break;  // end of file
        got += r;
    }
    return got;
}

// Writes at the descriptor's current position, so successive calls append; write_text relies on
// this to send its text in pieces.
void write_all(int fd, const void* buf, i8 bytes, const std::string& name) {
    const char* p = static_cast<const char*>(buf);
    i8 done = 0;
    while (done < bytes) {
        const i8 want = std::min(bytes - done, detail::io_chunk_bytes);
        const ssize_t w = ::write(fd, p + done, static_cast<std::size_t>(want));
        if (w < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            fail("cannot write", name, e);
        }
        // A write that moves nothing would repeat forever, so it is reported as a full device.
        if (w == 0) {
            ::close(fd);
            fail("cannot write", name, ENOSPC);
        }
        done += w;
    }
}

// ---------------------------------------------------------------------------
// Shapes and views.

// Element count of the extents; an extent below 1 is refused.
template <class E, std::size_t R>
i8 positive_count(const std::array<E, R>& n, const std::string& name) {
    // The product is checked at each step. Four extents of 65536 reach 2^48 after three factors,
    // and the fourth would give 2^64, which does not fit in i8 and would otherwise wrap to a wrong
    // count.
    i8 c = 1;
    for (std::size_t k = 0; k < R; ++k) {
        if (n[k] < 1)
            kstr::fatal(kstr::text("ERROR: extent ", n[k], " below 1 (no record to transfer) for file ", name));
        if (__builtin_mul_overflow(c, static_cast<i8>(n[k]), &c))
            kstr::fatal(kstr::text("ERROR: element count overflows 64 bits for file ", name));
    }
    return c;
}

// The count can fit while the bytes do not: 2^60 elements of 8 bytes need 2^63 bytes, one more
// than i8 holds.
template <class T>
i8 byte_count(i8 cnt, const std::string& name) {
    i8 b = 0;
    if (__builtin_mul_overflow(cnt, static_cast<i8>(sizeof(T)), &b))
        kstr::fatal(kstr::text("ERROR: byte count overflows 64 bits for file ", name));
    return b;
}

// ---------------------------------------------------------------------------
// Binary whole-array transfers.

template <class T, int R, class A>
void write_bin_impl(const std::string& name, View<const T, R> a, const A& n) {
    const i8 cnt = positive_count(n, name);  // before the file is touched
    const i8 bytes = byte_count<T>(cnt, name);
    // Ends the run when an extent exceeds the array, which must happen before open_write empties
    // an existing file.
    const View<const T, R> v = leading(a, n, name);
    // Owns the contiguous copy until write_all has finished, since src points into it. A
    // contiguous view leaves it null and is written from the array itself.
    std::unique_ptr<T[]> staged;
    const T* src = v.p;
    if (!v.contiguous()) { staged = gather(v); src = staged.get(); }
    const int fd = open_write(name);
    write_all(fd, src, bytes, name);
    close_checked(fd, name);
}

}  // namespace

namespace detail {

// Bytes in the file beyond the requested block are ignored. The extents are checked before the
// open, and a strided view is filled through a buffer so that the elements between its strides are
// not touched.
template <class T, int R>
void read_bin(FileName f, View<T, R> a, const std::array<i4, R>& n) {
    const std::string name = trimmed_name(f);
    const i8 cnt = positive_count(n, name);
    const i8 bytes = byte_count<T>(cnt, name);
    const View<T, R> v = leading(a, n, name);
    const int fd = open_read(name);
    i8 got;
    if (v.contiguous()) {
        got = read_at(fd, v.p, bytes, 0, name);
    } else {
        // Staged with the current values, so that a short file keeps the rest.
        auto buf = gather(v);
        got = read_at(fd, buf.get(), bytes, 0, name);
        scatter(v, buf.get());
    }
    close_checked(fd, name);
    // Only a file with no bytes at all is fatal here. With four r4 elements requested, an 8-byte
    // file sets the first two and the call returns normally.
    if (got == 0) fail("empty", name);
}

template <class T, int R>
void write_bin(FileName f, View<const T, R> a, const std::array<i4, R>& n) {
    write_bin_impl<T, R>(trimmed_name(f), a, n);
}

// Passes the array's extents on directly, without the narrowing to i4 that the text writers go
// through. An array with an extent below 1 is refused by positive_count.
template <class T, int R>
void write_bin_wo_dim(FileName f, View<const T, R> a) {
    write_bin_impl<T, R>(trimmed_name(f), a, a.n);
}

// The header only declares these templates, so each element type and rank its inline wrappers use
// must be instantiated here; a wrapper for a new pair fails to link until it is listed.
#define KSTR_IO_BIN(T, R)                                                               \
    template void read_bin<T, R>(FileName, View<T, R>, const std::array<i4, R>&);       \
    template void write_bin<T, R>(FileName, View<const T, R>, const std::array<i4, R>&); \
    template void write_bin_wo_dim<T, R>(FileName, View<const T, R>);
#define KSTR_IO_BIN_RANKS(T) KSTR_IO_BIN(T, 1) KSTR_IO_BIN(T, 2) KSTR_IO_BIN(T, 3) KSTR_IO_BIN(T, 4)
KSTR_IO_BIN_RANKS(i2)
KSTR_IO_BIN_RANKS(i4)
KSTR_IO_BIN_RANKS(r4)
KSTR_IO_BIN_RANKS(r8)
#undef KSTR_IO_BIN_RANKS
#undef KSTR_IO_BIN

}  // namespace detail

void read_binfile_delete_r4_2d(FileName f, View<r4, 2> a, i4 n1, i4 n2) {
    const std::string name = trimmed_name(f);
    if (n1 < 1)
        kstr::fatal(kstr::text("ERROR: extent ", n1, " below 1 (no record to transfer) for file ", name));
    // Zero columns are allowed, unlike zero rows: the file is opened, nothing is read and the file
    // is still deleted.
    if (n2 < 0) kstr::fatal(kstr::text("ERROR: extent ", n2, " below 0 for file ", name));
    const std::array<i4, 2> n{n1, n2};
    const View<r4, 2> v = leading(a, n, name);
    // Bytes of one column, which also spaces the columns in the file: with n1 = 3 a record is 12
    // bytes and the third column starts at byte 24.
    const i8 rec = byte_count<r4>(n1, name);
    const int fd = open_read(name);
    std::unique_ptr<r4[]> buf;
    // Only the stride within a column matters, because each column is read by itself; gaps between
    // columns need no buffer.
    if (v.s[0] != 1) buf.reset(new r4[static_cast<std::size_t>(n1)]);
    for (i8 k = 0; k < n2; ++k) {
        const View<r4, 1> col(v.p + k * v.s[1], {v.n[0]}, {v.s[0]});
        i8 got;
        if (!buf) {
            got = read_at(fd, col.p, rec, k * rec, name);
        } else {
            // The column's present values go in first, so a record cut short by the end of the
            // file leaves the remaining rows as they were.
            for (i8 i = 0; i < n1; ++i) buf[i] = col.p[i * col.s[0]];
            got = read_at(fd, buf.get(), rec, k * rec, name);
            for (i8 i = 0; i < n1; ++i) col.p[i * col.s[0]] = buf[i];
        }
        // A column with no bytes at all ends the run here, before the unlink, so a file with too
        // few columns stays on disk.
        if (got == 0) {
            ::close(fd);
            kstr::fatal(kstr::text("ERROR: cannot read column ", k + 1, " of file ", name));
        }
    }
    close_checked(fd, name);
    // Reached only after every column has been read and the descriptor closed, since the data
    // cannot be read again afterwards.
    if (::unlink(name.c_str()) != 0) fail("cannot delete", name, errno);
}

// ---------------------------------------------------------------------------
// Scaled 16-bit files.

DforScale dfor_scale(r4 c) {
    // The scale uses |c| and the direction is kept in the sign: c = 2 and c = -2 both give s =
    // 100, but the first multiplies on writing and the second divides.
    DforScale sc;
    sc.sign = module_math::signn_r4(c);
    sc.s = ::powf(10.0f, std::fabs(c));  // single precision
    return sc;
}

i2 dfor_r4toi2(r4 v, DforScale sc) {
    // With c = 2, 1.239 becomes about 123.9, is stored as 123 and reads back as 1.23. With c = -2,
    // 12345 becomes 123.45, is stored as 123 and reads back as 12300.
    const r4 x = sc.sign > 0.0f ? v * sc.s : v / sc.s;
    // trunc(x) fits in 32 bits exactly when -2^31 <= x < 2^31 (false for NaN).
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return 0;
    // The range test has to come first, because converting a float outside the i4 range to an
    // integer is undefined.
    const i4 t = static_cast<i4>(x);
    // Going through unsigned types keeps the low 16 bits without saturating: 70000 is stored as
    // 4464 and 40000 as -25536.
    return static_cast<i2>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(t)));
}

namespace detail {

// The integers land in a separate buffer and the array is changed only once the full byte count
// has arrived. Unlike read_bin, a short file is therefore fatal and none of it reaches the array.
template <int R>
void read_dfor(FileName f, View<r4, R> a, const std::array<i4, R>& n, r4 c) {
    const std::string name = trimmed_name(f);
    const i8 cnt = positive_count(n, name);
    const i8 bytes = byte_count<i2>(cnt, name);
    const View<r4, R> v = leading(a, n, name);
    std::unique_ptr<i2[]> buf(new i2[static_cast<std::size_t>(cnt)]);
    const int fd = open_read(name);
    const i8 got = read_at(fd, buf.get(), bytes, 0, name);
    close_checked(fd, name);
    if (got < bytes)
        kstr::fatal(kstr::text("ERROR: file ", name, " holds ", got, " bytes, fewer than the ", bytes,
                               " of the array"));
    const DforScale sc = dfor_scale(c);
    const i2* q = buf.get();
    // The visiting order is the file order, first index fastest, so q steps through the buffer
    // once per element.
    for_each_cm(v, [&q, sc](r4& x) { x = dfor_i2tor4(*q++, sc); });
}

// All values are converted in memory before the file is opened, so a refused extent leaves an
// existing file as it was.
template <int R>
void write_dfor(FileName f, View<const r4, R> a, const std::array<i4, R>& n, r4 c) {
    const std::string name = trimmed_name(f);
    const i8 cnt = positive_count(n, name);
    const i8 bytes = byte_count<i2>(cnt, name);
    const View<const r4, R> v = leading(a, n, name);
    const DforScale sc = dfor_scale(c);
    std::unique_ptr<i2[]> buf(new i2[static_cast<std::size_t>(cnt)]);
    i2* q = buf.get();
    for_each_cm(v, [&q, sc](const r4& x) { *q++ = dfor_r4toi2(x, sc); });
    const int fd = open_write(name);
    write_all(fd, buf.get(), bytes, name);
    close_checked(fd, name);
}

// One instantiation per rank used by the header's wrappers; the array side is always r4 and the
// file side i2.
template void read_dfor<1>(FileName, View<r4, 1>, const std::array<i4, 1>&, r4);
template void read_dfor<2>(FileName, View<r4, 2>, const std::array<i4, 2>&, r4);
template void read_dfor<3>(FileName, View<r4, 3>, const std::array<i4, 3>&, r4);
template void read_dfor<4>(FileName, View<r4, 4>, const std::array<i4, 4>&, r4);
template void write_dfor<1>(FileName, View<const r4, 1>, const std::array<i4, 1>&, r4);
template void write_dfor<2>(FileName, View<const r4, 2>, const std::array<i4, 2>&, r4);
template void write_dfor<3>(FileName, View<const r4, 3>, const std::array<i4, 3>&, r4);
template void write_dfor<4>(FileName, View<const r4, 4>, const std::array<i4, 4>&, r4);

}  // namespace detail

// ---------------------------------------------------------------------------
// Text array files.

namespace {

// Whole file in memory, walked line by line.
struct TextCursor {
    // The lines handed out are views into buf, so they are valid only while the cursor lives and
    // buf is unchanged. pos is the start of the next unread line.
    std::string name;
    std::string buf;
    std::size_t pos = 0;

    // Next line without its end (and without a carriage return); false at the end.
    bool next_line(std::string_view& line) {
        // After a last line without a newline pos is one past the size, hence the >=. A file that
        // ends in a newline yields no extra empty line.
        if (pos >= buf.size()) return false;
        std::size_t e = buf.find('\n', pos);
        if (e == std::string::npos) e = buf.size();
        line = std::string_view(buf).substr(pos, e - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = e + 1;
        return true;
    }
};

TextCursor load_text(const std::string& name) {
    TextCursor c;
    c.name = name;
    const int fd = open_read(name);
    struct stat st {};
    // The reported size only sets the first buffer size; the loop below finds the real end, so a
    // failed fstat or a growing file is still read to its end.
    i8 hint = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<i8>(st.st_size) : 0;
    i8 have = 0;
    // The spare 4096 bytes let the first read come up short and so prove the end of the file: for
    // 100 bytes the buffer has 4196, 100 arrive and the loop stops.
    c.buf.resize(static_cast<std::size_t>(hint + 4096));
    for (;;) {
        const i8 got = read_at(fd, c.buf.data() + have, static_cast<i8>(c.buf.size()) - have, have, name);
        have += got;
        // read_at returns less than asked only at the end of the file. A completely filled buffer
        // may have more behind it, so it is doubled and reading goes on.
        if (have < static_cast<i8>(c.buf.size())) break;
        c.buf.resize(c.buf.size() * 2);
    }
    c.buf.resize(static_cast<std::size_t>(have));
    close_checked(fd, name);
    return c;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }
// A slash also closes a token, so "3/" gives the value 3, and the slash is fatal only if more
// values are still wanted.
bool ends_item(char ch) { return is_blank(ch) || ch == ',' || ch == '/'; }

[[noreturn]] void bad_value(std::string_view tok, const char* type, const std::string& name) {
    kstr::fatal(kstr::text("ERROR: cannot read '", tok, "' as ", type, " in file ", name));
}

// from_chars takes a minus but no plus, so a leading plus is skipped by hand, and "+-5" needs its
// own refusal. The whole token must be used up: "1.5", "12abc" and 3000000000, which exceeds i4,
// all end the run.
void parse_value(std::string_view tok, i4& out, const std::string& name) {
    std::size_t b = (!tok.empty() && tok[0] == '+') ? 1 : 0;
    const char* first = tok.data() + b;
    const char* last = tok.data() + tok.size();
    if (b == 1 && tok.size() > 1 && tok[1] == '-') bad_value(tok, "an integer", name);
    const auto r = std::from_chars(first, last, out);
    if (r.ec != std::errc() || r.ptr != last || first == last) bad_value(tok, "an integer", name);
}

// A real in decimal form: [sign] digits [. digits] [exponent letter E/D/Q, sign, digits],
// or NaN / Inf / Infinity.  Returns the text in the C form, or empty when invalid.
std::string c_form_real(std::string_view tok) {
    // Checks the form by hand and rewrites the exponent letter, since strtof and strtod do not
    // know D or Q: "1.5D+03" becomes "1.5e+03". It also keeps out forms those functions would
    // take, such as hexadecimal.
    std::size_t i = 0;
    std::string out;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) out += tok[i++];
    std::string rest;
    for (std::size_t k = i; k < tok.size(); ++k) rest += static_cast<char>(std::tolower(static_cast<unsigned char>(tok[k])));
    if (rest == "nan" || rest == "inf" || rest == "infinity") return out + rest;
    std::size_t digits = 0;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) { out += tok[i++]; ++digits; }
    if (i < tok.size() && tok[i] == '.') {
        out += tok[i++];
        while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) { out += tok[i++]; ++digits; }
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while a lone sign or
    // point is refused.
    if (digits == 0) return {};
    if (i < tok.size()) {
        const char e = static_cast<char>(std::tolower(static_cast<unsigned char>(tok[i])));
        if (e != 'e' && e != 'd' && e != 'q') return {};
        out += 'e';
        ++i;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) out += tok[i++];
        std::size_t ed = 0;
        while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) { out += tok[i++]; ++ed; }
        // An exponent needs at least one digit and nothing may follow it, so "1e" and "1e5x" are
        // both refused.
        if (ed == 0 || i != tok.size()) return {};
    }
    return out;
}

void parse_value(std::string_view tok, r4& out, const std::string& name) {
    const std::string c = c_form_real(tok);
    if (c.empty()) bad_value(tok, "a real", name);
    out = std::strtof(c.c_str(), nullptr);  // nearest float, not a rounded double
}

void parse_value(std::string_view tok, r8& out, const std::string& name) {
    const std::string c = c_form_real(tok);
    if (c.empty()) bad_value(tok, "a real", name);
    out = std::strtod(c.c_str(), nullptr);
}

// One list-directed read of m values starting at the next line: values are
// separated by blanks, one comma or the end of a line; blank lines are skipped;
// the rest of the line of the last value is ignored.  A read of no value still
// takes one line.
template <class T, class Put>
void read_items(TextCursor& cur, i8 m, Put&& put) {
    std::string_view line;
    if (m <= 0) {
        if (!cur.next_line(line)) kstr::fatal(kstr::text("ERROR: end of file ", cur.name, " before all values "
                                                         "were read"));
        return;
    }
    // Kept across lines, so a comma may open the line after a value. In "1, 2,,3" the first comma
    // clears the flag, 2 sets it, the next comma clears it again and the one after that is fatal,
    // as is a comma before the first value.
    bool after_value = false;  // a comma may follow a value once
    while (m > 0) {
        if (!cur.next_line(line)) kstr::fatal(kstr::text("ERROR: end of file ", cur.name, " before all values "
                                                         "were read"));
        std::size_t p = 0;
        while (m > 0) {
            while (p < line.size() && is_blank(line[p])) ++p;
            if (p == line.size()) break;
            const char ch = line[p];
            if (ch == ',') {
                if (!after_value) kstr::fatal(kstr::text("ERROR: empty value in file ", cur.name));
                after_value = false;
                ++p;
                continue;
            }
            if (ch == '/') kstr::fatal(kstr::text("ERROR: '/' ends a read early in file ", cur.name));
            // The character at p is not a blank, comma or slash, so the token has at least one
            // character and the loop always advances.
            std::size_t e = p;
            while (e < line.size() && !ends_item(line[e])) ++e;
            T v{};
            parse_value(line.substr(p, e - p), v, cur.name);
            put(v);
            // At 0 both loops end. The cursor already stands at the next line, so the rest of this
            // one is never seen by the next call.
            --m;
            after_value = true;
            p = e;
        }
    }
}

template <class T>
void format_value(std::string& out, T v) {
    // The longest output, a negative double with 17 digits and a three-digit exponent, takes 24
    // characters, so len stays below the buffer size. Nine digits for a float and 17 for a double
    // are enough to read the same value back.
    char tmp[40];
    int len;
    if constexpr (std::is_same_v<T, i4>) len = std::snprintf(tmp, sizeof tmp, "%d", v);
    else if constexpr (std::is_same_v<T, r4>) len = std::snprintf(tmp, sizeof tmp, "%.9g", static_cast<double>(v));
    else len = std::snprintf(tmp, sizeof tmp, "%.17g", v);
    out.append(tmp, static_cast<std::size_t>(len));
}

}  // namespace

namespace detail {

template <class T, int R>
void read_text(FileName f, View<T, R> a, const std::array<i4, R>& n) {
    static_assert(R == 1 || R == 2);
    const std::string name = trimmed_name(f);
    TextCursor cur = load_text(name);  // opened even when nothing is read
    const View<T, R> v = leading(a, n, name);
    if constexpr (R == 1) {
        // Each element is a read of its own and uses a fresh line, so further values on that line
        // are ignored.
        for (i8 i = 0; i < v.n[0]; ++i) read_items<T>(cur, 1, [&](T x) { v.p[i * v.s[0]] = x; });
    } else {
        // Each column starts on a new line but may run over several. A 3 by 2 array can be read
        // from "1 2 3" and "4 5 6". With no rows, each column still consumes one line.
        for (i8 j = 0; j < v.n[1]; ++j) {
            T* col = v.p + j * v.s[1];
            i8 i = 0;
            read_items<T>(cur, v.n[0], [&](T x) { col[(i++) * v.s[0]] = x; });
        }
    }
}

// Extents of 0 or less count as 0 here and are not refused as in the binary writers: rank 1 then
// leaves an empty file, and rank 2 without rows writes one empty line per column.
template <class T, int R>
void write_text(FileName f, View<const T, R> a, const std::array<i4, R>& n) {
    static_assert(R == 1 || R == 2);
    const std::string name = trimmed_name(f);
    const View<const T, R> v = leading(a, n, name);
    const int fd = open_write(name);
    std::string out;
    // Text is collected and written once it reaches 1 MiB, which bounds the memory used for a
    // large array. The forced call at the end sends the remainder, and without it the tail would
    // be lost.
    auto flush = [&](bool force) {
        if (out.size() >= (std::size_t(1) << 20) || (force && !out.empty())) {
            write_all(fd, out.data(), static_cast<i8>(out.size()), name);
            out.clear();
        }
    };
    if constexpr (R == 1) {
        for (i8 i = 0; i < v.n[0]; ++i) {
            format_value(out, v.p[i * v.s[0]]);
            out += '\n';
            flush(false);
        }
    } else {
        for (i8 j = 0; j < v.n[1]; ++j) {
            const T* col = v.p + j * v.s[1];
            for (i8 i = 0; i < v.n[0]; ++i) {
                if (i > 0) out += ' ';
                format_value(out, col[i * v.s[0]]);
                flush(false);
            }
            out += '\n';
        }
    }
    flush(true);
    close_checked(fd, name);
}

// The i2 type is absent here because the text wrappers exist only for i4, r4 and r8, in ranks 1
// and 2.
#define KSTR_IO_TEXT(T, R)                                                               \
    template void read_text<T, R>(FileName, View<T, R>, const std::array<i4, R>&);       \
    template void write_text<T, R>(FileName, View<const T, R>, const std::array<i4, R>&);
KSTR_IO_TEXT(i4, 1)
KSTR_IO_TEXT(i4, 2)
KSTR_IO_TEXT(r4, 1)
KSTR_IO_TEXT(r4, 2)
KSTR_IO_TEXT(r8, 1)
KSTR_IO_TEXT(r8, 2)
#undef KSTR_IO_TEXT

}  // namespace detail

// ---------------------------------------------------------------------------
// Rank 0 reads, every process receives.

namespace {

// The broadcast of the element type and rank: (a, n1, ..., nd).
template <class T, int R>
void bcast_array(module_kstr_mpi::Buffer<T> b, const std::array<i4, R>& n) {
    namespace m = module_kstr_mpi;
// Each use adds a compile-time branch, and std::apply spreads the extents into separate arguments.
// A type and rank without a line below would compile to an empty function that broadcasts nothing,
// so a new pair must be added to the list.
#define KSTR_IO_BCAST(TT, RR, fn)                                                    \
    if constexpr (std::is_same_v<T, TT> && R == RR)                                  \
        return std::apply([&](auto... e) { m::fn(b, e...); }, n);
    KSTR_IO_BCAST(i2, 1, mpi_bcast_i2_1d_1i) KSTR_IO_BCAST(i2, 2, mpi_bcast_i2_2d_1i)
    KSTR_IO_BCAST(i2, 3, mpi_bcast_i2_3d_1i) KSTR_IO_BCAST(i2, 4, mpi_bcast_i2_4d_1i)
    KSTR_IO_BCAST(i4, 1, mpi_bcast_i4_1d_1i) KSTR_IO_BCAST(i4, 2, mpi_bcast_i4_2d_1i)
    KSTR_IO_BCAST(i4, 3, mpi_bcast_i4_3d_1i) KSTR_IO_BCAST(i4, 4, mpi_bcast_i4_4d_1i)
    KSTR_IO_BCAST(r4, 1, mpi_bcast_r4_1d_1r) KSTR_IO_BCAST(r4, 2, mpi_bcast_r4_2d_1r)
    KSTR_IO_BCAST(r4, 3, mpi_bcast_r4_3d_1r) KSTR_IO_BCAST(r4, 4, mpi_bcast_r4_4d_1r)
    KSTR_IO_BCAST(r8, 1, mpi_bcast_r8_1d_1r) KSTR_IO_BCAST(r8, 2, mpi_bcast_r8_2d_1r)
    KSTR_IO_BCAST(r8, 3, mpi_bcast_r8_3d_1r) KSTR_IO_BCAST(r8, 4, mpi_bcast_r8_4d_1r)
#undef KSTR_IO_BCAST
}

// Broadcasts the leading block of a, through a contiguous copy when a is strided.
template <class T, int R>
void bcast_leading(View<T, R> a, const std::array<i4, R>& n, const std::string& name) {
    // Runs on every process, so each one checks the extents against its own array. Strides may
    // differ between processes, because a strided view goes through a contiguous buffer and is
    // scattered back locally.
    const View<T, R> v = leading(a, n, name);
    if (v.contiguous()) {
        bcast_array<T, R>(v, n);
    } else {
        auto buf = gather(v);
        bcast_array<T, R>(buf.get(), n);
        scatter(v, buf.get());
    }
}

}  // namespace

namespace detail {

template <class T, int R>
void read_bin_mpi(FileName f, View<T, R> a, const std::array<i4, R>& n) {
    // Every process must make this call with the same extents, though only rank 0 touches the
    // file. The read comes first so that the broadcast carries its result; after a short file, the
    // elements it did not reach take rank 0's earlier values everywhere.
    if (module_kstr_mpi::rank == 0) read_bin<T, R>(f, a, n);
    bcast_leading<T, R>(a, n, trimmed_name(f));
}

template <class T, int R>
void read_text_mpi(FileName f, View<T, R> a, const std::array<i4, R>& n) {
    // The parsed values are broadcast rather than the text, so the other processes neither open
    // nor parse the file.
    if (module_kstr_mpi::rank == 0) read_text<T, R>(f, a, n);
    bcast_leading<T, R>(a, n, trimmed_name(f));
}

#define KSTR_IO_MPI(T) \
    template void read_bin_mpi<T, 1>(FileName, View<T, 1>, const std::array<i4, 1>&); \
    template void read_bin_mpi<T, 2>(FileName, View<T, 2>, const std::array<i4, 2>&); \
    template void read_bin_mpi<T, 3>(FileName, View<T, 3>, const std::array<i4, 3>&); \
    template void read_bin_mpi<T, 4>(FileName, View<T, 4>, const std::array<i4, 4>&);
KSTR_IO_MPI(i2)
KSTR_IO_MPI(i4)
KSTR_IO_MPI(r4)
KSTR_IO_MPI(r8)
#undef KSTR_IO_MPI
#define KSTR_IO_TEXT_MPI(T) \
    template void read_text_mpi<T, 1>(FileName, View<T, 1>, const std::array<i4, 1>&); \
    template void read_text_mpi<T, 2>(FileName, View<T, 2>, const std::array<i4, 2>&);
KSTR_IO_TEXT_MPI(i4)
KSTR_IO_TEXT_MPI(r4)
KSTR_IO_TEXT_MPI(r8)
#undef KSTR_IO_TEXT_MPI

}  // namespace detail

// ---------------------------------------------------------------------------

void require_file_bytes(FileName f, i8 bytes, std::string_view what) {
    // Looks at the file's status without opening it. The test is stricter than read_bin, which
    // ignores surplus bytes and accepts a short file: for a 10 by 20 r4 grid, bytes is 800 and a
    // file of 804 is refused.
    const std::string name = trimmed_name(f);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        kstr::fatal(kstr::text("ERROR: cannot open file ", name, " (", what, "): ", std::strerror(errno)));
    // Comes before the size test because st_size tells the length of the content only for a
    // regular file, not for a directory, pipe or device.
    if (!S_ISREG(st.st_mode))
        kstr::fatal(kstr::text("ERROR: file ", name, " (", what, ") is not a regular file (it is ",
                               module_input_file::kind_of(st.st_mode), ")"));
    const i8 have = static_cast<i8>(st.st_size);
    if (have != bytes)
        kstr::fatal(kstr::text("ERROR: file ", name, " holds ", have, " bytes, not the ", bytes, " of ", what));
}

}  // namespace module_io
