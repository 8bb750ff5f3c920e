#pragma once
// `gamedir recover`, `gamedir snapshot` and `gamedir restore`: the way back
// from a night cut off (the journal) and from a night that went wrong (the
// snapshots kept in DIR/.nights/).

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace rollday::tools {

inline constexpr const char* kNightsDir = ".nights";

struct SnapshotArgs {
    CLI::App* recoverCmd = nullptr;
    CLI::App* snapshotCmd = nullptr;
    CLI::App* restoreCmd = nullptr;
    std::string dir;
    long keep = 7;
    std::string snapshot;  // restore: a name under .nights/, or empty for the newest
};

void addSnapshotCommands(CLI::App& app, SnapshotArgs& args);
// The exit status of the command chosen; nullopt when none of these was.
std::optional<int> runSnapshotCommand(const SnapshotArgs& args, std::ostream& out,
                                      std::ostream& err);

// The exit statuses are those of every gamedir command (tools/views.hpp: 2
// when DIR is missing, no directory or no game, 3 when a file cannot be read
// or written), and 1 when a run holds the lock or a night cut off could not
// be undone: the same command may succeed later. recover and restore also
// take a directory whose game is gone but that holds a journal or .nights/.

// Undoes a night cut off in `dir`, under its run lock. 0 when done or when
// there was nothing to undo.
int runRecover(const std::filesystem::path& dir, std::ostream& out, std::ostream& err);
// Copies the game's files to DIR/.nights/<date-time>/ and keeps the newest
// `keep` of those; 0 when taken.
int runSnapshot(const std::filesystem::path& dir, long keep, std::ostream& out, std::ostream& err);
// Puts a snapshot back (the newest that runSnapshot took when `name` is
// empty), first keeping the current files as a snapshot of their own; 2 when
// there is no such snapshot.
int runRestore(const std::filesystem::path& dir, const std::string& name, std::ostream& out,
               std::ostream& err);

// The directory of a snapshot of `dir`: "last" is the newest taken by
// `gamedir snapshot`, any other name one under DIR/.nights/. nullopt, with
// `problem` saying why, when there is none.
std::optional<std::filesystem::path> snapshotPath(const std::filesystem::path& dir,
                                                  const std::string& name, std::string& problem);

}  // namespace rollday::tools
