#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

// The log is read a block at a time, so no size of news.dat fills the
// memory. A block ends just after a line end that closes a line holding
// text: every reader rule then gives the same lines block by block as over
// the whole file. Only a longer stretch without such a line is read whole.
constexpr std::size_t kBlock = 1 << 16;
constexpr char kCtrlZ = 26;

// Where the text of `block` can be cut: just after the last LF that ends a
// line holding more than blanks; 0 when there is none.
std::size_t lastCut(std::string_view block) {
    for (std::size_t lf = block.rfind('\n'); lf != std::string_view::npos && lf > 0;
         lf = block.rfind('\n', lf - 1)) {
        std::size_t at = lf;
        if (block[at - 1] == '\r') --at;
        while (at > 0 && block[at - 1] == ' ') --at;
        if (at > 0 && block[at - 1] != '\r' && block[at - 1] != '\n') return lf + 1;
    }
    return 0;
}

// True when every line end of `text` is CR LF. Every LF then follows a CR
// of its own, so there are as many CRs only when each of them is one.
bool onlyCrLf(std::string_view text) {
    std::size_t lfs = 0;
    for (const char *p = text.data(), *end = text.data() + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
         nullptr;
         ++p, ++lfs)
        if (p == text.data() || p[-1] != '\r') return false;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')) == lfs;
}

// Line by line, so that commas, quotes and blanks of a news line arrive as
// they stand; the whole log moves however long it is. The number of bytes
// read, which is the part of news.dat that the new log leaves behind.
std::uint64_t copyLines(TakenText& news, const std::function<void(std::string_view)>& out) {
    std::uint64_t at = 0;
    std::string text;
    std::vector<char> buf(kBlock);
    bool ended = false;  // a Ctrl-Z ended the text; the rest is read and dropped
    for (;;) {
        const std::size_t got = news.readAt(at, buf.data(), buf.size());
        at += got;
        if (ended) {
            if (got == 0) return at;
            continue;
        }
        text.append(buf.data(), got);
        const auto z = text.find(kCtrlZ);
        if (z != std::string::npos) {
            text.resize(z);
            ended = true;
        }
        const bool last = got == 0 || ended;
        const std::size_t cut = last ? text.size() : lastCut(text);
        if (cut > 0 && onlyCrLf(std::string_view(text).substr(0, cut))) {
            // Its lines, each with its CR LF, are these very bytes.
            out(std::string_view(text).substr(0, cut));
            if (text[cut - 1] != '\n') out("\r\n");
            text.erase(0, cut);
        } else if (cut > 0) {
            TextReader lines(text.substr(0, cut), news.name());
            while (!lines.eof()) {
                out(lines.readLine());
                out("\r\n");
            }
            text.erase(0, cut);
        }
        if (got == 0) return at;
    }
}

// The log keeps its inode: emptied in place under the lock, it stays the
// file a game that holds it open writes into. Lines appended after the
// read stay in the new log, ahead of the day's heading.
void rollNews(RunContext& ctx) {
    ctx.dir.replaceLines(kCounterFile, {std::string(kFirstCount)});
    TakenText news = ctx.dir.takeText(kNewsFile, false);
    std::uint64_t taken = 0;
    ctx.dir.replace(kOldNewsFile, [&](const std::function<void(std::string_view)>& out) {
        taken = copyLines(news, out);
    });
    news.reset("", taken);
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
