/*
 * Finds, adds and retires satellite records. Lookups go through scan, which reads record by record
 * and hands back the number with a copy, so a caller can edit the copy and put it back under that
 * number. Retiring overwrites a record in place and never removes it, so the numbers of the others
 * stay valid.
 */
#include "records/satellite.hpp"

#include "run/convert.hpp"

namespace rollday {

namespace {

template <class Match>
std::optional<SatelliteAt> scan(RecordFile& f, Match match) {
    for (long n = 1;; ++n) {
        Satellite s = f.get<Satellite>(n);
        // The end shows only after a read, so s is tested only once eof() is known to be false.
        if (f.eof()) return std::nullopt;
        if (match(s)) return SatelliteAt{n, s};
    }
}

}  // namespace

bool satelliteBelongsTo(const Satellite& s, std::string_view playerName) {
    return equalUpper(trimRight(s.owner()), trimRight(playerName));
}

std::optional<SatelliteAt> findPlayerSatelliteInService(RecordFile& f,
                                                        std::string_view playerName) {
    return scan(
        f, [&](const Satellite& s) { return satelliteBelongsTo(s, playerName) && s.inService(); });
}

std::optional<SatelliteAt> findPlayerSatelliteFirst(RecordFile& f, std::string_view playerName) {
    return scan(f, [&](const Satellite& s) { return satelliteBelongsTo(s, playerName); });
}

// Needs a nonzero sector: markDestroyed leaves records at sector 0, so 0 would find a destroyed
// one.
std::optional<SatelliteAt> findSatelliteInSector(RecordFile& f, long sector) {
    return scan(f, [&](const Satellite& s) { return s.sector() == sector; });
}

Satellite makeSatellite(std::string_view ownerName, long sector) {
    Satellite s;  // a fresh buffer, so the reserved bytes are zero
    s.setOwner(upper(ownerName));
    s.setSector(sector);
    s.setStatus(1);
    return s;
}

long appendSatellite(RecordFile& f, std::string_view ownerName, long sector) {
    const long n = f.nextRecord();
    f.put(n, makeSatellite(ownerName, sector));
    return n;
}

void markDestroyed(Satellite& s) {
    s.setOwner(kSatDestroyedOwner);
    s.setSector(0);
    s.setStatus(0);
}

void destroySatellite(RecordFile& f, long n) {
    // Read first, so that the reserved bytes go back unchanged.
    Satellite s = f.get<Satellite>(n);
    markDestroyed(s);
    f.put(n, s);
}

bool destroySatelliteInSector(RecordFile& f, long sector) {
    std::optional<SatelliteAt> hit = findSatelliteInSector(f, sector);
    if (!hit) return false;
    markDestroyed(hit->record);
    f.put(hit->number, hit->record);
    return true;
}

}  // namespace rollday
