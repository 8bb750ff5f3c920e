// The game beside the run: a held MESSAGE.DAT, and another process that
// reads and writes records and appends lines while the night goes on.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <random>

#include "proof_fixtures.hpp"
#include "records/message.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday::proof {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCompleted = "ROLLDAY.EXE has completed it's daily (nightly) run.";

TEST(GameBeside, AHeldMessageFileSendsMessageExpiryDownItsErrorPath) {
    test::TempDir base;
    const fs::path game = base / "game";
    newGame(game, 2, "06-01-2027");
    const fs::path messages = game / GameDir(game).find("MESSAGE.DAT");
    const std::string before = slurp(messages);
    // The game holds the file open, shared, as it does while a caller reads mail.
    Fd held(::open(messages.c_str(), O_RDWR));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);

    const auto start = std::chrono::steady_clock::now();
    const Ran r = runProgram({ROLLDAY_BIN}, game, {}, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the run waited for the lock";
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nUnanticipated ERROR  70 has occurred, Please notify SysOp"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(kCompleted), std::string::npos);
    EXPECT_NE(r.err.find("message expiry: MESSAGE.DAT"), std::string::npos) << r.err;
    // No message aged or freed: every record keeps its bytes, but a free slot
    // (all stars) that a computer player's strike back filled earlier.
    const std::string after = slurp(messages);
    ASSERT_GE(after.size(), before.size());
    for (std::size_t at = 0; at < before.size(); at += kMessageSize) {
        const std::string was = before.substr(at, kMessageSize);
        if (was.substr(2, 30) == std::string(30, '*')) continue;
        EXPECT_EQ(after.substr(at, kMessageSize), was) << "message " << at / kMessageSize + 1;
    }
}

// What the game process saw and did; written to a file when it ends.
struct GameLog {
    long reads = 0;
    long tornPlayers = 0;
    long tornSectors = 0;
    long playerWrites = 0;  // record 60 holds the last one's counter
    long newsLines = 0;     // "Game line n", n from 1
    long orders = 0;        // orders for player 50 appended to COPILOT.DAT
    long slowestMicros = 0;
};

bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Player record 60 is an empty slot, which no phase writes: the game keeps a
// counter in its reserved bytes, so a lost write would show there.
constexpr long kGameSlot = 60;
constexpr std::size_t kCounterAt = 348;

// Runs as the game would, until `stop` exists: random whole-record reads of
// player.dat and UNIVERSE.DAT checked for torn content, whole-record writes
// of its own slot, one-write appends to news.dat and COPILOT.DAT under the
// file's exclusive lock, as the README asks of the game.
GameLog playTheGame(const fs::path& game, const fs::path& stop, long newsFrom, long ordersFrom) {
    GameLog log;
    log.newsLines = newsFrom;
    log.orders = ordersFrom;
    std::mt19937 rng(42);
    Fd players(::open((game / GameDir(game).find("player.dat")).c_str(), O_RDWR));
    Fd universe(::open((game / GameDir(game).find("UNIVERSE.DAT")).c_str(), O_RDONLY));
    while (!fs::exists(stop)) {
        const auto t0 = std::chrono::steady_clock::now();
        Player p;
        const long n = 1 + static_cast<long>(rng() % 99);
        if (::pread(players.get(), p.bytes.data(), kPlayerSize, (n - 1) * kPlayerSize) ==
            static_cast<ssize_t>(kPlayerSize)) {
            ++log.reads;
            if (!printable(p.name()) || !printable(p.userName())) ++log.tornPlayers;
        }
        Sector s;
        const long sec = 1 + static_cast<long>(rng() % kSectorCount);
        if (::pread(universe.get(), s.bytes.data(), kSectorSize, (sec - 1) * kSectorSize) ==
            static_cast<ssize_t>(kSectorSize)) {
            ++log.reads;
            const SectorCode c = s.code();
            if (c.areaLetter() < 'A' || c.areaLetter() > 'F' || c.starClass() < 'G' ||
                c.starClass() > 'N')
                ++log.tornSectors;
        }
        if (::pread(players.get(), p.bytes.data(), kPlayerSize, (kGameSlot - 1) * kPlayerSize) ==
            static_cast<ssize_t>(kPlayerSize)) {
            putI32(p.bytes.data() + kCounterAt, static_cast<std::int32_t>(++log.playerWrites));
            ::pwrite(players.get(), p.bytes.data(), kPlayerSize, (kGameSlot - 1) * kPlayerSize);
        }
        if (rng() % 4 == 0) {
            const std::string line = "Game line " + std::to_string(++log.newsLines) + "\r\n";
            Fd news(::open((game / GameDir(game).spelling("news.dat")).c_str(),
                           O_WRONLY | O_APPEND | O_CREAT, 0660));
            ::flock(news.get(), LOCK_EX);
            (void)!::write(news.get(), line.data(), line.size());
            ::flock(news.get(), LOCK_UN);
        }
        if (rng() % 512 == 0) {
            const std::string order = "NEW,50,1,3735\r\n";
            Fd orders(::open((game / GameDir(game).spelling("COPILOT.DAT")).c_str(),
                             O_WRONLY | O_APPEND | O_CREAT, 0660));
            ::flock(orders.get(), LOCK_EX);
            if (::write(orders.get(), order.data(), order.size()) ==
                static_cast<ssize_t>(order.size()))
                ++log.orders;
            ::flock(orders.get(), LOCK_UN);
        }
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0);
        log.slowestMicros = std::max<long>(log.slowestMicros, took.count());
    }
    return log;
}

TEST(GameBeside, TheGameWritingDuringTheNightSeesNoTornRecordAndLosesNothing) {
    test::TempDir base;
    const fs::path game = base / "game";
    // Today, so that no night removes the game's own player as inactive.
    const std::string today = tools::dateText(tools::localToday());
    newGame(game, 2, today);
    std::ofstream(game / "newsdate.dat", std::ios::binary) << "1\r\n";  // no rollover
    // Player 50 is the game's own player, who gives co-pilot orders tonight.
    {
        const fs::path players = game / GameDir(game).find("player.dat");
        std::string bytes = slurp(players);
        Player p;
        std::copy_n(bytes.data() + 49 * kPlayerSize, kPlayerSize,
                    reinterpret_cast<char*>(p.bytes.data()));
        p.setName("Game Writer");
        p.setUserName("Game Writer");
        p.setLastPlayed(today);
        bytes.replace(49 * kPlayerSize, kPlayerSize, reinterpret_cast<const char*>(p.bytes.data()),
                      kPlayerSize);
        std::ofstream(players, std::ios::binary) << bytes;
    }

    GameLog total;
    std::vector<std::string> cutNights;
    for (int night = 1; night <= 2; ++night) {
        SCOPED_TRACE("night " + std::to_string(night));
        const fs::path stop = base / ("stop" + std::to_string(night));
        const fs::path logFile = base / "game.log";
        const long newsFrom = total.newsLines;
        const pid_t gamePid = ::fork();
        if (gamePid == 0) {
            const GameLog g = playTheGame(game, stop, total.newsLines, 0);
            std::ofstream(logFile)
                << g.reads << ' ' << g.tornPlayers << ' ' << g.tornSectors << ' ' << g.playerWrites
                << ' ' << g.newsLines << ' ' << g.orders << ' ' << g.slowestMicros;
            _exit(0);
        }
        std::this_thread::sleep_for(20ms);
        const Ran r = runProgram({ROLLDAY_BIN}, game, {}, 60);
        std::this_thread::sleep_for(20ms);
        std::ofstream(stop) << "";
        int status = 0;
        ::waitpid(gamePid, &status, 0);
        GameLog g;
        std::ifstream(logFile) >> g.reads >> g.tornPlayers >> g.tornSectors >> g.playerWrites >>
            g.newsLines >> g.orders >> g.slowestMicros;

        ASSERT_FALSE(r.timedOut) << "the run blocked";
        EXPECT_EQ(r.status, 0);
        // The game appends under the file's exclusive lock, as the README asks;
        // the run opens news.dat for appending with a shared lock that it does
        // not wait for, so an append of the game at that instant ends the
        // night with error 70 (and the co-pilots' orders taken so far with
        // it). Waiting for that lock, as the take-overs do, is the security
        // issue's file layer; undoing the cut-off night is the journal's. Until
        // they land such a night is reported, not failed.
        const bool cutByGameLock = r.err.find("news.dat: error 70") != std::string::npos ||
                                   r.err.find("COPILOT.DAT: error 70") != std::string::npos;
        if (cutByGameLock) {
            cutNights.push_back(r.err);
        } else {
            EXPECT_NE(r.out.find(kCompleted), std::string::npos) << r.out << r.err;
        }
        EXPECT_GT(g.reads, 100);
        EXPECT_EQ(g.tornPlayers, 0);
        EXPECT_EQ(g.tornSectors, 0);
        EXPECT_LT(g.slowestMicros, 1000000) << "the game waited on the run";

        // Its own slot holds its last write.
        const std::string players = gameFile(game, "player.dat").value_or("");
        ASSERT_GE(players.size(), kGameSlot * kPlayerSize);
        EXPECT_EQ(getI32(reinterpret_cast<const std::uint8_t*>(players.data()) +
                         (kGameSlot - 1) * kPlayerSize + kCounterAt),
                  g.playerWrites);

        // Every news line it appended tonight is there once and whole, in order,
        // and no line of the run's was torn by it. (A night cut off is undone:
        // its rollback cuts news.dat back to where the night found it, and the
        // game's lines appended meanwhile go with it; only their order is
        // checked then.)
        const auto news = test::linesOf(gameFile(game, "news.dat").value_or(""));
        long n = newsFrom;
        for (const std::string& l : news)
            if (l.starts_with("Game line ")) {
                const long k = std::stol(l.substr(10));
                if (k <= newsFrom) continue;
                if (cutByGameLock) {
                    EXPECT_GT(k, n) << l;
                } else {
                    EXPECT_EQ(k, n + 1) << l;
                }
                n = k;
            } else {
                EXPECT_EQ(l.find("Game line"), std::string::npos) << "a torn line: " << l;
            }
        if (!cutByGameLock) {
            EXPECT_EQ(n, g.newsLines);
        }

        // Each order it appended was carried out tonight or waits for the next
        // night in COPILOT.DAT.
        const auto tonight = std::find_if(news.rbegin(), news.rend(), [](const std::string& l) {
            return l.starts_with("*-=< Vantoria Rollday Program Running >=-* ");
        });
        const long carried = std::count_if(news.rbegin(), tonight, [](const std::string& l) {
            return l.starts_with("Game Writer's Co-Pilot earned");
        });
        const auto copilot = test::linesOf(gameFile(game, "COPILOT.DAT").value_or(""));
        const long waiting = std::count(copilot.begin(), copilot.end(), "NEW,50,1,3735");
        const long waitingBefore = night == 1 ? 0 : total.orders;
        if (!cutByGameLock) {
            EXPECT_EQ(carried + waiting, g.orders + waitingBefore)
                << "orders lost: " << g.orders + waitingBefore - carried - waiting << "\n"
                << r.err;
        }
        total.orders = waiting;
        total.newsLines = g.newsLines;
        total.reads += g.reads;
        std::cout << "night " << night << ": the game read " << g.reads << " records, wrote "
                  << g.playerWrites << ", appended " << g.newsLines - newsFrom << " news lines and "
                  << g.orders << " orders; slowest step " << g.slowestMicros << " us\n";
    }
    std::string why;
    for (const std::string& e : cutNights) why += "\n" + e;
    EXPECT_TRUE(cutNights.empty())
        << cutNights.size()
        << " night(s) ended by error 70 on a file the game appended to under its lock:" << why;
}

}  // namespace
}  // namespace rollday::proof
