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
    writeAll(fd_.get(), line, name_);
}

void TextWriter::close() {
    fd_.reset();
}

}  // namespace rollday
