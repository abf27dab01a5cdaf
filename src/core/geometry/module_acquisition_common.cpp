/*
 * Moves geometry records between files and 32-bit words that carry the bits of an integer or a
 * float, in a text or a little-endian binary form chosen by the file type. record_reader and
 * record_writer do this work, and the gather index functions are built directly on them; the rest
 * checks sizes and memory, turns depths into grid rows, broadcasts arrays and words the fatal
 * messages. Bad input ends in kstr::fatal, while a plain end of file or a depth file that does not
 * open is reported by a false return. A reader that must know the count first goes through the
 * file twice with rewind between, and a writer must be closed explicitly for its last bytes to be
 * checked.
 */
#include "module_acquisition_common.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "kstr_frame.hpp"
#include "module_input_file.hpp"

namespace module_acquisition_common {

namespace {

constexpr std::size_t io_buffer = std::size_t{1} << 20;

// Binary files are little-endian on all hosts. Swapping is its own inverse, so reading and writing
// share this function.
inline word to_le(word v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}

// Carriage return counts as blank, so lines ending in CR LF read like lines ending in LF. The
// comma is left out because next_text counts commas.
inline bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

[[noreturn]] void bad_value(const std::string& tok, const char* type, const std::string& name) {
    kstr::fatal(kstr::text("ERROR: cannot read '", tok, "' as ", type, " in file ", name));
}

// from_chars accepts a minus but no plus, so a plus is skipped by hand. The whole token must be
// used: "+7" gives 7, while "12.0" and 2147483648 are fatal.
i4 parse_int(const std::string& tok, const std::string& name) {
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    if (first != last && *first == '+') {
        ++first;
        // Without this test "+-5" would pass, as from_chars would see a valid "-5".
        if (first != last && *first == '-') bad_value(tok, "an integer", name);
    }
    i4 v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || first == last) bad_value(tok, "an integer", name);
    return v;
}

// Changes tok in place: 1.5D3 becomes 1.5e3 and gives 1500. orig keeps the spelling of the file
// for the message. The tokens inf and nan parse here, so finiteness has to be tested separately.
r4 parse_real(std::string& tok, const std::string& name) {
    const std::string orig = tok;
    for (char& ch : tok)
        if (ch == 'd' || ch == 'D') ch = 'e';  // Fortran double-precision exponent
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    bool neg = false;
    if (first != last && (*first == '+' || *first == '-')) {
        neg = *first == '-';
        ++first;
    }
    // One sign has been taken off already; a second one, as in "--1", would otherwise be accepted
    // by from_chars.
    if (first == last || *first == '+' || *first == '-') bad_value(orig, "a real", name);
    r4 v = 0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves v unset, so strtof
    // tells them apart: 1e-50 becomes 0, while 1e50 becomes infinite and is fatal.
    if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
        // Underflow rounds to a subnormal or zero; overflow is an error.
        const std::string t(first, last);
        v = std::strtof(t.c_str(), nullptr);
        if (std::isinf(v)) bad_value(orig, "a real", name);
    } else if (r.ec != std::errc() || r.ptr != last) {
        bad_value(orig, "a real", name);
    }
    // The sign is applied last, which keeps -0.0 negative.
    return neg ? -v : v;
}

}  // namespace

bool get_isascii(FileName filetype) { return kstr::text_equal(filetype.s, "ASCII"); }

// Strips trailing blanks and NULs, the padding of fixed-length Fortran strings. Leading blanks
// stay, and a name of blanks only becomes empty.
std::string file_name(FileName file) {
    std::string_view s = file.s;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return std::string(s);
}

// ---------------------------------------------------------------------------
void put_int(std::string& line, i8 v, int width) {
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    // A value too wide prints as stars, as in Fortran: 12345678 in width 7 gives seven stars.
    // Columns stay aligned, but the number is lost and cannot be read back.
    if (len > width) {
        line.append(static_cast<std::size_t>(width), '*');
        return;
    }
    line.append(static_cast<std::size_t>(width - len), ' ');
    line.append(buf, static_cast<std::size_t>(len));
}

void put_fixed(std::string& line, r4 v, int width, int decimals) {
    char buf[128];
    int len;
    if (std::isnan(v)) len = std::snprintf(buf, sizeof buf, "NaN");
    else if (std::isinf(v)) len = std::snprintf(buf, sizeof buf, v < 0 ? "-Inf" : "Inf");
    else len = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    // snprintf returns the length it needed, so the test works on the full number. For width 8 and
    // 2 decimals, -1234567.5 needs 11 characters and prints as eight stars; 0.5 prints as 0.50
    // after four blanks.
    if (len < 0 || len > width) {
        line.append(static_cast<std::size_t>(width), '*');
        return;
    }
    line.append(static_cast<std::size_t>(width - len), ' ');
    line.append(buf, static_cast<std::size_t>(len));
}

// ---------------------------------------------------------------------------
record_reader::record_reader(std::string name, FileName filetype, int reclen)
    : name_(std::move(name)), ascii_(get_isascii(filetype)), reclen_(reclen) {
    f_.reset(module_input_file::fopen_input(name_));
    if (!f_) kstr::fatal(kstr::text("ERROR: cannot open file ", name_));
    struct stat st {};
    // The size is known only for a regular file. For a pipe or device it is not set here, and a
    // negative size_ makes the size tests below pass.
    if (fstat(fileno(f_.get()), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<i8>(st.st_size);
    // Needs size_, so it follows fstat, and it runs before anything is read.
    if (!ascii_) check_whole_records(filetype);
    vbuf_.reset(new char[io_buffer]);
    // setvbuf must come before the first read of the stream, and vbuf_ must live until the stream
    // is closed, because stdio keeps using it.
    std::setvbuf(f_.get(), vbuf_.get(), _IOFBF, io_buffer);
    rec_.resize(static_cast<std::size_t>(reclen_));
}

// Catches a text file opened as binary in most cases: 100 bytes with 40-byte records leave 20 over
// and are fatal. An empty file passes and simply yields no records.
void record_reader::check_whole_records(FileName filetype) {
    if (size_ < 0 || size_ % reclen_ == 0) return;
    std::string type(filetype.s);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\0')) type.pop_back();
    kstr::fatal(kstr::text("ERROR: file ", name_, " holds ", size_, " bytes, not a whole number of ", reclen_,
                           "-byte binary records; it is read as binary because the file type (COORDFILE_TYPE) is '",
                           type, "', and only \"ASCII\" selects the text form"));
}

// Lower bound for a number of records, to be compared with the file size through holds. A text
// value takes at least one character and one separator, so 3 records of 10 values need 60 bytes as
// text; as binary with reclen 40 they need 120. A negative count is taken as 0.
i8 record_reader::least_bytes(i8 records, int values) const {
    return detail::sat_mul(std::max<i8>(records, 0), ascii_ ? 2 * i8{values} : i8{reclen_});
}

// The last text line may lack its newline, which is why one byte is added: "1 2" has 3 bytes but
// counts as 4. With an unknown size the answer is true, and a shortage shows up only while
// reading.
bool record_reader::holds(i8 bytes) const {
    return size_ < 0 || bytes <= (ascii_ ? detail::sat_add(size_, 1) : size_);
}

// stdio returns the same value for end of file and for a read error; this separates them, so a
// failing disk is not taken for the end of the data.
void record_reader::check_stream() {
    if (std::ferror(f_.get())) kstr::fatal(kstr::text("ERROR: cannot read file ", name_));
}

// The line state must go back with the position: a line_open_ left true would make next_text skip
// the first line, and line_ would give wrong numbers in messages.
void record_reader::rewind() {
    std::clearerr(f_.get());
    if (std::fseek(f_.get(), 0, SEEK_SET) != 0) kstr::fatal(kstr::text("ERROR: cannot read file ", name_));
    line_open_ = false;
    line_ = 1;
}

bool record_reader::next(int n, const bool* is_int, word* w) {
    return ascii_ ? next_text(n, is_int, w) : next_binary(n, w);
}

// Always consumes reclen_ bytes and hands over the first n words, so n * 4 must not exceed
// reclen_. An incomplete last record counts as the end of the file; for regular files the
// constructor has already ruled it out.
bool record_reader::next_binary(int n, word* w) {
    const std::size_t got = std::fread(rec_.data(), 1, rec_.size(), f_.get());
    if (got < rec_.size()) {
        check_stream();
        return false;
    }
    for (int k = 0; k < n; ++k) {
        word v;
        std::memcpy(&v, rec_.data() + 4 * k, 4);
        w[k] = to_le(v);
    }
    return true;
}

// Reads n values separated by blanks, newlines or single commas, much like Fortran list-directed
// input. A record starts on a new line, may continue over several lines, and may be followed by
// extra values on its line only if it began on that same line.
bool record_reader::next_text(int n, const bool* is_int, word* w) {
    std::FILE* f = f_.get();
    int c;
    // The previous record left text on its line. It is dropped here, on the next call, so extra
    // columns after a record are ignored.
    if (line_open_) {
        while ((c = getc_unlocked(f)) != EOF && c != '\n') {
        }
        line_open_ = false;
        if (c == EOF) {
            check_stream();
            return false;
        }
        ++line_;
    }
    int commas = 0;  // commas since the last value
    i8 start = 0;    // line of the record's first value
    int on_first = 0;
    for (int k = 0; k < n; ++k) {
        for (;;) {
            c = getc_unlocked(f);
            if (c == EOF) {
                check_stream();
                // End of file before the first value is a normal end; after it, the record is
                // incomplete and fatal.
                if (k == 0) return false;
                cut_record(start, k, n);
            }
            if (c == '\n') ++line_;
            if (c == ',') {
                // No comma may come before the first value and only one between two values: "1,2"
                // and "1 , 2" are fine, "1,,2" and a leading comma are fatal. Fortran would keep
                // the old value for an empty one, which has no meaning here.
                if (++commas > (k == 0 ? 0 : 1)) kstr::fatal(kstr::text("ERROR: empty value in file ", name_,
                                                                        ", line ", line_));
                continue;
            }
            if (!is_blank(c)) break;
        }
        if (k == 0) start = line_;
        // Used only for the message in end_continued_record, which tells how many values the first
        // line held.
        if (line_ == start) ++on_first;
        tok_.clear();
        while (c != EOF && c != ',' && !is_blank(c)) {
            tok_.push_back(static_cast<char>(c));
            c = getc_unlocked(f);
        }
        if (c == EOF) check_stream();
        // Taken before a newline advances line_, so it is the line the value stands on.
        const i8 at = line_;
        if (c == '\n') ++line_;
        // The comma that ended the token is already consumed, so it has to be counted for the next
        // value.
        commas = c == ',' ? 1 : 0;
        if (is_int[k]) w[k] = encode(parse_int(tok_, name_));
        else w[k] = encode(parse_real(tok_, name_));
        // The record began on an earlier line and this line has more text. With n = 3 and the
        // lines "1 2" and "3 4 5", the record would take 1 2 3 and drop 4 5, shifting the data;
        // the helper makes that fatal.
        if (k == n - 1 && at != start && c != '\n' && c != EOF) {
            end_continued_record(c, start, on_first, n);
            return true;
        }
    }
    // True when a blank or comma ended the last value. If a newline did, the next record's line
    // has already begun and must not be skipped.
    line_open_ = c != '\n' && c != EOF;
    return true;
}

void record_reader::cut_record(i8 start, int got, int n) const {
    kstr::fatal(kstr::text("ERROR: file ", name_, " ends inside the record that starts at line ", start, ": ", got,
                           " of its ", n, " values are there (a cut last line?)"));
}

// c is the character after the last value, already taken from the stream, so the loop starts with
// it. Blanks and commas up to the newline are harmless; anything else means the first line was
// short.
void record_reader::end_continued_record(int c, i8 start, int on_first, int n) {
    std::FILE* f = f_.get();
    bool more = false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(f))
        if (!is_blank(c) && c != ',') more = true;
    if (c == EOF) check_stream();
    if (more)
        kstr::fatal(kstr::text("ERROR: line ", start, " of file ", name_, " holds ", on_first, " of the ", n,
                               " values of a record, which takes the rest from line ", line_,
                               "; that line holds more values than the record needs, so line ", start,
                               " is a short record"));
    // Advanced only after the message, which names the line still being read.
    if (c == '\n') ++line_;
}

// ---------------------------------------------------------------------------
record_writer::record_writer(std::string name, bool ascii, int reclen)
    : name_(std::move(name)), ascii_(ascii), reclen_(reclen) {
    // Opening empties an existing file, so callers should check their arrays before they construct
    // a writer. Mode "wb" keeps a newline one byte in text output too.
    f_.reset(std::fopen(name_.c_str(), "wb"));
    if (!f_) kstr::fatal(kstr::text("ERROR: cannot open file ", name_, " for writing"));
    vbuf_.reset(new char[io_buffer]);
    std::setvbuf(f_.get(), vbuf_.get(), _IOFBF, io_buffer);
    rec_.resize(static_cast<std::size_t>(reclen_));
}

void record_writer::put(const void* p, std::size_t n) {
    if (std::fwrite(p, 1, n, f_.get()) != n) kstr::fatal(kstr::text("ERROR: cannot write file ", name_));
}

void record_writer::line(const std::string& s) {
    line_.assign(s);
    line_.push_back('\n');
    put(line_.data(), line_.size());
}

// The whole record is cleared first, so words beyond n are written as zero and not as leftovers of
// the previous record. n * 4 must not exceed the record length.
void record_writer::binary(int n, const word* w) {
    std::fill(rec_.begin(), rec_.end(), 0);
    for (int k = 0; k < n; ++k) {
        const word v = to_le(w[k]);
        std::memcpy(rec_.data() + 4 * k, &v, 4);
    }
    put(rec_.data(), rec_.size());
}

// Must be called once at most, as the stream is given up here. fclose writes out the buffer, so a
// full disk may show only at this point; the error flag is read before that because the stream is
// gone afterwards.
void record_writer::close() {
    std::FILE* f = f_.release();
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) kstr::fatal(kstr::text("ERROR: cannot write file ", name_));
}

// ---------------------------------------------------------------------------
void barrier() { module_kstr_mpi::ierr = MPI_Barrier(MPI_COMM_WORLD); }

// These are collective: all ranks must call the same overload with the same extents, in the same
// order.
void bcast_array(Array1<i4>& a, i4 n) { module_kstr_mpi::mpi_bcast_i4_1d_1i(a, n); }
void bcast_array(Array1<r4>& a, i4 n) { module_kstr_mpi::mpi_bcast_r4_1d_1r(a, n); }
void bcast_array(Array2<i4>& a, i4 n1, i4 n2) { module_kstr_mpi::mpi_bcast_i4_2d_1i(a, n1, n2); }
void bcast_array(Array2<r4>& a, i4 n1, i4 n2) { module_kstr_mpi::mpi_bcast_r4_2d_1r(a, n1, n2); }

// ---------------------------------------------------------------------------
namespace detail {

// Overflow gives the largest value instead of wrapping, so an absurd size fails a limit test and
// cannot pass as a small or negative number. Meant for operands that are not negative.
i8 sat_add(i8 a, i8 b) {
    i8 v;
    return __builtin_add_overflow(a, b, &v) ? std::numeric_limits<i8>::max() : v;
}

i8 sat_mul(i8 a, i8 b) {
    i8 v;
    return __builtin_mul_overflow(a, b, &v) ? std::numeric_limits<i8>::max() : v;
}

// Bytes of the rectangular arrays, where a short gather still takes a full column of rows. With 7
// values per gather, 10 gathers, 5 values per trace and 100 rows: 70 + 5 * 1000 = 5070 values, or
// 20,280 bytes. Negative counts are taken as 0.
i8 record_bytes(int per_gather, i4 npro, int per_trace, i4 rows) {
    const i8 cols = std::max<i8>(npro, 0);
    const i8 values = sat_add(sat_mul(per_gather, cols), sat_mul(per_trace, sat_mul(std::max<i8>(rows, 0), cols)));
    return sat_mul(values, 4);
}

}  // namespace detail

namespace {
constexpr const char* limit_env = "KESTRUNE_MAX_RECORD_BYTES";

i8 physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // -1 means unknown, and check_record_bytes then applies no limit.
    if (pages <= 0 || page <= 0) return -1;
    return detail::sat_mul(pages, page);
}
}  // namespace

// The environment variable replaces the physical memory size, so it can raise the limit as well as
// lower it. It is read again on each call.
i8 record_memory_limit() {
    const char* env = std::getenv(limit_env);
    if (!env) return physical_memory();
    const std::string_view v(env);
    i8 limit = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), limit);
    // Only a plain count of bytes is accepted: "4G", a negative number or a variable set to
    // nothing is fatal. 0 is valid and refuses a record of any size above zero.
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || limit < 0)
        kstr::fatal(kstr::text("ERROR: ", limit_env, " = '", v, "' is not a byte count"));
    return limit;
}

void check_record_bytes(i8 bytes, const std::string& shape, const std::string& name) {
    const i8 limit = record_memory_limit();
    // A record exactly as large as the limit is allowed.
    if (limit < 0 || bytes <= limit) return;
    const bool env = std::getenv(limit_env) != nullptr;
    kstr::fatal(kstr::text("ERROR: the geometry record of file ", name, " (", shape, ") needs ", bytes,
                           " bytes, more than the ", limit, " bytes ",
                           (env ? std::string("that ") + limit_env + " allows" : std::string("of physical memory"))));
}

std::string gather_shape(i4 npro, i4 ngmax) {
    return kstr::text("npro ", npro, " gathers of up to ngmax ", std::max(ngmax, 0), " traces");
}

// Finds the largest count and the total in one pass. With n = 0 the maximum stays at
// no_gathers_ngmax and the total is 0.
void gather_counts(const i4* ng, i4 n, i4& ngmax, i4& ng_total, const std::string& what) {
    i4 mx = no_gathers_ngmax;
    // Summed in 64 bits so that the range test can see an overflow: two gathers of 2,000,000,000
    // traces give 4e9 and are fatal. The outputs are set only after that test.
    i8 sum = 0;
    for (i4 j = 0; j < n; ++j) {
        mx = std::max(mx, ng[j]);
        sum += ng[j];
    }
    if (sum > std::numeric_limits<i4>::max() || sum < std::numeric_limits<i4>::min())
        kstr::fatal(kstr::text("ERROR: the trace counts of ", what, " sum to ", sum, ", beyond a 32-bit total"));
    ngmax = mx;
    ng_total = static_cast<i4>(sum);
}

void read_coordfile_all_core(FileName file, FileName filetype, i4& npro, Array1<i4>& proid, i4& ngmax,
                             Array1<i4>& ng, i4& ng_total) {
    static constexpr bool is_int[2] = {true, true};
    record_reader in(file_name(file), filetype, 8);
    word w[2];
    // The first pass only counts records, up to max_records, because the arrays need their size
    // before they are filled in the second pass.
    i8 count = 0;
    while (count < max_records && in.next(2, is_int, w)) ++count;
    if (count == 0) no_gathers(in.name(), "gather");
    npro = static_cast<i4>(count);
    proid.allocate(npro);
    ng.allocate(npro);
    in.rewind();
    for (i4 j = 1; j <= npro; ++j) {
        if (!in.next(2, is_int, w)) break;
        proid(j) = decode<i4>(w[0]);
        ng(j) = decode<i4>(w[1]);
        // Refused before the totals are formed, since a negative count could hide in a sum that
        // looks right: 5 and -2 add up to 3.
        if (ng(j) < 0)
            kstr::fatal(kstr::text("ERROR: ng = ", ng(j), " is below 0, in record ", j, " (gather id ", proid(j),
                                   ") of gather index file ", in.name()));
    }
    gather_counts(ng.data(), npro, ngmax, ng_total, "file " + in.name());
}

void write_coordfile_all_core(FileName file, FileName filetype, i4 npro, kstr::View<const i4, 1> proid,
                              kstr::View<const i4, 1> ng) {
    const std::string name = file_name(file);
    // Both tests stand before the writer is constructed, so a short array leaves an existing file
    // as it was. With npro = 0 the arrays are not looked at and the file becomes empty.
    if (npro > 0 && proid.size() < npro) detail::short_array("proid", "file " + name, proid.size(), npro);
    if (npro > 0 && ng.size() < npro) detail::short_array("ng", "file " + name, ng.size(), npro);
    record_writer out(name, get_isascii(filetype), 8);
    std::string s;
    for (i4 j = 1; j <= npro; ++j) {
        if (out.ascii()) {
            s.clear();
            put_int(s, proid(j), 7);
            s.push_back(' ');
            put_int(s, ng(j), 7);
            out.line(s);
        } else {
            // The same two values as the text line, in 8 bytes, matching the record length used by
            // read_coordfile_all_core.
            const word w[2] = {encode(proid(j)), encode(ng(j))};
            out.binary(2, w);
        }
    }
    out.close();
}

// ---------------------------------------------------------------------------
namespace detail {

// at is the first column of a field that has no blank before it. If that column is not blank, the
// value touches its neighbour: proid 12 and gid 1234567 would print as 121234567 and read back as
// one number. field counts from 0 and is printed from 1.
void check_joined_field(const std::string& line, std::size_t at, int field, const std::string& name) {
    if (at < line.size() && line[at] != ' ')
        kstr::fatal(kstr::text("ERROR: value '", line.substr(at), "' of field ", field + 1, " fills its field and "
                               "would run into the field before it; nothing more written to file ", name));
}

void short_array(const std::string& what, const std::string& where, i8 have, i8 need) {
    kstr::fatal(kstr::text("ERROR: ", what, " holds ", have, " elements where ", need, " are needed, for ", where));
}

void gather_too_long(i8 j, i8 ng, i8 rows, const std::string& name) {
    kstr::fatal(kstr::text("ERROR: gather ", j, " has ", ng, " traces but the record holds no such column or only ",
                           rows, " rows; nothing written to file ", name));
}

// Validates a hand-out before anything is indexed. The list may be longer than n, and its entries
// are positions 1..npro in the complete geometry, not gather ids; repeated entries pass.
void check_list(i4 n, kstr::View<const i4, 1> list, i4 npro, i8 nproid, i8 nng) {
    if (n < 0) kstr::fatal(kstr::text("ERROR: hand-out of ", n, " gathers"));
    if (list.size() < n)
        kstr::fatal(kstr::text("ERROR: the gather list holds ", list.size(), " entries, ", n, " are handed out"));
    if (n > 0 && (nproid < npro || nng < npro))
        kstr::fatal(kstr::text("ERROR: the complete geometry holds proid and ng for fewer than its ", npro,
                               " gathers"));
    for (i4 i = 1; i <= n; ++i)
        if (list(i) < 1 || list(i) > npro)
            kstr::fatal(kstr::text("ERROR: gather list entry ", i, " is ", list(i), ", outside 1..", npro));
}

void source_gather_too_long(i4 pos, i8 ng, i8 rows, i8 cols) {
    kstr::fatal(kstr::text("ERROR: gather ", pos, " of the complete geometry has ", ng, " traces but its "
                           "per-trace arrays hold ", rows, " rows and ", cols, " columns"));
}

}  // namespace detail

// first and again are gather positions, not ids. In the id sequence 5 5 7 5, the id 5 forms both
// gather 1 and gather 3.
void repeated_gather_id(i4 id, i8 first, i8 again, i8 record, const std::string& name) {
    kstr::fatal(kstr::text("ERROR: gather id ", id, " appears in two separate runs of records (gathers ", first,
                           " and ", again, ", record ", record, ") in file ", name, "; the records of a gather "
                           "must be consecutive"));
}

namespace detail {

void ms_short(const std::string& name, const std::string& what) {
    kstr::fatal(kstr::text("ERROR: multisource file ", name, " ends before ", what, " that its counts announce"));
}

void ms_too_big(const record_reader& in, i8 need, const std::string& what) {
    kstr::fatal(kstr::text("ERROR: multisource file ", in.name(), " holds ", in.size(), " bytes; the ", what,
                           " that its counts announce need at least ", need));
}

void ms_check_count(const record_reader& in, i4 v, const char* key, const std::string& where) {
    if (v < 0)
        kstr::fatal(kstr::text("ERROR: ", key, " = ", v, " is below 0, in ", where, " of multisource file ",
                               in.name()));
}

// The clamps keep a negative maximum, possible when there is nothing to take one from, out of the
// message.
std::string ms_shape(i4 npro, i4 nsmax, i4 ngmax) {
    return kstr::text("npro ", npro, " gathers of up to nsmax ", std::max(nsmax, 0), " sources and ngmax ",
                      std::max(ngmax, 0), " receivers");
}

void not_finite(const char* key, r4 v, const std::string& where, const std::string& name) {
    kstr::fatal(kstr::text("ERROR: ", key, " = ", v, " is not finite, in ", where, " of file ", name));
}

// A gather of 0 or less stands for no gather, and only the record number is named.
std::string record_place(i8 record, i8 gather) {
    return gather > 0 ? kstr::text("record ", record, " (gather ", gather, ")") : kstr::text("record ", record);
}

void ms_no_memory(const std::string& name) {
    kstr::fatal(kstr::text("ERROR: the counts of multisource file ", name, " need more memory than there is"));
}

void ms_index_only() {
    kstr::fatal("ERROR: hand-out of multisource gathers from a record without source counts (nsrc), "
                "as a gather index reading leaves it");
}

void list_too_long(const std::string& name) {
    kstr::fatal(kstr::text("ERROR: plane-wave parameter list ", name, " holds more than ", max_list_lines,
                           " entries"));
}

// Agrees with gather_counts: for n = 0 the result is no_gathers_ngmax.
i4 max_of(const i4* v, i4 n) {
    i4 mx = no_gathers_ngmax;
    for (i4 j = 0; j < n; ++j) mx = std::max(mx, v[j]);
    return mx;
}

// Negative counts add nothing, and the 64-bit sum leaves room for totals beyond i4.
i8 positive_sum(const i4* v, i4 n) {
    i8 sum = 0;
    for (i4 j = 0; j < n; ++j) sum += std::max(v[j], 0);
    return sum;
}

// Widens the field instead of printing stars: 123456789 in width 7 takes nine columns. A count has
// to stay readable, because the number of records that follow depends on it.
void put_count(std::string& s, i8 v, int width) {
    const std::string d = std::to_string(v);
    put_int(s, v, std::max(width, static_cast<int>(d.size())));
}

}  // namespace detail

void no_gathers(const std::string& name, const char* what, const char* why) {
    kstr::fatal(kstr::text("ERROR: geometry file ", name, " holds no ", what, ": ", why));
}

void no_first_gather(const std::string& name) {
    kstr::fatal(kstr::text("ERROR: the record holds no proid(1) and ng(1) for the one-gather file ", name));
}

void single_too_small(const std::string& name, i8 size, i8 n) {
    kstr::fatal(kstr::text("ERROR: file ", name, " holds ", size, " bytes, too few for the ", n,
                           " records of its gather (ng(1))"));
}

void single_short(const std::string& name, i8 got, i8 n) {
    kstr::fatal(kstr::text("ERROR: file ", name, " holds ", got, " records, ", n, " expected"));
}

// ---------------------------------------------------------------------------
bool read_depths(const std::string& name, i8 count, std::vector<r4>& depth) {
    std::FILE* f = module_input_file::fopen_input(name);
    // The only case that returns false; depth is then unchanged and the caller chooses a flat
    // surface.
    if (!f) return false;
    depth.assign(static_cast<std::size_t>(count), 0.0f);
    const std::size_t want = static_cast<std::size_t>(count) * 4;
    std::vector<unsigned char> raw(want);
    // Exactly count floats are asked for. A longer file is accepted and its remaining bytes are
    // ignored, while a shorter one is fatal below.
    const std::size_t got = want > 0 ? std::fread(raw.data(), 1, want, f) : 0;
    // Read before fclose, after which the stream can no longer be queried.
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) kstr::fatal(kstr::text("ERROR: cannot read file ", name));
    if (got < want)
        kstr::fatal(kstr::text("ERROR: file ", name, " holds ", got, " bytes, fewer than the ", want,
                               " of its depths"));
    for (std::size_t k = 0; k < depth.size(); ++k) {
        word v;
        std::memcpy(&v, raw.data() + 4 * k, 4);
        depth[k] = decode<r4>(to_le(v));
    }
    return true;
}

i8 check_topo_args(const std::string& name, r4 dx, i4 npml, const i4* nz) {
    // Written as a negated condition so that NaN is refused together with zero, negative and
    // infinite spacings.
    if (!(std::isfinite(dx) && dx > 0.0f))
        kstr::fatal(kstr::text("ERROR: grid spacing ", dx, " is not positive, for topography file ", name));
    if (npml < 0) kstr::fatal(kstr::text("ERROR: npml ", npml, " below 0, for topography file ", name));
    // The return value is the largest row surface_row may give. Without nz only the 32-bit range
    // limits it; with nz = 100 and npml = 20 the padded grid ends at row 140.
    if (!nz) return std::numeric_limits<i4>::max();
    if (*nz < 1) kstr::fatal(kstr::text("ERROR: nz ", *nz, " below 1, for topography file ", name));
    return kstr::frame::padded(*nz, npml, "nz_pml");
}

// Row 1 is the top of the padding, so depth 0 lies in row npml + 1. With dx = 10 and npml = 20,
// depth 25 gives 2.5, cut to 2, and row 23. Cutting goes toward zero, so depth -5 lands in row 21
// just as depth 5 does.
i4 surface_row(r4 d, r4 dx, i4 npml, i8 max_row, const std::string& name) {
    const r4 q = d / dx;
    // Tests the quotient, so it also catches a finite depth that overflows when divided by a very
    // small dx.
    if (!std::isfinite(q)) kstr::fatal(kstr::text("ERROR: depth ", d, " is not finite, in topography file ", name));
    const double t = std::trunc(static_cast<double>(q));
    // Computed in double so that the range test precedes the conversion; converting an
    // out-of-range value to i4 would be undefined.
    const double row = static_cast<double>(npml) + t + 1.0;
    if (row < 1.0 || row > static_cast<double>(max_row)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", row);
        kstr::fatal(kstr::text("ERROR: depth ", d, " maps to row ", buf, ", outside the grid rows 1..", max_row,
                               ", in topography file ", name));
    }
    return static_cast<i4>(row);
}

// Same formula as surface_row, but the result is held only to the 32-bit range and may lie outside
// the grid.
i4 flat_surface_row(r4 z0, r4 dx, i4 npml, const std::string& name) {
    const r4 q = z0 / dx;
    // The 0.0 is a filler for a quotient that is not finite; the test below rejects that case
    // before the row is used.
    const double row = std::isfinite(q) ? static_cast<double>(npml) + std::trunc(static_cast<double>(q)) + 1.0 : 0.0;
    if (!std::isfinite(q) || row < static_cast<double>(std::numeric_limits<i4>::min()) ||
        row > static_cast<double>(std::numeric_limits<i4>::max()))
        kstr::fatal(kstr::text("ERROR: the flat surface at Z0 = ", z0, " (topography file ", name,
                               " not opened) gives no 32-bit row with grid spacing ", dx));
    return static_cast<i4>(row);
}

}  // namespace module_acquisition_common
