/*
 * Collects the files of a run, refuses a list in which an output reaches another entry's file, and
 * brings results to their final names by a staged write and a later commit. identity_of turns
 * names into comparable keys, which check_file_list looks up in a map. write_staged enters its
 * temporary file in pending and commit_staged takes it out again, so a fatal end or a signal in
 * between finds there what to remove. That removal needs install_cleanup to have run before the
 * first staged write. The flag busy keeps the signal handler off the lists while they change.
 */
#include "module_run_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "module_input_file.hpp"
#include "module_kstr_mpi.hpp"

namespace module_run_files {

namespace fs = std::filesystem;
using kstr::i4;
using kstr::i8;

namespace {

// Staged files not yet renamed to their names: this process's own, and on
// rank 0 those of every process; the handler the cleanup hands over to.
// While the lists change or the commit runs, a termination signal is held
// back (whatever thread takes it) and acted on afterwards.
std::vector<std::string> pending;
// A name may stand here before its file exists; unlinking it then fails and the result is ignored.
std::vector<std::string> expected;
// Non-null also marks the cleanup as installed, see install_cleanup.
kstr::fatal_handler previous_handler = nullptr;
std::atomic<bool> busy{false};
// 0 means no signal waits; a second signal during the same scope overwrites the first.
volatile sig_atomic_t deferred = 0;

// State: reads pending and expected (unlink only: safe in a signal handler).
void remove_staged() {
    for (const std::string& p : pending) ::unlink(p.c_str());
    for (const std::string& p : expected) ::unlink(p.c_str());
}

extern "C" void on_signal(int sig) {
    // The vectors may be in the middle of a reallocation or erase here, so the handler only notes
    // the signal and leaves the work to the end of busy_scope.
    if (busy.load()) {
        deferred = sig;
        return;
    }
    // The files go first, because the re-raised signal, back at its default action, ends the
    // process with the status of a death by that signal.
    remove_staged();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The lists or the final names change within one scope.
struct busy_scope {
    // A flag and not a count, so scopes must not nest: the end of an inner one would let the
    // handler in while the outer one still changes the lists.
    busy_scope() { busy.store(true); }
    ~busy_scope() {
        // Cleared before deferred is read: a signal arriving from here on runs the handler
        // directly. In the reverse order one arriving between the two steps would be noted and
        // then left waiting.
        busy.store(false);
        if (const int sig = deferred) {
            deferred = 0;
            on_signal(sig);
        }
    }
    // The destructor of a copy would clear busy while the original still holds it.
    busy_scope(const busy_scope&) = delete;
    busy_scope& operator=(const busy_scope&) = delete;
};

// State: reads and clears pending and expected; reads previous_handler.
void cleanup_handler(const std::string& message) {
    {
        const busy_scope hold;
        // Removal comes before the previous handler, which may not return; the emptied lists leave
        // a later signal nothing to unlink.
        remove_staged();
        pending.clear();
        expected.clear();
    }
    if (previous_handler) previous_handler(message);
    // Reached when there is no previous handler or it returns.
    std::_Exit(1);
}

void forget(std::vector<std::string>& v, const std::string& name) {
    v.erase(std::remove(v.begin(), v.end(), name), v.end());
}

// Symbolic links followed at most this deep, as the kernel does.
constexpr int max_links = 40;

// Two names not yet created, such as out/a.bin and out/./a.bin, both give kind 1 with the device
// and inode of out and the leaf a.bin, and so compare equal.
file_identity identity_at(const std::string& name, int depth) {
    struct stat st {};
    // stat follows links, and the leaf stays empty for an existing file so that two hard links to
    // it compare equal.
    if (::stat(name.c_str(), &st) == 0)
        return {0, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), ""};
    const fs::path p(name);
    // A dangling link: creating the name creates the file it points to.
    if (depth < max_links && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(p, ec);
        if (!ec) {
            // A relative target counts from the directory of the link, not the working directory:
            // data/x pointing to y gives data/y.
            if (target.is_relative()) target = p.parent_path() / target;
            return identity_at(target.string(), depth + 1);
        }
    }
    fs::path dir = p.parent_path();
    // A bare name has an empty parent path, which stat would refuse.
    if (dir.empty()) dir = ".";
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {1, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                p.filename().string()};
    std::error_code ec;
    // With no directory to ask, only the text of the path is compared.
    return {2, 0, 0, fs::absolute(p, ec).lexically_normal().string()};
}

void add(file_list& list, run_file f) { list.files.push_back(std::move(f)); }

}  // namespace

file_identity identity_of(const std::string& name) { return identity_at(name, 0); }

void add_input(file_list& list, std::string_view key, const std::string& name) {
    add(list, {std::string(key), name, false, 0, name, "", false});
}

void add_gather_input(file_list& list, std::string_view key, std::string_view prefix, i4 gather,
                      const std::string& name) {
    add(list, {std::string(key), std::string(prefix), true, gather, name, "", false});
}

// Staged and with keeps_old, a.bin enters four names: a.bin, a.bin.partial, a.bin.old.partial and
// a.bin.old. The side names are listed so that check_file_list also refuses an input that one of
// them would reach.
void add_output(file_list& list, std::string_view key, const std::string& name, bool staged, bool keeps_old) {
    const std::string k(key);
    add(list, {k, name, false, 0, name, "", true});
    if (staged) {
        add(list, {k, name, false, 0, staged_name(name), "its temporary file", true});
        add(list, {k, name, false, 0, held_name(name), "its earlier file held during the commit as", true});
    }
    if (keeps_old) add(list, {k, name, false, 0, name + ".old", "its earlier file kept as", true});
}

void add_gather_output(file_list& list, std::string_view key, std::string_view prefix, i4 gather,
                       const std::string& name, bool staged) {
    const std::string k(key), v(prefix);
    add(list, {k, v, true, gather, name, "", true});
    if (staged) {
        add(list, {k, v, true, gather, staged_name(name), "temporary file", true});
        add(list, {k, v, true, gather, held_name(name), "earlier file held during the commit as", true});
    }
}

// With key OUT, value p, gather 3, note "temporary file" and name p3.partial this gives "OUT=p
// (gather id 3, temporary file p3.partial)"; a plain entry without a note gives just KEY=value.
std::string describe(const run_file& f) {
    std::string s = f.key + "=" + f.value;
    if (f.per_gather) {
        s += kstr::text(" (gather id ", f.gather, ", ");
        if (!f.note.empty()) s += f.note + " ";
        return s + f.name + ")";
    }
    if (!f.note.empty()) s += " (" + f.note + " " + f.name + ")";
    return s;
}

void check_file_list(const file_list& list) {
    // Every input first, so that an output meets each of them.
    std::vector<std::size_t> order;
    for (const bool out : {false, true})
        for (std::size_t k = 0; k < list.files.size(); ++k)
            if (list.files[k].output == out) order.push_back(k);
    std::map<file_identity, std::size_t> seen;
    for (const std::size_t k : order) {
        const run_file& f = list.files[k];
        // emplace keeps the first holder of an identity. With one file as two inputs and an
        // output, the second input is skipped and the output is reported against the first input.
        const auto [at, fresh] = seen.emplace(identity_of(f.name), k);
        if (fresh || !f.output) continue;
        const run_file& g = list.files[at->second];
        kstr::fatal(kstr::text("ERROR: ", describe(f), " names the same file as ", describe(g),
                               g.output ? "; every output of the run needs a file of its own"
                                        : "; an output must not replace a file that the run reads"));
    }
}

// ---------------------------------------------------------------------------
std::string trimmed_value(std::string_view raw) {
    // "ab " followed by two NULs ends at 3 and trims to "ab"; "a", NUL, "b" keeps its full length
    // of 3, so that refusal_of_name meets the NUL and reports it.
    const std::size_t nul = raw.find('\0');
    std::size_t e = nul == std::string_view::npos ? raw.size() : nul;
    // NUL padding of a text slot ends a name; a NUL before other characters is one of them.
    if (raw.find_first_not_of(std::string_view("\0", 1), e) != std::string_view::npos) e = raw.size();
    // A value of blanks alone brings b up to e and gives an empty name.
    std::size_t b = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (b < e && blank(raw[b])) ++b;
    while (e > b && blank(raw[e - 1])) --e;
    return std::string(raw.substr(b, e - b));
}

std::string refusal_of_name(std::string_view key, const std::string& name, std::size_t max_length) {
    for (std::size_t k = 0; k < name.size(); ++k) {
        // Unsigned, because bytes from 0x80 up, as in UTF-8 names, would be negative in a signed
        // char and fall below 0x20.
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c < 0x20 || c == 0x7f)
            return kstr::text("ERROR: the value of ", key, " holds a control character (code ", static_cast<int>(c),
                              ") at character ", k + 1, "; a file name may hold none (blanks and tabs around the "
                              "value are not part of it)");
    }
    // The length is counted in bytes. An empty name passes both checks.
    if (max_length > 0 && name.size() > max_length)
        return kstr::text("ERROR: the value of ", key, " is ", name.size(), " characters long; file names and "
                          "prefixes may hold at most ", max_length, " characters (use a shorter or relative path)");
    return "";
}

std::string file_name_value(std::string_view key, std::string_view raw, std::size_t max_length) {
    std::string name = trimmed_value(raw);
    const std::string refusal = refusal_of_name(key, name, max_length);
    if (!refusal.empty()) kstr::fatal(refusal);
    return name;
}

std::string staged_name(const std::string& name) { return name + ".partial"; }
std::string held_name(const std::string& name) { return name + ".old.partial"; }

void require_staging_free(std::string_view key, const std::string& name) {
    for (const std::string& at : {staged_name(name), held_name(name)}) {
        // lstat and not stat, so that a dangling link at the name is noticed too.
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) continue;
        const char* what = S_ISLNK(st.st_mode) ? "a symbolic link" : module_input_file::kind_of(st.st_mode);
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            kstr::fatal(kstr::text("ERROR: ", key, "=", name, ": the temporary file ", at, " written beside it "
                                   "already exists (", what, "); the run creates it new and never writes through "
                                   "nor replaces what stands there: remove it or name another file"));
        kstr::fatal(kstr::text("ERROR: ", key, "=", name, ": the temporary file ", at, " written beside it is ", what,
                               ", not a regular file; remove it or name another file"));
    }
}

void expect_staged(const std::string& name) {
    // The push may move the vector's storage, which the signal handler walks.
    const busy_scope hold;
    expected.push_back(staged_name(name));
}

void write_staged(const std::string& name, const void* data, i8 bytes) {
    const std::string temp = staged_name(name);
    int fd;
    do {
        // O_EXCL makes the open fail when anything stands at the name, even if it appeared after
        // require_staging_free looked.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) kstr::fatal(kstr::text("ERROR: cannot create file ", temp, ": ", std::strerror(errno)));
    {
        // Entered only after the create succeeded: a file that made the open fail is not this
        // process's and must not get into pending.
        const busy_scope hold;
        pending.push_back(temp);
    }
    const char* p = static_cast<const char*>(data);
    i8 done = 0;
    int err = 0;
    while (done < bytes && err == 0) {
        // One call may write less than asked, so done advances by what was written. The cap of
        // 2**30 bytes splits 2.5 GiB into requests of 1, 1 and 0.5 GiB when each is met in full.
        const i8 want = std::min<i8>(bytes - done, i8{1} << 30);
        const ssize_t w = ::write(fd, p + done, static_cast<std::size_t>(want));
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes is taken as a full disk; without an error the loop would repeat it
        // forever.
        if (w < 0) err = errno;
        else if (w == 0) err = ENOSPC;
        else done += w;
    }
    // Some file systems report a failed write only at close. An earlier error is kept, since it is
    // the cause.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) kstr::fatal(kstr::text("ERROR: cannot write file ", temp, ": ", std::strerror(err)));
}

namespace {

// One output's place in the commit.
struct placing {
    // Points into the caller's vector, which outlives the commit.
    const staged_output* out;
    bool held = false;    // the earlier file is linked to NAME.old.partial
    bool placed = false;  // NAME.partial renamed over NAME
};

// Puts back every output placed so far, the last first; what could not be
// put back is added to the message.
std::string put_back(std::vector<placing>& done) {
    std::string failed;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const std::string& name = it->out->name;
        const std::string held = held_name(name);
        // Placed and held: the rename brings the earlier file back over the new one. Placed only:
        // there was no earlier file, so the new one goes. Held only: NAME was not replaced, and
        // just the extra link is dropped.
        if (it->placed && it->held) {
            if (::rename(held.c_str(), name.c_str()) != 0)
                failed += kstr::text("; the earlier file stays as ", held, " (", std::strerror(errno), ")");
        } else if (it->placed) {
            ::unlink(name.c_str());
        } else if (it->held) {
            ::unlink(held.c_str());
        }
    }
    return failed;
}

}  // namespace

void commit_staged(const std::vector<staged_output>& outs) {
    std::vector<placing> done;
    done.reserve(outs.size());
    std::string error;
    {
        const busy_scope hold;
        for (const staged_output& o : outs) {
            // Entered before its steps run, so that put_back also drops the held link of an output
            // whose rename fails.
            done.push_back({&o});
            placing& p = done.back();
            const std::string temp = staged_name(o.name), held = held_name(o.name);
            struct stat st {};
            if (::lstat(o.name.c_str(), &st) == 0) {
                // A link leaves NAME in place, where a rename to the held name would leave a gap
                // until the next step. It also fails if the held name already exists, rather than
                // replacing it.
                if (::link(o.name.c_str(), held.c_str()) != 0) {
                    error = kstr::text("ERROR: ", o.key, "=", o.name, ": cannot link the file of an earlier run to ",
                                       held, ": ", std::strerror(errno));
                    break;
                }
                p.held = true;
            }
            // rename swaps the name in one step, and both names share a directory, so a reader
            // finds either the earlier file or the complete new one.
            if (::rename(temp.c_str(), o.name.c_str()) != 0) {
                error = kstr::text("ERROR: ", o.key, "=", o.name, ": cannot rename file ", temp, " to ", o.name, ": ",
                                   std::strerror(errno));
                break;
            }
            p.placed = true;
            // The temporary name is gone; those of outputs not yet placed stay listed, and the
            // fatal end below removes them.
            forget(pending, temp);
            forget(expected, temp);
        }
        if (!error.empty()) {
            error += put_back(done);
            error += "; every earlier file is as it was";
        } else {
            // Runs only once the last output is placed, because put_back needs the held files
            // until then.
            for (const placing& p : done) {
                if (!p.held) continue;
                const staged_output& o = *p.out;
                const std::string held = held_name(o.name), old = o.name + ".old";
                // A rename replaces a NAME.old left by a run before. A failure here undoes
                // nothing: the new outputs stay, the loop goes on, and the messages are joined
                // into one.
                if (o.keep_old ? ::rename(held.c_str(), old.c_str()) != 0 : ::unlink(held.c_str()) != 0) {
                    error += kstr::text(error.empty() ? "ERROR: " : "; ", o.key, "=", o.name,
                                        ": the file of an earlier run stays as ", held, " (", std::strerror(errno),
                                        ")");
                    continue;
                }
                if (o.keep_old)
                    module_kstr_mpi::print_line(o.key + "=" + o.name + " of an earlier run renamed to " + old);
            }
        }
    }
    // Outside the scope above, because the fatal path enters cleanup_handler, which opens a
    // busy_scope of its own.
    if (!error.empty()) kstr::fatal(error);
}

void install_cleanup() {
    // A second installation would get cleanup_handler back as the previous handler, and it would
    // then call itself without end.
    if (previous_handler) return;
    previous_handler = kstr::set_fatal_handler(cleanup_handler);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, on_signal);
}

}  // namespace module_run_files
