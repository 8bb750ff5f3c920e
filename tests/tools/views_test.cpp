// What every view shares: one wording and one exit status for each trouble,
// whichever command meets it, and help that fits an 80-column terminal.
#include "tools/views.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "tool_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::Outcome;

// gamedir with these arguments; as the nobody account when `nobody`.
Outcome gamedir(const std::vector<std::string>& args, bool nobody = false) {
    // The switch to the nobody account happens only when the tests run as root; otherwise the flag
    // changes nothing.
    return test::runProgram(GAMEDIR_BIN, args, fs::current_path(), nobody);
}

// Each cause is run through each command and the whole of stderr is compared, so a command with
// its own wording fails here. Four causes times eight commands, less the one skipped pair, make 31
// runs.
TEST(GamedirViews, EachTroubleHasOneWordingAndOneStatusInEveryCommand) {
    TempDir t, out;
    fs::create_directory(t / "game");
    for (const tools::GameFile& f : tools::buildGame({2, {2026, 3, 15}}))
        t.write("game/" + f.name, f.content);
    t.write("file", "not a directory");
    fs::create_directory(t / "empty");
    fs::create_directory(t / "locked");
    // Without permissions even the owner cannot list the directory, but root still could, which is
    // why this cause alone is run as nobody.
    fs::permissions(t / "locked", fs::perms::none);

    struct Cause {
        const char* what;
        fs::path dir;
        bool nobody;
        int status;
        std::string says;  // after "gamedir: " and the path
    };
    // Status 2 stands for a directory that is the wrong one to name, 3 for one that is there but
    // cannot be read.
    const std::vector<Cause> causes = {
        {"missing", t / "nowhere", false, 2, " does not exist\n"},
        {"not a directory", t / "file", false, 2, " is not a directory\n"},
        {"not a game", t / "empty", false, 2,
         " is not a game directory: it holds neither player.dat nor UNIVERSE.DAT\n"},
        {"permission denied", t / "locked", true, 3, ": permission denied\n"},
    };
    // diff needs a second directory. A sound game in that place means the trouble can come only
    // from the first.
    const std::string game = (t / "game").string();
    const std::vector<std::vector<std::string>> commands = {
        {"map"},      {"preview"},    {"report", "-o", (out / "r.html").string()},
        {"bulletin"}, {"diff", game}, {"recover"},
        {"snapshot"}, {"restore"},
    };
    for (const Cause& c : causes)
        for (const std::vector<std::string>& command : commands) {
            // Two directories need not be games to be compared.
            if (command[0] == "diff" && std::string(c.what) == "not a game") continue;
            // The directory goes straight after the command's name and the remaining words follow:
            // {"report", "-o", X} is run as report DIR -o X.
            std::vector<std::string> args{command[0], c.dir.string()};
            args.insert(args.end(), command.begin() + 1, command.end());
            SCOPED_TRACE(std::string(c.what) + ": " + testing::PrintToString(args));
            const Outcome o = gamedir(args, c.nobody);
            EXPECT_EQ(o.status, c.status);
            // Stdout stays empty on failure, so a redirected view holds no error text.
            EXPECT_EQ(o.out, "");
            // Status 3 puts "cannot read" before the path, as in "gamedir: cannot read DIR:
            // permission denied"; status 2 starts with the path, as in "gamedir: DIR does not
            // exist".
            const std::string expected =
                std::string(c.status == 3 ? "gamedir: cannot read " : "gamedir: ") +
                c.dir.string() + c.says;
            EXPECT_EQ(o.err, expected);
        }
    // show names a file, and says the same of it.
    const Outcome o = gamedir({"show", (t / "nowhere" / "player.dat").string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gamedir: " + (t / "nowhere" / "player.dat").string() + " does not exist\n");
    // Access is given back at the end, since an ordinary account could not list the directory for
    // its removal.
    fs::permissions(t / "locked", fs::perms::owner_all);
}

TEST(GamedirViews, HelpFitsEightyColumnsAndAnErrorPointsToItsOwnHelp) {
    for (const char* command : {"new", "show", "diff", "map", "preview", "report", "bulletin",
                                "recover", "snapshot", "restore"}) {
        SCOPED_TRACE(command);
        const Outcome o = gamedir({command, "--help"});
        EXPECT_EQ(o.status, 0);
        // getline drops the line feed, so size() is the printed width and a line of exactly 80
        // still passes.
        std::istringstream lines(o.out);
        for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
        // Metavariables as a user reads them, no types.
        for (const char* cli11 : {"TEXT", "REQUIRED", "INT", "=1"})
            EXPECT_EQ(o.out.find(cli11), std::string::npos) << cli11 << "\n" << o.out;
    }
    // The space after N is part of the check: it shows that the metavariable ends there with no
    // type or default attached.
    EXPECT_NE(gamedir({"new", "--help"}).out.find("--seed N "), std::string::npos);
    EXPECT_NE(gamedir({"map", "--help"}).out.find("--player N "), std::string::npos);

    // "x" is no number, so parsing fails inside map and the hint must name map's help. The unknown
    // option below fails before a command is chosen, so its hint names the general help.
    Outcome o = gamedir({"map", "--player", "x"});
    EXPECT_EQ(o.status, 2);
    // Only the end is compared, which leaves the parser's own sentence before it free to change.
    EXPECT_TRUE(o.err.ends_with("\nTry gamedir map --help.\n")) << o.err;
    o = gamedir({"--bogus"});
    EXPECT_TRUE(o.err.ends_with("\nTry gamedir --help.\n")) << o.err;
}

TEST(GamedirViews, AnOptionTakesOneValueSoTheDirectoryAfterItStandsAlone) {
    TempDir t;
    fs::create_directory(t / "game");
    for (const tools::GameFile& f : tools::buildGame({2, {2026, 3, 15}}))
        t.write("game/" + f.name, f.content);
    // If --hide accepted several values, it would take the directory after "pirates" as one more
    // and map would be left without its DIR.
    const Outcome o = gamedir(
        {"map", "--hide", "pirates", (t / "game").string(), "-o", (t / "map.svg").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    // The two checks belong together: an empty map.svg would pass the first one, and a --hide
    // without effect would pass the second.
    EXPECT_EQ(t.read("map.svg").find("class=\"pi\""), std::string::npos);
    EXPECT_NE(t.read("map.svg").find("class=\"cl\""), std::string::npos);
}

TEST(GamedirViews, NumbersAreGroupedByThousands) {
    const std::pair<long, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-1000, "-1,000"},
        {1234567, "1,234,567"},
        {-20000, "-20,000"},
        {std::numeric_limits<long>::min(), "-9,223,372,036,854,775,808"},
    };
    // The sign must not count as a digit: -1000 becomes -1,000. The smallest long has no positive
    // counterpart, so code that simply negates its argument would overflow there; the expected
    // text is that of a 64-bit long.
    for (const auto& [n, text] : cases) EXPECT_EQ(tools::thousands(n), text) << n;
}

}  // namespace
}  // namespace rollday
