// `gamedir new`: puts a built game into its directory.
//
// The game is written into a temporary directory beside DIR and only then
// moved into place, so a full disk or a kill leaves no half game behind
// (which the next `gamedir new` would refuse as "not empty").

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/beside.hpp"
#include "tools/newgame.hpp"
#include "tools/owner.hpp"

namespace rollday::tools {

namespace {

namespace fs = std::filesystem;

// Where the game goes. `existing`: DIR is already there (and empty); its
// own inode, owner and mode stay, and the game's files move into it.
struct Target {
    fs::path path;  // absolute
    bool existing = false;
};

std::optional<Target> findTarget(const fs::path& dir, std::ostream& err) {
    const std::string shown = dir.string();
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) {
            err << "gamedir: " << shown << " exists and is not a directory\n";
            return std::nullopt;
        }
        const bool empty = fs::is_empty(dir, ec);
        if (ec) {
            err << "gamedir: cannot read " << shown << ": " << ec.message() << '\n';
            return std::nullopt;
        }
        if (!empty) {
            err << "gamedir: " << shown << " is not empty; gamedir new never writes over a game\n";
            return std::nullopt;
        }
        Target t{fs::canonical(dir, ec), true};
        if (ec || !t.path.has_filename() || !t.path.has_parent_path()) {
            err << "gamedir: cannot put a game into " << shown << '\n';
            return std::nullopt;
        }
        return t;
    }
    if (fs::is_symlink(fs::symlink_status(dir, ec))) {
        err << "gamedir: " << shown << " is a symlink to nothing\n";
        return std::nullopt;
    }
    fs::path path = fs::absolute(dir, ec).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "game/"
    const fs::path parent = path.parent_path();
    if (ec || path.filename().empty() || path.filename() == "." || path.filename() == "..") {
        err << "gamedir: cannot create " << shown << '\n';
        return std::nullopt;
    }
    // DIR is created, but never its missing parents: a mistyped path must
    // not leave a tree of new directories.
    if (!fs::is_directory(parent, ec)) {
        err << "gamedir: cannot create " << shown << ": " << parent.string()
            << " is not a directory that exists\n";
        return std::nullopt;
    }
    return Target{path, false};
}

// The temporary directory beside the target, with the mode a new
// directory gets (mkdtemp makes it private).
std::optional<fs::path> makeBeside(const Target& t, std::ostream& err) {
    std::string tmpl =
        (t.path.parent_path() / ("." + t.path.filename().string() + ".new.XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        err << "gamedir: cannot create a directory in " << t.path.parent_path().string() << ": "
            << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(tmpl.c_str(), 0777 & ~mask);
    return fs::path(tmpl);
}

bool writeGame(const fs::path& where, const std::vector<GameFile>& files, const fs::path& shownDir,
               std::ostream& err) {
    GameDir game(where);
    for (const GameFile& f : files) {
        try {
            game.replace(f.name, f.content);
        } catch (const FileError& e) {
            err << "gamedir: cannot write " << (shownDir / f.name).string() << ": "
                << errorMeaning(e.number()) << '\n';
            return false;
        }
    }
    return true;
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// One rename puts a new directory in place. Into an existing empty one the
// files move one by one, never over a file that appeared meanwhile; on a
// failure the ones already moved go back.
bool moveIntoPlace(const fs::path& built, const Target& t, const std::vector<GameFile>& files,
                   const std::string& shown, std::ostream& err) {
    if (!t.existing) {
        if (::rename(built.c_str(), t.path.c_str()) != 0) {
            const int e = errno;
            err << "gamedir: cannot create " << shown << ": "
                << (e == ENOTEMPTY || e == EEXIST ? "something else put files there meanwhile"
                                                  : std::strerror(e))
                << '\n';
            return false;
        }
        syncDirectory(t.path.parent_path());
        return true;
    }
    std::size_t moved = 0;
    for (; moved < files.size(); ++moved) {
        const fs::path from = built / files[moved].name, to = t.path / files[moved].name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            err << "gamedir: cannot move " << files[moved].name << " into " << shown << ": "
                << std::strerror(errno) << '\n';
            while (moved-- > 0)
                ::rename((t.path / files[moved].name).c_str(), (built / files[moved].name).c_str());
            return false;
        }
    }
    syncDirectory(t.path);
    return true;
}

// Single quotes unless the text is plain, so the hint works as printed.
std::string shellQuoted(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_./-+:=@%") == std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The rollday beside this gamedir: "rollday" when the PATH finds that one,
// else its full path (a build tree is rarely on the PATH).
std::string rolldayCommand() {
    std::error_code ec;
    const std::optional<fs::path> beside = rolldayBeside();
    if (!beside || !fs::is_regular_file(*beside, ec)) return "rollday";
    const fs::path& sibling = *beside;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty()) continue;
        const fs::path candidate = fs::path(entry) / "rollday";
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        if (fs::equivalent(candidate, sibling, ec)) return "rollday";
        break;  // the PATH finds another rollday first
    }
    return shellQuoted(sibling.string());
}

}  // namespace

int runNew(const std::filesystem::path& dir, const NewGameOptions& options, std::ostream& out,
           std::ostream& err) {
    const std::optional<Target> target = findTarget(dir, err);
    if (!target) return 1;

    const std::vector<GameFile> files = buildGame(options);
    const std::optional<fs::path> built = makeBeside(*target, err);
    if (!built) return 1;
    std::error_code ec;
    if (!writeGame(*built, files, dir, err)) {
        fs::remove_all(*built, ec);
        return 1;
    }
    // The game is complete, and nothing of it is at DIR yet: it takes its
    // base's owner before it can be seen there, so the game's account can run it.
    try {
        adoptParentOwner(*built, baseOf(dir));
    } catch (const std::filesystem::filesystem_error& e) {
        err << "gamedir: cannot give " << e.path1().string()
            << " its base's owner: " << e.code().message() << '\n';
        fs::remove_all(*built, ec);
        return 1;
    }

    if (!moveIntoPlace(*built, *target, files, dir.string(), err)) {
        fs::remove_all(*built, ec);
        return 1;
    }
    if (target->existing) fs::remove(*built, ec);

    out << "A new game in " << dir.string() << " (seed " << options.seed << ", "
        << dateText(options.today) << "): " << files.size() << " files.\n"
        << "Run one day: cd " << shellQuoted(dir.string()) << " && " << rolldayCommand() << '\n';
    return 0;
}

}  // namespace rollday::tools
