#pragma once
// The news log news.dat, the day's chronicle that the game shows.

#include <memory>
#include <string_view>
#include <vector>

#include "run/gamedir.hpp"

namespace rollday {

inline constexpr const char* kNewsFile = "news.dat";

class NewsLog {
  public:
    explicit NewsLog(GameDir& dir);
    ~NewsLog();
    // Appends the lines to news.dat as an append of its own would: the fast
    // layer keeps the file open between calls for as long as neither the
    // directory nor the file has changed since its last line (otherwise it
    // opens it afresh, under its spelling of the moment and behind a Ctrl-Z
    // the game may have added); the plain layer opens and closes it for
    // every call. The lines of one call are one write and one step: they
    // land whole or not at all.
    void append(std::string_view line);
    void append(const std::vector<std::string_view>& lines);

  private:
    struct Open;
    GameDir& dir_;
    std::unique_ptr<Open> open_;
};

}  // namespace rollday
