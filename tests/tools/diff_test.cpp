// `gamedir diff`: two small game directories that differ in one thing at a
// time, and the line diff checked by applying what it prints.
#include "tools/diff.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TempDir;
namespace fs = std::filesystem;

// Puts the records end to end with nothing in between, so record n starts at (n - 1) * R::kSize,
// which is where changeRecord looks for it.
template <class R>
std::string bytesOf(const std::vector<R>& records) {
    std::string s;
    for (const R& r : records) s.append(reinterpret_cast<const char*>(r.bytes.data()), R::kSize);
    return s;
}

// Both name fields get the same text, so a later setName alone makes one field differ, not two.
Player player(std::string_view name, int credits) {
    Player p;
    p.setUserName(name);
    p.setName(name);
    p.setCredits(credits);
    return p;
}

Sector sector(std::string_view code) {
    Sector s;
    s.setCode(SectorCode(code));
    s.setSatmark("NONE");
    return s;
}

// Sets four of the seven numbers. The three left out, countb to countd, show as 0 in the expected
// texts.
Colony colony(int used, int a, int e, int f) {
    Colony c;
    c.setNumber(colony::used, used);
    c.setNumber(colony::counta, a);
    c.setNumber(colony::counte, e);
    c.setNumber(colony::countf, f);
    return c;
}

Satellite satellite(std::string_view owner, int sector) {
    Satellite s;
    s.setOwner(owner);
    s.setSector(sector);
    s.setStatus(1);
    return s;
}

// Seven players, three sectors, two colony records and two text files.
void writeGame(const TempDir& t, const std::string& dir) {
    // Called once for OLD and once for NEW with the same content, so what a test changes
    // afterwards is the only difference. Expected texts rely on these values: player n has 100 * n
    // credits, Zorn is record 7 with 1200, and sector 3 carries 07 both in its status and in its
    // colony entry.
    fs::create_directory(t / dir);
    std::vector<Player> players;
    for (int n = 1; n <= 6; ++n) players.push_back(player("Player " + std::to_string(n), 100 * n));
    players.push_back(player("Zorn", 1200));
    t.write(dir + "/player.dat", bytesOf(players));
    t.write(dir + "/UNIVERSE.DAT", bytesOf(std::vector{sector("AG2T00FQQ31"), sector("BK0T00F"),
                                                       sector("CG1O07FN2A079")}));
    t.write(dir + "/COLONY.DAT", bytesOf(std::vector{colony(1, 3, 0, 0), colony(1, 0, 5, 6)}));
    t.write(dir + "/news.dat", crlf({"one", "two", "three"}));
    t.write(dir + "/GRID.DAT", crlf({"Grid", "42"}));
}

// Reads record n, counted from 1, into an R, applies the change and writes back the same number of
// bytes, so the file keeps its length. `file` includes the directory, so either side can be
// changed. Callers name R themselves, as it can't be deduced from a lambda passed for a
// std::function. The record must exist in full.
template <class R>
void changeRecord(const TempDir& t, const std::string& file, long n,
                  const std::function<void(R&)>& change) {
    std::string bytes = t.read(file);
    R r;
    const std::size_t at = static_cast<std::size_t>(n - 1) * R::kSize;
    std::copy_n(bytes.data() + at, R::kSize, reinterpret_cast<char*>(r.bytes.data()));
    change(r);
    bytes.replace(at, R::kSize, reinterpret_cast<const char*>(r.bytes.data()), R::kSize);
    t.write(file, bytes);
}

void setCode(const TempDir& t, long s, std::string_view code) {
    changeRecord<Sector>(t, "NEW/UNIVERSE.DAT", s,
                         [&](Sector& sec) { sec.setCode(SectorCode(code)); });
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

// The request carries the labels OLD and NEW next to the real paths, so reports don't depend on
// the name of the temporary directory. Status, output and errors come back together, since tests
// check that each stays empty or changes as it should.
Result diff(const TempDir& t, bool json = false, bool summary = false,
            std::optional<int> player = std::nullopt, std::string file = "") {
    std::ostringstream out, err;
    tools::DiffRequest req{
        (t / "OLD").string(), (t / "NEW").string(), json, summary, "OLD", "NEW", player,
        std::move(file)};
    const int status = tools::runDiff(req, out, err);
    return {status, out.str(), err.str()};
}

struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;  // made to NEW
    std::string expected;
};

// `expected` is the whole output, so a stray extra line fails a case as surely as a missing one.
// In sector codes the flags stand before the life levels: from FQQ31 to FRQ11 only planet A
// changes, its flag from Q to R and its level from 3 to 1.
const Case kCases[] = {
    {"one field of one record",
     [](const TempDir& t) {
         changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { p.setCredits(950); });
     },
     "player.dat #7 Zorn player.credits: 1200 -> 950\n"},
    {"a text field",
     [](const TempDir& t) {
         // The record is labelled with the name from NEW, as it stands; the values are in quotes,
         // so quotes within them are escaped.
         changeRecord<Player>(t, "NEW/player.dat", 2, [](Player& p) { p.setName("Say \"hi\""); });
     },
     "player.dat #2 Say \"hi\" player.name: \"Player 2\" -> \"Say \\\"hi\\\"\"\n"},
    {"a colony entry added", [](const TempDir& t) { setCode(t, 1, "AG2T00FQQ31B079"); },
     "UNIVERSE.DAT #1 sector.code: colony entry B079 added\n"},
    {"a colony entry gone with the ship", [](const TempDir& t) { setCode(t, 3, "CG1T00FN2"); },
     "UNIVERSE.DAT #3 sector.code: status O07 -> T00\n"
     "UNIVERSE.DAT #3 sector.code: colony entry A079 gone\n"},
    {"a planet reduced", [](const TempDir& t) { setCode(t, 1, "AG2T00FRQ11"); },
     "UNIVERSE.DAT #1 sector.code: planet A flag Q -> R\n"
     "UNIVERSE.DAT #1 sector.code: planet A life level 3 -> 1\n"},
    {"a planet more", [](const TempDir& t) { setCode(t, 2, "BK1T00FQ5"); },
     "UNIVERSE.DAT #2 sector.code: planet count 0 -> 1\n"
     "UNIVERSE.DAT #2 sector.code: planet A flag none -> Q\n"
     "UNIVERSE.DAT #2 sector.code: planet A life level none -> 5\n"},
    {"one line of a text file",
     [](const TempDir& t) {
         t.write("NEW/news.dat", crlf({"one", "TWO", "three"}));
     },
     "--- OLD/news.dat\n"
     "+++ NEW/news.dat\n"
     "@@ -1,3 +1,3 @@\n"
     " one\n"
     "-two\n"
     "+TWO\n"
     " three\n"},
    {"files on one side",
     [](const TempDir& t) {
         // A file on one side only is told by name, without its content, so the empty x.txt is
         // reported as well.
         fs::remove(t / "NEW/GRID.DAT");
         t.write("NEW/x.txt", "");
     },
     "Only in OLD: GRID.DAT\nOnly in NEW: x.txt\n"},
    {"a record added",
     [](const TempDir& t) {
         // Record n of COLONY.DAT belongs to player n, hence the label "Player 3". A record is
         // seven numbers of two bytes, 14 in all. In the cases below, 14 bytes therefore keep
         // record 1 alone, and 24 leave 10 bytes of record 2: five numbers, with counte and countf
         // then read as 0.
         t.write("NEW/COLONY.DAT",
                 t.read("NEW/COLONY.DAT") + bytesOf(std::vector{colony(1, 2, 0, 0)}));
     },
     "COLONY.DAT #3 Player 3 added: colony.used 1, colony.counta 2, colony.countb 0, colony.countc "
     "0, "
     "colony.countd 0, colony.counte 0, colony.countf 0\n"},
    {"a record gone",
     [](const TempDir& t) { t.write("NEW/COLONY.DAT", t.read("NEW/COLONY.DAT").substr(0, 14)); },
     "COLONY.DAT #2 Player 2 gone: colony.used 1, colony.counta 0, colony.countb 0, colony.countc "
     "0, "
     "colony.countd 0, colony.counte 5, colony.countf 6\n"},
    {"a last record cut short",
     [](const TempDir& t) { t.write("NEW/COLONY.DAT", t.read("NEW/COLONY.DAT").substr(0, 24)); },
     "COLONY.DAT #2 Player 2 length: 14 -> 10 bytes\n"
     "COLONY.DAT #2 Player 2 colony.counte: 5 -> 0\n"
     "COLONY.DAT #2 Player 2 colony.countf: 6 -> 0\n"},
    {"a ship moved: one line, not two texts",
     [](const TempDir& t) {
         // Both sides are changed, since writeGame stores no location. From 7546 to 5892 both the
         // hundreds and the low part differ, and still one line is wanted.
         changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { storeLocation(p, 5892); });
         changeRecord<Player>(t, "OLD/player.dat", 7, [](Player& p) { storeLocation(p, 7546); });
     },
     "player.dat #7 Zorn ship 7546 -> 5892\n"},
    {"a ship moved within its hundred: the low text alone changed",
     [](const TempDir& t) {
         changeRecord<Player>(t, "OLD/player.dat", 7, [](Player& p) { storeLocation(p, 4759); });
         changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { storeLocation(p, 4712); });
     },
     "player.dat #7 Zorn ship 4759 -> 4712\n"},
    {"a name spelled in other case",
     // Made anew: Wine keeps the spelling through a rename that changes only the case.
     [](const TempDir& t) {
         // The content goes back unchanged under the new spelling, so the spelling is the only
         // difference; the loop below wants status 1 for that too.
         const std::string news = t.read("NEW/news.dat");
         fs::remove(t / "NEW/news.dat");
         t.write("NEW/NEWS.DAT", news);
     },
     "news.dat: spelled NEWS.DAT in NEW\n"},
};

TEST(GamedirDiff, TellsEachKindOfChangeByName) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no change carries over to the next.
        TempDir t;
        writeGame(t, "OLD");
        writeGame(t, "NEW");
        c.change(t);
        const Result r = diff(t);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(GamedirDiff, IdenticalDirectoriesGiveNoOutputAndZero) {
    TempDir t;
    writeGame(t, "OLD");
    writeGame(t, "NEW");
    fs::create_directory(t / "NEW/sub");  // subdirectories are not compared
    // With nothing to report, the JSON form prints nothing either, not an empty list.
    for (bool json : {false, true}) {
        const Result r = diff(t, json);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(GamedirDiff, JsonGivesOneObjectPerChange) {
    TempDir t;
    writeGame(t, "OLD");
    writeGame(t, "NEW");
    changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { p.setCredits(950); });
    changeRecord<Player>(t, "NEW/player.dat", 2, [](Player& p) { storeLocation(p, 123); });
    setCode(t, 1, "AG2P07FQQ31B079");
    t.write("NEW/news.dat", crlf({"one", "two", "three", "four"}));
    fs::remove(t / "NEW/GRID.DAT");

    const Result r = diff(t, true);
    EXPECT_EQ(r.status, 1);
    // Each output line is an object of its own and is parsed by itself. Comparing parsed values
    // leaves the order of keys within an object free but holds the order of the objects.
    std::vector<nlohmann::json> objects;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    // Files come in order of name without regard to case (GRID, news, player, UNIVERSE) and
    // records by number, whatever order the changes were made in: record 2 was changed after 7 but
    // stands first. An entry that was not there before has null as its old value.
    const std::vector<nlohmann::json> expected = {
        {{"file", "GRID.DAT"}, {"change", "only in old"}},
        {{"file", "news.dat"}, {"change", "line added"}, {"line", 4}, {"text", "four"}},
        {{"file", "player.dat"},
         {"record", 2},
         {"player", "Player 2"},
         {"change", "ship"},
         {"old", 0},
         {"new", 123}},
        {{"file", "player.dat"},
         {"record", 7},
         {"change", "field"},
         {"field", "player.credits"},
         {"old", 1200},
         {"new", 950},
         {"player", "Zorn"}},
        {{"file", "UNIVERSE.DAT"},
         {"record", 1},
         {"change", "sector code"},
         {"item", "status"},
         {"old", "T00"},
         {"new", "P07"}},
        {{"file", "UNIVERSE.DAT"},
         {"record", 1},
         {"change", "sector code"},
         {"item", "colony entry"},
         {"old", nullptr},
         {"new", "B079"}},
    };
    EXPECT_EQ(objects, expected);
}

TEST(GamedirDiff, SummaryGivesOneLinePerFile) {
    TempDir t;
    writeGame(t, "OLD");
    writeGame(t, "NEW");
    changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { p.setCredits(950); });
    changeRecord<Player>(t, "NEW/player.dat", 1, [](Player& p) { p.setCredits(1); });
    t.write("NEW/COLONY.DAT", t.read("NEW/COLONY.DAT") + bytesOf(std::vector{colony(1, 2, 0, 0)}));
    // "two" is gone while "four" and "five" are new, and "three" only moves up: 2 lines added, 1
    // removed.
    t.write("NEW/news.dat", crlf({"one", "three", "four", "five"}));
    t.write("NEW/new.txt", "x");
    // A changed line counts once as added and once as removed. The count of one takes "line", not
    // "lines".
    t.write("NEW/GRID.DAT", crlf({"Grid", "43"}));
    const Result r = diff(t, false, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "COLONY.DAT: 0 records changed, 1 added, 0 gone\n"
              "GRID.DAT: 1 line added, 1 removed\n"
              "Only in NEW: new.txt\n"
              "news.dat: 2 lines added, 1 removed\n"
              "player.dat: 2 records changed, 0 added, 0 gone\n");
}

TEST(GamedirDiff, ABadArgumentGivesTwo) {
    TempDir t;
    writeGame(t, "OLD");
    t.write("NEW", "a file, not a directory");
    Result r = diff(t);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Errors name the real path, not the label, and go to the error stream; the report stays
    // empty.
    EXPECT_EQ(r.err, "gamedir: " + (t / "NEW").string() + " is not a directory\n");

    fs::remove(t / "NEW");
    r = diff(t);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gamedir: " + (t / "NEW").string() + " does not exist\n");
}

TEST(GamedirDiff, FiltersKeepOnePlayerOrOneFile) {
    TempDir t;
    writeGame(t, "OLD");
    writeGame(t, "NEW");
    changeRecord<Player>(t, "NEW/player.dat", 7, [](Player& p) { p.setCredits(950); });
    changeRecord<Player>(t, "NEW/player.dat", 1, [](Player& p) { p.setCredits(1); });
    setCode(t, 3, "CG1O07FN2");        // player 7's sector
    setCode(t, 1, "AG2T00FQQ31B029");  // player 2's colony
    t.write("NEW/COLONY.DAT", t.read("NEW/COLONY.DAT") + bytesOf(std::vector{colony(1, 2, 0, 0)}));
    t.write("NEW/sat.dat", bytesOf(std::vector{satellite("ZORN", 3), satellite("PLAYER 1", 1)}));
    // An empty sat.dat in OLD makes the satellites added records of a file both sides have.
    // Without it the whole file would be only in NEW.
    t.write("OLD/sat.dat", "");
    t.write("NEW/news.dat", crlf({"one", "two", "three", "Zorn"}));

    // Player 7 is found by record number in player.dat, by the owner digits 07 in the colony entry
    // and by name in sat.dat, where ZORN matches Zorn in spite of its case. The new COLONY.DAT
    // record is player 3's and stays out, and so does the news line, though it holds the name.
    Result r = diff(t, false, false, 7);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "player.dat #7 Zorn player.credits: 1200 -> 950\n"
              "sat.dat #1 added: sat.owner \"ZORN\", sat.sector 3, sat.status 1\n"
              "UNIVERSE.DAT #3 sector.code: colony entry A079 gone\n");

    // The file filter takes the name in any case, and the output keeps the file's own spelling.
    r = diff(t, false, false, std::nullopt, "PLAYER.DAT");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "player.dat #1 Player 1 player.credits: 100 -> 1\n"
              "player.dat #7 Zorn player.credits: 1200 -> 950\n");

    // Nothing of player 4 changed.
    r = diff(t, false, false, 4);
    // The status follows what passes the filter: 0 here, although the directories differ.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// ---- the line diff ----------------------------------------------------------

std::string textOf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

std::string textDiff(const std::string& before, const std::string& after) {
    TempDir t;
    fs::create_directory(t / "OLD");
    fs::create_directory(t / "NEW");
    t.write("OLD/f.txt", before);
    t.write("NEW/f.txt", after);
    return diff(t).out;
}

// Applies a unified diff of CR LF lines; fails the test on a hunk that does
// not match the old lines.
std::vector<std::string> applyDiff(const std::vector<std::string>& old, const std::string& diff) {
    std::vector<std::string> lines, out;
    std::istringstream in(diff);
    // Printed lines end in a bare LF and don't show the CR of a CR LF line, so they compare
    // directly with the old lines, which are held without their ends.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::size_t at = 0;  // next old line
    // Starts after the two lines that name the files. An empty diff has no lines, so the old text
    // comes back unchanged.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.starts_with("@@")) {
            // A count of 1 is left out of the header, as in "@@ -0,0 +1 @@" on the new side.
            // sscanf then fills only start, and count keeps the 1 set here.
            long start = 0, count = 1;
            std::sscanf(l.c_str(), "@@ -%ld,%ld", &start, &count);
            // Header lines count from 1, so "-15,6" starts at index 14. With a count of 0 the
            // start names the line after which text goes in, which is already the index of the
            // next one: "-0,0" gives 0, where start - 1 would be negative.
            const std::size_t first = static_cast<std::size_t>(count == 0 ? start : start - 1);
            // Hunks must come in order and must not overlap. The loop after this copies the
            // unchanged lines between two hunks, which the diff leaves out.
            EXPECT_GE(first, at) << l;
            while (at < first && at < old.size()) out.push_back(old[at++]);
            continue;
        }
        const std::string text = l.substr(1);
        // An added line goes to the result without using up an old one, so `at` stays.
        if (l[0] == '+') {
            out.push_back(text);
            continue;
        }
        EXPECT_LT(at, old.size()) << l;
        // A failed EXPECT doesn't stop the function, so the break keeps the next line from reading
        // past the end of old.
        if (at >= old.size()) break;
        // Kept and removed lines both quote the old text and must match it; only kept ones reach
        // the result, but both move `at` on.
        EXPECT_EQ(old[at], text) << l;
        if (l[0] == ' ') out.push_back(text);
        ++at;
    }
    while (at < old.size()) out.push_back(old[at++]);
    return out;
}

TEST(GamedirDiffLines, AppliedToTheOldFileItGivesTheNewOneWithNoMoreEditsThanMade) {
    // A fixed seed, so a failing round comes up again in the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> before;
        const int n = std::uniform_int_distribution<int>(0, 120)(rng);
        // Only 17 different lines, so longer texts repeat them and the diff has several ways to
        // match them up.
        for (int i = 0; i < n; ++i) before.push_back("line " + std::to_string(i % 17));
        std::vector<std::string> after = before;
        const int edits = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int e = 0; e < edits; ++e) {
            const auto pos = std::uniform_int_distribution<std::size_t>(0, after.size())(rng);
            // pos may equal after.size(), which is a valid place to insert but not to erase, so
            // that case always inserts.
            if (rng() % 2 == 0 && pos < after.size())
                after.erase(after.begin() + static_cast<std::ptrdiff_t>(pos));
            else
                after.insert(after.begin() + static_cast<std::ptrdiff_t>(pos),
                             "new " + std::to_string(e));
        }
        const std::string d = textDiff(textOf(before), textOf(after));
        // Edits can cancel out, as when an inserted line is erased again; equal texts must then
        // give no output at all.
        if (before == after) {
            EXPECT_EQ(d, "");
            continue;
        }
        EXPECT_EQ(applyDiff(before, d), after);
        long changed = 0;
        std::istringstream in(d);
        for (std::string l; std::getline(in, l);)
            if ((l[0] == '+' || l[0] == '-') && !l.starts_with("+++") && !l.starts_with("---"))
                ++changed;
        // Each edit adds or removes one line, so a diff with at most `edits` changed lines exists
        // and the one printed may not need more. It may need fewer where edits cancel out. The
        // header lines start with the same signs and are left out of the count.
        EXPECT_LE(changed, edits);
    }
}

TEST(GamedirDiffLines, FilesThatShareNothingAreStillADiff) {
    std::vector<std::string> before, after;
    for (int i = 0; i < 2500; ++i) {
        before.push_back("old " + std::to_string(i));
        after.push_back("new " + std::to_string(i));
    }
    // The one line the texts share stands at index 5 in the old and 1000 in the new. Whether or
    // not the diff makes use of it, the result must apply; the number of edits isn't checked here.
    after.insert(after.begin() + 1000, "old 5");
    EXPECT_EQ(applyDiff(before, textDiff(textOf(before), textOf(after))), after);
}

TEST(GamedirDiffLines, DistantChangesMakeTwoHunksAndLineEndsShow) {
    std::vector<std::string> before;
    for (int i = 1; i <= 20; ++i) before.push_back(std::to_string(i));
    std::vector<std::string> after = before;
    after[1] = "two";
    after[17] = "eighteen";
    EXPECT_EQ(textDiff(textOf(before), textOf(after)),
              "--- OLD/f.txt\n+++ NEW/f.txt\n"
              "@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n"
              "@@ -15,6 +15,6 @@\n 15\n 16\n 17\n-18\n+eighteen\n 19\n 20\n");

    // A line that lost its CR, and a last line without its end.
    EXPECT_EQ(textDiff("a\r\nb\r\n", "a\nb"),
              "--- OLD/f.txt\n+++ NEW/f.txt\n"
              "@@ -1,2 +1,2 @@\n-a\n-b\n+a\\x0a\n+b\n\\ No newline at end of file\n");
    EXPECT_EQ(textDiff("", "a\r\n"), "--- OLD/f.txt\n+++ NEW/f.txt\n@@ -0,0 +1 @@\n+a\n");
}

}  // namespace
}  // namespace rollday
