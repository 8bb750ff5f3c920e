#include "tools/cli.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/newgame.hpp"
#include "tools/show.hpp"

namespace rollday::tools {

namespace {

constexpr int kUsage = 2;

}  // namespace

int runGamedir(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Creates and inspects the game directories of Vantoria.", "gamedir"};
    app.require_subcommand(1, 1);

    CLI::App* newCmd = app.add_subcommand("new", "Creates a complete game in a new directory");
    newCmd->footer(
        "DIR must not exist or must be empty. The game holds the universe, players, colonies, "
        "satellites, mail, orders, a war and a death probe, so that the next run of rollday has "
        "work in every phase. The same seed (on the same --date) gives the same bytes.\n");
    std::string newDir;
    std::string seedText = "1";
    std::string date;
    newCmd->add_option("DIR", newDir, "The directory to create")->required();
    newCmd->add_option("--seed", seedText, "Whole number from 0 that fixes the game")
        ->capture_default_str();
    newCmd->add_option("--date", date,
                       "The game's today, mm-dd-yyyy (default: today); last days of play are "
                       "counted back from it");

    CLI::App* showCmd = app.add_subcommand("show", "Shows the records of a record file");
    showCmd->footer(
        "One field per line with its name, or one JSON object per line with --json. FILE is a "
        "path; its name picks the layout, without regard to case. Texts are shown without "
        "their trailing blanks, other bytes than printable ASCII as \\xNN, a backslash as \\\\; "
        "reserved bytes in hex.\n");
    ShowRequest show;
    showCmd
        ->add_option("FILE", show.path,
                     "player.dat, UNIVERSE.DAT, sat.dat, col.dat, "
                     "COLONY.DAT, pro.dat, MESSAGE.DAT, banking.dat "
                     "or WHOSHERE.DAT")
        ->required();
    showCmd->add_option("N", show.records, "Record numbers, from 1 (default: every record)");
    showCmd->add_flag("--json", show.json, "One JSON object per record");

    // Without this, a mistyped command reads as a missing one.
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (!first.starts_with("-") && first != "new" && first != "show") {
            err << "gamedir: unknown command " << first << " (the commands are new and show)\n"
                << "Try gamedir --help.\n";
            return kUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e, out, err);  // --help
        err << "gamedir: " << e.what() << "\n"
            << "Try gamedir --help, gamedir new --help or gamedir show --help.\n";
        return kUsage;
    }

    if (*newCmd) {
        NewGameOptions options;
        const char* end = seedText.data() + seedText.size();
        auto [at, ec] = std::from_chars(seedText.data(), end, options.seed);
        if (ec != std::errc() || at != end || seedText.empty()) {
            err << "gamedir: --seed " << seedText << " is not a whole number from 0 to "
                << std::numeric_limits<std::uint64_t>::max() << "\n";
            return kUsage;
        }
        if (date.empty()) {
            options.today = localToday();
        } else if (auto d = parseDate(date)) {
            options.today = *d;
        } else {
            err << "gamedir: --date " << date << " is not a date of the form mm-dd-yyyy\n";
            return kUsage;
        }
        return runNew(newDir, options, out, err);
    }
    return runShow(show, out, err);
}

}  // namespace rollday::tools
