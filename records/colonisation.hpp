#pragma once
// The three traces of colonisation besides the sector code: col.dat (one
// colony ship record per colony placed), COLONY.DAT (per-player colony
// counts by area) and pro.dat (one record per sector protector dropped).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

// ---- col.dat --------------------------------------------------------------

inline constexpr const char* kColShipFile = "col.dat";
inline constexpr std::size_t kColShipSize = 66;

inline constexpr Field kColShipFields[] = {
    {"colship.owner", 0, 30, Kind::Text}, {"colship.sector", 30, 2, Kind::I16},
    {"colship.planet", 32, 2, Kind::I16}, {"", 34, 30, Kind::Reserved},
    {"colship.grade", 64, 2, Kind::I16},
};
static_assert(tiles(kColShipFields, kColShipSize));

namespace colship {
consteval const Field& field(std::string_view name) {
    return *findField(kColShipFields, name);
}
inline constexpr const Field& owner = field("colship.owner");
inline constexpr const Field& sector = field("colship.sector");
inline constexpr const Field& planet = field("colship.planet");
inline constexpr const Field& grade = field("colship.grade");
}  // namespace colship

inline constexpr std::string_view kColonyDestroyedOwner = "DESTROYED";

struct ColShip : RecordBytes<kColShipSize> {
    using RecordBytes::RecordBytes;
    std::string owner() const { return text(colship::owner); }
    void setOwner(std::string_view v) { setText(colship::owner, v); }
    std::int32_t sector() const { return number(colship::sector); }
    void setSector(std::int64_t v) { setNumber(colship::sector, v); }
    std::int32_t planet() const { return number(colship::planet); }
    void setPlanet(std::int64_t v) { setNumber(colship::planet, v); }
    std::int32_t grade() const { return number(colship::grade); }
    void setGrade(std::int64_t v) { setNumber(colship::grade, v); }
};

// A new colony ship record: owner without trailing blanks, upper-cased; the
// bytes the run does not set are zero.
ColShip makeColShip(std::string_view ownerName, long sector, int planet, int grade);
// makeColShip written at record n. The co-pilot finds the end once and
// writes each further colony at the next number.
void writeColShip(RecordFile& f, long n, std::string_view ownerName, long sector, int planet,
                  int grade);
// Finds the end afresh and writes there; returns the record number.
long appendColShip(RecordFile& f, std::string_view ownerName, long sector, int planet, int grade);

// The first record with this sector and planet gets owner "DESTROYED",
// planet 0 and grade 1. False, and nothing written, when none matches.
bool markColonyDestroyed(RecordFile& f, long sector, int planet);

// ---- COLONY.DAT -----------------------------------------------------------

inline constexpr const char* kColonyFile = "COLONY.DAT";
inline constexpr std::size_t kColonySize = 14;

inline constexpr Field kColonyFields[] = {
    {"colony.used", 0, 2, Kind::I16},    {"colony.counta", 2, 2, Kind::I16},
    {"colony.countb", 4, 2, Kind::I16},  {"colony.countc", 6, 2, Kind::I16},
    {"colony.countd", 8, 2, Kind::I16},  {"colony.counte", 10, 2, Kind::I16},
    {"colony.countf", 12, 2, Kind::I16},
};
static_assert(tiles(kColonyFields, kColonySize));

namespace colony {
consteval const Field& field(std::string_view name) {
    return *findField(kColonyFields, name);
}
inline constexpr const Field& used = field("colony.used");
inline constexpr const Field& counta = field("colony.counta");
inline constexpr const Field& countb = field("colony.countb");
inline constexpr const Field& countc = field("colony.countc");
inline constexpr const Field& countd = field("colony.countd");
inline constexpr const Field& counte = field("colony.counte");
inline constexpr const Field& countf = field("colony.countf");
}  // namespace colony

// The counts of areas A to F, in that order.
inline constexpr const Field* kAreaCountFields[] = {
    &colony::counta, &colony::countb, &colony::countc,
    &colony::countd, &colony::counte, &colony::countf,
};

// The count an area letter selects: "A" to "F"; nullptr for any other.
const Field* areaCountField(char areaLetter);

enum class CountFloor { None, Zero };

struct Colony : RecordBytes<kColonySize> {
    using RecordBytes::RecordBytes;
    std::int32_t used() const { return number(colony::used); }
    // 0 for a letter that selects no count.
    std::int32_t areaCount(char areaLetter) const;
    // Adds delta to the area's count (with CountFloor::Zero never below 0);
    // false, and nothing changed, for a letter that selects no count.
    bool addToArea(char areaLetter, int delta, CountFloor floor = CountFloor::None);
};

// Reads the player's colony record, adds delta to the count of the area
// (with CountFloor::Zero a count never drops below 0) and writes it back;
// `colony.used` is left alone. A letter that selects no count changes
// nothing and returns false. A record beyond the end starts from zeros.
bool addToAreaCount(RecordFile& f, long playerNo, char areaLetter, int delta,
                    CountFloor floor = CountFloor::None);

// ---- pro.dat --------------------------------------------------------------

inline constexpr const char* kProtectorFile = "pro.dat";
inline constexpr std::size_t kProtectorSize = 32;

inline constexpr Field kProtectorFields[] = {
    {"prot.owner", 0, 30, Kind::Text},
    {"prot.sector", 30, 2, Kind::I16},
};
static_assert(tiles(kProtectorFields, kProtectorSize));

namespace prot {
consteval const Field& field(std::string_view name) {
    return *findField(kProtectorFields, name);
}
inline constexpr const Field& owner = field("prot.owner");
inline constexpr const Field& sector = field("prot.sector");
}  // namespace prot

inline constexpr std::string_view kProtectorDestroyedOwner = "DESTROYED";

struct Protector : RecordBytes<kProtectorSize> {
    using RecordBytes::RecordBytes;
    std::string owner() const { return text(prot::owner); }
    void setOwner(std::string_view v) { setText(prot::owner, v); }
    std::int32_t sector() const { return number(prot::sector); }
    void setSector(std::int64_t v) { setNumber(prot::sector, v); }
};

// Owner as given (all 30 characters), upper-cased.
Protector makeProtector(std::string_view ownerName, long sector);
// makeProtector written one past the last record; returns its number.
long appendProtector(RecordFile& f, std::string_view ownerName, long sector);

// The first live protector in the sector gets owner "DESTROYED"; its sector
// stays. Records already marked are passed by, so a protector dropped where
// an earlier one was destroyed is the one marked. False when none matches.
bool markProtectorDestroyed(RecordFile& f, long sector);

}  // namespace rollday
