// `gamedir map`: the picture is well-formed SVG (xmllint parses it), has one
// cell per sector, marks what the records hold and names the leaders that
// area control finds.
#include "tools/map.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../records/sector_fixtures.hpp"
#include "../run/run_fixtures.hpp"
#include "phases/areas/areas.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/fd.hpp"
#include "tool_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// xmllint with these arguments; what it says on stderr goes to the test's.
test::Outcome xmllint(const std::vector<std::string>& args) {
    test::Outcome o = test::runProgram("xmllint", args);
    std::cerr << o.err;
    return o;
}

std::string xpath(const fs::path& svg, const std::string& expr) {
    const test::Outcome o = xmllint({"--xpath", expr, svg.string()});
    EXPECT_EQ(o.status, 0) << expr;
    return std::string(trim(std::string_view(o.out).substr(0, o.out.find_last_not_of('\n') + 1)));
}

int count(const std::string& s, const std::string& part) {
    int n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

std::string element(const std::string& name) {
    return "*[local-name()='" + name + "']";
}

struct MapResult {
    int status;
    std::string svg;
    std::string err;
};

MapResult map(const fs::path& dir, std::optional<int> player = std::nullopt,
              std::string output = "") {
    std::ostringstream out, err;
    const int status = tools::runMap({dir.string(), std::move(output), player, {}}, out, err);
    return {status, out.str(), err.str()};
}

TEST(GamedirMap, ANewGameGivesWellFormedSvgWithOneCellPerSectorAndTheLeadersOfAreaControl) {
    test::TestRun run;
    for (const tools::GameFile& f : tools::buildGame({3, {2026, 3, 15}}))
        run.tmp.write(f.name, f.content);
    const auto before = test::filesOf(run.tmp.path());
    const MapResult m = map(run.tmp.path());
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(test::filesOf(run.tmp.path()), before);

    TempDir out;
    out.write("map.svg", m.svg);
    const fs::path svg = out / "map.svg";
    EXPECT_EQ(xmllint({"--noout", svg.string()}).status, 0);
    EXPECT_EQ(xpath(svg, "count(//" + element("g") + "[@id='cells']/" + element("rect") + ")"),
              "9999");

    auto shown = [&](char area, const char* what) {
        return std::stoi(xpath(
            svg, "string(//*[@id='leader-" + std::string(1, area) + "']/@data-" + what + ")"));
    };
    // The picture takes its leaders from the function area control uses.
    RecordFile colonies = run.dir.openRecord(kColonyFile, kColonySize);
    const AreaLeaders leaders = areaLeaders(colonies);
    colonies.close();
    for (std::size_t i = 0; i < leaders.size(); ++i) {
        EXPECT_EQ(shown(static_cast<char>('A' + i), "leader"), leaders[i].leader);
        EXPECT_EQ(shown(static_cast<char>('A' + i), "colonies"), leaders[i].best);
    }

    // And they are the ones area control writes to areas.dat: best count,
    // then leader, for A to F.
    fs::remove(run.tmp / "areas.dat");
    areaControl(run.ctx);
    ASSERT_TRUE(run.tmp.has("areas.dat"));
    std::istringstream areas(run.tmp.read("areas.dat"));
    for (char area = 'A'; area <= 'F'; ++area) {
        std::string best, leader;
        std::getline(areas, best);
        std::getline(areas, leader);
        EXPECT_EQ(shown(area, "colonies"), static_cast<int>(textToNumber(best))) << area;
        EXPECT_EQ(shown(area, "leader"), static_cast<int>(textToNumber(leader))) << area;
    }
}

template <class R>
std::string bytesOf(const std::vector<R>& records) {
    std::string s;
    for (const R& r : records) s.append(reinterpret_cast<const char*>(r.bytes.data()), R::kSize);
    return s;
}

using fixture::blankSector;

// Player 7's ship is in 1, with a colony in 3, a satellite in 4 and a
// protector in 7. Computer players 2 and 3 have their ships in 5 and 6; the
// ship of player 4 was lost in 2. Sectors 1, 6 and 8 keep the "O" mark of a
// claim, whoever's ship stands there now.
void writeSmallGame(const TempDir& t) {
    std::vector<Player> players(7);
    for (std::size_t i = 0; i < players.size(); ++i)
        players[i].setName("Player " + std::to_string(i + 1));
    players[6].setName("Zorn <&> \"x\"");
    storeLocation(players[6], 1);
    storeLocation(players[1], 5);
    storeLocation(players[2], 6);
    storeLocation(players[3], 2);
    players[3].setDestroyed(1);
    t.write("player.dat", bytesOf(players));

    std::vector<Sector> s = {
        blankSector("AG1O07FN2"), blankSector("BG2P12FNN33"), blankSector("CG2T00FNN31A079B029"),
        blankSector("DG0T00F"),   blankSector("EG0T00F"),     blankSector("AG1O03FN2"),
        blankSector("FG0T00F"),   blankSector("AG1O09FN2")};
    s[3].setSatmark("SAT1");
    s[3].setSatowner("7 ");
    s[4].setWarfleet(500);
    s[4].setWararea('B');
    s[6].setProtflag(1);
    s[6].setProtowner("ZORN <&> \"X\"");
    t.write("UNIVERSE.DAT", bytesOf(s));
}

TEST(GamedirMap, MarksWhatTheSectorsHoldAndHighlightsOnePlayer) {
    TempDir t;
    writeSmallGame(t);
    const auto before = test::filesOf(t.path());
    const MapResult m = map(t.path(), 7);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(test::filesOf(t.path()), before);
    TempDir out;
    out.write("map.svg", m.svg);
    const fs::path svg = out / "map.svg";
    ASSERT_EQ(xmllint({"--noout", svg.string()}).status, 0);

    // Sectors past the end of the file are cells without an area.
    EXPECT_EQ(xpath(svg, "count(//" + element("g") + "[@id='cells']/*[@class='u'])"), "9991");
    auto marks = [&](const std::string& layer, const std::string& cls) {
        return xpath(svg,
                     "count(//" + element("g") + "[@id='" + layer + "']//*[@class='" + cls + "'])");
    };
    EXPECT_EQ(marks("pirates", "pi"), "1");  // in 2, on their own faint layer
    EXPECT_EQ(marks("marks", "pi"), "0");
    EXPECT_EQ(marks("marks", "cs"), "2");  // computer players 2 and 3, in 5 and 6
    EXPECT_EQ(marks("marks", "hs"), "1");  // player 7 in 1; player 4's ship is lost
    EXPECT_EQ(marks("marks", "cl"), "3");  // claimed: 1, 6 and 8
    EXPECT_EQ(marks("marks", "cc"), "1");  // player 2's colony in 3
    EXPECT_EQ(marks("marks", "hc"), "1");  // player 7's colony in 3
    EXPECT_EQ(marks("marks", "sa"), "1");
    EXPECT_EQ(marks("marks", "wf"), "1");
    EXPECT_EQ(marks("marks", "hi"), "4");  // 1, 3, 4 and 7
    for (long s : {1, 3, 4, 7})
        EXPECT_EQ(xpath(svg, "count(//" + element("g") + "[@id='marks']/" + element("g") + "[" +
                                 element("title") + "[starts-with(., 'Sector " + std::to_string(s) +
                                 " (')]]/*[@class='hi'])"),
                  "1")
            << s;

    const std::string zorn = "player 7 Zorn &lt;&amp;&gt; &quot;x&quot;";
    EXPECT_NE(m.svg.find("<title>Sector 3 (Neutral Zone); colonies of " + zorn +
                         " on planet A, player 2 Player 2 on planet B</title>"),
              std::string::npos);
    EXPECT_NE(m.svg.find("<title>Sector 5 (Ditken League); ship of player 2 Player 2; war fleet "
                         "of 500 against Poulan Federation</title>"),
              std::string::npos);
    EXPECT_NE(m.svg.find("<title>Sector 8 (Sol Alliance); claimed by player 9</title>"),
              std::string::npos);
    EXPECT_NE(m.svg.find("<title>Sector 2: pirate group P12</title>"), std::string::npos);
    EXPECT_NE(m.svg.find(">computer player&#39;s ship (2)<"), std::string::npos);
    EXPECT_NE(m.svg.find(">other player&#39;s ship (1)<"), std::string::npos);
    EXPECT_NE(m.svg.find(">claimed sector (3)<"), std::string::npos);
    EXPECT_NE(m.svg.find(zorn + ": ship, colonies, satellites, protectors (4)"), std::string::npos);

    // --hide pirates leaves the layer and its key out, and nothing else.
    std::ostringstream hidden, err;
    ASSERT_EQ(tools::runMap({t.path().string(), "", 7, {"pirates"}}, hidden, err), 0) << err.str();
    EXPECT_EQ(hidden.str().find("class=\"pi\""), std::string::npos);
    EXPECT_EQ(hidden.str().find("pirate"), std::string::npos);
    EXPECT_NE(hidden.str().find(">claimed sector (3)<"), std::string::npos);
    std::ostringstream none, bad;
    EXPECT_EQ(tools::runMap({t.path().string(), "", 7, {"ships"}}, none, bad), 2);
    EXPECT_EQ(bad.str(), "gamedir: --hide ships is not a layer the map can hide (pirates)\n");
}

TEST(GamedirMap, WritesAFileOutsideTheGameDirectoryOnlyAndReplacesItWhole) {
    TempDir t, game;
    writeSmallGame(game);
    const std::string stdoutSvg = map(game.path()).svg;

    // An existing file is replaced by a rename, not written through: a
    // reader holding it keeps the old bytes.
    t.write("map.svg", "old");
    const Fd held(::open((t / "map.svg").c_str(), O_RDONLY));
    MapResult m = map(game.path(), std::nullopt, (t / "map.svg").string());
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.svg, "");
    EXPECT_EQ(t.read("map.svg"), stdoutSvg);
    char buf[8] = {};
    EXPECT_EQ(::pread(held.get(), buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "old");
    EXPECT_EQ(test::filesOf(t.path()).size(), 1u);  // no temporary file left

    const auto before = test::filesOf(game.path());
    const std::string player = game.read("player.dat");
    fs::create_directory(t / "in");
    fs::create_symlink(game / "player.dat", t / "link.svg");
    fs::create_hard_link(game / "player.dat", t / "in" / "hard.svg");
    fs::create_directory_symlink(game.path(), t / "alias");
    struct Case {
        fs::path output;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{
             {game / "map.svg", " lies in the game directory "},
             {game / "player.dat", " lies in the game directory "},
             {t / "alias" / "map.svg", " lies in the game directory "},
             {t / "link.svg", " lies in the game directory "},
             {t / "in" / "hard.svg", " is a link to a file of the game directory "},
         }) {
        SCOPED_TRACE(c.output);
        m = map(game.path(), std::nullopt, c.output.string());
        EXPECT_EQ(m.status, 2);
        EXPECT_EQ(m.err, "gamedir: " + c.output.string() + c.says + game.path().string() +
                             ", which gamedir never writes\n");
    }
    EXPECT_EQ(test::filesOf(game.path()), before);
    EXPECT_EQ(game.read("player.dat"), player);

    fs::remove(game / "UNIVERSE.DAT");
    m = map(game.path());
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.err, "gamedir: " + game.path().string() + " holds no UNIVERSE.DAT\n");
    EXPECT_EQ(map(t / "nowhere").status, 2);
}

TEST(GamedirMap, AHugeUniverseIsReadNoFurtherThanItsSectors) {
    TempDir game;
    writeSmallGame(game);
    fs::resize_file(game / "UNIVERSE.DAT", 3'000'000'000ULL);  // sparse: costs no disk
    const MapResult m = map(game.path());
    EXPECT_EQ(m.status, 0) << m.err;
    // Past the eight sectors written, the held zero bytes name no area.
    EXPECT_EQ(count(m.svg, "<rect class=\"u\" x="), 9991);
}

}  // namespace
}  // namespace rollday
