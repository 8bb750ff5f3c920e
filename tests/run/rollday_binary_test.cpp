// The built program, run as the scheduler runs it: no terminal, no arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::TempDir;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the program in `d` with `args`; `closeStdout` starts it as
// `rollday >&-` does.
Outcome runIn(const TempDir& d, std::vector<std::string> args = {}, bool closeStdout = false) {
    std::vector<char*> argv;
    std::string name = "rollday";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.path().c_str()) != 0) _exit(120);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int fd : {in, out, err}) ::close(fd);
        if (closeStdout) ::close(1);
        ::alarm(60);
        ::execv(ROLLDAY_BIN, argv.data());
        _exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, d.read(".stdout"), d.read(".stderr")};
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
    std::regex heading(
        "={56}\r\n\\*-=< Vantoria Rollday Program Running >=-\\* "
        "\\d\\d-\\d\\d-\\d{4}/\\d\\d:\\d\\d:\\d\\d\r\n"
        "A New Day Dawns In The Universe!\r\nOld news has been added to old news file.\r\n"
        "(?:[^\r\n]*\r\n)*"
        "What NIGHTMARE has been spawned this day into The Universe\\?\r\n"
        "\\*-=< Vantoria Rollday program Complete >=-\\*\r\n={58}\r\n");
    EXPECT_TRUE(std::regex_match(news, heading)) << news;
    EXPECT_EQ(d.read("colgone.dat"), "10000\r\n10\r\n60\r\n");
}

TEST(RollDayBinary, AHeldLockEndsTheRunAtOnce) {
    TempDir d;
    int fd = ::open((d / "rollday.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Outcome o = runIn(d);
    ::close(fd);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("already running"), std::string::npos);
    EXPECT_NE(o.err.find("rollday.lock"), std::string::npos);
    EXPECT_NE(o.err.find("rollday: " + d.path().string() + ": "), std::string::npos)
        << "the directory by its absolute path: " << o.err;
    EXPECT_FALSE(d.has("news.dat"));
}

TEST(RollDayBinary, ClosedStandardStreamsNeverCarryTheConsoleIntoAFile) {
    TempDir d;
    d.write("newsdate.dat", "1\r\n");
    Outcome o = runIn(d, {}, true);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(d.read("rollday.lock"), "");
    EXPECT_NE(d.read("news.dat").find("A New Day Dawns"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        EXPECT_EQ(d.read(e.path().filename().string()).find("PRESS [ESC]"), std::string::npos)
            << e.path();
}

TEST(RollDayBinary, HelpAndVersionTouchNoFileAndOtherArgumentsAreIgnored) {
    const auto entries = [](const TempDir& d) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(d.path()))
            names.push_back(e.path().filename().string());
        return names;
    };
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--version"}, "ROLLDAY 8.37\n"},
        {{"--help"}, "Usage: rollday"},
        {{"extra", "--help"}, "Usage: rollday"},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.write("newsdate.dat", "1\r\n");
        Outcome o = runIn(d, c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(o.out.starts_with(c.out)) << o.out;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(entries(d), std::vector<std::string>{"newsdate.dat"}) << c.out;
    }

    TempDir d;
    d.write("newsdate.dat", "1\r\n");
    Outcome o = runIn(d, {"now", "-x"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.starts_with(
        "rollday: ignoring the arguments now -x: rollday takes none (see rollday --help)\n"))
        << o.err;
    EXPECT_TRUE(d.has("news.dat")) << "the day runs as before";
}

TEST(RollDayBinary, ALockThatCannotBeTakenEndsWithTheErrorLine) {
    TempDir d;
    std::filesystem::create_directory(d / "rollday.lock");
    Outcome o = runIn(d);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\nUnanticipated ERROR  75 has occurred, Please notify SysOp\n");
    EXPECT_NE(o.err.find("rollday.lock"), std::string::npos);
    EXPECT_FALSE(d.has("news.dat"));
}

}  // namespace
}  // namespace rollday
