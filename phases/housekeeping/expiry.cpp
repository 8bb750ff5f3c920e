#include <string>
#include <string_view>

#include "phases/housekeeping/housekeeping.hpp"
#include "records/message.hpp"

// Ages every message by one run and frees the slots seen by three runs, so
// the game's mailbox does not grow without end.

namespace rollday {

namespace {

constexpr std::string_view kDeletingOld = "deleting old Messages...................";
constexpr std::string_view kNewsDeletingOld = "Deleting old messages..............";
constexpr std::string_view kCleaningUp = "Cleaning up message files.";
constexpr std::string_view kDeletingMessage = "Deleting Message number";
constexpr std::string_view kOverThreeDays = " Over Three days old...";

void announce(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kDeletingOld);
    ctx.news.append(kNewsDeletingOld);
    ctx.console.blank();
    ctx.console.line(kCleaningUp);
}

bool isFreeMark(const Message& m) {
    return m.to() == kMessageFreeMark;
}

// The first matching row of the ageing table.
void age(RunContext& ctx, Message& m, long n) {
    switch (m.status()) {
        case 1:
        case 2:
        case 3:
            m.setStatus(m.status() + 1);
            return;
        case 4:
            markFree(m);
            ctx.console.line(Line().text(kDeletingMessage).number(n).text(kOverThreeDays));
            return;
        case 0:
            m.setTo(kMessageFreeMark);
            return;
        default:
            if (isFreeMark(m)) m.setStatus(0);
            return;
    }
}

}  // namespace

void messageExpiry(RunContext& ctx) {
    announce(ctx);
    // Exclusive: while the game has the mailbox open this fails with 70.
    RecordFile file = ctx.dir.openRecord(kMessageFile, kMessageSize, Share::Exclusive);
    for (long n = 1;; ++n) {
        Message m = file.get<Message>(n);
        // A record the file does not hold whole is no message, and writing
        // it back would change the file's length.
        if (file.eof()) break;
        age(ctx, m, n);
        file.put(n, m);
    }
    file.close();
}

}  // namespace rollday
