/*
 * Runs deathProbes over a small universe of record files and checks what it leaves on the console,
 * in the news and in the records. A test fills the World of a ProbeDay with players and sectors,
 * calls save() to put them on disk, writes the launches to DTHPROBE.DAT and then runs the step.
 * Satellite, protector, colony ship, colony count and grid files are written directly with
 * tmp.write or writeRecords, because save() is called for players and sectors. The later tests
 * cover bad, cut and missing input, where the step either reports and goes on or raises an error
 * number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "phases/probes/probes.hpp"
#include "run/error.hpp"
#include "world_fixture.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;
using world_test::countOf;
using world_test::linesOf;
using world_test::World;

// The console and news versions differ by a single dot at the end, so each output has to be
// compared with its own constant.
const std::string kComplete = "Death Probe 25 X 25 sector Grid Search Complete.......";
const std::string kNewsComplete = "Death Probe 25 X 25 sector Grid Search Complete........";

// One launch is five lines: a heading, the launcher's player number, the name, the launch sector
// and a date. Number and sector are passed as text so that tests can supply blanks, quotes or
// values that are no number.
std::string probe(std::string_view launcher, std::string_view name, std::string_view sector) {
    return crlf({"Death Probe", launcher, name, sector, "12-22-2026"});
}

// Nemo (player 1) launches; Zorn (player 2) owns what is destroyed.
struct ProbeDay {
    // Members are constructed in the order they are declared, so t has to stand before w, which is
    // built from it.
    TestRun t;
    World w{t};
    ProbeDay() {
        w.player(1, "Nemo").setDeathProbes(3);
        w.player(2, "Zorn").setColonies(60);
        // A grid file has to exist even when no sector under test is protected: without one the
        // step ends with error 53. Sector 42 lies outside the areas the tests search.
        t.tmp.write("GRID.DAT", crlf({"Grid", "42"}));
    }
    std::vector<std::string> news() const { return linesOf(t.tmp.read("news.dat")); }
    // Keeps just the running sector lines, in order, so that their number and the first and last
    // of them give the path of the search.
    std::vector<std::string> probing() const {
        std::vector<std::string> out;
        for (const std::string& l : t.console.lines)
            if (l.rfind("Probing sector", 0) == 0) out.push_back(l);
        return out;
    }
};

TEST(DeathProbes, SearchesRowsOf26UpTo625SectorsOrTheEndOfTheUniverse) {
    struct Block {
        std::string launch;
        std::size_t sectors;
        std::string first, last;
    };
    // From 9990 the search stops at the last sector, 9999, after 10. From 1290 a row is 26
    // sectors, 1290 to 1315, and the next starts 100 higher at 1390. 24 full rows make 624, so the
    // 625th sector is the first of row 25: 1290 + 24 * 100 = 3690.
    for (const Block& b : {Block{"9990", 10, "Probing sector 9990 ", "Probing sector 9999 "},
                           Block{"1290", 625, "Probing sector 1290 ", "Probing sector 3690 "}}) {
        SCOPED_TRACE(b.launch);
        ProbeDay d;
        d.w.save();
        d.t.tmp.write("DTHPROBE.DAT", probe("1", " Nemo ", b.launch));
        // The running sector line and its cursor moves appear only with a terminal; probing()
        // would be empty otherwise.
        d.t.console.terminal = true;

        deathProbes(d.t.ctx);

        const std::vector<std::string> probing = d.probing();
        ASSERT_EQ(probing.size(), b.sectors);
        EXPECT_EQ(probing.front(), b.first);
        EXPECT_EQ(probing.back(), b.last);
        if (b.launch == "1290") {
            // The edges of the path: 1315 ends the first row, 1316 must be jumped over, 1390 opens
            // the second row, and 3691 would be sector 626.
            EXPECT_EQ(countOf(probing, "Probing sector 1315 "), 1);
            EXPECT_EQ(countOf(probing, "Probing sector 1316 "), 0);
            EXPECT_EQ(countOf(probing, "Probing sector 1390 "), 1);
            EXPECT_EQ(countOf(probing, "Probing sector 3691 "), 0);
        }
        // Two cursor moves go with each sector searched, so both counts must equal the number of
        // sectors.
        EXPECT_EQ(countOf(d.t.console.events, "locate 2,55"), static_cast<long>(b.sectors));
        EXPECT_EQ(countOf(d.t.console.events, "locate 24,1"), static_cast<long>(b.sectors));
        EXPECT_EQ(d.t.console.events.front(), "colour 15");
        EXPECT_EQ(d.t.console.lines.front(),
                  "Nemo has launched a Death Probe in Sector " + b.launch + " ");
        EXPECT_EQ(d.t.console.lines[1],
                  "Please stand by for a 25 X 25 sector Grid Search.............");
        EXPECT_EQ(d.t.console.lines.back(), kComplete);
        EXPECT_EQ(d.news(),
                  (std::vector<std::string>{"Nemo Has Launched a Death Probe in Sector " + b.launch,
                                            "25 X 25 Sector Grid Search........", kNewsComplete}));
        // The launch uses up one of the three probes ProbeDay gives Nemo.
        EXPECT_EQ(d.w.playerAt(1).deathProbes(), 2);
        EXPECT_FALSE(d.t.tmp.has("DTHPROBE.DAT"));
    }
}

TEST(DeathProbes, WithoutATerminalTheRunningSectorIsLeftOutAndReportsStay) {
    ProbeDay d;
    d.w.sector(9995, "AG0T00F").setProtowner("Zorn");
    d.w.save();
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990"));

    deathProbes(d.t.ctx);

    EXPECT_TRUE(d.probing().empty());
    EXPECT_EQ(countOf(d.t.console.events, "locate 2,55"), 0);
    // The whole console output is compared, so a stray running line would fail here, while the
    // report of the destroyed protector must still come through.
    EXPECT_EQ(d.t.console.lines,
              (std::vector<std::string>{
                  "Nemo has launched a Death Probe in Sector 9990 ",
                  "Please stand by for a 25 X 25 sector Grid Search.............",
                  "Probe Destroyed Sector Protector in Sector 9995  Owner Zorn", kComplete}));
}

// A quoted name keeps its blanks: the announcement shows it as read, while
// every comparison trims it.
TEST(DeathProbes, AnnouncementShowsTheNameAsReadAndComparisonsTrimIt) {
    // The quotes keep two blanks on either side of the name. With the blank that starts the
    // message, three stand between \"Nemo\" and \"has\". Sector 9991 is spared only if the
    // comparison trims the name; 9992 shows that the probe was destroying protectors at all.
    ProbeDay d;
    d.w.sector(9991, "AG0T00F").setProtowner("Nemo");
    d.w.sector(9992, "AG0T00F").setProtowner("Zorn");
    d.w.save();
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "\"  Nemo  \"", "9990"));

    deathProbes(d.t.ctx);

    EXPECT_EQ(d.t.console.lines.front(), "  Nemo   has launched a Death Probe in Sector 9990 ");
    EXPECT_EQ(d.news().front(), "  Nemo   Has Launched a Death Probe in Sector 9990");
    EXPECT_EQ(trimRight(d.w.at(9991).protowner()), "Nemo");
    EXPECT_EQ(trimRight(d.w.at(9992).protowner()), "NOTHING");
}

// Blanks and line ends, with or without a probe before them, are the end of
// the file: never a probe cut short.
TEST(DeathProbes, EmptyFileOrBlanksAtTheEndWriteOnlyTheCompletionLines) {
    for (const std::string tail : {"", "\r\n", "\n\n", "   ", " \r\n \n  "}) {
        for (const bool withProbe : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(tail) + (withProbe ? " after a probe" : ""));
            ProbeDay d;
            d.w.save();
            d.t.tmp.write("DTHPROBE.DAT", (withProbe ? probe("1", "Nemo", "9990") : "") + tail);
            deathProbes(d.t.ctx);
            EXPECT_EQ(d.t.console.lines.back(), kComplete);
            // A probe that finds nothing writes its launch line and the stand-by line, and the
            // completion line follows: three. With no probe, the completion line is alone.
            EXPECT_EQ(d.t.console.lines.size(), withProbe ? 3u : 1u);
            EXPECT_EQ(d.news().back(), kNewsComplete);
            EXPECT_FALSE(d.t.tmp.has("DTHPROBE.DAT"));
            EXPECT_TRUE(d.t.diag.lines().empty());
        }
    }
}

TEST(DeathProbes, GridProtectedSectorIsPassedByUnchanged) {
    ProbeDay d;
    Sector& guarded = d.w.sector(1291, "AG1T00FN4A029");
    guarded.setProtowner("Zorn");
    guarded.setProtflag(1);
    // A copy of the whole record, so the comparison after the run also covers the colony on the
    // planet and not just the protector.
    const Sector before = guarded;
    Sector& open = d.w.sector(1292, "AG0T00F");
    open.setProtowner("Zorn");
    open.setProtflag(1);
    d.w.save();
    // The file is pairs of owner and sector. The protected sector comes second and has a leading
    // blank, so the step must read past the first pair and take the sector as a number.
    d.t.tmp.write("GRID.DAT", crlf({"Zorn", "0042", "Zorn", " 1291"}));
    d.t.tmp.write(kProtectorFile, world_test::recordBytes(std::vector<Protector>{
                                      makeProtector("Zorn", 1291), makeProtector("Zorn", 1292)}));
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "1290"));

    deathProbes(d.t.ctx);

    EXPECT_EQ(d.w.at(1291), before);
    EXPECT_EQ(d.w.at(1292).protflag(), 0);
    EXPECT_EQ(trimRight(d.w.at(1292).protowner()), "NOTHING");
    // Records are counted from 1. The first belongs to the protected sector and stays as it was;
    // the second gets the owner DESTROYED but keeps its sector number.
    EXPECT_EQ(trimRight(d.w.read<Protector>(kProtectorFile, 1).owner()), "ZORN");
    EXPECT_EQ(trimRight(d.w.read<Protector>(kProtectorFile, 2).owner()), "DESTROYED");
    EXPECT_EQ(d.w.read<Protector>(kProtectorFile, 2).sector(), 1292);
    const std::vector<std::string> news = d.news();
    const std::vector<std::string> expected = {
        "Probe avoided Sector  1291  found Defensive Grid!",
        "Probe Destroyed Sector Protector in Sector 1292  Owner Zorn"};
    ASSERT_GE(news.size(), 4u);
    // The first two news lines are the launch announcements, so the reports start at the third and
    // must follow the order of the sectors.
    EXPECT_EQ(std::vector<std::string>(news.begin() + 2, news.begin() + 4), expected);
    EXPECT_EQ(countOf(d.t.console.lines, expected[0]), 1);
}

// Probe 1 meets 27 protectors and 28 colonies, probe 2 26 and 27: each
// destroys 25 protectors and 26 colonies. The protector message comes the
// first two times in the run, the colony message once per probe.
TEST(DeathProbes, PowerLimitsAndTheirMessageCounts) {
    ProbeDay d;
    // Lays out count sectors along the probe's own path, 26 to a row. With first = 1000, k = 25
    // gives 1025 and k = 26 gives 1100, so the order of laying them out is the order in which the
    // probe meets them.
    auto block = [&d](long first, int count, auto fill) {
        for (int k = 0; k < count; ++k) fill(first + (k / 26) * 100 + k % 26);
    };
    std::vector<ColShip> colShips;
    auto protector = [&d](long s) {
        Sector& x = d.w.sector(s, "AG0T00F");
        x.setProtowner("Zorn");
        x.setProtflag(1);
    };
    // Each colony also gets a colony ship record, in the same order, so record n belongs to the
    // nth colony laid out. In A029 the digits 02 name player 2, Zorn.
    auto colony = [&d, &colShips](long s) {
        d.w.sector(s, "AG1T00FN4A029");
        colShips.push_back(makeColShip("Zorn", s, 1, 3));
    };
    block(1000, 27, protector);
    block(1200, 28, colony);
    block(5000, 26, protector);
    block(5200, 27, colony);
    d.w.save();
    d.t.tmp.write(kColShipFile, world_test::recordBytes(colShips));
    Colony counts;
    counts.setNumber(colony::used, 1);
    counts.setNumber(colony::counta, 55);
    // The counts are found by player number, so an empty record for player 1 has to come before
    // Zorn's.
    d.t.tmp.write(kColonyFile, world_test::recordBytes(std::vector<Colony>{Colony{}, counts}));
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "1000") + probe("1", "Nemo", "5000"));

    deathProbes(d.t.ctx);

    const std::vector<std::string> news = d.news();
    // Three protectors are refused in the run, at 1025, 1100 and 5025, but only the first two are
    // announced. Of the colonies, 1300 and 5300 are announced, one for each probe, and 1301 passes
    // in silence.
    EXPECT_EQ(countOf(news,
                      "Probe has exceeded power out put ratio for destroying Sector "
                      "Protectors!"),
              2);
    EXPECT_EQ(countOf(news, "Probe has exceeded power out put ratio for destroying Colonies!"), 2);
    // The 26th and 27th protectors of probe 1 and the 26th of probe 2 stand.
    EXPECT_EQ(d.w.at(1024).protflag(), 0);
    EXPECT_EQ(d.w.at(1025).protflag(), 1);
    EXPECT_EQ(d.w.at(1100).protflag(), 1);
    EXPECT_EQ(d.w.at(5024).protflag(), 0);
    EXPECT_EQ(d.w.at(5025).protflag(), 1);
    // The 27th colony survives, and from then on no planet is touched.
    EXPECT_EQ(d.w.codeAt(1225), "AG1T00FN1");
    EXPECT_EQ(d.w.codeAt(1300), "AG1T00FN4A029");
    EXPECT_EQ(d.w.codeAt(1301), "AG1T00FN4A029");
    EXPECT_EQ(d.w.codeAt(5300), "AG1T00FN4A029");
    // Two probes at 26 colonies each make 52, taken both from Zorn's own count and from his count
    // for area A.
    EXPECT_EQ(d.w.playerAt(2).colonies(), 60 - 52);
    EXPECT_EQ(d.w.read<Colony>(kColonyFile, 2).areaCount('A'), 55 - 52);
    EXPECT_EQ(trimRight(d.w.read<ColShip>(kColShipFile, 1).owner()), "DESTROYED");
    EXPECT_EQ(d.w.read<ColShip>(kColShipFile, 1).planet(), 0);
    EXPECT_EQ(d.w.read<ColShip>(kColShipFile, 1).grade(), 1);
    // Record 27 belongs to the colony in sector 1300, the first one beyond the limit, so it keeps
    // its owner.
    EXPECT_EQ(trimRight(d.w.read<ColShip>(kColShipFile, 27).owner()), "ZORN");
    // The news writes \"sector\" in small letters where the console has \"Sector\"; the two texts
    // are not interchangeable.
    EXPECT_EQ(countOf(news, "Probe Destroyed Colonies on planet 1 of sector 1200 "), 1);
    EXPECT_EQ(countOf(d.t.console.lines, "Probe Destroyed Colonies on planet 1 of Sector 1200 "),
              1);
}

// Five satellites a probe; the sixth stands, with the limit message.
TEST(DeathProbes, SatelliteLimitIsFive) {
    ProbeDay d;
    std::vector<Satellite> sats;
    for (long s = 1000; s <= 1005; ++s) {
        Sector& x = d.w.sector(s, "AG0T00F");
        x.setSatmark("1234");
        // The owner is a player number held as text, here with a trailing blank. It must still
        // lead to player 2, whose name the news shows.
        x.setSatowner("2 ");
        x.setSatally(0);
        sats.push_back(makeSatellite("ZORN", s));
    }
    d.w.save();
    test::writeRecords(d.t.dir, kSatFile, sats);
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "1000"));

    deathProbes(d.t.ctx);

    const std::vector<std::string> news = d.news();
    for (long s = 1000; s <= 1004; ++s) {
        EXPECT_EQ(d.w.at(s).satmark(), "NONE") << s;
        EXPECT_EQ(d.w.at(s).satowner(), "00") << s;
        EXPECT_EQ(countOf(news, "Probe destroyed Satellite in Sector " + std::to_string(s) +
                                    "  Owner Zorn"),
                  1)
            << s;
    }
    EXPECT_EQ(d.w.at(1005).satmark(), "1234");
    EXPECT_EQ(countOf(news, "Probe has exceeded power out put ratio for destroying Satellites!"),
              1);
    const std::vector<Satellite> after = test::readRecords<Satellite>(d.t.dir, kSatFile);
    ASSERT_EQ(after.size(), 6u);
    // A destroyed satellite's record stays in the file with its sector set to 0, so the file still
    // holds six records.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(after[i].sector(), 0) << i;
    EXPECT_EQ(after[5].sector(), 1005);
}

TEST(DeathProbes, ShipsAntiProbeSaveAndShipLimit) {
    ProbeDay d;
    d.w.player(2, "Zorn", 3000).setAntiProbes(1);
    Player& kirk = d.w.player(3, "Kirk", 3001);
    kirk.setCredits(9000);
    kirk.setColonies(4);
    d.w.player(4, "Elsewhere", 77);
    // Players 5 to 8 stand in sectors 3003 to 3006, matching the ship numbers the next line puts
    // there: sector 3003 gets O05, sector 3006 gets O08.
    for (long n = 5; n <= 8; ++n) d.w.player(n, "Pilot" + std::to_string(n), 2998 + n);
    for (long s = 3000; s <= 3006; ++s) d.w.sector(s, "AG0O0" + std::to_string(s - 2998) + "F");
    d.w.save();
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "3000"));

    deathProbes(d.t.ctx);

    // The anti-probe is used up by the save and the ship stays in its sector. The ship still
    // counts towards the limit: 3000, 3001, 3003, 3004 and 3005 are the five met before 3006.
    EXPECT_EQ(d.w.playerAt(2).antiProbes(), 0);
    EXPECT_EQ(d.w.codeAt(3000), "AG0O02F");
    const Player lost = d.w.playerAt(3);
    EXPECT_EQ(lost.destroyed(), 1);
    EXPECT_EQ(trimRight(lost.destroyedBy()), "A Death Probe");
    // Losing the ship costs Kirk his credits, but his colonies and his location are left alone.
    EXPECT_EQ(lost.credits(), 0);
    EXPECT_EQ(lost.colonies(), 4);
    EXPECT_EQ(readLocation(lost), 3001);
    EXPECT_EQ(d.w.codeAt(3001), "AG0T00F");
    EXPECT_EQ(d.w.codeAt(3002), "AG0O04F");  // its owner stands elsewhere
    EXPECT_EQ(d.w.playerAt(4).destroyed(), 0);
    EXPECT_EQ(d.w.codeAt(3005), "AG0T00F");
    EXPECT_EQ(d.w.codeAt(3006), "AG0O08F");  // the sixth ship met
    EXPECT_EQ(d.w.playerAt(8).destroyed(), 0);
    const std::vector<std::string> news = d.news();
    EXPECT_EQ(countOf(news, "Player Zorn's Butt was saved due to Anti-Probe on board!"), 1);
    EXPECT_EQ(countOf(news, "Probe destroyed Colony Ship in Sector 3001  Owner Kirk"), 1);
    EXPECT_EQ(countOf(news, "Probe has exceeded power out put ratio for destroying Colony Ships!"),
              1);
}

TEST(DeathProbes, LaunchersOwnItemsSparedAndPlanetsRazed) {
    ProbeDay d;
    d.w.player(1, "Nemo", 4005);
    d.w.sector(4000, "AG0T00F").setProtowner("Nemo");
    // Names are trimmed for the comparison but not brought to one case, so this protector does not
    // pass as Nemo's and is destroyed.
    d.w.sector(4009, "AG0T00F").setProtowner("NEMO");  // case counts here
    auto satellite = [&d](long s, std::string_view owner, int ally) {
        Sector& x = d.w.sector(s, "AG0T00F");
        // Ownership is decided by the player number in the sector and the ally field, where 1 is
        // Nemo as the launcher. The flag is set on all four, so it cannot be what spares the first
        // two.
        x.setSatmark("SAT1");
        x.setSatowner(owner);
        x.setSatally(ally);
        x.setSatflag(1);
    };
    satellite(4001, "1", 0);   // the launcher's
    satellite(4002, "2", 1);   // allied to the launcher
    satellite(4003, "2", 0);   // Zorn's
    satellite(4004, "00", 0);  // names no player
    d.w.sector(4005, "AG0O01F");
    d.w.sector(4006, "AG3T00FNNN535B019C029");
    d.w.sector(4007, "AG2T00FNN45A029");
    d.w.sector(4008, "AG1T00FN3A009");
    d.w.save();
    d.t.tmp.write(kSatFile, world_test::recordBytes(std::vector<Satellite>{
                                makeSatellite("Zorn", 4002), makeSatellite("Zorn", 4003),
                                makeSatellite("Ghost", 4004)}));
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "4000"));

    deathProbes(d.t.ctx);

    EXPECT_EQ(trimRight(d.w.at(4000).protowner()), "Nemo");
    EXPECT_EQ(trimRight(d.w.at(4009).protowner()), "NOTHING");
    EXPECT_EQ(d.w.at(4001).satmark(), "SAT1");
    EXPECT_EQ(d.w.at(4002).satmark(), "SAT1");
    EXPECT_EQ(d.w.at(4003).satmark(), "NONE");
    EXPECT_EQ(d.w.at(4003).satowner(), "00");
    EXPECT_EQ(d.w.at(4004).satmark(), "NONE");
    EXPECT_EQ(d.w.read<Satellite>(kSatFile, 1).sector(), 4002);
    EXPECT_EQ(d.w.read<Satellite>(kSatFile, 2).sector(), 0);
    EXPECT_EQ(trimRight(d.w.read<Satellite>(kSatFile, 2).owner()), "NOTHING");
    // This record is cleared although its owner, Ghost, matches neither the launcher nor the 00 in
    // the sector.
    EXPECT_EQ(d.w.read<Satellite>(kSatFile, 3).sector(), 0);
    EXPECT_EQ(d.w.codeAt(4005), "AG0O01F");
    EXPECT_EQ(d.w.playerAt(1).destroyed(), 0);
    // Planet 1 has no colony and is razed; the own colony on planet 2 spares it and planet 3.
    EXPECT_EQ(d.w.codeAt(4006), "AG3T00FNNN135B019C029");
    // Both planet digits, 4 and 5, drop to 1: planet 1 loses its colony first, and planet 2 is
    // razed without ever having had one.
    EXPECT_EQ(d.w.codeAt(4007), "AG2T00FNN11");
    // A colony of player 0 is left in place; its planet is razed all the same.
    EXPECT_EQ(d.w.codeAt(4008), "AG1T00FN1A009");
    ASSERT_EQ(d.t.diag.lines().size(), 1u);
    EXPECT_EQ(d.t.diag.lines()[0],
              "rollday: death probes: UNIVERSE.DAT: sector 4008 planet 1: colony entry names no "
              "player; left in place");
    const std::vector<std::string> news = d.news();
    EXPECT_EQ(countOf(news, "Probe destroyed Satellite in Sector 4003  Owner Zorn"), 1);
    // The owner shown comes from the number in the sector, not from the satellite record: 00 gives
    // NOTHING even though the record says Ghost.
    EXPECT_EQ(countOf(news, "Probe destroyed Satellite in Sector 4004  Owner NOTHING"), 1);
    EXPECT_EQ(countOf(news, "Probe Destroyed Colonies on planet 1 of sector 4007 "), 1);
    // Of 60 colonies only the one in sector 4007 is lost. Zorn's colony on planet 3 of sector 4006
    // is spared along with Nemo's.
    EXPECT_EQ(d.w.playerAt(2).colonies(), 59);
}

// A bad probe would end the run every day, DTHPROBE.DAT never deleted.
TEST(DeathProbes, BadProbeRecordsAreSkippedAndTheFileStillGoes) {
    ProbeDay d;
    d.w.sector(9995, "AG0T00F").setProtowner("Zorn");
    d.w.save();
    const std::string longLine(4000, '9');
    // Six bad probes stand ahead of one good one. The numbers sit just outside both ranges, 0 and
    // 100 for the launcher, 0 and 10000 for the sector, next to a word and a line of 4000 digits.
    d.t.tmp.write("DTHPROBE.DAT", probe("0", "Nemo", "9990") + probe("100", "Nemo", "9990") +
                                      probe("abc", "Nemo", "9990") + probe("1", "Nemo", "0") +
                                      probe("1", "Nemo", "10000") + probe("1", "Nemo", longLine) +
                                      probe("1", "Nemo", "9990"));

    deathProbes(d.t.ctx);

    ASSERT_EQ(d.t.diag.lines().size(), 6u);
    EXPECT_EQ(d.t.diag.lines()[0],
              "rollday: death probes: DTHPROBE.DAT: probe 1: launcher number \"0\" is not 1 to "
              "99; skipped");
    EXPECT_EQ(d.t.diag.lines()[3],
              "rollday: death probes: DTHPROBE.DAT: probe 4: launch sector \"0\" is not 1 to "
              "9999; skipped");
    // The message must shorten the value it quotes, or the 4000 digits would land in the sysop's
    // output.
    EXPECT_LT(d.t.diag.lines()[5].size(), 200u);
    EXPECT_EQ(countOf(d.news(), "Nemo Has Launched a Death Probe in Sector 9990"), 1);
    // Only the good launch is charged: 3 - 1 = 2.
    EXPECT_EQ(d.w.playerAt(1).deathProbes(), 2);
    EXPECT_EQ(d.w.at(9995).protflag(), 0);
    EXPECT_FALSE(d.t.tmp.has("DTHPROBE.DAT"));
    // The length is still that of 9999 sectors, so the launch at 10000 added no record to the
    // universe.
    EXPECT_EQ(std::filesystem::file_size(d.t.tmp / kUniverseFile), 9999u * kSectorSize);
}

// Gives the error number the step raised, or 0 when it ran to its end.
int errorOf(RunContext& ctx) {
    return test::errorOf([&] { deathProbes(ctx); });
}

TEST(DeathProbes, CutFilesGoToTheTrapOrAreReadAsFarAsTheyGo) {
    {
        // The second probe is cut short: the first has run.
        ProbeDay d;
        d.w.sector(9995, "AG0T00F").setProtowner("Zorn");
        d.w.save();
        // The second probe has two of its five items. Unlike trailing blanks, that is an error,
        // and what the first probe destroyed is already on disk by then.
        d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990") + crlf({"Death Probe", "1"}));
        EXPECT_EQ(errorOf(d.t.ctx), 62);
        EXPECT_EQ(trimRight(d.w.at(9995).protowner()), "NOTHING");
    }
    {
        ProbeDay d;
        d.w.save();
        std::filesystem::remove(d.t.tmp / "GRID.DAT");
        d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990"));
        EXPECT_EQ(errorOf(d.t.ctx), 53);
        // The error comes before the probe file is deleted, so the launch is still there
        // afterwards.
        EXPECT_TRUE(d.t.tmp.has("DTHPROBE.DAT"));
    }
    {
        ProbeDay d;
        d.w.save();
        // The last pair has an owner but no sector, so the reading runs out of input in the middle
        // of a pair.
        d.t.tmp.write("GRID.DAT", crlf({"Grid", "42", "Grid"}));
        d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990"));
        EXPECT_EQ(errorOf(d.t.ctx), 62);
    }
    {
        // Record files cut inside a record: the cut record is not matched,
        // nothing is written past it.
        ProbeDay d;
        // The smallest 32-bit value: taking one colony from it would overflow. The count has to
        // end at 0 instead.
        d.w.player(2, "Zorn").setColonies(std::numeric_limits<std::int32_t>::min());
        Sector& s = d.w.sector(9991, "AG1T00FN4A029");
        s.setProtowner("Zorn");
        s.setSatmark("SAT1");
        s.setSatowner("2");
        d.w.save();
        // Keeps the first half of a record's bytes, which makes a file with no complete record in
        // it.
        auto cut = [](auto record) {
            std::string bytes = world_test::recordBytes(std::vector{record});
            return bytes.substr(0, bytes.size() / 2);
        };
        d.t.tmp.write(kColShipFile, cut(makeColShip("Zorn", 9991, 1, 3)));
        d.t.tmp.write(kProtectorFile, cut(makeProtector("Zorn", 9991)));
        d.t.tmp.write(kSatFile, cut(makeSatellite("Zorn", 9991)));
        d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990"));
        EXPECT_EQ(errorOf(d.t.ctx), 0);
        // The sector itself is still changed when no matching record can be found in the other
        // files.
        EXPECT_EQ(d.w.codeAt(9991), "AG1T00FN1");
        EXPECT_EQ(d.t.tmp.read(kColShipFile), cut(makeColShip("Zorn", 9991, 1, 3)));
        EXPECT_EQ(d.t.tmp.read(kProtectorFile), cut(makeProtector("Zorn", 9991)));
        EXPECT_EQ(d.t.tmp.read(kSatFile), cut(makeSatellite("Zorn", 9991)));
        // A missing colony count file is not created just to take a colony off it.
        EXPECT_FALSE(d.t.tmp.has(kColonyFile));
        EXPECT_EQ(d.w.playerAt(2).colonies(), 0);
    }
    {
        // A universe cut short: the sectors it lacks read as zero bytes and
        // hold nothing to destroy.
        ProbeDay d;
        d.w.save();
        // Leaves 9993 whole sectors and 50 bytes more, so the search from 9990 starts in sound
        // records and runs across the cut. Afterwards the file has its full length again.
        std::filesystem::resize_file(d.t.tmp / kUniverseFile, 9993 * kSectorSize + 50);
        d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "9990"));
        EXPECT_EQ(errorOf(d.t.ctx), 0);
        // The two launch lines and the completion line: nothing was reported as destroyed.
        EXPECT_EQ(linesOf(d.t.tmp.read("news.dat")).size(), 3u);
        EXPECT_EQ(std::filesystem::file_size(d.t.tmp / kUniverseFile), 9999u * kSectorSize);
    }
}

// A ship and a colony whose owner (40) has no record in player.dat: they
// are destroyed, but player.dat does not grow to reach the owner, and a
// launcher beyond the end uses up no record either.
TEST(DeathProbes, AnOwnerBeyondTheEndOfPlayerDatIsNoPlayer) {
    ProbeDay d;
    d.w.sector(3000, "AG0O40F");
    d.w.sector(3001, "AG2T00FNN44A409B409");
    d.w.save();
    const std::string players = d.t.tmp.read(kPlayerFile);
    // The test means something only if record 40 lies beyond the end of the file, so this is
    // checked before the run.
    ASSERT_LT(players.size(), 40 * kPlayerSize);
    // Launcher 50 is within 1 to 99 and so is not skipped as a bad probe; he merely has no record
    // to take a probe from.
    d.t.tmp.write("DTHPROBE.DAT", probe("1", "Nemo", "3000") + probe("50", "Ghost", "5000"));

    deathProbes(d.t.ctx);

    EXPECT_EQ(d.w.codeAt(3001).find("409"), std::string::npos) << "the colonies are gone";
    EXPECT_EQ(d.t.tmp.read(kPlayerFile).size(), players.size());
    EXPECT_EQ(d.w.playerAt(1).deathProbes(), 2);
}

}  // namespace
}  // namespace rollday
