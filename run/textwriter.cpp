#include <unistd.h>

#include <cerrno>
#include <string>

#include "run/error.hpp"
#include "run/textfile.hpp"

namespace rollday {

TextWriter::TextWriter(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

void TextWriter::writeLine(std::string_view content) {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    std::string line;
    line.reserve(content.size() + 2);
    line.append(content);
    line.append("\r\n");
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t r = ::write(fd_.get(), line.data() + done, line.size() - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name_);
        }
        if (r == 0) throw FileError(err::kDiskFull, name_);
        done += static_cast<std::size_t>(r);
    }
}

void TextWriter::close() {
    fd_.reset();
}

}  // namespace rollday
