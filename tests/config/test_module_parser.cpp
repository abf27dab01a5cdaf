// Key readers: parameter-file lines to values, the search rules (prefix match,
// one separator, first line wins, 1000 lines, 200 columns) and the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "module_global.hpp"
#include "module_parser.hpp"

using namespace module_parser;

namespace {

// Reals are compared by bit pattern, so a result one unit in the last place off, or a zero of the
// wrong sign, fails. memcpy reads the representation without breaking the aliasing rules.
std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A parameter file under the test's temporary directory, removed afterwards.
struct ParFile {
    std::string path;
    explicit ParFile(const std::vector<std::string>& lines, const char* eol = "\n") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One test may build many files under the same test name, as the table loops do; the
        // counter keeps their paths apart.
        static int serial = 0;
        path = ::testing::TempDir() + "kstr_par_" + info->name() + "_" + std::to_string(serial++) + ".txt";
        // Binary mode writes eol byte for byte, so the "\r\n" cases really put a carriage return
        // in the file.
        std::ofstream f(path, std::ios::binary);
        for (const auto& l : lines) f << l << eol;
    }
    ~ParFile() { std::remove(path.c_str()); }
};

struct Fatal {};  // expected outcome: the run ends
using Expect = std::variant<std::string, i4, std::uint32_t, bool, Fatal>;  // text, integer, real bits, logical

// One table row. want must hold the alternative that type reads (a real is stored as its bits, not
// as a float) or Fatal; any other pairing makes std::get throw std::bad_variant_access instead of
// comparing.
struct Case {
    std::vector<std::string> lines;
    std::string key;
    char type;  // 's' text of 100, 'S' text of 400, 'i' integer, 'r' real, 'l' logical
    Expect want;
};

}  // namespace

// Each row gets its own file and is read without a default by the reader for its type. The row
// then either compares the value or expects a fatal_error that names the key.
TEST(ReadParFile, LinesToValues) {
    const std::string v150(150, 'v');
    // The key and separator take 4 columns and the a's 196, which fills column 200 exactly. The
    // Z's start at column 201, so a single Z in the value would show that the limit had moved.
    const std::string long_line = "TXT=" + std::string(196, 'a') + "ZZZZ";  // 250 columns with the tail below
    // A key matches as a prefix and the one character after it is dropped, whatever it is: for DT,
    // the line "DTW 0.002" loses "DTW" and leaves " 0.002". The long R=1.00000005960... row lies
    // 1e-25 above the midpoint between 1 and the next float. Read through a double it would land
    // on the midpoint and round to even, giving 0x3F800000; rounded once it gives 0x3F800001.
    const std::vector<Case> cases = {
        {{"NX=100"}, "NX", 'i', i4{100}},
        {{"NX 100"}, "NX", 'i', i4{100}},
        {{"NX:100"}, "NX", 'i', i4{100}},
        {{"NX\t100"}, "NX", 'i', i4{100}},
        {{"NX = 100"}, "NX", 'i', Fatal{}},                   // value text "= 100"
        {{"NX=  100"}, "NX", 'i', i4{100}},                   // blanks after the separator are skipped by the read
        {{"NX_S=5", "NX=100"}, "NX", 'i', Fatal{}},           // prefix match: value "S=5"
        {{"DTW 0.002", "DT=0.001"}, "DT", 'r', bits(0.002f)},  // silently the DTW line
        {{"CSG_OUT_U=u_", "CSG_OUT=c_"}, "CSG_OUT", 's', std::string("U=u_")},
        {{"CSG_OUT=c_", "CSG_OUT_U=u_"}, "CSG_OUT", 's', std::string("c_")},
        {{"NX=1", "NX=2"}, "NX", 'i', i4{1}},                 // first line wins
        {{" NX=5"}, "NX", 'i', i4{-9}},                       // indented: not found
        {{"nx=5"}, "NX", 'i', i4{-9}},                        // case-sensitive
        {{"isillum T"}, "IsIllum", 'l', false},
        {{"FD_TYPE = 2ND"}, "FD_TYPE", 's', std::string("= 2ND")},
        {{"NAME=a b  c   "}, "NAME", 's', std::string("a b  c")},
        {{"NAME= lead"}, "NAME", 's', std::string(" lead")},
        {{"NAME=" + v150}, "NAME", 's', std::string(100, 'v')},  // cut to the value's capacity
        {{long_line + std::string(50, 'b')}, "TXT", 'S', std::string(196, 'a')},  // seen to column 200
        {{"NAME="}, "NAME", 's', std::string("")},
        {{"NAME"}, "NAME", 's', std::string("")},
        {{"OTHER=1"}, "NAME", 's', std::string("n/a")},
        {{"R=1.0000000596046447753906251"}, "R", 'r', std::uint32_t{0x3F800001}},  // one rounding, not via double
        {{"R=0.05"}, "R", 'r', std::uint32_t{0x3D4CCCCD}},
        {{"R=1.5D3"}, "R", 'r', bits(1500.f)},
        {{"R=1.5d-3"}, "R", 'r', bits(1.5e-3f)},
        {{"R=.5"}, "R", 'r', bits(0.5f)},
        {{"R=10"}, "R", 'r', bits(10.f)},
        {{"R=-2e-3 ! comment"}, "R", 'r', bits(-2e-3f)},
        {{"R=+3."}, "R", 'r', bits(3.f)},
        {{"R=1e-50"}, "R", 'r', bits(0.f)},  // underflow reads as zero
        {{"R=1e50"}, "R", 'r', Fatal{}},
        {{"R=inf"}, "R", 'r', Fatal{}},
        {{"R=0x10"}, "R", 'r', Fatal{}},
        {{"R=1e"}, "R", 'r', Fatal{}},
        {{"R=."}, "R", 'r', Fatal{}},
        {{"N=7,8"}, "N", 'i', i4{7}},
        {{"N=7/"}, "N", 'i', i4{7}},
        {{"N=-2147483648"}, "N", 'i', i4{INT32_MIN}},
        {{"N=+12 trailing words"}, "N", 'i', i4{12}},
        {{"N=10.0"}, "N", 'i', Fatal{}},
        {{"N=1e3"}, "N", 'i', Fatal{}},
        {{"N=3000000000"}, "N", 'i', Fatal{}},
        {{"N=2147483648"}, "N", 'i', Fatal{}},
        {{"N=abc"}, "N", 'i', Fatal{}},
        {{"N="}, "N", 'i', Fatal{}},
        {{"N=   "}, "N", 'i', Fatal{}},
        {{"N=,5"}, "N", 'i', Fatal{}},
        {{"N=-"}, "N", 'i', Fatal{}},
        {{"L=T"}, "L", 'l', true},
        {{"L=.TRUE."}, "L", 'l', true},
        {{"L=.t."}, "L", 'l', true},
        {{"L=Tuesday"}, "L", 'l', true},
        {{"L=true"}, "L", 'l', true},
        {{"L=.false."}, "L", 'l', false},
        {{"L=F"}, "L", 'l', false},
        {{"L=yes"}, "L", 'l', Fatal{}},
        {{"L=."}, "L", 'l', Fatal{}},
        {{"L="}, "L", 'l', Fatal{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front() + " / key " + c.key);
        // Built inside the loop, so the file is removed at the end of its row, also when an ASSERT
        // returns or the reader throws.
        ParFile pf(c.lines);
        const bool fatal = std::holds_alternative<Fatal>(c.want);
        try {
            switch (c.type) {
                case 's': {
                    kstr::str100 v;
                    // With no default, an absent key makes this reader store the text "n/a", as
                    // the OTHER=1 row expects; the number and logical readers leave their variable
                    // alone instead.
                    readparfilestring(pf.path, c.key, v);
                    // Getting here means the reader returned, so a row that wants Fatal fails.
                    // ASSERT leaves the whole test function, so the rows after it are not run.
                    ASSERT_FALSE(fatal);
                    EXPECT_EQ(v.str(), std::get<std::string>(c.want));
                    break;
                }
                case 'S': {
                    // The wider text is needed for the column-limit row: in a str100 the capacity
                    // would cut the value at 100 characters and hide the cut at column 200.
                    kstr::str400 v;
                    readparfilestring(pf.path, c.key, v);
                    ASSERT_FALSE(fatal);
                    EXPECT_EQ(v.str(), std::get<std::string>(c.want));
                    break;
                }
                case 'i': {
                    // The preset doubles as the mark for "not found": rows wanting i4{-9} expect
                    // the reader to leave it untouched, so no row should use -9 as a real value.
                    i4 v = -9;
                    readparfileinteger(pf.path, c.key, v);
                    ASSERT_FALSE(fatal) << "read " << v;
                    EXPECT_EQ(v, std::get<i4>(c.want));
                    break;
                }
                case 'r': {
                    r4 v = -9.f;
                    readparfilereal(pf.path, c.key, v);
                    ASSERT_FALSE(fatal) << "read " << v;
                    EXPECT_EQ(bits(v), std::get<std::uint32_t>(c.want)) << v;
                    break;
                }
                case 'l': {
                    lg v = false;
                    readparfilelogical(pf.path, c.key, v);
                    ASSERT_FALSE(fatal) << "read " << v;
                    EXPECT_EQ(v, std::get<bool>(c.want));
                    break;
                }
            }
        } catch (const kstr::fatal_error& e) {
            // A row that wants a value fails here and shows the message. The key has to appear in
            // the text in either case, since it tells the user which entry to correct.
            EXPECT_TRUE(fatal) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

// Runs the absent-key rules on a file that holds none of the keys asked for: without a default the
// variable keeps its value, with one it is overwritten.
TEST(ReadParFile, DefaultsAndUnchangedValues) {
    ParFile pf({"# a comment", "", "OTHER=1"});
    i4 n = 42;
    readparfileinteger(pf.path, "NX", n);
    EXPECT_EQ(n, 42);  // absent, no default: unchanged
    readparfileinteger(pf.path, "NX", n, -1);
    EXPECT_EQ(n, -1);
    r4 x = 3.f, y = 0.f;
    readparfilereal(pf.path, "TOLER", y, 0.05f);
    EXPECT_EQ(bits(y), 0x3D4CCCCDu);
    // y already holds 0.05 from the call above, so x must move from 3 to 0.05; the order of these
    // two reads matters.
    readparfilereal(pf.path, "APER_Y", x, y);  // a default taken from another key's value
    EXPECT_EQ(x, y);
    // Starts as true so that both outcomes show: the first read must leave it, and the second must
    // replace it with the default false.
    lg l = true;
    readparfilelogical(pf.path, "IsIllum", l);
    EXPECT_TRUE(l);
    readparfilelogical(pf.path, "IsIllum", l, false);
    EXPECT_FALSE(l);
    kstr::str100 s;
    readparfilestring(pf.path, "FD_TYPE", s, "2ND");
    EXPECT_EQ(s, "2ND");
}

TEST(ReadParFile, OnlyTheFirstThousandLinesAreSeen) {
    for (const int at : {1000, 1001}) {
        std::vector<std::string> lines(at - 1, "FILLER=0");
        lines.push_back("NX=7");
        ParFile pf(lines);
        i4 n = -1;
        readparfileinteger(pf.path, "NX", n, -1);
        EXPECT_EQ(n, at == 1000 ? 7 : -1) << "key on line " << at;
    }
}

TEST(ReadParFile, CrLfLinesAndLongLinesBeforeTheKey) {
    // The 5000-character line must be consumed up to its own line end, because NAME matches only
    // at the start of a line.
    ParFile pf({std::string(5000, 'x'), "NAME=abc", "NX=5"}, "\r\n");
    kstr::str100 s;
    readparfilestring(pf.path, "NAME", s);
    // The carriage return belongs to the line end; left in the value, it would make this four
    // characters long.
    EXPECT_EQ(s.str(), "abc");
    i4 n = 0;
    readparfileinteger(pf.path, "NX", n);
    EXPECT_EQ(n, 5);
}

// A UTF-8 byte-order mark before the first line is not part of its key; a
// mark anywhere else, or an incomplete one, stays in the text it stands in.
TEST(ReadParFile, ByteOrderMarkBeforeTheFirstKey) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Row {
        std::vector<std::string> lines;
        const char* eol;
        std::string key;
        std::string want;  // "" for not found
    };
    // A mark that is not skipped stands in front of the key, so the match at column one fails and
    // the default is returned. With two marks the first is skipped and the second has just that
    // effect.
    const std::vector<Row> rows = {
        {{bom + "VEL_FILE=vel.bin", "NX=5"}, "\n", "VEL_FILE", "vel.bin"},
        {{bom + "VEL_FILE=vel.bin", "NX=5"}, "\r\n", "VEL_FILE", "vel.bin"},
        {{bom + "VEL_FILE=vel.bin", "NX=5"}, "\n", "NX", "5"},
        {{"NX=5", bom + "VEL_FILE=vel.bin"}, "\n", "VEL_FILE", ""},               // only at the start of the file
        {{"\xEF\xBB" "VEL_FILE=vel.bin"}, "\n", "VEL_FILE", ""},                  // not a whole mark
        {{bom + bom + "VEL_FILE=vel.bin"}, "\n", "VEL_FILE", ""},                  // one mark is skipped
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "first line '" << r.lines[0] << "', key " << r.key);
        ParFile pf(r.lines, r.eol);
        kstr::str100 s;
        // The default "unset" makes a key that was not found distinct from one found with an empty
        // value.
        readparfilestring(pf.path, r.key, s, "unset");
        EXPECT_EQ(s.str(), r.want.empty() ? "unset" : r.want);
    }
}

TEST(ReadParFile, MissingFileIsFatalNamingIt) {
    const std::string path = ::testing::TempDir() + "kstr_no_such_parfile.txt";
    i4 n = 0;
    try {
        // The name is passed with blanks on both sides, and the message must still contain the
        // bare path.
        readparfileinteger("  " + path + "   ", "NX", n);
        // Without this line a reader that returned normally would let the test pass, as the check
        // in the handler would never run.
        ADD_FAILURE() << "missing file accepted";
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    kstr::str100 s;
    EXPECT_THROW(readparfilestring(path, "NAME", s), kstr::fatal_error);
    EXPECT_THROW(readparfileinteger(::testing::TempDir(), "NX", n), kstr::fatal_error);  // a directory
}

TEST(ReadParFile, PaddedFileNameOpens) {
    ParFile pf({"NX=3"});
    // The path goes through the fixed-capacity str400 and its view, as for a caller that keeps
    // file names in that type, and must still open the same file.
    const kstr::str400 name(pf.path);
    i4 n = 0;
    readparfileinteger(name.view(), "NX", n);
    EXPECT_EQ(n, 3);
}

TEST(ReadParFile, RequiredFlagPrintsTheMissingLine) {
    ParFile pf({"OTHER=1"});
    i4 n = 0;
    testing::internal::CaptureStdout();
    // A required key that is absent is not fatal: the reader prints one line to standard output
    // and the run goes on.
    readparfileinteger(pf.path, "NX", n, 4, true);
    readparfileinteger(pf.path, "OTHER", n, 4, true);  // present: nothing printed
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " Parameter NX is missing!\n");
    // The 1 comes from the OTHER line; a present key wins over the default 4.
    EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------------------
TEST(ReadCmd, ParameterFileNameFromTheArguments) {
    struct Case { std::vector<std::string> args; std::string want; };
    // The argument search follows the prefix rule of the file search: "parallel=4" matches par,
    // loses the "a" as its separator and yields "llel=4". A bare "par" counts as found and gives
    // empty text, not the default. The 5000 n's are cut to the 400 that a str400 holds.
    const std::vector<Case> cases = {
        {{}, "parfile"},
        {{"par=a.txt"}, "a.txt"},
        {{"par:a.txt"}, "a.txt"},
        {{"-v", "par=a.txt", "par=b.txt"}, "a.txt"},
        {{"parallel=4"}, "llel=4"},
        {{"Par=a.txt"}, "parfile"},
        {{"par=name with blanks   "}, "name with blanks"},
        {{"par"}, ""},
        {{"par=" + std::string(5000, 'n')}, std::string(400, 'n')},
    };
    for (const auto& c : cases) {
        std::vector<std::string> store = {"prog"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers are taken only once store is complete, since adding strings later could
        // move them and leave argv dangling.
        for (auto& s : store) argv.push_back(s.data());
        module_global::set_command_line(static_cast<int>(argv.size()), argv.data());
        kstr::str400 parfile;
        readcmdstring("par", parfile, "parfile");
        EXPECT_EQ(parfile.str(), c.want) << (c.args.empty() ? "no arguments" : c.args.front());
    }
    // Empties the global command line, so later tests do not see the last row's arguments.
    module_global::set_command_line(0, nullptr);
}

TEST(ReadCmd, NumbersNeverLookAtTheCommandLine) {
    std::string a0 = "prog", a1 = "NX=5";
    char* argv[] = {a0.data(), a1.data()};
    module_global::set_command_line(2, argv);
    i4 n = 9;
    // NX=5 is among the arguments, yet n keeps its 9 here and takes the default 3 in the next
    // call; of these readers only the string one searches the command line.
    readcmdinteger("NX", n);
    EXPECT_EQ(n, 9);
    readcmdinteger("NX", n, 3);
    EXPECT_EQ(n, 3);
    r4 x = 1.f;
    lg l = false;
    testing::internal::CaptureStdout();
    readcmdreal("DT", x, std::nullopt, true);
    // The third argument is the default, not the required flag, so l becomes true and the expected
    // output has no line for IsX.
    readcmdlogical("IsX", l, true);
    kstr::str100 s;
    readcmdstring("KEY", s, std::nullopt, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Parameter DT is missing!\n Parameter KEY is missing!\n");
    EXPECT_EQ(x, 1.f);
    EXPECT_TRUE(l);
    EXPECT_EQ(s.c[0], '\0');  // absent without default: unchanged
    module_global::set_command_line(0, nullptr);
}

// ---------------------------------------------------------------------------
TEST(Convert, ItemsAndDoubles) {
    // An item starts after leading blanks or tabs and ends before a comma or slash, so a leading
    // comma gives an empty item. That is why "N=7,8" reads as 7 while "N=,5" is fatal.
    EXPECT_EQ(first_item("  12, 13"), "12");
    EXPECT_EQ(first_item("\t7/8"), "7");
    EXPECT_EQ(first_item(",5"), "");
    r8 d = 0;
    // The D exponent is accepted as a power of ten, and the result must equal the double literal
    // 0.1 exactly, which a detour through single precision would not give.
    EXPECT_TRUE(convert_double("0.1D0", d));
    EXPECT_EQ(d, 0.1);
    // The word nan is refused, just as the real reader refuses inf: only written-out numbers
    // convert.
    EXPECT_FALSE(convert_double("nan", d));
}
