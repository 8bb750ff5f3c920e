#include "records/index.hpp"

#include <algorithm>
#include <memory>

namespace rollday {

void RecordIndex::build(RecordFile& f) {
    keys_.clear();
    next_.clear();
    chains_.clear();
    changes_ = f.changes();
    const long whole = f.count();
    std::vector<std::uint8_t> rec(f.recordSize());
    keys_.reserve(static_cast<std::size_t>(whole));
    next_.reserve(static_cast<std::size_t>(whole));
    chains_.reserve(static_cast<std::size_t>(whole));
    for (long n = 1; n <= whole; ++n) {
        f.read(n, rec);
        if (f.eof()) break;  // cut short meanwhile
        remember(n, keyOf_(rec));
    }
    built_ = true;
}

void RecordIndex::forget(long n) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (i >= keys_.size() || !keys_[i]) return;
    auto it = chains_.find(*keys_[i]);
    keys_[i].reset();
    if (it == chains_.end()) return;
    Chain& c = it->second;
    long before = 0;
    for (long p = c.first; p != 0 && p != n; p = next_[static_cast<std::size_t>(p - 1)]) before = p;
    if (before == 0)
        c.first = next_[i];
    else
        next_[static_cast<std::size_t>(before - 1)] = next_[i];
    if (c.last == n) c.last = before;
    next_[i] = 0;
    if (c.first == 0) chains_.erase(it);
}

void RecordIndex::remember(long n, std::optional<std::uint32_t> key) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (i >= keys_.size()) {
        keys_.resize(i + 1);
        next_.resize(i + 1, 0);
    }
    keys_[i] = key;
    next_[i] = 0;
    if (!key) return;
    auto [it, fresh] = chains_.try_emplace(*key, Chain{n, n});
    if (fresh) return;
    Chain& c = it->second;
    if (c.last < n) {  // the usual case: records come in rising order
        next_[static_cast<std::size_t>(c.last - 1)] = n;
        c.last = n;
    } else if (n < c.first) {
        next_[i] = c.first;
        c.first = n;
    } else {
        long p = c.first;
        while (next_[static_cast<std::size_t>(p - 1)] != 0 &&
               next_[static_cast<std::size_t>(p - 1)] < n)
            p = next_[static_cast<std::size_t>(p - 1)];
        next_[i] = next_[static_cast<std::size_t>(p - 1)];
        next_[static_cast<std::size_t>(p - 1)] = n;
    }
}

void RecordIndex::written(const RecordFile& /*f*/, long n, std::span<const std::uint8_t> record,
                          std::uint64_t before) {
    if (!built_) return;
    // Another process changed the file since this index last looked: what
    // it changed is unknown, so the index starts again at its next use.
    if (before != changes_ || static_cast<std::size_t>(n - 1) > keys_.size()) {
        built_ = false;
        return;
    }
    forget(n);
    remember(n, keyOf_(record));
}

long RecordIndex::first(RecordFile& f, std::uint32_t key) {
    if (!built_ || f.changes() != changes_) build(f);
    std::vector<std::uint8_t> rec(f.recordSize());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = chains_.find(key);
        if (it == chains_.end()) return 0;
        const long n = it->second.first;
        // The record as the file holds it now has the last word.
        f.read(n, rec);
        if (!f.eof() && keyOf_(rec) == key) return n;
        build(f);
    }
    return 0;
}

RecordIndex& indexOf(RecordFile& f, RecordIndex::KeyOf keyOf) {
    if (auto* i = dynamic_cast<RecordIndex*>(f.observer())) return *i;
    f.setObserver(std::make_unique<RecordIndex>(keyOf));
    return *static_cast<RecordIndex*>(f.observer());
}

}  // namespace rollday
