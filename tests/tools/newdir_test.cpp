// gamedir new and the views' outputs, called in this process so that they
// run on every platform: the game appears whole or not at all, never over
// anything, and an output lands beside a game, never in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_fixtures.hpp"
#include "tools/cli.hpp"
#include "tools/in_process.hpp"
#include "tools/newgame.hpp"
#include "tools/views.hpp"

namespace rollday::tools {
namespace {

namespace fs = std::filesystem;
using test::filesOf;
using test::TempDir;

using test::Outcome;
// A reference to the function, so each call hands over only the arguments after the program name;
// the helper puts "gamedir" in front and collects both streams as strings.
constexpr auto& gamedir = test::gamedirInProcess;

// Names only, one level deep. The order of a directory_iterator is unspecified, so they are sorted
// to compare equal to a literal list.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The expected files straight from buildGame, by name. The date is fixed at 2026-03-15, so a
// comparison holds only for a game made with --date 03-15-2026 and the same seed.
std::map<std::string, std::string> builtGame(std::uint64_t seed) {
    std::map<std::string, std::string> files;
    for (const GameFile& f : buildGame({seed, {2026, 3, 15}})) files[f.name] = f.content;
    return files;
}

TEST(GamedirNewInPlace, TheWholeGameAppearsAndNothingBesideIt) {
    // Each pass has its own TempDir; a game left from the first pass would otherwise show up in
    // the second's listing.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into an empty directory" : "a new directory");
        TempDir t;
        if (existing) fs::create_directory(t / "game");
        const Outcome o =
            gamedir({"new", (t / "game").string(), "--seed", "5", "--date", "03-15-2026"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("(seed 5, 03-15-2026)"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\nRun one day: cd "), std::string::npos) << o.out;
        EXPECT_EQ(filesOf(t / "game"), builtGame(5));
        // The directory it was built in is gone: only the game is left.
        EXPECT_EQ(entriesOf(t.path()), std::vector<std::string>{"game"});
    }
}

// Three refusals: a directory with a file in it, a plain file, and a path whose parent "no" does
// not exist.
TEST(GamedirNewInPlace, RefusesEveryPlaceThatIsNotEmptyOrCannotBeMade) {
    TempDir t;
    fs::create_directory(t / "game");
    t.write("game/keep.txt", "mine");
    t.write("plain", "x");
    const struct {
        fs::path dir;
        const char* says;
    } cases[] = {
        {t / "game", "is not empty"},
        {t / "plain", "exists and is not a directory"},
        {t / "no" / "such", "is not a directory that exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.string());
        const Outcome o = gamedir({"new", c.dir.string()});
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(o.err.starts_with("gamedir: ")) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // A refusal speaks on the error stream only.
        EXPECT_EQ(o.out, "");
    }
    // This also shows that "no" was not created on the way to "such", and that no build directory
    // stayed behind.
    EXPECT_EQ(entriesOf(t.path()), (std::vector<std::string>{"game", "plain"}));
    EXPECT_EQ(entriesOf(t / "game"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(t.read("plain"), "x");
}

TEST(ViewOutput, ReplacesAFileBesideTheGameAndNeverWritesIntoIt) {
    TempDir t;
    ASSERT_EQ(gamedir({"new", (t / "game").string(), "--date", "03-15-2026"}).status, 0);
    // No seed was given, so the game is compared with its own earlier state and not with
    // builtGame.
    const auto game = filesOf(t / "game");
    t.write("map.svg", "old");
    // An empty optional means the output was written; a Trouble carries the status and message of
    // a refusal.
    EXPECT_FALSE(writeOutput((t / "map.svg").string(), "new", {t / "game"}));
    EXPECT_EQ(t.read("map.svg"), "new");
    // No temporary file is left beside it.
    EXPECT_EQ(entriesOf(t.path()), (std::vector<std::string>{"game", "map.svg"}));

    const std::optional<Trouble> into =
        writeOutput((t / "game" / "map.svg").string(), "x", {t / "game"});
    ASSERT_TRUE(into);
    EXPECT_EQ(into->status, status::kUsage);
    EXPECT_NE(into->message.find("lies in the game directory"), std::string::npos) << into->message;
    // No game directory is passed here, so the refusal comes from the target being a directory,
    // not from its being a game.
    const std::optional<Trouble> directory = writeOutput((t / "game").string(), "x", {});
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->message, (t / "game").string() + " is a directory");
    EXPECT_EQ(filesOf(t / "game"), game);

    // The view commands take the same path: a map drawn to a file beside.
    const Outcome map = gamedir({"map", (t / "game").string(), "-o", (t / "u.svg").string()});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_TRUE(t.read("u.svg").starts_with("<svg") || t.read("u.svg").starts_with("<?xml"))
        << t.read("u.svg").substr(0, 40);
    // Drawing the map reads the game and must leave its files as they were.
    EXPECT_EQ(filesOf(t / "game"), game);
}

}  // namespace
}  // namespace rollday::tools
