#include "records/message.hpp"

#include "run/convert.hpp"

namespace rollday {

bool isFreeSlot(const Message& m) {
    return trim(m.to()) == kMessageFreeMark;
}

long findFreeMessageSlot(RecordFile& f) {
    // A record cut short at the end counts as past the end: its number is
    // then the answer either way.
    for (long n = 1;; ++n) {
        Message m = f.get<Message>(n);
        if (f.eof() || isFreeSlot(m)) return n;
    }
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
