#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "run/driver.hpp"
#include "run/keyboard.hpp"
#include "run/startup.hpp"

int main(int argc, char** argv) {
    using namespace rollday;
    reopenClosedStandardStreams();
    if (auto status = readCommandLine(argc, argv, stdout, stderr)) return *status;
    std::signal(SIGPIPE, SIG_IGN);
    TerminalStop stop(STDIN_FILENO);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1 && inForeground(STDOUT_FILENO);
    StreamConsole console(stdout, wantAnsi(terminal, std::getenv("NO_COLOR"), std::getenv("TERM")),
                          terminal);
    SystemClock clock;
    SeededRandom random(freshSeed());
    GameDir dir(".", &stop);
    NewsLog news(dir);
    Diagnostics diag(stderr, isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO));
    RunContext ctx{dir, console, clock, random, stop, news, diag};
    return runMain(ctx, dailyPlan());
}
