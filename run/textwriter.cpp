#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run/error.hpp"
#include "run/stop.hpp"
#include "run/textfile.hpp"

namespace rollday {

TextWriter::TextWriter(Fd fd, std::string name, Stop* stop)
    : fd_(std::move(fd)), name_(std::move(name)), stop_(stop) {}

void TextWriter::writeLine(std::string_view content) {
    std::string line;
    line.reserve(content.size() + 2);
    line.append(content);
    line.append("\r\n");
    writeWhole(line);
}

void TextWriter::writeLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += "\r\n";
    }
    writeWhole(text);
}

void TextWriter::writeWhole(std::string_view text) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    std::size_t done = 0;
    try {
        writeAll(fd_.get(), text, name_, done);
    } catch (const FileError&) {
        written_ += done;
        takeBack(written_ - done);
        throw;
    }
    written_ += done;
}

bool TextWriter::takeBack(std::uint64_t mark) noexcept {
    if (!fd_.valid() || mark >= written_) return true;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return false;
    const std::uint64_t extra = written_ - mark;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (extra > size) return false;
    if (::ftruncate(fd_.get(), static_cast<off_t>(size - extra)) != 0) return false;
    written_ = mark;
    return true;
}

void TextWriter::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    fd_.reset();
}

}  // namespace rollday
