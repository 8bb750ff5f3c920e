#pragma once
// A throw-away game directory for the sector and grid tests.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../run/run_fixtures.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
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

// A sector as the game leaves it: no protector, no satellite, no fleet.
inline Sector blankSector(std::string_view code) {
    Sector s;
    s.setCode(SectorCode(code));
    s.setProtowner(kEmptySlotName);
    s.setSatmark("NONE");
    s.setSatowner("00");
    s.setWararea('Z');
    return s;
}

}  // namespace rollday::fixture
