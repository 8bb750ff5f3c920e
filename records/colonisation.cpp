#include "records/colonisation.hpp"

#include <algorithm>
#include <vector>

#include "run/convert.hpp"

namespace rollday {

// The first record that a scan from record 1 would not find whole; the
// file's size tells it without reading every record.
long findRecordEnd(RecordFile& f) {
    return f.count() + 1;
}

void writeColShip(RecordFile& f, long n, std::string_view ownerName, long sector, int planet,
                  int grade) {
    ColShip c;
    c.setOwner(upper(trimRight(ownerName)));
    c.setSector(sector);
    c.setPlanet(planet);
    c.setGrade(grade);
    f.put(n, c);
}

long appendColShip(RecordFile& f, std::string_view ownerName, long sector, int planet, int grade) {
    const long n = findRecordEnd(f);
    writeColShip(f, n, ownerName, sector, planet, grade);
    return n;
}

bool markColonyDestroyed(RecordFile& f, long sector, int planet) {
    for (long n = 1;; ++n) {
        ColShip c = f.get<ColShip>(n);
        if (f.eof()) return false;
        if (c.sector() == sector && c.planet() == planet) {
            c.setOwner(kColonyDestroyedOwner);
            c.setPlanet(0);
            c.setGrade(1);
            f.put(n, c);
            return true;
        }
    }
}

const Field* areaCountField(char areaLetter) {
    if (areaLetter < 'A' || areaLetter > 'F') return nullptr;
    return kAreaCountFields[areaLetter - 'A'];
}

std::int32_t Colony::areaCount(char areaLetter) const {
    const Field* f = areaCountField(areaLetter);
    return f ? number(*f) : 0;
}

bool addToAreaCount(RecordFile& f, long playerNo, char areaLetter, int delta, CountFloor floor) {
    const Field* count = areaCountField(areaLetter);
    if (!count) return false;
    Colony c = f.get<Colony>(playerNo);
    std::int64_t v = std::int64_t{c.number(*count)} + delta;
    if (floor == CountFloor::Zero) v = std::max<std::int64_t>(v, 0);
    c.setNumber(*count, v);
    f.put(playerNo, c);
    return true;
}

long appendProtector(RecordFile& f, std::string_view ownerName, long sector) {
    const long n = findRecordEnd(f);
    Protector p;
    p.setOwner(upper(ownerName));
    p.setSector(sector);
    f.put(n, p);
    return n;
}

bool markProtectorDestroyed(RecordFile& f, long sector) {
    for (long n = 1;; ++n) {
        Protector p = f.get<Protector>(n);
        if (f.eof()) return false;
        if (p.sector() == sector && trimRight(p.owner()) != kProtectorDestroyedOwner) {
            p.setOwner(kProtectorDestroyedOwner);
            f.put(n, p);
            return true;
        }
    }
}

}  // namespace rollday
