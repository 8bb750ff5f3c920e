// `gamedir new`: puts a built game into its directory.
//
// The game is written into a temporary directory beside DIR and only then
// moved into place, so a full disk or a kill leaves no half game behind
// (which the next `gamedir new` would refuse as "not empty").

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "run/error.hpp"
#include "run/fd.hpp"
#include "tools/beside.hpp"
#include "tools/newgame.hpp"
#include "tools/platform/tools_platform.hpp"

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

// The temporary directory beside the target, worked on through its own
// descriptor only. The base may be writable by others (the game's group), who
// could swap the name for a link between two steps: so every step names a
// file relative to this directory's descriptor, or the directory relative to
// the base's, and never follows a link.
class Built {
  public:
    ~Built() { discard(); }

    bool make(const Target& t, std::ostream& err) {
        parent_ = t.path.parent_path();
        base_ = sys::openDirectory(parent_);
        if (!base_.valid() || !own_.lookAt(base_))
            return failed(err, "cannot open " + parent_.string());
        // mkdtemp's names, made relative to the base's descriptor.
        static constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::mt19937 pick(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + t.path.filename().string() + ".new.";
            for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
            if (sys::makeDirectoryAt(base_, name)) {
                name_ = name;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (name_.empty()) return failed(err, "cannot create a directory in " + parent_.string());
        dir_ = sys::openDirectoryAt(base_, name_);
        // The one made just now, or someone else's put in its place.
        const std::optional<sys::Identity> made = sys::freshPrivateDirectory(dir_);
        if (!made) {
            dir_.reset();
            name_.clear();  // not ours: never removed
            err << "gamedir: the new directory in " << parent_.string() << " " << swapped() << '\n';
            return false;
        }
        made_ = *made;
        return true;
    }

    bool write(const std::vector<GameFile>& files, const fs::path& shownDir, std::ostream& err) {
        for (const GameFile& f : files) {
            Fd fd = sys::createFileAt(dir_, f.name, 0600);
            if (!fd.valid())
                return failed(err, "cannot write " + (shownDir / f.name).string(), errno);
            written_.push_back(f.name);
            try {
                writeAll(fd.get(), f.content, f.name);
                own_.applyToFile(fd);
            } catch (const FileError& e) {
                err << "gamedir: cannot write " << (shownDir / f.name).string() << ": "
                    << errorMeaning(e.number()) << '\n';
                return false;
            } catch (const std::system_error& e) {
                err << "gamedir: " << e.what() << " of " << (shownDir / f.name).string() << '\n';
                return false;
            }
            if (!sys::syncFile(fd))
                return failed(err, "cannot write " + (shownDir / f.name).string(), errno);
        }
        // The directory last: until now it stays 0700 and root's, so no one
        // else can see or change the game half made.
        try {
            own_.applyToDirectory(dir_);
        } catch (const std::system_error& e) {
            err << "gamedir: " << e.what() << " of " << shownDir.string() << '\n';
            return false;
        }
        sys::syncDirectory(dir_);
        return true;
    }

    // One rename in the base puts the new directory in place, and never over
    // a directory that appeared meanwhile.
    bool moveTo(const Target& t, const std::string& shown, std::ostream& err) {
        if (!stillOurs(name_)) {
            err << "gamedir: cannot create " << shown << ": the new directory " << swapped()
                << '\n';
            return false;
        }
        const std::string target = t.path.filename().string();
        if (!sys::renameAt(base_, name_, base_, target, false)) {
            const int e = errno;
            err << "gamedir: cannot create " << shown << ": "
                << (e == ENOTEMPTY || e == EEXIST ? "something else put files there meanwhile"
                                                  : std::strerror(e))
                << '\n';
            return false;
        }
        if (!stillOurs(target)) {
            // What was moved is someone else's, put in the new directory's
            // place between the check and the rename: it keeps the name it
            // was given; the game stays where it was built, unnamed.
            name_.clear();
            err << "gamedir: cannot create " << shown << ": the new directory " << swapped()
                << '\n';
            return false;
        }
        name_.clear();
        written_.clear();
        sys::syncDirectory(base_);
        return true;
    }

    // Into an existing empty directory the files move one by one, never over
    // a file that appeared meanwhile; on a failure the ones already moved go
    // back.
    bool moveInto(const Target& t, const std::string& shown, std::ostream& err) {
        const sys::Dir into = sys::openDirectoryAt(base_, t.path.filename().string());
        if (!into.valid()) return failed(err, "cannot open " + shown, errno);
        std::size_t moved = 0;
        for (; moved < written_.size(); ++moved) {
            const std::string& name = written_[moved];
            if (!sys::renameAt(dir_, name, into, name, false)) {
                err << "gamedir: cannot move " << written_[moved] << " into " << shown << ": "
                    << std::strerror(errno) << '\n';
                while (moved-- > 0)
                    sys::renameAt(into, written_[moved], dir_, written_[moved], true);
                return false;
            }
        }
        written_.clear();
        sys::syncDirectory(into);
        return true;
    }

  private:
    static bool failed(std::ostream& err, const std::string& what, int e = errno) {
        err << "gamedir: " << what << ": " << std::strerror(e) << '\n';
        return false;
    }
    static std::string swapped() { return "was replaced while it was made"; }

    bool stillOurs(const std::string& name) const {
        const std::optional<sys::Identity> there = sys::identityAt(base_, name, false);
        return there && there->directory && there->sameFile(made_);
    }

    // What is left of a game not put in place: its files by the directory's
    // descriptor, the directory by its name only while the name is still it.
    void discard() {
        if (!dir_.valid()) return;
        for (const std::string& f : written_) sys::removeAt(dir_, f, false);
        if (!name_.empty() && stillOurs(name_)) sys::removeAt(base_, name_, true);
    }

    fs::path parent_;
    sys::Dir base_, dir_;
    std::string name_;  // in the base, while it is ours to remove
    sys::Identity made_;
    sys::NewOwner own_;
    std::vector<std::string> written_;  // the files in it
};

// The rollday beside this gamedir: "rollday" when the PATH finds that one,
// else its full path (a build tree is rarely on the PATH).
std::string rolldayCommand() {
    std::error_code ec;
    const std::optional<fs::path> beside = rolldayBeside();
    if (!beside || !fs::is_regular_file(*beside, ec)) return "rollday";
    const std::string plain = sys::programFile("rollday");
    const fs::path& sibling = *beside;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(sys::pathListSeparator());
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty()) continue;
        const fs::path candidate = fs::path(entry) / plain;
        if (sys::executable(candidate) != 0) continue;
        if (fs::equivalent(candidate, sibling, ec)) return "rollday";
        break;  // the PATH finds another rollday first
    }
    return sys::shellWord(sibling.string());
}

// The base of the shipped units: rollday@NAME runs the game in base/NAME.
constexpr std::string_view kUnitBase = "/var/lib/vantoria";

// A name systemd takes as an instance as it stands (no systemd-escape).
bool plainInstance(const std::string& name) {
    return !name.empty() && name[0] != '.' &&
           name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789_.-:") == std::string::npos;
}

// What to type to run the first night. As root the run takes the game
// owner's identity by itself, and under the units' base the service is how
// every later night will run.
std::string runHint(const Target& t, const fs::path& dir) {
    const std::string byHand = sys::runInCommand(dir.string(), rolldayCommand());
    if (!rollday::platform::isSuperUser()) return "Run one day: " + byHand + "\n";
    const std::string owner = sys::ownerNameOf(t.path);
    const std::string asOwner =
        owner.empty() ? "" : "   (as root it runs as " + owner + ", the game's owner)";
    const std::string name = t.path.filename().string();
    if (t.path.parent_path() == fs::path(kUnitBase) && plainInstance(name))
        return "Run one day: systemctl start rollday@" + name + ".service\n" + "    or: " + byHand +
               asOwner + "\n";
    return "Run one day: " + byHand + asOwner + "\n";
}

}  // namespace

int runNew(const std::filesystem::path& dir, const NewGameOptions& options, std::ostream& out,
           std::ostream& err) {
    const std::optional<Target> target = findTarget(dir, err);
    if (!target) return 1;

    const std::vector<GameFile> files = buildGame(options);
    Built built;
    if (!built.make(*target, err)) return 1;
    // The game is complete, and nothing of it is at DIR yet: it has its
    // owner before it can be seen there, so the game's account can run it.
    if (!built.write(files, dir, err)) return 1;
    if (target->existing ? !built.moveInto(*target, dir.string(), err)
                         : !built.moveTo(*target, dir.string(), err))
        return 1;

    out << "A new game in " << dir.string() << " (seed " << options.seed << ", "
        << dateText(options.today) << "): " << files.size() << " files.\n"
        << runHint(*target, dir);
    return 0;
}

}  // namespace rollday::tools
