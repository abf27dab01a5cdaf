/*
 * Builds file names and number fields and picks keyed values out of text lines held in memory. The
 * lookups share one path: a line is copied with its comment blanked, searched for the key, cut
 * after its first equals sign, and then read either as integers or as a single word. The character
 * routines in detail work on a plain buffer with a capacity, so that the header templates can
 * serve any text length with one body.
 */
#include "module_string.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string>

namespace module_string {

namespace {

using kstr::i4;
using kstr::i8;

std::string_view first_word(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    std::size_t e = b;
    while (e < s.size() && s[e] != ' ') ++e;
    return s.substr(b, e - b);
}

// Copy of a line with its comment ("#" to the end) blanked.
std::string uncommented(const kstr::str400& line) {
    std::string s(line.view());
    const std::size_t h = s.find('#');
    if (h != std::string::npos) std::fill(s.begin() + static_cast<std::ptrdiff_t>(h), s.end(), ' ');
    return s;
}

// Text after the first "=", the whole text when there is none.
std::string_view value_text(std::string_view s) {
    const std::size_t eq = s.find('=');
    // Without an equals sign the key itself remains in the text, so an integer read of such a line
    // fails at a key that is not a number.
    return eq == std::string_view::npos ? s : s.substr(eq + 1);
}

bool separator(char c) { return c == ' ' || c == ','; }

// Free-format read of count integers separated by blanks or commas; values
// read before a failure stay stored.
bool read_integers(std::string_view text, i4 count, const kstr::View<i4, 1>& values) {
    std::size_t p = 0;
    for (i4 k = 0; k < count; ++k) {
        while (p < text.size() && separator(text[p])) ++p;
        // Running out of text before count values is a failure; a count of 0 succeeds without
        // reading anything.
        if (p == text.size()) return false;
        std::size_t e = p;
        while (e < text.size() && !separator(text[e])) ++e;
        std::string_view tok = text.substr(p, e - p);
        // std::from_chars does not accept a leading plus sign, so it is dropped here; a lone "+"
        // is kept and then fails.
        if (tok.size() > 1 && tok[0] == '+') tok.remove_prefix(1);
        i4 v = 0;
        const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        // The whole token has to be consumed, so "12a" and "1.5" are refused, as is a number
        // beyond 32 bits.
        if (r.ec != std::errc() || r.ptr != tok.data() + tok.size()) return false;
        values.p[k * values.s[0]] = v;
        p = e;
    }
    return true;
}

void check_lines(const char* name, const kstr::View<const kstr::str400, 1>& lines, i4 nlines) {
    if (nlines > lines.n[0]) kstr::fatal(name, "line count larger than the line array");
}

}  // namespace

std::string numbered_name(std::string_view prefix, i4 number, std::string_view suffix) {
    std::string name(first_word(prefix));
    if (number >= 0) name += std::to_string(number);
    return name.append(first_word(suffix));
}

kstr::str400 filename(std::string_view prefix, i4 number, std::string_view suffix) {
    return kstr::str400(numbered_name(prefix, number, suffix));
}

namespace detail {

void itoa_chars(i4& number, char* digits, std::size_t capacity, i4& len) {
    if (number == 0) {
        if (capacity < 1) kstr::fatal("itoa: digit string too short");
        digits[0] = '0';
        len = 1;
        return;
    }
    if (number < 0) {
        // A negative number is left unchanged, as are the digits; only len is set.
        len = 0;
        std::cout << " " << std::endl;
        return;
    }
    const std::string s = std::to_string(number);
    if (s.size() > capacity) kstr::fatal("itoa: digit string too short");
    std::copy(s.begin(), s.end(), digits);
    len = static_cast<i4>(s.size());
    number = 0;
    std::cout << " " << s << std::endl;
}

void num2str_chars(char* field, std::size_t capacity, i4 number, i4 width, i4& len, i4 mode,
                   std::string_view fill) {
    if (width <= 0 || number < 0) {
        len = 0;
        return;
    }
    const std::string s = std::to_string(number);
    const i8 d = static_cast<i8>(s.size());
    if (width == 999) width = static_cast<i4>(d);
    // Left-aligned digits are written in full even when they exceed width: 1234 with width 2 needs
    // room for 4 characters, while len is still 2.
    const i8 need = mode == 1 ? std::max<i8>(width, d) : width;
    if (need > static_cast<i8>(capacity)) kstr::fatal("num2str: field shorter than the number field");
    len = width;
    std::fill(field, field + width, fill.empty() ? ' ' : fill[0]);
    if (mode == 1) {
        std::copy(s.begin(), s.end(), field);
    } else {
        // Right alignment keeps the last digits when the field is too narrow: 1234 in width 2
        // becomes 34.
        const i8 k = std::min<i8>(d, width);
        std::copy(s.end() - k, s.end(), field + (width - k));
    }
}

}  // namespace detail

void get_num_new(kstr::View<i4, 1> values, i4 count, std::string_view key, kstr::View<const kstr::str400, 1> lines,
                 i4 nlines, i4& found) {
    check_lines("get_num_new", lines, nlines);
    if (count > values.n[0]) kstr::fatal("get_num_new: count larger than the value array");
    found = 0;
    for (i4 l = 0; l < nlines; ++l) {
        const std::string s = uncommented(lines.p[l * lines.s[0]]);
        // The key is matched as a substring anywhere in the line, so "nx" is also found in
        // "nxy=3".
        if (s.find(key) == std::string::npos) continue;
        // A failed read moves on to the next line with the key. Values it stored are overwritten
        // by a later success, but remain if none follows, so callers have to look at found.
        if (read_integers(value_text(s), std::max<i4>(count, 0), values)) {
            found = 1;
            return;
        }
    }
}

void get_str_new(kstr::str400& value, std::string_view key, kstr::View<const kstr::str400, 1> lines, i4 nlines,
                 i4& len) {
    check_lines("get_str_new", lines, nlines);
    value = "";
    len = 0;
    for (i4 l = 0; l < nlines; ++l) {
        const std::string s = uncommented(lines.p[l * lines.s[0]]);
        if (s.find(key) == std::string::npos) continue;
        const std::string_view w = first_word(value_text(s));
        value = w;
        len = static_cast<i4>(w.size());
        // The first line with the key ends the search even if its value is blank, unlike
        // get_num_new, which goes on.
        return;
    }
}

void strlen(std::string_view text, i4& len) { len = static_cast<i4>(first_word(text).size()); }

}  // namespace module_string
