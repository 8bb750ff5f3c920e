#pragma once
// sat.dat: one 64-byte record per satellite ever launched. The file is not
// keyed; records are found by owner name or by sector, and are only ever
// added at the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr const char* kSatFile = "sat.dat";
inline constexpr std::size_t kSatSize = 64;

inline constexpr Field kSatFields[] = {
    {"sat.owner", 0, 30, Kind::Text},
    {"sat.sector", 30, 2, Kind::I16},
    {"sat.status", 32, 2, Kind::I16},
    {"", 34, 30, Kind::Reserved},
};
static_assert(tiles(kSatFields, kSatSize));

namespace sat {
consteval const Field& field(std::string_view name) {
    return *findField(kSatFields, name);
}
inline constexpr const Field& owner = field("sat.owner");
inline constexpr const Field& sector = field("sat.sector");
inline constexpr const Field& status = field("sat.status");
}  // namespace sat

inline constexpr std::string_view kSatDestroyedOwner = "NOTHING";

struct Satellite : RecordBytes<kSatSize> {
    using RecordBytes::RecordBytes;
    std::string owner() const { return text(sat::owner); }
    void setOwner(std::string_view v) { setText(sat::owner, v); }
    std::int32_t sector() const { return number(sat::sector); }
    void setSector(std::int64_t v) { setNumber(sat::sector, v); }
    std::int32_t status() const { return number(sat::status); }
    void setStatus(std::int64_t v) { setNumber(sat::status, v); }

    bool inService() const { return sector() != 0; }
};

struct SatelliteAt {
    long number;
    Satellite record;
};

// `sat.owner` and the player's name, both without trailing blanks and
// upper-cased, agree.
bool satelliteBelongsTo(const Satellite& s, std::string_view playerName);

// Every scan reads from record 1 and ends at the first read that finds the
// end of the file; a record cut short there is not looked at.

// The first record of the player that stands in a sector (satellite upkeep).
std::optional<SatelliteAt> findPlayerSatelliteInService(RecordFile& f, std::string_view playerName);
// The first record of the player, whatever its sector (supply run).
std::optional<SatelliteAt> findPlayerSatelliteFirst(RecordFile& f, std::string_view playerName);
// The first record standing in `sector` (1 to 9999).
std::optional<SatelliteAt> findSatelliteInSector(RecordFile& f, long sector);

// A launched satellite: owner upper-cased (all 30 characters), status 1,
// reserved bytes zero.
Satellite makeSatellite(std::string_view ownerName, long sector);
// makeSatellite written one past the last record; returns its number.
long appendSatellite(RecordFile& f, std::string_view ownerName, long sector);

// Owner "NOTHING", sector 0, status 0; reserved bytes stay.
void markDestroyed(Satellite& s);
// Reads record n, marks it destroyed and writes it back in place.
void destroySatellite(RecordFile& f, long n);
// Destroys the first satellite standing in `sector`; false when there is none.
bool destroySatelliteInSector(RecordFile& f, long sector);

}  // namespace rollday
