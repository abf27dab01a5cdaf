// Inputs are read from regular files only: a directory, a FIFO without a
// writer (an open for reading would wait forever) or an endless device is
// refused, naming the file and what it is, before anything blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "module_input_file.hpp"
#include "module_parser.hpp"
#include "test_support.hpp"

using kstr_test::expect_fatal_naming;

namespace {

// A directory and a FIFO beside a regular file, removed afterwards; a
// refusal that comes too late (a blocking open) ends the test by its alarm.
struct Inputs {
    std::string file = kstr_test::temp_path("kstr_in_", "file.par");
    std::string dir = kstr_test::temp_path("kstr_in_", "dir");
    std::string fifo = kstr_test::temp_path("kstr_in_", "fifo");
    std::string link = kstr_test::temp_path("kstr_in_", "link");
    Inputs() {
        kstr_test::spit(file, "NX=12\n");
        ::mkdir(dir.c_str(), 0700);
        ::mkfifo(fifo.c_str(), 0600);
        ::symlink(file.c_str(), link.c_str());
        ::alarm(30);
    }
    ~Inputs() {
        ::alarm(0);
        for (const auto& p : {file, fifo, link}) std::remove(p.c_str());
        ::rmdir(dir.c_str());
    }
};

TEST(InputFile, OnlyRegularFilesOpen) {
    const Inputs in;
    const struct {
        std::string name;
        const char* refused;  // nullptr: opens (or is missing)
    } cases[] = {
        {in.file, nullptr},
        {in.link, nullptr},  // a link to a regular file is that file
        {in.dir, "is not a regular file (it is a directory)"},
        {in.fifo, "is not a regular file (it is a FIFO)"},
        {"/dev/zero", "is not a regular file (it is a character device)"},
        {"/dev/null", "is not a regular file (it is a character device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.refused) {
            const int fd = module_input_file::open_input(c.name);
            ASSERT_GE(fd, 0);
            char buf[8] = {};
            EXPECT_EQ(::read(fd, buf, sizeof buf), 6);  // blocking mode again
            ::close(fd);
            std::FILE* f = module_input_file::fopen_input(c.name);
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            module_input_file::require_regular(c.name);
            continue;
        }
        for (const std::string& part : {c.name, std::string(c.refused)}) {
            expect_fatal_naming([&] { module_input_file::open_input(c.name); }, part);
            expect_fatal_naming([&] { module_input_file::fopen_input(c.name); }, part);
            expect_fatal_naming([&] { module_input_file::require_regular(c.name); }, part);
        }
    }
    // A missing file is left to the caller, which names the failure.
    const std::string missing = in.file + ".missing";
    errno = 0;
    EXPECT_EQ(module_input_file::open_input(missing), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(module_input_file::fopen_input(missing), nullptr);
    module_input_file::require_regular(missing);
}

// The parameter file is read key by key through the same open.
TEST(InputFile, ParameterFileThatIsNotAFileIsRefused) {
    const Inputs in;
    EXPECT_EQ(module_parser::detail::find_parameter(in.file, "NX").value_or(""), "12");
    for (const std::string& name : {in.dir, in.fifo, std::string("/dev/zero")}) {
        expect_fatal_naming([&] { module_parser::detail::find_parameter(name, "NX"); }, name);
        expect_fatal_naming([&] { module_parser::detail::find_parameter(name, "NX"); }, "is not a regular file");
    }
}

}  // namespace
