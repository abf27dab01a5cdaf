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
