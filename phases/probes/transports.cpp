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

bool allBlank(const Entry& entry, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!trim(entry[i]).empty()) return false;
    return true;
}

// Steps 3 and 4: the items in groups of five, applied in file order. Only a
// complete group is applied, so that nothing is applied twice and no group
// is mixed from two entries.
void deliverAll(RunContext& ctx, TextReader& robots, RecordFile& universe) {
    Entry entry;
    std::size_t filled = 0;
    long number = 0;
    while (!robots.eof()) {
        entry[filled++] = robots.readItem();
        if (filled == kItemsPerEntry) {
            applyEntry(ctx, universe, entry, ++number);
            filled = 0;
        }
    }
    // A trailing empty line is no entry at all; anything else left over is
    // an entry cut short.
    if (filled > 0 && !allBlank(entry, filled))
        ctx.diag.skipped(kWhere, kRobotsFile,
                         "entry " + std::to_string(number + 1) + " holds only " +
                             std::to_string(filled) + " of its 5 items; not applied");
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
