#include "records/index.hpp"

#include <algorithm>
#include <memory>

namespace rollday {

void RecordIndex::build(RecordFile& f) {
    keys_.clear();
    records_.clear();
    stamp_ = f.stamp();
    const long whole =
        f.recordSize() == 0
            ? 0
            : static_cast<long>(static_cast<std::size_t>(stamp_.size) / f.recordSize());
    std::vector<std::uint8_t> rec(f.recordSize());
    keys_.reserve(static_cast<std::size_t>(whole));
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
    auto it = records_.find(*keys_[i]);
    if (it != records_.end()) {
        std::vector<long>& v = it->second;
        v.erase(std::lower_bound(v.begin(), v.end(), n));
        if (v.empty()) records_.erase(it);
    }
    keys_[i].reset();
}

void RecordIndex::remember(long n, std::optional<std::uint32_t> key) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (i >= keys_.size()) keys_.resize(i + 1);
    keys_[i] = key;
    if (!key) return;
    std::vector<long>& v = records_[*key];
    if (v.empty() || v.back() < n)
        v.push_back(n);
    else
        v.insert(std::lower_bound(v.begin(), v.end(), n), n);
}

void RecordIndex::written(const RecordFile& f, long n, std::span<const std::uint8_t> record,
                          const FileStamp& before) {
    if (!built_) return;
    // Another process changed the file since this index last looked: what
    // it changed is unknown, so the index starts again at its next use.
    if (before != stamp_ || static_cast<std::size_t>(n - 1) > keys_.size()) {
        built_ = false;
        return;
    }
    stamp_ = f.stamp();
    forget(n);
    remember(n, keyOf_(record));
}

long RecordIndex::first(RecordFile& f, std::uint32_t key) {
    if (!built_ || f.stamp() != stamp_) build(f);
    std::vector<std::uint8_t> rec(f.recordSize());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = records_.find(key);
        if (it == records_.end()) return 0;
        const long n = it->second.front();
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
