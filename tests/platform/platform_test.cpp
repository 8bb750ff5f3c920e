// The platform layer's own tests; the same file runs on Linux, on arm64
// under qemu-user and on Windows under Wine, so it uses nothing but the
// layer and the standard library.

#include "run/platform/platform.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../error_of.hpp"
#include "run/error.hpp"

namespace rollday::platform {
namespace {

namespace fs = std::filesystem;

class Dir {
  public:
    Dir() {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            path_ = fs::temp_directory_path() / ("rollday-platform-" + std::to_string(rd()));
            if (fs::create_directory(path_)) return;
        }
        throw std::runtime_error("no temporary directory");
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> names(const std::string& sub = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_ / sub))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    fs::path path_;
};

using test::errorOf;

Open records(Share share = Share::Shared) {
    Open how;
    how.write = true;
    how.create = true;
    how.share = share;
    return how;
}

// An open of the news log's kind: every write to the end.
Open appending() {
    Open how;
    how.write = true;
    how.create = true;
    how.append = true;
    how.readIfAllowed = true;
    return how;
}

TEST(PlatformShare, AnExclusiveOpenFailsWhileAnotherIsOpenAndKeepsOthersOut) {
    Dir d;
    d.write("MESSAGE.DAT", "mail");
    {
        File game = open(d / "MESSAGE.DAT", records(), "MESSAGE.DAT");
        EXPECT_EQ(
            errorOf([&] { open(d / "MESSAGE.DAT", records(Share::Exclusive), "MESSAGE.DAT"); }),
            err::kPermissionDenied);
        // Shared opens live side by side.
        File other = open(d / "MESSAGE.DAT", records(), "MESSAGE.DAT");
        EXPECT_TRUE(other.valid());
    }
    File expiry = open(d / "MESSAGE.DAT", records(Share::Exclusive), "MESSAGE.DAT");
    EXPECT_EQ(errorOf([&] { open(d / "MESSAGE.DAT", records(), "MESSAGE.DAT"); }),
              err::kPermissionDenied);
    Open input;  // read only
    EXPECT_EQ(errorOf([&] { open(d / "MESSAGE.DAT", input, "MESSAGE.DAT"); }),
              err::kPermissionDenied);
    expiry.close();
    EXPECT_TRUE(open(d / "MESSAGE.DAT", records(Share::Exclusive), "MESSAGE.DAT").valid());
}

TEST(PlatformOpen, MissingDirectoriesAndCreation) {
    Dir d;
    Open input;
    EXPECT_EQ(errorOf([&] { open(d / "GRID.DAT", input, "GRID.DAT"); }), err::kFileNotFound);
    fs::create_directory(d / "sub.dat");
    EXPECT_EQ(errorOf([&] { open(d / "sub.dat", records(), "sub.dat"); }), err::kPathAccess);
    EXPECT_EQ(errorOf([&] { open(d / "sub.dat", input, "sub.dat"); }), err::kPathAccess);
    File f = open(d / "sat.dat", records(), "sat.dat");
    EXPECT_EQ(size(f, "sat.dat"), 0u);
    EXPECT_TRUE(fs::exists(d / "sat.dat"));
}

TEST(PlatformRecords, ReadAndWriteAtAnOffsetExtendTheFile) {
    Dir d;
    File f = open(d / "pro.dat", records(), "pro.dat");
    writeAt(f, "BBBB", 4, 8, "pro.dat");  // beyond the end: the gap reads as zeros
    EXPECT_EQ(size(f, "pro.dat"), 12u);
    writeAt(f, "AA", 2, 0, "pro.dat");
    char buf[16] = {};
    EXPECT_EQ(readAt(f, buf, sizeof buf, 0, "pro.dat"), 12u);
    EXPECT_EQ(std::string(buf, 12), std::string("AA\0\0\0\0\0\0BBBB", 12));
    EXPECT_EQ(readAt(f, buf, 4, 10, "pro.dat"), 2u);
    EXPECT_EQ(readAt(f, buf, 4, 100, "pro.dat"), 0u);
    truncate(f, 3, "pro.dat");
    sync(f, "pro.dat");
    f.close();
    EXPECT_EQ(d.read("pro.dat"), std::string("AA\0", 3));
}

TEST(PlatformAppend, EveryWriteGoesToTheEndWhoeverElseAppends) {
    Dir d;
    d.write("news.dat", "old\r\n");
    File a = open(d / "news.dat", appending(), "news.dat");
    File b = open(d / "news.dat", appending(), "news.dat");
    EXPECT_TRUE(a.readable());
    write(a, "a", "news.dat");
    write(b, "b", "news.dat");
    write(a, "c", "news.dat");
    EXPECT_EQ(position(a, "news.dat"), 8u);  // just after its own bytes
    EXPECT_EQ(readAll(a, "news.dat"), "");
    char buf[8] = {};
    EXPECT_EQ(readAt(a, buf, sizeof buf, 0, "news.dat"), 8u);
    a.close();
    b.close();
    EXPECT_EQ(d.read("news.dat"), "old\r\nabc");
}

#if !defined(_WIN32)
// An open waits without blocking only until it knows the file is regular;
// an append open keeps appending, and no other open does.
TEST(PlatformOpen, TheDescriptorBlocksAgainAndAppendsOnlyWhereAsked) {
    Dir d;
    d.write("news.dat", "old\r\n");
    Open input;
    const struct {
        const char* name;
        Open how;
        bool appends;
    } cases[] = {
        {"news.dat", appending(), true}, {"news.dat", input, false}, {"sat.dat", records(), false}};
    for (const auto& c : cases) {
        File f = open(d / c.name, c.how, c.name);
        const int flags = ::fcntl(static_cast<int>(f.native()), F_GETFL);
        ASSERT_GE(flags, 0) << c.name;
        EXPECT_EQ(flags & O_NONBLOCK, 0) << c.name;
        EXPECT_EQ((flags & O_APPEND) != 0, c.appends) << c.name;
    }
}
#endif

TEST(PlatformReplace, ReplacesWholeAndLeavesNoTemporaryFile) {
    Dir d;
    d.write("prices.dat", "yesterday\r\n");
    replace(d.path(), "prices.dat", "today\r\n");
    EXPECT_EQ(d.read("prices.dat"), "today\r\n");
    replace(d.path(), "areas.dat", "new\r\n");  // a missing file is created
    EXPECT_EQ(d.read("areas.dat"), "new\r\n");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"areas.dat", "prices.dat"}));
    // A directory in the way fails, and the temporary file goes with it.
    fs::create_directory(d / "war.dat");
    EXPECT_NE(errorOf([&] { replace(d.path(), "war.dat", "x"); }), 0);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"areas.dat", "prices.dat", "war.dat"}));
}

TEST(PlatformNames, LookupIgnoresTheCaseOfLettersOnly) {
    Dir d;
    d.write("PLAYER.DAT", "p");
    d.write("News.Dat", "n");
    fs::create_directory(d / "colony.dat");
    EXPECT_EQ(namesLike(d.path(), "player.dat"), std::vector<std::string>{"PLAYER.DAT"});
    EXPECT_EQ(namesLike(d.path(), "NEWS.DAT"), std::vector<std::string>{"News.Dat"});
    EXPECT_TRUE(namesLike(d.path(), "player.da").empty());
    EXPECT_TRUE(namesLike(d.path(), "colony.dat").empty());  // directories are not files
    // The spelling found opens the file.
    Open input;
    File f = open(d / namesLike(d.path(), "player.dat").front(), input, "player.dat");
    EXPECT_EQ(readAll(f, "player.dat"), "p");
}

TEST(PlatformNames, ListingAndDeletion) {
    Dir d;
    d.write("PROBE7.DAT", "");
    d.write("CALLER3.OLP", "");
    fs::create_directory(d / "KEEP.OLP");
    std::vector<std::string> seen;
    forEachFile(d.path(), [&](std::string_view n) {
        seen.emplace_back(n);
        return true;
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"CALLER3.OLP", "PROBE7.DAT"}));
    EXPECT_TRUE(isRegularFile(d / "PROBE7.DAT"));
    EXPECT_FALSE(isRegularFile(d / "KEEP.OLP"));
    EXPECT_FALSE(isRegularFile(d / "NONE.DAT"));
    EXPECT_TRUE(removeFile(d / "PROBE7.DAT", "PROBE7.DAT"));
    EXPECT_FALSE(removeFile(d / "PROBE7.DAT", "PROBE7.DAT"));
    EXPECT_EQ(d.names(), (std::vector<std::string>{"CALLER3.OLP", "KEEP.OLP"}));
}

TEST(PlatformLock, OneHolderAtATimeAndTheFileStays) {
    Dir d;
    {
        std::optional<File> first = tryLock(d / "rollday.lock", "rollday.lock");
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(tryLock(d / "rollday.lock", "rollday.lock").has_value());
    }
    EXPECT_TRUE(tryLock(d / "rollday.lock", "rollday.lock").has_value());
    EXPECT_TRUE(fs::exists(d / "rollday.lock"));
}

TEST(PlatformReplace, RenamesWithAndWithoutReplacing) {
    Dir d;
    d.write("a", "A");
    d.write("b", "B");
    d.write("c", "C");
    EXPECT_FALSE(renameNoReplace(d / "a", d / "b", "b"));
    EXPECT_EQ(d.read("a"), "A");
    EXPECT_EQ(d.read("b"), "B");
    EXPECT_TRUE(renameNoReplace(d / "a", d / "n", "n"));
    rename(d / "c", d / "b", "b");  // over an existing file
    EXPECT_EQ(d.names(), (std::vector<std::string>{"b", "n"}));
    EXPECT_EQ(d.read("b"), "C");
    EXPECT_EQ(d.read("n"), "A");
    if (hardLink(d / "n", d / "n2")) {
        EXPECT_EQ(d.read("n2"), "A");
        File f = open(d / "n", Open{}, "n");
        File g = open(d / "n2", Open{}, "n2");
        EXPECT_EQ(stamp(f, "n").id, stamp(g, "n2").id);
    }
    EXPECT_FALSE(hardLink(d / "missing", d / "m2"));
    syncDirectory(d.path());
}

TEST(PlatformOpen, CreateNewTruncateAndTemporaryFiles) {
    Dir d;
    Open fresh;
    fresh.write = true;
    fresh.createNew = true;
    File f = open(d / "journal", fresh, "journal");
    write(f, "12345", "journal");
    EXPECT_EQ(position(f, "journal"), 5u);
    f.close();
    EXPECT_EQ(errorOf([&] { open(d / "journal", fresh, "journal"); }), err::kPathAccess);
    Open output;
    output.write = true;
    output.truncate = true;
    EXPECT_EQ(size(open(d / "journal", output, "journal"), "journal"), 0u);

    std::string a, b;
    File ta = createTemporary(d.path(), ".news.dat.", a, "news.dat");
    File tb = createTemporary(d.path(), ".news.dat.", b, "news.dat");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), std::string(".news.dat.").size() + 6);
    EXPECT_EQ(a.rfind(".news.dat.", 0), 0u);
    write(ta, "x", "news.dat");
    EXPECT_EQ(readAt(ta, &a[0], 1, 0, "news.dat"), 1u);  // open for reading too

    const fs::path made = makeTemporaryDirectory(d.path(), ".game.");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    EXPECT_EQ(made.parent_path(), d.path());
}

// A replacement's new file, written and synced before it has a name: the
// directory shows nothing of it until it is named, and then the bytes.
TEST(PlatformOpen, AnUnnamedFileAppearsWhenNamedWithItsBytes) {
    Dir d;
    d.write(".news.dat.taken", "other");
    File f = createUnnamed(d.path());
    if (!f.valid()) GTEST_SKIP() << "this system makes no file without a name";
    write(f, "1\r\n", "news.dat");
    sync(f, "news.dat");
    EXPECT_EQ(d.names(), std::vector<std::string>{".news.dat.taken"});
    std::string made;
    nameUnnamed(f, d.path(), ".news.dat.", made, "news.dat");
    EXPECT_EQ(made.size(), std::string(".news.dat.").size() + 6);
    EXPECT_EQ(made.rfind(".news.dat.", 0), 0u);
    EXPECT_EQ(d.read(made), "1\r\n");
    EXPECT_EQ(d.read(".news.dat.taken"), "other");
    EXPECT_EQ(d.names().size(), 2u);
    EXPECT_EQ(readAt(f, &made[0], 1, 0, "news.dat"), 1u);  // still open, for reading too
}

TEST(PlatformStamp, TellsAChangedFileFromTheSameOne) {
    Dir d;
    d.write("sat.dat", "1234");
    File f = open(d / "sat.dat", records(), "sat.dat");
    const Stamp before = stamp(f, "sat.dat");
    EXPECT_EQ(before.size, 4u);
    EXPECT_EQ(stamp(f, "sat.dat"), before);
    writeAt(f, "56", 2, 4, "sat.dat");
    EXPECT_EQ(stamp(f, "sat.dat").size, 6u);
    EXPECT_EQ(stamp(f, "sat.dat").id, before.id);
    // A view, where the system gives one, shows what is written.
    Mapping m(f, 6);
    if (m) {
        ASSERT_EQ(m.size(), 6u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), 6), "123456");
        writeAt(f, "9", 1, 0, "sat.dat");
        EXPECT_EQ(m.data()[0], '9');
    }
    reserve(f, 6, 64, "sat.dat");  // where it can, it changes no size
    EXPECT_EQ(size(f, "sat.dat"), 6u);
}

// Pages another process cut from the file: a copy from them, or into them,
// fails instead of killing the run, and the view goes with it.
TEST(PlatformMapping, APageCutFromTheFileFailsTheCopyAndEndsTheView) {
    Dir d;
    const std::size_t page = pageSize();
    d.write("col.dat", std::string(3 * page, 'c'));
    File f = open(d / "col.dat", records(), "col.dat");
    for (int round = 0; round < 3; ++round) {
        Mapping m(f, 3 * page, true);
        if (!m) GTEST_SKIP() << "this system gives no view";
        char got[8] = {};
        ASSERT_TRUE(m.copy(page + 10, got, sizeof got));
        truncate(f, page, "col.dat");
        bool same = false;
        const bool done = round == 0   ? m.copy(2 * page - 4, got, sizeof got)
                          : round == 1 ? m.store(page + 10, "zz", 2)
                                       : m.compare(page, "cc", 2, same);
        EXPECT_FALSE(done) << round;
        EXPECT_FALSE(m) << "the view holds pages that are not the file's any more";
        EXPECT_FALSE(m.copy(0, got, 1));
        truncate(f, 3 * page, "col.dat");
    }
    EXPECT_EQ(d.read("col.dat"), std::string(page, 'c') + std::string(2 * page, '\0'))
        << "nothing stored into a cut page reaches the file";
}

// Readying pages for stores is a hint: the file keeps its bytes and its
// size, a store lands as before, and pages past the end fail it quietly;
// so is fetching them ahead for a read.
TEST(PlatformMapping, PagesReadiedForStoresKeepTheFileAsItWas) {
    Dir d;
    const std::size_t page = pageSize();
    const std::string content = std::string(2 * page, 'c') + "tail";
    d.write("col.dat", content);
    File f = open(d / "col.dat", records(), "col.dat");
    Mapping m(f, 4 * page, true);
    if (!m) GTEST_SKIP() << "this system gives no view";
    const bool readied = m.prepareStores(0, 3 * page);
    EXPECT_EQ(d.read("col.dat"), content);
    EXPECT_EQ(size(f, "col.dat"), content.size());
    ASSERT_TRUE(m.store(page + 1, "zz", 2));
    EXPECT_EQ(d.read("col.dat"),
              std::string(page + 1, 'c') + "zz" + std::string(page - 3, 'c') + "tail");
    truncate(f, page, "col.dat");
    // No page there is the file's: Linux says so (EFAULT), an emulator that
    // takes the hint for done may not; neither raises a signal nor grows
    // the file.
    (void)m.prepareStores(page, 2 * page);
    EXPECT_EQ(size(f, "col.dat"), page);
    char got[2] = {};
    EXPECT_TRUE(m.copy(page - 2, got, 2)) << "the view still holds the page the file kept";
    EXPECT_FALSE(m.prepareStores(4 * page, page)) << "beyond the view";
    m.prefetch(0, 4 * page);  // pages cut and pages beyond: a hint, never a fault
    m.prefetch(8 * page, page);
    if (!readied) GTEST_SKIP() << "this system readies no pages; the stores fault as they come";
}

// Started by PlatformProgram below, never on its own.
TEST(PlatformChild, DISABLED_Fails) {
    std::printf("the child ran\n");
    FAIL();
}

TEST(PlatformProgram, RunsAProgramInADirectoryWithItsOutputInFiles) {
    Dir d;
    fs::create_directory(d / "game");
    const fs::path self = selfPath();
    ASSERT_TRUE(isExecutable(self)) << self.string();
    Ended e =
        runProgram(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=PlatformChild.*"},
                   d / "game", d / "out", d / "err");
    ASSERT_TRUE(e.started) << e.why;
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_EQ(e.signal, 0);
    EXPECT_NE(d.read("out").find("the child ran"), std::string::npos);
    e = runProgram(self, {"--gtest_filter=PlatformChild.None"}, d / "game", d / "out", d / "err");
    EXPECT_TRUE(e.started);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(d.read("out").find("the child ran"), std::string::npos);
    e = runProgram(d / "nothing", {}, d / "game", d / "out", d / "err");
    EXPECT_FALSE(e.started);
    EXPECT_FALSE(isExecutable(d / "nothing"));
}

TEST(PlatformChild, DISABLED_AppendsAPair) {
    std::ofstream("GRID.DAT", std::ios::binary | std::ios::app) << "x\r\n12\r\n";
}

// The grid list and the records are trusted while the watch is quiet:
// another process's write must be told by the first look after it, however
// soon.
TEST(PlatformWatch, TellsAnotherProcesssWriteAtOnceAndIsQuietOtherwise) {
    Dir d;
    fs::create_directory(d / "game");
    d.write("game/GRID.DAT", "x\r\n5\r\n");
    DirWatch w(d / "game");
    if (!w.watching()) GTEST_SKIP() << "this system has no watch; every look reads the file";
    ASSERT_TRUE(w.covers(d / "game/GRID.DAT"));
    std::uint64_t seen = w.events();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(w.events(), seen) << i;
    d.write("game/other.dat", "x");
    EXPECT_NE(w.events(), seen) << "a change in the directory may concern the file";
    seen = w.events();
    EXPECT_EQ(w.events(), seen);
    // A change made through another name of the file is not told here.
    fs::create_hard_link(d / "game/other.dat", d / "other-name");
    EXPECT_FALSE(w.covers(d / "game/other.dat"));
    fs::create_symlink(d / "game/GRID.DAT", d / "game/LINK.DAT");
    EXPECT_FALSE(w.covers(d / "game/LINK.DAT"));
    EXPECT_FALSE(w.covers(d / "game/missing.dat"));
    seen = w.events();
    for (int round = 0; round < 5; ++round) {
        const Ended e = runProgram(selfPath(),
                                   {"--gtest_also_run_disabled_tests",
                                    "--gtest_filter=PlatformChild.DISABLED_AppendsAPair"},
                                   d / "game", d / "out", d / "err");
        ASSERT_TRUE(e.started) << e.why;
        EXPECT_NE(w.events(), seen) << round;
        seen = w.events();
        EXPECT_EQ(w.events(), seen) << round;
    }
    std::string pairs = "x\r\n5\r\n";
    for (int round = 0; round < 5; ++round) pairs += "x\r\n12\r\n";
    EXPECT_EQ(d.read("game/GRID.DAT"), pairs);
}

// The run's appends go through a second descriptor whose writes the watch
// is not told of: it writes the same file, the directory keeps only the
// file's own name, and the watch still tells every other write.
TEST(PlatformWatch, AWriteThroughTheUnwatchedDescriptorIsNotCounted) {
    Dir d;
    fs::create_directory(d / "game");
    d.write("game/col.dat", "0123456789");
    DirWatch w(d / "game");
    if (!w.watching()) GTEST_SKIP() << "this system has no watch";
    File f = open(d / "game/col.dat", records(), "col.dat");
    File quiet = openUnwatched(d / "game", "col.dat", ".col.dat.rollday-own.", f);
    ASSERT_TRUE(quiet.valid());
    EXPECT_EQ(d.names(), std::vector<std::string>{"game"});
    EXPECT_EQ(fs::hard_link_count(d / "game/col.dat"), 1U);
    ASSERT_TRUE(w.covers(d / "game/col.dat"));
    std::uint64_t seen = w.events();
    writeAt(quiet, "ab", 2, 10, "col.dat");
    reserve(quiet, 12, 4096, "col.dat");
    EXPECT_EQ(w.events(), seen) << "its writes are not told";
    EXPECT_EQ(d.read("game/col.dat"), "0123456789ab");
    writeAt(f, "cd", 2, 12, "col.dat");
    EXPECT_NE(w.events(), seen) << "the file's own descriptor is told as ever";
    seen = w.events();
    d.write("game/other.dat", "x");
    EXPECT_NE(w.events(), seen);
    EXPECT_EQ(d.read("game/col.dat"), "0123456789abcd");
    EXPECT_EQ(d.names("game"), (std::vector<std::string>{"col.dat", "other.dat"}))
        << "no private name is left";
    // A name that no longer leads to the open file gives no descriptor.
    d.write("game/new.dat", "x");
    fs::rename(d / "game/new.dat", d / "game/col.dat");
    EXPECT_FALSE(openUnwatched(d / "game", "col.dat", ".col.dat.rollday-own.", f).valid());
}

TEST(PlatformClock, LocalTimeIsPlausible) {
    const std::tm t = localNow();
    EXPECT_GE(t.tm_year + 1900, 2024);
    EXPECT_GE(t.tm_mon, 0);
    EXPECT_LE(t.tm_mon, 11);
    EXPECT_GE(t.tm_mday, 1);
    EXPECT_LE(t.tm_mday, 31);
    EXPECT_NE(processId(), 0u);
}

}  // namespace
}  // namespace rollday::platform
