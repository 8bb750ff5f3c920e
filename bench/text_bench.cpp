// Reading the text files: the item reader over an order list (ROBOTS.DAT,
// COPILOT.DAT), each item through text to number, and the line reader over
// a long news log. The reader streams, so the peak resident size stays flat
// whatever the size of the file; the counters show it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "run/convert.hpp"
#include "run/gamedir.hpp"
#include "run/textfile.hpp"
#include "scratch.hpp"

namespace {

using namespace rollday;

double peakRssMiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// `entries` transports of five items each, one item a line.
std::uintmax_t writeRobots(const std::filesystem::path& file, long entries) {
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < entries; ++i)
        out << "FIGHTERS\r\nsector.fighters\r\n25000\r\n" << 1 + i % 9999 << "\r\n1000\r\n";
    out.close();
    return std::filesystem::file_size(file);
}

// Every entry read as the transport phase reads it: groups of five, the
// amount and the target through text to number.
void ItemReader(benchmark::State& state) {
    Scratch s;
    const std::uintmax_t bytes = writeRobots(s.root / "ROBOTS.DAT", state.range(0));
    GameDir dir(s.root);
    for (auto _ : state) {
        TextReader in = dir.openInput("ROBOTS.DAT");
        std::array<std::string, 5> entry;
        double sum = 0;
        while (readGroup(in, entry) != 0) sum += textToNumber(entry[2]) + textToNumber(entry[3]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 5);
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(ItemReader)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A news log of `lines` lines of about 60 bytes, read line by line as the
// rollover reads it.
void LineReader(benchmark::State& state) {
    Scratch s;
    {
        std::ofstream out(s.root / "news.dat", std::ios::binary);
        for (long i = 0; i < state.range(0); ++i)
            out << "Night Stalker's Co-Pilot transported " << i % 7 << " new Colonies!\r\n";
    }
    const std::uintmax_t bytes = std::filesystem::file_size(s.root / "news.dat");
    GameDir dir(s.root);
    for (auto _ : state) {
        TextReader in = dir.openInput("news.dat");
        std::size_t total = 0;
        while (!in.eof()) total += in.readLine().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
// The last size is a 100 MB news log: the peak resident size must not grow with it.
BENCHMARK(LineReader)->Arg(4000)->Arg(1700000)->Unit(benchmark::kMillisecond)->Iterations(3);

void ItemThenNumber(benchmark::State& state) {
    const std::string text = " 4759\r\n0 5 \r\n-12.5E2,NONE,  07\r\n";
    for (auto _ : state) {
        TextReader in(text, "T.DAT");
        double sum = 0;
        while (!in.atEndOfItems()) sum += textToNumber(in.readItem());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(ItemThenNumber);

}  // namespace
