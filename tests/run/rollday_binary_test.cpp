// The built program, run as the scheduler runs it: no terminal, no arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/gamedir.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::TempDir;

// status is the exit code, or -1 when a signal ended the program; out and err are all it wrote to
// stdout and stderr.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the program in `d` with `args`; `closeStdout` starts it as
// `rollday >&-` does.
Outcome runIn(const TempDir& d, std::vector<std::string> args = {}, bool closeStdout = false,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // execv wants an array of writable char pointers closed by a null one. The pointers lead into
    // name and args, so neither may change once its data() is taken; args comes by value to be
    // writable.
    std::vector<char*> argv;
    std::string name = "rollday";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The change of directory, the redirections and the environment belong to the child alone; the
    // test process keeps its own.
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit skips the exit handlers and the buffered output that the child copied from the
        // test process, which would otherwise run or appear a second time. 120 here and 121 after
        // a failed execv are statuses that no test expects of the program.
        if (::chdir(d.path().c_str()) != 0) _exit(120);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Descriptors 0, 1 and 2 hold their own copies by now, so the program does not inherit
        // these as spare ones.
        for (int fd : {in, out, err}) ::close(fd);
        // Comes after the redirection, so that descriptor 1 is really free when the program
        // starts. A newly opened file gets the lowest free number, so one of the program's own
        // files could become its stdout.
        if (closeStdout) ::close(1);
        ::unsetenv("ROLLDAY_EXIT_STATUS");
        // Comes after the unsetenv: a ROLLDAY_EXIT_STATUS from the caller's environment is
        // dropped, while one given by the test counts. The alarm set next outlives execv, so by
        // default a program that hangs is killed after 60 seconds and gives status -1.
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::alarm(60);
        ::execv(ROLLDAY_BIN, argv.data());
        _exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The output is read only after waitpid, when the program has written all it will.
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, d.read(".stdout"), d.read(".stderr")};
    // Both files go before the test looks at the directory, so that entries() does not list them.
    // The child creates them before execv, as the user running the test, so they would also upset
    // a check of who owns each file.
    std::filesystem::remove(d / ".stdout");
    std::filesystem::remove(d / ".stderr");
    return o;
}

TEST(RollDayBinary, RunsADayWithPlainOutputAndExitsZero) {
    TempDir d;
    d.write("newsdate.dat", "1\r\n");
    d.write("GRID.DAT", "Grid\r\n42\r\n");
    d.write("COPILOT.DAT", "START\r\n");
    Outcome o = runIn(d);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << "no escape bytes without a terminal";
    EXPECT_NE(o.out.find("VANTORIA Daily Rollday Program\n"), std::string::npos);
    EXPECT_NE(o.out.find("\nComputer is playing it's turns, Standby........\n"), std::string::npos);
    EXPECT_TRUE(o.out.ends_with("\n\nROLLDAY.EXE has completed it's daily (nightly) run.\n"))
        << o.out;
    std::string news = d.read("news.dat");
    // regex_match has to cover the whole of news.dat, so nothing may stand before the first row of
    // = or after the last. The group in the middle takes whatever lines the night adds, as long as
    // each ends in CR LF.
    std::regex heading(
        "={56}\r\n\\*-=< Vantoria Rollday Program Running >=-\\* "
        "\\d\\d-\\d\\d-\\d{4}/\\d\\d:\\d\\d:\\d\\d\r\n"
        "A New Day Dawns In The Universe!\r\nOld news has been added to old news file.\r\n"
        "(?:[^\r\n]*\r\n)*"
        "What NIGHTMARE has been spawned this day into The Universe\\?\r\n"
        "\\*-=< Vantoria Rollday program Complete >=-\\*\r\n={58}\r\n");
    EXPECT_TRUE(std::regex_match(news, heading)) << news;
    // This file is not among those written above, so the run itself has to make it.
    EXPECT_EQ(d.read("colgone.dat"), "10000\r\n10\r\n60\r\n");
}

TEST(RollDayBinary, AHeldLockEndsTheRunAtOnce) {
    TempDir d;
    int fd = ::open((d / "rollday.lock").c_str(), O_RDWR | O_CREAT, 0666);
    // flock ties the lock to this open file, not to the process, so another open of rollday.lock
    // finds it taken. It has to stay open until the run is over.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Outcome o = runIn(d);
    ::close(fd);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("already running"), std::string::npos);
    EXPECT_NE(o.err.find("rollday.lock"), std::string::npos);
    EXPECT_NE(o.err.find("rollday: " + d.path().string() + ": "), std::string::npos)
        << "the directory by its absolute path: " << o.err;
    // Without news.dat, the run ended before it wrote any news.
    EXPECT_FALSE(d.has("news.dat"));
}

TEST(RollDayBinary, ClosedStandardStreamsNeverCarryTheConsoleIntoAFile) {
    TempDir d;
    d.write("newsdate.dat", "1\r\n");
    Outcome o = runIn(d, {}, true);
    EXPECT_EQ(o.status, 0);
    // A lock file that got descriptor 1 would fill with console text, so it has to stay empty. The
    // loop below looks for a piece of that text in every file left in the directory.
    EXPECT_EQ(d.read("rollday.lock"), "");
    EXPECT_NE(d.read("news.dat").find("A New Day Dawns"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        EXPECT_EQ(d.read(e.path().filename().string()).find("PRESS [ESC]"), std::string::npos)
            << e.path();
}

std::vector<std::string> entries(const TempDir& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order; once sorted, two listings can be compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing on the command line starts a night by mistake: help and version
// print and end; an option rollday does not know ends with the usage on
// stderr and status 2; only other words are passed by, as before.
TEST(RollDayBinary, OptionsNeverStartANightButOtherArgumentsAreIgnored) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // what each starts with
    };
    const std::string unknown = "rollday: unknown option ";
    // An option is found behind other words too, as extra --help shows. The first option decides:
    // -x --help ends with status 2 and not with the help. A bare - or -- counts as an unknown
    // option.
    const Case cases[] = {
        {{"--version"}, 0, "ROLLDAY 8.37\n", ""},
        {{"--help"}, 0, "Usage: rollday", ""},
        {{"-h"}, 0, "Usage: rollday", ""},
        {{"extra", "--help"}, 0, "Usage: rollday", ""},
        {{"--dry-run"}, 2, "", unknown + "--dry-run; no night was run\nUsage: rollday"},
        {{"now", "-x"}, 2, "", unknown + "-x; no night was run\nUsage: rollday"},
        {{"-"}, 2, "", unknown + "-; no night was run\nUsage: rollday"},
        {{"--"}, 2, "", unknown + "--; no night was run\nUsage: rollday"},
        {{"-x", "--help"}, 2, "", unknown + "-x; no night was run\nUsage: rollday"},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.write("newsdate.dat", "1\r\n");
        Outcome o = runIn(d, c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0];
        EXPECT_TRUE(o.out.starts_with(c.out)) << o.out;
        EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
        if (c.status == 2) {
            // The prefix check above would also pass on longer output, so an empty stdout is asked
            // for here.
            EXPECT_EQ(o.out, "");
            EXPECT_NE(o.err.find("gamedir preview"), std::string::npos)
                << "the usage names the dry run";
        } else {
            EXPECT_EQ(o.err, "");
        }
        // Neither a lock file nor news may be left behind, whether the option was known or not.
        EXPECT_EQ(entries(d), std::vector<std::string>{"newsdate.dat"}) << c.args[0];
    }

    // Words without a dash are named in one line on stderr, and the night still runs.
    TempDir d;
    d.write("newsdate.dat", "1\r\n");
    Outcome o = runIn(d, {"now", "later"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.starts_with(
        "rollday: ignoring the arguments now later: rollday takes none (see rollday --help)\n"))
        << o.err;
    EXPECT_TRUE(d.has("news.dat")) << "the day runs as before";
}

void newGame(const TempDir& d);  // below

// The search starts again from the front after each replacement, so two CRs before an LF both go:
// CR CR LF becomes CR LF and then LF. Each step drops one character, so the loop ends.
std::string lfOnly(std::string text) {
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
    return text;
}

// Opens the game anew on each call, so a value asked for after the night does not come through a
// handle opened before it.
Sector sectorIn(const TempDir& d, long s) {
    GameDir dir(d.path());
    RecordFile universe = openUniverse(dir);
    return readSector(universe, s);
}

// The sectors of the computer players' satellites (records 1 to 5 of player.dat).
std::vector<long> computerSatelliteSectors(const TempDir& d) {
    GameDir dir(d.path());
    RecordFile sats = dir.openRecord(kSatFile, kSatSize);
    std::vector<long> out;
    // Records are numbered from 1, so count() is itself the last valid number.
    for (long n = 1; n <= sats.count(); ++n) {
        const Satellite sat = sats.get<Satellite>(n);
        // Blanks at the end and the case of the letters do not hide a match. A sector with two
        // such satellites is listed twice, which only makes the callers check it twice.
        const std::string owner = upper(trimRight(sat.owner()));
        for (std::string_view name : {"NIGHT STALKER", "DUKE GROUNDWALKER"})
            if (owner == name) out.push_back(sat.sector());
    }
    return out;
}

// Moves on by one character after each hit, so overlapping ones count too: aa is found twice in
// aaa.
std::size_t countOf(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The game's part of ROBOTS.DAT, however it ends, never costs the computer
// players their deliveries; the game's entry cut short is not delivered.
TEST(RollDayBinary, GameDefectsInRobotsDatCostTheComputerPlayersNothing) {
    struct Case {
        std::string name;
        std::string tail;  // after the game's own entries
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"an extra CR LF", "\r\n", ""},
        {"an entry cut after 3 items", "X\r\nsector.death\r\n7\r\n", "holds only 3 of its 5 items"},
        {"an entry cut after 4 items", "X\r\nsector.death\r\n7\r\n10\r\n",
         "holds only 4 of its 5 items"},
        {"cut after 4, no line end", "X\r\nsector.death\r\n7\r\n10", "holds only 4 of its 5 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        newGame(d);
        d.write("ROBOTS.DAT", d.read("ROBOTS.DAT") + c.tail);
        // Noted before the night, so that the deliveries are looked for where the satellites stood
        // when it began.
        const std::vector<long> depots = computerSatelliteSectors(d);
        // With no sectors, the loop over depots below would pass without checking anything.
        ASSERT_FALSE(depots.empty());
        // The cut entries end in 7 or in 7 and 10. Sector 10 has to hold this same value after the
        // night, which shows that the incomplete entry had no effect there.
        const int death = sectorIn(d, 10).death();

        Outcome o = runIn(d);

        EXPECT_EQ(o.status, 0);
        for (long s : depots) EXPECT_GE(sectorIn(d, s).fighters(), 25000) << "sector " << s;
        EXPECT_EQ(sectorIn(d, 10).death(), death);
        // The file is used up even when its last entry was incomplete, so the next night does not
        // meet the remainder again.
        EXPECT_FALSE(d.has("ROBOTS.DAT"));
        EXPECT_NE(o.out.find("Robot Transports report 100% efficiency"), std::string::npos);
        // A cut entry is reported once and not once per missing item; the extra line end is not
        // reported at all.
        EXPECT_EQ(countOf(o.err, "ROBOTS.DAT"), c.diagnostic.empty() ? 0u : 1u) << o.err;
        if (!c.diagnostic.empty()) {
            EXPECT_NE(o.err.find(c.diagnostic), std::string::npos) << o.err;
        }
    }
}

// LF-only lines, an empty line or blanks at the end of a file of items are
// its end: no error 62, every file read as far as it goes.
TEST(RollDayBinary, LineEndsAndBlanksAtTheEndOfAFileAreItsEnd) {
    struct Case {
        std::string name;
        // A plain function pointer, so the lambdas below must not capture anything.
        std::string (*edit)(std::string);
    };
    const std::vector<Case> cases = {
        {"LF only and an empty line", [](std::string t) { return lfOnly(t) + "\n"; }},
        {"trailing blanks", [](std::string t) { return t + "   "; }},
        {"blank lines", [](std::string t) { return t + "\r\n  \r\n\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        newGame(d);
        for (std::string_view f : {"ROBOTS.DAT", "war.dat", "DTHPROBE.DAT", "GRID.DAT"})
            d.write(f, c.edit(d.read(f)));
        // Read after the edit, so that a difference after the run is the night's doing and not the
        // edit's.
        const std::string war = d.read("war.dat");
        const std::vector<long> depots = computerSatelliteSectors(d);

        Outcome o = runIn(d);

        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.find("The Universe is at peace."), std::string::npos) << o.out;
        EXPECT_NE(d.read("war.dat"), war) << "the war moved on";
        EXPECT_NE(o.out.find("Robot Transports report 100% efficiency"), std::string::npos);
        for (long s : depots) EXPECT_GE(sectorIn(d, s).fighters(), 25000) << "sector " << s;
        EXPECT_NE(o.out.find("has launched a Death Probe in Sector"), std::string::npos);
        EXPECT_NE(o.out.find("Death Probe 25 X 25 sector Grid Search Complete"), std::string::npos);
        EXPECT_FALSE(d.has("ROBOTS.DAT"));
        EXPECT_FALSE(d.has("DTHPROBE.DAT"));
        EXPECT_EQ(o.out.find("ERROR"), std::string::npos) << o.out;
        // The blank before 62 keeps digits in the temporary directory's name, such as
        // rollday-62..., from counting as the error number.
        EXPECT_EQ(o.err.find(" 62"), std::string::npos) << o.err;
        EXPECT_NE(o.out.find("ROLLDAY.EXE has completed it's daily (nightly) run."),
                  std::string::npos);
    }
}

TEST(RollDayBinary, ALockThatCannotBeTakenEndsWithTheErrorLine) {
    TempDir d;
    // Opening a directory for writing fails even for root, whom file permissions would not stop.
    std::filesystem::create_directory(d / "rollday.lock");
    Outcome o = runIn(d);
    EXPECT_EQ(o.status, 0);
    // Compared as a whole, so the run may print nothing besides the error line.
    EXPECT_EQ(o.out, "\nUnanticipated ERROR  75 has occurred, Please notify SysOp\n");
    EXPECT_NE(o.err.find("rollday.lock"), std::string::npos);
    EXPECT_FALSE(d.has("news.dat"));
}

// The last line of stderr: the night's summary.
std::string lastLine(const std::string& err) {
    std::string s = err;
    if (s.ends_with('\n')) s.pop_back();
    // With a single line rfind gives npos, and npos + 1 wraps round to 0, so the whole text is
    // returned.
    return s.substr(s.rfind('\n') + 1);
}

// A fresh game, made by gamedir into the empty `d`.
void newGame(const TempDir& d) {
    // The fixed seed asks for the same game each time. The quotes keep the shell from splitting a
    // path that has blanks.
    const std::string cmd =
        std::string(GAMEDIR_BIN) + " new '" + d.path().string() + "' --seed 7 >/dev/null";
    // A failed ASSERT leaves only newGame, which has to return void for it; the calling test goes
    // on.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(d.has("player.dat"));
}

// ROLLDAY_EXIT_STATUS=1: 0 for a complete night, 1 after the unanticipated
// error row, 2 for a directory that holds no game, which stays untouched.
// Without it each is 0. Every night's stderr ends with its summary line.
TEST(RollDayBinary, ExitStatusesOnlyWhenAskedFor) {
    const std::string dir = "rollday: ";
    for (const char* opt : {"1", ""}) {
        const bool on = std::string(opt) == "1";
        // Both rounds run the same situations, so a difference in status can come only from the
        // value of this variable.
        const std::vector<std::pair<std::string, std::string>> env = {{"ROLLDAY_EXIT_STATUS", opt}};
        {
            TempDir d;
            newGame(d);
            Outcome o = runIn(d, {}, false, env);
            EXPECT_EQ(o.status, 0) << opt;
            EXPECT_EQ(lastLine(o.err), dir + d.path().string() + ": night complete") << o.err;
        }
        {
            TempDir d;
            newGame(d);
            // A directory where the start-up rewrites colgone.dat: error 75.
            std::filesystem::remove(d / "colgone.dat");
            std::filesystem::create_directory(d / "colgone.dat");
            Outcome o = runIn(d, {}, false, env);
            EXPECT_EQ(o.status, on ? 1 : 0) << opt;
            EXPECT_NE(o.out.find("Unanticipated ERROR  75"), std::string::npos);
            // The summary names the error number, the stage it struck in and what became of the
            // files, so it is compared in full.
            EXPECT_EQ(lastLine(o.err), dir + d.path().string() +
                                           ": night ended early by error 75 in start-up; undone, "
                                           "every file as before the night")
                << o.err;
        }
        {
            TempDir d;
            Outcome o = runIn(d, {}, false, env);
            EXPECT_EQ(o.status, on ? 2 : 0) << opt;
            // The messages and the untouched directory are asked for only with the option on;
            // otherwise this case checks the status alone.
            if (on) {
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, dir + d.path().string() +
                                     ": no night: no game here (no player.dat and no "
                                     "UNIVERSE.DAT); nothing was touched\n");
                // Not even rollday.lock may be there, so the check for a game has to come before
                // anything is created.
                EXPECT_TRUE(entries(d).empty());
            }
        }
    }
}

// Owned by `uid`:`gid`, everything in `d` and `d` itself.
void giveAway(const TempDir& d, uid_t uid, gid_t gid, mode_t dirMode) {
    // lchown changes a symbolic link itself and not what it points to. Only this level is covered:
    // files inside a subdirectory keep their owner.
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(d.path().c_str(), uid, gid), 0);
    // TempDir gives rights to the owner alone; dirMode replaces them with those the case needs.
    ASSERT_EQ(::chmod(d.path().c_str(), dirMode), 0);
}

// Started by root in a game of another account, the night is that
// account's: every file it creates or replaces stays the account's, so the
// nightly service can run the next night. No account: nothing is touched.
TEST(RollDayBinary, AsRootTheNightRunsAsTheGamesOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The entry lies in static storage that a later getpwuid may overwrite, so nobody must not be
    // used after that call in the last block.
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    {
        TempDir d;
        newGame(d);
        giveAway(d, nobody->pw_uid, nobody->pw_gid, 0755);
        Outcome o = runIn(d);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(
            o.err.starts_with("rollday: started as root in a game of nobody: running as "
                              "nobody (uid " +
                              std::to_string(nobody->pw_uid) + ", gid " +
                              std::to_string(nobody->pw_gid) + "), not as root\n"))
            << o.err;
        // Checked before the loop, so that the ownership test surely covers these files.
        EXPECT_TRUE(d.has("rollday.lock") && d.has("news.dat") && d.has("WHOSHERE.DAT"));
        for (const auto& e : std::filesystem::directory_iterator(d.path())) {
            struct stat st {};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, nobody->pw_uid) << e.path();
        }
    }
    {
        // A setgid directory: the run works as the directory's group.
        TempDir d;
        newGame(d);
        const gid_t group = 4000001;
        // In 02770 the leading 2 is the setgid bit, and 770 gives owner and group full rights and
        // others none. The group is a bare number different from the account's own, so the gid in
        // the message shows which of the two was taken.
        giveAway(d, nobody->pw_uid, group, 02770);
        Outcome o = runIn(d);
        EXPECT_NE(o.err.find("(uid " + std::to_string(nobody->pw_uid) + ", gid " +
                             std::to_string(group) + ")"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(lastLine(o.err), "rollday: " + d.path().string() + ": night complete");
    }
    {
        const uid_t stranger = 4000002;
        // The case needs a uid without an account. The skip ends the test here, after the blocks
        // above have already run.
        if (::getpwuid(stranger) != nullptr)
            GTEST_SKIP() << "uid " << stranger << " has an account";
        TempDir d;
        newGame(d);
        giveAway(d, stranger, stranger, 0755);
        // Listed after newGame and giveAway, so that only the run itself could add or remove a
        // name.
        const std::vector<std::string> before = entries(d);
        Outcome o = runIn(d, {}, false, {{"ROLLDAY_EXIT_STATUS", "1"}});
        // The status is 1 here and not 2, since the directory does hold a game and only its owner
        // is unknown.
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "rollday: " + d.path().string() +
                             ": no night: started as root, and no account has uid 4000002, the "
                             "owner of this directory; nothing was touched\n");
        EXPECT_EQ(entries(d), before);
    }
}

}  // namespace
}  // namespace rollday
