#include <string>
#include <string_view>

#include "phases/housekeeping/housekeeping.hpp"
#include "records/whoshere.hpp"
#include "run/error.hpp"

// Removes what the game leaves behind during a day (old probe data, the
// files of dropped carriers) and resets the who's-here list.

namespace rollday {

namespace {

constexpr std::string_view kWhere = "stale file sweep";

constexpr std::string_view kProbeMarker = "PROBE1.dat";
constexpr std::string_view kProbePattern = "PROBE*.DAT";
constexpr std::string_view kCarrierMarker = "ZEKO.OLP";
constexpr std::string_view kCarrierPattern = "*.OLP";
constexpr std::string_view kMarkerLine = "Just a test";

constexpr std::string_view kNewsProbeFiles = "Checking for old Probe Data files....";
constexpr std::string_view kProbeFiles = "Checking for old Probe data files";
constexpr std::string_view kCarrierFiles = "Checking for dropped carrier files......";

// The marker makes sure the pattern matches at least one file. It is
// deleted at once, so it is written plainly rather than replaced safely.
void writeMarker(RunContext& ctx, std::string_view name) {
    TextWriter w = ctx.dir.openOutput(name);
    w.writeLine(kMarkerLine);
    w.close();
}

// A failed deletion is passed by; one that is not a mere "nothing matched"
// is worth a line to the sysop, since the file stays behind.
template <class Name>
void guardedRemove(RunContext& ctx, Name nameOrPattern) {
    try {
        ctx.dir.remove(nameOrPattern);
    } catch (const FileError& e) {
        if (e.number() != err::kFileNotFound)
            ctx.diag.skipped(kWhere, e.file(),
                             "not deleted: error " + std::to_string(e.number()) + " (" +
                                 std::string(errorMeaning(e.number())) + ")");
    }
}

void sweepProbeFiles(RunContext& ctx) {
    writeMarker(ctx, kProbeMarker);
    ctx.console.blank();
    ctx.news.append(kNewsProbeFiles);
    ctx.console.line(kProbeFiles);
    guardedRemove(ctx, kProbePattern);
}

void sweepCarrierFiles(RunContext& ctx) {
    writeMarker(ctx, kCarrierMarker);
    ctx.console.blank();
    ctx.console.line(kCarrierFiles);
    ctx.news.append(kCarrierFiles);
    guardedRemove(ctx, kCarrierPattern);
}

// The deletion and the fresh file keep to one spelling: with a second
// spelling beside it, that one would otherwise be opened and seeded.
void resetWhosHere(RunContext& ctx) {
    const std::string spelled = ctx.dir.spelling(kWhoFile);
    guardedRemove(ctx, AsSpelled{spelled});
    RecordFile who = ctx.dir.openRecord(AsSpelled{spelled}, kWhoSize);
    writeWhoSeed(who);
    who.close();
}

}  // namespace

void staleSweep(RunContext& ctx) {
    sweepProbeFiles(ctx);
    sweepCarrierFiles(ctx);
    resetWhosHere(ctx);
}

}  // namespace rollday
