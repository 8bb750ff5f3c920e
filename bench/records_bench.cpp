// The costs that decide how long a run takes: a universe pass record by
// record, the grid test, the col.dat lookup of a destroyed colony, the
// sector-code edits and the number conversion that every item goes
// through. The file benchmarks run on both file layers (0 fast, 1 plain).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "records/colonisation.hpp"
#include "records/grid.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/gamedir.hpp"
#include "scratch.hpp"

namespace {

using namespace rollday;

FileLayer layerOf(const benchmark::State& state) {
    return state.range(0) == 0 ? FileLayer::Fast : FileLayer::Plain;
}

void UniversePass(benchmark::State& state) {
    Scratch s;
    GameDir dir(s.root, nullptr, layerOf(state));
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
BENCHMARK(UniversePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void GridTest(benchmark::State& state) {
    Scratch s;
    {
        std::ofstream g(s.root / "GRID.DAT", std::ios::binary);
        for (long i = 0; i < state.range(1); ++i)
            g << "Grid of player " << i << "\r\n" << 1000 + i << "\r\n";
    }
    GameDir dir(s.root, nullptr, layerOf(state));
    long sector = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gridProtected(dir, sector));  // not listed: reads the whole list
        sector = sector % 999 + 1;
    }
}
BENCHMARK(GridTest)->ArgsProduct({{0, 1}, {5, 100, 2000}});

// Marks the colony of a sector near the end of a col.dat of 20000 records,
// then puts it back (a rewrite the index follows), as a war fleet's kills do.
void ColShipLookup(benchmark::State& state) {
    Scratch s;
    GameDir dir(s.root, nullptr, layerOf(state));
    RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
    constexpr long kRecords = 20000;
    for (long n = 1; n <= kRecords; ++n)
        writeColShip(f, n, "Zorn", n % kSectorCount + 1, static_cast<int>(n % 9) + 1, 2);
    long n = kRecords - 500;
    for (auto _ : state) {
        const long sector = n % kSectorCount + 1;
        const int planet = static_cast<int>(n % 9) + 1;
        benchmark::DoNotOptimize(markColonyDestroyed(f, sector, planet));
        writeColShip(f, n, "Zorn", sector, planet, 2);
        n = n == kRecords ? kRecords - 500 : n + 1;
    }
}
BENCHMARK(ColShipLookup)->Arg(0)->Arg(1);

// A phase's first lookup in a col.dat of 20000 records: the file opened
// again, its index built in the memory the last open left, a sector asked
// for that no record holds. /0: every record a standing colony; /1: about
// half of them destroyed (planet 0), strewn as an old game's are.
void ColShipIndexBuild(benchmark::State& state) {
    Scratch s;
    GameDir dir(s.root);
    constexpr long kRecords = 20000;
    {
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        std::mt19937 strew(7);
        for (long n = 1; n <= kRecords; ++n) {
            const bool destroyed = state.range(0) == 1 && (strew() & 1) != 0;
            writeColShip(f, n, "Zorn", n % kSectorCount + 1,
                         destroyed ? 0 : static_cast<int>(n % 9) + 1, 2);
        }
    }
    for (auto _ : state) {
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        benchmark::DoNotOptimize(markColonyDestroyed(f, 1, 10));
    }
}
BENCHMARK(ColShipIndexBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a probe or a fleet does to a sector code with colonies: find each
// planet's entry, remove it, set the life level; a co-pilot appends.
void SectorCodeEdits(benchmark::State& state) {
    const SectorCode start("AG5T00FNNQNN31524A059B079C129E019");
    for (auto _ : state) {
        SectorCode code = start;
        for (int i = 1; i <= code.planetCount(); ++i) {
            const int p = code.findColonyEntry(static_cast<char>('A' + i - 1));
            if (p != 0) code.removeColonyEntry(p);
            code.setLifeLevel(i, '1');
        }
        benchmark::DoNotOptimize(code.appendColonyEntry('D', 7, '9'));
        benchmark::DoNotOptimize(code.text().data());
    }
}
BENCHMARK(SectorCodeEdits);

void TextToNumber(benchmark::State& state) {
    const std::string texts[] = {" 4759", "0 5 ", "-12.5E2", "NONE", "  07"};
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(textToNumber(t));
}
BENCHMARK(TextToNumber);

}  // namespace
