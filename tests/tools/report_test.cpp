// `gamedir report` and `gamedir bulletin` on a game after a few nights: the
// page loads in headless Chromium on its own (no console error, no request
// leaves it), shows the leaders and the map on a desktop and on a phone, and
// is valid HTML; the bulletin keeps a board's screen.
#include "tools/report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "records/player.hpp"
#include "tool_fixtures.hpp"
#include "tools/bulletin.hpp"
#include "tools/newgame.hpp"
#include "tools/views.hpp"

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using Ran = test::Outcome;

// The default directory is evaluated at each call, so it is the one current at that moment.
Ran run(const std::string& program, const std::vector<std::string>& args,
        const fs::path& cwd = fs::current_path()) {
    return test::runProgram(program, args, cwd);
}

// A game after three nights, and a copy of it as the second night left it.
class AfterNights : public ::testing::Test {
  protected:
    // Runs once for the whole suite, because three real nights are the costly part. The tests
    // share the result and must only read it: they write their pages and bulletins to directories
    // of their own.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        fs::create_directory(*dir_ / "game");
        for (const tools::GameFile& f : tools::buildGame({3, {2026, 3, 15}}))
            dir_->write("game/" + f.name, f.content);
        for (int night = 1; night <= 3; ++night) {
            // The copy is made before the third run starts, so it differs from the game by exactly
            // one night.
            if (night == 3) fs::copy(*dir_ / "game", *dir_ / "snapshot");
            ASSERT_EQ(run(ROLLDAY_BIN, {}, *dir_ / "game").status, 0);
        }
        // A subdirectory of earlier nights is no file of the game.
        fs::create_directories(*dir_ / "game" / ".nights" / "1");
        // This comes after the snapshot was taken, so only the game has the subdirectory and a
        // comparison of the two would show it if it were taken for a file.
        fs::copy(*dir_ / "snapshot", *dir_ / "game" / ".nights" / "1", fs::copy_options::recursive);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path game() { return *dir_ / "game"; }
    static fs::path snapshot() { return *dir_ / "snapshot"; }

    // A pointer, so that the directory is made when the suite starts and released when it ends,
    // not with the program's other static objects.
    static TempDir* dir_;
};
TempDir* AfterNights::dir_ = nullptr;

// ---- headless Chromium ------------------------------------------------------

struct Browser {
    Ran ran;
    // Empty when Chromium left no log, which pageRequests turns into a failure.
    std::string netLog;
};

// Chromium on `page` at this window size, with a fresh profile.
Browser chromium(const fs::path& page, int width, int height,
                 const std::vector<std::string>& what) {
    // The profile goes away when this function returns, so the network log inside it has to be
    // read into the result before that.
    TempDir profile;
    // Logging to stderr is what puts the page's console messages where consoleLines looks for
    // them. The switches against background networking, updates and sync keep the browser's own
    // traffic down.
    std::vector<std::string> args = {
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + (profile / "profile").string(),
        "--enable-logging=stderr",
        "--v=0",
        "--log-net-log=" + (profile / "net.json").string(),
        "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    // Chromium refuses to start as root with its sandbox on, which is the usual case in a
    // container.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    // A file URL needs a full path, and the page comes last, after the switches of the caller.
    args.push_back("file://" + fs::absolute(page).string());
    Browser b{run("chromium", args), ""};
    if (fs::exists(profile / "net.json")) b.netLog = profile.read("net.json");
    return b;
}

// What the page printed to its console.
std::vector<std::string> consoleLines(const std::string& err) {
    // Chromium marks such lines with ":CONSOLE" whatever their level, so a plain message counts as
    // well as an error.
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
        if (l.find(":CONSOLE") != std::string::npos) lines.push_back(l);
    return lines;
}

// The requests the page made: the browser's own carry no origin.
std::vector<std::string> pageRequests(const std::string& netLog) {
    std::vector<std::string> urls;
    // A list with one entry and not an empty one: the callers compare with an empty list, and a
    // missing log must not pass for a page without requests.
    if (netLog.empty()) return {"no net log"};
    // Chromium leaves the log unterminated when it is killed; ours end normally.
    const nlohmann::json log = nlohmann::json::parse(netLog);
    // Event types are plain numbers in the log, and the log carries its own table from names to
    // numbers. Looking the number up keeps the test independent of the browser's version.
    const int start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"].get<int>();
    for (const auto& e : log["events"]) {
        if (e["type"].get<int>() != start || !e.contains("params")) continue;
        const auto& p = e["params"];
        if (!p.contains("url")) continue;  // the end of a job
        // An entry without an initiator yields an empty string, which is not the marker, so it is
        // counted as the page's own. In doubt the test fails.
        if (p.value("initiator", std::string()) != "not an origin")
            urls.push_back(p.value("url", std::string()));
    }
    return urls;
}

int count(const std::string& s, const std::string& part) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits would count too; the
    // tags counted here cannot overlap.
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// The width and height a PNG's header gives.
std::pair<int, int> pngSize(const std::string& png) {
    // PNG stores its numbers with the highest byte first: the bytes 0, 0, 5, 0 give 5 * 256 =
    // 1280. The casts are needed because char may be signed, and a byte from 0x80 up would then
    // spread its sign over the higher bits.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    // The height ends at byte 23, so anything under 24 bytes is turned away before be32 reads it.
    // The letters start at byte 1, after a byte that is no letter. The pair of zeros equals no
    // window size, so a bad picture fails the comparison.
    if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
    return {be32(16), be32(20)};
}

TEST_F(AfterNights, TheReportLoadsOnItsOwnAndShowsTheLeadersAndTheMapOnADesktopAndAPhone) {
    TempDir out;
    std::ostringstream none, err;
    ASSERT_EQ(
        tools::runReport({game().string(), (out / "report.html").string(), snapshot().string()},
                         none, err),
        0)
        << err.str();
    const fs::path page = out / "report.html";
    const std::string html = out.read("report.html");

    // Valid HTML (tidy finds no error) and well-formed XML.
    const Ran tidy = run("tidy", {"-q", "-e", page.string()});
    // tidy exits with 1 for warnings alone, so status 0 asks for a page without those as well.
    EXPECT_EQ(tidy.status, 0) << tidy.err;
    EXPECT_EQ(run("xmllint", {"--noout", page.string()}).status, 0);

    const Browser loaded = chromium(page, 1280, 800, {"--dump-dom"});
    ASSERT_EQ(loaded.ran.status, 0) << loaded.ran.err;
    EXPECT_EQ(consoleLines(loaded.ran.err), std::vector<std::string>{});
    EXPECT_EQ(pageRequests(loaded.netLog), std::vector<std::string>{});
    const std::string& dom = loaded.ran.out;
    EXPECT_EQ(count(dom, "<tr data-area="), 6);
    EXPECT_NE(dom.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\""), std::string::npos);
    // The DOM is printed after scripts have run; equal counts show that the map is in the file
    // itself and not drawn or altered on loading.
    EXPECT_EQ(count(dom, "<rect class=\""), count(html, "<rect class=\""));
    // Reckoned at three number cells to a player, counted from the heading's id to the end of the
    // page: five players need at least fifteen such cells.
    const int strongest = count(dom.substr(dom.find("id=\"strongest\"")), "<td class=\"n\">") / 3;
    EXPECT_GE(strongest, 5);
    EXPECT_NE(dom.find("id=\"news\""), std::string::npos);
    EXPECT_NE(dom.find("id=\"changes\""), std::string::npos);
    // The expected date is taken from the game's own news, not written down here, so it follows
    // whatever date the last run used.
    const std::string date = tools::lastNight(tools::readGame(game()).news).date;
    ASSERT_FALSE(date.empty());
    EXPECT_NE(dom.find("The night of <time>" + date + "</time>"), std::string::npos);
    // The earlier nights kept beside the game are not taken for its files.
    EXPECT_EQ(html.find(".nights"), std::string::npos);

    // Where the leaders and the map fall on each screen: the page in a frame
    // of the screen's size (a headless window is at least 500 wide), and a
    // probe beside it that writes the layout into the DOM.
    auto probeFor = [&](int width, int height) {
        // The whole page becomes the value of a srcdoc attribute. A bare quote would end that
        // value early, and an unescaped ampersand would let an entity be decoded once too often:
        // "&lt;" has to travel as "&amp;lt;" to arrive as "&lt;".
        std::string doc;
        for (char c : html)
            doc += c == '"'   ? std::string("&quot;")
                   : c == '&' ? std::string("&amp;")
                              : std::string(1, c);
        // A srcdoc frame takes the origin of the page around it, which lets the script measure the
        // inside. It writes six numbers with spaces between them, and the reading below depends on
        // their order.
        return "<!DOCTYPE html><html><head><title>probe</title></head><body style=\"margin:0\">"
               "<iframe id=\"f\" style=\"border:0\" width=\"" +
               std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" srcdoc=\"" +
               doc +
               "\"></iframe><script>document.getElementById('f').onload=function(){"
               "var d=this.contentDocument,w=this.contentWindow,r=function(id){"
               "return d.getElementById(id).getBoundingClientRect()};"
               "document.body.setAttribute('data-probe',[d.documentElement.scrollWidth,"
               "w.innerWidth,w.innerHeight,Math.round(r('leaders').bottom),"
               "Math.round(r('map').top),Math.round(r('map').width)].join(' '))}</script>"
               "</body></html>";
    };
    for (auto [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Browser shot =
            chromium(page, width, height,
                     {"--screenshot=" + (out / "shot.png").string(), "--hide-scrollbars"});
        ASSERT_EQ(shot.ran.status, 0) << shot.ran.err;
        EXPECT_EQ(consoleLines(shot.ran.err), std::vector<std::string>{});
        EXPECT_EQ(pageRequests(shot.netLog), std::vector<std::string>{});
        EXPECT_EQ(pngSize(out.read("shot.png")), std::pair(width, height));

        out.write("probed.html", probeFor(width, height));
        // The outer window stays the same for both screens and is large enough for either frame;
        // only the frame's size changes.
        const Browser probe = chromium(out / "probed.html", 1280, 900, {"--dump-dom"});
        const std::size_t at = probe.ran.out.find("data-probe=\"");
        ASSERT_NE(at, std::string::npos) << probe.ran.out.substr(0, 400);
        // Twelve is the length of the text searched for, so reading starts at the first number.
        // The script's own mention of the attribute uses single quotes and is not found by that
        // search.
        std::istringstream m(probe.ran.out.substr(at + 12));
        int scrollWidth = 0, innerWidth = 0, innerHeight = 0, leadersBottom = 0, mapTop = 0,
            mapWidth = 0;
        m >> scrollWidth >> innerWidth >> innerHeight >> leadersBottom >> mapTop >> mapWidth;
        // Shows that the frame really had the wanted width. It also catches numbers that could not
        // be read, since those stay 0.
        EXPECT_EQ(innerWidth, width);
        EXPECT_LE(scrollWidth, innerWidth);  // nothing to scroll sideways
        // The first screen holds the whole leaders table and the top of the map.
        EXPECT_LE(leadersBottom, innerHeight);
        EXPECT_LT(mapTop, innerHeight);
        // Half the screen is the least the map may take: 640 pixels of 1280, 195 of 390.
        EXPECT_GE(mapWidth, width / 2);
    }
}

TEST_F(AfterNights, TheReportTellsTheStandingsAndWhatTheNightChanged) {
    const tools::Game now = tools::readGame(game());
    const tools::Game before = tools::readGame(snapshot());
    const tools::Standings s = tools::standingsOf(now);
    ASSERT_FALSE(s.strongest.empty());
    EXPECT_LE(s.strongest.size(), 10u);
    // Each neighbouring pair is compared: more colonies come first, and with equal colonies the
    // credits may not rise. Full ties are allowed in either order.
    for (std::size_t i = 1; i < s.strongest.size(); ++i) {
        const auto &a = s.strongest[i - 1], &b = s.strongest[i];
        EXPECT_TRUE(a.colonies > b.colonies ||
                    (a.colonies == b.colonies && a.credits >= b.credits));
    }
    for (std::size_t i = 0; i < s.leaders.size(); ++i)
        EXPECT_EQ(s.leaders[i].leader, now.leaders[i].leader);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.news.front(), "Checking for war in the Universe.");

    const tools::NightChanges c = tools::changesSince(before, now);
    // col.dat grows by one record per colony founded.
    long added = 0;
    for (const auto& f : c.files)
        if (f.name == "col.dat") added = f.added;
    EXPECT_EQ(static_cast<long>(c.founded.size()), added);
    // The sizes are unsigned: had the list become shorter, the difference would wrap to a huge
    // number and the check would fail.
    EXPECT_EQ(now.colonySectors.size() - before.colonySectors.size(), c.founded.size());
    for (const auto& f : c.files) EXPECT_NE(f.name, ".nights");
}

TEST(GamedirReport, TellsColoniesLostPlayersRemovedAndFleetsDestroyed) {
    tools::Game before, now;
    before.players = {{1, "Zorn", "Zorn", false, 10, false, 3, 100},
                      {2, "Ulla", "Ulla", false, 11, false, 1, 100}};
    now.players = {{1, "Zorn", "Zorn", false, 10, false, 2, 100},
                   {2, "", "", true, 0, false, 0, 0}};
    // Owners and sectors are parallel lists with one place per colony record. The first record
    // goes from ZORN in 12 to DESTROYED, so it is lost, and the report needs the old game for its
    // owner and sector. The second stays as it was. The third exists only in the new game, so it
    // is founded.
    before.colonyOwners = {"ZORN", "ZORN"};
    before.colonySectors = {12, 40};
    now.colonyOwners = {"DESTROYED", "ZORN", "ULLA"};
    now.colonySectors = {0, 40, 77};
    // The war of 1 and 2 goes on with other figures and must not be reported. The one of 4 and 5
    // is gone from the new list, and it is the pair the last check expects by name.
    before.wars = {{1, 2, 4, 900, 3000}, {4, 5, 2, 100, 10}};
    now.wars = {{1, 2, 5, 800, 6001}};
    TempDir a, b;
    // Both directories hold the same empty file, so the disk adds no difference to those set up in
    // the fields above.
    a.write("x", "");
    b.write("x", "");
    before.dir = a.path();
    now.dir = b.path();
    const tools::NightChanges c = tools::changesSince(before, now);
    EXPECT_EQ(c.founded, std::vector<std::string>{"ULLA in sector 77"});
    EXPECT_EQ(c.lost, std::vector<std::string>{"ZORN in sector 12"});
    EXPECT_EQ(c.removed, std::vector<std::string>{"player 2 Ulla"});
    EXPECT_EQ(c.fleetsDestroyed, std::vector<std::string>{"Trazwok Empire against Ditken League"});
}

// ---- the bulletin -----------------------------------------------------------

TEST_F(AfterNights, TheBulletinIsCp437InScreensOfTwentyThreeLinesOfEightyColumns) {
    for (bool ansi : {false, true}) {
        SCOPED_TRACE(ansi ? "ansi" : "plain");
        TempDir out;
        std::ostringstream none, err;
        ASSERT_EQ(
            tools::runBulletin({game().string(), (out / "BULLET1").string(), ansi}, none, err), 0)
            << err.str();
        const std::string text = out.read("BULLET1");
        ASSERT_TRUE(text.ends_with("\r\n"));
        // Holds in both directions: escape sequences must be there with ansi and must be wholly
        // absent without it.
        EXPECT_EQ(text.find('\x1b') != std::string::npos, ansi);
        // CP437's double rule under the heading.
        EXPECT_NE(text.find(std::string(79, '\xCD')), std::string::npos);

        // The count starts at one, and each clearing sequence adds one.
        int screens = 1, lines = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            std::string line = text.substr(at, end - at);
            at = end + 2;
            // A screen starts clear: a form feed, or its ANSI form.
            for (const std::string& clear : {std::string("\f"), std::string("\x1b[2J\x1b[H")})
                if (line.starts_with(clear)) {
                    // The sequence is removed so that it does not count towards the width, and the
                    // line after it is the first of its screen.
                    line.erase(0, clear.size());
                    ++screens;
                    lines = 0;
                }
            ++lines;
            EXPECT_LE(lines, tools::kBulletinLines);
            // Without its colour sequences, a line fits a screen's width.
            std::string shown;
            // Skips from the escape byte to the letter that ends the sequence, and the loop's own
            // step then passes that letter: "\x1b[1;33mHi" leaves "Hi". The cast is needed because
            // CP437 bytes above 0x7F may be negative as char, which isalpha does not accept.
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\x1b') {
                    while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i])))
                        ++i;
                    continue;
                }
                shown += line[i];
            }
            // In CP437 one byte is one column, so the size is the width. The limit is 79, one
            // short of the screen, since many terminals move to the next line once the last column
            // is filled.
            EXPECT_LT(shown.size(), 80u) << shown;
            for (char c : shown) {
                // A stray tab or line end would upset the count of columns or lines, and 0x1A is
                // the old DOS mark for the end of a text file.
                EXPECT_FALSE(c == '\r' || c == '\n' || c == '\t' || c == '\x1a') << shown;
            }
        }
        EXPECT_GE(screens, 3);
        EXPECT_NE(text.find("Area leaders"), std::string::npos);
        EXPECT_NE(text.find("The ten strongest players"), std::string::npos);
    }
}

TEST(GamedirBulletin, NamesKeepTheirCp437BytesAndLoseTheirControlBytes) {
    tools::Standings s;
    s.date = "03-15-2026";
    s.time = "01:02:03";
    // The name holds one byte above 0x7F, which must come through unchanged, and one escape byte,
    // which must become a question mark. The rest of the sequence then stands as ordinary text.
    // The same name is also given to an area leader, so both tables have to treat it alike.
    s.strongest = {{7, std::string("Andr\x82 \x1b[2Jx"), 3, 1234567}};
    s.leaders[0].leader = 7;
    s.leaders[0].name = s.strongest[0].name;
    const std::string text = tools::bulletinText(s, false);
    EXPECT_NE(text.find("Andr\x82 ?[2Jx (7)"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("1,234,567"), std::string::npos);
}

}  // namespace
}  // namespace rollday
