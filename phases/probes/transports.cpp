// Robot transports: every delivery programmed in ROBOTS.DAT is added to its
// sector, then the order file and its companion are deleted, so that each
// delivery happens once.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "phases/probes/probes.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/shown.hpp"

namespace rollday {

namespace {

constexpr std::string_view kWhere = "robot transports";
constexpr const char* kRobotsFile = "ROBOTS.DAT";
constexpr const char* kCheckFile = "CHECK.DAT";

constexpr std::size_t kItemsPerEntry = 5;
constexpr std::size_t kFieldItem = 1;   // item 2: the sector field
constexpr std::size_t kAmountItem = 2;  // item 3: the amount
constexpr std::size_t kTargetItem = 3;  // item 4: the target sector

constexpr std::int32_t kRobotLimit = 500;

using Entry = std::array<std::string, kItemsPerEntry>;

// The sum is rounded to the field's width, a half to the even neighbour;
// a sum too large for the field stops at its range rather than wrapping.
void addToField(Sector& sector, const Field& field, double amount) {
    sector.setNumber(field, roundHalfEven(static_cast<double>(sector.number(field)) + amount));
}

// Applying a group: the amount goes to the named field, the robot limit
// holds after every entry, and the sector is written back in any case.
void applyEntry(RunContext& ctx, RecordFile& universe, const Entry& entry, long number) {
    const double target = textToNumber(entry[kTargetItem]);
    const std::int64_t s = roundHalfEven(target);
    if (s < 1 || s > kSectorCount) {
        // Left unapplied rather than ending the run: the run would leave
        // ROBOTS.DAT behind and apply every entry before it again tomorrow.
        ctx.diag.skipped(kWhere, kRobotsFile,
                         "entry " + std::to_string(number) + ": target sector \"" +
                             shown(entry[kTargetItem]) + "\" is not 1 to 9999; skipped");
        return;
    }
    Sector sector = readSector(universe, static_cast<long>(s));
    if (const Field* field = sectorQuantityField(entry[kFieldItem])) {
        const bool robotsFull = field == &sector_field::robots && sector.robots() >= kRobotLimit;
        if (!robotsFull) addToField(sector, *field, textToNumber(entry[kAmountItem]));
    }
    if (sector.robots() > kRobotLimit) sector.setRobots(kRobotLimit);
    writeSector(universe, static_cast<long>(s), sector);
}

// An entry's items before the blank ones it ends with. The supply run of the
// computer players ends an entry the game left cut short with blank items
// (item 5 is never blank in a whole entry), so that their own entries start
// a group of their own.
std::size_t itemsHeld(const Entry& entry, std::size_t read) {
    if (read == kItemsPerEntry && !trim(entry[kItemsPerEntry - 1]).empty()) return read;
    while (read > 0 && trim(entry[read - 1]).empty()) --read;
    return read;
}

// Steps 3 and 4: the items in groups of five, applied in file order. Only a
// whole entry is applied, so that nothing is applied twice and no group is
// mixed from two entries; blank lines between entries, and blanks and line
// ends at the end of the file, are no items.
void deliverAll(RunContext& ctx, TextReader& robots, RecordFile& universe) {
    Entry entry;
    long number = 0;
    while (const std::size_t read = readGroup(robots, entry)) {
        ++number;
        if (const std::size_t held = itemsHeld(entry, read); held < kItemsPerEntry) {
            ctx.diag.skipped(kWhere, kRobotsFile,
                             "entry " + std::to_string(number) + " holds only " +
                                 std::to_string(held) + " of its 5 items; not applied");
            continue;
        }
        applyEntry(ctx, universe, entry, number);
    }
}

constexpr std::string_view kEfficiency = "Robot Transports report 100% efficiency........";
constexpr std::string_view kNewsEfficiency = "Robot Transports report 100% efficiency....";

void report(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kEfficiency);
    ctx.news.append(kNewsEfficiency);
}

}  // namespace

void robotTransports(RunContext& ctx) {
    {
        TextReader robots = ctx.dir.openInput(kRobotsFile);
        RecordFile universe = openUniverse(ctx.dir);
        deliverAll(ctx, robots, universe);
    }
    ctx.dir.remove(kRobotsFile);
    ctx.dir.remove(kCheckFile);
    report(ctx);
}

}  // namespace rollday
