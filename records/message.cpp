#include "records/message.hpp"

#include "run/convert.hpp"

namespace rollday {

bool isFreeSlot(const Message& m) {
    return trim(m.to()) == kMessageFreeMark;
}

namespace {

// A record cut short at the end counts as past the end: its number is then
// the answer either way.
long firstFreeFrom(RecordFile& f, long from) {
    for (long n = from;; ++n) {
        Message m = f.get<Message>(n);
        if (f.eof() || isFreeSlot(m)) return n;
    }
}

}  // namespace

long findFreeMessageSlot(RecordFile& f) {
    return firstFreeFrom(f, 1);
}

long FreeMessageSlots::take() {
    const long n = firstFreeFrom(f_, from_);
    from_ = n + 1;
    return n;
}

void markFree(Message& m) {
    m.setStatus(0);
    m.setTo(kMessageFreeMark);
}

void markRead(Message& m) {
    m.setLine1(kMessageFreeMark);
    m.setTo(kMessageReadTo);
}

Message newMessage(std::string_view to, std::string_view line1, std::string_view line2,
                   std::string_view line3, std::string_view from) {
    Message m;
    m.setStatus(1);
    m.setTo(to);
    m.setLine1(line1);
    m.setLine2(line2);
    m.setLine3(line3);
    m.setFrom(from);
    return m;
}

}  // namespace rollday
