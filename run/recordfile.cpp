#include "run/recordfile.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {

namespace {

// Offset of record n, or -1 when it lies beyond anything a file can hold.
std::int64_t offsetOf(long n, std::size_t size) {
    auto index = static_cast<unsigned long long>(n - 1);
    if (size != 0 &&
        index > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) / size)
        return -1;
    return static_cast<std::int64_t>(index * size);
}

constexpr std::size_t kMinMap = std::size_t{1} << 22;

}  // namespace

RecordFile::RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop, FileLayer layer,
                       Journal* journal)
    : fd_(std::move(fd)),
      size_(recordSize),
      name_(std::move(name)),
      stop_(stop),
      layer_(layer),
      journal_(journal) {}

RecordFile::RecordFile(RecordFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      size_(o.size_),
      name_(std::move(o.name_)),
      eof_(o.eof_),
      stop_(o.stop_),
      layer_(o.layer_),
      map_(std::move(o.map_)),
      known_(o.known_),
      observer_(std::move(o.observer_)),
      journal_(o.journal_) {}

RecordFile& RecordFile::operator=(RecordFile&& o) noexcept {
    if (this != &o) {
        map_ = platform::Mapping();
        fd_ = std::move(o.fd_);
        size_ = o.size_;
        name_ = std::move(o.name_);
        eof_ = o.eof_;
        stop_ = o.stop_;
        layer_ = o.layer_;
        map_ = std::move(o.map_);
        known_ = o.known_;
        observer_ = std::move(o.observer_);
        journal_ = o.journal_;
    }
    return *this;
}

RecordFile::~RecordFile() = default;

FileStamp RecordFile::stamp() const {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    return platform::stamp(fd_, name_);
}

bool RecordFile::mapped(std::uint64_t at, std::size_t len) {
    if (layer_ != FileLayer::Fast) return false;
    const std::uint64_t end = at + len;
    // Growth by another process is seen before a record past the known end
    // is taken as missing.
    if (end > known_) known_ = stamp().size;
    if (end > known_) return false;
    if (end > map_.size()) {
        map_ = platform::Mapping();
        const std::size_t want = std::max(kMinMap, static_cast<std::size_t>(known_) * 2);
        map_ = platform::Mapping(fd_, want);
    }
    return end <= map_.size();
}

void RecordFile::read(long n, std::span<std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    std::size_t want = std::min(buf.size(), size_);
    std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    const std::int64_t at = offsetOf(n, size_);
    if (at >= 0 && mapped(static_cast<std::uint64_t>(at), size_)) {
        if (map_.copy(static_cast<std::size_t>(at), buf.data(), want)) {
            eof_ = false;
            return;
        }
        known_ = stamp().size;  // cut short by another process
    }
    std::size_t got = 0;
    if (at >= 0)
        got = platform::readAt(fd_, buf.data(), want, static_cast<std::uint64_t>(at), name_);
    eof_ = got < size_;
}

void RecordFile::write(long n, std::span<const std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    if (buf.size() != size_) throw FileError(err::kIllegalCall, name_);
    const std::int64_t signedAt = offsetOf(n, size_);
    if (signedAt < 0) throw FileError(err::kBadRecordNumber, name_);
    const auto at = static_cast<std::uint64_t>(signedAt);
    const std::uint64_t end = at + size_;
    // One look at the file serves the test below, the reservation and the
    // index, which must know what the file was just before this write.
    FileStamp before;
    if (observer_ || end > known_) before = stamp();
    if (end > known_) known_ = before.size;
    // The bytes the record replaces, for the test below and the journal,
    // taken from the mapping under the guard (a pread when it cannot serve).
    const std::uint8_t* old = nullptr;
    std::size_t held = size_;
    if (end <= known_) {
        if (mapped(at, size_)) {
            old_.resize(size_);
            if (map_.copy(static_cast<std::size_t>(at), old_.data(), size_))
                old = old_.data();
            else
                known_ = stamp().size;  // cut short by another process
        }
    } else if (at >= known_ && layer_ == FileLayer::Fast) {
        // Just looked at: the file holds nothing of this record yet.
        old = buf.data();
        held = 0;
    }
    // A record written back as the file holds it changes nothing there.
    if (held == size_ && old != nullptr && std::memcmp(old, buf.data(), size_) == 0) return;
    // The blocks of a new record are taken before any of its bytes is
    // written, so a full disk never leaves part of a record behind; a file
    // system that cannot reserve is written to as before.
    if (end > known_) platform::reserve(fd_, at, size_, name_);
    if (journal_ != nullptr)
        journal_->beforeRecordWrite(name_, fd_, at, old != nullptr ? held : size_, old);
    platform::writeAt(fd_, buf.data(), size_, at, name_);
    known_ = std::max(known_, end);
    if (observer_) observer_->written(*this, n, buf, before);
}

long RecordFile::count() const {
    const std::uint64_t size = stamp().size;
    return size_ == 0 ? 0 : static_cast<long>(size / size_);
}

void RecordFile::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    map_ = platform::Mapping();
    fd_.close();
}

}  // namespace rollday
