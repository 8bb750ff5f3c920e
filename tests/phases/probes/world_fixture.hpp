/*
 * Holds sectors and players in memory, writes them as whole record files into a test run's
 * directory and reads single records back. A test fills the maps through sector() and player(),
 * calls save(), runs the code under test, then looks at the files through at(), playerAt(),
 * codeAt() or read(). The maps and the files meet only in save(): later changes to a map need
 * another save(), and what the tested code writes does not come back into the maps.
 */
#pragma once
// A small universe in a temporary game directory: every sector blank but
// the few a test sets, players by number, and reading records back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../../records/sector_fixtures.hpp"
#include "../../run/run_fixtures.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"

namespace rollday::world_test {

using fixture::blankSector;

inline Player namedPlayer(std::string_view name, long sector = kPlayerHomeSector) {
    Player p;
    p.setUserName(name);
    p.setName(name);
    storeLocation(p, sector);
    p.setDestroyedBy(kEmptySlotName);
    p.setAttackedBy(kEmptySlotName);
    p.setTextB(kEmptySlotName);
    return p;
}

// Joins the records without separators, so record n starts at byte (n - 1) * R::kSize.
template <class R>
std::string recordBytes(const std::vector<R>& records) {
    std::string out;
    for (const R& r : records) out.append(reinterpret_cast<const char*>(r.bytes.data()), R::kSize);
    return out;
}

// Keeps a reference to the run, which therefore has to outlive it.
struct World {
    explicit World(test::TestRun& run) : t(run) {}

    test::TestRun& t;
    // Read when save() runs, so a test may change it at any time before that.
    std::string defaultCode = "BG0T00F";
    std::map<long, Sector> sectors;
    std::map<long, Player> players;

    // Replaces what was set for this number before. The reference stays good while other sectors
    // are added, as a std::map doesn't move its elements.
    Sector& sector(long s, std::string_view code) { return sectors[s] = blankSector(code); }
    Player& player(long n, std::string_view name, long at = kPlayerHomeSector) {
        return players[n] = namedPlayer(name, at);
    }

    // UNIVERSE.DAT with all 9999 sectors, and player.dat up to its last
    // numbered record (empty slots between).
    void save() const {
        std::vector<Sector> all;
        for (long s = 1; s <= kSectorCount; ++s) {
            auto it = sectors.find(s);
            all.push_back(it != sectors.end() ? it->second : blankSector(defaultCode));
        }
        t.tmp.write(kUniverseFile, recordBytes(all));
        // Without players no player.dat is written, and one already there stays as it is.
        if (players.empty()) return;
        std::vector<Player> ps;
        for (long n = 1; n <= players.rbegin()->first; ++n) {
            auto it = players.find(n);
            ps.push_back(it != players.end() ? it->second : namedPlayer(kEmptySlotName));
        }
        t.tmp.write(kPlayerFile, recordBytes(ps));
    }

    template <class R>
    R read(std::string_view file, long n) const {
        // Opens the file anew for each read, so the result is what is on disk now.
        RecordFile f = t.dir.openRecord(file, R::kSize);
        return f.get<R>(n);
    }
    Sector at(long s) const { return read<Sector>(kUniverseFile, s); }
    Player playerAt(long n) const { return read<Player>(kPlayerFile, n); }
    // Without the padding on the right, so that a code can be compared with a short literal.
    std::string codeAt(long s) const { return std::string(trimRight(at(s).code().text())); }
};

using test::linesOf;

inline long countOf(const std::vector<std::string>& lines, std::string_view line) {
    return std::count(lines.begin(), lines.end(), line);
}

}  // namespace rollday::world_test
