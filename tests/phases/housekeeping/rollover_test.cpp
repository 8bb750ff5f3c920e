#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../run/fake_game.hpp"
#include "housekeeping_fixtures.hpp"
#include "phases/housekeeping/housekeeping.hpp"
#include "run/driver.hpp"

namespace rollday {
namespace {

using housekeeping_test::errorOf;
using test::crlf;
using test::TestRun;

const std::string kChecking =
    "Now checking News files and adding old news to the OLDNEWS.DAT file.";
const std::string kSomeNews = crlf({"Added 5 group(s) of Bad Guys to the Universe!"});

struct CounterCase {
    std::string counter;  // newsdate.dat as found
    std::string after;    // its one line afterwards
    bool rolls;
};

TEST(NewsRollover, CounterAdvancesAndRollsOnlyOnThree) {
    const std::vector<CounterCase> cases = {
        {crlf({"1"}), " 2", false},
        {crlf({" 3"}), "1", true},
        {crlf({"3"}), "1", true},
        {crlf({"4"}), " 5", false},  // past 3 it keeps growing
        {crlf({"2.5"}), " 3", false},
        {crlf({"2.51"}), " 4", false},
        {"2", " 3", false},  // no line end
        {crlf({"0 2"}), " 3", false},
        {crlf({"-1"}), " 0", false},
        {crlf({"rubbish"}), " 1", false},
        {crlf({"7", "3", "1"}), " 8", false},  // only the first item counts
        {crlf({"1,3"}), " 2", false},
        {crlf({"99999999999999999999999"}), " 9223372036854775807", false},
        {crlf({"9223372036854775807"}), " 9223372036854775807", false},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.counter);
        TestRun t;
        t.tmp.write("newsdate.dat", c.counter);
        t.tmp.write("news.dat", kSomeNews);
        t.tmp.write("oldnews.dat", "before");
        newsRollover(t.ctx);

        EXPECT_EQ(t.tmp.read("newsdate.dat"), crlf({c.after}));
        if (c.rolls) {
            EXPECT_EQ(t.tmp.read("oldnews.dat"), kSomeNews);
            EXPECT_EQ(t.tmp.read("news.dat"), "");  // emptied in place, not deleted
        } else {
            EXPECT_EQ(t.tmp.read("oldnews.dat"), "before");
            EXPECT_EQ(t.tmp.read("news.dat"), kSomeNews);
        }
        EXPECT_EQ(t.console.events, (std::vector<std::string>{"colour 3", "", kChecking}));
    }
}

// Commas, quotes and blanks stay as they stand; NUL bytes and very long
// lines pass; a log far beyond any holding list moves whole; reading ends at
// a Ctrl-Z; a last line without its line end is still a line.
TEST(NewsRollover, OldNewsHoldsTheLinesOfTheLogVerbatim) {
    std::vector<std::string> lines = {
        "Added 5 group(s) of Bad Guys to the Universe!",
        "Zorn, Night Stalker and Podfin met in sector 12",
        "\"Quoted\" news, with a comma",
        "   leading and trailing blanks   ",
        "",
        std::string("nul\0byte", 8),
        std::string(5000, 'x'),
    };
    for (int i = 0; i < 6000; ++i) lines.push_back("line " + std::to_string(i) + ", more");
    std::string log;
    for (const std::string& l : lines) log += l + "\r\n";

    TestRun t;
    t.tmp.write("newsdate.dat", crlf({" 3"}));
    t.tmp.write("NEWS.DAT", log + "last line without end\x1a" + "after the Ctrl-Z\r\n");
    newsRollover(t.ctx);

    EXPECT_EQ(t.tmp.read("oldnews.dat"), log + "last line without end\r\n");
    EXPECT_EQ(t.tmp.read("NEWS.DAT"), "");
    EXPECT_EQ(t.tmp.read("newsdate.dat"), crlf({"1"}));
}

TEST(NewsRollover, EmptyLogLeavesEmptyOldNews) {
    TestRun t;
    t.tmp.write("newsdate.dat", crlf({"3"}));
    t.tmp.write("news.dat", "");
    t.tmp.write("oldnews.dat", kSomeNews);
    newsRollover(t.ctx);
    EXPECT_EQ(t.tmp.read("oldnews.dat"), "");
    EXPECT_EQ(t.tmp.read("news.dat"), "");
}

TEST(NewsRollover, MissingOrEmptyFilesGoToTheTrap) {
    {
        SCOPED_TRACE("no newsdate.dat: not created");
        TestRun t;
        t.tmp.write("news.dat", kSomeNews);
        EXPECT_EQ(errorOf([&] { newsRollover(t.ctx); }), 53);
        EXPECT_FALSE(t.tmp.has("newsdate.dat"));
        EXPECT_EQ(t.tmp.read("news.dat"), kSomeNews);
    }
    {
        SCOPED_TRACE("empty newsdate.dat");
        TestRun t;
        t.tmp.write("newsdate.dat", "");
        EXPECT_EQ(errorOf([&] { newsRollover(t.ctx); }), 62);
        EXPECT_EQ(t.tmp.read("newsdate.dat"), "");
    }
    {
        SCOPED_TRACE("no news.dat on a rollover run: the counter is already reset");
        TestRun t;
        t.tmp.write("newsdate.dat", crlf({"3"}));
        t.tmp.write("oldnews.dat", kSomeNews);
        EXPECT_EQ(errorOf([&] { newsRollover(t.ctx); }), 53);
        EXPECT_EQ(t.tmp.read("newsdate.dat"), crlf({"1"}));
        EXPECT_EQ(t.tmp.read("oldnews.dat"), kSomeNews);
    }
}

// Through the run's trap: a missing counter skips the rest of the start-up
// and every phase up to the sweep; an empty one goes by the probe
// completion step first.
TEST(NewsRollover, TrapSendsTheRunToTheSweep) {
    const std::string kSweepNews =
        crlf({"Checking for old Probe Data files....", "Checking for dropped carrier files......"});
    const std::string kCompletion =
        crlf({"What NIGHTMARE has been spawned this day into The Universe?",
              "*-=< Vantoria Rollday program Complete >=-*", std::string(58, '=')});
    struct Case {
        const char* name;
        bool counterExists;
        std::string newsBeforeSweep;
    };
    const std::vector<Case> cases = {
        {"missing", false, ""},
        // The completion step's deletion of a missing DTHPROBE.DAT is one more
        // 53 with the marker still 0: on to the sweep without a word.
        {"empty", true, crlf({"Death Probe 25 X 25 sector Grid Search Complete........"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun t;
        if (c.counterExists) t.tmp.write("newsdate.dat", "");
        int skippedRan = 0;
        RunPlan plan;
        plan.startup.newsRollover = newsRollover;
        plan.phases = {
            {step::kMessageExpiry, "message expiry", 0, [&](RunContext&) { ++skippedRan; }},
            {step::kStaleSweep, "stale file sweep", 2, staleSweep},
            {step::kCompletion, "completion lines", 2, completionLines},
        };
        runDay(t.ctx, plan);

        EXPECT_EQ(skippedRan, 0);
        EXPECT_EQ(t.tmp.read("news.dat"), c.newsBeforeSweep + kSweepNews + kCompletion);
        EXPECT_FALSE(t.tmp.has("colgone.dat")) << "the start-up after the rollover is skipped";
        EXPECT_TRUE(t.tmp.has("WHOSHERE.DAT"));
    }
}

// With two spellings of the log, the one the run uses is read, emptied and
// appended to; the other is left as it stands.
TEST(NewsRollover, OneSpellingOfTheLogForTheWholeStep) {
    TestRun t;
    t.tmp.write("newsdate.dat", crlf({"3"}));
    t.tmp.write("NEWS.DAT", crlf({"rolled"}));
    t.tmp.write("news.dat", crlf({"stale"}));
    newsRollover(t.ctx);
    t.ctx.news.append("heading");
    EXPECT_EQ(t.tmp.read("oldnews.dat"), crlf({"rolled"}));
    EXPECT_EQ(t.tmp.read("NEWS.DAT"), crlf({"heading"}));
    EXPECT_EQ(t.tmp.read("news.dat"), crlf({"stale"}));
}

// The log is copied a block at a time: lines of every shape around the
// block edges, and lines far longer than a block, arrive as they stand.
TEST(NewsRollover, ALogOfAnySizeMovesLineForLine) {
    std::string log;
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        if (i % 1000 == 999) {
            lines.push_back(std::string(70000 + i % 5, 'y'));
            continue;
        }
        switch (i % 6) {
            case 0:
                lines.push_back("");
                break;
            case 1:
                lines.push_back("   ");
                break;
            case 2:
                lines.push_back("Zorn, met \"Podfin\", in sector " + std::to_string(i));
                break;
            case 3:
                lines.push_back("trailing comma,");
                break;
            case 4:
                lines.push_back(std::string(static_cast<std::size_t>(i % 300), 'x'));
                break;
            default:
                lines.push_back("Added 5 group(s) of Bad Guys to the Universe!");
                break;
        }
    }
    for (const std::string& l : lines) log += l + "\r\n";
    TestRun t;
    t.tmp.write("newsdate.dat", crlf({"3"}));
    t.tmp.write("news.dat", log);
    newsRollover(t.ctx);
    EXPECT_TRUE(t.tmp.read("oldnews.dat") == log) << "oldnews.dat differs from the log";
    EXPECT_EQ(t.tmp.read("news.dat"), "");
}

// CR LF, a lone CR and a lone LF each end a line, and every line arrives
// with CR LF; a stretch of the log written otherwise, among blocks of CR LF
// lines, comes out the same.
TEST(NewsRollover, EveryLineEndBecomesCrLf) {
    struct Case {
        std::string log;
        std::string oldNews;
    };
    const std::vector<Case> cases = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},       {"one\rtwo\r", "one\r\ntwo\r\n"},
        {"one\r\r\ntwo", "one\r\n\r\ntwo\r\n"}, {"one\n\rtwo\r\n", "one\r\n\r\ntwo\r\n"},
        {"\none\r\n", "\r\none\r\n"},           {"one\r\ntwo", "one\r\ntwo\r\n"},
        {"one\r\n\r\n", "one\r\n\r\n"},
    };
    std::string block;  // more than one read of the log, all CR LF
    for (int i = 0; i < 4000; ++i) block += "Sector " + std::to_string(i) + " fell to Zorn\r\n";
    for (const Case& c : cases) {
        for (const std::string& around : {std::string(), block}) {
            SCOPED_TRACE(c.log + (around.empty() ? "" : " among CR LF blocks"));
            TestRun t;
            t.tmp.write("newsdate.dat", crlf({"3"}));
            // After a log that ends with a line end, the CR LF ahead of the
            // second block is an empty line of its own.
            const bool ended = c.log.back() == '\n' || c.log.back() == '\r';
            t.tmp.write("news.dat", around + c.log + (around.empty() ? "" : "\r\n" + around));
            newsRollover(t.ctx);
            const std::string want =
                around + c.oldNews + (around.empty() ? "" : (ended ? "\r\n" : "") + around);
            EXPECT_TRUE(t.tmp.read("oldnews.dat") == want) << "oldnews.dat differs";
        }
    }
}

// A game appending to news.dat through a descriptor it keeps open, under
// the lock the README names, while rollover after rollover runs: every
// line arrives once, in oldnews.dat or in the new log, in its order.
TEST(NewsRollover, LinesTheGameAppendsMeanwhileAllArrive) {
    TestRun t;
    t.tmp.write("news.dat", "");
    constexpr int kLines = 400;
    std::vector<std::string> arrived;
    {
        test::FakeGame game(t.tmp / "news.dat", "game line ", kLines, 200);
        while (game.running()) {
            t.tmp.write("newsdate.dat", crlf({"3"}));
            newsRollover(t.ctx);
            for (const std::string& l : test::linesOf(t.tmp.read("oldnews.dat")))
                arrived.push_back(l);
        }
        EXPECT_EQ(game.wait(), 0);
    }
    for (const std::string& l : test::linesOf(t.tmp.read("news.dat"))) arrived.push_back(l);
    std::vector<std::string> sent;
    for (int i = 0; i < kLines; ++i) sent.push_back("game line " + std::to_string(i));
    EXPECT_EQ(arrived, sent);
}

}  // namespace
}  // namespace rollday
