/*
 * Recognises empty player slots, converts a ship's sector to and from its two text fields, and
 * resets records to one of three sets of values. Apart from putHeldPlayer, which writes to the
 * file, the functions work on a Player in memory, so a change lasts only once the caller stores
 * the record. Each reset sets its texts directly and takes its numbers from one column of a shared
 * table.
 */
#include "records/player.hpp"

#include <cstdint>
#include <limits>

#include "run/convert.hpp"

namespace rollday {

namespace {

// The numeric columns of the three value sets; kKeep leaves a field as read.
constexpr std::int64_t kKeep = std::numeric_limits<std::int64_t>::min();

// One numeric field with its value in each set. A value left out of a row would be 0, not kKeep.
struct NumberRow {
    const Field* field;
    std::int64_t computer;
    std::int64_t blank;
    std::int64_t shipLost;
};

// clang-format off
constexpr NumberRow kValueSetNumbers[] = {
    //  field                       computer  blank  ship lost
    {&player::stock_a,                  1,      1,     0},
    {&player::credits,              50000,    100,     0},
    {&player::stock_b,               1000,    100,     kKeep},
    {&player::stock_c,              10000,    100,     0},
    {&player::stock_d,                 10,     10,     0},
    {&player::stock_e,               1000,      0,     0},
    {&player::stock_f,               3000,      0,     0},
    {&player::destroyed,                0,      0,     1},
    {&player::stock_g,                 20,      1,     0},
    {&player::stock_h,                  0,      0,     kKeep},
    {&player::stock_i,               2000,      0,     kKeep},
    {&player::colonies,             kKeep,      0,     kKeep},
    {&player::stock_j,                 10,      0,     kKeep},
    {&player::stock_k,                100,      0,     0},
    {&player::sector_protectors,       10,      0,     0},
    {&player::stock_l,                  1,      0,     0},
    {&player::stock_m,                 10,      0,     0},
    {&player::death_probes,             1,      0,     0},
    {&player::stock_n,                  1,      0,     0},
    {&player::anti_probes,             10,      0,     0},
    {&player::stock_o,              kKeep,      0,     0},
};
// clang-format on

void applyNumbers(Player& p, std::int64_t NumberRow::*column) {
    // The kKeep test must come first: setNumber would clamp that value to the field's minimum,
    // -32768 in an I16 field, and store it.
    for (const NumberRow& row : kValueSetNumbers)
        if (row.*column != kKeep) p.setNumber(*row.field, row.*column);
}

}  // namespace

bool playerHasName(const Player& p, std::string_view x) {
    // A record read beyond the end is no player, whatever the name sought.
    if (p == Player{}) return false;
    return equalUpper(trimRight(p.name()), trimRight(x));
}

bool isEmptyForProbes(const Player& p) {
    return upper(trimRight(p.name())) == kEmptySlotName ||
           upper(trimRight(p.userName())) == kEmptySlotName;
}

bool isEmptyForRemoval(const Player& p) {
    // Unlike in isEmptyForProbes, a name stored as "Nothing" does not count as empty, and the user
    // name is not looked at.
    return trimRight(p.name()) == kEmptySlotName;
}

bool putHeldPlayer(RecordFile& players, long n, const Player& p) {
    if (n < 1 || n > players.count()) return false;
    players.put(n, p);
    return true;
}

void storeLocation(Player& p, long sector) {
    const std::string digits = trimmedNumberText(sector);
    std::string_view t = digits;
    if (t.size() <= 2) {
        p.setText(player::sector_high, "0");
        p.setText(player::sector_low, t);
    } else {
        // The field is two characters wide, so only sectors of up to four digits read back
        // unchanged: 12345 would be stored as "12" and "45".
        p.setText(player::sector_high, t.substr(0, t.size() - 2));
        p.setText(player::sector_low, t.substr(t.size() - 2));
    }
}

long readLocation(const Player& p) {
    // The padding blanks fall inside the joined text: 123 is stored as "1 " and "23", joins to "1
    // 23" and reads 123.
    return toLong(textToNumber(p.text(player::sector_high) + p.text(player::sector_low)));
}

void applyComputerPlayer(Player& p, int rosterPos, std::string_view rosterName,
                         std::string_view today) {
    p.setUserName("Computer Player" + numberText(rosterPos));
    p.setName(rosterName);
    p.setText(player::flag_a, "N");
    storeLocation(p, kPlayerHomeSector);
    p.setText(player::flag_b, "N");
    p.setLastPlayed(today);
    p.setText(player::text_a, "-");
    p.setTextB(kEmptySlotName);
    // The two attacker names are dealt with by the caller.
    applyNumbers(p, &NumberRow::computer);
}

void applyBlank(Player& p, std::string_view today) {
    // Upper case matters here: isEmptyForRemoval compares the name without changing its case.
    p.setUserName(kEmptySlotName);
    p.setName(kEmptySlotName);
    p.setText(player::flag_a, "N");
    storeLocation(p, kPlayerHomeSector);
    p.setDestroyedBy(kEmptySlotName);
    p.setText(player::flag_b, "N");
    p.setLastPlayed(today);
    p.setAttackedBy(kEmptySlotName);
    p.setText(player::text_a, "-");
    p.setTextB(kEmptySlotName);
    applyNumbers(p, &NumberRow::blank);
}

void applyShipLost(Player& p) {
    // Names, location, colonies and last-played date stay: the player keeps
    // its colonies and stands where the ship was.
    p.setDestroyedBy("A Death Probe");
    p.setTextB(kEmptySlotName);
    // Sets destroyed to 1 and credits to 0, while the kKeep rows, colonies among them, leave their
    // fields as read.
    applyNumbers(p, &NumberRow::shipLost);
}

}  // namespace rollday
