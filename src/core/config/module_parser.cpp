/*
 * Looks up keys in a parameter file and turns the text after them into integers, reals and
 * logicals. A readparfile call scans the file with find_parameter, which tests line after line
 * with match_field and returns the text of the first match. The to_ functions then cut out the
 * leading item with first_item and convert it; text that does not convert ends the run. In these
 * calls an absent key goes to detail::missing with the default and the required flag. Nothing is
 * cached: each lookup opens and reads the file again.
 */
#include "module_parser.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "module_global.hpp"
#include "module_input_file.hpp"
#include "module_kstr_mpi.hpp"

namespace module_parser {

namespace {

constexpr std::size_t argument_length = 4096;  // characters of an argument examined
constexpr int max_lines = 1000;                 // lines of the parameter file examined
constexpr std::size_t line_length = 200;        // columns of a line examined

std::string_view trim_right(std::string_view s) {
    std::size_t m = s.size();
    while (m > 0 && s[m - 1] == ' ') --m;
    return s.substr(0, m);
}

std::string_view trim(std::string_view s) {
    s = trim_right(s);
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

// `field` seen as blank-padded to `width`: does it begin with `key`, and what
// follows one character after the key (up to the last non-blank)?
std::optional<std::string> match_field(std::string_view field, std::size_t width, std::string_view key) {
    if (field.size() > width) field = field.substr(0, width);
    if (key.size() > width) return std::nullopt;
    // Positions past the end of the field compare as blanks, so the key "DT  " matches a field
    // holding just "DT".
    for (std::size_t i = 0; i < key.size(); ++i)
        if ((i < field.size() ? field[i] : ' ') != key[i]) return std::nullopt;
    // The character right after the key is skipped unseen: for key "DT =" and field "DT = 0.05",
    // start is 5 and the result is "0.05". When nothing follows the key the result is an empty
    // string, which still counts as found, unlike nullopt.
    const std::size_t start = key.size() + 1;
    const std::string_view rest = start < field.size() ? field.substr(start) : std::string_view();
    return std::string(trim_right(rest));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Syntax of a free-form real; the exponent letter is returned in `exp_at`.
bool real_syntax(std::string_view s, std::size_t& exp_at) {
    std::size_t i = 0;
    exp_at = std::string_view::npos;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Digits before and after the point count together, so "5." and ".5" pass while "." fails.
    if (digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != 'E' && s[i] != 'e' && s[i] != 'D' && s[i] != 'd') return false;
    exp_at = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t edigits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++edigits;
    return edigits > 0 && i == s.size();
}

template <class T>
bool convert_floating(std::string_view item, T& v) {
    std::size_t exp_at;
    // strtod alone would also take "inf", "nan" and hexadecimal, so the syntax is checked first.
    if (!real_syntax(item, exp_at)) return false;
    std::string s(item);
    // strtod knows no D exponent: "1.5D3" becomes "1.5E3" and gives 1500.
    if (exp_at != std::string_view::npos) s[exp_at] = 'E';
    errno = 0;
    char* end = nullptr;
    T x;
    if constexpr (std::is_same_v<T, float>)
        x = std::strtof(s.c_str(), &end);  // one rounding, straight to float
    else
        x = std::strtod(s.c_str(), &end);
    // Overflow yields infinity and is refused, as with "1e39" for a float. `v` keeps its old value
    // on failure.
    if (end != s.c_str() + s.size() || std::isinf(x)) return false;
    v = x;
    return true;
}

[[noreturn]] void cannot_convert(std::string_view key, const std::string& value) {
    kstr::fatal(kstr::text("ERROR: cannot convert value '", value, "' of key ", trim_right(key)));
}

}  // namespace

// ---------------------------------------------------------------------------
std::string_view first_item(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
    // A comma or slash also ends the item: "12, 40" gives "12". Text that starts with one gives an
    // empty item, which the converters refuse.
    std::size_t e = b;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != ',' && text[e] != '/') ++e;
    return text.substr(b, e - b);
}

bool convert_integer(std::string_view item, i4& v) {
    std::size_t i = 0;
    bool neg = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) neg = item[i++] == '-';
    if (i == item.size()) return false;
    kstr::i8 x = 0;
    for (; i < item.size(); ++i) {
        if (!is_digit(item[i])) return false;
        x = x * 10 + (item[i] - '0');
        // Testing after each digit keeps x far from overflow however long the item is. The bound
        // is one above the i4 maximum so that "-2147483648" gets through; without the minus, the
        // range test below refuses it.
        if (x > kstr::i8{std::numeric_limits<i4>::max()} + 1) return false;
    }
    if (neg) x = -x;
    if (x > std::numeric_limits<i4>::max() || x < std::numeric_limits<i4>::min()) return false;
    v = static_cast<i4>(x);
    return true;
}

bool convert_real(std::string_view item, r4& v) { return convert_floating(item, v); }
bool convert_double(std::string_view item, r8& v) { return convert_floating(item, v); }

bool convert_logical(std::string_view item, lg& v) {
    // After an optional leading point only the first letter decides, so ".TRUE.", "T" and "true"
    // all give true.
    if (!item.empty() && item[0] == '.') item.remove_prefix(1);
    if (item.empty()) return false;
    if (item[0] == 'T' || item[0] == 't') {
        v = true;
        return true;
    }
    if (item[0] == 'F' || item[0] == 'f') {
        v = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
namespace detail {

std::optional<std::string> find_argument(std::string_view key) {
    const int n = module_global::command_argument_count();
    for (int i = 1; i <= n; ++i)
        if (auto v = match_field(module_global::command_argument(i), argument_length, key)) return v;
    return std::nullopt;
}

std::optional<std::string> find_parameter(std::string_view file, std::string_view key) {
    const std::string name(trim(file));
    std::FILE* f = module_input_file::fopen_input(name);
    if (!f) kstr::fatal(kstr::text("ERROR: cannot open file ", name));
    std::optional<std::string> found;
    char* buf = nullptr;
    std::size_t cap = 0;
    // The loop ends at the first match, so a repeated key takes its first value, and a key beyond
    // max_lines counts as absent.
    for (int line = 0; line < max_lines && !found; ++line) {
        errno = 0;
        const ssize_t len = getline(&buf, &cap, f);
        // A negative length means either end of file or a read error; ferror tells them apart
        // after the loop.
        if (len < 0) break;
        std::string_view s(buf, static_cast<std::size_t>(len));
        // Newline goes first, then carriage return, so a "\r\n" ending is removed whole. A
        // leftover '\r' would stick to the value and make a number fail to convert.
        if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        // A UTF-8 byte-order mark that some editors put before the first key.
        if (line == 0 && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
        // match_field returns its own string, so the result outlives `buf`, which getline reuses
        // and free releases.
        found = match_field(s, line_length, key);
    }
    // Must be asked before fclose ends the stream. Without it a read error would pass for a
    // missing key.
    const bool failed = std::ferror(f) != 0;
    std::free(buf);
    std::fclose(f);
    if (failed) kstr::fatal(kstr::text("ERROR: cannot read file ", name));
    return found;
}

void report_missing(std::string_view key) {
    module_kstr_mpi::print_line("Parameter ", trim_right(key), " is missing!");
}

i4 to_integer(std::string_view key, const std::string& value) {
    i4 v;
    // `v` is set only when the conversion succeeds; cannot_convert does not return, so an unset
    // value never reaches the caller.
    if (!convert_integer(first_item(value), v)) cannot_convert(key, value);
    return v;
}

r4 to_real(std::string_view key, const std::string& value) {
    r4 v;
    if (!convert_real(first_item(value), v)) cannot_convert(key, value);
    return v;
}

lg to_logical(std::string_view key, const std::string& value) {
    lg v;
    if (!convert_logical(first_item(value), v)) cannot_convert(key, value);
    return v;
}

}  // namespace detail

// ---------------------------------------------------------------------------
void readcmdinteger(std::string_view key, i4& value, std::optional<i4> def, std::optional<bool> required) {
    detail::missing(key, value, def, required);
}
void readcmdreal(std::string_view key, r4& value, std::optional<r4> def, std::optional<bool> required) {
    detail::missing(key, value, def, required);
}
void readcmdlogical(std::string_view key, lg& value, std::optional<lg> def, std::optional<bool> required) {
    detail::missing(key, value, def, required);
}

// A key that is present with a blank value counts as found, so it ends the run in to_integer and
// does not fall back to `def`.
void readparfileinteger(std::string_view file, std::string_view key, i4& value, std::optional<i4> def,
                        std::optional<bool> required) {
    if (auto v = detail::find_parameter(file, key))
        value = detail::to_integer(key, *v);
    else
        detail::missing(key, value, def, required);
}

void readparfilereal(std::string_view file, std::string_view key, r4& value, std::optional<r4> def,
                     std::optional<bool> required) {
    if (auto v = detail::find_parameter(file, key))
        value = detail::to_real(key, *v);
    else
        detail::missing(key, value, def, required);
}

void readparfilelogical(std::string_view file, std::string_view key, lg& value, std::optional<lg> def,
                        std::optional<bool> required) {
    if (auto v = detail::find_parameter(file, key))
        value = detail::to_logical(key, *v);
    else
        detail::missing(key, value, def, required);
}

}  // namespace module_parser
