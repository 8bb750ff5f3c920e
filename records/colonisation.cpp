#include "records/colonisation.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "records/index.hpp"
#include "run/convert.hpp"

namespace rollday {

ColShip makeColShip(std::string_view ownerName, long sector, int planet, int grade) {
    ColShip c;
    c.setOwner(upper(trimRight(ownerName)));
    c.setSector(sector);
    c.setPlanet(planet);
    c.setGrade(grade);
    return c;
}

void writeColShip(RecordFile& f, long n, std::string_view ownerName, long sector, int planet,
                  int grade) {
    f.put(n, makeColShip(ownerName, sector, planet, grade));
}

long appendColShip(RecordFile& f, std::string_view ownerName, long sector, int planet, int grade) {
    const long n = f.nextRecord();
    writeColShip(f, n, ownerName, sector, planet, grade);
    return n;
}

namespace {

// The sector and planet as the comparisons of the scan see them: the two
// 16-bit fields, signed.
std::uint32_t colShipKey(std::int32_t sector, std::int32_t planet) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(sector)) << 16 |
           static_cast<std::uint16_t>(planet);
}

// Keys are taken from the record's bytes in place: an index build reads
// every record of the file. A destroyed colony's record has planet 0, which
// the run never looks for (a planet is numbered from 1): left out, they do
// not lengthen the chains of a sector, however many colonies it has lost.
RecordIndex::Key colShipKeyOf(std::span<const std::uint8_t> bytes) {
    const std::int16_t planet = getI16(bytes.data() + colship::planet.offset);
    if (planet == 0) return RecordIndex::kNoKey;
    return colShipKey(getI16(bytes.data() + colship::sector.offset), planet);
}

bool isLiveOwner(std::string_view owner) {
    return trimRight(owner) != kProtectorDestroyedOwner;
}

bool isLive(const Protector& p) {
    return isLiveOwner(p.view(prot::owner));
}

RecordIndex::Key protectorKeyOf(std::span<const std::uint8_t> bytes) {
    const std::string_view owner(reinterpret_cast<const char*>(bytes.data()) + prot::owner.offset,
                                 prot::owner.width);
    if (!isLiveOwner(owner)) return RecordIndex::kNoKey;
    return static_cast<std::uint16_t>(getI16(bytes.data() + prot::sector.offset));
}

bool fitsI16(long v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

// The first record from record 1 that `matches`: through the file's index,
// or, on the plain layer, by reading record after record.
// `indexed`: false for a key the index leaves out, which a scan finds.
template <class R, class Match>
long firstMatching(RecordFile& f, RecordIndex::KeyOf keyOf, std::optional<std::uint32_t> key,
                   Match matches, bool indexed = true) {
    if (f.layer() == FileLayer::Fast && indexed) return key ? indexOf(f, keyOf).first(f, *key) : 0;
    for (long n = 1;; ++n) {
        R r = f.get<R>(n);
        if (f.eof()) return 0;
        if (matches(r)) return n;
    }
}

}  // namespace

bool markColonyDestroyed(RecordFile& f, long sector, int planet) {
    const std::optional<std::uint32_t> key =
        fitsI16(sector) && fitsI16(planet)
            ? std::optional(colShipKey(static_cast<std::int32_t>(sector), planet))
            : std::nullopt;
    const long n = firstMatching<ColShip>(
        f, colShipKeyOf, key,
        [&](const ColShip& c) { return c.sector() == sector && c.planet() == planet; },
        planet != 0);
    if (n == 0) return false;
    ColShip c = f.get<ColShip>(n);
    c.setOwner(kColonyDestroyedOwner);
    c.setPlanet(0);
    c.setGrade(1);
    f.put(n, c);
    return true;
}

const Field* areaCountField(char areaLetter) {
    if (areaLetter < 'A' || areaLetter > 'F') return nullptr;
    return kAreaCountFields[areaLetter - 'A'];
}

std::int32_t Colony::areaCount(char areaLetter) const {
    const Field* f = areaCountField(areaLetter);
    return f ? number(*f) : 0;
}

bool Colony::addToArea(char areaLetter, int delta, CountFloor floor) {
    const Field* count = areaCountField(areaLetter);
    if (!count) return false;
    std::int64_t v = std::int64_t{number(*count)} + delta;
    if (floor == CountFloor::Zero) v = std::max<std::int64_t>(v, 0);
    setNumber(*count, v);
    return true;
}

bool addToAreaCount(RecordFile& f, long playerNo, char areaLetter, int delta, CountFloor floor) {
    if (!areaCountField(areaLetter)) return false;
    Colony c = f.get<Colony>(playerNo);
    c.addToArea(areaLetter, delta, floor);
    f.put(playerNo, c);
    return true;
}

Protector makeProtector(std::string_view ownerName, long sector) {
    Protector p;
    p.setOwner(upper(ownerName));
    p.setSector(sector);
    return p;
}

long appendProtector(RecordFile& f, std::string_view ownerName, long sector) {
    const long n = f.nextRecord();
    f.put(n, makeProtector(ownerName, sector));
    return n;
}

bool markProtectorDestroyed(RecordFile& f, long sector) {
    const std::optional<std::uint32_t> key =
        fitsI16(sector) ? std::optional<std::uint32_t>(static_cast<std::uint16_t>(sector))
                        : std::nullopt;
    const long n = firstMatching<Protector>(f, protectorKeyOf, key, [&](const Protector& p) {
        return p.sector() == sector && isLive(p);
    });
    if (n == 0) return false;
    Protector p = f.get<Protector>(n);
    p.setOwner(kProtectorDestroyedOwner);
    f.put(n, p);
    return true;
}

}  // namespace rollday
