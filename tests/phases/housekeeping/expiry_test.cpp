/*
 * Checks how messageExpiry ages and frees the records of the message file. Each test writes a
 * mailbox into a temporary directory, runs the step one or more times and reads the records or raw
 * bytes back. A status from 1 to 3 goes up by one per run, and 4 frees the message by setting
 * status 0 and putting stars in place of the addressee. The last tests cover a partial record, a
 * missing file and a file held open elsewhere.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "housekeeping_fixtures.hpp"
#include "phases/housekeeping/housekeeping.hpp"
#include "records/message.hpp"
#include "run/platform/platform.hpp"

namespace rollday {
namespace {

using housekeeping_test::errorOf;
using housekeeping_test::readRecords;
using housekeeping_test::writeRecords;
using test::crlf;
using test::TestRun;

// Thirty stars as the addressee mark a free record; the tests compare them with to() exactly.
const std::string kStars(30, '*');
const std::vector<std::string> kAnnounce = {"", "deleting old Messages...................", "",
                                            "Cleaning up message files."};

// The status is set after newMessage so that a test can start a message at any age, or at a value
// outside the normal range.
Message mail(int status, std::string_view to) {
    Message m = newMessage(to, "Stay clear of my sectors.", "", "", "Zorn");
    m.setStatus(status);
    return m;
}

// A message written with status 1 is seen by three runs and freed by the
// fourth, which alone prints its line; the news gets one line per run.
TEST(MessageExpiry, MessageAgesOverFourRuns) {
    TestRun t;
    // Eleven free records come first, so the message at index 11 is number 12 in the printed line,
    // which counts from 1.
    std::vector<Message> box(12, mail(0, kStars));
    box[11] = mail(1, "Night Stalker");
    writeRecords(t.dir, kMessageFile, box);

    const std::vector<int> statuses = {2, 3, 4, 0};
    for (std::size_t run = 0; run < statuses.size(); ++run) {
        SCOPED_TRACE(run + 1);
        // Console lines are cleared for each run, but the news file is not, so it holds four lines
        // at the end.
        t.console.lines.clear();
        messageExpiry(t.ctx);
        const std::vector<Message> after = readRecords<Message>(t.dir, kMessageFile);
        ASSERT_EQ(after.size(), 12U);
        EXPECT_EQ(after[11].status(), statuses[run]);
        std::vector<std::string> expected = kAnnounce;
        if (run == 3) {
            EXPECT_EQ(after[11].to(), kStars);
            expected.push_back("Deleting Message number 12  Over Three days old...");
        } else {
            EXPECT_EQ(after[11].to(), box[11].to());
        }
        // Freeing changes the status and addressee; the text and sender stay in the record.
        EXPECT_EQ(after[11].line1(), box[11].line1());
        EXPECT_EQ(after[11].from(), box[11].from());
        EXPECT_EQ(t.console.lines, expected);
    }
    EXPECT_EQ(t.tmp.read("news.dat"),
              crlf({"Deleting old messages..............", "Deleting old messages..............",
                    "Deleting old messages..............", "Deleting old messages.............."}));
}

// Status 0 and an addressee of stars each mean free, and the step brings the other field into
// line: 0 with a name gets stars, and 7 or -1 with stars gets 0. Statuses 5 and 7 with another
// addressee are left alone.
TEST(MessageExpiry, StatusTableRows) {
    struct Row {
        int status;
        std::string to;
        int statusAfter;
        std::string toAfter;
    };
    const std::string name = "Night Stalker";
    const std::vector<Row> rows = {
        {0, name, 0, kStars},
        {7, name, 7, name},
        {7, kStars, 0, kStars},
        {-1, kStars, 0, kStars},
        {5, "NOTHING", 5, "NOTHING"},
        {2, "NOTHING", 3, "NOTHING"},  // a message a computer player has read ages on
        {4, "NOTHING", 0, kStars},
    };
    TestRun t;
    std::vector<Message> box;
    for (const Row& r : rows) box.push_back(mail(r.status, r.to));
    writeRecords(t.dir, kMessageFile, box);
    messageExpiry(t.ctx);

    const std::vector<Message> after = readRecords<Message>(t.dir, kMessageFile);
    ASSERT_EQ(after.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // The expected record starts as a copy of the input, so a change to any other field fails
        // the comparison.
        Message expected = box[i];
        expected.setStatus(rows[i].statusAfter);
        expected.setTo(rows[i].toAfter);
        EXPECT_EQ(after[i], expected);
    }
    // The seventh row is the one with status 4, so its number ends the console output.
    EXPECT_EQ(t.console.lines.back(), "Deleting Message number 7  Over Three days old...");
}

// Only whole records are messages: a record cut short at the end is left
// as it is, and the file keeps its length.
TEST(MessageExpiry, RecordCutShortIsLeftAlone) {
    TestRun t;
    writeRecords(t.dir, kMessageFile, std::vector<Message>{mail(4, "Zorn"), mail(1, "Podfin")});
    // The stub has the bytes of status 4 and 20 characters of an addressee, so it would be due for
    // freeing if it were taken for a record. The explicit length 2 keeps the zero byte in the
    // string.
    const std::string tail = mail(4, "Cut").text(message::to).substr(0, 20);
    std::string bytes = t.tmp.read(kMessageFile) + std::string("\x04\x00", 2) + tail;
    t.tmp.write(kMessageFile, bytes);
    messageExpiry(t.ctx);

    const std::string after = t.tmp.read(kMessageFile);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.substr(2 * kMessageSize), bytes.substr(2 * kMessageSize));
    const std::vector<Message> whole = readRecords<Message>(t.dir, kMessageFile);
    // The two whole records before the stub are still handled: 4 becomes 0 and 1 becomes 2.
    EXPECT_EQ(whole[0].status(), 0);
    EXPECT_EQ(whole[1].status(), 2);
}

TEST(MessageExpiry, MissingMailboxIsCreatedEmpty) {
    TestRun t;
    messageExpiry(t.ctx);
    ASSERT_TRUE(t.tmp.has(kMessageFile));
    EXPECT_EQ(t.tmp.read(kMessageFile), "");
    EXPECT_EQ(t.console.lines, kAnnounce);
}

// While the game holds the mailbox the exclusive open fails with 70 and
// nothing of the file changes.
TEST(MessageExpiry, ExclusiveOpenFailsWhileAnotherProcessHoldsTheFile) {
    TestRun t;
    writeRecords(t.dir, kMessageFile, std::vector<Message>{mail(4, "Zorn")});
    const std::string before = t.tmp.read(kMessageFile);
    // The step needs the file to itself, so even a holder that opened it as shared makes it fail.
    for (platform::Share share : {platform::Share::Shared, platform::Share::Exclusive}) {
        platform::Open how;
        how.write = true;
        how.share = share;
        platform::File held = platform::open(t.tmp / kMessageFile, how, kMessageFile);
        EXPECT_EQ(errorOf([&] { messageExpiry(t.ctx); }), 70);
        // The hold is given up before the bytes are read back and before the next open.
        held.close();
        EXPECT_EQ(t.tmp.read(kMessageFile), before);
    }
    // Once nobody holds the file the same call frees the message, which shows that the unchanged
    // bytes above were due to the failed open.
    messageExpiry(t.ctx);
    EXPECT_NE(t.tmp.read(kMessageFile), before);
}

}  // namespace
}  // namespace rollday
