// The files of a run: names that reach one file (every spelling of a path,
// symbolic and hard links, names not there yet) are one identity; an output
// that reaches an input or another output is refused naming both; staged
// results reach their names only when all are complete.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module_run_files.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
namespace rf = module_run_files;

namespace {

using kstr_test::fatal_message;

std::string slurp(const fs::path& p) { return kstr_test::slurp(p.string()); }

void write_text(const fs::path& p, const std::string& t) { kstr_test::spit(p.string(), t); }

// A fresh folder per test, with a subfolder for the "sub/.." spellings.
fs::path fresh_dir(const std::string& name) {
    const fs::path d =
        fs::absolute(::testing::TempDir()) / ("kstr_run_files_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "sub");
    return d;
}

// Ways to spell a name `leaf` in folder d; the links are made on request.
struct Spelling {
    const char* how;
    std::function<std::string(const fs::path& d, const std::string& leaf)> make;
};
const std::vector<Spelling>& spellings() {
    static const std::vector<Spelling> s = {
        {"as named", [](const fs::path& d, const std::string& l) { return (d / l).string(); }},
        {"./", [](const fs::path& d, const std::string& l) { return (d / "." / l).string(); }},
        {"sub/../", [](const fs::path& d, const std::string& l) { return (d / "sub" / ".." / l).string(); }},
        {"//", [](const fs::path& d, const std::string& l) { return d.string() + "//" + l; }},
        {"symbolic link", [](const fs::path& d, const std::string& l) {
             const fs::path link = d / "sub" / ("link_to_" + l);
             fs::create_symlink(fs::path("..") / l, link);
             return link.string();
         }},
        {"link to a link", [](const fs::path& d, const std::string& l) {
             const fs::path a = d / ("a_" + l), b = d / ("b_" + l);
             fs::create_symlink(l, a);
             fs::create_symlink(a.filename(), b);
             return b.string();
         }},
    };
    return s;
}

}  // namespace

// Every spelling of an existing file, and a hard link to it, is one identity;
// every spelling of a name not there yet (a dangling link included) is one
// identity too, and the two differ, as do two separate files.
TEST(RunFiles, SpellingsOfOneFileAreOneIdentity) {
    const fs::path d = fresh_dir("identity");
    write_text(d / "there.bin", "data");
    write_text(d / "other.bin", "data");
    fs::create_hard_link(d / "there.bin", d / "hard.bin");
    const rf::file_identity there = rf::identity_of((d / "there.bin").string());
    const rf::file_identity absent = rf::identity_of((d / "absent.bin").string());
    EXPECT_EQ(there.kind, 0);
    EXPECT_EQ(absent.kind, 1);
    EXPECT_NE(there, absent);
    EXPECT_NE(there, rf::identity_of((d / "other.bin").string()));
    EXPECT_EQ(there, rf::identity_of((d / "hard.bin").string()));
    for (const Spelling& s : spellings()) {
        SCOPED_TRACE(s.how);
        EXPECT_EQ(rf::identity_of(s.make(d, "there.bin")), there);
        EXPECT_EQ(rf::identity_of(s.make(d, "absent.bin")), absent);
    }
    // Without the folder that would hold it, a name is its normal path.
    const rf::file_identity nowhere = rf::identity_of((d / "none" / "x.bin").string());
    EXPECT_EQ(nowhere.kind, 2);
    EXPECT_EQ(nowhere, rf::identity_of((d / "none" / "." / "x.bin").string()));
    fs::remove_all(d);
}

// An output is refused when it reaches an input or another output, in every
// spelling and through its temporary and earlier-file names; the message
// names both keys, the gather where there is one, and the file.  Inputs may
// share a file; an output that reaches nothing passes.
TEST(RunFiles, OutputOverAnInputOrOutputIsRefused) {
    const fs::path d = fresh_dir("clash");
    struct Target {
        const char* kind;
        std::string leaf;
        std::function<void(rf::file_list&, const std::string&)> add;  // the entry that owns the leaf
        std::string says;                                               // how the message names it
    };
    const auto in = [](const char* key) {
        return [key](rf::file_list& l, const std::string& n) { rf::add_input(l, key, n); };
    };
    const std::vector<Target> targets = {
        {"velocity", "vel.bin", in("VEL_FILE"), "VEL_FILE="},
        {"parameters", "par.txt", in("par"), "par="},
        {"coordinates", "coord.txt", in("COORD_IN_FILE"), "COORD_IN_FILE="},
        {"wavelet", "source.bin", in("SOURCE_FILE"), "SOURCE_FILE="},
        {"gather", "csg_12.bin",
         [&](rf::file_list& l, const std::string& n) { rf::add_gather_input(l, "CSG_OUT", (d / "csg_").string(), 12, n); },
         "CSG_OUT=" + (d / "csg_").string() + " (gather id 12, "},
        {"another output", "img.bin",
         [](rf::file_list& l, const std::string& n) { rf::add_output(l, "IMAGE_FILE", n, true, true); }, "IMAGE_FILE="},
        {"another gather's output", "img_2.bin",
         [&](rf::file_list& l, const std::string& n) {
             rf::add_gather_output(l, "PRE_ILLUM_IMG_OUT", (d / "img_").string(), 2, n, true);
         },
         "PRE_ILLUM_IMG_OUT=" + (d / "img_").string() + " (gather id 2, "},
    };
    struct Output {
        const char* key;
        std::function<void(rf::file_list&, const std::string&)> add;
        std::string says;
    };
    const std::vector<Output> outputs = {
        {"IMAGE_ILLUM_FILE", [](rf::file_list& l, const std::string& n) { rf::add_output(l, "IMAGE_ILLUM_FILE", n, true, true); },
         "IMAGE_ILLUM_FILE="},
        {"LOG_FILE", [](rf::file_list& l, const std::string& n) { rf::add_output(l, "LOG_FILE", n, false, false); },
         "LOG_FILE="},
        {"PRE_ILLUM_OUT", [](rf::file_list& l, const std::string& n) {
             rf::add_gather_output(l, "PRE_ILLUM_OUT", "p_", 7, n, true);
         },
         "PRE_ILLUM_OUT=p_ (gather id 7, "},
    };
    for (const Target& t : targets) {
        for (const bool exists : {true, false}) {
            fs::remove(d / t.leaf);
            if (exists) write_text(d / t.leaf, std::string("bytes of ") + t.kind);
            for (const Output& o : outputs)
                for (const Spelling& s : spellings()) {
                    SCOPED_TRACE(::testing::Message() << o.key << " over the " << t.kind << " " << t.leaf << " ("
                                                      << (exists ? "there" : "not there yet") << "), spelled " << s.how);
                    for (const auto& e : fs::directory_iterator(d))
                        if (fs::is_symlink(e.symlink_status())) fs::remove(e.path());
                    for (const auto& e : fs::directory_iterator(d / "sub")) fs::remove(e.path());
                    rf::file_list list;
                    t.add(list, (d / t.leaf).string());
                    const std::string spelled = s.make(d, t.leaf);
                    o.add(list, spelled);
                    const std::string msg = fatal_message([&] { rf::check_file_list(list); });
                    EXPECT_EQ(msg.rfind("ERROR: ", 0), 0u) << msg;
                    EXPECT_NE(msg.find(o.says), std::string::npos) << msg;
                    EXPECT_NE(msg.find(t.says), std::string::npos) << msg;
                    EXPECT_NE(msg.find(spelled), std::string::npos) << msg;
                    EXPECT_NE(msg.find(" names the same file as "), std::string::npos) << msg;
                }
        }
    }
    // Through the names beside an output: its temporary and earlier files.
    for (const char* beside : {".partial", ".old"}) {
        SCOPED_TRACE(beside);
        rf::file_list list;
        rf::add_input(list, "VEL_FILE", (d / (std::string("img.bin") + beside)).string());
        rf::add_output(list, "IMAGE_FILE", (d / "./img.bin").string(), true, true);
        const std::string msg = fatal_message([&] { rf::check_file_list(list); });
        EXPECT_NE(msg.find("IMAGE_FILE=" + (d / "./img.bin").string() + " ("), std::string::npos) << msg;
        EXPECT_NE(msg.find(std::string("img.bin") + beside + ") names the same file as VEL_FILE="), std::string::npos)
            << msg;
    }
    // Inputs sharing a file, and outputs that reach nothing else, pass.
    rf::file_list fine;
    rf::add_input(fine, "VEL_FILE", (d / "vel.bin").string());
    rf::add_input(fine, "DEN_FILE", (d / "./vel.bin").string());
    rf::add_output(fine, "IMAGE_FILE", (d / "img.bin").string(), true, true);
    rf::add_output(fine, "IMAGE_ILLUM_FILE", (d / "img_illum.bin").string(), true, true);
    rf::add_output(fine, "LOG_FILE", "/dev/null", false, false);
    rf::add_gather_output(fine, "PRE_ILLUM_IMG_OUT", "img_", 1, (d / "img_1.bin").string(), true);
    rf::add_gather_output(fine, "PRE_ILLUM_IMG_OUT", "img_", 12, (d / "img_12.bin").string(), true);
    EXPECT_EQ(fatal_message([&] { rf::check_file_list(fine); }), "");
    fs::remove_all(d);
}

// Staged results reach their names together: an earlier file moves to
// NAME.old and the new bytes take its name; when one write fails (here the
// file-size limit, as a full disk) no staged file is left and every earlier
// file keeps its name and bytes.
TEST(RunFiles, StagedResultsArriveTogetherOrNotAtAll) {
    rf::install_cleanup();
    const fs::path d = fresh_dir("staged");
    const std::string a = (d / "img.bin").string(), b = (d / "img_illum.bin").string();
    write_text(a, "earlier image");
    const std::string small(1000, 's'), large(20000, 'L');
    rf::write_staged(a, small.data(), static_cast<kstr::i8>(small.size()));
    rf::write_staged(b, large.data(), static_cast<kstr::i8>(large.size()));
    EXPECT_EQ(slurp(a), "earlier image") << "nothing under the name before the commit";
    rf::commit_staged({{"IMAGE_FILE", a, true}, {"IMAGE_ILLUM_FILE", b, true}});
    EXPECT_EQ(slurp(a), small);
    EXPECT_EQ(slurp(b), large);
    EXPECT_EQ(slurp(a + ".old"), "earlier image");
    EXPECT_FALSE(fs::exists(b + ".old")) << "no earlier file, nothing moved";
    EXPECT_FALSE(fs::exists(a + ".partial"));
    EXPECT_FALSE(fs::exists(b + ".partial"));

    // The second write fails: the first staged file goes too.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    auto* old_sig = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = was;
    lim.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    std::string msg = fatal_message([&] {
        rf::write_staged(a, large.data() + 1, 4000);
        rf::write_staged(b, small.data(), static_cast<kstr::i8>(small.size()));
        rf::write_staged(a + "_third", large.data(), static_cast<kstr::i8>(large.size()));
    });
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
    ::signal(SIGXFSZ, old_sig);
    EXPECT_NE(msg.find("ERROR: cannot write file " + a + "_third.partial"), std::string::npos) << msg;
    EXPECT_EQ(slurp(a), small);
    EXPECT_EQ(slurp(b), large);
    EXPECT_EQ(slurp(a + ".old"), "earlier image");
    for (const auto& e : fs::directory_iterator(d))
        EXPECT_NE(e.path().extension(), ".partial") << "left: " << e.path();
    fs::remove_all(d);
}

// One rule for every file name: blanks and tabs around the value (and the
// NUL padding of a text slot) are not part of it; a control character left
// inside it, or a name longer than its slot, is refused naming the key.
TEST(RunFiles, OneRuleForEveryName) {
    struct Row {
        std::string raw;
        std::string name;  // the name, or "" when refused
        std::string says;  // in the refusal
    };
    const std::string slot_padded = "img.bin" + std::string(93, ' ');
    const std::vector<Row> rows = {
        {"img.bin", "img.bin", ""},
        {"  img.bin", "img.bin", ""},
        {"\timg.bin\t ", "img.bin", ""},
        {" \t sub/img.bin\t\t", "sub/img.bin", ""},
        {slot_padded, "img.bin", ""},
        {std::string("img.bin") + std::string(5, '\0'), "img.bin", ""},
        {"my img.bin", "my img.bin", ""},
        {std::string(100, 'a'), std::string(100, 'a'), ""},
        {" " + std::string(100, 'a') + "\t", std::string(100, 'a'), ""},
        {"img\t.bin", "", "holds a control character (code 9) at character 4"},
        {" img\x1b.bin", "", "holds a control character (code 27) at character 4"},
        {"img.bin\r", "", "(code 13) at character 8"},
        {"img.bin\x7f", "", "(code 127) at character 8"},
        {std::string("im\0g", 4), "", "(code 0) at character 3"},
        {std::string(101, 'a'), "", "is 101 characters long; file names and prefixes may hold at most 100"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "raw value of " << r.raw.size() << " characters: " << r.raw);
        std::string got;
        const std::string msg = fatal_message([&] { got = rf::file_name_value("IMAGE_FILE", r.raw, 100); });
        if (r.name.empty()) {
            EXPECT_EQ(msg.rfind("ERROR: the value of IMAGE_FILE ", 0), 0u) << msg;
            EXPECT_NE(msg.find(r.says), std::string::npos) << msg;
        } else {
            EXPECT_EQ(msg, "");
            EXPECT_EQ(got, r.name);
            EXPECT_EQ(rf::trimmed_value(r.raw), r.name);
        }
    }
}

// Nothing that stands where an output is staged is written through or
// consumed: a link, a user's file, a folder or a FIFO at NAME.partial or
// NAME.old.partial is refused naming the key, and keeps what it holds; a
// staged write that meets a link there (placed after the check) fails
// instead of following it.
TEST(RunFiles, StagingNamesAreCreatedNew) {
    const fs::path d = fresh_dir("staging");
    const std::string out = (d / "img.bin").string();
    write_text(d / "target.bin", "a file elsewhere");
    struct Row {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"symbolic link", [&](const std::string& at) { fs::create_symlink(d / "target.bin", at); },
         "already exists (a symbolic link)"},
        {"dangling link", [&](const std::string& at) { fs::create_symlink(d / "none.bin", at); },
         "already exists (a symbolic link)"},
        {"user's file", [&](const std::string& at) { write_text(at, "mine"); }, "already exists (a regular file)"},
        {"folder", [&](const std::string& at) { fs::create_directory(at); }, "is a directory, not a regular file"},
        {"FIFO", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "is a FIFO, not a regular file"},
    };
    for (const std::string& at : {rf::staged_name(out), rf::held_name(out)})
        for (const Row& r : rows) {
            SCOPED_TRACE(::testing::Message() << r.what << " at " << at);
            r.make(at);
            const std::string msg = fatal_message([&] { rf::require_staging_free("IMAGE_FILE", out); });
            EXPECT_NE(msg.find("ERROR: IMAGE_FILE=" + out + ": the temporary file " + at + " written beside it " +
                               r.says),
                      std::string::npos)
                << msg;
            EXPECT_EQ(slurp(d / "target.bin"), "a file elsewhere");
            fs::remove_all(at);
        }
    EXPECT_EQ(fatal_message([&] { rf::require_staging_free("IMAGE_FILE", out); }), "");
    fs::create_symlink(d / "target.bin", rf::staged_name(out));
    const std::string msg = fatal_message([&] { rf::write_staged(out, "new bytes", 9); });
    EXPECT_NE(msg.find("ERROR: cannot create file " + rf::staged_name(out) + ": File exists"), std::string::npos)
        << msg;
    EXPECT_EQ(slurp(d / "target.bin"), "a file elsewhere");
    EXPECT_TRUE(fs::is_symlink(rf::staged_name(out)));
    fs::remove_all(d);
}

// A commit that fails part way puts back every output it had placed: the
// earlier files return under their names (and NAME.old keeps the older
// file), a new name that had no earlier file goes, and nothing staged or
// held is left; every earlier file keeps its bytes.  Here the last output's
// staged file is missing, so its rename fails.
TEST(RunFiles, FailedCommitPutsEveryEarlierFileBack) {
    rf::install_cleanup();
    const fs::path d = fresh_dir("commit");
    const std::string a = (d / "img.bin").string(), b = (d / "img_1.bin").string(), c = (d / "img_2.bin").string(),
                      e = (d / "img_illum.bin").string();
    write_text(a, "earlier image");
    write_text(a + ".old", "older image");
    write_text(b, "earlier gather 1");
    const auto state = [&] {
        std::map<std::string, std::string> m;
        for (const auto& x : fs::directory_iterator(d))
            if (x.is_regular_file()) m[x.path().filename().string()] = slurp(x.path());
        return m;
    };
    const std::map<std::string, std::string> before = state();
    rf::write_staged(a, "new image", 9);
    rf::write_staged(b, "new gather 1", 12);
    rf::write_staged(c, "new gather 2", 12);
    const std::string msg = fatal_message([&] {
        rf::commit_staged({{"PRE_ILLUM_IMG_OUT", b, false},
                           {"PRE_ILLUM_IMG_OUT", c, false},
                           {"IMAGE_FILE", a, true},
                           {"IMAGE_ILLUM_FILE", e, true}});
    });
    EXPECT_NE(msg.find("ERROR: IMAGE_ILLUM_FILE=" + e + ": cannot rename file " + e + ".partial to " + e),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("every earlier file is as it was"), std::string::npos) << msg;
    EXPECT_EQ(state(), before);
    for (const auto& x : fs::directory_iterator(d)) EXPECT_NE(x.path().extension(), ".partial") << x.path();
    fs::remove_all(d);
}
