// Per-item file names, digit strings, keyed values from text lines, first-word
// lengths and fixed-width number fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_string.hpp"

using namespace kstr;
using namespace module_string;

namespace {
// The blank count is unsigned, so a string longer than n would wrap to a huge count and make the
// std::string constructor throw.
std::string padded(const std::string& s, std::size_t n = 400) { return s + std::string(n - s.size(), ' '); }
// Text lines are numbered from 1 here, so v[0] becomes a(1).
Array1<str400> lines(const std::vector<std::string>& v) {
    Array1<str400> a;
    a.allocate(static_cast<i8>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) a(i + 1) = v[i];
    return a;
}
}  // namespace

TEST(Filename, FirstWordsAndDigits) {
    struct Case {
        std::string prefix;
        i4 number;
        std::string suffix, name;
    };
    // Both prefix and suffix stop at their first blank after any leading ones, and a negative
    // number adds no digits. The runs 9, 10 and 99, 100 sit on either side of a change in digit
    // count.
    const std::vector<Case> cases = {
        {"csg_", 12, ".bin", "csg_12.bin"},
        {"csg_", 0, ".bin", "csg_0.bin"},
        {"csg_", -5, ".bin", "csg_.bin"},
        {"csg_", 2147483647, ".bin", "csg_2147483647.bin"},
        {"", 7, ".bin", "7.bin"},
        {"   ", 7, "", "7"},
        {"  csg_", 12, ".bin", "csg_12.bin"},
        {"csg_ old", 3, ".bin .bak", "csg_3.bin"},
        {"x", 9, "", "x9"},
        {"x", 10, "", "x10"},
        {"x", 99, "", "x99"},
        {"x", 100, "", "x100"},
        {"x", 999999999, "", "x999999999"},
        {"x", 1000000000, "", "x1000000000"},
    };
    for (const auto& c : cases) {
        const str400 f = filename(c.prefix, c.number, c.suffix);
        EXPECT_EQ(f.view(), padded(c.name)) << c.prefix << "|" << c.number;
    }
    // Characters past the 400th are dropped.
    const str400 longname = filename(std::string(398, 'a'), 12345, ".bin");
    // The full name would have 398 + 5 + 4 = 407 characters, so only the digits 1 and 2 still fit
    // and the suffix is lost.
    EXPECT_EQ(longname.view(), std::string(398, 'a') + "12");
}

// The names of the numbered files (traveltime tables, station files): the prefix whole up to its first
// blank (leading blanks dropped), the id without leading zeros (none for a
// negative id), ".bin"; a prefix of any length keeps every character.
TEST(Filename, NumberedNameTakesThePrefixWhole) {
    // Longer than a str400, so a name built through that type would come out cut.
    const std::string longer(450, 'p');
    struct Case { std::string prefix; kstr::i4 id; std::string want; };
    const Case cases[] = {
        {"sttt_", 12, "sttt_12.bin"},          {"sttt_", 0, "sttt_0.bin"},
        {"sttt_", -4, "sttt_.bin"},            {"pw2g:ttt_", 7, "pw2g:ttt_7.bin"},
        {"  dir/g_ rest", 3, "dir/g_3.bin"},   {"g_   ", 2147483647, "g_2147483647.bin"},
        {longer, 5, longer + "5.bin"},         {longer + " tail", 41, longer + "41.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(module_string::numbered_name(c.prefix, c.id, ".bin"), c.want) << c.prefix.substr(0, 20);
}

TEST(Filename, Chaining) {
    str400 f = filename("illum_", 3, "_ix_");
    // The previous result goes back in as the prefix. Its trailing blanks do no harm because the
    // prefix ends at the first blank, so "illum_3_ix_" grows to "illum_3_ix_10_".
    f = filename(f, 10, "_");
    f = filename(f, 7, ".bin");
    EXPECT_EQ(f.str(), "illum_3_ix_10_7.bin");
    EXPECT_EQ(f.len_trim(), 19u);
}

TEST(Itoa, DigitsPrintedAndNumberConsumed) {
    // The x cells reveal which characters the call leaves untouched.
    Text<12> digits("xxxxxxxxxxxx");
    i4 number = 305, len = 0;
    ::testing::internal::CaptureStdout();
    itoa(number, digits, len);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 305\n");
    EXPECT_EQ(number, 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(digits.view(), "305xxxxxxxxx");  // the rest is not blanked

    // Zero prints nothing, not even a newline, yet still yields the digit 0 and length 1.
    number = 0;
    ::testing::internal::CaptureStdout();
    itoa(number, digits, len);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(len, 1);
    EXPECT_EQ(digits[0], '0');

    // A negative number is left unconsumed and gives length 0, but an empty line is still printed.
    number = -4;
    ::testing::internal::CaptureStdout();
    itoa(number, digits, len);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " \n");
    EXPECT_EQ(number, -4);
    EXPECT_EQ(len, 0);

    struct Count {
        i4 number, len;
    };
    for (const Count& c : std::vector<Count>{{9, 1}, {10, 2}, {99, 2}, {100, 3}, {999999999, 9}, {1000000000, 10}}) {
        // itoa changes its argument, so it works on a copy and c.number stays available for the
        // comparison.
        i4 n = c.number;
        ::testing::internal::CaptureStdout();
        itoa(n, digits, len);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(digits.view().substr(0, static_cast<std::size_t>(len)), std::to_string(c.number));
    }
    Text<3> tiny;
    number = 12345;
    EXPECT_THROW(itoa(number, tiny, len), fatal_error);
}

TEST(GetNumNew, KeysCommentsAndFailedReads) {
    struct Case {
        std::vector<std::string> text;
        std::string key;
        i4 count, found;
        std::vector<i4> values;  // after the call, from 9 9 9
    };
    // A key also matches a longer name, so "NX" takes 5 from "NX_E=5". A line with too few
    // readable numbers is passed over for the next match, but what it delivered stays: "A=1 2"
    // with count 3 leaves 1 2 9 and found 0. Text after # is ignored, and a number too large for
    // 32 bits fails to read.
    const std::vector<Case> cases = {
        {{"NX_E=5", "NX=3"}, "NX", 1, 1, {5, 9, 9}},
        {{"A=1 2", "A=4 5 6"}, "A", 3, 1, {4, 5, 6}},
        {{"A=1 2", "A=4,5, 6"}, "A", 3, 1, {4, 5, 6}},
        {{"A=1 2"}, "A", 3, 0, {1, 2, 9}},
        {{"A=x"}, "A", 0, 1, {9, 9, 9}},
        {{"#A=1", "B=2"}, "A", 1, 0, {9, 9, 9}},
        {{"A=7 # 8 9"}, "A", 1, 1, {7, 9, 9}},
        {{"A=7 # 8 9"}, "A", 2, 0, {7, 9, 9}},
        {{"A=1.5", "A=-3 +4"}, "A", 2, 1, {-3, 4, 9}},
        {{"A=99999999999"}, "A", 1, 0, {9, 9, 9}},
        {{"NX =4"}, "NX ", 1, 1, {4, 9, 9}},
        {{"NX=4"}, "NX ", 1, 0, {9, 9, 9}},  // the key keeps its trailing blank
        {{"8 6"}, "8", 2, 1, {8, 6, 9}},     // no "=": the whole line is the value text
    };
    for (const auto& c : cases) {
        Array1<i4> v;
        v.allocate(3);
        v.fill(9);
        i4 found = -1;
        const auto l = lines(c.text);
        get_num_new(v, c.count, c.key, l, static_cast<i4>(c.text.size()), found);
        EXPECT_EQ(found, c.found) << c.text[0] << " / " << c.key;
        EXPECT_EQ(std::vector<i4>(v.begin(), v.end()), c.values) << c.text[0];
    }
    Array1<i4> v;
    v.allocate(1);
    i4 found = 0;
    // Two values do not fit the one-element array; the next call claims two lines where one
    // exists.
    EXPECT_THROW(get_num_new(v, 2, "A", lines({"A=1 2"}), 1, found), fatal_error);
    EXPECT_THROW(get_num_new(v, 1, "A", lines({"A=1"}), 2, found), fatal_error);
}

TEST(GetStrNew, FirstLineWithTheKey) {
    struct Case {
        std::vector<std::string> text;
        std::string value;
        i4 len;
    };
    // The first matching line decides even when its value is empty, so "FILE=x" is not reached,
    // whereas get_num_new goes on searching.
    const std::vector<Case> cases = {
        {{"FILE= a b"}, "a", 1},
        {{"FILE=", "FILE=x"}, "", 0},
        {{"X=1", "FILE=vel.bin # model"}, "vel.bin", 7},
        {{"# FILE=old", "NONE"}, "", 0},
    };
    for (const auto& c : cases) {
        // Starting from "junk" and -1 shows that both outputs are overwritten even when no line
        // has the key.
        str400 value("junk");
        i4 len = -1;
        get_str_new(value, "FILE", lines(c.text), static_cast<i4>(c.text.size()), len);
        EXPECT_EQ(value.view(), padded(c.value));
        EXPECT_EQ(len, c.len);
    }
}

TEST(Strlen, FirstWord) {
    i4 len = -1;
    // Leading blanks are skipped before counting; empty and blank text both give 0.
    const std::vector<std::pair<std::string, i4>> cases = {{"abc def", 3}, {"   xy  ", 2}, {"", 0}, {"    ", 0}};
    for (const auto& [text, want] : cases) {
        module_string::strlen(text, len);
        EXPECT_EQ(len, want) << "'" << text << "'";
    }
}

TEST(Num2str, FillAlignmentAndWidth) {
    struct Case {
        i4 number, width, mode;
        std::string fill, field;
        i4 len;
    };
    // Mode 0 puts the fill before the digits and mode 1 after them. Width 999 gives the bare
    // digits. When the width is too small, mode 0 keeps the last digits (42 in width 1 gives 2),
    // while mode 1 writes the whole number and only len reports the width. Zero or negative widths
    // and negative numbers write nothing.
    const std::vector<Case> cases = {
        {42, 5, 0, "0", "00042.....", 5},
        {42, 5, 1, "0", "42000.....", 5},
        {42, 999, 0, "0", "42........", 2},
        {42, 1, 0, "0", "2.........", 1},
        {12345, 3, 1, "*", "12345.....", 3},
        {7, 4, 2, " x", "   7......", 4},
        {0, 3, 0, "0", "000.......", 3},
        {42, 0, 0, "0", "..........", 0},
        {-42, 5, 0, "0", "..........", 0},
        {42, -3, 1, "0", "..........", 0},
    };
    for (const auto& c : cases) {
        // The dots mark cells the call must not touch, so the field is not blanked past the text.
        Text<10> field("..........");
        i4 len = -1;
        num2str(field, c.number, c.width, len, c.mode, c.fill);
        EXPECT_EQ(field.view(), c.field) << c.number << " w" << c.width << " m" << c.mode;
        EXPECT_EQ(len, c.len);
    }
    Text<3> small;
    i4 len = 0;
    EXPECT_THROW(num2str(small, 42, 5, len, 0, "0"), fatal_error);
    // Width 2 would fit, but mode 1 writes all five digits and these do not fit three cells.
    EXPECT_THROW(num2str(small, 12345, 2, len, 1, "0"), fatal_error);
}
