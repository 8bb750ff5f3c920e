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

// Undoes a night cut off in `dir`, under its run lock. 0 when done or when
// there was nothing to undo, 1 when a run holds the lock or the rollback
// could not finish.
int runRecover(const std::filesystem::path& dir, std::ostream& out, std::ostream& err);
// Copies the game's files to DIR/.nights/<date-time>/ and keeps the newest
// `keep` of those. 0 when taken, 1 when refused or failed.
int runSnapshot(const std::filesystem::path& dir, long keep, std::ostream& out, std::ostream& err);
// Puts a snapshot back (the newest that runSnapshot took when `name` is
// empty), first keeping the current files as a snapshot of their own.
int runRestore(const std::filesystem::path& dir, const std::string& name, std::ostream& out,
               std::ostream& err);

// The directory of a snapshot of `dir`: "last" is the newest taken by
// `gamedir snapshot`, any other name one under DIR/.nights/. nullopt, with
// `problem` saying why, when there is none.
std::optional<std::filesystem::path> snapshotPath(const std::filesystem::path& dir,
                                                  const std::string& name, std::string& problem);

}  // namespace rollday::tools
