#pragma once
// The news log news.dat, the day's chronicle that the game shows.

#include <string_view>
#include <vector>

#include "run/gamedir.hpp"

namespace rollday {

inline constexpr const char* kNewsFile = "news.dat";

class NewsLog {
  public:
    explicit NewsLog(GameDir& dir) : dir_(dir) {}
    // Opens news.dat for appending, writes the lines, closes it again, so
    // that no phase leaves the log open behind it. The lines of one call are
    // one write and one step: they land whole or not at all.
    void append(std::string_view line);
    void append(const std::vector<std::string_view>& lines);

  private:
    GameDir& dir_;
};

}  // namespace rollday
