#include "run/recordfile.hpp"

#include <algorithm>
#include <bit>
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
    const auto index = static_cast<std::uint64_t>(n - 1);
    // The usual record numbers need no division to be found in range.
    if (index <= std::numeric_limits<std::int32_t>::max() &&
        size <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::int64_t>(index * size);
    if (size != 0 &&
        index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / size)
        return -1;
    return static_cast<std::int64_t>(index * size);
}

constexpr std::size_t kMinMap = std::size_t{1} << 22;
// The pages readied for stores together (256 KiB of 4 KiB pages).
constexpr std::size_t kStoreWindow = 64;
// The windows the thread beside the run readies at a time (1 MiB; one, or
// sixteen, gained less).
constexpr std::size_t kAheadWindows = 4;
// A file's mapping outlives its opens up to this size of the file.
constexpr std::uint64_t kKeepMapped = std::uint64_t{4} << 20;
// From this append of an open on, its appends go through the descriptor
// the watch is not told of.
constexpr long kAppendsBeforeUnwatched = 16;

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
      journal_(o.journal_),
      journalHint_(o.journalHint_),
      watch_(std::move(o.watch_)),
      reservedTo_(o.reservedTo_),
      watchSeen_(o.watchSeen_),
      stored_(std::move(o.stored_)),
      activity_(std::move(o.activity_)),
      openUnwatched_(std::move(o.openUnwatched_)),
      unwatched_(std::move(o.unwatched_)),
      closeUnwatched_(std::move(o.closeUnwatched_)),
      appendsWatched_(o.appendsWatched_),
      activitySeen_(o.activitySeen_),
      looked_(o.looked_),
      seen_(o.seen_),
      changes_(o.changes_) {}

RecordFile& RecordFile::operator=(RecordFile&& o) noexcept {
    if (this != &o) {
        map_ = platform::Mapping();
        letGo();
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
        journalHint_ = o.journalHint_;
        watch_ = std::move(o.watch_);
        reservedTo_ = o.reservedTo_;
        watchSeen_ = o.watchSeen_;
        stored_ = std::move(o.stored_);
        activity_ = std::move(o.activity_);
        openUnwatched_ = std::move(o.openUnwatched_);
        unwatched_ = std::move(o.unwatched_);
        closeUnwatched_ = std::move(o.closeUnwatched_);
        appendsWatched_ = o.appendsWatched_;
        activitySeen_ = o.activitySeen_;
        looked_ = o.looked_;
        seen_ = o.seen_;
        changes_ = o.changes_;
    }
    return *this;
}

RecordFile::~RecordFile() {
    letGo();
}

void RecordFile::letGo() noexcept {
    if (unwatched_.valid() && closeUnwatched_) closeUnwatched_(std::move(unwatched_));
    if (!fd_.valid() || !activity_) return;
    // The shared mapping may hold this open's file past its close, and the
    // game's lock waits for its share to go with it.
    platform::releaseShare(fd_);
    // The last open of a large file takes its mapping along, so that the
    // night's memory does not grow with the record files.
    if (activity_.use_count() <= 2 && known_ > kKeepMapped) {
        activity_->map = platform::Mapping();
        activity_->stored.clear();
    } else if (observer_ && known_ <= kKeepMapped) {
        activity_->spare = std::move(observer_);
    }
}

void RecordFile::watch(std::shared_ptr<WatchedDir> watch, std::shared_ptr<FileActivity> activity,
                       UnwatchedOpen unwatched, UnwatchedClose closer) {
    if (layer_ != FileLayer::Fast || !fd_.valid() || !watch || !watch->watching() || !activity)
        return;
    watch_ = std::move(watch);
    activity_ = std::move(activity);
    openUnwatched_ = std::move(unwatched);
    closeUnwatched_ = std::move(closer);
    activitySeen_ = activity_->writes;
    looked_ = false;
}

FileStamp RecordFile::stamp() const {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    return platform::stamp(fd_, name_);
}

std::uint64_t RecordFile::changes() {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    look();
    return changes_;
}

void RecordFile::lookAgain() {
    bool others = false;
    if (watched()) {
        others = activity_->writes != activitySeen_;
        const std::uint64_t events = watch_->events();
        if (looked_ && !others && watch_->quietBetween(watchSeen_, events)) return;
        watchSeen_ = events;  // before the look: a change after it counts again
        activitySeen_ = activity_->writes;
    }
    const FileStamp now = stamp();
    if (looked_ && (others || now != seen_)) ++changes_;
    if (now.size < known_) reservedTo_ = 0;  // cut: the blocks taken ahead went with it
    seen_ = now;
    known_ = now.size;
    looked_ = true;
}

void RecordFile::changedOtherwise() {
    looked_ = false;
    ++changes_;
    look();
}

void RecordFile::lookAfterOwnWrite() {
    // The change just counted in the directory is this write's; the look
    // after it is what the next one compares with.
    if (watched()) {
        watchSeen_ = watch_->events();
        activitySeen_ = ++activity_->writes;
        // Only an index compares stamps (attaching one takes a fresh look);
        // for the rest the size is known.
        if (!observer_) return;
    } else if (!observer_) {
        return;
    }
    seen_ = stamp();
    known_ = seen_.size;
    looked_ = true;
}

bool RecordFile::reserveFor(std::uint64_t at, const Fd& fd) {
    // The fast layer takes the blocks of the appends ahead in one go; where
    // the disk has no room for as many, it takes just this record's.
    constexpr std::size_t kAhead = std::size_t{64} << 10;
    if (layer_ == FileLayer::Fast && size_ < kAhead) {
        try {
            if (!platform::reserve(fd, at, kAhead, name_)) return false;
            reservedTo_ = at + kAhead;
            return true;
        } catch (const FileError& e) {
            if (e.number() != err::kDiskFull) throw;
        }
    }
    if (!platform::reserve(fd, at, size_, name_)) return false;
    reservedTo_ = at + size_;
    return true;
}

const Fd* RecordFile::unwatchedWriter() {
    if (openUnwatched_) {
        // Making the second descriptor (a private directory made, linked into
        // and removed, and its block freed at the close) costs as much as a
        // hundred appends whose signals the watch counts: a file that grows
        // by a few records a night is appended to through its own.
        if (++appendsWatched_ < kAppendsBeforeUnwatched) return nullptr;
        // Tried once: a failure leaves the appends to the file's own descriptor.
        unwatched_ = openUnwatched_(fd_);
        openUnwatched_ = nullptr;
    }
    return unwatched_.valid() ? &unwatched_ : nullptr;
}

bool RecordFile::storesFresh(std::uint64_t at) {
    // A shift, not a division, at every store: a page's size is a power of two.
    static const unsigned shift = static_cast<unsigned>(std::countr_zero(platform::pageSize()));
    const std::size_t page = std::size_t{1} << shift;
    const std::size_t first = static_cast<std::size_t>(at) >> shift;
    const std::size_t last = static_cast<std::size_t>(at + size_ - 1) >> shift;
    std::vector<bool>& stored = storedPages();
    // Mostly, a record within pages stored to already (one or two).
    if (last - first <= 1 && last < stored.size() && stored[first] && stored[last]) return false;
    // A night writes most pages of the files it writes at all, each with a
    // fault at its first store: the fresh pages of the window around this
    // record, up to the file's known end, are readied together. Only pages
    // readied count as stored, since a store to another may still stamp
    // the file; the record's own are stored next.
    const std::size_t from = first / kStoreWindow * kStoreWindow;
    const std::size_t to =
        std::min(from + kStoreWindow, static_cast<std::size_t>((known_ + page - 1) >> shift));
    if (stored.size() < std::max(last + 1, to)) stored.resize(std::max(last + 1, to), false);
    bool fresh = false;
    for (std::size_t p = first; p <= last; ++p) fresh = fresh || !stored[p];
    if (!fresh) return false;
    platform::Mapping& map = view();
    // The pages the thread readied count as readied here. Those it has not
    // yet are readied as ever, not waited for: it may be busy with a sync,
    // and readying pages again beside it costs less than the wait (measured).
    if (const platform::Mapping::Range r = map.preparingLater(); r.n != 0) {
        const std::size_t p = r.at >> shift;
        const std::size_t q = std::min((r.at + r.n) >> shift, stored.size());
        if (map.claimLater())
            std::fill(stored.begin() + static_cast<std::ptrdiff_t>(std::min(p, q)),
                      stored.begin() + static_cast<std::ptrdiff_t>(q), true);
    }
    for (std::size_t p = from; p < to;) {
        std::size_t end = p;
        while (end < to && !stored[end]) ++end;
        if (end > p && map.prepareStores(p * page, (end - p) * page))
            std::fill(stored.begin() + static_cast<std::ptrdiff_t>(p),
                      stored.begin() + static_cast<std::ptrdiff_t>(end), true);
        p = end + 1;
    }
    for (std::size_t p = first; p <= last; ++p) stored[p] = true;
    // The thread readies the next windows not yet stored to (wrapping round
    // at the end) while the run stores to these: a night stores to most
    // pages of a file it writes at all, in order or not. Not in a file an
    // index watches: the thread's first store to a page may move the
    // file's modification time at a moment the index could not tell from
    // another's change.
    if (!observer_ && activity_ && activity_->readier && map.preparingLater().n == 0) {
        const std::size_t pages = static_cast<std::size_t>((known_ + page - 1) >> shift);
        std::size_t w = to;
        bool found = false;
        for (std::size_t k = 0; k < pages && !found; k += kStoreWindow) {
            if (w >= pages) w = 0;
            found = w >= stored.size() || !stored[w];
            if (!found) w += kStoreWindow;
        }
        if (found) {
            const std::size_t end = std::min(w + kAheadWindows * kStoreWindow, pages);
            map.prepareStoresLater(w * page, (end - w) * page, activity_->readier);
        }
    }
    return true;
}

void RecordFile::storedAt(bool fresh) {
    activitySeen_ = ++activity_->writes;
    // The kernel stamps the file when a page of the mapping is first
    // written (or readied for it); the look after it keeps that from passing
    // for another's change. Only an index compares stamps: for the rest the
    // size is known, and a look would only make the kernel stamp the file
    // finer, and more often, at the next first write to a page.
    if (fresh && observer_) {
        if (!watch_->quietSince(watchSeen_)) {
            look();
            return;
        }
        seen_ = stamp();
        known_ = seen_.size;
    }
}

bool RecordFile::mapView(std::uint64_t at, std::size_t len, bool looked) {
    if (layer_ != FileLayer::Fast) return false;
    const std::uint64_t end = at + len;
    // Growth by another process is seen before a record past the known end
    // is taken as missing.
    if (!looked && (end > known_ || watched())) look();
    if (end > known_) return false;
    platform::Mapping& map = view();
    if (end > map.size()) {
        map = platform::Mapping();
        storedPages().clear();
        const std::size_t want = std::max(kMinMap, static_cast<std::size_t>(known_) * 2);
        if (watched()) map = platform::Mapping(fd_, want, true);
        if (!map) map = platform::Mapping(fd_, want);
    }
    return end <= map.size();
}

void RecordFile::read(long n, std::span<std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    std::size_t want = std::min(buf.size(), size_);
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(want), buf.end(), std::uint8_t{0});
    const std::int64_t at = offsetOf(n, size_);
    if (at >= 0 && mapped(static_cast<std::uint64_t>(at), size_)) {
        if (view().copy(static_cast<std::size_t>(at), buf.data(), want)) {
            eof_ = false;
            return;
        }
        changedOtherwise();
    }
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(want), std::uint8_t{0});
    // Nothing of the record is in the file, and the watch vouches for it.
    if (at >= 0 && watched() && looked_ && static_cast<std::uint64_t>(at) >= known_) {
        eof_ = true;
        return;
    }
    std::size_t got = 0;
    if (at >= 0)
        got = platform::readAt(fd_, buf.data(), want, static_cast<std::uint64_t>(at), name_);
    eof_ = got < size_;
}

long RecordFile::readRecords(long n, std::span<std::uint8_t> buf) {
    if (size_ == 0) return 0;
    const auto count = static_cast<long>(buf.size() / size_);
    // The mapping takes them in one copy; where it cannot, one by one.
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    const std::int64_t at = offsetOf(n, size_);
    const std::size_t len = static_cast<std::size_t>(count) * size_;
    if (at >= 0 && count > 0 && mapped(static_cast<std::uint64_t>(at), len)) {
        if (view().copy(static_cast<std::size_t>(at), buf.data(), len)) {
            eof_ = false;
            return count;
        }
        changedOtherwise();
    }
    for (long i = 0; i < count; ++i) {
        read(n + i, buf.subspan(static_cast<std::size_t>(i) * size_, size_));
        if (eof_) return i;
    }
    return count;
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
    // index, which must know whether the file changed otherwise just
    // before this write; with a watch it costs nothing while nothing happens.
    if (observer_ || end > known_ || watched()) look();
    const std::uint64_t before = changes_;
    // The bytes the record replaces, for the test below and the journal,
    // taken from the mapping under the guard (a pread when it cannot serve).
    const std::uint8_t* old = nullptr;
    std::size_t held = size_;
    bool differs = false;  // found so in place, just now
    if (end <= known_) {
        if (mapped(at, size_, true)) {
            // Most records a phase writes back are as the file holds them.
            bool same = false;
            if (view().compare(static_cast<std::size_t>(at), buf.data(), size_, same)) {
                if (same) return;
                differs = true;
            }
            old_.resize(size_);
            if (view().copy(static_cast<std::size_t>(at), old_.data(), size_)) {
                old = old_.data();
            } else {
                changedOtherwise();
            }
        }
    } else if (at >= known_ && layer_ == FileLayer::Fast) {
        // Just looked at: the file holds nothing of this record yet.
        old = buf.data();
        held = 0;
    }
    // A record written back as the file holds it changes nothing there.
    if (!differs && held == size_ && old != nullptr && std::memcmp(old, buf.data(), size_) == 0)
        return;
    // The blocks of a new record are taken before any of its bytes is
    // written, so a full disk never leaves part of a record behind; a file
    // system that cannot reserve is written to as before.
    const std::uint64_t eventsBefore = watched() ? watch_->events() : 0;
    // An append goes through the descriptor the watch is not told of, once
    // there is one: the watch then counts nothing of it, and whatever it
    // counts meanwhile is another's change (at the append that opens that
    // descriptor, its opening too: counted before it, the file is looked at
    // once more).
    const Fd* unwatched = watched() && end > known_ ? unwatchedWriter() : nullptr;
    const Fd& out = unwatched != nullptr ? *unwatched : fd_;
    std::uint64_t ownEvents = 1;  // the write's, through the file's own descriptor
    const platform::OwnWrite own;
    if (end > known_ && end > reservedTo_) ownEvents += reserveFor(at, out) ? 1 : 0;
    if (journal_ != nullptr) {
        journalHint_.bytes = known_;
        journal_->beforeRecordWrite(journalHint_, name_, fd_, at, old != nullptr ? held : size_,
                                    old, old != nullptr ? buf.data() : nullptr, size_,
                                    static_cast<std::uint64_t>(n - 1));
    }
    // Within the file and nothing written or cut by a system call since the
    // look above: the mapping takes the record. Pages cut meanwhile fail the
    // copy, and the record goes to the file whole through pwrite after all.
    const bool inView = watched() && old != nullptr && held == size_;
    const bool fresh = inView && storesFresh(at);
    if (inView && view().store(static_cast<std::size_t>(at), buf.data(), size_)) {
        storedAt(fresh);
    } else {
        platform::writeAt(out, buf.data(), size_, at, name_);
        known_ = std::max(known_, end);
        const bool another = unwatched != nullptr && watch_->events() != eventsBefore;
        if (watched() && unwatched == nullptr)
            watch_->own(eventsBefore, watch_->events(), ownEvents);
        lookAfterOwnWrite();
        if (another) changedOtherwise();
    }
    if (observer_) observer_->written(*this, n, buf, before);
}

long RecordFile::count() {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (layer_ == FileLayer::Fast) {
        look();
        return size_ == 0 ? 0 : static_cast<long>(known_ / size_);
    }
    const std::uint64_t size = stamp().size;
    return size_ == 0 ? 0 : static_cast<long>(size / size_);
}

void RecordFile::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    map_ = platform::Mapping();
    letGo();
    unwatched_.close();
    fd_.close();
}

}  // namespace rollday
