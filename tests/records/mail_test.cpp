// Message, bank and who's-here records.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/bank.hpp"
#include "records/message.hpp"
#include "records/record_fixtures.hpp"
#include "records/whoshere.hpp"

namespace rollday {
namespace {

using records_test::padded;

TEST(MailRecords, LayoutsRoundTrip) {
    records_test::expectLayoutRoundTrips<Message>(kMessageFields, kMessageFile);
    records_test::expectLayoutRoundTrips<Bank>(kBankFields, kBankFile);
    records_test::expectLayoutRoundTrips<Who>(kWhoFields, kWhoFile);
}

// newMessage gives status 1, which is overwritten here so that a case can pair any status with any
// recipient.
Message msg(int status, std::string_view to) {
    Message m = newMessage(to, "hello", "", "", "Zorn");
    m.setStatus(status);
    return m;
}

TEST(MessageSlot, FirstFreeSlotElseOnePastTheLast) {
    const std::string stars(kMessageFreeMark);
    struct Case {
        const char* what;
        std::vector<Message> records;
        long slot;
    };
    // A slot is free when its recipient is exactly 30 asterisks. Two blanks and 28 asterisks fill
    // the same width and still do not count, and the status plays no part. With no free slot, the
    // answer is the number of records plus one.
    const std::vector<Case> cases = {
        {"empty file", {}, 1},
        {"no free slot", {msg(1, "Vex"), msg(4, "Ann")}, 3},
        {"first of two free", {msg(1, "Vex"), msg(0, stars), msg(0, stars)}, 2},
        {"status is not looked at", {msg(1, "Vex"), msg(3, stars)}, 2},
        {"blanks before 28 asterisks", {msg(0, "  " + stars.substr(0, 28)), msg(0, stars)}, 2},
        {"29 asterisks are no mark", {msg(0, stars.substr(1)), msg(1, "Vex")}, 3},
        {"status 0 alone is no mark", {msg(0, "Vex")}, 2},
        {"read mark is no mark", {msg(2, "NOTHING")}, 2},
    };
    for (const Case& c : cases) {
        records_test::TempGameDir dir;
        RecordFile f = dir.open(kMessageFile, kMessageSize);
        long n = 1;
        for (const Message& m : c.records) f.put(n++, m);
        const auto bytes = dir.bytes(kMessageFile);
        EXPECT_EQ(findFreeMessageSlot(f), c.slot) << c.what;
        // The search must leave the file as it was; claiming the slot is up to the caller, who
        // writes a record there.
        EXPECT_EQ(dir.bytes(kMessageFile), bytes) << c.what << ": the search wrote";
    }
}

TEST(MessageSlot, RecordCutShortAtTheEndIsTheSlot) {
    records_test::TempGameDir dir;
    Message full = msg(1, "Vex");
    Message part = msg(0, "Ann");
    std::vector<std::uint8_t> bytes(full.bytes.begin(), full.bytes.end());
    // One full record and 100 bytes of a second: the fragment is not counted as a record, so the
    // answer is 2 and the next write covers it.
    bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.begin() + 100);
    dir.writeBytes(kMessageFile, bytes);
    RecordFile f = dir.open(kMessageFile, kMessageSize);
    EXPECT_EQ(findFreeMessageSlot(f), 2);
}

// Slots filled one after another land where a scan from record 1 would put
// each: the free ones in order, then past the end; a record cut short at
// the end is written over first.
TEST(MessageSlot, TheCursorFillsTheSlotsAScanWould) {
    const std::string stars(kMessageFreeMark);
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kMessageFile, kMessageSize);
    const std::vector<Message> records = {msg(1, "Vex"), msg(0, stars), msg(2, "Ann"),
                                          msg(0, stars), msg(0, stars), msg(1, "Kirk")};
    long n = 1;
    for (const Message& m : records) f.put(n++, m);
    FreeMessageSlots free(f);
    std::vector<long> taken;
    for (int i = 0; i < 5; ++i) {
        const long slot = free.take();
        // The scan must run before the put below, since filling the slot takes away its mark and
        // the scan would then move on to the next one.
        EXPECT_EQ(slot, findFreeMessageSlot(f)) << i;
        f.put(slot, msg(1, "reply"));
        taken.push_back(slot);
    }
    // Records 2, 4 and 5 of the six are free. After them come 7 and 8, so the cursor has to count
    // its own appended records.
    EXPECT_EQ(taken, (std::vector<long>{2, 4, 5, 7, 8}));
}

TEST(MessageValues, FreeReadAndNew) {
    std::mt19937 rng(17);
    const Message before = records_test::randomRecord<Message>(rng);

    Message freed = before;
    markFree(freed);
    EXPECT_EQ(freed.status(), 0);
    EXPECT_EQ(freed.to(), std::string(30, '*'));
    EXPECT_TRUE(isFreeSlot(freed));
    // Freeing changes the status and the recipient, which lie in the first 32 bytes; the old text
    // and sender stay in the record.
    EXPECT_EQ(std::vector(freed.bytes.begin() + 32, freed.bytes.end()),
              std::vector(before.bytes.begin() + 32, before.bytes.end()));

    Message read = before;
    markRead(read);
    EXPECT_EQ(read.status(), before.status());
    // A read message gets NOTHING as its recipient and asterisks in its first line, not in the
    // recipient field, so it does not become a free slot.
    EXPECT_EQ(read.to(), padded("NOTHING", 30));
    EXPECT_EQ(read.line1(), padded(std::string(30, '*'), 75));
    EXPECT_EQ(read.line2(), before.line2());
    EXPECT_EQ(read.from(), before.from());

    Message m = newMessage("Vex", "one", "two", "three", "Zorn");
    EXPECT_EQ(m.status(), 1);
    EXPECT_EQ(m.to(), padded("Vex", 30));
    EXPECT_EQ(m.line1(), padded("one", 75));
    EXPECT_EQ(m.line2(), padded("two", 75));
    EXPECT_EQ(m.line3(), padded("three", 75));
    EXPECT_EQ(m.from(), padded("Zorn", 30));
}

// A record is nine bytes, the five letters and four zeros, so record n starts at (n - 1) * 9.
TEST(BankFile, EmptyingWritesKudosAndFourZeroBytesEvenBeyondTheEnd) {
    const std::vector<std::uint8_t> emptied = {'K', 'U', 'D', 'O', 'S', 0, 0, 0, 0};
    records_test::TempGameDir dir;
    std::vector<std::uint8_t> bytes(2 * kBankSize);
    std::mt19937 rng(19);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    dir.writeBytes(kBankFile, bytes);

    RecordFile f = dir.open(kBankFile, kBankSize);
    emptyAccount(f, 1);
    emptyAccount(f, 5);
    const auto after = dir.bytes(kBankFile);
    // Emptying account 5 of a two-record file extends it to five records, 45 bytes, with record 5
    // at offset 36.
    ASSERT_EQ(after.size(), 5 * kBankSize);
    EXPECT_EQ(std::vector(after.begin(), after.begin() + 9), emptied);
    // Record 2, bytes 9 to 17, lies between the two emptied accounts and must keep its random
    // contents.
    EXPECT_EQ(std::vector(after.begin() + 9, after.begin() + 18),
              std::vector(bytes.begin() + 9, bytes.end()));
    EXPECT_EQ(std::vector(after.begin() + 36, after.end()), emptied);
}

TEST(WhoFile, SeedRecord) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kWhoFile, kWhoSize);
    writeWhoSeed(f);
    // The seed is 34 bytes: the name padded to 30, then four '0' characters, not zero bytes.
    const std::string want = padded("Zeko Marlund", 30) + "0000";
    const auto bytes = dir.bytes(kWhoFile);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
}

}  // namespace
}  // namespace rollday
