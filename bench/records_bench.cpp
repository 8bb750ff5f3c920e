// The costs that decide how long a run takes: a universe pass record by
// record, the grid test that reads GRID.DAT afresh per sector, and the
// number conversion that every item goes through.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/grid.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/gamedir.hpp"

namespace {

using namespace rollday;

struct Scratch {
    std::filesystem::path root;
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "rollday-bench-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        root = t;
    }
    ~Scratch() { std::filesystem::remove_all(root); }
};

void UniversePass(benchmark::State& state) {
    Scratch s;
    GameDir dir(s.root);
    {
        RecordFile u = openUniverse(dir);
        Sector blank;
        for (long n = 1; n <= kSectorCount; ++n) writeSector(u, n, blank);
    }
    for (auto _ : state) {
        RecordFile u = openUniverse(dir);
        long planets = 0;
        for (long n = 1; n <= kSectorCount; ++n) planets += readSector(u, n).code().planetCount();
        benchmark::DoNotOptimize(planets);
    }
    state.SetItemsProcessed(state.iterations() * kSectorCount);
}
BENCHMARK(UniversePass)->Unit(benchmark::kMillisecond);

void GridTest(benchmark::State& state) {
    Scratch s;
    {
        std::ofstream g(s.root / "GRID.DAT", std::ios::binary);
        for (long i = 0; i < state.range(0); ++i)
            g << "Grid of player " << i << "\r\n" << 1000 + i << "\r\n";
    }
    GameDir dir(s.root);
    long sector = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gridProtected(dir, sector));  // not listed: reads the whole list
        sector = sector % 999 + 1;
    }
}
BENCHMARK(GridTest)->Arg(5)->Arg(100);

void TextToNumber(benchmark::State& state) {
    const std::string texts[] = {" 4759", "0 5 ", "-12.5E2", "NONE", "  07"};
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(textToNumber(t));
}
BENCHMARK(TextToNumber);

}  // namespace
