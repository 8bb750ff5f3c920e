#pragma once
// UNIVERSE.DAT: one 197-byte record per sector, record number = sector
// number. Its first field, the sector code, packs the sector's area, star,
// planets, status and colony entries by character position.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/layout.hpp"
#include "run/gamedir.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr std::size_t kSectorSize = 197;
inline constexpr const char* kUniverseFile = "UNIVERSE.DAT";
inline constexpr long kSectorCount = 9999;
inline constexpr std::size_t kSectorCodeSize = 61;

inline constexpr Field kSectorFields[] = {
    {"sector.code", 0, 61, Kind::Text},
    {"sector.protowner", 61, 30, Kind::Text},
    {"sector.protflag", 91, 2, Kind::I16},
    {"sector.satmark", 93, 4, Kind::Text},
    {"sector.fighters", 97, 4, Kind::I32},
    {"sector.mercers", 101, 4, Kind::I32},
    {"sector.torps", 105, 4, Kind::I32},
    {"sector.satowner", 109, 2, Kind::Text},
    {"sector.missile", 111, 4, Kind::I32},
    {"sector.sectprot", 115, 4, Kind::I32},
    {"sector.probe", 119, 4, Kind::I32},
    {"sector.scouts", 123, 4, Kind::I32},
    {"", 127, 4, Kind::Reserved},
    {"sector.fuels", 131, 4, Kind::I32},
    {"sector.robots", 135, 4, Kind::I32},
    {"sector.metals", 139, 4, Kind::I32},
    {"sector.electronics", 143, 4, Kind::I32},
    {"", 147, 4, Kind::Reserved},
    {"sector.prober", 151, 4, Kind::I32},
    {"sector.satally", 155, 4, Kind::I32},
    {"sector.satflag", 159, 2, Kind::I16},
    {"sector.death", 161, 2, Kind::I16},
    {"", 163, 29, Kind::Reserved},
    {"sector.warfleet", 192, 4, Kind::I32},
    {"sector.wararea", 196, 1, Kind::Text},
};
static_assert(tiles(kSectorFields, kSectorSize));

// Each named field once, looked up in the table so no offset is written
// twice; a misspelt name fails to compile.
namespace sector_field {
inline constexpr const Field& code = *findField(kSectorFields, "sector.code");
inline constexpr const Field& protowner = *findField(kSectorFields, "sector.protowner");
inline constexpr const Field& protflag = *findField(kSectorFields, "sector.protflag");
inline constexpr const Field& satmark = *findField(kSectorFields, "sector.satmark");
inline constexpr const Field& fighters = *findField(kSectorFields, "sector.fighters");
inline constexpr const Field& mercers = *findField(kSectorFields, "sector.mercers");
inline constexpr const Field& torps = *findField(kSectorFields, "sector.torps");
inline constexpr const Field& satowner = *findField(kSectorFields, "sector.satowner");
inline constexpr const Field& missile = *findField(kSectorFields, "sector.missile");
inline constexpr const Field& sectprot = *findField(kSectorFields, "sector.sectprot");
inline constexpr const Field& probe = *findField(kSectorFields, "sector.probe");
inline constexpr const Field& scouts = *findField(kSectorFields, "sector.scouts");
inline constexpr const Field& fuels = *findField(kSectorFields, "sector.fuels");
inline constexpr const Field& robots = *findField(kSectorFields, "sector.robots");
inline constexpr const Field& metals = *findField(kSectorFields, "sector.metals");
inline constexpr const Field& electronics = *findField(kSectorFields, "sector.electronics");
inline constexpr const Field& prober = *findField(kSectorFields, "sector.prober");
inline constexpr const Field& satally = *findField(kSectorFields, "sector.satally");
inline constexpr const Field& satflag = *findField(kSectorFields, "sector.satflag");
inline constexpr const Field& death = *findField(kSectorFields, "sector.death");
inline constexpr const Field& warfleet = *findField(kSectorFields, "sector.warfleet");
inline constexpr const Field& wararea = *findField(kSectorFields, "sector.wararea");
}  // namespace sector_field
static_assert(sector_field::code.width == kSectorCodeSize);

// `sector.satmark` of a sector where no satellite stands.
inline constexpr std::string_view kNoSatelliteMark = "NONE";

// The quantities that a robot transport may name as its target field. Only
// these thirteen: the satellite fields that lie between them in the record
// (satowner, satally, satflag) are not goods.
inline constexpr std::string_view kSectorQuantityNames[] = {
    "sector.fighters", "sector.mercers", "sector.torps", "sector.missile", "sector.sectprot",
    "sector.probe",    "sector.scouts",  "sector.fuels", "sector.metals",  "sector.electronics",
    "sector.prober",   "sector.robots",  "sector.death",
};
static_assert(std::size(kSectorQuantityNames) == 13);

// The field of a quantity named exactly (case included), or nullptr.
const Field* sectorQuantityField(std::string_view name);

// Planet 1 is "A" through planet 9 "I"; no letter for any other index.
inline std::optional<char> planetLetter(int i) {
    if (i < 1 || i > 9) return std::nullopt;
    return static_cast<char>('A' + (i - 1));
}

// The 61 characters of a sector code. Positions count from 1; a position
// outside the code reads as a blank and is never written, so a damaged code
// cannot lead a query or edit outside the text.
class SectorCode {
  public:
    SectorCode() { text_.fill(' '); }
    // Cut or blank-padded to 61 characters; any byte is kept as it is.
    // Inline, as the tests of a code's first characters: the phases make a
    // code of nearly every sector they visit.
    explicit SectorCode(std::string_view text) {
        if (text.size() == kSectorCodeSize) {
            std::memcpy(text_.data(), text.data(), kSectorCodeSize);
            return;
        }
        const std::size_t n = std::min(text.size(), kSectorCodeSize);
        std::copy_n(text.data(), n, text_.begin());
        std::fill(text_.begin() + static_cast<std::ptrdiff_t>(n), text_.end(), ' ');
    }

    std::string_view text() const { return {text_.data(), text_.size()}; }
    char at(int position) const {
        if (position < 1 || position > static_cast<int>(kSectorCodeSize)) return ' ';
        return text_[static_cast<std::size_t>(position - 1)];
    }
    void set(int position, char c);

    char areaLetter() const { return at(1); }
    char starClass() const { return at(2); }
    // A character that is not a digit counts as 0.
    int planetCount() const {
        const char c = at(3);
        return c >= '0' && c <= '9' ? c - '0' : 0;
    }
    char statusLetter() const { return at(4); }
    int statusNumber() const;  // numeric value of positions 5 to 6
    // Planet i (1 to planetCount()); blank / 0 for a planet the code lacks.
    char planetFlag(int i) const;
    int lifeLevel(int i) const;
    void setPlanetFlag(int i, char flag);
    void setLifeLevel(int i, char digit);

    // Position of the first occurrence of the planet letter at or after
    // position 7 + 2n, or 0 when there is none. Only the first entry of a
    // planet is ever found.
    int findColonyEntry(char planetLetter) const;
    // Where each four-character entry of the code starts, from position
    // 8 + 2n up to the last non-blank character.
    std::vector<int> colonyEntryPositions() const;
    int colonyOwner(int p) const;  // numeric value of positions p + 1 to p + 2
    char colonyStatus(int p) const { return at(p + 3); }

    // Adds the entry after the code's last non-blank character. Refused,
    // leaving the code unchanged, when the entry would not fit in 61
    // characters: the caller then places no colony.
    bool appendColonyEntry(char planetLetter, int player, char status);
    // Drops the four characters at p; the rest moves up.
    void removeColonyEntry(int p);
    void setFree();
    void setOccupied(int player);
    void setPirateGroup(char kind, int number);
    // The area letter stays; the rest becomes `fixed`, then blanks.
    void resetFixed(std::string_view fixed);

    friend bool operator==(const SectorCode&, const SectorCode&) = default;

  private:
    void setStatus(char letter, int number);
    // Held in place: a sector's code is read for every sector a phase visits.
    std::array<char, kSectorCodeSize> text_;
};

// Two digits, zero-padded: 7 gives "07". Numbers outside 0 to 99 are held
// to that range.
std::string twoDigits(int number);

struct Sector : RecordBytes<kSectorSize> {
    using RecordBytes::RecordBytes;
    SectorCode code() const { return SectorCode(view(sector_field::code)); }
    void setCode(const SectorCode& c) { setText(sector_field::code, c.text()); }

    std::string protowner() const { return text(sector_field::protowner); }
    void setProtowner(std::string_view v) { setText(sector_field::protowner, v); }
    std::int32_t protflag() const { return number(sector_field::protflag); }
    void setProtflag(std::int64_t v) { setNumber(sector_field::protflag, v); }
    std::string satmark() const { return text(sector_field::satmark); }
    void setSatmark(std::string_view v) { setText(sector_field::satmark, v); }
    std::string satowner() const { return text(sector_field::satowner); }
    void setSatowner(std::string_view v) { setText(sector_field::satowner, v); }

    std::int32_t fighters() const { return number(sector_field::fighters); }
    void setFighters(std::int64_t v) { setNumber(sector_field::fighters, v); }
    std::int32_t mercers() const { return number(sector_field::mercers); }
    void setMercers(std::int64_t v) { setNumber(sector_field::mercers, v); }
    std::int32_t torps() const { return number(sector_field::torps); }
    void setTorps(std::int64_t v) { setNumber(sector_field::torps, v); }
    std::int32_t missile() const { return number(sector_field::missile); }
    void setMissile(std::int64_t v) { setNumber(sector_field::missile, v); }
    std::int32_t sectprot() const { return number(sector_field::sectprot); }
    void setSectprot(std::int64_t v) { setNumber(sector_field::sectprot, v); }
    std::int32_t probe() const { return number(sector_field::probe); }
    void setProbe(std::int64_t v) { setNumber(sector_field::probe, v); }
    std::int32_t scouts() const { return number(sector_field::scouts); }
    void setScouts(std::int64_t v) { setNumber(sector_field::scouts, v); }
    std::int32_t fuels() const { return number(sector_field::fuels); }
    void setFuels(std::int64_t v) { setNumber(sector_field::fuels, v); }
    std::int32_t robots() const { return number(sector_field::robots); }
    void setRobots(std::int64_t v) { setNumber(sector_field::robots, v); }
    std::int32_t metals() const { return number(sector_field::metals); }
    void setMetals(std::int64_t v) { setNumber(sector_field::metals, v); }
    std::int32_t electronics() const { return number(sector_field::electronics); }
    void setElectronics(std::int64_t v) { setNumber(sector_field::electronics, v); }
    std::int32_t prober() const { return number(sector_field::prober); }
    void setProber(std::int64_t v) { setNumber(sector_field::prober, v); }
    std::int32_t satally() const { return number(sector_field::satally); }
    void setSatally(std::int64_t v) { setNumber(sector_field::satally, v); }
    std::int32_t satflag() const { return number(sector_field::satflag); }
    void setSatflag(std::int64_t v) { setNumber(sector_field::satflag, v); }
    std::int32_t death() const { return number(sector_field::death); }
    void setDeath(std::int64_t v) { setNumber(sector_field::death, v); }
    std::int32_t warfleet() const { return number(sector_field::warfleet); }
    void setWarfleet(std::int64_t v) { setNumber(sector_field::warfleet, v); }
    char wararea() const { return static_cast<char>(bytes[sector_field::wararea.offset]); }
    void setWararea(char v) { bytes[sector_field::wararea.offset] = static_cast<std::uint8_t>(v); }
};

// UNIVERSE.DAT as a record file; `spelling` is the name a phase uses for it
// (the file is matched without regard to case).
RecordFile openUniverse(GameDir& dir, std::string_view spelling = kUniverseFile);
// Sector s whole; beyond the end of the file it reads as zero bytes. s below
// 1 raises 63. Inline, as the record's own read and write: a night reads and
// writes sectors by the ten thousand.
inline Sector readSector(RecordFile& universe, long s) {
    return universe.get<Sector>(s);
}
inline void writeSector(RecordFile& universe, long s, const Sector& sector) {
    universe.put(s, sector);
}

// The eight sectors whose codes are restored every day, in the order they
// are restored; each code follows the sector's own area letter.
struct FixedSector {
    long sector;
    std::string_view code;
};
inline constexpr std::string_view kBarrenCode = "N0Y00F";
inline constexpr std::string_view kHomeCode = "G1X00FQ5";
std::span<const FixedSector> fixedSectors();

// The home sector of an area, where its war fleet starts; the Neutral Zone
// (C) and letters outside A to F have none.
std::optional<long> homeSector(char area);

}  // namespace rollday
