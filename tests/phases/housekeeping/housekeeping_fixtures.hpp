#pragma once
// Record files written and read back whole for the housekeeping tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../run/run_fixtures.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"

namespace rollday::housekeeping_test {

// Writes `records` as records 1, 2, ... of a fresh file.
template <class R>
void writeRecords(GameDir& dir, std::string_view name, const std::vector<R>& records) {
    RecordFile f = dir.openRecord(name, R::kSize);
    for (std::size_t i = 0; i < records.size(); ++i) f.put(static_cast<long>(i + 1), records[i]);
}

// Every whole record of the file, in order.
template <class R>
std::vector<R> readRecords(GameDir& dir, std::string_view name) {
    RecordFile f = dir.openRecord(name, R::kSize);
    std::vector<R> out;
    for (long n = 1; n <= f.count(); ++n) out.push_back(f.get<R>(n));
    return out;
}

using test::errorOf;

}  // namespace rollday::housekeeping_test
