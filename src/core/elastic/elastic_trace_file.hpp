// Trace gather files of the elastic drivers: a headerless sequence of 4-byte
// float records, sample k of trace ig at record (ig - 1) nt + k.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kstr_base.hpp"

namespace elastic_io {

// Trace files of the driver: created when missing and written in place when
// present (records the run does not write keep their bytes), one 4-byte float
// per record, flushed and closed when the driver returns (also on an error path).
class TraceFile {
public:
    explicit TraceFile(std::string owner) : owner_(std::move(owner)) {}
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile() {
        if (f_) std::fclose(f_);
    }
    void open(std::string_view name) {
        name_ = std::string(name);
        while (!name_.empty() && name_.back() == ' ') name_.pop_back();
        int fd = -1;
        do { fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            f_ = ::fdopen(fd, "r+b");
            if (!f_) ::close(fd);
        }
        if (!f_)
            kstr::fatal(owner_, "cannot open the trace file ", name_, " for writing: ", std::strerror(errno));
    }
    bool is_open() const { return f_ != nullptr; }
    // Record rec (1-based) holds v.
    void write(kstr::i8 rec, kstr::r4 v) {
        if (std::fseek(f_, (rec - 1) * 4, SEEK_SET) != 0 || std::fwrite(&v, 4, 1, f_) != 1)
            kstr::fatal(owner_, "cannot write record ", rec, " of the trace file ", name_);
    }
    void close() {
        if (!f_) return;
        const bool ok = std::fflush(f_) == 0;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!ok || !closed) kstr::fatal(owner_, "cannot write the trace file ", name_);
    }

private:
    std::FILE* f_ = nullptr;
    std::string name_;
    std::string owner_;
};

}  // namespace elastic_io
