#pragma once
// A throw-away game directory and a run context with a fixed clock, seeded
// draws and a recording console.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../error_of.hpp"
#include "run/context.hpp"
#include "run/error.hpp"

namespace rollday::test {

class TempDir {
  public:
    // A new directory of its own (create_directory fails on one that exists).
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int i = 0; i < 100; ++i) {
            path_ = base / ("rollday-" + std::to_string(rd()) + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) {
                std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
                return;
            }
        }
        throw std::runtime_error("no temporary directory");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view content) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out << content;
    }
    std::string read(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // False where the file system matches names without regard to case
    // (Windows), so that two spellings of one name cannot both exist.
    bool tellsCaseApart() const {
        write(".case-probe", "");
        const bool apart = !std::filesystem::exists(path_ / ".CASE-PROBE");
        std::filesystem::remove(path_ / ".case-probe");
        return apart;
    }
    // Under exactly this spelling, also where names are matched without
    // regard to case (Windows).
    bool has(std::string_view name) const {
        if (name.find('/') != std::string_view::npos) return std::filesystem::exists(path_ / name);
        for (const auto& e : std::filesystem::directory_iterator(path_))
            if (e.path().filename() == std::filesystem::path(name)) return true;
        return false;
    }

  private:
    std::filesystem::path path_;
};

// CR LF after every line.
inline std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string s;
    for (std::string_view l : lines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

// Lines of a text without their CR LF; a last line without one counts too.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Every file of a directory by name, with its bytes.
inline std::map<std::string, std::string> filesOf(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        files[e.path().filename().string()] = s.str();
    }
    return files;
}

// Writes `records` as records 1, 2, ... of the file.
template <class R>
void writeRecords(GameDir& dir, std::string_view name, const std::vector<R>& records) {
    RecordFile f = dir.openRecord(name, R::kSize);
    for (std::size_t i = 0; i < records.size(); ++i) f.put(static_cast<long>(i + 1), records[i]);
}

// Every whole record of the file, in order.
template <class R>
std::vector<R> readRecords(GameDir& dir, std::string_view name) {
    RecordFile f = dir.openRecord(name, R::kSize);
    std::vector<R> out;
    for (long n = 1; n <= f.count(); ++n) out.push_back(f.get<R>(n));
    return out;
}

struct TestRun {
    explicit TestRun(Stop* stopOverride = nullptr)
        : stop(stopOverride != nullptr ? stopOverride : &noStop),
          dir(tmp.path(), stop),
          news(dir),
          ctx{dir, console, clock, random, *stop, news, diag} {}

    TempDir tmp;
    NoStop noStop;
    Stop* stop;
    GameDir dir;
    RecordingConsole console;
    FixedClock clock{2026, 12, 22, 4, 5, 6};
    SeededRandom random{12345};
    NewsLog news;
    Diagnostics diag{nullptr};  // lines kept in memory: diag.lines()
    RunContext ctx;
};

}  // namespace rollday::test
