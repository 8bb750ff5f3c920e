#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"
#include "run/textfile.hpp"

namespace rollday {

TextWriter::TextWriter(Fd fd, std::string name, Stop* stop, Journal* journal)
    : fd_(std::move(fd)), name_(std::move(name)), stop_(stop), journal_(journal) {}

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
    if (text.empty()) return;
    if (journal_ != nullptr) journal_->beforeAppend(name_, fd_.get());
    const std::uint64_t end = appendWhole(fd_.get(), text, name_);
    // Bytes another process appended between two writes of this one break
    // the run of the writer's own bytes at the file's end.
    if (end - text.size() != end_) ownFrom_ = written_;
    end_ = end;
    written_ += text.size();
}

bool TextWriter::takeBack(std::uint64_t mark) noexcept {
    if (!fd_.valid() || mark >= written_) return true;
    const std::uint64_t extra = written_ - mark;
    // Only the writer's own bytes, and only while nothing stands behind
    // them: a line the game appended in between is never cut.
    if (mark < ownFrom_) return false;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != end_)
        return false;
    if (::ftruncate(fd_.get(), static_cast<off_t>(end_ - extra)) != 0) return false;
    written_ = mark;
    end_ -= extra;
    return true;
}

void TextWriter::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    fd_.reset();
}

}  // namespace rollday
