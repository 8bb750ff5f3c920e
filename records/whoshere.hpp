#pragma once
// WHOSHERE.DAT: names with a four-character tag, 34 bytes each. The run
// never reads it; it only writes the file anew with the seed record.

#include <cstddef>
#include <string>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr const char* kWhoFile = "WHOSHERE.DAT";
inline constexpr std::size_t kWhoSize = 34;

inline constexpr Field kWhoFields[] = {
    {"who.name", 0, 30, Kind::Text},
    {"who.tag", 30, 4, Kind::Text},
};
static_assert(tiles(kWhoFields, kWhoSize));

namespace who {
consteval const Field& field(std::string_view name) {
    return *findField(kWhoFields, name);
}
inline constexpr const Field& name = field("who.name");
inline constexpr const Field& tag = field("who.tag");
}  // namespace who

inline constexpr std::string_view kWhoSeedName = "Zeko Marlund";
inline constexpr std::string_view kWhoSeedTag = "0000";

struct Who : RecordBytes<kWhoSize> {
    using RecordBytes::RecordBytes;
    std::string name() const { return text(who::name); }
    void setName(std::string_view v) { setText(who::name, v); }
    std::string tag() const { return text(who::tag); }
    void setTag(std::string_view v) { setText(who::tag, v); }
};

Who whoSeedRecord();
// Writes the seed record as record 1.
void writeWhoSeed(RecordFile& f);

}  // namespace rollday
