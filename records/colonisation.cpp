#include "records/colonisation.hpp"

#include <algorithm>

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
