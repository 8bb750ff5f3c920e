// A night killed (SIGKILL) at random moments, and its rollback killed too:
// right after the rollback every file is as before the night, byte for
// byte, and the next night completes. Its own test program (label "kill"),
// since it runs the built binaries some thousand times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_fixtures.hpp"

extern char** environ;

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Every file but the run lock; a directory (the snapshots) is left out.
Files gameState(const fs::path& dir) {
    Files files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "rollday.lock" || e.is_directory()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        files[name] = s.str();
    }
    return files;
}

std::string differences(const Files& want, const Files& got) {
    std::string d;
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            d += " missing " + name;
        else if (it->second != bytes)
            d += " changed " + name;
    }
    for (const auto& [name, bytes] : got)
        if (!want.contains(name)) d += " extra " + name;
    return d;
}

struct Child {
    pid_t pid;
};

// Starts `program` in `dir` with stdin from /dev/null and stdout to `out`.
Child start(const char* program, std::vector<std::string> args, const fs::path& dir,
            const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) throw std::runtime_error("cannot start " + std::string(program));
    return {pid};
}

// The wait status.
int finish(Child c) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Kills the child after `delay` unless it ended before; true when killed.
bool killAfter(Child c, std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    ::kill(c.pid, SIGKILL);
    const int status = finish(c);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr std::string_view kCompleted = "ROLLDAY.EXE has completed it's daily (nightly) run.";

struct Tally {
    int trials = 0;
    int killedInNight = 0;
    int cutOff = 0;  // killed with the journal there: the night was cut off
    int killedInRollback = 0;
    int rolledBackByStart = 0;
    int differences = 0;
    int nightsFailed = 0;
    std::vector<std::string> failures;
};

// One game, `trials` nights each killed at a random moment.
void killNights(unsigned seed, int trials, Tally& t) {
    TempDir work;
    const fs::path game = work / "game";
    const fs::path out = work / "out.txt";
    {
        const int status = finish(
            start(GAMEDIR_BIN,
                  {"new", game.string(), "--seed", std::to_string(seed), "--date", "12-20-2026"},
                  work.path(), out));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out);
    }
    // How long a night takes here: the kills are spread over it and a bit beyond.
    auto begin = std::chrono::steady_clock::now();
    {
        TempDir probe;
        fs::copy(game, probe / "g", fs::copy_options::recursive);
        finish(start(ROLLDAY_BIN, {}, probe / "g", out));
    }
    const auto night = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    std::mt19937 random(seed);
    // The machine is shared: the span follows the nights as they go.
    long span = night.count();

    for (int i = 0; i < trials; ++i) {
        ++t.trials;
        const Files before = gameState(game);
        const bool killed = killAfter(
            start(ROLLDAY_BIN, {}, game, out),
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(random)));
        const bool journal = fs::exists(game / "rollday.journal");
        const bool nightCompleted = readText(out).find(kCompleted) != std::string::npos;
        if (killed) ++t.killedInNight;
        if (journal) ++t.cutOff;
        // Now and then the rollback itself is killed, at a random moment.
        if (journal && random() % 3 == 0) {
            std::uniform_int_distribution<long> rollbackDelay(0, 20000);
            if (killAfter(start(GAMEDIR_BIN, {"recover", "."}, game, out),
                          std::chrono::microseconds(rollbackDelay(random))))
                ++t.killedInRollback;
        }
        if (random() % 4 == 0) {
            // The next night's own start undoes it.
            if (fs::exists(game / "rollday.journal")) ++t.rolledBackByStart;
        } else {
            const int status = finish(start(GAMEDIR_BIN, {"recover", "."}, game, out));
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ++t.differences;
                t.failures.push_back("recover failed: " + readText(out));
                return;
            }
            const Files after = gameState(game);
            // A night killed after its last step, or not killed at all,
            // is a night complete.
            const bool completed = !journal && nightCompleted;
            if (!completed && after != before) {
                ++t.differences;
                t.failures.push_back("trial " + std::to_string(i) + " seed " +
                                     std::to_string(seed) + ":" + differences(before, after));
                return;
            }
        }
        begin = std::chrono::steady_clock::now();
        const int status = finish(start(ROLLDAY_BIN, {}, game, out));
        span = (span + std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - begin)
                           .count()) /
               2;
        const std::string console = readText(out);
        if (!WIFEXITED(status) || console.find(kCompleted) == std::string::npos ||
            fs::exists(game / "rollday.journal")) {
            ++t.nightsFailed;
            t.failures.push_back("the next night did not complete: " + console);
            return;
        }
    }
}

TEST(JournalKill, ANightKilledAnywhereIsUndoneByteForByte) {
    const int workers = 4;
    const int perWorker = std::getenv("ROLLDAY_KILL_TRIALS") != nullptr
                              ? std::atoi(std::getenv("ROLLDAY_KILL_TRIALS")) / workers
                              : 60;
    std::vector<Tally> tallies(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(
            [&, w] { killNights(101 + static_cast<unsigned>(w), perWorker, tallies[w]); });
    for (std::thread& th : threads) th.join();
    Tally all;
    for (const Tally& t : tallies) {
        all.trials += t.trials;
        all.killedInNight += t.killedInNight;
        all.cutOff += t.cutOff;
        all.killedInRollback += t.killedInRollback;
        all.rolledBackByStart += t.rolledBackByStart;
        all.differences += t.differences;
        all.nightsFailed += t.nightsFailed;
        for (const std::string& f : t.failures) ADD_FAILURE() << f;
    }
    std::printf(
        "kill trials: %d, killed: %d, nights cut off: %d, rollbacks killed: %d, undone by the "
        "next start: %d, differences: %d, next nights failed: %d\n",
        all.trials, all.killedInNight, all.cutOff, all.killedInRollback, all.rolledBackByStart,
        all.differences, all.nightsFailed);
    EXPECT_GE(all.trials, 200);
    EXPECT_EQ(all.differences, 0);
    EXPECT_EQ(all.nightsFailed, 0);
    // Most kills must land inside a night, or the test proves little.
    EXPECT_GE(all.cutOff, all.trials / 3);
}

}  // namespace
}  // namespace rollday
