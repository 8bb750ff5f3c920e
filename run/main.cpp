#include <cstdio>
#include <cstdlib>

#include "run/driver.hpp"
#include "run/identity.hpp"
#include "run/keyboard.hpp"
#include "run/platform/platform.hpp"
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
    platform::ignoreBrokenPipe();
    platform::keepFreedMemory();
    TerminalStop stop(platform::kStdin);
    const bool terminal =
        platform::isTerminal(platform::kStdout) && platform::inForeground(platform::kStdout);
    // A log file takes the night's lines in blocks larger than the usual
    // 4 KiB: a heavy night writes half a megabyte of them. A pipe keeps its
    // usual blocks, for a reader that shows them as they come. (Without a
    // buffer of its own, glibc keeps its size.)
    static char logBlock[std::size_t{1} << 16];
    if (!terminal && platform::isDiskFile(platform::kStdout))
        std::setvbuf(stdout, logBlock, _IOFBF, sizeof logBlock);
    platform::useFromOneThread(stdout);
    // Windows consoles show the sequences once asked to (Windows 10 and later).
    const bool sequences = terminal && platform::enableTerminalSequences(platform::kStdout);
    const char* term = std::getenv("TERM");
    StreamConsole console(stdout, wantAnsi(sequences, term), terminal,
                          wantColour(std::getenv("NO_COLOR")), platform::kStdout);
    SystemClock clock(pinnedMoment(std::getenv("ROLLDAY_NOW"), stderr));
    SeededRandom random(runSeed(std::getenv("ROLLDAY_SEED"), stderr));
    GameDir dir(".", &stop);
    NewsLog news(dir);
    Diagnostics diag(stderr, isJournalStream(std::getenv("JOURNAL_STREAM"), platform::kStderr));
    RunContext ctx{dir, console, clock, random, stop, news, diag};
    return runMain(ctx, dailyPlan(), reported);
}
