#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "phases/housekeeping/housekeeping.hpp"
#include "run/convert.hpp"

// Every third run moves the news log into oldnews.dat, so the game shows the
// last few days' news in the log and the three runs before in the old news.

namespace rollday {

namespace {

constexpr std::string_view kCounterFile = "newsdate.dat";
constexpr std::string_view kOldNewsFile = "oldnews.dat";
constexpr double kRolloverCount = 3;
constexpr std::string_view kFirstCount = "1";

constexpr std::string_view kChecking =
    "Now checking News files and adding old news to the OLDNEWS.DAT file.";

void announce(RunContext& ctx) {
    ctx.console.colour(colour::kCyan);
    ctx.console.blank();
    ctx.console.line(kChecking);
}

// A missing file raises 53 and an empty one 62: the run's trap decides.
double readCounter(RunContext& ctx) {
    TextReader in = ctx.dir.openInput(kCounterFile);
    return textToNumber(in.readItem());
}

// A counter held at the top of the range stays there instead of wrapping.
void advanceCounter(RunContext& ctx, double c) {
    std::int64_t next = roundHalfEven(c);
    if (next < std::numeric_limits<std::int64_t>::max()) ++next;
    ctx.dir.replaceLines(kCounterFile, {numberText(next)});
}

// Line by line, so that commas, quotes and blanks of a news line arrive as
// they stand; the whole log moves however long it is.
void rollNews(RunContext& ctx) {
    ctx.dir.replaceLines(kCounterFile, {std::string(kFirstCount)});
    TextReader news = ctx.dir.openInput(kNewsFile);
    std::string old;
    while (!news.eof()) {
        old += news.readLine();
        old += "\r\n";
    }
    ctx.dir.replace(kOldNewsFile, old);
    ctx.dir.remove(kNewsFile);
}

}  // namespace

void newsRollover(RunContext& ctx) {
    announce(ctx);
    const double c = readCounter(ctx);
    if (c != kRolloverCount) {
        advanceCounter(ctx, c);
        return;
    }
    rollNews(ctx);
}

}  // namespace rollday
