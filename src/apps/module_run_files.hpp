// The files of one run: every file it reads and every file it writes or
// renames, compared by what they reach on disk before the run touches any of
// them; and the staged writes that put a result under its name only once it
// is complete.
//
// Identity of a name: an existing file is its device and inode after
// symbolic links are followed (hard links and every spelling of a path reach
// one inode).  A name that does not exist yet is the directory that would
// hold it (device and inode) and the leaf; a dangling symbolic link is the
// name it points to; without such a directory, the absolute lexically normal
// path.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kstr_base.hpp"

namespace module_run_files {

struct file_identity {
    int kind = 0;  // 0 an existing file, 1 a leaf in an existing directory, 2 a path
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::string rest;  // the leaf (kind 1) or the path (kind 2)
    auto operator<=>(const file_identity&) const = default;
};

file_identity identity_of(const std::string& name);

// One file of the run, named by the parameter `key` ("par" for the parameter
// file).  Per-gather files carry the gather id and take `value` as prefix.
struct run_file {
    std::string key;
    std::string value;
    bool per_gather = false;
    kstr::i4 gather = 0;
    std::string name;  // the file itself
    std::string note;  // "" or what the name is beside the key's own file
    bool output = false;
};

struct file_list {
    std::vector<run_file> files;
};

// A file the run reads.
void add_input(file_list& list, std::string_view key, const std::string& name);
void add_gather_input(file_list& list, std::string_view key, std::string_view prefix, kstr::i4 gather,
                      const std::string& name);
// A file the run writes under `name`: with staged also NAME.partial, with
// keeps_old also NAME.old (where an earlier result is moved).
void add_output(file_list& list, std::string_view key, const std::string& name, bool staged, bool keeps_old);
void add_gather_output(file_list& list, std::string_view key, std::string_view prefix, kstr::i4 gather,
                       const std::string& name, bool staged);

// How a message names the file: KEY=value, with the gather id and the file.
std::string describe(const run_file& f);

// The first output that reaches the same file as an earlier entry (an input
// or another output) ends the run, naming both and the file.  Inputs may
// share a file.
void check_file_list(const file_list& list);

// Staged writes.  write_staged writes the bytes to NAME.partial; a failure
// removes it and ends the run naming the file.  commit_staged renames each
// NAME.partial to NAME, first moving an earlier NAME to NAME.old when
// keep_old.  Until committed, a staged file is removed on the fatal path.
struct staged_output {
    std::string key;
    std::string name;
};
void write_staged(const std::string& name, const void* data, kstr::i8 bytes);
void commit_staged(const std::vector<staged_output>& outs, bool keep_old);

// Installs the fatal-path cleanup of staged files (once, after the MPI
// layer's handler is in place).
void install_cleanup();

}  // namespace module_run_files
