#pragma once
// A throw-away game directory for the sector and grid tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../run/run_fixtures.hpp"
#include "run/gamedir.hpp"

namespace rollday::fixture {

// A temporary directory with a game directory on it.
class ScratchDir : public test::TempDir {
  public:
    const std::filesystem::path& root() const { return path(); }
    GameDir& dir() { return dir_; }

  private:
    GameDir dir_{path()};
};

}  // namespace rollday::fixture
