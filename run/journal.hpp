#pragma once
// The night's undo journal: before the run first changes anything in a file,
// it appends to rollday.journal how to undo that change, so that a night
// which does not reach its end can be taken back whole, by the run itself
// on an early end or by the next start after a kill. The write paths of
// GameDir and RecordFile call the before...() hooks; no phase knows of it.
//
// Each entry is one write() (which survives the death of the process) made
// before the change it covers, and carries its length and a checksum: a
// journal cut inside an entry is read up to its last whole entry. A record's
// old bytes are kept the first time the night writes that record; a file's
// old length before its first append; a file replaced or deleted is kept by
// a hard link beside it (rollday.journal.N), and the bytes a truncation
// drops by a streamed copy, never read into memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run/fd.hpp"

namespace rollday {

class GameDir;

inline constexpr const char* kJournalFile = "rollday.journal";

// A place in the journal to undo back to.
struct JournalMark {
    std::uint64_t offset = 0;
};

// Kept by a file's writer between its writes, so that the journal finds the
// file's state without looking its name up each time; it holds for the
// journal that filled it in until that journal rolls back.
struct JournalHint {
    std::uint64_t epoch = 0;
    void* state = nullptr;
    // The file's size, as its writer last knew: the journal's table of the
    // file's records is made as large as the records it holds at once.
    std::uint64_t bytes = 0;
};

class Journal {
  public:
    // Starts the night's journal in `root`, which holds none (roll back any
    // first). `date` and `time` name the night in later messages.
    Journal(std::filesystem::path root, std::string_view date, std::string_view time);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Closes the journal without removing it.
    ~Journal();

    // An open that creates `name` when it is missing.
    void beforeCreate(const std::string& name);
    // A write of `length` bytes at `offset` of the open file `fd`; `current`,
    // when given, holds the bytes the file has there now, which spares
    // reading them (then `length` counts only those: 0 past the file's end),
    // and `next`, when given too, the bytes the write puts there: only the
    // bytes that change are then kept.
    void beforeRecordWrite(const std::string& name, const Fd& fd, std::uint64_t offset,
                           std::size_t length, const std::uint8_t* current = nullptr,
                           const std::uint8_t* next = nullptr, std::size_t recordSize = 0) {
        JournalHint none;
        beforeRecordWrite(none, name, fd, offset, length, current, next, recordSize);
    }
    // The same, for a writer that keeps `hint` for all its writes of `name`,
    // and that may tell which record, from 0, starts at `offset`.
    static constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};
    void beforeRecordWrite(JournalHint& hint, const std::string& name, const Fd& fd,
                           std::uint64_t offset, std::size_t length,
                           const std::uint8_t* current = nullptr,
                           const std::uint8_t* next = nullptr, std::size_t recordSize = 0,
                           std::uint64_t record = kNoRecord);
    // Lines appended to the end of the open file `fd`.
    void beforeAppend(const std::string& name, const Fd& fd);
    // The open file `fd` cut to `length` bytes.
    void beforeTruncate(const std::string& name, const Fd& fd, std::uint64_t length);
    // `name` renamed over, or deleted.
    void beforeReplace(const std::string& name);
    void beforeRemove(const std::string& name);

    // One mark at a time. Every change after it is journaled afresh, so
    // that rollbackTo() can undo just those, in this process, and the night
    // go on from there; release() lets the mark go.
    JournalMark mark();
    void rollbackTo(const JournalMark& m);
    void release();

    // The night is whole: the journal is removed, its last step.
    void commit();
    // Closes the journal and leaves it for rollback().
    void close();
    bool isOpen() const { return fd_.valid(); }

  private:
    enum class State : std::uint8_t { Unseen, Exists, Sized, Whole };
    // The bytes of a record, from its offset, whose old values one entry
    // holds; a later write within them needs no entry of its own, since
    // the undo, last entry first, ends with that one.
    struct Kept {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };
    // By record offset: by record number where the offset is one of the
    // file's record size (the first one given), else open addressing. A
    // record's first write costs no allocation.
    class KeptRecords {
      public:
        // `bytes`: the file's size, a hint for the table's. Divided only
        // when the file holds a record more than the table was sized for,
        // not at every write.
        void recordsOf(std::size_t size, std::uint64_t bytes = 0) {
            if (recordSize_ == 0) recordSize_ = size;
            if (size == recordSize_ && size != 0 && expected_ < kDenseRecords &&
                bytes >= (expected_ + 1) * size)
                expected_ = static_cast<std::size_t>(std::min(bytes / size, kDenseRecords));
        }
        Kept* find(std::uint64_t offset) { return find(offset, indexOf(offset)); }
        Kept& at(std::uint64_t offset) { return at(offset, indexOf(offset)); }
        // The same, told the place of `offset` in the table by record that
        // indexOf() gives: a writer that knows its record's number spares
        // the division at each write.
        Kept* find(std::uint64_t offset, std::uint64_t index);
        Kept& at(std::uint64_t offset, std::uint64_t index);
        std::uint64_t indexOf(std::uint64_t offset) const {
            return dense(offset) ? offset / recordSize_ : kNone;
        }
        // The same for the record `record` (from 0) of `size` bytes, which
        // starts at `offset`.
        std::uint64_t indexOf(std::uint64_t offset, std::size_t size, std::uint64_t record) const {
            if (record == kNoRecord || size != recordSize_) return indexOf(offset);
            return record < kDenseRecords ? record : kNone;
        }
        void clear();
        // What `other` kept as well, where one span can hold both.
        void merge(const KeptRecords& other);

      private:
        // A record far beyond any file the night meets goes to the table,
        // so that one such write cannot take a vector of its size.
        static constexpr std::uint64_t kDenseRecords = std::uint64_t{1} << 20;
        bool dense(std::uint64_t offset) const {
            return recordSize_ != 0 && offset % recordSize_ == 0 &&
                   offset / recordSize_ < kDenseRecords;
        }
        void mergeOne(std::uint64_t offset, const Kept& kept);
        static constexpr std::uint64_t kNone = ~std::uint64_t{0};
        struct Slot {
            std::uint64_t offset = kNone;
            Kept kept;
        };
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
        std::size_t recordSize_ = 0;
        std::size_t expected_ = 0;
        std::vector<Kept> byRecord_;  // {0, 0}: nothing kept
        // A bit a record, set where byRecord_ may hold a span: small enough
        // to stay in the cache, it spares a record's first write the look
        // into byRecord_, which mostly misses it.
        std::vector<std::uint64_t> keptBits_;
    };
    struct FileState {
        State state = State::Unseen;
        KeptRecords records;
    };
    FileState& stateOf(const std::string& name);
    FileState& stateOf(const std::string& name, JournalHint& hint) {
        if (hint.epoch == epoch_) return *static_cast<FileState*>(hint.state);
        FileState& f = stateOf(name);
        hint.epoch = epoch_;  // the writer's size of the file stays
        hint.state = &f;
        return f;
    }
    void sized(const std::string& name, FileState& f, const Fd& fd);
    void keepWhole(const std::string& name, FileState& f);
    std::string nextSide();
    void append(const std::string& entry, const std::string& file);
    bool mapWindow(std::uint64_t at);
    void reserve(std::uint64_t end, const std::string& file);
    // Zeros from the last entry or the space taken so far up to `to`;
    // false when a write of them failed.
    bool takeAhead(std::uint64_t to);
    void unmap();

    std::filesystem::path root_;
    Fd fd_;
    std::uint64_t size_ = 0;
    bool broken_ = false;
    // Entries are copied into a shared mapping of a window of the journal
    // (no system call each); without one, each is one pwrite.
    platform::WritableWindow map_;
    std::uint64_t mapAt_ = 0;
    std::uint64_t reserved_ = 0;  // the end of the space taken so far
    bool mapped_ = true;
    unsigned sides_ = 0;
    std::string scratch_;
    std::unordered_map<std::string, FileState> files_;
    // The files last asked about: a phase writes a few files many times.
    struct Recent {
        std::string name;
        FileState* state = nullptr;
    };
    std::array<Recent, 4> recent_;
    unsigned nextRecent_ = 0;
    unsigned lastRecent_ = 0;
    // Which hints hold: drawn afresh, never the same for two journals,
    // whenever the states they point to are let go.
    std::uint64_t epoch_;
    // What was journaled before the mark, while there is one.
    std::optional<std::unordered_map<std::string, FileState>> atMark_;
};

// The war routine's savepoint: marks the journal of the directory (if it
// has one) and undoes back to the mark on request.
class JournalSavepoint {
  public:
    explicit JournalSavepoint(GameDir& dir);
    ~JournalSavepoint();
    JournalSavepoint(const JournalSavepoint&) = delete;
    JournalSavepoint& operator=(const JournalSavepoint&) = delete;
    // Undoes every change since the savepoint; raises the run's error when
    // a file cannot be put back.
    void rollback();

  private:
    GameDir& dir_;
    Journal* journal_;
    std::uint64_t pending_;
    JournalMark mark_;
};

struct RollbackReport {
    bool found = false;    // a journal was there
    bool complete = true;  // every file is back and the journal is gone
    std::string date;      // of the night undone
    std::string time;
    std::vector<std::string> restored;  // names of the files put back, in order
    int error = 0;                      // when not complete: the error number
    std::string file;                   // and the file it concerns
};

// Puts every file that the journal in `root` names back as it was at the
// start of its night, then removes the journal and its kept files. Call it
// under the run lock. Idempotent: a rollback cut off is finished by the next
// call. Never throws; an incomplete rollback leaves the journal in place.
RollbackReport rollback(const std::filesystem::path& root);

// An entry as the journal stores it: `content` (its kind, then its body)
// after its length and checksum. For journals written elsewhere (the fuzzer's).
std::string sealedEntry(std::string_view content);

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`
// without reading them into memory where the kernel can copy (or clone)
// them; false on failure.
bool copyBytes(const Fd& from, std::uint64_t fromOffset, const Fd& to, std::uint64_t toOffset,
               std::uint64_t length);

}  // namespace rollday
