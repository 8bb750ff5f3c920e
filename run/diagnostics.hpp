#pragma once
// The run's stderr diagnostics: one line per trapped error and per bad
// entry that a phase skips, all in one format, so a sysop can grep a log.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rollday {

class Diagnostics {
  public:
    // `out` nullptr keeps the lines in memory only.
    explicit Diagnostics(std::FILE* out = stderr) : out_(out) {}

    // A trapped error: "rollday: <where>: <file>: error <n> (<meaning>)".
    void error(std::string_view where, std::string_view file, int number);
    // A bad entry a phase passes by: "rollday: <where>: <file>: <what>".
    void skipped(std::string_view where, std::string_view file, std::string_view what);

    // Every line written so far, without its line end; for tests.
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    enum class Level { Error, Warning };
    void emit(Level level, std::string line);

    std::FILE* out_;
    std::vector<std::string> lines_;
};

}  // namespace rollday
