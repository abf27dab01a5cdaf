/*
 * Opens inputs by name and stops the run if the name leads to something other than a regular file.
 * fopen_input wraps open_input, which first calls require_regular and then repeats the check on
 * the descriptor it got. Failures to open come back through the return value and errno, while a
 * wrong kind goes to not_regular, which does not return.
 */
#include "module_input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kstr_base.hpp"

namespace module_input_file {

namespace {

[[noreturn]] void not_regular(const std::string& name, unsigned mode) {
    kstr::fatal(kstr::text("ERROR: file ", name, " is not a regular file (it is ", kind_of(mode),
                           "); inputs are read from regular files only"));
}

}  // namespace

const char* kind_of(unsigned mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "not a file";
}

void require_regular(const std::string& name) {
    struct stat st {};
    // A failed stat passes silently, which leaves the error to the open that follows. stat follows
    // symbolic links, so a link to a regular file is accepted.
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) not_regular(name, st.st_mode);
}

int open_input(const std::string& name) {
    require_regular(name);
    int fd;
    do { fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // The name may have been replaced between stat and open.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the fstat error is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        not_regular(name, st.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::FILE* fopen_input(const std::string& name) {
    const int fd = open_input(name);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor, and fclose releases both.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

}  // namespace module_input_file
