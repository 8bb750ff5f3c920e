// `gamedir new`: puts a built game into its directory.
//
// The game is written into a temporary directory beside DIR and only then
// moved into place, so a full disk or a kill leaves no half game behind
// (which the next `gamedir new` would refuse as "not empty").

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
        base_ = Fd(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat base {};
        if (!base_.valid() || ::fstat(base_.get(), &base) != 0)
            return failed(err, "cannot open " + parent_.string());
        const mode_t mask = ::umask(0);
        ::umask(mask);
        own_ = ownershipFor(base, ::geteuid(), mask);
        // mkdtemp's names, made relative to the base's descriptor.
        static constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::mt19937 pick(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + t.path.filename().string() + ".new.";
            for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
            if (::mkdirat(base_.get(), name.c_str(), 0700) == 0) {
                name_ = name;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (name_.empty()) return failed(err, "cannot create a directory in " + parent_.string());
        dir_ = Fd(
            ::openat(base_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The one made just now: no other account can make a 0700
        // directory of this one's there (a setgid base adds its bit).
        struct stat st {};
        if (!dir_.valid() || ::fstat(dir_.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
            dir_.reset();
            name_.clear();  // not ours: never removed
            err << "gamedir: the new directory in " << parent_.string() << " " << swapped() << '\n';
            return false;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }

    bool write(const std::vector<GameFile>& files, const fs::path& shownDir, std::ostream& err) {
        for (const GameFile& f : files) {
            Fd fd(::openat(dir_.get(), f.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid())
                return failed(err, "cannot write " + (shownDir / f.name).string(), errno);
            written_.push_back(f.name);
            try {
                writeAll(fd.get(), f.content, f.name);
                applyOwnership(fd.get(), own_, own_.fileMode);
            } catch (const FileError& e) {
                err << "gamedir: cannot write " << (shownDir / f.name).string() << ": "
                    << errorMeaning(e.number()) << '\n';
                return false;
            } catch (const std::system_error& e) {
                err << "gamedir: " << e.what() << " of " << (shownDir / f.name).string() << '\n';
                return false;
            }
            if (::fsync(fd.get()) != 0)
                return failed(err, "cannot write " + (shownDir / f.name).string(), errno);
        }
        // The directory last: until now it stays 0700 and root's, so no one
        // else can see or change the game half made.
        try {
            applyOwnership(dir_.get(), own_, own_.directoryMode);
        } catch (const std::system_error& e) {
            err << "gamedir: " << e.what() << " of " << shownDir.string() << '\n';
            return false;
        }
        ::fsync(dir_.get());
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
        if (::renameat2(base_.get(), name_.c_str(), base_.get(), target.c_str(),
                        RENAME_NOREPLACE) != 0) {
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
        ::fsync(base_.get());
        return true;
    }

    // Into an existing empty directory the files move one by one, never over
    // a file that appeared meanwhile; on a failure the ones already moved go
    // back.
    bool moveInto(const Target& t, const std::string& shown, std::ostream& err) {
        Fd into(::openat(base_.get(), t.path.filename().c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!into.valid()) return failed(err, "cannot open " + shown, errno);
        std::size_t moved = 0;
        for (; moved < written_.size(); ++moved) {
            const char* name = written_[moved].c_str();
            if (::renameat2(dir_.get(), name, into.get(), name, RENAME_NOREPLACE) != 0) {
                err << "gamedir: cannot move " << written_[moved] << " into " << shown << ": "
                    << std::strerror(errno) << '\n';
                while (moved-- > 0)
                    ::renameat(into.get(), written_[moved].c_str(), dir_.get(),
                               written_[moved].c_str());
                return false;
            }
        }
        written_.clear();
        ::fsync(into.get());
        return true;
    }

    const Ownership& ownership() const { return own_; }

  private:
    static bool failed(std::ostream& err, const std::string& what, int e = errno) {
        err << "gamedir: " << what << ": " << std::strerror(e) << '\n';
        return false;
    }
    static std::string swapped() { return "was replaced while it was made"; }

    bool stillOurs(const std::string& name) const {
        struct stat st {};
        return ::fstatat(base_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_;
    }

    // What is left of a game not put in place: its files by the directory's
    // descriptor, the directory by its name only while the name is still it.
    void discard() {
        if (!dir_.valid()) return;
        for (const std::string& f : written_) ::unlinkat(dir_.get(), f.c_str(), 0);
        if (!name_.empty() && stillOurs(name_))
            ::unlinkat(base_.get(), name_.c_str(), AT_REMOVEDIR);
    }

    fs::path parent_;
    Fd base_, dir_;
    std::string name_;  // in the base, while it is ours to remove
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    Ownership own_;
    std::vector<std::string> written_;  // the files in it
};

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
    const std::string byHand = "cd " + shellQuoted(dir.string()) + " && " + rolldayCommand();
    if (::geteuid() != 0) return "Run one day: " + byHand + "\n";
    std::string owner;
    struct stat st {};
    if (::stat(t.path.c_str(), &st) == 0 && st.st_uid != 0) {
        const struct passwd* pw = ::getpwuid(st.st_uid);
        owner = pw != nullptr ? pw->pw_name : std::to_string(st.st_uid);
    }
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
