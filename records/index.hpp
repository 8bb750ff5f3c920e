#pragma once
// "The first record, counting from record 1, whose key matches" without a
// scan: col.dat by sector and planet, pro.dat by sector. The index is built
// in one sequential pass on first use, kept in step with every record
// written through its RecordFile, and rebuilt whenever the file changed
// otherwise (another process appending or writing records), so that it
// answers as a scan from record 1 would.

#include <cstdint>
#include <span>
#include <vector>

#include "run/recordfile.hpp"

namespace rollday {

class RecordIndex : public RecordObserver {
  public:
    // The key of a record, or kNoKey when no lookup may match it: a word
    // returned in a register, where an optional is built on the stack in
    // two stores and read back in one load, which waits for both.
    using Key = std::uint64_t;
    static constexpr Key kNoKey = ~Key{0};
    using KeyOf = Key (*)(std::span<const std::uint8_t>);

    explicit RecordIndex(KeyOf keyOf) : keyOf_(keyOf) {}

    // The first whole record whose key is `key`, or 0 when none is.
    long first(RecordFile& f, std::uint32_t key);

    void written(const RecordFile& f, long n, std::span<const std::uint8_t> record,
                 std::uint64_t before) override;

    KeyOf keyOf() const { return keyOf_; }
    // Knows nothing any more; builds again at its next use, in the memory it has.
    void restart() { built_ = false; }

  private:
    void build(RecordFile& f);
    void forget(long n);
    void remember(long n, Key key);

    KeyOf keyOf_;
    bool built_ = false;
    std::uint64_t changes_ = 0;  // the file's changes() when this index last saw it
    // By record number - 1: each record's key (kNoKey: none), and the next
    // record with the same key (0: none), so that the records of a key form
    // a rising chain.
    std::vector<Key> keys_;
    std::vector<std::uint32_t> next_;
    struct Chain {
        std::uint32_t first = 0;  // 0: no record has the key (any more)
        std::uint32_t last = 0;
    };
    // The chains by key, open addressing: a lookup or an insert costs no
    // allocation. A key once seen keeps its slot, its chain empty or not.
    struct Slot {
        std::uint32_t key = 0;
        bool used = false;
        Chain chain;
    };
    // A file of more records than a chain can name is scanned instead.
    bool tooMany_ = false;
    long scan(RecordFile& f, std::uint32_t key);
    Chain* find(std::uint32_t key);
    Chain& chainOf(std::uint32_t key);
    // The same in a table known to have room for the key.
    Chain& slotFor(std::uint32_t key);
    std::vector<Slot> slots_;
    std::size_t usedSlots_ = 0;
    std::vector<std::uint8_t> rec_;  // a record read to check an answer
    // A build's keyed records, in rising order.
    struct Pending {
        std::uint32_t record;
        std::uint32_t key;
    };
    std::vector<Pending> pending_;
};

// The index of `f` for `keyOf`, attached to `f` the first time it is asked
// for (in the memory of the one an earlier open of the file left behind).
RecordIndex& indexOf(RecordFile& f, RecordIndex::KeyOf keyOf);

}  // namespace rollday
