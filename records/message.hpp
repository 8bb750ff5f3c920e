#pragma once
// MESSAGE.DAT: the players' mail, one 287-byte record per message slot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr const char* kMessageFile = "MESSAGE.DAT";
inline constexpr std::size_t kMessageSize = 287;

inline constexpr Field kMessageFields[] = {
    {"message.status", 0, 2, Kind::I16},    {"message.to", 2, 30, Kind::Text},
    {"message.line1", 32, 75, Kind::Text},  {"message.line2", 107, 75, Kind::Text},
    {"message.line3", 182, 75, Kind::Text}, {"message.from", 257, 30, Kind::Text},
};
static_assert(tiles(kMessageFields, kMessageSize));

namespace message {
consteval const Field& field(std::string_view name) {
    return *findField(kMessageFields, name);
}
inline constexpr const Field& status = field("message.status");
inline constexpr const Field& to = field("message.to");
inline constexpr const Field& line1 = field("message.line1");
inline constexpr const Field& line2 = field("message.line2");
inline constexpr const Field& line3 = field("message.line3");
inline constexpr const Field& from = field("message.from");
}  // namespace message

// 30 asterisks: `message.to` of a free slot, and `message.line1` of a
// message a computer player has read.
inline constexpr std::string_view kMessageFreeMark = "******************************";
static_assert(kMessageFreeMark.size() == 30);
inline constexpr std::string_view kMessageReadTo = "NOTHING";

struct Message : RecordBytes<kMessageSize> {
    using RecordBytes::RecordBytes;
    std::int32_t status() const { return number(message::status); }
    void setStatus(std::int64_t v) { setNumber(message::status, v); }
    std::string to() const { return text(message::to); }
    void setTo(std::string_view v) { setText(message::to, v); }
    std::string line1() const { return text(message::line1); }
    void setLine1(std::string_view v) { setText(message::line1, v); }
    std::string line2() const { return text(message::line2); }
    void setLine2(std::string_view v) { setText(message::line2, v); }
    std::string line3() const { return text(message::line3); }
    void setLine3(std::string_view v) { setText(message::line3, v); }
    std::string from() const { return text(message::from); }
    void setFrom(std::string_view v) { setText(message::from, v); }
};

// `message.to`, blanks removed at both ends, is the free mark; the status
// is not looked at.
bool isFreeSlot(const Message& m);

// The first free slot from record 1, else one past the last record (so the
// message is appended). Reads only.
long findFreeMessageSlot(RecordFile& f);

// findFreeMessageSlot() for a phase that fills many slots: each search goes
// on where the last one stopped, since the slots before it were not free
// then and the phase frees none, so the answer is the one a scan from
// record 1 would give, without the scan.
class FreeMessageSlots {
  public:
    explicit FreeMessageSlots(RecordFile& f) : f_(f) {}
    // The first free slot (or one past the last record), from the last one
    // taken on; the next search starts after it.
    long take();

  private:
    RecordFile& f_;
    long from_ = 1;
};

// Status 0 and the free mark, together.
void markFree(Message& m);
// A computer player's read mark; the status is kept, so the record ages on.
void markRead(Message& m);
// A message the run writes: status 1 and all five texts set.
Message newMessage(std::string_view to, std::string_view line1, std::string_view line2,
                   std::string_view line3, std::string_view from);

}  // namespace rollday
