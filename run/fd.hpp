#pragma once
// An owned POSIX file descriptor.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace rollday {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; the Fd no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// All of `data`, retrying short writes; raises the run's error for `name`.
void writeAll(int fd, std::string_view data, const std::string& name);
// The same; `written` tells, also after a failure, how much reached the file.
void writeAll(int fd, std::string_view data, const std::string& name, std::size_t& written);
// `data` in one write at the end of a file opened with O_APPEND, so that a
// line another process appends at the same moment never falls inside it
// (also the write path of the undo journal's hook). A short write is taken
// back while the run's bytes are still the file's tail, and raises 61. The
// file offset just after the bytes.
std::uint64_t appendWhole(int fd, std::string_view data, const std::string& name);
// The same where the caller need not know that offset: the file is looked at
// only after a short write.
void appendWhole(int fd, std::string_view data, const std::string& name, std::nullptr_t);
// Up to `n` bytes from offset `at`; fewer only at the end of the file.
std::size_t readAt(int fd, std::uint64_t at, char* buf, std::size_t n, const std::string& name);
// Everything left to read from `fd`.
std::string readAll(int fd, const std::string& name);

}  // namespace rollday
