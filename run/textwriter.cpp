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
    if (journal_ != nullptr) journal_->beforeAppend(name_, fd_);
    // Only the first write asks where it landed: a take-back needs no more.
    try {
        if (written_ == 0)
            base_ = appendWhole(fd_, text, name_) - text.size();
        else
            appendWhole(fd_, text, name_, nullptr);
    } catch (...) {
        lastMark_ = written_;
        throw;
    }
    lastMark_ = written_;
    written_ += text.size();
}

bool TextWriter::takeBack(std::uint64_t mark) noexcept {
    if (!fd_.valid() || mark >= written_) return true;
    const std::uint64_t extra = written_ - mark;
    // Only the writer's own bytes, and only while nothing stands behind
    // them: a line the game appended in between is never cut. They are
    // known to stand together at the end when the file holds nothing but
    // them since the first write, or when they are the last write alone and
    // the file ends where that write left the handle.
    std::uint64_t size = 0;
    try {
        size = platform::size(fd_, name_);
        bool tail = size == base_ + written_;
        if (!tail && mark == lastMark_) tail = platform::position(fd_, name_) == size;
        if (!tail) return false;
        platform::truncate(fd_, size - extra, name_);
    } catch (const FileError&) {
        return false;
    }
    written_ = mark;
    lastMark_ = mark;
    return true;
}

void TextWriter::letGoOfLock() noexcept {
    if (fd_.valid()) platform::releaseShare(fd_);
}

void TextWriter::takeLockAgain() {
    platform::takeShareAgain(fd_, 3000, name_);
}

void TextWriter::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    fd_.close();
}

}  // namespace rollday
