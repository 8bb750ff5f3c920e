#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "phases/computer/computer.hpp"
#include "phases/computer/computer_fixtures.hpp"

namespace rollday {
namespace {

using computer_test::Game;
using computer_test::message;
using computer_test::padded;

Message freeSlot() {
    Message m = message(0, "", "");
    markFree(m);
    return m;
}

Message readMark(Message m) {
    markRead(m);
    return m;
}

const Message kNightStalkerReply = newMessage(
    "Zorn", "Piss off!", ".........", "The Night Stalker has spoken..........", "Night Stalker");

TEST(MailReplies, AnswersMailToComputerPlayers) {
    Game g;
    const std::vector<Message> before = {
        message(2, "night stalker   ", "Zorn"),       freeSlot(),
        readMark(message(3, "Podfin Bofly", "Kira")), message(1, "Kira", "Zorn"),
        message(1, "Duke GroundWalker", "Rook  "),
    };
    g.mail(before);

    mailReplies(g.c);

    const std::vector<Message> after = g.mail();
    ASSERT_EQ(after.size(), 6u);
    // Read: first line of asterisks, to NOTHING, the rest as it was.
    Message read = before[0];
    read.setLine1("******************************");
    read.setTo("NOTHING");
    EXPECT_EQ(after[0], read);
    EXPECT_EQ(after[0].status(), 2);
    EXPECT_EQ(after[0].line1(), padded("******************************", 75));
    // The reply takes the free slot.
    EXPECT_EQ(after[1], kNightStalkerReply);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4], readMark(before[4]));
    // No free slot is left, so the second reply is appended, and not answered.
    EXPECT_EQ(after[5], newMessage("Rook", "Sorry, but I am the loner type and don't trust anyone!",
                                   "I play ALONE!!", "()()()()()()()()", "Duke GroundWalker"));
    EXPECT_TRUE(g.console.lines.empty());
    EXPECT_FALSE(g.tmp.has("news.dat"));
}

TEST(MailReplies, EveryComputerPlayerHasItsOwnReply) {
    Game g;
    g.mail({message(1, "EMERALD ENCHANTRESS", "Zorn"), message(1, "podfin bofly", "Zorn"),
            message(1, "Zerillin Stargazer", "Zorn")});

    mailReplies(g.c);

    const std::vector<Message> after = g.mail();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[3],
              newMessage("Zorn", "I am NOT interested! I know who you are..........Bean brain!",
                         "..........", ".........", "Emerald Enchantress"));
    EXPECT_EQ(
        after[4],
        newMessage("Zorn", "Please send me your REAL name and bank account number........",
                   "Hahahahahahahahahahah.......................", "Forget it!", "Podfin Bofly"));
    EXPECT_EQ(
        after[5],
        newMessage("Zorn", "Ok, My real name is Molly Tarn and my bank account number is 12345",
                   "I am stranded in a Sector but refuse to destroy myself, Please",
                   "help. I have sent this message out three times and will continue...",
                   "Zerillin Stargazer"));
}

// A strike back between two computer players leaves mail from one to the
// other: it is read but not answered, so they never answer each other.
TEST(MailReplies, ComputerPlayersDoNotAnswerEachOther) {
    Game g;
    g.mail({message(1, "Night Stalker", "Emerald Enchantress"),
            message(1, "Emerald Enchantress", "  NIGHT STALKER")});

    mailReplies(g.c);

    const std::vector<Message> after = g.mail();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].to(), padded("NOTHING", 30));
    EXPECT_EQ(after[1].to(), padded("NOTHING", 30));
}

// A missing file is created empty; a last record cut short is no message.
TEST(MailReplies, MissingOrCutShortFile) {
    {
        Game g;
        mailReplies(g.c);
        EXPECT_TRUE(g.tmp.has(kMessageFile));
        EXPECT_TRUE(g.mail().empty());
    }
    Game g;
    Message whole = message(1, "Night Stalker", "Zorn");
    Message cut = message(1, "Night Stalker", "Kira");
    std::string bytes(reinterpret_cast<const char*>(whole.bytes.data()), kMessageSize);
    bytes.append(reinterpret_cast<const char*>(cut.bytes.data()), 100);
    g.tmp.write(kMessageFile, bytes);

    mailReplies(g.c);

    // The reply goes where the cut record stood, one past the last whole one.
    const std::vector<Message> after = g.mail();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].to(), padded("NOTHING", 30));
    EXPECT_EQ(after[1], kNightStalkerReply);
    EXPECT_EQ(std::filesystem::file_size(g.tmp / kMessageFile), 2 * kMessageSize);
}

}  // namespace
}  // namespace rollday
