// The run on a small tmpfs that fills during the night, at a different
// moment on each try: the news log is padded so that it takes the last free
// page after a chosen number of the night's bytes, and col.dat so that a
// co-pilot append then has to cross into a new page. Root only (mount).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "proof_fixtures.hpp"
#include "records/colonisation.hpp"
#include "run/error.hpp"
#include "run/run_fixtures.hpp"
#include "tools/catalog.hpp"

namespace rollday::proof {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::string_view kCompleted = "ROLLDAY.EXE has completed it's daily (nightly) run.";

class Tmpfs {
  public:
    explicit Tmpfs(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

void append(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// Fills the file system of `dir` up, then gives back `pages` pages.
void fillLeaving(const fs::path& filler, std::size_t pages) {
    const std::string block(kPage, '\0');
    {
        std::ofstream out(filler, std::ios::binary);
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    const auto size = fs::file_size(filler);
    fs::resize_file(filler, size - std::min<std::uintmax_t>(size, pages * kPage));
}

bool tornText(const std::string& bytes) {
    return !bytes.empty() && !bytes.ends_with("\r\n");
}

struct FullDisk : ::testing::Test {
    test::TempDir base;
    fs::path original = base / "original";
    std::set<std::string> phasesHit;
    std::vector<std::string> torn;
    int fullNights = 0;
    int nights = 0;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        if (!Tmpfs(base / "probe").mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        newGame(original, 5, "06-01-2027");
        // No rollover: the news log grows through the whole night.
        std::ofstream(original / "newsdate.dat", std::ios::binary) << "1\r\n";
    }

    // 123 col.dat records: the second colony of the night crosses a page.
    static void padColShips(const fs::path& game) {
        std::string col = slurp(game / "col.dat");
        const ColShip gone = makeColShip("DESTROYED", 1, 0, 1);
        while (col.size() + kColShipSize <= 2 * kPage - kColShipSize)
            col.append(reinterpret_cast<const char*>(gone.bytes.data()), kColShipSize);
        std::ofstream(game / "col.dat", std::ios::binary) << col;
    }

    // One night on a disk whose last free page the news log takes after `d`
    // bytes of the night's news; then a night with room. The phase and file
    // of the trapped error, or "" when the night completed.
    std::string night(std::size_t d, bool paddedColShips = false, std::size_t freePages = 1) {
        SCOPED_TRACE("the news log takes the last page after " + std::to_string(d) + " bytes");
        ++nights;
        const fs::path mnt = base / ("mnt" + std::to_string(nights));
        Tmpfs disk(mnt);
        if (!disk.mounted()) {
            ADD_FAILURE() << "cannot mount a tmpfs: " << std::strerror(errno);
            return "";
        }
        const fs::path game = mnt / "game";
        fs::copy(original, game);
        fs::remove(game / "rollday.lock");
        const fs::path news = game / GameDir(game).find("news.dat");
        const std::size_t size = fs::file_size(news);
        const std::size_t target = (size + d + kPage - 1) / kPage * kPage - d;
        const std::string pad = "An old line of news that pads the log out.\r\n";
        if (target < size + 2) return night(d + kPage, paddedColShips, freePages);
        if (paddedColShips) padColShips(game);
        while (fs::file_size(news) + pad.size() + 2 < target) append(news, pad);
        append(news, std::string(target - fs::file_size(news) - 2, '-') + "\r\n");
        std::map<std::string, std::string> before;
        for (const auto& [name, bytes] : gameFiles(game)) before[name] = bytes;
        fillLeaving(mnt / "filler", freePages);

        const Ran r = runProgram({ROLLDAY_BIN}, game);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string where;
        if (r.out.find("Unanticipated ERROR  61 has occurred") != std::string::npos) {
            ++fullNights;
            const auto at = r.err.find(": error 61 (disk full)");
            EXPECT_NE(at, std::string::npos) << r.err;
            if (at != std::string::npos) {
                const auto line = r.err.rfind('\n', at) + 1;
                where = r.err.substr(line, at - line);
                phasesHit.insert(where.substr(0, where.rfind(':')));
            }
            EXPECT_EQ(r.out.find(kCompleted), std::string::npos);
        } else {
            EXPECT_NE(r.out.find(kCompleted), std::string::npos) << r.out << r.err;
        }

        for (const auto& [name, bytes] : gameFiles(game)) {
            EXPECT_FALSE(name.starts_with(".")) << "a temporary file left behind: " << name;
            if (const tools::RecordLayout* l = tools::findLayout(name)) {
                if (bytes.size() % l->size != 0)
                    torn.push_back(name + " holds " + std::to_string(bytes.size() / l->size) +
                                   " records and " + std::to_string(bytes.size() % l->size) +
                                   " bytes (" + where + ")");
            } else if (!before.count(name) || !tornText(before[name])) {
                EXPECT_FALSE(tornText(bytes)) << name << " ends in a torn line";
            }
        }
        // A night that met the full disk is undone, or, when the disk is too
        // full even for that, left to the next start (its journal stays).
        if (kNightsAreUndone && !where.empty() && !fs::exists(game / "rollday.journal")) {
            std::vector<std::pair<std::string, std::string>> was(before.begin(), before.end());
            EXPECT_EQ(differences(was, gameFiles(game)), "") << where;
        }

        fs::remove(mnt / "filler");
        const Ran next = runProgram({ROLLDAY_BIN}, game);
        EXPECT_EQ(next.status, 0);
        EXPECT_NE(next.out.find(kCompleted), std::string::npos) << next.out << next.err;
        return where;
    }
};

TEST_F(FullDisk, EveryPhaseMeetsAFullDiskWithoutATornRecordOrLine) {
    // With one free page, in steps through the night's news; then, with
    // col.dat one record short of a page boundary, in small steps from the
    // last night that met the full disk before the co-pilots, where an append
    // of col.dat can meet it. Last, with more and more free pages, until a
    // night completes: a journal of the night takes its room in steps.
    constexpr std::size_t kStep = 160;
    std::size_t lastBeforeCopilots = 0;
    for (std::size_t d = 64; d < kPage; d += kStep)
        if (night(d).starts_with("rollday: war routine: ")) lastBeforeCopilots = d;
    if (lastBeforeCopilots != 0)
        for (std::size_t d = lastBeforeCopilots; d <= lastBeforeCopilots + kStep; d += 16)
            night(d, true);
    for (std::size_t pages = 2; pages < 200; pages += 6)
        if (night(kPage / 2, false, pages).empty()) break;

    EXPECT_GE(fullNights, 5);
    EXPECT_GE(phasesHit.size(), 3u) << "the disk should fill in several phases";
    std::string hit;
    for (const std::string& p : phasesHit) hit += " [" + p + "]";
    std::cout << "full disk met in" << hit << " over " << fullNights << " of " << nights
              << " nights\n";
    for (const std::string& t : torn) ADD_FAILURE() << "a torn record: " << t;
}

// The same moment without a night around it: an append of col.dat and a
// line of the news log that cross into a page the full disk cannot give.
TEST(FullDiskAppend, AnAppendThatMeetsAFullDiskLeavesNoPartOfItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::TempDir base;
    Tmpfs disk(base / "mnt");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path game = base / "mnt";
    // 124 records end 8 bytes short of a page; so does the news log.
    {
        const ColShip gone = makeColShip("DESTROYED", 1, 0, 1);
        std::string col;
        for (int i = 0; i < 124; ++i)
            col.append(reinterpret_cast<const char*>(gone.bytes.data()), kColShipSize);
        std::ofstream(game / "col.dat", std::ios::binary) << col;
        std::ofstream(game / "news.dat", std::ios::binary)
            << std::string(2 * kPage - 10, '-') << "\r\n";
    }
    fillLeaving(game / "filler", 0);

    GameDir dir(game);
    int colError = 0, newsError = 0;
    try {
        RecordFile col = dir.openRecord("col.dat", kColShipSize);
        appendColShip(col, "ORION DRAKE", 4759, 1, 1);
    } catch (const FileError& e) {
        colError = e.number();
    }
    try {
        TextWriter news = dir.openAppend("news.dat");
        news.writeLine("A line of news that cannot find room on the disk.");
        news.close();
    } catch (const FileError& e) {
        newsError = e.number();
    }
    EXPECT_EQ(newsError, 61);
    EXPECT_EQ(fs::file_size(game / "news.dat"), 2 * kPage - 8) << "the line taken back whole";
    EXPECT_EQ(colError, 61);
    const auto colSize = fs::file_size(game / "col.dat");
    EXPECT_EQ(colSize, 124 * kColShipSize) << "no part of the record that found no room";
}

}  // namespace
}  // namespace rollday::proof
