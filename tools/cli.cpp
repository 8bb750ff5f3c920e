/*
 * Turns gamedir's argument list into one command run and one exit status. runGamedir declares the
 * commands on a CLI11 app with option values bound to local variables, parses, and then hands the
 * filled request to the function that does the work. Arguments rejected here are answered on `err`
 * with kUsage before a command starts. Seed, date and record numbers are read as text and
 * converted after the parse, under rules CLI11 does not apply itself. The small functions before
 * it lay out help text and build or check the pieces it needs.
 */
#include "tools/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/version.hpp"
#include "tools/check.hpp"
#include "tools/newgame.hpp"
#include "tools/show.hpp"
#include "tools/snapshot.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace {

constexpr int kUsage = status::kUsage;
constexpr std::size_t kWidth = 80;
constexpr std::size_t kColumn = 26;  // where an option's description starts

// `text` wrapped at `width`: a line that starts with a blank (an example) is
// kept as it is; every other line is filled to the width.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent = 0) {
    // Works line by line, then word by word. The `indent` blanks open each output line after the
    // first and count against the width.
    std::string out;
    std::size_t at = 0;
    // With <= a text that ends in a newline gets one more turn for an empty last line, so its line
    // end survives: for "a\n" the second turn starts at 2, the size, and adds only the newline.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (!out.empty()) out += '\n' + std::string(indent, ' ');
        if (line.starts_with(' ')) {
            out += line;
        } else {
            std::size_t used = 0;
            std::size_t w = 0;
            while (w < line.size()) {
                // After the last word find() gives npos, which min() turns into the end of the
                // line.
                const std::size_t next = std::min(line.find(' ', w), line.size());
                const std::string_view word = line.substr(w, next - w);
                // The 1 is the blank before the word. At width 10 with "hello" placed, "word"
                // still fits (5 + 1 + 4 = 10) and "words" opens a new line. A word longer than the
                // width is not split: at used 0 it goes out whole.
                if (used > 0 && used + 1 + word.size() > width - indent) {
                    out += '\n' + std::string(indent, ' ');
                    used = 0;
                } else if (used > 0) {
                    out += ' ';
                    ++used;
                }
                out += word;
                used += word.size();
                w = next + 1;
            }
        }
        at = end + 1;
    }
    return out;
}

// Help as a user reads it: an option with its metavariable only ("--seed N",
// "DIR"), descriptions and footers wrapped at 80 columns.
class Help : public CLI::Formatter {
  public:
    Help() { column_width(kColumn); }
    std::string make_option_opts(const CLI::Option* opt) const override {
        // CLI11's own version would add a type name and other notes to an option without
        // option_text; here such an option shows its name alone.
        return opt->get_option_text().empty() ? "" : " " + opt->get_option_text();
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        // The description column gets 80 - 26 = 54 characters.
        return wrapped(opt->get_description(), kWidth - kColumn);
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string f = app->get_footer();
        return f.empty() ? "" : wrapped(f, kWidth) + "\n";
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string d = app->get_description();
        return d.empty() ? "" : wrapped(d, kWidth) + "\n";
    }
};

// The names of the commands, in the order they were added: "new", "show".
std::vector<std::string> commandNames(CLI::App& app) {
    std::vector<std::string> names;
    // The filter makes CLI11 list the subcommands that were added; without a filter it returns
    // only those already parsed, and none are at this point.
    for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; }))
        names.push_back(c->get_name());
    return names;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words, std::string_view last) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // `last` joins the final two words and a comma the earlier ones; a single word gets
        // neither.
        if (i > 0) s += i + 1 == words.size() ? std::string(last) : std::string(", ");
        s += words[i];
    }
    return s;
}

// A record number is decimal: "0100" is record 100, and "0x10" or "1e2" is
// no number at all (CLI11 would read them as octal, hex or floating point).
std::optional<long long> recordNumber(const std::string& text) {
    // Tested before from_chars, which would accept a minus sign; blanks, a plus sign and an empty
    // text fail here too.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long long n = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Too many digits still make a number: it becomes the largest long long instead of being
    // reported as malformed text.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<long long>::max();
    if (ec != std::errc() || at != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

int runGamedir(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Creates and inspects the game directories of Vantoria.", "gamedir"};
    // Before the commands: each takes its formatter from here.
    app.formatter(std::make_shared<Help>());
    // Exactly one command per call. The runShow at the end relies on this: it is reached by
    // elimination, with no test of its own.
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", "gamedir " + std::string(kVersion),
                         "Show the version and exit");

    CLI::App* newCmd = app.add_subcommand("new", "Creates a complete game in a new directory");
    newCmd->footer(
        "DIR must not exist or must be empty. The game holds the universe, players, colonies, "
        "satellites, mail, orders, a war and a death probe, so that the next run of rollday has "
        "work in every phase. The same seed (on the same --date) gives the same bytes.\n");
    std::string newDir;
    // Kept as text so that the conversion after the parse decides what a seed is. CLI11 holds
    // references to these variables and writes them in app.parse, so they must live until then.
    std::string seedText = "1";
    std::string date;
    newCmd->add_option("DIR", newDir, "The directory to create")->required();
    newCmd->add_option("--seed", seedText, "Whole number from 0 that fixes the game (default: 1)")
        ->option_text("N");
    newCmd
        ->add_option("--date", date,
                     "The game's today (default: today); last days of play are counted back "
                     "from it")
        ->option_text("mm-dd-yyyy");

    CLI::App* showCmd = app.add_subcommand("show", "Shows the records of a record file");
    showCmd->footer(
        "One field per line with its name, or one JSON object per line with --json. FILE is a "
        "path; its name picks the layout, without regard to case. Texts are shown without "
        "their trailing blanks, other bytes than printable ASCII as \\xNN, a backslash as \\\\; "
        "reserved bytes in hex.\n");
    ShowRequest show;
    std::vector<std::string> recordTexts;
    showCmd
        ->add_option("FILE", show.path,
                     "player.dat, UNIVERSE.DAT, sat.dat, col.dat, "
                     "COLONY.DAT, pro.dat, MESSAGE.DAT, banking.dat "
                     "or WHOSHERE.DAT")
        ->required();
    showCmd
        ->add_option("N", recordTexts, "Record numbers, from 1, in decimal (default: every record)")
        ->option_text("...");
    showCmd->add_flag("--json", show.json, "One JSON object per record");

    ViewArgs views;
    addViewCommands(app, views);
    SnapshotArgs snapshots;
    addSnapshotCommands(app, snapshots);

    CLI::App* checkCmd = app.add_subcommand("check", "Audits the files of a game directory");
    checkCmd->footer(kCheckFooter);
    CheckRequest check;
    checkCmd->add_option("DIR", check.dir, "The game directory")->required();
    checkCmd->add_flag("--json", check.json, "One JSON object for scripts");

    // Every command is added above this line; the checks below read the list.
    const std::vector<std::string> commands = commandNames(app);

    // Without this, a mistyped command reads as a missing one.
    if (argc > 1) {
        // A first argument with a dash is left to CLI11, since it may be --help or --version.
        const std::string first = argv[1];
        if (!first.starts_with("-") &&
            std::find(commands.begin(), commands.end(), first) == commands.end()) {
            err << "gamedir: unknown command " << first << " (the commands are "
                << listed(commands, " and ") << ")\n"
                << "Try gamedir --help.\n";
            return kUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 raises --help and --version as exceptions too, told apart from errors by the
        // success code.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e, out, err);  // --help, --version
        // The help of the command being read, or of gamedir itself.
        std::string help = "gamedir --help";
        // A command counts as parsed once its name has been read, so a bad option after `new`
        // points to "gamedir new --help", while an error before any command keeps the general
        // hint.
        for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; }))
            if (c->parsed()) help = "gamedir " + c->get_name() + " --help";
        err << wrapped("gamedir: " + std::string(e.what()), kWidth) << "\n"
            << "Try " << help << ".\n";
        return kUsage;
    }

    // A group of commands gives a status only when one of its own was chosen; an empty optional
    // passes the call on to the next test.
    if (std::optional<int> status = runViewCommand(views, out, err)) return *status;
    if (*checkCmd) return runCheck(check, out, err);
    if (std::optional<int> status = runSnapshotCommand(snapshots, out, err)) return *status;
    if (*newCmd) {
        NewGameOptions options;
        const char* end = seedText.data() + seedText.size();
        auto [at, ec] = std::from_chars(seedText.data(), end, options.seed);
        // from_chars skips no blanks and takes no plus sign, and `at != end` catches what follows
        // the digits: "12x" stops at the x and is refused.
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
        // The same trouble as the views, under the same status.
        const int made = runNew(newDir, options, out, err);
        // A 1 from runNew would read as diff's "found differences", so it leaves as kCannot; other
        // results pass unchanged.
        return made == 1 ? status::kCannot : made;
    }
    // All numbers are converted before runShow is called, so one bad N among good ones shows no
    // record at all. Without any N the list stays empty.
    for (const std::string& t : recordTexts) {
        const std::optional<long long> n = recordNumber(t);
        if (!n) {
            err << "gamedir: N " << t << " is not a record number (a whole number from 1, "
                << "in decimal)\n";
            return kUsage;
        }
        show.records.push_back(*n);
    }
    return runShow(show, out, err);
}

}  // namespace rollday::tools
