// Text helpers: per-item file names, digit strings, keyed values from text
// lines held in memory, first-word lengths and fixed-width number fields.
// The blank is the space character only; a word is a run of non-blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kstr_base.hpp"

namespace module_string {

// First word of prefix (leading blanks dropped), then the decimal digits of
// number (nothing for a negative number), then the first word of suffix, of
// any length: "sttt_" and 12 give "sttt_12.bin".
std::string numbered_name(std::string_view prefix, kstr::i4 number, std::string_view suffix);
// The same name blank-padded to 400 characters; what would fall beyond the
// 400th character is dropped.
kstr::str400 filename(std::string_view prefix, kstr::i4 number, std::string_view suffix);
// Chaining: the 400-character result of one call is the prefix of the next.
template <std::size_t N>
inline kstr::str400 filename(const kstr::Text<N>& prefix, kstr::i4 number, std::string_view suffix) {
    return filename(prefix.view(), number, suffix);
}

namespace detail {
void itoa_chars(kstr::i4& number, char* digits, std::size_t capacity, kstr::i4& len);
void num2str_chars(char* field, std::size_t capacity, kstr::i4 number, kstr::i4 width, kstr::i4& len,
                   kstr::i4 mode, std::string_view fill);
}  // namespace detail

// Digits of a positive number into digits(1:len), the number divided down to
// 0, and the line " <digits>" printed; 0 gives "0" silently; a negative
// number gives len 0 and prints a blank line. Other characters are kept.
template <std::size_t N>
inline void itoa(kstr::i4& number, kstr::Text<N>& digits, kstr::i4& len) {
    detail::itoa_chars(number, digits.c, N, len);
}

// Reads count integers (blank- or comma-separated) after the first "=" of the
// first line that holds key (comments from "#" removed) and reads without
// error; found is 1 then, 0 when no line gave such a read.
void get_num_new(kstr::View<kstr::i4, 1> values, kstr::i4 count, std::string_view key,
                 kstr::View<const kstr::str400, 1> lines, kstr::i4 nlines, kstr::i4& found);
// First word of the value text of the first line that holds key, and its
// length (0 when no line holds the key or the value is blank).
void get_str_new(kstr::str400& value, std::string_view key, kstr::View<const kstr::str400, 1> lines,
                 kstr::i4 nlines, kstr::i4& len);
// Length of the first word of text (0 for an empty or all-blank text).
void strlen(std::string_view text, kstr::i4& len);

// Fixed-width number field: field(1:width) filled with fill's first
// character, then the digits left-aligned (mode 1) or right-aligned (other
// modes); width 999 is the number's own width; a width below 1 or a negative
// number gives len 0 and leaves the field unchanged.
template <std::size_t N>
inline void num2str(kstr::Text<N>& field, kstr::i4 number, kstr::i4 width, kstr::i4& len, kstr::i4 mode,
                    std::string_view fill) {
    detail::num2str_chars(field.c, N, number, width, len, mode, fill);
}

}  // namespace module_string
