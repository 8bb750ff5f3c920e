/*
 * Turns a game's standings into a bulletin of CP437 text and hands it to the requested output.
 * runBulletin reads the game, bulletinText lays out three parts as lists of lines, and Bulletin
 * cuts each part into screens and joins them into one string. Player names, the winner and the
 * news pass through cp437 before they are put into columns. Widths are counted in bytes, which in
 * CP437 are characters. Colour is kept beside a line's text until the very end, so escape codes do
 * not count towards its width.
 */
#include "tools/bulletin.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "tools/report.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace {

// CP437's box drawing: a double rule under the heading, single ones between parts.
constexpr char kDouble = '\xCD';
constexpr char kSingle = '\xC4';

// ANSI colours, as a board's callers know them.
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kYellow = "\x1b[1;33m";
constexpr const char* kCyan = "\x1b[0;36m";
constexpr const char* kWhite = "\x1b[1;37m";
constexpr const char* kMagenta = "\x1b[1;35m";
// Two sequences are needed: the first clears the screen, the second moves the cursor to the top
// left corner.
constexpr const char* kClear = "\x1b[2J\x1b[H";

// The news lines the bulletin shows; the rest is told in one line.
constexpr std::size_t kNewsScreens = 3;

// The game stores its texts in CP437 already; only control bytes, which
// would move the caller's cursor, are kept out.
std::string cp437(std::string_view raw) {
    std::string s(raw);
    // One byte is replaced by one '?', so the length stays as it was. The cast matters where char
    // is signed: without it, bytes from 0x80 up would be negative, fall below 0x20 and lose their
    // letters and box characters.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
    return s;
}

// Gives back exactly width bytes: longer text loses its end, shorter text gets spaces behind it,
// or before it when right is set. padded("3", 8, true) is seven spaces and a 3. Cutting comes
// first, as width - s.size() would otherwise wrap around to a huge count.
std::string padded(std::string s, std::size_t width, bool right = false) {
    if (s.size() > width) s.resize(width);
    const std::string pad(width - s.size(), ' ');
    return right ? pad + s : s + pad;
}

// Lines of plain text with an optional colour each; a screen is at most
// kBulletinLines of them.
struct Line {
    std::string text;
    // Null leaves the line in the terminal's own colour, even when ANSI is on.
    const char* colour = nullptr;
};
using Screen = std::vector<Line>;

class Bulletin {
  public:
    explicit Bulletin(bool ansi) : ansi_(ansi) {}

    // Each part starts on a screen of its own, and the space left under the previous part stays
    // unused. A part of 50 lines gives screens of 23, 23 and 4; an empty part gives none.
    void add(Screen screen) {
        // A part longer than a screen goes on in the next.
        for (std::size_t at = 0; at < screen.size(); at += kBulletinLines)
            screens_.emplace_back(screen.begin() + static_cast<std::ptrdiff_t>(at),
                                  screen.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                       screen.size(), at + kBulletinLines)));
    }

    std::string text() const {
        std::string s;
        for (std::size_t i = 0; i < screens_.size(); ++i) {
            // Each screen starts on a clear one: a form feed, or its ANSI form.
            if (i > 0) s += ansi_ ? kClear : "\f";
            for (const Line& l : screens_[i]) {
                // The order matters: the text is cut to the column limit, then loses its trailing
                // spaces, and only then gets its colour. Colouring earlier would let the cut fall
                // inside an escape code or remove the reset.
                std::string t = l.text;
                if (t.size() > static_cast<std::size_t>(kBulletinColumns))
                    t.resize(static_cast<std::size_t>(kBulletinColumns));
                while (!t.empty() && t.back() == ' ') t.pop_back();
                if (ansi_ && l.colour != nullptr && !t.empty()) t = l.colour + t + kReset;
                s += t + "\r\n";
            }
        }
        return s;
    }

  private:
    // Decides two things in text(): whether colours are written, and which form of clearing
    // separates the screens.
    bool ansi_;
    std::vector<Screen> screens_;
};

std::string rule(char c) {
    return std::string(static_cast<std::size_t>(kBulletinColumns), c);
}

}  // namespace

std::string bulletinText(const Standings& st, bool ansi) {
    Bulletin b(ansi);
    const std::string when = st.date.empty() ? "No night has run yet."
                                             : "The night of " + st.date + ", run at " + st.time;

    Screen first{
        {"VANTORIA  -  The Standings", kYellow}, {rule(kDouble), kCyan}, {when, kWhite}, {""}};
    first.push_back({"Area leaders", kYellow});
    first.push_back({rule(kSingle), kCyan});
    // The columns take 22 + 44 + 8 + 4 = 78 bytes, within the 79 that text() lets through. Leader
    // 0 means that nobody leads the area; leader 7 without a name is shown as "player 7 (player
    // 7)".
    for (const Standings::Lead& l : st.leaders) {
        const std::string who =
            l.leader == 0 ? "nobody"
                          : cp437(l.name.empty() ? "player " + std::to_string(l.leader) : l.name) +
                                " (player " + std::to_string(l.leader) + ")";
        first.push_back({padded(std::string(1, l.area) + " " + l.areaName, 22) + padded(who, 44) +
                         padded(thousands(l.colonies), 8, true) + " col"});
    }
    first.push_back({""});
    // The first entry is there whenever the list is not empty; the second is optional and goes in
    // brackets.
    if (!st.winner.empty()) {
        first.push_back({"WINNER: " + cp437(st.winner[0]) +
                             (st.winner.size() > 1 ? "  (" + cp437(st.winner[1]) + ")" : "") +
                             " controls all six areas!",
                         kMagenta});
        first.push_back({""});
    }
    first.push_back({"Wars", kYellow});
    first.push_back({rule(kSingle), kCyan});
    if (st.wars.empty()) first.push_back({"The Universe is at peace."});
    // The columns take 46 + 5 + 3 + 10 + 11 = 75 bytes, fixed words included.
    for (const Standings::War& w : st.wars)
        first.push_back({padded(w.home + " against " + w.target, 46) + " day " +
                         padded(std::to_string(w.days), 3) + " strength " +
                         padded(thousands(w.strength), 11, true)});
    b.add(first);

    Screen strong{{"The ten strongest players", kYellow}, {rule(kSingle), kCyan}};
    // The heading uses the widths of the rows below it, where the first 4 are a rank of 3 and a
    // space. A width changed here has to change there too.
    strong.push_back({padded(" #", 4) + padded("Player", 44) + padded("Colonies", 12, true) +
                          padded("Credits", 16, true),
                      kWhite});
    // Ranks follow the order in which the standings list the players; nothing is sorted here.
    int rank = 0;
    for (const Standings::Strong& p : st.strongest)
        strong.push_back(
            {padded(std::to_string(++rank), 3, true) + " " +
             padded(cp437(p.name.empty() ? "player " + std::to_string(p.number) : p.name) + " (" +
                        std::to_string(p.number) + ")",
                    44) +
             padded(thousands(p.colonies), 12, true) + padded(thousands(p.credits), 16, true)});
    if (st.strongest.empty()) strong.push_back({"No players."});
    b.add(strong);

    Screen news{{"The night's news", kYellow}, {rule(kSingle), kCyan}};
    // Three screens of 23 lines less the two heading lines and one for the closing count leave 66.
    // With 70 news lines, 66 are shown and the last line tells of 4 more, which fills the 69 lines
    // exactly; with 66 there is no closing line.
    const std::size_t room = kNewsScreens * kBulletinLines - news.size() - 1;
    for (std::size_t i = 0; i < st.news.size() && i < room; ++i)
        news.push_back({cp437(st.news[i])});
    if (st.news.size() > room)
        news.push_back(
            {"... and " + std::to_string(st.news.size() - room) + " more lines in the game's news.",
             kWhite});
    if (st.news.empty()) news.push_back({"No news."});
    b.add(news);
    return b.text();
}

int runBulletin(const BulletinRequest& req, std::ostream& out, std::ostream& err) {
    std::string text;
    try {
        // The whole text is built before writeView is called, so a game that cannot be read ends
        // in a message and the trouble's own status, with no half bulletin written.
        text = bulletinText(standingsOf(readGame(req.dir)), req.ansi);
    } catch (const TroubleError& e) {
        say(err, e.trouble);
        return e.trouble.status;
    }
    return writeView(req.output, text, {req.dir}, out, err);
}

}  // namespace rollday::tools
