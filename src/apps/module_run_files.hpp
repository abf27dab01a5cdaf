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
// A file the run writes under `name`: with staged also NAME.partial (the new
// bytes) and NAME.old.partial (the earlier file, held during the commit),
// with keeps_old also NAME.old (where an earlier result is kept).
void add_output(file_list& list, std::string_view key, const std::string& name, bool staged, bool keeps_old);
void add_gather_output(file_list& list, std::string_view key, std::string_view prefix, kstr::i4 gather,
                       const std::string& name, bool staged);

// How a message names the file: KEY=value, with the gather id and the file.
std::string describe(const run_file& f);

// The first output that reaches the same file as an earlier entry (an input
// or another output) ends the run, naming both and the file.  Inputs may
// share a file.
void check_file_list(const file_list& list);

// File names of the parameter file and of the command line, one rule for
// every key: blanks and tabs (and NUL padding) around the value are not part
// of the name.  refusal_of_name gives "" for a name the run can use, else the
// message: a control character left inside it, or more than max_length
// characters (0: no limit).  file_name_value is the name, or the end of the
// run with that message.
std::string trimmed_value(std::string_view raw);
std::string refusal_of_name(std::string_view key, const std::string& name, std::size_t max_length);
std::string file_name_value(std::string_view key, std::string_view raw, std::size_t max_length);

// Staged writes.  Every output is written to NAME.partial, created new (an
// exclusive create that follows no link), and reaches NAME only at the
// commit, once the whole run has succeeded.  Until then the staged files are
// removed on the fatal path and on a termination signal, so a run that fails
// leaves every earlier file as it was.
std::string staged_name(const std::string& name);  // NAME.partial
std::string held_name(const std::string& name);    // NAME.old.partial

// Before any work (rank 0): nothing may stand at the names a staged output
// creates (a file, a link or anything else is never written through, nor
// consumed); otherwise the run ends naming the key.
void require_staging_free(std::string_view key, const std::string& name);

// The staged names of the whole run, every process's (rank 0, which commits
// them): removed with its own on the fatal path and on a signal.
void expect_staged(const std::string& name);

// Writes the bytes to NAME.partial; a failure removes it and ends the run
// naming the file.
void write_staged(const std::string& name, const void* data, kstr::i8 bytes);

// All or nothing, with every final name present at every moment.  For each
// output in turn an earlier NAME is first linked to NAME.old.partial, then
// NAME.partial is renamed over NAME.  When a step fails, the outputs already
// placed are put back (the earlier file renamed back over NAME, or the new
// NAME removed) and the run ends naming the file.  Once every output is in
// place, each held earlier file becomes NAME.old (keep_old) or is removed.
struct staged_output {
    std::string key;
    std::string name;
    bool keep_old = false;
};
void commit_staged(const std::vector<staged_output>& outs);

// Installs the cleanup of staged files on the fatal path (once, after the
// MPI layer's handler is in place) and on SIGTERM, SIGINT and SIGHUP.
void install_cleanup();

}  // namespace module_run_files
