/*
 * Exercises runDay and runMain on a scratch game directory, with a recorded console and recorded
 * diagnostics. Most cases hand over a FakePlan, whose phases note their step and may throw a
 * FileError, so the list of steps that ran shows where control went after an error. Two cases run
 * the real daily plan instead and look at the order of its phases or of the lines they write. The
 * runDay cases cover start-up, phases, traps and Escape; the runMain cases add the lock, the
 * clearing of leftovers, the summary line and the exit status.
 */
#include "run/driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/error.hpp"
#include "run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;

// The date and time are part of the text, so comparisons with it hold only while TestRun's clock
// stands at 12-22-2026, 04:05:06.
const std::string kHeading =
    crlf({std::string(56, '='), "*-=< Vantoria Rollday Program Running >=-* 12-22-2026/04:05:06",
          "A New Day Dawns In The Universe!", "Old news has been added to old news file."});
const std::string kCompletion =
    crlf({"What NIGHTMARE has been spawned this day into The Universe?",
          "*-=< Vantoria Rollday program Complete >=-*", std::string(58, '=')});

// A plan of fake phases at every step, each noting that it ran; `failAt`
// raises `number` as the phase of that step (0: in the news rollover).
struct FakePlan {
    // A step is noted before its failure is thrown, so a failing step is in the list too, and a
    // step run again after a trap would appear twice.
    std::vector<int> ran;
    // The phases hold this object's address, so a FakePlan must be neither copied nor moved, and
    // it has to outlive the runDay or runMain call that uses its plan.
    RunPlan plan;

    explicit FakePlan(std::vector<std::pair<int, int>> failures = {}) {
        // Captures the list by value, since the constructor's parameter is gone by the time a
        // phase asks. The result is the error number planned for a step, or 0 for none; of two
        // entries for one step the first wins.
        auto failing = [failures](int step) {
            for (auto [s, n] : failures)
                if (s == step) return n;
            return 0;
        };
        plan.startup.newsRollover = [this, failing](RunContext&) {
            ran.push_back(0);
            if (int n = failing(0)) throw FileError(n, "newsdate.dat");
        };
        for (int s = 1; s <= 13; ++s) {
            // Step 8 gets marker 1, steps 9 to 13 get 2 and the earlier ones 0. The rows of
            // DriverTrap expect a different answer to a missing file before step 8, in step 8 and
            // in step 9, so the bounds here and those rows belong together.
            int marker = s == 8 ? 1 : (s >= 9 ? 2 : 0);
            // The completion step calls the real completionLines so that the end of the news can
            // be checked. It does not consult failing: a failure planned for this step would have
            // no effect.
            if (s == step::kCompletion) {
                plan.phases.push_back({s, "completion lines", marker, [this](RunContext& c) {
                                           ran.push_back(step::kCompletion);
                                           completionLines(c);
                                       }});
                continue;
            }
            plan.phases.push_back({s, "fake", marker, [this, s, failing](RunContext&) {
                                       ran.push_back(s);
                                       if (int n = failing(s)) throw FileError(n, "X.DAT");
                                   }});
        }
    }
};

// A braced list cannot stand directly in EXPECT_EQ, because the preprocessor splits macro
// arguments at commas that only braces enclose; the parentheses of this call protect them.
std::vector<int> steps(std::initializer_list<int> s) {
    return s;
}

// Old TIME files must go whether their names are in capitals or not, and colgone.dat is replaced,
// not added to. The fake phases write nothing themselves, so news.dat holds just the heading and
// the completion lines.
TEST(Driver, OrdinaryDayWritesStartUpFilesHeadingAndCompletion) {
    TestRun t;
    t.tmp.write("TIME5.DAT", "old");
    t.tmp.write("time77.dat", "old");
    t.tmp.write("colgone.dat", "junk");
    FakePlan f;
    runDay(t.ctx, f.plan);

    EXPECT_EQ(f.ran, steps({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(t.tmp.read("news.dat"), kHeading + kCompletion);
    EXPECT_EQ(t.tmp.read("colgone.dat"), crlf({"10000", "10", "60"}));
    EXPECT_EQ(t.tmp.read("COPILOTX.DAT"), crlf({"100"}));
    EXPECT_FALSE(t.tmp.has("TIME12.DAT"));
    EXPECT_FALSE(t.tmp.has("TIME5.DAT"));
    EXPECT_FALSE(t.tmp.has("time77.dat"));

    const auto& l = t.console.lines;
    // Fatal on purpose: the fixed indexes below would read past the end of a shorter list.
    ASSERT_EQ(l.size(), 11U);
    EXPECT_NE(l[0].find("8.37"), std::string::npos);
    EXPECT_EQ(l[1], "VANTORIA Daily Rollday Program");
    EXPECT_TRUE(l[4].ends_with("  PRESS [ESC] to end program operation."));
    EXPECT_EQ(l[5], "This Program must be run once per day to ensure Vantoria runs properly!");
    EXPECT_EQ(l[6], std::string(74, '-'));
    EXPECT_EQ(l[7], "");
    EXPECT_EQ(l[8], "Computer is playing it's turns, Standby........");
    EXPECT_EQ(l[9], "");
    EXPECT_EQ(l[10], "ROLLDAY.EXE has completed it's daily (nightly) run.");
    EXPECT_EQ(t.console.events.front(), "clear");
    EXPECT_NE(std::find(t.console.events.begin(), t.console.events.end(), "colour 14"),
              t.console.events.end());
    EXPECT_TRUE(t.diag.lines().empty()) << "an ordinary day writes no diagnostics";
}

TEST(Driver, TheDailyPlanRunsFromHeadingToCompletion) {
    TestRun t;
    // An error in the news rollover leaves the heading out, as the trap table shows, so the
    // rollover is given its newsdate.dat. The test supplies no other game file, so only the two
    // ends of the news are compared.
    t.tmp.write("newsdate.dat", crlf({"1"}));
    RunPlan plan = dailyPlan();
    // The comparison is strict, so entries may share a step, but none may stand after a higher
    // one.
    ASSERT_TRUE(
        std::is_sorted(plan.phases.begin(), plan.phases.end(),
                       [](const PhaseEntry& a, const PhaseEntry& b) { return a.step < b.step; }));
    runDay(t.ctx, plan);
    const std::string news = t.tmp.read("news.dat");
    EXPECT_TRUE(news.starts_with(kHeading)) << news;
    EXPECT_TRUE(news.ends_with(kCompletion)) << news;
}

// Where each of `marks` first stands in `lines` (as a part of a line), in
// the order given; -1 for one that is missing.
std::vector<long> firstPlaces(const std::vector<std::string>& lines,
                              const std::vector<std::string>& marks) {
    std::vector<long> at;
    for (const std::string& m : marks) {
        // A mark counts where it is any part of a line, and only its first place is kept, so a
        // later repeat does not disturb the order.
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(m) != l.npos; });
        at.push_back(it == lines.end() ? -1 : static_cast<long>(it - lines.begin()));
    }
    return at;
}

// A whole game in which every phase finds work: every phase's heading comes,
// in the news and on the console, in the daily order.
TEST(Driver, TheDailyPlanRunsEveryPhaseInTheDailyOrder) {
    TestRun t;
    tools::NewGameOptions options;
    // The same date as the one in kHeading, so the game is built for the day on which the run
    // takes place.
    options.today = {2026, 12, 22};
    for (const tools::GameFile& f : tools::buildGame(options))
        if (f.name != "sat.dat") t.tmp.write(f.name, f.content);  // every satellite to launch
    runDay(t.ctx, dailyPlan());

    const std::vector<std::string> news = {
        "*-=< Vantoria Rollday Program Running >=-*",                   // start-up
        "Checking for war in the Universe.",                            // war routine
        "Computer is now setting up to play it's turns",                // computer players
        "Computer has completed playing it's turns......",              //
        "Added a total of",                                             // co-pilots
        "Getting new prices from Galactic Council for",                 // price board
        "group(s) of Bad Guys to the Universe!",                        // pirates
        "Deleting old messages",                                        // message expiry
        "Checking for inactive players. (No play for 30 days)",         // inactive players
        "Robot Transports report 100% efficiency....",                  // robot transports
        "Death Probe 25 X 25 sector Grid Search Complete",              // death probes
        "Checking for old Probe Data files....",                        // stale file sweep
        "Players controlling the 6 Vantoria Universe areas for",        // area control
        "What NIGHTMARE has been spawned this day into The Universe?",  // completion
    };
    // The console has an order of its own: the war check comes before the standby line, although
    // in the news the start-up heading comes first. Some marks also differ from their news
    // counterparts in capitals or dots, and the search is exact.
    const std::vector<std::string> console = {
        "PRESS [ESC] to end program operation.",                       // start-up
        "Checking for war in the Universe.",                           // war routine
        "Computer is playing it's turns, Standby........",             // start-up
        "Launched new Satellite for",                                  // satellite upkeep
        "Computer has completed playing it's turns",                   // computer players
        "Co-Pilots are now colonizing planets please stand by......",  // co-pilots
        "Getting new prices from Galactic Council for",                // price board
        "Now opening Universe Files........",                          // pirates
        "deleting old Messages",                                       // message expiry
        "Checking for inactive players. (no play for 30 Days)",        // inactive players
        "Robot Transports report 100% efficiency........",             // robot transports
        "has launched a Death Probe in Sector",                        // death probes
        "Checking for old Probe data files",                           // stale file sweep
        "Checking to see who's who in the zoo......",                  // area control
        "ROLLDAY.EXE has completed it's daily (nightly) run.",         // completion
    };
    for (const auto& [lines, marks] : {std::pair{test::linesOf(t.tmp.read("news.dat")), news},
                                       std::pair{t.console.lines, console}}) {
        const std::vector<long> at = firstPlaces(lines, marks);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_GE(at[i], 0) << "missing: " << marks[i];
            if (i > 0) {
                // Strictly less, so two neighbouring marks must stand in different lines. A
                // missing mark has place -1, which passes here as the left side; the check for its
                // own index is what reports it.
                EXPECT_LT(at[i - 1], at[i]) << marks[i - 1] << " before " << marks[i];
            }
        }
    }
    EXPECT_EQ(t.console.lines.back(), "ROLLDAY.EXE has completed it's daily (nightly) run.");
}

struct TrapCase {
    const char* name;
    std::vector<std::pair<int, int>> failures;  // (step, error number)
    bool probeFileExists;
    // The steps expected, in order and with the failing one included: 0, 1, 2, 3, 10 and so on
    // means that step 3 failed and the run went on at 10.
    std::vector<int> ran;
    std::vector<std::string> trapLines;  // console lines between "Computer is playing" and the end
    std::string news;                    // after the heading
    // Last and with a default, so only the rows that fail in step 0 need to give it: an error in
    // the news rollover comes before the heading is written.
    bool headingWritten = true;
};

// googletest finds this function by its name and argument type, and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const TrapCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverTrap : public ::testing::TestWithParam<TrapCase> {};

const std::string kNoTransportsNews = crlf({"All Robot Transports are Docked/Non programmed....."});
const std::string kNoProbesNews = crlf({"All Death Probes are in storage/Non programmed....."});
const std::string kProbesDoneNews =
    crlf({"Death Probe 25 X 25 sector Grid Search Complete........"});
// Two spaces stand before the number, and the comparison is exact, so they have to be kept.
const std::string kUnanticipated63 = "Unanticipated ERROR  63 has occurred, Please notify SysOp";

// Plants the row's errors by step, runs one day and compares the steps reached, the news and the
// console after the standby line. dthprobe.dat must be gone at the end of every row, whether or
// not the row created it.
TEST_P(DriverTrap, FollowsTheRowOfTheTable) {
    const TrapCase& c = GetParam();
    TestRun t;
    if (c.probeFileExists) t.tmp.write("dthprobe.dat", "1\r\n");
    FakePlan f(c.failures);
    runDay(t.ctx, f.plan);

    EXPECT_EQ(f.ran, c.ran);
    std::string news = t.tmp.read("news.dat");
    std::string expected = (c.headingWritten ? kHeading : "") + c.news;
    EXPECT_EQ(news, expected);
    EXPECT_FALSE(t.tmp.has("dthprobe.dat"));

    auto& l = t.console.lines;
    std::vector<std::string> tail;
    auto from = std::find(l.begin(), l.end(), "Computer is playing it's turns, Standby........");
    // If the standby line was never printed, the whole console is compared, so a row that fails in
    // start-up still has its lines checked.
    tail.assign(from == l.end() ? l.begin() : from + 1, l.end());
    EXPECT_EQ(tail, c.trapLines);

    // One diagnostic line per trapped error, on stderr only.
    EXPECT_GE(t.diag.lines().size(), c.failures.size());
}

const std::string kDone = "ROLLDAY.EXE has completed it's daily (nightly) run.";
// The console wording ends in seven full stops and the news wording in eight, so the two cannot
// share a constant.
const std::string kProbesDone = "Death Probe 25 X 25 sector Grid Search Complete.......";

// Error 53 in step 8 goes on at 9, and in step 9 at 10, each with its own pair of lines; in the
// earlier steps tried it goes to 10 silently. Error 62 writes the probes-done lines and goes on at
// 10. If dthprobe.dat is missing then, a failure in step 8 or 9 adds the no-probes lines, while an
// earlier one adds nothing. Error 53 in step 11 ends the run, since going back to 10 would lead to
// 11 again. Errors 63 and 70 end it at once, without the completion lines.
INSTANTIATE_TEST_SUITE_P(
    Rows, DriverTrap,
    ::testing::Values(TrapCase{"MissingFileInTransportsGoesToProbes",
                               {{8, 53}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               {"", "No Robot transports have been programmed!", "", kDone},
                               kNoTransportsNews + kCompletion},
                      TrapCase{"MissingFileInProbesGoesToSweep",
                               {{9, 53}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               {"", "No Death Probes are moving about the Universe!", "", kDone},
                               kNoProbesNews + kCompletion},
                      TrapCase{"BothMissingGiveBothPairsOnce",
                               {{8, 53}, {9, 53}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               {"", "No Robot transports have been programmed!", "",
                                "No Death Probes are moving about the Universe!", "", kDone},
                               kNoTransportsNews + kNoProbesNews + kCompletion},
                      TrapCase{"MissingFileEarlySkipsSilentlyToSweep",
                               {{3, 53}},
                               false,
                               {0, 1, 2, 3, 10, 11, 12, 13},
                               {"", kDone},
                               kCompletion},
                      TrapCase{"MissingNewsdateSkipsStartUp",
                               {{0, 53}},
                               false,
                               {0, 10, 11, 12, 13},
                               {"", kDone},
                               kCompletion,
                               false},
                      TrapCase{"PastEndInProbesCompletesThem",
                               {{9, 62}},
                               true,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               {kProbesDone, "", kDone},
                               kProbesDoneNews + kCompletion},
                      TrapCase{"PastEndEarlyDeletesProbeFileUnread",
                               {{4, 62}},
                               true,
                               {0, 1, 2, 3, 4, 10, 11, 12, 13},
                               {kProbesDone, "", kDone},
                               kProbesDoneNews + kCompletion},
                      TrapCase{"PastEndWithoutProbeFileInProbes",
                               {{9, 62}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               {kProbesDone, "", "No Death Probes are moving about the Universe!",
                                "", kDone},
                               kProbesDoneNews + kNoProbesNews + kCompletion},
                      TrapCase{"PastEndWithoutProbeFileEarlyIsSilent",
                               {{2, 62}},
                               false,
                               {0, 1, 2, 10, 11, 12, 13},
                               {kProbesDone, "", kDone},
                               kProbesDoneNews + kCompletion},
                      TrapCase{"PastEndInTransportsDoesNotRepeatProbes",
                               {{8, 62}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13},
                               {kProbesDone, "", "No Death Probes are moving about the Universe!",
                                "", kDone},
                               kProbesDoneNews + kNoProbesNews + kCompletion},
                      TrapCase{"BadRecordNumberEndsTheRun",
                               {{5, 63}},
                               false,
                               {0, 1, 2, 3, 4, 5},
                               {"", kUnanticipated63},
                               ""},
                      TrapCase{"OtherErrorInStartUpEndsTheRun",
                               {{0, 70}},
                               false,
                               {0},
                               {"", "Unanticipated ERROR  70 has occurred, Please notify SysOp"},
                               "",
                               false},
                      TrapCase{"MissingFileAfterSweepEndsInsteadOfLooping",
                               {{11, 53}},
                               false,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                               {"", "Unanticipated ERROR  53 has occurred, Please notify SysOp"},
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Driver, EscapeEndsTheRunBetweenSteps) {
    // Count the checkpoints of a whole day, then stop at each one in turn:
    // every stop ends with the message and without the completion lines.
    long total = 0;
    {
        // Never stops the run but counts how often it asks: the comma operator adds one and then
        // yields false. TestRun is given its address, so it is declared first and destroyed last.
        struct CountingStop : Stop {
            long* n;
            explicit CountingStop(long* c) : n(c) {}
            bool pending() override { return ++*n, false; }
        } counting(&total);
        TestRun t(&counting);
        FakePlan f;
        runDay(t.ctx, f.plan);
    }
    // With a count of zero the loop below would run no case at all and the test would pass without
    // checking anything.
    ASSERT_GT(total, 10);
    // Counted from zero: 0 stops at the first checkpoint and total - 1 at the last. A stop at
    // total would never be reached, and the day would complete.
    for (long at = 0; at < total; ++at) {
        ManualStop stop(at);
        TestRun t(&stop);
        FakePlan f;
        runDay(t.ctx, f.plan);
        ASSERT_FALSE(t.console.lines.empty());
        EXPECT_EQ(t.console.lines.back(),
                  "[ESC] Key detected.....Closing files and ending program operation.")
            << "stop at checkpoint " << at;
        const auto& e = t.console.events;
        ASSERT_GE(e.size(), 3U);
        EXPECT_EQ(e[e.size() - 3], "clear");
        EXPECT_EQ(e.back(), "reset") << "the terminal is left as found";
        // This holds for the last checkpoint too, so the run does not ask again once step 13 has
        // been done.
        EXPECT_TRUE(std::find(f.ran.begin(), f.ran.end(), 13) == f.ran.end());
        bool completed = std::find(f.ran.begin(), f.ran.end(), 12) != f.ran.end();
        bool completionNews = t.tmp.read("news.dat").find("Complete >=-*") != std::string::npos;
        // An implication: completion text in the news requires that step 12 ran. The reverse is
        // not demanded, since a stop can fall inside that step before its lines are written.
        EXPECT_TRUE(completed || !completionNews);
    }
}

TEST(Driver, EscapeDuringAPhaseKeepsWhatItWrote) {
    ManualStop stop;
    TestRun t(&stop);
    RunPlan plan;
    plan.phases = {{1, "writer", 0,
                    [&stop](RunContext& c) {
                        c.news.append("first");
                        // The request takes effect within this same phase: "second" must not reach
                        // the news. "first" stays, because runDay by itself takes nothing back;
                        // the undoing that a stopped night reports is seen with runMain.
                        stop.request();
                        c.news.append("second");
                    }},
                   {12, "completion lines", 2, completionLines}};
    runDay(t.ctx, plan);
    EXPECT_EQ(t.tmp.read("news.dat"), kHeading + crlf({"first"}));
}

TEST(Driver, EveryEndResetsTheTerminalOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> failures;
        long stopAfter;  // -1: never
    };
    // The Escape test counts more than ten checkpoints for a plan without failures, so a stop
    // after 6 surely falls inside the day. The other rows use -1 and reach their end without a
    // stop.
    const Case cases[] = {
        {"ordinary end", {}, -1},
        {"unanticipated error", {{5, 63}}, -1},
        {"error in the news rollover", {{0, 53}}, -1},
        {"escape", {}, 6},
    };
    for (const Case& c : cases) {
        ManualStop stop(c.stopAfter);
        TestRun t(&stop);
        FakePlan f(c.failures);
        runDay(t.ctx, f.plan);
        const auto& e = t.console.events;
        ASSERT_FALSE(e.empty()) << c.name;
        EXPECT_EQ(e.back(), "reset") << c.name;
        // Being last is not enough: an ending that resets on its own path and again in a common
        // one would still pass the check above.
        EXPECT_EQ(std::count(e.begin(), e.end(), "reset"), 1) << c.name;
    }
}

// A leftover is a regular file named with a dot, some name, ".rollday-new." and six letters or
// digits. Each entry in kept fails some part of that, and the directory and the symbolic link made
// below have the right name but are the wrong kind of file.
TEST(Driver, StartRemovesOnlyTheLeftoversOfAKilledRewrite) {
    TestRun t;
    const std::vector<std::string> leftovers = {
        ".colgone.dat.rollday-new.Ab12Cd", ".news.dat.rollday-new.XXXXXX", ".a.rollday-new.zzzzzz"};
    const std::vector<std::string> kept = {
        ".notes",
        ".config.backup",        // the shape of a temporary name, but not the run's
        ".colgone.dat.Ab12Cd",   // no marker
        ".x.rollday-new.12345",  // five characters are not mkstemp's six
        "a.dat.rollday-new.ABCDEF",
        ".a.dat.rollday-new.AB-12C",
        ".rollday-new.ABCDEF",  // no name before the marker
        ".b.dat.rollday-new.ABCDEF.old",
        "player.dat"};
    for (const std::string& n : leftovers) t.tmp.write(n, "half");
    for (const std::string& n : kept) t.tmp.write(n, "mine");
    std::filesystem::create_directory(t.tmp / ".dir.rollday-new.ABCDEF");
    std::filesystem::create_symlink("player.dat", t.tmp / ".link.rollday-new.ABCDEF");
    // An append's private directory, cut off while it held the second name
    // of col.dat, or before it held any; one holding anything else stays.
    t.tmp.write("col.dat", "records");
    std::filesystem::create_directory(t.tmp / ".col.dat.rollday-own.Ab12Cd");
    // This raises the link count of col.dat to 2. The clean-up may take away only the name f: the
    // records must stay readable under col.dat, whose count is then back at 1.
    std::filesystem::create_hard_link(t.tmp / "col.dat", t.tmp / ".col.dat.rollday-own.Ab12Cd/f");
    std::filesystem::create_directory(t.tmp / ".pro.dat.rollday-own.xY34zW");
    std::filesystem::create_directory(t.tmp / ".sat.dat.rollday-own.ABCDEF");
    t.tmp.write(".sat.dat.rollday-own.ABCDEF/notes", "mine");
    std::filesystem::create_directory(t.tmp / ".own.rollday-own.ABCDEF");
    // The target is resolved from the directory that holds the link, so it leads to the player.dat
    // written above. A symbolic link named f is not a second name of a data file, so it and its
    // directory stay.
    std::filesystem::create_symlink("../player.dat", t.tmp / ".own.rollday-own.ABCDEF/f");
    FakePlan f;
    runMain(t.ctx, f.plan);

    for (const std::string& n : leftovers) EXPECT_FALSE(t.tmp.has(n)) << n;
    for (const std::string& n : kept) EXPECT_EQ(t.tmp.read(n), "mine") << n;
    EXPECT_TRUE(std::filesystem::is_directory(t.tmp / ".dir.rollday-new.ABCDEF"));
    EXPECT_TRUE(std::filesystem::is_symlink(t.tmp / ".link.rollday-new.ABCDEF"));
    EXPECT_FALSE(t.tmp.has(".col.dat.rollday-own.Ab12Cd"));
    EXPECT_FALSE(t.tmp.has(".pro.dat.rollday-own.xY34zW"));
    EXPECT_EQ(t.tmp.read("col.dat"), "records");
    EXPECT_EQ(std::filesystem::hard_link_count(t.tmp / "col.dat"), 1U);
    EXPECT_EQ(t.tmp.read(".sat.dat.rollday-own.ABCDEF/notes"), "mine");
    EXPECT_TRUE(std::filesystem::is_symlink(t.tmp / ".own.rollday-own.ABCDEF/f"));
    // Three files and two private directories are removed, so with the summary there are 3 + 2 + 1
    // = 6 lines. A line about anything that was kept would break the count.
    EXPECT_EQ(t.diag.lines().size(), leftovers.size() + 2 + 1)
        << "each removal is told on stderr, then the night's summary";
    // 14 is the news rollover, noted as step 0, plus phases 1 to 13.
    EXPECT_EQ(f.ran.size(), 14U);
}

TEST(Driver, SecondRunWhileLockedTouchesNothing) {
    TestRun t;
    int fd = ::open((t.tmp / "ROLLDAY.LOCK").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file description, so this one conflicts with the run's own
    // opening of the file even inside one process, and can stand in for another run.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    FakePlan f;
    // Being locked out is no failure: the status is 0, with one line on the console and one
    // diagnostic.
    EXPECT_EQ(runMain(t.ctx, f.plan), 0);
    ::close(fd);

    EXPECT_TRUE(f.ran.empty());
    EXPECT_FALSE(t.tmp.has("news.dat"));
    EXPECT_FALSE(t.tmp.has("colgone.dat"));
    EXPECT_FALSE(t.tmp.has("rollday.lock")) << "the existing spelling is the lock";
    ASSERT_EQ(t.console.lines.size(), 1U);
    EXPECT_NE(t.console.lines[0].find("already running"), std::string::npos);
    EXPECT_EQ(t.diag.lines().size(), 1U);

    // Once the other run has gone, the next one runs and keeps the lock file.
    FakePlan again;
    EXPECT_EQ(runMain(t.ctx, again.plan), 0);
    EXPECT_EQ(again.ran.size(), 14U);
    EXPECT_TRUE(t.tmp.has("ROLLDAY.LOCK"));
}

// Every night ends with one summary line; ROLLDAY_EXIT_STATUS=1 (`reported`)
// turns the way it ended into the exit status, and a directory without a
// game into 2 with nothing touched. Without it every status is 0.
TEST(Driver, TheNightsEndIsItsSummaryLineAndItsOptInExitStatus) {
    struct Case {
        const char* name;
        bool game;                                  // player.dat present
        std::vector<std::pair<int, int>> failures;  // step, error number
        int stopAtStep;                             // a stop requested in this step; 0: none
        // 0 for a complete night, 1 for one ended by an error, 2 for no game and 3 for a stop.
        int status;                                 // with the opt-in
        // The phase named in it is the name from the plan, so every failing FakePlan phase appears
        // as "fake", while step 0 appears as "news rollover".
        std::string summary;                        // after "rollday: DIR: "
    };
    const Case cases[] = {
        {"complete", true, {}, 0, 0, "night complete"},
        {"complete through the trap's recovery",
         true,
         {{1, 53}, {8, 53}, {9, 53}},
         0,
         0,
         "night complete"},
        {"unanticipated error",
         true,
         {{3, 70}},
         0,
         1,
         "night ended early by error 70 in fake; undone, every file as before the night"},
        {"error in the news rollover",
         true,
         {{0, 63}},
         0,
         1,
         "night ended early by error 63 in news rollover; undone, every file as before the night"},
        {"stopped",
         true,
         {},
         5,
         3,
         "night stopped by Escape or a signal in fake; undone, every file as before the night"},
        {"not a game",
         false,
         {},
         0,
         2,
         "no night: no game here (no player.dat and no UNIVERSE.DAT); nothing was touched"},
    };
    for (bool reported : {true, false}) {
        for (const Case& c : cases) {
            ManualStop stop;
            TestRun t(&stop);
            // An empty player.dat is enough for the directory to count as a game; only its
            // presence matters here.
            if (c.game) t.tmp.write("player.dat", "");
            FakePlan f(c.failures);
            // phases begins at step 1, so step 5 is at index 4. The replacement asks for the stop
            // and returns normally, without noting its step, and the summary must still name that
            // phase.
            if (c.stopAtStep != 0)
                f.plan.phases[c.stopAtStep - 1].run = [&stop](RunContext&) { stop.request(); };
            const int status = runMain(t.ctx, f.plan, reported);
            if (!reported && !c.game) {
                // Without the opt-in an empty directory runs its night as ever.
                EXPECT_EQ(status, 0) << c.name;
                continue;
            }
            EXPECT_EQ(status, reported ? c.status : 0) << c.name << " reported " << reported;
            ASSERT_FALSE(t.diag.lines().empty()) << c.name;
            EXPECT_EQ(t.diag.lines().back(),
                      "rollday: " + t.tmp.path().lexically_normal().string() + ": " + c.summary)
                << c.name;
            // Searches all the diagnostics for both forms of the summary, so a second one earlier
            // in the list fails the test even when the last line is right.
            const auto night = std::count_if(t.diag.lines().begin(), t.diag.lines().end(),
                                             [&](const std::string& l) {
                                                 return l.find(": night ") != std::string::npos ||
                                                        l.find(": no night") != std::string::npos;
                                             });
            EXPECT_EQ(night, 1) << c.name;
            if (!c.game) {
                EXPECT_TRUE(f.ran.empty()) << c.name;
                // Empty means that not even the lock file was left behind.
                EXPECT_TRUE(std::filesystem::is_empty(t.tmp.path())) << "nothing was touched";
            }
        }
    }
}

}  // namespace
}  // namespace rollday
