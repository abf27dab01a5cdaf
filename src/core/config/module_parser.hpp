// Key readers of the command line and of the parameter file.
//
// A parameter line holds, from column 1, the key, exactly one separator
// character of any kind, then the value.  Only the first 1000 lines and the
// first 200 columns of each are seen; the first line whose first len(key)
// characters equal the key wins (so a key that is a prefix of another matches
// the longer key's line too).  Numbers and logicals are read free-form: the
// first item of the value text, ending at a blank, comma or slash.
//
// Optional arguments: `def` the value of a missing key, `required` prints
// "Parameter <key> is missing!" when the key is absent (the run goes on).
// A missing parameter file, or a value that cannot be converted, is fatal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kstr_base.hpp"

namespace module_parser {

using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::r8;

// ---------------------------------------------------------------------------
// Free-form conversion of one item.
// First item of a text: leading blanks (and tabs) skipped, ends at a blank,
// tab, comma or slash; empty when the text starts with a separator or is blank.
std::string_view first_item(std::string_view text);
// Integer: optional sign and decimal digits, within the type's range.
bool convert_integer(std::string_view item, i4& v);
// Real: optional sign, digits with an optional point, optional exponent
// (E, e, D or d); rounded once to the nearest value of the type.
bool convert_real(std::string_view item, r4& v);
bool convert_double(std::string_view item, r8& v);
// Logical: optional '.', then T/t (true) or F/f (false); the rest is ignored.
bool convert_logical(std::string_view item, lg& v);

namespace detail {
// Value text of the first matching argument / parameter line, if any.
std::optional<std::string> find_argument(std::string_view key);
std::optional<std::string> find_parameter(std::string_view file, std::string_view key);
void report_missing(std::string_view key);
i4 to_integer(std::string_view key, const std::string& value);
r4 to_real(std::string_view key, const std::string& value);
lg to_logical(std::string_view key, const std::string& value);

template <class T>
void missing(std::string_view key, T& value, const std::optional<T>& def, std::optional<bool> required) {
    if (required.value_or(false)) report_missing(key);
    if (def) value = *def;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Command line: the first argument beginning with the key; its value starts
// one character after the key.  Absent: value = def, else unchanged.
template <std::size_t N>
void readcmdstring(std::string_view key, kstr::Text<N>& value, std::optional<std::string_view> def = std::nullopt,
                   std::optional<bool> required = std::nullopt) {
    if (auto v = detail::find_argument(key)) {
        value = *v;
        return;
    }
    if (required.value_or(false)) detail::report_missing(key);
    if (def) value = *def;
}
// These never look at the command line: the missing line when required, then
// value = def when given.
void readcmdinteger(std::string_view key, i4& value, std::optional<i4> def = std::nullopt,
                    std::optional<bool> required = std::nullopt);
void readcmdreal(std::string_view key, r4& value, std::optional<r4> def = std::nullopt,
                 std::optional<bool> required = std::nullopt);
void readcmdlogical(std::string_view key, lg& value, std::optional<lg> def = std::nullopt,
                    std::optional<bool> required = std::nullopt);

// ---------------------------------------------------------------------------
// Parameter file `file` (leading and trailing blanks are not part of the
// name; a kstr::Text passes as .view()).  A text key that is absent takes def,
// or "n/a" without one; numbers and logicals take def, or stay unchanged.
template <std::size_t N>
void readparfilestring(std::string_view file, std::string_view key, kstr::Text<N>& value,
                       std::optional<std::string_view> def = std::nullopt,
                       std::optional<bool> required = std::nullopt) {
    if (auto v = detail::find_parameter(file, key)) {
        value = *v;
        return;
    }
    if (required.value_or(false)) detail::report_missing(key);
    value = def ? *def : std::string_view("n/a");
}
void readparfileinteger(std::string_view file, std::string_view key, i4& value,
                        std::optional<i4> def = std::nullopt, std::optional<bool> required = std::nullopt);
void readparfilereal(std::string_view file, std::string_view key, r4& value,
                     std::optional<r4> def = std::nullopt, std::optional<bool> required = std::nullopt);
void readparfilelogical(std::string_view file, std::string_view key, lg& value,
                        std::optional<lg> def = std::nullopt, std::optional<bool> required = std::nullopt);

}  // namespace module_parser
