// Computer colonisation orders: one order a day per computer player
// record, appended to the co-pilots' order file.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "phases/computer/draw.hpp"
#include "phases/computer/turn.hpp"
#include "records/grid.hpp"
#include "run/convert.hpp"
#include "run/textfile.hpp"

namespace rollday::computer {

namespace {

constexpr std::string_view kOrderFile = "COPILOT.DAT";
// The records that have placed their order in this run, after the first
// line "100" of the start-up.
constexpr std::string_view kOrderedFile = "COPILOTX.DAT";
constexpr std::string_view kNewOrder = "NEW";
constexpr long kMaxOrderSectors = 5;

constexpr std::string_view kTampered = "This Computer Player has been tampered with today?";
constexpr std::string_view kNewsTampered = "This Computer Player has been tamperred with today?";
constexpr std::string_view kCanColonize = "'s ship can colonize";
constexpr std::string_view kSectors = " Sectors";
constexpr std::string_view kNoOrderSector = "No free sector left for the order of ";

// Read first, so an empty list fails as a damaged one (62) rather than
// passing for one without this record.
bool alreadyOrdered(RunContext& ctx, long r) {
    TextReader list = ctx.dir.openInput(kOrderedFile);
    for (;;) {
        if (textToNumber(list.readItem()) == static_cast<double>(r)) return true;
        if (list.eof()) return false;
    }
}

void reportTampering(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kTampered);
    ctx.news.append(kNewsTampered);
}

long drawCount(RunContext& ctx, const Player& computer) {
    const long n = ctx.random.draw(kMaxOrderSectors);
    ctx.console.blank();
    ctx.console.line(Line()
                         .text(trimRight(computer.name()))
                         .text(kCanColonize)
                         .text(numberText(n))
                         .text(kSectors));
    return n;
}

// n sectors, none grid-protected and none twice; nullopt when the universe
// has fewer such sectors.
std::optional<std::vector<long>> chooseSectors(RunContext& ctx, long n) {
    std::vector<long> chosen;
    for (long i = 0; i < n; ++i) {
        const std::optional<long> s = drawSector(ctx.random, [&](long x) {
            return !gridProtected(ctx.dir, x) && std::ranges::find(chosen, x) == chosen.end();
        });
        if (!s) return std::nullopt;
        chosen.push_back(*s);
    }
    return chosen;
}

void appendOrder(RunContext& ctx, long r, const std::vector<long>& sectors) {
    std::vector<std::string> lines{std::string(kNewOrder), numberText(r),
                                   numberText(static_cast<long>(sectors.size()))};
    for (long s : sectors) lines.push_back(numberText(s));
    appendEntry(ctx, kOrderFile, lines);
}

void noteOrdered(RunContext& ctx, long r) {
    appendEntry(ctx, kOrderedFile, {numberText(r)});
}

}  // namespace

void appendEntry(RunContext& ctx, std::string_view file, const std::vector<std::string>& lines) {
    TextWriter out = ctx.dir.openAppend(file);
    out.writeLines(lines);
    out.close();
}

void placeOrder(RunContext& ctx, const Turn& turn, const Player& computer) {
    if (alreadyOrdered(ctx, turn.record)) {
        reportTampering(ctx);
        return;
    }
    const long n = drawCount(ctx, computer);
    const std::optional<std::vector<long>> sectors = chooseSectors(ctx, n);
    if (!sectors) {
        ctx.console.line(std::string(kNoOrderSector) + std::string(trimRight(computer.name())));
        return;
    }
    appendOrder(ctx, turn.record, *sectors);
    noteOrdered(ctx, turn.record);
}

}  // namespace rollday::computer
