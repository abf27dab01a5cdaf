// Preloaded into lumbrek by the end-to-end tests to make one file operation
// fail as a full disk or a failing device would, chosen by the last part of
// the name it acts on:
//   KSTR_FAIL_CREATE=LEAF  open with O_CREAT of .../LEAF fails (ENOSPC)
//   KSTR_FAIL_RENAME=LEAF  rename onto .../LEAF fails (EIO)
//   KSTR_FAIL_LINK=LEAF    link onto .../LEAF fails (EIO)
// Every other call goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool hits(const char* variable, const char* path) {
    const char* leaf = std::getenv(variable);
    if (leaf == nullptr || *leaf == '\0' || path == nullptr) return false;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, leaf) == 0;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);

int open_via(const char* real_name, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && hits("KSTR_FAIL_CREATE", path)) {
        errno = ENOSPC;
        return -1;
    }
    return next<open_fn>(real_name)(path, flags, mode);
}

mode_t mode_of(int flags, std::va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    std::va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_via("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    std::va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_via("open64", path, flags, mode);
}

extern "C" int rename(const char* from, const char* to) {
    if (hits("KSTR_FAIL_RENAME", to)) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int link(const char* from, const char* to) {
    if (hits("KSTR_FAIL_LINK", to)) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("link")(from, to);
}
