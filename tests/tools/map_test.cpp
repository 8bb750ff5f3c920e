// `gamedir map`: the picture is well-formed SVG (xmllint parses it), has one
// cell per sector, marks what the records hold and names the leaders that
// area control finds.
#include "tools/map.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Output {
    int status = -1;
    std::string out;
};

// xmllint with these arguments; its stdout.
Output xmllint(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>("xmllint")};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execvp("xmllint", argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    Output o;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        o.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string xpath(const fs::path& svg, const std::string& expr) {
    Output o = xmllint({"--xpath", expr, svg.string()});
    EXPECT_EQ(o.status, 0) << expr;
    return std::string(trim(std::string_view(o.out).substr(0, o.out.find_last_not_of('\n') + 1)));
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
    const int status = tools::runMap({dir.string(), std::move(output), player}, out, err);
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

// Player 7 has a ship in 1, a colony in 3, a satellite in 4 and a protector
// in 7; the other sectors hold other players' things.
void writeSmallGame(const TempDir& t) {
    std::vector<Player> players(7);
    for (std::size_t i = 0; i < players.size(); ++i)
        players[i].setName("Player " + std::to_string(i + 1));
    players[6].setName("Zorn <&> \"x\"");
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
    auto marks = [&](const std::string& cls) {
        return xpath(svg, "count(//" + element("g") + "[@id='marks']//*[@class='" + cls + "'])");
    };
    EXPECT_EQ(marks("pi"), "1");  // pirates in 2
    EXPECT_EQ(marks("cs"), "1");  // computer player 3 in 6
    EXPECT_EQ(marks("hs"), "2");  // players 7 and 9 in 1 and 8
    EXPECT_EQ(marks("cc"), "1");  // player 2's colony in 3
    EXPECT_EQ(marks("hc"), "1");  // player 7's colony in 3
    EXPECT_EQ(marks("sa"), "1");
    EXPECT_EQ(marks("wf"), "1");
    EXPECT_EQ(marks("hi"), "4");  // 1, 3, 4 and 7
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
    EXPECT_NE(m.svg.find("<title>Sector 5 (Ditken League); war fleet of 500 against Poulan "
                         "Federation</title>"),
              std::string::npos);
    EXPECT_NE(m.svg.find(zorn + ": ship, colonies, satellites, protectors (4)"), std::string::npos);
}

TEST(GamedirMap, WritesAFileOutsideTheGameDirectoryOnly) {
    TempDir t, game;
    writeSmallGame(game);
    const std::string stdoutSvg = map(game.path()).svg;

    MapResult m = map(game.path(), std::nullopt, (t / "map.svg").string());
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.svg, "");
    EXPECT_EQ(t.read("map.svg"), stdoutSvg);

    const auto before = test::filesOf(game.path());
    m = map(game.path(), std::nullopt, (game / "map.svg").string());
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("lies in the game directory"), std::string::npos) << m.err;
    EXPECT_EQ(test::filesOf(game.path()), before);

    fs::remove(game / "UNIVERSE.DAT");
    m = map(game.path());
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.err, "gamedir: " + game.path().string() + " holds no UNIVERSE.DAT\n");
    EXPECT_EQ(map(t / "nowhere").status, 2);
}

}  // namespace
}  // namespace rollday
