#include "run/fd.hpp"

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
