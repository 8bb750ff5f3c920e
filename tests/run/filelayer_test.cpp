// The fast file layer (shared mapping, indexes, the parsed grid list) must
// leave every file and every console line exactly as the plain layer does
// (one pread per record, GRID.DAT read for every test, no index), also when
// another process writes the shared files while the night runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "records/colonisation.hpp"
#include "records/grid.hpp"
#include "records/sector.hpp"
#include "run/driver.hpp"
#include "run/news.hpp"
#include "run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::TempDir;

// Lets the test act at a console line, the one moment both layers share.
class HookedConsole : public RecordingConsole {
  public:
    std::function<void(std::string_view, std::size_t)> hook;

  protected:
    void writeLine(std::string_view text) override {
        RecordingConsole::writeLine(text);
        if (hook) hook(text, lines.size());
    }
};

struct Night {
    std::map<std::string, std::string> files;
    std::vector<std::string> console;
    std::vector<std::string> diag;
};

using Hook = std::function<void(const std::filesystem::path&, std::string_view, std::size_t)>;

Night runNight(const std::vector<tools::GameFile>& game, FileLayer layer, const Hook& hook = {}) {
    TempDir tmp;
    for (const tools::GameFile& f : game) tmp.write(f.name, f.content);
    NoStop stop;
    GameDir dir(tmp.path(), &stop, layer);
    HookedConsole console;
    if (hook)
        console.hook = [&](std::string_view line, std::size_t n) { hook(tmp.path(), line, n); };
    FixedClock clock(2026, 12, 22, 4, 0, 0);
    SeededRandom random(7);
    NewsLog news(dir);
    Diagnostics diag(nullptr);
    RunContext ctx{dir, console, clock, random, stop, news, diag};
    runDay(ctx, dailyPlan());
    return {test::filesOf(tmp.path()), console.events, diag.lines()};
}

void expectSame(const Night& plain, const Night& fast) {
    ASSERT_EQ(plain.files.size(), fast.files.size());
    for (const auto& [name, bytes] : plain.files) {
        ASSERT_TRUE(fast.files.contains(name)) << name;
        EXPECT_TRUE(bytes == fast.files.at(name)) << name << " differs";
    }
    const auto [p, f] = std::mismatch(plain.console.begin(), plain.console.end(),
                                      fast.console.begin(), fast.console.end());
    EXPECT_TRUE(p == plain.console.end() && f == fast.console.end())
        << "console line " << (p - plain.console.begin()) << ": \""
        << (p == plain.console.end() ? "(none)" : *p) << "\" against \""
        << (f == fast.console.end() ? "(none)" : *f) << "\"";
    EXPECT_EQ(plain.diag, fast.diag);
}

const tools::NewGameOptions kGame{3, {2026, 12, 21}};

TEST(FileLayer, FreshAndHeavyNightsLeaveTheSameBytes) {
    const std::vector<std::vector<tools::GameFile>> games = {
        tools::buildGame(kGame),
        tools::buildHeavyGame(kGame, 0.1),
    };
    for (const auto& game : games) {
        const Night plain = runNight(game, FileLayer::Plain);
        const Night fast = runNight(game, FileLayer::Fast);
        expectSame(plain, fast);
        EXPECT_GT(plain.console.size(), 50u);
    }
}

// ---- another process writing during the night --------------------------------

void pwriteAt(const std::filesystem::path& file, off_t at, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

off_t sizeOf(const std::filesystem::path& file) {
    return static_cast<off_t>(std::filesystem::file_size(file));
}

template <class R>
std::string bytesOf(const R& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

// What the game might do between two of the run's steps: destroy colonies
// and protectors the run is about to look for, place new ones and drop new
// protectors (appended), give an old record a live colony, put more sectors
// under a grid, and colonise sectors the probes and fleets have not reached.
void gameWrites(const std::filesystem::path& root, int round) {
    GameDir dir(root, nullptr, FileLayer::Plain);
    const auto cols = test::readRecords<ColShip>(dir, kColShipFile);
    const auto prots = test::readRecords<Protector>(dir, kProtectorFile);
    RecordFile universe = openUniverse(dir);

    // Every third live colony destroyed by the game, in place.
    int changed = 0;
    for (std::size_t i = 0; i < cols.size() && changed < 40; ++i) {
        if (cols[i].planet() == 0 || i % 3 != static_cast<std::size_t>(round % 3)) continue;
        ColShip c = cols[i];
        c.setOwner("DESTROYED");
        c.setPlanet(0);
        pwriteAt(root / kColShipFile, static_cast<off_t>(i * kColShipSize), bytesOf(c));
        ++changed;
    }
    // An early destroyed record that now names a live colony of a later one,
    // which a scan from record 1 meets first.
    for (std::size_t i = 0, j = cols.size(); i < cols.size(); ++i) {
        if (cols[i].planet() != 0) continue;
        while (j-- > i + 1)
            if (cols[j].planet() != 0) break;
        if (j <= i) break;
        ColShip c = cols[j];
        c.setOwner("EARLY BIRD");
        pwriteAt(root / kColShipFile, static_cast<off_t>(i * kColShipSize), bytesOf(c));
        break;
    }
    // New colonies in the sectors ahead, recorded at the end of col.dat.
    off_t end = sizeOf(root / kColShipFile) / kColShipSize * kColShipSize;
    for (long s = 100 + round * 700; s < 9999 && s < 700 + round * 700; s += 7) {
        Sector sec = readSector(universe, s);
        SectorCode code = sec.code();
        for (int i = 1; i <= code.planetCount(); ++i) {
            if (code.findColonyEntry(static_cast<char>('A' + i - 1)) != 0) continue;
            if (!code.appendColonyEntry(static_cast<char>('A' + i - 1), 42, '9')) break;
            pwriteAt(root / kColShipFile, end, bytesOf(makeColShip("Pilot 42", s, i, 2)));
            end += kColShipSize;
        }
        sec.setCode(code);
        if (sec.protflag() == 0) {
            sec.setProtowner("PILOT 42");
            sec.setProtflag(1);
            pwriteAt(root / kProtectorFile,
                     sizeOf(root / kProtectorFile) / kProtectorSize * kProtectorSize,
                     bytesOf(makeProtector("PILOT 42", s)));
        }
        pwriteAt(root / kUniverseFile, static_cast<off_t>((s - 1) * kSectorSize), bytesOf(sec));
    }
    // Protectors the run would mark next: gone already.
    for (std::size_t i = static_cast<std::size_t>(round); i < prots.size(); i += 5) {
        Protector p = prots[i];
        p.setOwner("DESTROYED");
        pwriteAt(root / kProtectorFile, static_cast<off_t>(i * kProtectorSize), bytesOf(p));
    }
    // More grids, one rewrite in place and one by rename.
    std::string grid;
    {
        std::ifstream in(root / kGridFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        grid = s.str();
    }
    for (long s = 1 + round; s < 9999; s += 61) grid += "Grid\r\n" + std::to_string(s) + "\r\n";
    if (round % 2 == 0) {
        pwriteAt(root / kGridFile, 0, grid);
    } else {
        const auto tmp = root / "grid.new";
        pwriteAt(tmp, 0, grid);
        std::filesystem::rename(tmp, root / kGridFile);
    }
}

// Acts at the n-th console line that starts with one of the texts; each
// night needs a hook of its own.
Hook atLines(std::vector<std::pair<std::string, int>> when) {
    auto seen = std::make_shared<std::map<std::string, int>>();
    auto round = std::make_shared<int>(0);
    return [=](const std::filesystem::path& root, std::string_view line, std::size_t) {
        for (const auto& [text, nth] : when)
            if (line.starts_with(text) && ++(*seen)[text] == nth) gameWrites(root, (*round)++);
    };
}

TEST(FileLayer, WritesOfAnotherProcessAreSeenAsThePlainLayerSeesThem) {
    const auto game = tools::buildHeavyGame(kGame, 0.1);
    const auto hook = [] {
        return atLines({{"War Fleet Destroyed Colonies", 3},
                        {"War Fleet Destroyed Colonies", 40},
                        {"Probe Destroyed Colonies", 2},
                        {"Probe Destroyed Sector Protector", 1},
                        {"Probe avoided Sector", 3},
                        {"Probe Destroyed Colonies", 20}});
    };
    const Night quiet = runNight(game, FileLayer::Plain);
    const Night plain = runNight(game, FileLayer::Plain, hook());
    const Night fast = runNight(game, FileLayer::Fast, hook());
    expectSame(plain, fast);
    // The game's writes changed the night, or the test proves nothing.
    EXPECT_NE(quiet.console, plain.console);
}

// A grid list cut short meanwhile raises 62 at the same test as a re-read.
TEST(FileLayer, GridListChangedBetweenTestsAnswersAsARereadWould) {
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        EXPECT_EQ(test::errorOf([&] { gridProtected(dir, 42); }), err::kFileNotFound);
        tmp.write("GRID.DAT", test::crlf({"a", "42", "b", "43"}));
        EXPECT_TRUE(gridProtected(dir, 43));
        EXPECT_FALSE(gridProtected(dir, 44));
        pwriteAt(tmp / "GRID.DAT", 0, test::crlf({"a", "44", "b", "43"}));  // same size
        EXPECT_TRUE(gridProtected(dir, 44));
        EXPECT_FALSE(gridProtected(dir, 42));
        tmp.write("GRID.DAT", test::crlf({"a", "44", "b"}));
        EXPECT_TRUE(gridProtected(dir, 44));
        EXPECT_EQ(test::errorOf([&] { gridProtected(dir, 45); }), err::kPastEnd);
        tmp.write("GRID.DAT", "");
        EXPECT_EQ(test::errorOf([&] { gridProtected(dir, 44); }), err::kPastEnd);
        std::filesystem::remove(tmp / "GRID.DAT");
        tmp.write("grid.dat", test::crlf({"a", "7"}));
        EXPECT_TRUE(gridProtected(dir, 7)) << (layer == FileLayer::Fast ? "fast" : "plain");
        std::filesystem::remove(tmp / "grid.dat");
        EXPECT_EQ(test::errorOf([&] { gridProtected(dir, 7); }), err::kFileNotFound);
    }
}

// Records appended, destroyed or rewritten by another process between two
// lookups are found as a scan from record 1 finds them.
TEST(FileLayer, ColonyLookupFollowsTheFileAsAScanWould) {
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        const std::string name = layer == FileLayer::Fast ? "fast" : "plain";
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        for (long n = 1; n <= 10; ++n) writeColShip(f, n, "Zorn", 100 + n, 1, 3);
        EXPECT_TRUE(markColonyDestroyed(f, 105, 1)) << name;  // builds the index
        EXPECT_FALSE(markColonyDestroyed(f, 105, 1)) << name;
        // The game places a colony there again, at the end.
        pwriteAt(tmp / kColShipFile, 10 * kColShipSize, bytesOf(makeColShip("Kira", 105, 1, 2)));
        EXPECT_TRUE(markColonyDestroyed(f, 105, 1)) << name;
        EXPECT_EQ(test::readRecords<ColShip>(dir, kColShipFile)[10].owner().substr(0, 9),
                  "DESTROYED");
        // The game destroys one itself, and gives record 2 the sector of 7.
        ColShip gone = makeColShip("DESTROYED", 103, 0, 1);
        pwriteAt(tmp / kColShipFile, 2 * kColShipSize, bytesOf(gone));
        pwriteAt(tmp / kColShipFile, 1 * kColShipSize, bytesOf(makeColShip("Rook", 107, 1, 1)));
        EXPECT_FALSE(markColonyDestroyed(f, 103, 1)) << name;
        EXPECT_TRUE(markColonyDestroyed(f, 107, 1)) << name;
        const auto after = test::readRecords<ColShip>(dir, kColShipFile);
        EXPECT_EQ(after[1].planet(), 0) << name;  // record 2, the first match
        EXPECT_EQ(after[6].planet(), 1) << name;  // record 7 untouched
        // A half record at the end is no record.
        pwriteAt(tmp / kColShipFile, 11 * kColShipSize,
                 bytesOf(makeColShip("X", 200, 1, 1)).substr(0, 40));
        EXPECT_FALSE(markColonyDestroyed(f, 200, 1)) << name;
    }
}

// A second open of col.dat in the run writes through its mapping, which no
// watch counts: the first open's index still follows it.
TEST(FileLayer, ColonyLookupFollowsAnotherOpenOfTheRun) {
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        const std::string name = layer == FileLayer::Fast ? "fast" : "plain";
        RecordFile a = dir.openRecord(kColShipFile, kColShipSize);
        for (long n = 1; n <= 10; ++n) writeColShip(a, n, "Zorn", 100 + n, 1, 3);
        EXPECT_TRUE(markColonyDestroyed(a, 101, 1)) << name;  // builds the index
        RecordFile b = dir.openRecord(kColShipFile, kColShipSize);
        b.put(1, makeColShip("Kira", 105, 1, 2));  // in front of record 5
        b.put(6, makeColShip("DESTROYED", 106, 0, 1));
        EXPECT_FALSE(markColonyDestroyed(a, 106, 1)) << name;
        EXPECT_TRUE(markColonyDestroyed(a, 105, 1)) << name;
        const auto after = test::readRecords<ColShip>(dir, kColShipFile);
        EXPECT_EQ(after[0].planet(), 0) << name;  // record 1, the first match
        EXPECT_EQ(after[4].planet(), 1) << name;
    }
}

// The run's appends go through the file's own descriptor at first, and
// through one the directory's watch is not told of from an open's
// sixteenth on. On either side of that switch the index tells the run's
// appends from the game's writes, as a scan from record 1 does.
TEST(FileLayer, ColonyLookupTellsTheRunsAppendsFromTheGamesWrites) {
    for (const long appends : {1L, 15L, 16L, 17L, 40L}) {
        std::map<FileLayer, std::string> bytes;
        for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
            TempDir tmp;
            GameDir dir(tmp.path(), nullptr, layer);
            const std::string name = std::string(layer == FileLayer::Fast ? "fast" : "plain") +
                                     ", " + std::to_string(appends) + " appends";
            RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
            writeColShip(f, 1, "Zorn", 100, 1, 3);
            EXPECT_TRUE(markColonyDestroyed(f, 100, 1)) << name;  // builds the index
            for (long n = 2; n <= appends + 1; ++n) writeColShip(f, n, "Zorn", 200, 1, 3);
            // The game gives record 1 a colony in place, then appends one of its
            // own, each a single write just after one of the run's appends.
            pwriteAt(tmp / kColShipFile, 0, bytesOf(makeColShip("Kira", 300, 1, 2)));
            EXPECT_TRUE(markColonyDestroyed(f, 300, 1)) << name;
            pwriteAt(tmp / kColShipFile, static_cast<off_t>((appends + 1) * kColShipSize),
                     bytesOf(makeColShip("Rook", 301, 2, 2)));
            EXPECT_TRUE(markColonyDestroyed(f, 301, 2)) << name;
            writeColShip(f, f.nextRecord(), "Zorn", 200, 2, 3);
            EXPECT_TRUE(markColonyDestroyed(f, 200, 2)) << name;
            EXPECT_TRUE(markColonyDestroyed(f, 200, 1)) << name;
            EXPECT_FALSE(markColonyDestroyed(f, 100, 1)) << name;
            const auto after = test::readRecords<ColShip>(dir, kColShipFile);
            ASSERT_EQ(after.size(), static_cast<std::size_t>(appends + 3)) << name;
            EXPECT_EQ(after[0].planet(), 0) << name;  // the game's colony in record 1
            EXPECT_EQ(after[1].planet(), 0) << name;  // the first of the run's in sector 200
            if (appends > 1) {
                EXPECT_EQ(after[2].planet(), 1) << name;  // the second stays
            }
            EXPECT_EQ(after[static_cast<std::size_t>(appends + 1)].planet(), 0) << name;
            EXPECT_EQ(after[static_cast<std::size_t>(appends + 2)].planet(), 0) << name;
            bytes[layer] = tmp.read(kColShipFile);
        }
        EXPECT_TRUE(bytes[FileLayer::Plain] == bytes[FileLayer::Fast]) << appends << " appends";
    }
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// The game may write to news.dat between two appends: a Ctrl-Z at its end,
// lines of its own, a new file renamed into place, a second spelling.
TEST(FileLayer, NewsAppendsFollowTheFileAsAFreshOpenWould) {
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        NewsLog news(dir);
        news.append("one");
        news.append(std::vector<std::string_view>{"two", "three"});
        pwriteAt(tmp / "news.dat", sizeOf(tmp / "news.dat"), "game\r\n\x1a");
        news.append("four");
        EXPECT_EQ(tmp.read("news.dat"), test::crlf({"one", "two", "three", "game", "four"}));
        tmp.write("new.tmp", test::crlf({"fresh"}));
        std::filesystem::rename(tmp / "new.tmp", tmp / "news.dat");
        news.append("five");
        EXPECT_EQ(tmp.read("news.dat"), test::crlf({"fresh", "five"}));
        tmp.write("NEWS.DAT", "");  // the run's other spelling, first in byte order
        news.append("six");
        EXPECT_EQ(tmp.read("NEWS.DAT"), test::crlf({"six"}));
        EXPECT_EQ(tmp.read("news.dat"), test::crlf({"fresh", "five"}));
        std::filesystem::remove(tmp / "NEWS.DAT");
        news.append("seven");
        EXPECT_EQ(tmp.read("news.dat"), test::crlf({"fresh", "five", "seven"}));
    }
}

// Between two appends a game may take news.dat's lock to append a line of
// its own: the log never holds it longer than one append.
TEST(FileLayer, NewsLogHoldsNoLockBetweenAppends) {
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        NewsLog news(dir);
        news.append("one");
        const int game = ::open((tmp / "news.dat").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(game, 0);
        EXPECT_EQ(::flock(game, LOCK_EX | LOCK_NB), 0) << "a game could not take the lock";
        ASSERT_EQ(::write(game, "game\r\n", 6), 6);
        ::flock(game, LOCK_UN);
        ::close(game);
        news.append("two");
        EXPECT_EQ(tmp.read("news.dat"), test::crlf({"one", "game", "two"}));
    }
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// Marks, rewrites in the middle and appends, drawn at random over few keys
// so that many records share one: the index answers as the scan does.
TEST(FileLayer, ColonyIndexKeepsInStepWithEveryWrite) {
    std::map<FileLayer, std::pair<std::vector<bool>, std::string>> seen;
    for (FileLayer layer : {FileLayer::Plain, FileLayer::Fast}) {
        TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        tools::Rng rng(11);
        long records = 0;
        for (; records < 300; ++records)
            writeColShip(f, records + 1, "Zorn", rng.between(1, 12),
                         static_cast<int>(rng.between(1, 3)), 2);
        std::vector<bool> found;
        for (int op = 0; op < 3000; ++op) {
            const long s = rng.between(1, 12);
            const int p = static_cast<int>(rng.between(1, 3));
            switch (rng.between(1, 3)) {
                case 1:
                    found.push_back(markColonyDestroyed(f, s, p));
                    break;
                case 2:
                    writeColShip(f, rng.between(1, records), "Kira", s, p, 1);
                    break;
                default:
                    writeColShip(f, ++records, "Rook", s, p, 3);
            }
        }
        seen[layer] = {found, tmp.read(kColShipFile)};
    }
    EXPECT_EQ(seen[FileLayer::Plain].first, seen[FileLayer::Fast].first);
    EXPECT_TRUE(seen[FileLayer::Plain].second == seen[FileLayer::Fast].second);
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// Appends ask the file where they landed only at a writer's first write: a
// take-back still cuts the writer's own lines alone, and only while they
// are the file's tail, also after a write the full disk cut short.
TEST(FileLayer, ATakeBackCutsOnlyTheWritersOwnTail) {
    TempDir tmp;
    tmp.write("log.dat", "old\r\n");
    GameDir dir(tmp.path());
    TextWriter w = dir.openAppend("log.dat");
    w.writeLine("a");
    const std::uint64_t afterA = w.written();
    w.writeLine("b");
    w.writeLine("c");
    EXPECT_TRUE(w.takeBack(afterA));
    EXPECT_EQ(tmp.read("log.dat"), test::crlf({"old", "a"}));

    w.writeLine("d");
    const std::uint64_t afterD = w.written();
    pwriteAt(tmp / "log.dat", sizeOf(tmp / "log.dat"), "game\r\n");
    w.writeLine("e");
    const std::uint64_t afterE = w.written();
    w.writeLine("f");
    EXPECT_FALSE(w.takeBack(afterA)) << "the game's line stands among them";
    EXPECT_FALSE(w.takeBack(afterD)) << "behind another's line only the last write can go";
    EXPECT_EQ(tmp.read("log.dat"), test::crlf({"old", "a", "d", "game", "e", "f"}));
    EXPECT_TRUE(w.takeBack(afterE));
    EXPECT_EQ(tmp.read("log.dat"), test::crlf({"old", "a", "d", "game", "e"}));
    w.writeLine("g");
    pwriteAt(tmp / "log.dat", sizeOf(tmp / "log.dat"), "late\r\n");
    EXPECT_FALSE(w.takeBack(afterE)) << "a line stands behind";
    EXPECT_EQ(tmp.read("log.dat"), test::crlf({"old", "a", "d", "game", "e", "g", "late"}));

    // A group whose last write the full disk cuts short goes whole.
    tmp.write("cut.dat", "");
    auto child = [&] {
        ::alarm(10);
        std::signal(SIGXFSZ, SIG_IGN);
        GameDir d2(tmp.path());
        TextWriter c = d2.openAppend("cut.dat");
        c.writeLine("kept");
        const std::uint64_t mark = c.written();
        c.writeLine("two");
        const rlimit lim{20, 20};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const int e = test::errorOf([&] { c.writeLine("a line too long for the limit"); });
        std::_Exit(e == err::kDiskFull && c.takeBack(mark) ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(tmp.read("cut.dat"), test::crlf({"kept"}));
}

}  // namespace
}  // namespace rollday
