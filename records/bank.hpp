#pragma once
// banking.dat: one 9-byte bank account per player, record n belonging to
// player record n. The run only ever empties an account.

#include <cstddef>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr const char* kBankFile = "banking.dat";
inline constexpr std::size_t kBankSize = 9;

// The game's numeric type for the amount is its own; the run only writes
// four zero bytes there.
inline constexpr Field kBankFields[] = {
    {"bank.mark", 0, 5, Kind::Text},
    {"bank.amount", 5, 4, Kind::I32},
};
static_assert(tiles(kBankFields, kBankSize));

namespace bank {
consteval const Field& field(std::string_view name) {
    return *findField(kBankFields, name);
}
inline constexpr const Field& mark = field("bank.mark");
inline constexpr const Field& amount = field("bank.amount");
}  // namespace bank

inline constexpr std::string_view kBankEmptyMark = "KUDOS";

struct Bank : RecordBytes<kBankSize> {
    using RecordBytes::RecordBytes;
};

// Writes "KUDOS" and four zero bytes at record n without reading it; beyond
// the end the file is extended.
void emptyAccount(RecordFile& f, long n);

}  // namespace rollday
