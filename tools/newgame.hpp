#pragma once
// `gamedir new`: a complete game directory in which every part of the
// nightly run finds work, laid out the same way for the same seed.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rollday::tools {

// splitmix64, with its own range reduction: the standard distributions
// differ between library versions, and a seed must give the same game
// everywhere.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform from lo to hi, both included (lo <= hi).
    long between(long lo, long hi);
    // True in about `percent` of 100 calls.
    bool chance(int percent) { return between(1, 100) <= percent; }

  private:
    std::uint64_t state_;
};

struct CivilDate {
    int year = 2000;
    int month = 1;
    int day = 1;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// "mm-dd-yyyy" with a real day of a real month; nothing else.
std::optional<CivilDate> parseDate(std::string_view text);
std::string dateText(const CivilDate& d);
CivilDate addDays(const CivilDate& d, int days);
CivilDate localToday();

struct NewGameOptions {
    std::uint64_t seed = 1;
    // The day the game is set on: the players' last days of play are
    // counted from it, so the next run finds all but one of them active.
    CivilDate today;
};

struct GameFile {
    std::string name;
    std::string content;
};

// Every file of the new game, record files and text files alike.
std::vector<GameFile> buildGame(const NewGameOptions& options);

// A game after a year or two of play, for measuring a heavy night: 99
// players, 20000 colony ship records (9615 colonies standing), 2964
// protector records, 2000 grid pairs, 7 wars with strong fleets, 40 death
// probes, 500 robot transports, 300 co-pilot orders of 10 sectors, 5000
// messages and 4000 lines of news. `scale` multiplies the grid pairs,
// probes, wars, colony and protector records, orders, transports and
// messages; the universe stays 9999 sectors, so the colonies standing stop
// where the planets run out. A scale below 1 gives a lighter night of the
// same kind, for tests.
std::vector<GameFile> buildHeavyGame(const NewGameOptions& options, double scale);

// Writes the game into `dir`, which must not exist or must be empty.
// 0 when done; 1 when the directory is taken or cannot be written.
int runNew(const std::filesystem::path& dir, const NewGameOptions& options, std::ostream& out,
           std::ostream& err);

}  // namespace rollday::tools
