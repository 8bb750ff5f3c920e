// One whole night on a fresh game: every phase, as a scheduled run does it
// (no terminal, so no pause), from the same game and the same draws.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run/driver.hpp"
#include "tools/newgame.hpp"

namespace {

using namespace rollday;

// Every drawing call is an empty body, so the time measured is the night's own work and not the
// cost of output.
class NullConsole : public Console {
  public:
    void clear() override {}
    void locate(int, int) override {}
    void colour(int) override {}
    bool isTerminal() const override { return false; }

  protected:
    void writeLine(std::string_view) override {}
};

void WholeNight(benchmark::State& state) {
    const std::vector<tools::GameFile> game = tools::buildGame({1, {2026, 12, 21}});
    std::string t = (std::filesystem::temp_directory_path() / "rollday-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    const std::filesystem::path root = t;
    const RunPlan plan = dailyPlan();
    for (auto _ : state) {
        state.PauseTiming();
        // The night changes the files and may leave new ones, so the directory is emptied and
        // refilled with the clock paused; otherwise the second iteration would play on from the
        // first one's result.
        for (const auto& e : std::filesystem::directory_iterator(root))
            std::filesystem::remove(e.path());
        for (const tools::GameFile& f : game)
            std::ofstream(root / f.name, std::ios::binary) << f.content;
        state.ResumeTiming();

        // These are built anew for each night, and their destructors run inside the timed part.
        // `stop` comes before `dir`, which is handed its address, so it is destroyed after it.
        NoStop stop;
        GameDir dir(root, &stop);
        NullConsole console;
        FixedClock clock(2026, 12, 22, 4, 0, 0);
        // A fresh generator restarts the draws; one shared by all iterations would give each night
        // different ones.
        SeededRandom random(1);
        NewsLog news(dir);
        Diagnostics diag(nullptr);
        RunContext ctx{dir, console, clock, random, stop, news, diag};
        runDay(ctx, plan);
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(WholeNight)->Unit(benchmark::kMillisecond);

}  // namespace
