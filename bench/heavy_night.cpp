// The heavy night against its write floor. Builds the heavy game at 1x,
// 2x and 4x, then, interleaved round by round so that the machine's noise
// falls on every figure alike:
//   floor    a copy of the directory, then one pwrite per record that differs
//            between the directory before and after the night, into the copy;
//   rollday  the real program on a fresh copy, stdout to a file.
// Prints the medians, rollday / floor (of the medians, and the median of each
// round's run over its own floor), the peak RSS and the 2x and 4x times over
// the 1x time. With --against, a second build runs beside the first in every
// round (the two in turns), and its figures follow, with each round's time of
// the first build over the second's.
//
//   heavy_night [--rollday PATH] [--against PATH] [--rounds N] [--seed S]
//               [--scales 1,2,4] [--keep DIR]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/newgame.hpp"

namespace fs = std::filesystem;

namespace {

struct RecordKind {
    const char* name;
    std::size_t size;
};
constexpr RecordKind kRecordFiles[] = {
    {"player.dat", 430},  {"UNIVERSE.DAT", 197}, {"sat.dat", 64},
    {"col.dat", 66},      {"COLONY.DAT", 14},    {"pro.dat", 32},
    {"MESSAGE.DAT", 287}, {"banking.dat", 9},    {"WHOSHERE.DAT", 34},
};

struct Write {
    std::string file;
    off_t offset;
    std::string bytes;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void copyDir(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// The records a night changes or adds, as whole records at their offsets.
std::vector<Write> changedRecords(const fs::path& before, const fs::path& after) {
    std::vector<Write> out;
    for (const RecordKind& k : kRecordFiles) {
        const std::string a = slurp(before / k.name), b = slurp(after / k.name);
        for (std::size_t at = 0; at < b.size(); at += k.size) {
            const std::string rec = b.substr(at, k.size);
            if (at + k.size <= a.size() && a.compare(at, k.size, rec) == 0) continue;
            out.push_back({k.name, static_cast<off_t>(at), rec});
        }
    }
    return out;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double timeFloor(const fs::path& base, const fs::path& dir, const std::vector<Write>& writes) {
    // The last round's copy goes first, untimed: rollday's night starts on
    // a copy made before its clock starts too.
    fs::remove_all(dir);
    const auto t0 = std::chrono::steady_clock::now();
    copyDir(base, dir);
    std::map<std::string, int> fds;
    for (const Write& w : writes) {
        auto [it, fresh] = fds.try_emplace(w.file, -1);
        if (fresh) it->second = ::open((dir / w.file).c_str(), O_RDWR | O_CREAT, 0666);
        if (::pwrite(it->second, w.bytes.data(), w.bytes.size(), w.offset) !=
            static_cast<ssize_t>(w.bytes.size()))
            std::abort();
    }
    for (auto& [name, fd] : fds) ::close(fd);
    return seconds(std::chrono::steady_clock::now() - t0);
}

struct RunResult {
    double seconds;
    long peakKiB;
};

RunResult runOnce(const fs::path& rollday, const fs::path& dir) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("../rollday.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open("../rollday.err", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(rollday.c_str(), "rollday", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    return {s, ru.ru_maxrss};
}

// A child's peak RSS counts the pages it shares with its parent when it
// forks, so rollday is started by a small process forked before the games
// are built, which times it as well.
class Launcher {
  public:
    explicit Launcher(fs::path rollday) {
        int ask[2], tell[2];
        if (::pipe(ask) != 0 || ::pipe(tell) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            char path[4096];
            for (;;) {
                std::size_t len = 0;
                if (::read(ask[0], &len, sizeof len) != sizeof len || len >= sizeof path)
                    ::_exit(0);
                if (::read(ask[0], path, len) != static_cast<ssize_t>(len)) ::_exit(0);
                path[len] = 0;
                const RunResult r = runOnce(rollday, path);
                if (::write(tell[1], &r, sizeof r) != sizeof r) ::_exit(0);
            }
        }
        ::close(ask[0]);
        ::close(tell[1]);
        ask_ = ask[1];
        tell_ = tell[0];
    }
    ~Launcher() {
        ::close(ask_);
        ::close(tell_);
        ::waitpid(pid_, nullptr, 0);
    }
    RunResult run(const fs::path& dir) {
        const std::string p = dir.string();
        const std::size_t len = p.size();
        RunResult r{};
        if (::write(ask_, &len, sizeof len) != sizeof len ||
            ::write(ask_, p.data(), len) != static_cast<ssize_t>(len) ||
            ::read(tell_, &r, sizeof r) != sizeof r || r.seconds < 0) {
            std::cerr << "heavy_night: rollday did not end normally in " << dir << "\n";
            std::exit(1);
        }
        return r;
    }

  private:
    pid_t pid_ = -1;
    int ask_ = -1, tell_ = -1;
};

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path rollday = fs::canonical("/proc/self/exe").parent_path() / "rollday";
    fs::path against;
    int rounds = 7;
    std::uint64_t seed = 1;
    std::vector<int> scales = {1, 2, 4};
    fs::path keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--rollday") {
            rollday = fs::absolute(val);
        } else if (opt == "--against") {
            against = fs::absolute(val);
        } else if (opt == "--rounds") {
            rounds = std::max(1, std::stoi(val));
        } else if (opt == "--seed") {
            seed = std::stoull(val);
        } else if (opt == "--keep") {
            keep = val;
        } else if (opt == "--scales") {
            scales.clear();
            std::stringstream ss(val);
            for (std::string x; std::getline(ss, x, ',');) scales.push_back(std::stoi(x));
        } else {
            std::cerr << "heavy_night: unknown option " << opt << "\n";
            return 2;
        }
    }

    Launcher launcher(rollday);
    std::optional<Launcher> other;
    if (!against.empty()) other.emplace(against);
    fs::path work;
    if (keep.empty()) {
        std::string t = (fs::temp_directory_path() / "rollday-heavy-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) return 1;
        work = t;
    } else {
        work = fs::absolute(keep);
        fs::create_directories(work);
    }

    struct Scale {
        int k;
        fs::path base;
        std::vector<Write> writes;
        std::vector<double> floor, run, otherRun;
        std::vector<long> rss, otherRss;
    };
    std::vector<Scale> all;
    for (int k : scales) {
        Scale s{k, work / ("base-" + std::to_string(k)), {}, {}, {}, {}, {}, {}};
        fs::create_directories(s.base);
        for (const auto& f : rollday::tools::buildHeavyGame({seed, {2026, 12, 21}}, k))
            std::ofstream(s.base / f.name, std::ios::binary) << f.content;
        copyDir(s.base, work / "night");
        launcher.run(work / "night");
        s.writes = changedRecords(s.base, work / "night");
        std::size_t bytes = 0;
        for (const auto& e : fs::directory_iterator(s.base)) bytes += e.file_size();
        std::cout << k << "x: " << bytes / 1024 << " KiB, " << s.writes.size()
                  << " records changed by the night\n";
        all.push_back(std::move(s));
    }

    for (int r = 0; r < rounds; ++r)
        for (Scale& s : all) {
            s.floor.push_back(timeFloor(s.base, work / "floor", s.writes));
            // The two builds take turns at going first.
            for (int turn = 0; turn < (other ? 2 : 1); ++turn) {
                const bool first = !other || (turn == 0) == (r % 2 == 0);
                copyDir(s.base, work / "night");
                const RunResult rr = (first ? launcher : *other).run(work / "night");
                (first ? s.run : s.otherRun).push_back(rr.seconds);
                (first ? s.rss : s.otherRss).push_back(rr.peakKiB);
            }
        }

    auto table = [&](const char* title, std::vector<double> Scale::*run,
                     std::vector<long> Scale::*rss) {
        std::printf("%s\n%-6s %12s %12s %16s %10s %14s\n", title, "scale", "floor ms", "rollday ms",
                    "rollday/floor", "paired", "peak RSS MiB");
        double one = 0;
        for (const Scale& s : all) {
            const double f = median(s.floor) * 1000, t = median(s.*run) * 1000;
            if (s.k == 1) one = t;
            // Each run over the floor timed just before it, in the same moments
            // of a busy machine.
            std::vector<double> paired;
            for (std::size_t r = 0; r < (s.*run).size(); ++r)
                paired.push_back((s.*run)[r] / s.floor[r]);
            std::printf(
                "%-6s %12.1f %12.1f %16.2f %10.2f %14.1f\n", (std::to_string(s.k) + "x").c_str(), f,
                t, t / f, median(paired),
                static_cast<double>(*std::max_element((s.*rss).begin(), (s.*rss).end())) / 1024.0);
        }
        if (one > 0)
            for (const Scale& s : all)
                if (s.k != 1) std::printf("%dx / 1x: %.2f\n", s.k, median(s.*run) * 1000 / one);
    };
    table(rollday.c_str(), &Scale::run, &Scale::rss);
    if (other) {
        table(against.c_str(), &Scale::otherRun, &Scale::otherRss);
        for (const Scale& s : all) {
            std::vector<double> ratio;
            for (std::size_t r = 0; r < s.run.size(); ++r)
                ratio.push_back(s.run[r] / s.otherRun[r]);
            std::printf("%dx: the first build over the second, round by round: %.3f\n", s.k,
                        median(ratio));
        }
    }
    std::printf("(medians of %d rounds)\n", rounds);
    if (keep.empty()) fs::remove_all(work);
    return 0;
}
