#include "run/fd.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "run/error.hpp"

namespace rollday {

void writeAll(int fd, std::string_view data, const std::string& name) {
    std::size_t written = 0;
    writeAll(fd, data, name, written);
}

void writeAll(int fd, std::string_view data, const std::string& name, std::size_t& done) {
    done = 0;
    while (done < data.size()) {
        ssize_t r = ::write(fd, data.data() + done, data.size() - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) throw FileError(err::kDiskFull, name);
        done += static_cast<std::size_t>(r);
    }
}

void appendWhole(int fd, std::string_view data, const std::string& name, std::nullptr_t) {
    ssize_t r;
    do {
        r = ::write(fd, data.data(), data.size());
    } while (r < 0 && errno == EINTR);
    if (r < 0) throwErrno(errno, name);
    const auto done = static_cast<std::size_t>(r);
    if (done < data.size()) {
        // Only the run's own bytes go, and only while nothing stands behind
        // them: a line the game appended meanwhile stays whole. The
        // descriptor's offset is just after them.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (done > 0 && end >= 0 && ::fstat(fd, &st) == 0 && st.st_size == end)
            static_cast<void>(::ftruncate(fd, end - static_cast<off_t>(done)));
        throw FileError(err::kDiskFull, name);
    }
}

std::uint64_t appendWhole(int fd, std::string_view data, const std::string& name) {
    appendWhole(fd, data, name, nullptr);
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) throwErrno(errno, name);
    return static_cast<std::uint64_t>(end);
}

std::size_t readAt(int fd, std::uint64_t at, char* buf, std::size_t n, const std::string& name) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::string readAll(int fd, const std::string& name) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) return data;
        data.append(buf, static_cast<std::size_t>(r));
    }
}

}  // namespace rollday
