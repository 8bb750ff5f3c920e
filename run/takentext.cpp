#include "run/takentext.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {

TakenText::TakenText(Fd fd, std::string name, Stop* stop, Journal* journal)
    : fd_(std::move(fd)), name_(std::move(name)), stop_(stop), journal_(journal) {}

void TakenText::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
}

std::uint64_t TakenText::append(std::string_view text) {
    checkpoint();
    if (journal_ != nullptr) journal_->beforeAppend(name_, fd_.get());
    return appendWhole(fd_.get(), text, name_);
}

std::size_t TakenText::readAt(std::uint64_t at, char* buf, std::size_t n) {
    checkpoint();
    return rollday::readAt(fd_.get(), at, buf, n, name_);
}

// Read through a descriptor of its own on the same open file (so the lock
// stays one), in chunks: a long order list never sits in memory whole.
TextReader TakenText::reader(std::uint64_t end) {
    checkpoint();
    const int dup = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) throwErrno(errno, name_);
    return TextReader(Fd(dup), name_, stop_, end);
}

void TakenText::reset(std::string_view head, std::uint64_t keepFrom) {
    checkpoint();
    std::string fresh(head);
    char buf[65536];
    for (std::uint64_t at = keepFrom;;) {
        const std::size_t got = rollday::readAt(fd_.get(), at, buf, sizeof buf, name_);
        if (got == 0) break;
        fresh.append(buf, got);
        at += got;
    }
    if (journal_ != nullptr) journal_->beforeTruncate(name_, fd_.get(), 0);
    if (::ftruncate(fd_.get(), 0) != 0) throwErrno(errno, name_);
    // The descriptor appends, so the write lands at the new end: offset 0.
    appendWhole(fd_.get(), fresh, name_);
}

}  // namespace rollday
