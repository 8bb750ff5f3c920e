#include "run/recordfile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {

RecordFile::RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop,
                       Journal* journal)
    : fd_(std::move(fd)),
      size_(recordSize),
      name_(std::move(name)),
      stop_(stop),
      journal_(journal) {}

namespace {

// Offset of record n, or -1 when it lies beyond anything a file can hold.
off_t offsetOf(long n, std::size_t size) {
    auto index = static_cast<unsigned long long>(n - 1);
    if (size != 0 &&
        index > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()) / size)
        return -1;
    return static_cast<off_t>(index * size);
}

}  // namespace

void RecordFile::read(long n, std::span<std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    std::size_t want = std::min(buf.size(), size_);
    std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    off_t at = offsetOf(n, size_);
    std::size_t got = 0;
    if (at >= 0) {
        while (got < want) {
            ssize_t r =
                ::pread(fd_.get(), buf.data() + got, want - got, at + static_cast<off_t>(got));
            if (r < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno, name_);
            }
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
    }
    eof_ = got < size_;
}

void RecordFile::write(long n, std::span<const std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    if (buf.size() != size_) throw FileError(err::kIllegalCall, name_);
    off_t at = offsetOf(n, size_);
    if (at < 0) throw FileError(err::kBadRecordNumber, name_);
    if (journal_ != nullptr)
        journal_->beforeRecordWrite(name_, fd_.get(), static_cast<std::uint64_t>(at), size_);
    std::size_t done = 0;
    while (done < size_) {
        ssize_t r =
            ::pwrite(fd_.get(), buf.data() + done, size_ - done, at + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name_);
        }
        if (r == 0) throw FileError(err::kDiskFull, name_);
        done += static_cast<std::size_t>(r);
    }
}

long RecordFile::count() const {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwErrno(errno, name_);
    return size_ == 0 ? 0 : static_cast<long>(static_cast<std::size_t>(st.st_size) / size_);
}

void RecordFile::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    fd_.reset();
}

}  // namespace rollday
