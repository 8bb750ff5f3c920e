#include "tools/views.hpp"

#include <CLI/CLI.hpp>

#include "records/player.hpp"
#include "tools/snapshot.hpp"

namespace rollday::tools {

namespace {

constexpr const char* kDiffFooter =
    "Compares the files of the two directories by name, without regard to case; "
    "subdirectories are not compared. Nothing is written to either directory.\n"
    "\n"
    "Record files (player.dat, UNIVERSE.DAT, sat.dat, col.dat, COLONY.DAT, pro.dat, "
    "MESSAGE.DAT, banking.dat, WHOSHERE.DAT), one line per changed field:\n"
    "  player.dat #7 player.credits: 1200 -> 950\n"
    "  player.dat #7 player.name: \"Zorn\" -> \"Zorn the Bold\"\n"
    "  UNIVERSE.DAT #107 sector.code: status T00 -> P07\n"
    "  UNIVERSE.DAT #4759 sector.code: colony entry B079 added\n"
    "  col.dat #12 added: colship.owner \"ZORN\", colship.sector 4759, ...\n"
    "Texts are quoted without their trailing blanks, other bytes than printable ASCII as "
    "\\xNN; reserved bytes in hex. A sector code is told by item: area, star class, planet "
    "count, status, position 7, planet X flag, planet X life level, colony entry.\n"
    "Other files: a unified diff of their lines (CR LF not shown).\n"
    "Files on one side only: Only in DIR: NAME.\n"
    "\n"
    "--json: one object per line, with \"file\" and \"change\": \"field\" (record, field, "
    "old, new), \"sector code\" (record, item, old, new; a colony entry added has old null, "
    "one gone new null), \"record added\" / \"record gone\" (record, fields), \"record length\", "
    "\"line added\" / \"line removed\" (line, text), \"only in old\" / \"only in new\", "
    "\"name\".\n"
    "--summary: one line per file, records changed, added and gone, or lines added and "
    "removed.\n"
    "\n"
    "Exit status: 0 the same, 1 they differ, 2 a bad argument or a file that cannot be read.\n";

constexpr const char* kMapFooter =
    "Writes a self-contained SVG picture (no scripts, no links) of the 9999 sectors, 100 to a "
    "row as the sector numbers run: one cell per sector coloured by its area, marks for "
    "pirates, computer players (records 1 to 5: ships and colonies), the other players' "
    "ships and colonies, satellites, war fleets and home sectors, a legend, and the leader "
    "of each area with its colonies, counted from COLONY.DAT as area control counts them. "
    "Hovering a marked sector shows what stands there. --player N outlines the sectors of "
    "player N: ship, colonies, satellites and protectors.\n"
    "The picture goes to stdout unless -o names a file outside DIR; DIR is never written.\n"
    "\n"
    "Exit status: 0 written, 2 a bad argument, a file of DIR that cannot be read, or an "
    "output that cannot be written.\n";

constexpr const char* kPreviewFooter =
    "Copies the files of DIR into a private temporary directory (mode 0700), runs rollday "
    "there with stdin from /dev/null, prints its console lines and diagnostics, then what the "
    "run changed: by default one line per file (records changed, added and gone; lines "
    "added and removed), with --full every field and line as gamedir diff shows them. The "
    "copy is removed afterwards, also when interrupted. DIR is only read: a preview may run "
    "while the game uses it, and shows the files as they were when copied.\n"
    "\n"
    "Exit status: 0 shown, 2 a bad argument, a file of DIR that cannot be read, or a run that "
    "could not start or did not end normally.\n";

}  // namespace

void addViewCommands(CLI::App& app, ViewArgs& a) {
    a.diffCmd = app.add_subcommand("diff", "Shows what differs between two game directories");
    a.diffCmd->footer(kDiffFooter);
    a.diffCmd->add_option("OLD", a.diff.oldDir, "The directory before, e.g. a copy")->required();
    a.diffCmd->add_option("NEW", a.diff.newDir, "The directory after (not with --since)");
    a.diffCmd->add_option("--since", a.diffSince,
                          "Compares OLD with its snapshot of that name in OLD/.nights/ "
                          "(\"last\": the newest, what the last night changed)");
    CLI::Option* json = a.diffCmd->add_flag("--json", a.diff.json, "One JSON object per change");
    a.diffCmd->add_flag("--summary", a.diff.summary, "One line per file that differs")
        ->excludes(json);

    a.mapCmd = app.add_subcommand("map", "Draws the universe as an SVG picture");
    a.mapCmd->footer(kMapFooter);
    a.mapCmd->add_option("DIR", a.map.dir, "The game directory")->required();
    a.mapCmd->add_option("-o,--output", a.map.output, "The SVG file to write (default: stdout)");
    a.mapCmd->add_option("--player", a.map.player, "Highlights the sectors of this player")
        ->check(CLI::Range(1L, kMaxPlayers));

    a.previewCmd = app.add_subcommand("preview", "Shows what tonight's run will change");
    a.previewCmd->footer(kPreviewFooter);
    a.previewCmd->add_option("DIR", a.preview.dir, "The game directory")->required();
    a.previewCmd->add_option("--rollday", a.preview.rollday,
                             "The rollday to run (default: the one beside gamedir)");
    a.previewCmd->add_flag("--full", a.preview.full, "Every changed field and line");
    a.previewCmd->add_option("--snapshot", a.previewSnapshot,
                             "Runs the night on that snapshot of DIR/.nights/ instead "
                             "(\"last\": the newest)");
}

std::optional<int> runViewCommand(const ViewArgs& a, std::ostream& out, std::ostream& err) {
    if (a.diffCmd != nullptr && a.diffCmd->parsed()) {
        if (a.diffSince.empty() == a.diff.newDir.empty()) {
            err << "gamedir: diff takes OLD and NEW, or DIR and --since SNAPSHOT\n";
            return 2;
        }
        if (a.diffSince.empty()) return runDiff(a.diff, out, err);
        DiffRequest since = a.diff;
        std::string problem;
        const std::optional<std::filesystem::path> snap =
            snapshotPath(a.diff.oldDir, a.diffSince, problem);
        if (!snap) {
            err << "gamedir: " << problem << '\n';
            return 2;
        }
        since.oldDir = snap->string();
        since.newDir = a.diff.oldDir;
        return runDiff(since, out, err);
    }
    if (a.mapCmd != nullptr && a.mapCmd->parsed()) return runMap(a.map, out, err);
    if (a.previewCmd != nullptr && a.previewCmd->parsed()) {
        if (a.previewSnapshot.empty()) return runPreview(a.preview, out, err);
        PreviewRequest of = a.preview;
        std::string problem;
        const std::optional<std::filesystem::path> snap =
            snapshotPath(a.preview.dir, a.previewSnapshot, problem);
        if (!snap) {
            err << "gamedir: " << problem << '\n';
            return 2;
        }
        of.dir = snap->string();
        return runPreview(of, out, err);
    }
    return std::nullopt;
}

}  // namespace rollday::tools
