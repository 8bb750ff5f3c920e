#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "run/driver.hpp"
#include "run/identity.hpp"
#include "run/keyboard.hpp"
#include "run/startup.hpp"

int main(int argc, char** argv) {
    using namespace rollday;
    reopenClosedStandardStreams();
    if (auto status = readCommandLine(argc, argv, stdout, stderr)) return *status;
    const bool reported = wantExitStatus(std::getenv("ROLLDAY_EXIT_STATUS"));
    if (const IdentityChange who = becomeGameOwner(); !who.message.empty()) {
        std::fprintf(stderr, "%s\n", who.message.c_str());
        std::fflush(stderr);
        if (!who.ok) return reported ? exit_status::kError : 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    TerminalStop stop(STDIN_FILENO);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1 && inForeground(STDOUT_FILENO);
    const char* term = std::getenv("TERM");
    StreamConsole console(stdout, wantAnsi(terminal, term), terminal,
                          wantColour(std::getenv("NO_COLOR")), STDOUT_FILENO);
    SystemClock clock;
    SeededRandom random(freshSeed());
    GameDir dir(".", &stop);
    NewsLog news(dir);
    Diagnostics diag(stderr, isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO));
    RunContext ctx{dir, console, clock, random, stop, news, diag};
    return runMain(ctx, dailyPlan(), reported);
}
