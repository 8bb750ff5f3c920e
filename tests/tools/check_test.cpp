// gamedir check on a fresh game and on the same game with one fault put in.
#include "tools/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday::tools {
namespace {

using test::TempDir;

// A fresh game (seed 1) in memory, with one file edited before it is written.
struct Game {
    std::vector<GameFile> files = buildGame({1, CivilDate{2027, 3, 1}});

    // Compares names without regard to case and returns the content itself, not a copy, so an edit
    // through the reference changes what check() writes. An unknown name throws, so a misspelled
    // one can't leave the game unedited unnoticed.
    std::string& file(std::string_view name) {
        for (GameFile& f : files)
            if (upper(f.name) == upper(name)) return f.content;
        throw std::runtime_error("no file " + std::string(name));
    }
    // Sectors count from 1, so sector 20 starts at 19 * kSectorSize. The code is padded to the
    // full 61 bytes so that nothing of the old one stays behind it. It must not be longer than 61
    // bytes, as the unsigned difference would wrap around.
    void setSectorCode(long s, std::string_view code) {
        std::string& u = file(kUniverseFile);
        const std::string padded = std::string(code) + std::string(61 - code.size(), ' ');
        u.replace(static_cast<std::size_t>(s - 1) * kSectorSize, 61, padded);
    }
    // Copies record n, counted from 1, into a Player, lets edit change it and puts back the same
    // number of bytes, so the other records keep their places. The record must exist in full.
    template <class Edit>
    void editPlayer(long n, Edit edit) {
        std::string& f = file(kPlayerFile);
        Player p;
        const std::size_t at = static_cast<std::size_t>(n - 1) * kPlayerSize;
        std::copy_n(f.data() + at, kPlayerSize, reinterpret_cast<char*>(p.bytes.data()));
        edit(p);
        f.replace(at, kPlayerSize, reinterpret_cast<const char*>(p.bytes.data()), kPlayerSize);
    }
    // Writes the files into a new directory for each call; the game in memory stays as it is and
    // can be edited and checked again.
    CheckReport check() const {
        TempDir d;
        for (const GameFile& f : files) d.write(f.name, f.content);
        return auditGame(d.path());
    }
};

std::string problemsOf(const CheckReport& r) {
    std::string s;
    for (const CheckProblem& p : r.problems)
        s += p.file + " #" + std::to_string(p.record) + ": " + p.what + "\n";
    return s;
}

TEST(GamedirCheck, AFreshGameIsSoundAndItsColonyCountsAgree) {
    const CheckReport r = Game().check();
    EXPECT_TRUE(r.sound()) << problemsOf(r);
    // Asserted first because the loop below would prove nothing on an empty list. The total above
    // 0 at the end likewise rules out counts that agree only by all being zero.
    ASSERT_GE(r.colonies.size(), 12u) << "five computer players and seven humans";
    long total = 0;
    for (const ColonyCounts& c : r.colonies) {
        EXPECT_TRUE(c.agree()) << "player " << c.player;
        total += c.sectorEntries;
    }
    EXPECT_GT(total, 0);
}

// Sector 20 of the fresh game is an ordinary sector; each code puts one fault
// there, and the check names it.
TEST(GamedirCheck, NamesEachFaultOfASectorCode) {
    struct Case {
        std::string_view code;
        std::string_view fault;  // "" for a sound code
    };
    // The first code reads: area A, star class G, 2 planets, status T00, an F, one flag per planet
    // (QQ), one life level per planet (3 and 1), then entries of four characters. B019 is planet
    // B, owner 01, status character 9. Codes that stop early are padded with blanks, which is why
    // the last fault shows "A01 " and the ninth names a blank life level.
    const Case cases[] = {
        {"AG2T00FQQ31B019", ""},
        {"AN0Y00F", ""},
        {"BG1X00FQ5", ""},
        {"AG2P42FQQ31", ""},
        {"XG2T00FQQ31", "area letter \"X\" is not A to F"},
        {"AQ2T00FQQ31", "star class \"Q\" is not G to N"},
        {"AGxT00F", "planet count \"x\" is no digit"},
        {"AG2Q00FQQ31", "status \"Q00\": the letter is not T, O, P, Z, X or Y"},
        {"AG2O00FQQ31", "status \"O00\": the number is not 01 to 99"},
        {"AG2T07FQQ31", "status \"T07\": the number is not 00"},
        {"AG2T0xFQQ31", "status \"T0x\": the number is not two digits"},
        {"AG2T00FQQ36", "planet B: life level \"6\" is not 1 to 5"},
        {"AG2T00FQQ3 ", "planet B: life level \" \" is not 1 to 5"},
        {"AG2T00FQQ31C019", "colony entry \"C019\": planet letter is not A to B"},
        {"AG0T00FA019", "colony entry \"A019\": planet letter is not A to (none)"},
        {"AG2T00FQQ31A009", "colony entry \"A009\": owner is not 01 to 99"},
        {"AG2T00FQQ31A0x9", "colony entry \"A0x9\": owner is not 01 to 99"},
        {"AG2T00FQQ31A01", "colony entry \"A01 \": no status character"},
    };
    for (const Case& c : cases) {
        Game g;
        g.setSectorCode(20, c.code);
        const CheckReport r = g.check();
        if (c.fault.empty()) {
            EXPECT_TRUE(r.sound()) << c.code << "\n" << problemsOf(r);
            continue;
        }
        // Exactly one problem is wanted, so a fault must not set off further reports about the
        // rest of the code. The assertion also guards the index below.
        ASSERT_EQ(r.problems.size(), 1u) << c.code << "\n" << problemsOf(r);
        EXPECT_EQ(r.problems[0].file, "UNIVERSE.DAT");
        EXPECT_EQ(r.problems[0].record, 20);
        // The message starts by quoting the sector code, so only its end is compared with the
        // table.
        EXPECT_TRUE(r.problems[0].what.ends_with(c.fault)) << r.problems[0].what;
    }
}

TEST(GamedirCheck, NamesACutShortRecordAndRecordsBeyondTheirRange) {
    {
        Game g;
        std::string& col = g.file(kColShipFile);
        const long whole = static_cast<long>(col.size() / kColShipSize);
        // The ten bytes begin one more record, so the problem carries the number whole + 1.
        col += std::string(10, 'x');
        const CheckReport r = g.check();
        ASSERT_EQ(r.problems.size(), 1u) << problemsOf(r);
        EXPECT_EQ(r.problems[0].file, "col.dat");
        EXPECT_EQ(r.problems[0].record, whole + 1);
        EXPECT_EQ(r.problems[0].what,
                  "cut short: 10 of 66 bytes (the file is not a whole number of records)");
    }
    {
        Game g;
        std::string& u = g.file(kUniverseFile);
        // The copy of record 1 is sound in itself, so its place past 9999 is the only fault to
        // report.
        u += u.substr(0, kSectorSize);  // record 10000
        const CheckReport r = g.check();
        ASSERT_EQ(r.problems.size(), 1u) << problemsOf(r);
        EXPECT_EQ(r.problems[0].record, 10000);
        EXPECT_EQ(r.problems[0].what, "1 record(s) beyond record 9999");
    }
    {
        Game g;
        std::string& p = g.file(kPlayerFile);
        // The offset is 98 * kPlayerSize, the start of record 99; its copy becomes the record
        // after it.
        p += p.substr(99 * kPlayerSize - kPlayerSize, kPlayerSize);  // record 100
        const CheckReport r = g.check();
        ASSERT_EQ(r.problems.size(), 1u) << problemsOf(r);
        EXPECT_EQ(r.problems[0].record, 100);
        EXPECT_EQ(r.problems[0].what, "1 record(s) beyond player 99");
    }
}

TEST(GamedirCheck, NamesPlayersOutOfRangeAndPassesEmptySlotsBy) {
    Game g;
    g.editPlayer(7, [](Player& p) { storeLocation(p, 0); });
    g.editPlayer(8, [](Player& p) { p.setColonies(-1); });
    g.editPlayer(9, [](Player& p) { p.setName(""); });
    g.editPlayer(10, [](Player& p) { p.setName("Zo\x01rn"); });
    // The same edit as for player 7, but the slot has no player, so it must not appear in the list
    // below.
    g.editPlayer(60, [](Player& p) { storeLocation(p, 0); });  // an empty slot
    const CheckReport r = g.check();
    std::vector<std::string> got;
    for (const CheckProblem& p : r.problems) got.push_back(std::to_string(p.record) + " " + p.what);
    // Compared as a whole and in record order, so a second message for a player or a line for
    // record 60 would fail too.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "7 ship sector 0 is not 1 to 9999",
                       "8 player.colonies -1 is below 0",
                       "9 player.name is blank",
                       "10 player.name holds a control byte",
                   }))
        << problemsOf(r);
}

TEST(GamedirCheck, ShowsCountsThatDifferSideBySideWithoutFailing) {
    Game g;
    // The first col.dat record is marked destroyed: its colony still stands
    // in its sector code and in the counts.
    std::string& col = g.file(kColShipFile);
    // The owner is read before the next line writes over the name field. 9 letters and 21 blanks
    // fill its 30 bytes exactly, so the record keeps its length.
    const std::string owner = std::string(trimRight(col.substr(0, 30)));
    col.replace(0, 30, std::string("DESTROYED") + std::string(21, ' '));
    TempDir d;
    for (const GameFile& f : g.files) d.write(f.name, f.content);

    std::ostringstream out, err;
    // Differing counts are shown but are no problem, so the status stays 0. Each number is the
    // file's count less the sectors': one ship record fewer gives -1, and the other two files
    // still agree.
    EXPECT_EQ(runCheck({d.path().string(), false}, out, err), 0) << out.str() << err.str();
    EXPECT_NE(out.str().find("against the sectors: col.dat -1, COLONY.DAT +0, player.dat +0"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("1 player(s) whose counts differ"), std::string::npos);

    std::ostringstream json;
    EXPECT_EQ(runCheck({d.path().string(), true}, json, err), 0);
    const auto j = nlohmann::json::parse(json.str());
    EXPECT_TRUE(j["sound"].get<bool>());
    long disagreeing = 0;
    for (const auto& c : j["colonies"])
        if (!c["agree"].get<bool>()) {
            ++disagreeing;
            EXPECT_EQ(upper(c["name"].get<std::string>()), owner);
            // The same difference in the JSON form; the disagreeing player must be the owner noted
            // above, and the only one.
            EXPECT_EQ(c["colships"].get<long>() + 1, c["sector_entries"].get<long>());
        }
    EXPECT_EQ(disagreeing, 1);
}

TEST(GamedirCheck, ExitsOneWithAReadableListAndTwoWithoutADirectory) {
    Game g;
    g.setSectorCode(20, "XG2T00FQQ31");
    // Keeps three whole records and 5 bytes of the fourth. With the sector fault that makes two
    // problems: the players lost after the fourth are not reported one by one.
    g.file(kPlayerFile).resize(3 * kPlayerSize + 5);
    TempDir d;
    for (const GameFile& f : g.files) d.write(f.name, f.content);
    std::ostringstream out, err;
    EXPECT_EQ(runCheck({d.path().string(), false}, out, err), 1);
    const std::string text = out.str();
    EXPECT_NE(text.find("2 problem(s) in "), std::string::npos) << text;
    EXPECT_NE(text.find("  player.dat #4: cut short: 5 of 430 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("  UNIVERSE.DAT #20: sector code \"XG2T00FQQ31\": area letter"),
              std::string::npos)
        << text;

    std::ostringstream json;
    EXPECT_EQ(runCheck({d.path().string(), true}, json, err), 1);
    EXPECT_EQ(nlohmann::json::parse(json.str())["problems"].size(), 2u);
    // The path exists but is a file, which gives 2, kept apart from the 1 for a game with
    // problems.
    EXPECT_EQ(runCheck({(d / "player.dat").string(), false}, out, err), 2);
}

}  // namespace
}  // namespace rollday::tools
