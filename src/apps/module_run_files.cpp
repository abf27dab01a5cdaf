#include "module_run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "module_kstr_mpi.hpp"

namespace module_run_files {

namespace fs = std::filesystem;
using kstr::i4;
using kstr::i8;

namespace {

// Staged files not yet renamed to their names, and the handler the cleanup
// hands over to.
std::vector<std::string> pending;
kstr::fatal_handler previous_handler = nullptr;

// State: reads and clears pending; reads previous_handler.
void cleanup_handler(const std::string& message) {
    for (const std::string& p : pending) ::unlink(p.c_str());
    pending.clear();
    if (previous_handler) previous_handler(message);
    std::_Exit(1);
}

// Symbolic links followed at most this deep, as the kernel does.
constexpr int max_links = 40;

file_identity identity_at(const std::string& name, int depth) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0)
        return {0, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), ""};
    const fs::path p(name);
    // A dangling link: creating the name creates the file it points to.
    if (depth < max_links && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(p, ec);
        if (!ec) {
            if (target.is_relative()) target = p.parent_path() / target;
            return identity_at(target.string(), depth + 1);
        }
    }
    fs::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {1, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                p.filename().string()};
    std::error_code ec;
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

void add_output(file_list& list, std::string_view key, const std::string& name, bool staged, bool keeps_old) {
    const std::string k(key);
    add(list, {k, name, false, 0, name, "", true});
    if (staged) add(list, {k, name, false, 0, name + ".partial", "its temporary file", true});
    if (keeps_old) add(list, {k, name, false, 0, name + ".old", "its earlier file kept as", true});
}

void add_gather_output(file_list& list, std::string_view key, std::string_view prefix, i4 gather,
                       const std::string& name, bool staged) {
    const std::string k(key), v(prefix);
    add(list, {k, v, true, gather, name, "", true});
    if (staged) add(list, {k, v, true, gather, name + ".partial", "temporary file", true});
}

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
        const auto [at, fresh] = seen.emplace(identity_of(f.name), k);
        if (fresh || !f.output) continue;
        const run_file& g = list.files[at->second];
        kstr::fatal(kstr::text("ERROR: ", describe(f), " names the same file as ", describe(g),
                               g.output ? "; every output of the run needs a file of its own"
                                        : "; an output must not replace a file that the run reads"));
    }
}

void write_staged(const std::string& name, const void* data, i8 bytes) {
    const std::string temp = name + ".partial";
    int fd;
    do { fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); } while (fd < 0 && errno == EINTR);
    if (fd < 0) kstr::fatal(kstr::text("ERROR: cannot open for writing file ", temp, ": ", std::strerror(errno)));
    pending.push_back(temp);
    const char* p = static_cast<const char*>(data);
    i8 done = 0;
    int err = 0;
    while (done < bytes && err == 0) {
        const i8 want = std::min<i8>(bytes - done, i8{1} << 30);
        const ssize_t w = ::write(fd, p + done, static_cast<std::size_t>(want));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) err = errno;
        else if (w == 0) err = ENOSPC;
        else done += w;
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        pending.pop_back();
        kstr::fatal(kstr::text("ERROR: cannot write file ", temp, ": ", std::strerror(err)));
    }
}

void commit_staged(const std::vector<staged_output>& outs, bool keep_old) {
    for (const staged_output& o : outs) {
        const std::string temp = o.name + ".partial";
        struct stat st {};
        if (keep_old && ::lstat(o.name.c_str(), &st) == 0) {
            const std::string old = o.name + ".old";
            if (std::rename(o.name.c_str(), old.c_str()) != 0)
                kstr::fatal(kstr::text("ERROR: ", o.key, "=", o.name, ": cannot rename the file of an earlier run to ",
                                       old, ": ", std::strerror(errno)));
            module_kstr_mpi::print_line(o.key + "=" + o.name + " of an earlier run renamed to " + old);
        }
        if (std::rename(temp.c_str(), o.name.c_str()) != 0)
            kstr::fatal(kstr::text("ERROR: cannot rename file ", temp, " to ", o.name, ": ", std::strerror(errno)));
        pending.erase(std::remove(pending.begin(), pending.end(), temp), pending.end());
    }
}

void install_cleanup() {
    if (previous_handler) return;
    previous_handler = kstr::set_fatal_handler(cleanup_handler);
}

}  // namespace module_run_files
