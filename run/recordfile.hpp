#pragma once
// A file of fixed-length records, read and written one whole record at a
// time. A record write lands whole at its offset the moment it is asked
// for. The plain layer reads every record with its own pread and writes
// every record it is given with its own pwrite. The fast layer reads
// through a shared mapping of the file, which shows another process's
// writes as a re-read would, passes by a write whose bytes the file already
// holds, and, while a watch on the file says no system call has written or
// cut it since the run last looked, copies a record that lies within the
// file straight into that mapping, where every reader sees it at once
// (appends, and everything where there is no watch, go through pwrite).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "run/fd.hpp"
#include "run/journal.hpp"

namespace rollday {

class Stop;

enum class FileLayer { Fast, Plain };

// What tells that another process changed the file.
using FileStamp = platform::Stamp;

// Told of every record that reaches the file through this RecordFile
// (records/index.hpp keeps its lookups in step this way).
class RecordFile;
class RecordObserver {
  public:
    virtual ~RecordObserver() = default;
    // `before`: the value of changes() just before this write.
    virtual void written(const RecordFile& f, long n, std::span<const std::uint8_t> record,
                         std::uint64_t before) = 0;
};

// The game directory's watch, with what the run knows of the changes it
// counts: those that were the run's own record writes and nothing else.
class WatchedDir {
  public:
    explicit WatchedDir(const std::filesystem::path& root) : watch_(root) {}
    bool watching() const { return watch_.watching(); }
    std::uint64_t events() const { return watch_.events(); }
    bool covers(const std::filesystem::path& file) const { return watch_.covers(file); }
    // True when nothing but the run's own record writes changed the
    // directory since events() gave `seen`.
    bool quietSince(std::uint64_t seen) const { return quietBetween(seen, events()); }
    // The same, with the count `now` just taken.
    bool quietBetween(std::uint64_t seen, std::uint64_t now) const {
        return now == seen || (seen >= ownFrom_ && now == ownTo_);
    }
    // A write of the run's own that the kernel counted as `changes` events
    // between `before` and `after`: only when the count moved by exactly
    // that much was it alone.
    void own(std::uint64_t before, std::uint64_t after, std::uint64_t changes) {
        if (after - before != changes) return;
        if (before != ownTo_) ownFrom_ = before;
        ownTo_ = after;
    }

  private:
    platform::DirWatch watch_;
    std::uint64_t ownFrom_ = 0;
    std::uint64_t ownTo_ = 0;
};

// What the RecordFiles of one game directory open on the same file share:
// how often any of them wrote it, so that each tells another's writes from
// its own, and the mapping of the file, which outlives them: a file opened
// again by the next phase has its pages mapped, and written to, already.
struct FileActivity {
    std::uint64_t writes = 0;
    platform::Mapping map;
    std::vector<bool> stored;  // the pages of the mapping written through it
    // Where given, the thread that readies the next pages for stores while
    // the run stores to these.
    std::shared_ptr<platform::SyncQueue> readier;
    // The observer of an open that was closed, for the next open to take
    // up: what it knew is gone, its memory is not.
    std::unique_ptr<RecordObserver> spare;
};

class RecordFile {
  public:
    RecordFile() = default;
    // `stop`, when given, is tested before every record read and write;
    // `journal`, when given, is told before every write.
    RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop = nullptr,
               FileLayer layer = FileLayer::Fast, Journal* journal = nullptr);
    // A second descriptor of the same file whose writes the watch is not
    // told of (none where there can be none).
    using UnwatchedOpen = std::function<Fd(const Fd& same)>;
    // Takes that descriptor when this open goes (its close frees the private
    // directory it was opened through, which may wait for the disk).
    using UnwatchedClose = std::function<void(Fd)>;
    // The fast layer's watch on the directory, which counts every change of
    // the file, and what this process's other opens of it share; appends go
    // through a descriptor `unwatched` opens, where it can, and `closer`,
    // when given, closes it.
    void watch(std::shared_ptr<WatchedDir> watch, std::shared_ptr<FileActivity> activity,
               UnwatchedOpen unwatched = nullptr, UnwatchedClose closer = nullptr);
    RecordFile(RecordFile&& o) noexcept;
    RecordFile& operator=(RecordFile&& o) noexcept;
    ~RecordFile();

    std::size_t recordSize() const { return size_; }
    const std::string& name() const { return name_; }
    bool isOpen() const { return fd_.valid(); }
    FileLayer layer() const { return layer_; }

    // Reads record n (from 1). Whatever the file does not hold reads as zero
    // bytes and turns the end-of-file test true. n below 1 raises 63.
    void read(long n, std::span<std::uint8_t> buf);
    // Writes record n whole; beyond the end the file is extended, its space
    // reserved first so that a full disk is met before any byte lands.
    void write(long n, std::span<const std::uint8_t> buf);
    // Reads whole records from n on into `buf`, as many as it takes (its
    // size a multiple of the record size) or the file holds; how many.
    long readRecords(long n, std::span<std::uint8_t> buf);
    // A hint that record n is read soon: where the mapping holds it, its
    // bytes start coming into the processor's cache.
    void prefetch(long n) const {
        if (!activity_ || n < 1) return;
        const auto at = static_cast<std::uint64_t>(n - 1) * size_;
        if (at + size_ <= known_) activity_->map.prefetch(static_cast<std::size_t>(at), size_);
    }
    // True when the last read did not find a whole record.
    bool eof() const { return eof_; }
    // Number of whole records the file holds now.
    long count();
    // The first record that a scan from record 1 does not find whole, which
    // is where an append writes (a record cut short at the end is written over).
    long nextRecord() { return count() + 1; }
    FileStamp stamp() const;
    // How many times the file was seen changed otherwise than through this
    // RecordFile (another process, another open), counting a look now.
    std::uint64_t changes();
    // A step like a read or a write; the destructor's close is not.
    void close();

    RecordObserver* observer() const { return observer_.get(); }
    // The observer that an earlier open of the same file left behind, if any.
    std::unique_ptr<RecordObserver> takeSpare() {
        return activity_ ? std::move(activity_->spare) : nullptr;
    }
    void setObserver(std::unique_ptr<RecordObserver> o) {
        observer_ = std::move(o);
        looked_ = false;  // an observer compares stamps from a fresh look on
    }

    template <class R>
    R get(long n) {
        // Read into bytes left unset (read() writes every one of them), not
        // into a record zeroed first, nor copied after: either costs a
        // sector's read about as much as its copy from the mapping.
        R r{typename R::Unset{}};
        read(n, r.span());
        return r;
    }
    template <class R>
    void put(long n, const R& r) {
        write(n, r.span());
    }

  private:
    // True when the view holds [at, at + len) as the file holds it now.
    bool mapped(std::uint64_t at, std::size_t len, bool looked = false) {
        // A watched file's view, as the last look left it, serves at once.
        if (activity_) {
            if (!looked) look();
            const std::uint64_t end = at + len;
            if (end <= known_ && end <= activity_->map.size()) return true;
            looked = true;
        }
        return mapView(at, len, looked);
    }
    bool mapView(std::uint64_t at, std::size_t len, bool looked);
    // Brings known_ up to date where the file may have changed since the
    // last look; a change not made here counts in changes_.
    void look() {
        // Nothing changed in the directory since the last look, and no other
        // open of the file wrote it: the file is as it was then.
        if (looked_ && watch_ && activity_->writes == activitySeen_ &&
            watch_->quietBetween(watchSeen_, watch_->events()))
            return;
        lookAgain();
    }
    void lookAgain();
    // Another process changed the file in a way only a look tells (cut it
    // short under the mapping, wrote it during an append): counted as a
    // change, and the file looked at again.
    void changedOtherwise();
    // After a write of this RecordFile's own through a system call.
    void lookAfterOwnWrite();
    bool watched() const { return watch_ != nullptr; }
    void letGo() noexcept;
    // The mapping this open reads and writes through: the shared one of a
    // watched file, else its own.
    platform::Mapping& view() { return activity_ ? activity_->map : map_; }
    std::vector<bool>& storedPages() { return activity_ ? activity_->stored : stored_; }
    // Marks the pages of the record at `at` as written through the mapping;
    // true when one of them was not yet, and then readies its window of
    // pages for stores.
    bool storesFresh(std::uint64_t at);
    // After a record stored through the mapping: a page written for the
    // first time (`fresh`) may have moved the file's modification time.
    void storedAt(bool fresh);
    // Takes the disk blocks for an append at `at` through `fd` before any
    // byte is written; true when a reservation was made.
    bool reserveFor(std::uint64_t at, const Fd& fd);
    // The descriptor for appends that the watch is not told of, opened at
    // the append that makes this open's appends many; null before it, and
    // when there is none.
    const Fd* unwatchedWriter();

    Fd fd_;
    std::size_t size_ = 0;
    std::string name_;
    bool eof_ = false;
    Stop* stop_ = nullptr;
    FileLayer layer_ = FileLayer::Fast;
    platform::Mapping map_;
    std::uint64_t known_ = 0;  // the file's size when last looked at, or after our last write
    std::unique_ptr<RecordObserver> observer_;
    Journal* journal_ = nullptr;
    JournalHint journalHint_;
    std::vector<std::uint8_t> old_;  // a record's bytes before its write
    std::shared_ptr<WatchedDir> watch_;
    std::uint64_t reservedTo_ = 0;  // the end of the blocks taken ahead for appends
    std::uint64_t watchSeen_ = 0;   // watch_->events() at the last look
    std::vector<bool> stored_;      // the pages of the mapping written through it
    std::shared_ptr<FileActivity> activity_;
    UnwatchedOpen openUnwatched_;
    Fd unwatched_;
    UnwatchedClose closeUnwatched_;
    long appendsWatched_ = 0;         // the appends made through fd_ while unwatched_ waits
    std::uint64_t activitySeen_ = 0;  // activity_->writes as this RecordFile expects it
    bool looked_ = false;             // known_ and seen_ hold a look's result
    FileStamp seen_;
    std::uint64_t changes_ = 0;
};

}  // namespace rollday
