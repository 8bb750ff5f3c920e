#include "records/index.hpp"

#include <algorithm>
#include <memory>

namespace rollday {

namespace {

std::size_t slotOf(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

// Records read in one go while the index is built.
constexpr long kBuildChunk = 256;

// The most records an index names.
constexpr long long kMostRecords = 0xFFFFFFFE;

}  // namespace

RecordIndex::Chain* RecordIndex::find(std::uint32_t key) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (!s.used) return nullptr;
        if (s.key == key) return &s.chain;
    }
}

RecordIndex::Chain& RecordIndex::chainOf(std::uint32_t key) {
    if ((usedSlots_ + 1) * 4 > slots_.size() * 3) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        usedSlots_ = 0;
        for (const Slot& s : old)
            if (s.used) chainOf(s.key) = s.chain;
    }
    return slotFor(key);
}

RecordIndex::Chain& RecordIndex::slotFor(std::uint32_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.used && s.key == key) return s.chain;
        if (!s.used) {
            s.used = true;
            s.key = key;
            ++usedSlots_;
            return s.chain;
        }
    }
}

void RecordIndex::build(RecordFile& f) {
    keys_.clear();
    next_.clear();
    slots_.clear();
    usedSlots_ = 0;
    changes_ = f.changes();
    const long whole = f.count();
    built_ = false;  // until the pass is through
    tooMany_ = whole > kMostRecords;
    if (tooMany_) {
        built_ = true;
        return;
    }
    const std::size_t size = f.recordSize();
    std::vector<std::uint8_t> recs(size * static_cast<std::size_t>(std::min(whole, kBuildChunk)));
    keys_.assign(static_cast<std::size_t>(whole), kNoKey);
    next_.assign(static_cast<std::size_t>(whole), 0);
    // The keys first, in one sequential pass: how many records have one
    // sizes the table (a file's destroyed records have none). The keyed
    // records are listed without a branch on whether each has a key: about
    // half of an old file's have none, in no order a guess could follow.
    pending_.resize(static_cast<std::size_t>(whole));
    std::size_t keyed = 0;
    for (long n = 1; n <= whole;) {
        const long asked = std::min(kBuildChunk, whole - n + 1);
        const long got =
            f.readRecords(n, std::span(recs).first(size * static_cast<std::size_t>(asked)));
        for (long i = 0; i < got; ++i) {
            const Key key = keyOf_(std::span<const std::uint8_t>(recs).subspan(
                static_cast<std::size_t>(i) * size, size));
            pending_[keyed] = {static_cast<std::uint32_t>(n + i), static_cast<std::uint32_t>(key)};
            keyed += key != kNoKey ? 1 : 0;
        }
        if (got < asked) {  // cut short meanwhile
            keys_.resize(static_cast<std::size_t>(n + got - 1));
            next_.resize(keys_.size());
            break;
        }
        n += got;
    }
    // Room for every key at the table's load limit: no regrowth in the
    // middle of the pass.
    std::size_t slots = 64;
    while (slots * 3 < 4 * keyed) slots *= 2;
    slots_.assign(slots, Slot{});
    // The keyed records come in rising order into a table sized for them
    // all (no growth to check): each goes to the end of its key's chain,
    // while the slots of the records a few ahead are fetched (they lie
    // anywhere in it).
    Slot* const table = slots_.data();
    std::uint32_t* const next = next_.data();
    const Pending* const p = pending_.data();
    const std::size_t mask = slots - 1;
    constexpr std::size_t kAhead = 8;
    std::size_t used = 0;
    for (std::size_t i = 0; i < keyed; ++i) {
#if defined(__GNUC__)
        if (i + kAhead < keyed) __builtin_prefetch(&table[slotOf(p[i + kAhead].key, mask)]);
#endif
        const std::uint32_t key = p[i].key;
        const std::uint32_t r = p[i].record;
        keys_[r - 1] = key;
        std::size_t j = slotOf(key, mask);
        while (table[j].used && table[j].key != key) j = (j + 1) & mask;
        Slot& s = table[j];
        if (!s.used) {
            s.used = true;
            s.key = key;
            s.chain = Chain{r, r};
            ++used;
        } else {
            next[s.chain.last - 1] = r;
            s.chain.last = r;
        }
    }
    usedSlots_ = used;
    built_ = true;
}

void RecordIndex::forget(long n) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (i >= keys_.size() || keys_[i] == kNoKey) return;
    Chain* found = find(static_cast<std::uint32_t>(keys_[i]));
    keys_[i] = kNoKey;
    if (found == nullptr) return;
    Chain& c = *found;
    const auto r = static_cast<std::uint32_t>(n);  // within keys_, so within 32 bits
    std::uint32_t before = 0;
    for (std::uint32_t p = c.first; p != 0 && p != r; p = next_[p - 1]) before = p;
    if (before == 0)
        c.first = next_[i];
    else
        next_[before - 1] = next_[i];
    if (c.last == r) c.last = before;
    next_[i] = 0;
}

void RecordIndex::remember(long n, Key key) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (i >= keys_.size()) {
        keys_.resize(i + 1, kNoKey);
        next_.resize(i + 1, 0);
    }
    keys_[i] = key;
    next_[i] = 0;
    if (key == kNoKey) return;
    Chain& c = chainOf(static_cast<std::uint32_t>(key));
    const auto r = static_cast<std::uint32_t>(n);
    if (c.first == 0) {
        c = Chain{r, r};
    } else if (c.last < r) {  // the usual case: records come in rising order
        next_[c.last - 1] = r;
        c.last = r;
    } else if (r < c.first) {
        next_[i] = c.first;
        c.first = r;
    } else {
        std::uint32_t p = c.first;
        while (next_[p - 1] != 0 && next_[p - 1] < r) p = next_[p - 1];
        next_[i] = next_[p - 1];
        next_[p - 1] = r;
    }
}

void RecordIndex::written(const RecordFile& /*f*/, long n, std::span<const std::uint8_t> record,
                          std::uint64_t before) {
    if (!built_ || tooMany_) return;
    // Another process changed the file since this index last looked: what
    // it changed is unknown, so the index starts again at its next use.
    if (before != changes_ || static_cast<std::size_t>(n - 1) > keys_.size() || n > kMostRecords) {
        built_ = false;
        return;
    }
    forget(n);
    remember(n, keyOf_(record));
}

long RecordIndex::first(RecordFile& f, std::uint32_t key) {
    if (!built_ || f.changes() != changes_) build(f);
    if (tooMany_) return scan(f, key);
    std::vector<std::uint8_t>& rec = rec_;
    rec.resize(f.recordSize());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Chain* c = find(key);
        if (c == nullptr || c->first == 0) return 0;
        const long n = c->first;
        // The record as the file holds it now has the last word.
        f.read(n, rec);
        if (!f.eof() && keyOf_(rec) == key) return n;
        build(f);
    }
    return 0;
}

long RecordIndex::scan(RecordFile& f, std::uint32_t key) {
    rec_.resize(f.recordSize());
    for (long n = 1;; ++n) {
        f.read(n, rec_);
        if (f.eof()) return 0;
        if (keyOf_(rec_) == key) return n;
    }
}

RecordIndex& indexOf(RecordFile& f, RecordIndex::KeyOf keyOf) {
    if (auto* i = dynamic_cast<RecordIndex*>(f.observer()); i != nullptr && i->keyOf() == keyOf)
        return *i;
    std::unique_ptr<RecordObserver> spare = f.takeSpare();
    if (auto* i = dynamic_cast<RecordIndex*>(spare.get()); i != nullptr && i->keyOf() == keyOf) {
        i->restart();
        f.setObserver(std::move(spare));
    } else {
        f.setObserver(std::make_unique<RecordIndex>(keyOf));
    }
    return *static_cast<RecordIndex*>(f.observer());
}

}  // namespace rollday
