// The companion tool: `gamedir new` and `gamedir show`, run as built, and
// the consistency of the game it creates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "phases/colonise/survey.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "tool_fixtures.hpp"
#include "tools/catalog.hpp"
#include "tools/newgame.hpp"
#include "tools/show.hpp"

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::Outcome;
using test::runProgram;

// Runs the built tool as a child process and returns its exit status and both output streams. A
// relative path in args is resolved against cwd, which some tests below rely on to name files
// without a directory.
Outcome gamedir(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
    return runProgram(GAMEDIR_BIN, args, cwd);
}

// Passed wherever the day must not influence the result. The newsdate.dat check in the first test
// expects " 3" for exactly this date, so the two must change together.
const std::string kDate = "03-15-2026";

// ---- new -------------------------------------------------------------------

TEST(GamedirNew, WritesEveryFileInWholeRecordsAndCrLfLines) {
    TempDir t;
    Outcome o = gamedir({"new", (t / "game").string(), "--seed", "7", "--date", kDate});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::map<std::string, std::string> files = test::filesOf(t / "game");

    // Driven by the tool's own layout table, so a layout added there fails here until `new` also
    // writes its file. An empty file would pass the remainder test, hence the separate check on
    // size.
    for (const tools::RecordLayout& l : tools::recordLayouts()) {
        ASSERT_TRUE(files.contains(std::string(l.file))) << l.file;
        const std::string& bytes = files[std::string(l.file)];
        EXPECT_GT(bytes.size(), 0u) << l.file;
        EXPECT_EQ(bytes.size() % l.size, 0u) << l.file;
    }
    // The record counts are fixed by the game. UNIVERSE.DAT, for example, must be 9999 * 197 =
    // 1,969,803 bytes, and a file with one record too few would still satisfy the whole-record
    // check above.
    EXPECT_EQ(files["UNIVERSE.DAT"].size(), 9999u * 197);
    EXPECT_EQ(files["player.dat"].size(), 99u * 430);
    EXPECT_EQ(files["COLONY.DAT"].size(), 99u * 14);
    EXPECT_EQ(files["banking.dat"].size(), 99u * 9);

    const char* texts[] = {"newsdate.dat", "news.dat",   "COPILOT.DAT", "COPILOTX.DAT",
                           "GRID.DAT",     "ROBOTS.DAT", "check.dat",   "DTHPROBE.DAT",
                           "war.dat",      "PROBE7.DAT", "CALLER3.OLP"};
    for (const char* name : texts) {
        ASSERT_TRUE(files.contains(name)) << name;
        const std::string& s = files[name];
        EXPECT_TRUE(s.ends_with("\r\n")) << name;
        // The ends_with check covers the last line only, so this walks every LF and wants a CR
        // before it. The i > 0 test keeps s[i - 1] from wrapping when a file begins with LF.
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i] == '\n') {
                EXPECT_TRUE(i > 0 && s[i - 1] == '\r') << name << " at " << i;
            }
    }
    EXPECT_EQ(files["newsdate.dat"], " 3\r\n");
    EXPECT_EQ(files["COPILOTX.DAT"], "100\r\n");
    EXPECT_TRUE(files["COPILOT.DAT"].starts_with("START\r\nNEW\r\n"));
    EXPECT_EQ(test::linesOf(files["ROBOTS.DAT"]).size(), 5u);
    EXPECT_EQ(test::linesOf(files["check.dat"]).size(), 1u);
    EXPECT_EQ(test::linesOf(files["DTHPROBE.DAT"]).size(), 5u);
    EXPECT_EQ(test::linesOf(files["war.dat"]).size(), 7u);
    // The lines of GRID.DAT come in pairs, so an odd count means that half a pair is absent.
    EXPECT_EQ(test::linesOf(files["GRID.DAT"]).size() % 2, 0u);
}

TEST(GamedirNew, TheSeedAloneDecidesTheBytes) {
    TempDir t;
    // Only the first pair names its type, and the other two braces take the type deduced from it.
    // Games a and b share a seed, while c differs from them in the seed alone.
    for (auto [dir, seed] : {std::pair{"a", "5"}, {"b", "5"}, {"c", "6"}})
        ASSERT_EQ(gamedir({"new", (t / dir).string(), "--seed", seed, "--date", kDate}).status, 0);
    std::map<std::string, std::string> a = test::filesOf(t / "a"), b = test::filesOf(t / "b"),
                                       c = test::filesOf(t / "c");
    // Compares whole maps, so a file present in only one of the two games fails as well as a
    // differing byte.
    EXPECT_EQ(a, b);
    // If both games lacked the file, operator[] would give two empty strings and this check would
    // fail, so it cannot pass on absent files.
    EXPECT_NE(a["UNIVERSE.DAT"], c["UNIVERSE.DAT"]);
    EXPECT_NE(a["player.dat"], c["player.dat"]);
}

TEST(GamedirNew, NeverWritesIntoADirectoryThatHoldsAnything) {
    TempDir t;
    fs::create_directory(t / "game");
    t.write("game/keep.txt", "mine");
    // No seed or date is given, because the refusal must come before anything is generated or
    // written. The checks after it confirm that the old file is intact and that no game file has
    // joined it.
    Outcome o = gamedir({"new", (t / "game").string()});
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(o.err.starts_with("gamedir: ")) << o.err;
    EXPECT_NE(o.err.find("not empty"), std::string::npos) << o.err;
    EXPECT_EQ(t.read("game/keep.txt"), "mine");
    EXPECT_FALSE(t.has("game/player.dat"));

    // A path that names a regular file is refused too. Only the failure is pinned here, not its
    // exact status or message.
    t.write("plain", "x");
    EXPECT_NE(gamedir({"new", (t / "plain").string()}).status, 0);

    // An empty directory keeps its own mode; a new one gets the usual one.
    fs::create_directory(t / "empty");
    // 0750 is unlike the 0755 that a common umask of 022 would give, so a tool that replaced the
    // directory or reset its mode would be noticed.
    fs::permissions(t / "empty", fs::perms(0750));
    EXPECT_EQ(gamedir({"new", (t / "empty").string(), "--date", kDate}).status, 0);
    EXPECT_TRUE(t.has("empty/UNIVERSE.DAT"));
    EXPECT_EQ(fs::status(t / "empty").permissions(), fs::perms(0750));
    ASSERT_EQ(gamedir({"new", (t / "fresh").string(), "--date", kDate}).status, 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. The child
    // process inherits the same mask, which makes 0777 & ~mask the right expectation: 022 gives
    // 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(t / "fresh").permissions(), fs::perms(0777 & ~mask));
}

// Lists the direct entries of dir, hidden ones included, so a leftover temporary file or directory
// shows up. directory_iterator promises no order, hence the sort before lists are compared.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GamedirNew, AFullDiskLeavesNoHalfGame) {
    // Both starting points are tried because cleaning up differs: a directory the tool made must
    // vanish again, while one that was already there must stay and be empty.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into an empty directory" : "a new directory");
        TempDir t;
        if (existing) fs::create_directory(t / "game");
        // A file-size limit fails the writes as a full disk would.
        auto failing = [&] {
            // The default action of SIGXFSZ kills the process. With the signal ignored, a write
            // past the limit returns an error instead, and the code under test has to handle that.
            std::signal(SIGXFSZ, SIG_IGN);
            // 100,000 bytes hold player.dat at 42,570 bytes but not UNIVERSE.DAT at 1,969,803, so
            // at least one file is certain to fail while smaller ones can still succeed.
            rlimit lim{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &lim);
            std::ostringstream out, err;
            // Called directly instead of through the built tool, so the limit set just above
            // applies to it and its two streams can be examined in this same process.
            const int status = tools::runNew(t / "game", {1, {2026, 3, 15}}, out, err);
            const bool said = err.str().starts_with("gamedir: cannot write ");
            // Folds three conditions into one exit code for the parent: status 1, the expected
            // message and nothing on the normal output. _Exit leaves without running destructors
            // or exit handlers, so the child does no cleanup in the directory that the parent
            // inspects next.
            std::_Exit(status == 1 && said && out.str().empty() ? 0 : 1);
        };
        // The macro runs the lambda in a child process. The lowered limit cannot be raised again
        // by an ordinary user and the signal setting is process-wide, so neither may reach the
        // test program itself.
        EXPECT_EXIT(failing(), ::testing::ExitedWithCode(0), "");
        // Looks at the parent of the game directory, where a staging directory beside the target
        // would also be seen.
        EXPECT_EQ(entriesOf(t.path()),
                  existing ? std::vector<std::string>{"game"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_TRUE(fs::is_empty(t / "game"));
        }
        // The same path must work once there is room again, so a failed attempt may not leave
        // anything that makes the next one refuse. The listing after it shows that success leaves
        // no stray entry either.
        EXPECT_EQ(gamedir({"new", (t / "game").string(), "--date", kDate}).status, 0);
        EXPECT_EQ(entriesOf(t.path()), std::vector<std::string>{"game"});
    }
}

TEST(GamedirNew, CreatesTheDirectoryButNotItsParents) {
    TempDir t;
    // Two levels of parents are absent. The tool must stop with status 3, unlike the 2 it gives
    // for bad arguments, and must not create even the first level.
    Outcome o = gamedir({"new", (t / "no" / "such" / "game").string()});
    EXPECT_EQ(o.status, 3);
    EXPECT_TRUE(o.err.starts_with("gamedir: cannot create ")) << o.err;
    EXPECT_NE(o.err.find("is not a directory that exists"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(t.path()));

    // The hint runs the rollday built beside this gamedir.
    Outcome ok = gamedir({"new", "my game", "--date", kDate}, t.path());
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The name holds a space, so the hint has to quote it for the shell. Unquoted, the cd command
    // would receive two words.
    EXPECT_NE(ok.out.find("\nRun one day: cd 'my game' && "), std::string::npos) << ok.out;
    EXPECT_TRUE(t.has("my game/player.dat"));
}

template <class R>
std::vector<R> recordsOf(const std::string& bytes) {
    // The division rounds down, so a cut record at the end is dropped silently and callers check
    // the resulting count where it matters. For example, 42,570 bytes of player.dat give 99
    // records of 430. R needs a kSize and a bytes array at least that long.
    std::vector<R> out(bytes.size() / R::kSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(bytes.data() + i * R::kSize, R::kSize,
                    reinterpret_cast<char*>(out[i].bytes.data()));
    return out;
}

// Returns a string of its own, so the result stays valid when the argument is a temporary, as it
// is for many of the calls below.
std::string trimmed(const std::string& s) {
    return std::string(trimRight(s));
}

// Every trace of a colony, protector, satellite, ship and war agrees with
// the others, whatever the seed.
TEST(GamedirNew, TheFilesAgreeWithOneAnother) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
        SCOPED_TRACE(seed);
        std::map<std::string, std::string> f;
        // buildGame hands back the files in memory, so this test needs no directory and no child
        // process. Contents are moved into the map under their file names.
        for (tools::GameFile& g : tools::buildGame({seed, {2026, 3, 15}}))
            f[g.name] = std::move(g.content);
        auto sectors = recordsOf<Sector>(f["UNIVERSE.DAT"]);
        auto players = recordsOf<Player>(f["player.dat"]);
        auto sats = recordsOf<Satellite>(f["sat.dat"]);
        auto ships = recordsOf<ColShip>(f["col.dat"]);
        auto counts = recordsOf<Colony>(f["COLONY.DAT"]);
        auto prots = recordsOf<Protector>(f["pro.dat"]);
        // These two are asserted, not just expected, because the loops below index sectors up to
        // 9999 and players up to 99 without further checks.
        ASSERT_EQ(sectors.size(), 9999u);
        ASSERT_EQ(players.size(), 99u);

        const char* roster[] = {"Night Stalker", "Emerald Enchantress", "Duke GroundWalker",
                                "Podfin Bofly", "Zerillin Stargazer"};
        // Player numbers count from 1 and the vector from 0, so player k is players[k - 1]. The
        // same shift applies to every player, sector and colony-count lookup in this test.
        for (int k = 1; k <= 5; ++k) {
            EXPECT_EQ(trimmed(players[k - 1].name()), roster[k - 1]);
            EXPECT_EQ(trimmed(players[k - 1].userName()), "Computer Player " + std::to_string(k));
        }
        int humans = 0, empty = 0;
        // Covers the 94 slots after the computer players. Once one empty slot has been counted,
        // any later human fails, which forces the order humans first, then empties.
        for (std::size_t n = 5; n < players.size(); ++n) {
            if (isEmptyForRemoval(players[n])) {
                ++empty;
            } else {
                ++humans;
                EXPECT_EQ(empty, 0) << "players come before the empty slots";
            }
        }
        EXPECT_GE(humans, 3);
        // With 94 slots in all, at least 80 empties also caps the humans at 14.
        EXPECT_GE(empty, 80);

        std::map<long, int> coloniesOf;                // player -> colony entries
        std::map<std::pair<long, char>, int> perArea;  // (player, area) -> entries
        std::map<long, long> satelliteAt;              // sector -> owner number
        int occupied = 0, barren = 0, homes = 0;
        // Checks each sector against the other files and gathers totals in the three maps. The
        // loops after it compare those totals with the player, colony-count and satellite records,
        // so the maps are complete only once all 9999 sectors have been visited.
        for (long s = 1; s <= 9999; ++s) {
            const Sector& sec = sectors[static_cast<std::size_t>(s - 1)];
            const SectorCode c = sec.code();
            SCOPED_TRACE(c.text());
            ASSERT_TRUE(c.areaLetter() >= 'A' && c.areaLetter() <= 'F');
            ASSERT_TRUE(c.starClass() >= 'G' && c.starClass() <= 'N');
            const int n = c.planetCount();
            for (int i = 1; i <= n; ++i) ASSERT_TRUE(c.lifeLevel(i) >= 1 && c.lifeLevel(i) <= 5);
            // substr(1, 8) skips the area letter, the only part in which home sectors may differ.
            // AG1X00FQ5, the code of sector 4759, leaves G1X00FQ5.
            if (c.statusLetter() == 'X') {
                ++homes;
                EXPECT_EQ(c.text().substr(1, 8), "G1X00FQ5");
            }
            if (c.statusLetter() == 'Y') {
                ++barren;
                EXPECT_EQ(c.text().substr(1, 6), "N0Y00F");
            }
            if (c.statusLetter() == 'O') {
                ++occupied;
                // The status number is the player number of the occupant. The sector names the
                // player here, and the next check wants that player's own location to name the
                // sector in return.
                const Player& p = players[static_cast<std::size_t>(c.statusNumber() - 1)];
                EXPECT_EQ(readLocation(p), s) << "the occupant's ship stands here";
            }
            // Each planet takes two characters from position 8 on, and four-character colony
            // entries follow. With one planet the entries start at 10, 14 and so on up to 58,
            // since p + 3 <= 61 admits only whole entries within the code. A blank where an entry
            // would start ends the list.
            for (int p = 8 + 2 * n; p + 3 <= 61 && c.at(p) != ' '; p += 4) {
                const long owner = c.colonyOwner(p);
                // The entry's first character is the planet's letter: A is planet 1 and C is
                // planet 3.
                const int planet = c.at(p) - 'A' + 1;
                EXPECT_EQ(c.colonyStatus(p), '9');
                EXPECT_TRUE(lifeFitForColony(c.lifeLevel(planet)));
                ++coloniesOf[owner];
                ++perArea[{owner, c.areaLetter()}];
                // The ship records hold the owner in capitals, so the player's name is trimmed and
                // raised to capitals before the comparison.
                const std::string name =
                    upper(trimRight(players[static_cast<std::size_t>(owner - 1)].name()));
                // Exactly one ship must match on sector, planet and owner, so both a missing ship
                // and a duplicate fail. The total compared after the loop catches a ship that no
                // colony entry accounts for.
                EXPECT_EQ(std::ranges::count_if(ships,
                                                [&](const ColShip& k) {
                                                    return k.sector() == s &&
                                                           k.planet() == planet &&
                                                           trimmed(k.owner()) == name;
                                                }),
                          1);
            }
            // The flag and a single protector record go together. Without the flag the owner field
            // must read NOTHING, and the count after the loop finds protector records whose sector
            // has no flag.
            if (sec.protflag() == 1) {
                EXPECT_EQ(std::ranges::count_if(prots,
                                                [&](const Protector& pr) {
                                                    return pr.sector() == s &&
                                                           pr.owner() == upper(sec.protowner());
                                                }),
                          1);
            } else {
                EXPECT_EQ(trimmed(sec.protowner()), "NOTHING");
            }
            // The sector stores the satellite's owner as a number in text form, whereas the
            // satellite record stores a name. The number is kept here so that the two can be
            // matched further down.
            if (sec.satmark() != "NONE") {
                EXPECT_EQ(sec.satflag(), 1);
                satelliteAt[s] = static_cast<long>(textToNumber(sec.satowner()));
            }
            // Outside the home sectors the war area must be Z, which lies beyond the real areas A
            // to F.
            if (c.statusLetter() != 'X') {
                EXPECT_EQ(sec.wararea(), 'Z');
            }
        }
        EXPECT_EQ(homes, 5);
        EXPECT_EQ(barren, 3);
        // The five computer players and the humans make humans + 5 ships, and one of them is lost,
        // which leaves humans + 4. With 3 humans, at least 7 sectors must be occupied.
        EXPECT_GE(occupied, humans + 4) << "every ship but the lost one stands in its sector";
        long entries = 0;
        for (auto& [owner, k] : coloniesOf) entries += k;
        EXPECT_EQ(static_cast<long>(ships.size()), entries);
        EXPECT_EQ(prots.size(), static_cast<std::size_t>(std::ranges::count_if(
                                    sectors, [](const Sector& x) { return x.protflag() == 1; })));

        for (long n = 1; n <= 99; ++n) {
            const Player& p = players[static_cast<std::size_t>(n - 1)];
            const Colony& cc = counts[static_cast<std::size_t>(n - 1)];
            // For a player who owns nothing, operator[] inserts a zero, so such a player's record
            // must show zero colonies as well.
            EXPECT_EQ(p.colonies(), coloniesOf[n]) << n;
            for (char a : std::string("ABCDEF"))
                EXPECT_EQ(cc.areaCount(a), (perArea[{n, a}])) << n << a;
            // A row of colony counts is marked used exactly when the player slot is filled, and
            // this is checked in both directions.
            EXPECT_EQ(cc.used() != 0, !isEmptyForRemoval(p)) << n;
        }

        int inService = 0;
        for (const Satellite& sat : sats) {
            if (!sat.inService()) continue;
            ++inService;
            // Must stop the test on failure: on an absent sector the lookup below would yield 0,
            // and subtracting 1 would index far outside players.
            ASSERT_TRUE(satelliteAt.contains(sat.sector())) << sat.sector();
            const Player& owner = players[static_cast<std::size_t>(satelliteAt[sat.sector()] - 1)];
            EXPECT_EQ(sat.owner(), upper(owner.name()));
        }
        // The loop showed that each satellite in service has a marked sector. Equal counts add the
        // other direction, so a marked sector with no satellite behind it is noticed.
        EXPECT_EQ(static_cast<std::size_t>(inService), satelliteAt.size());
        EXPECT_LT(inService, static_cast<int>(sats.size())) << "one destroyed satellite record";

        // The war's fleet waits in its home sector; its strength stands there.
        std::vector<std::string> war = test::linesOf(f["war.dat"]);
        ASSERT_EQ(war.size(), 7u);
        // The third line of war.dat is an area number counted from 1, so 1 becomes A and 6 becomes
        // F. The letter must equal the war area recorded in the fleet's home sector.
        const char target = static_cast<char>('A' + textToNumber(war[2]) - 1);
        const Sector& home = sectors[static_cast<std::size_t>(textToNumber(war[6]) - 1)];
        EXPECT_EQ(textToNumber(war[4]), 1);
        EXPECT_EQ(home.code().statusLetter(), 'X');
        EXPECT_EQ(home.wararea(), target);
        EXPECT_EQ(home.warfleet(), textToNumber(war[5]));
        EXPECT_GT(home.warfleet(), 0);

        // The probe's launcher is a live player with probes, named as in player.dat.
        std::vector<std::string> probe = test::linesOf(f["DTHPROBE.DAT"]);
        ASSERT_EQ(probe.size(), 5u);
        // The second line of DTHPROBE.DAT is the launcher's player number and the third the name,
        // which must match that player's record once its padding is trimmed.
        const Player& launcher = players[static_cast<std::size_t>(textToNumber(probe[1]) - 1)];
        EXPECT_EQ(trimmed(launcher.name()), probe[2]);
        EXPECT_GT(launcher.deathProbes(), 0);
    }
}

// ---- show ------------------------------------------------------------------

class GamedirShow : public ::testing::Test {
  protected:
    // Creates one game for the whole suite, since building it for each test would repeat the same
    // work. The tests share it, so none of them may change its files.
    static void SetUpTestSuite() {
        game_ = new TempDir;
        ASSERT_EQ(gamedir({"new", (*game_ / "g").string(), "--date", kDate}).status, 0);
    }
    static void TearDownTestSuite() {
        delete game_;
        game_ = nullptr;
    }
    // An empty name gives the game directory with a trailing slash, which the table of bad calls
    // uses as a prefix.
    static std::string path(std::string_view name) { return (*game_ / "g" / name).string(); }
    static TempDir* game_;
};
// A pointer, so that the directory is made when the suite starts and removed when it ends, not
// during static initialisation and exit.
TempDir* GamedirShow::game_ = nullptr;

TEST_F(GamedirShow, DecodesOneFieldPerLineWithItsName) {
    Outcome o = gamedir({"show", path("player.dat"), "1", "3"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(
        o.out.starts_with("[player.dat record 1]\nplayer.user_name: Computer Player 1\n"
                          "player.name: Night Stalker\nplayer.stock_a: 1\n"
                          "player.credits: 50000\n"))
        << o.out;
    // The request named records 1 and 3, so record 3 must come straight after the blank line that
    // separates records. A reserved area that is all zeros is shortened to its byte count.
    EXPECT_NE(o.out.find("\n\n[player.dat record 3]\nplayer.user_name: Computer Player 3\n"
                         "player.name: Duke GroundWalker\n"),
              std::string::npos);
    EXPECT_NE(o.out.find("reserved@348: (36 zero bytes)\n"), std::string::npos);

    // The name picks the layout in any case; the path may be in any directory.
    Outcome u = gamedir({"show", "g/universe.dat", "4759"}, game_->path());
    // The file on disk is UNIVERSE.DAT, so on a file system that tells case apart the tool has to
    // find the file, and not just the layout, whatever the case of the name.
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_NE(u.out.find("\nsector.code: AG1X00FQ5\n"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("\nsector.protowner: NOTHING\n"), std::string::npos);
}

TEST_F(GamedirShow, JsonGivesOneObjectPerRecordWithEveryField) {
    Outcome o = gamedir({"show", path("player.dat"), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<nlohmann::json> records;
    std::istringstream in(o.out);
    // Each line is parsed by itself, which requires one complete object per line. A malformed line
    // makes parse throw and fails the test.
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 99u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["record"], i + 1);
        EXPECT_EQ(records[i]["partial"], false);
        // The 2 stands for the "record" and "partial" keys, which every object carries besides the
        // record's fields.
        EXPECT_EQ(records[i].size(), std::size(kPlayerFields) + 2);
    }
    EXPECT_EQ(records[1]["player.name"], "Emerald Enchantress");
    EXPECT_EQ(records[1]["player.credits"], 50000);
    // JSON spells reserved bytes out as two hex digits each, so the 36 zero bytes become 72 zeros
    // instead of the short form used in the text output.
    EXPECT_EQ(records[1]["reserved@348"], std::string(72, '0'));
    EXPECT_EQ(records[98]["player.name"], "NOTHING");
}

// One refused command line, with the exit status it must give and a fragment its message must
// contain.
struct BadCall {
    std::vector<std::string> args;  // "@" stands for the game directory
    int status;
    std::string says;
};

TEST_F(GamedirShow, BadArgumentsEndWithAMessageAndNoOutput) {
    // The odd-looking numbers are chosen to expose lenient parsing. Read as octal, 0100 would be
    // 64 and in range; 0x10 as hex would be 16 and 1e1 as a float 10, so each would wrongly show a
    // record.
    const std::vector<BadCall> calls = {
        {{}, 2, "subcommand"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"new"}, 2, "DIR"},
        {{"new", "@/x", "--seed", "abc"}, 2, "abc"},
        {{"new", "@/x", "--seed", "-3"}, 2, "-3"},
        {{"new", "@/x", "--date", "13-01-2026"}, 2, "mm-dd-yyyy"},
        {{"new", "@/x", "--date", "02-30-2026"}, 2, "mm-dd-yyyy"},
        {{"show"}, 2, "FILE"},
        {{"show", "@/notes.txt"}, 2, "not a record file"},
        {{"show", "@/player.dat", "0"}, 2, "record 0 is out of range"},
        {{"show", "@/player.dat", "100"}, 2, "holds records 1 to 99"},
        {{"show", "@/player.dat", "2", "x"}, 2, "x"},
        // Record numbers are decimal only.
        {{"show", "@/player.dat", "0100"}, 2, "record 100 is out of range"},
        {{"show", "@/player.dat", "0x10"}, 2, "N 0x10 is not a record number"},
        {{"show", "@/player.dat", "1e1"}, 2, "N 1e1 is not a record number"},
        {{"show", "@/player.dat", "--bogus"}, 2, "--bogus"},
        {{"show", "@/nowhere/sat.dat"}, 2, "does not exist"},
    };
    for (const BadCall& c : calls) {
        std::vector<std::string> args = c.args;
        // path("") already ends in a slash, so substr(2) drops both the @ and the slash after it:
        // @/x becomes the game directory followed by x.
        for (std::string& a : args)
            if (a.starts_with("@")) a = path("") + a.substr(2);
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome o = gamedir(args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with("gamedir: ")) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    // The `new` calls in the table all aimed at this path, so a bad option must be refused before
    // the directory is made.
    EXPECT_FALSE(fs::exists(path("x")));
    // A negative record number is refused too, whichever way it is parsed.
    EXPECT_NE(gamedir({"show", path("player.dat"), "-1"}).status, 0);
}

TEST_F(GamedirShow, LeadingZerosAreDecimal) {
    // Read as octal, 010 would show record 8, which also exists, so the record number in the
    // heading is what tells the two apart.
    Outcome o = gamedir({"show", path("player.dat"), "010"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("[player.dat record 10]\n")) << o.out;
}

TEST_F(GamedirShow, EveryCommandHasHelp) {
    for (auto [args, mentions] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--help"}, "show"},
             {{"--help"}, "--version"},
             {{"--version"}, "gamedir 8.37\n"},
             {{"new", "--help"}, "--seed"},
             {{"show", "--help"}, "--json"}}) {
        Outcome o = gamedir(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find(mentions), std::string::npos) << o.out;
    }
}

// ---- damaged record files ----------------------------------------------------

TEST(GamedirShowDamaged, CutRecordsNulBytesAndExtremeNumbersAreShownSafely) {
    TempDir t;
    Player p;
    // The length 8 is given explicitly because the name contains a NUL, at which the string would
    // otherwise end after two characters.
    p.setName(std::string("Zo\0rn\x01\xff\\", 8));
    p.setUserName("  lead and trail  ");
    // The smallest and largest values of 16-bit and 32-bit fields follow, so that a wrong width or
    // a lost sign shows in the printed number.
    p.setStockA(-32768);
    p.setSectorProtectors(32767);
    p.setCredits(INT32_MIN);
    p.setColonies(INT32_MAX);
    std::string bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    // Every byte is 0x7f, so a 16-bit field reads 0x7f7f, which is the 32639 expected for stock_a
    // of record 2.
    bytes += std::string(100, '\x7f');  // a second record cut short
    t.write("PLAYER.DAT", bytes);

    Outcome o = gamedir({"show", "PLAYER.DAT"}, t.path());
    ASSERT_EQ(o.status, 0) << o.err;
    // Unprintable bytes appear as \x and two digits, and a backslash is doubled. In the user name
    // the leading blanks survive and the trailing ones are dropped.
    for (const char* line :
         {"\nplayer.name: Zo\\x00rn\\x01\\xff\\\\\n", "\nplayer.user_name:   lead and trail\n",
          "\nplayer.stock_a: -32768\n", "\nplayer.sector_protectors: 32767\n",
          "\nplayer.credits: -2147483648\n", "\nplayer.colonies: 2147483647\n",
          "\n[player.dat record 2, partial: 100 of 430 bytes, the rest shown as zero]\n",
          "\nplayer.stock_a: 32639\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    // Beyond the 100 bytes held, record 2 reads as zero.
    EXPECT_TRUE(o.out.ends_with("player.stock_o: 0\nreserved@402: (28 zero bytes)\n")) << o.out;

    Outcome j = gamedir({"show", "player.dat", "2", "--json"}, t.path());
    ASSERT_EQ(j.status, 0) << j.err;
    nlohmann::json rec = nlohmann::json::parse(j.out);
    EXPECT_EQ(rec["partial"], true);
    std::string del, nul;
    // The 30-byte name lies wholly within the 100 bytes held, so all of it is 0x7f. The 10-byte
    // last_played field lies beyond them and reads as NULs, which are shown and not trimmed like
    // blanks.
    for (int i = 0; i < 30; ++i) del += "\\x7f";
    for (int i = 0; i < 10; ++i) nul += "\\x00";
    EXPECT_EQ(rec["player.name"], del);
    EXPECT_EQ(rec["player.last_played"], nul);

    // A file shorter than one record holds one partial record; an empty one none.
    t.write("sat.dat", "ABC");
    // Three bytes of a 64-byte record are enough for a partial record 1, and the command still
    // succeeds.
    Outcome s = gamedir({"show", "sat.dat"}, t.path());
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("partial: 3 of 64 bytes"), std::string::npos) << s.out;
    // What the file lacks reads as zero bytes, which are not blanks and stay.
    EXPECT_NE(s.out.find("\nsat.owner: ABC\\x00\\x00"), std::string::npos) << s.out;
    t.write("pro.dat", "");
    EXPECT_EQ(gamedir({"show", "pro.dat"}, t.path()).out, "");
    // An empty file has no record 1, so asking for it counts as a bad argument, whereas showing
    // the whole file simply prints nothing.
    EXPECT_EQ(gamedir({"show", "pro.dat", "1"}, t.path()).status, 2);
}

TEST(GamedirShowDamaged, SpecialAndHugeFilesNeverHangOrFillTheMemory) {
    TempDir t;
    // Opening a FIFO for reading normally waits until a writer appears, and /dev/zero never
    // reaches an end. The kind of file must therefore be checked before any attempt to read it
    // through.
    ASSERT_EQ(::mkfifo((t / "player.dat").c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", t / "sat.dat");
    for (const char* name : {"player.dat", "sat.dat"}) {
        Outcome o = gamedir({"show", name}, t.path());
        EXPECT_EQ(o.status, 3) << name;
        EXPECT_EQ(o.err, std::string("gamedir: cannot read ") + name + ": not a regular file\n");
    }
    // Only the records asked for are read: a sparse 3 GB file costs nothing.
    {
        std::ofstream(t / "UNIVERSE.DAT").close();
        // Growing an empty file sets its length without storing data, so on a file system with
        // sparse files the 3 GB take almost no space.
        fs::resize_file(t / "UNIVERSE.DAT", 3'000'000'000ULL);
    }
    // 15,228,426 whole records of 197 bytes take 2,999,999,922 bytes, which leaves 78 for this
    // last one. Its offset exceeds 2^31, so a 32-bit signed offset would not reach it.
    Outcome o = gamedir({"show", "UNIVERSE.DAT", "15228427"}, t.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("[UNIVERSE.DAT record 15228427, partial: 78 of 197 bytes"))
        << o.out;
}

TEST(GamedirShowDamaged, DecodingNeverReadsPastTheBytesGiven) {
    const tools::RecordLayout* layout = tools::findLayout("UNIVERSE.DAT");
    ASSERT_NE(layout, nullptr);
    // Held on the heap at its exact length, so the sanitizer sees any overread.
    for (std::size_t held : {0u, 1u, 60u, 61u, 196u, 197u}) {
        // Bytes of 0xff stand out from the zeros that must replace whatever is not held, so the
        // text of a field shows which of the two it came from.
        std::vector<std::uint8_t> bytes(held, 0xff);
        tools::ShownRecord r = tools::decodeRecord(*layout, 1, bytes);
        EXPECT_EQ(r.held, held);
        EXPECT_EQ(r.partial(), held < 197);
        EXPECT_EQ(r.fields.size(), std::size(kSectorFields));
        // The last field is the single byte 197. It reads 0xff only when the record is whole; even
        // at 196 bytes it must come out as zero, and the list of fields keeps its full length
        // throughout.
        EXPECT_EQ(r.fields.back().text, held == 197 ? "\\xff" : "\\x00");
    }
}

TEST(GamedirShowDamaged, TextEscaping) {
    // The NUL case gives its length explicitly. Tab is written by number as \x09, and a backslash
    // is doubled so that one in the data cannot be mistaken for the start of an escape. Blank and
    // tilde, the two ends of printable ASCII, stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"Night Stalker", "Night Stalker"},  {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there", "tab\\x09here"},       {"back\\slash", "back\\\\slash"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"}, {"~ !", "~ !"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(tools::escapeBytes(raw), shown) << shown;
}

// ---- the run on a new game ---------------------------------------------------

TEST(GamedirNew, RollDayRunsADayInANewGame) {
    TempDir t;
    // Neither seed nor date is given, so this covers the game a plain `gamedir new` makes.
    ASSERT_EQ(gamedir({"new", (t / "g").string()}).status, 0);
    // rollday gets no arguments and finds the game through its working directory, just as the hint
    // printed by `new` tells the user to run it.
    Outcome o = runProgram(ROLLDAY_BIN, {}, t / "g");
    EXPECT_EQ(o.status, 0) << o.err;
    std::string news = t.read("g/news.dat");
    EXPECT_NE(news.find("*-=< Vantoria Rollday Program Running >=-* "), std::string::npos) << news;
    EXPECT_NE(news.find("\r\nA New Day Dawns In The Universe!\r\n"), std::string::npos);
}

}  // namespace
}  // namespace rollday
