#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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
    // Only the first write asks where it landed: a take-back needs no more.
    try {
        if (written_ == 0)
            base_ = appendWhole(fd_.get(), text, name_) - text.size();
        else
            appendWhole(fd_.get(), text, name_, nullptr);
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
    // the file ends where that write left the descriptor.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool tail = size == base_ + written_;
    if (!tail && mark == lastMark_) {
        const off_t here = ::lseek(fd_.get(), 0, SEEK_CUR);
        tail = here >= 0 && static_cast<std::uint64_t>(here) == size;
    }
    if (!tail) return false;
    if (::ftruncate(fd_.get(), static_cast<off_t>(size - extra)) != 0) return false;
    written_ = mark;
    lastMark_ = mark;
    return true;
}

void TextWriter::letGoOfLock() noexcept {
    if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

void TextWriter::takeLockAgain() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::flock(fd_.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throwErrno(errno, name_);
        if (std::chrono::steady_clock::now() >= until)
            throw FileError(err::kPermissionDenied, name_);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TextWriter::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    fd_.reset();
}

}  // namespace rollday
