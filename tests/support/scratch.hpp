// The scratch directory of a test process: made under $TEST_TMPDIR when that
// is set, else under $TMPDIR or /tmp, with a name of its own, so that runs
// side by side and other users never see one another's files.  TEST_TMPDIR
// and TMPDIR then point at it (::testing::TempDir(), kstr_test::temp_path and
// std::filesystem::temp_directory_path() give it), and it is removed with all
// it holds when the process ends: at exit, whatever the tests gave, and else
// (a signal, MPI_Abort, a kill on time-out) by a watcher process that waits
// for the end of the test process.  The removal takes no lock and allocates
// nothing (the watcher is forked from a process that may run threads); it
// acts only in the process that made the directory or its watcher, not in a
// forked death-test child.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kstr_test::scratch {

namespace detail {

inline char dir[4096];
inline pid_t owner = 0;

// Removes everything under the directory open as fd; depth bounds the
// recursion (and so the stack: one buffer per level).
inline void empty_dir(int fd, int depth) {
    alignas(8) char buf[2048];
    for (;;) {
        // Read from the start again after each batch of removals: the
        // directory shrinks under the stream.
        if (lseek(fd, 0, SEEK_SET) != 0) return;
        const ssize_t n = getdents64(fd, buf, sizeof buf);
        if (n <= 0) return;
        bool removed = false;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (unlinkat(fd, name, 0) == 0) {
                removed = true;
                continue;
            }
            if (depth <= 0) continue;
            const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            empty_dir(sub, depth - 1);
            close(sub);
            if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
        }
        if (!removed) return;  // what is left cannot be removed
    }
}

inline void remove_dir() {
    if (owner == 0 || owner != getpid() || dir[0] == '\0') return;
    owner = 0;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        empty_dir(fd, 64);
        close(fd);
    }
    rmdir(dir);
}

// Starts the watcher: it holds only the read end of a pipe whose write end
// the test process keeps (closed on exec), reads until the end of file (the
// end of the test process and of its forked children) and removes the
// directory.  Without a watcher the removal at exit alone remains.
inline void watch() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // Forked twice: the watcher is no descendant of the test process, so
        // that a kill of the test's process tree (ctest on a time-out) spares it.
        if (fork() != 0) _exit(0);
        setsid();  // out of the test's process group and its terminal signals
        const int in = fds[0];
        // Nothing else open: the test's output pipes and sockets close when
        // the test ends, not when the watcher does.
        if (in > 0) close_range(0, static_cast<unsigned>(in) - 1, 0);
        close_range(static_cast<unsigned>(in) + 1, ~0u, 0);
        for (char c;;) {
            const ssize_t r = read(in, &c, 1);
            if (r == 0 || (r < 0 && errno != EINTR)) break;
        }
        owner = getpid();
        remove_dir();
        _exit(0);
    }
    close(fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace detail

// A new directory under $TEST_TMPDIR, else $TMPDIR, else /tmp; exits the
// process with a message when it cannot be made.
inline std::string make() {
    std::string base;
    for (const char* var : {"TEST_TMPDIR", "TMPDIR"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            base = v;
            break;
        }
    }
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string path = base + "/kstr_test_XXXXXX";
    if (!mkdtemp(path.data())) {
        std::fprintf(stderr, "cannot make a scratch directory under %s: %s\n", base.c_str(), std::strerror(errno));
        std::exit(2);
    }
    return path;
}

// Points TEST_TMPDIR and TMPDIR at path.  With removes, this process removes
// path at its end (an MPI job: rank 0 alone, after the others are done with it).
inline void adopt(const std::string& path, bool removes) {
    if (path.size() >= sizeof detail::dir) {
        std::fprintf(stderr, "scratch directory name too long: %s\n", path.c_str());
        std::exit(2);
    }
    setenv("TEST_TMPDIR", (path + "/").c_str(), 1);
    setenv("TMPDIR", path.c_str(), 1);
    if (!removes) return;
    std::memcpy(detail::dir, path.c_str(), path.size() + 1);
    detail::owner = getpid();
    std::atexit(detail::remove_dir);
    detail::watch();
}

// Removes the directory now (also what the exit would do).
inline void remove() { detail::remove_dir(); }

}  // namespace kstr_test::scratch
