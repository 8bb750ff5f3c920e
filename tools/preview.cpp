/*
 * Runs the night's program on a throwaway copy of a game directory and shows what it printed and
 * what it changed. runPreview checks the game and the program first, then makes a Scratch and lets
 * copyGame fill two equal copies in it: one stays untouched as the base, the other is where the
 * program runs. The captured console and diagnostics are printed, and then the two copies are
 * compared. A stop request is polled between files and after the run, and each way out of the
 * block removes the scratch directory through its destructor.
 */
#include "tools/preview.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

#include "run/error.hpp"
#include "tools/beside.hpp"
#include "tools/diff.hpp"
#include "tools/platform/tools_platform.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

// A private temporary directory, removed with everything in it.
class Scratch {
  public:
    Scratch() {
        const std::optional<fs::path> made =
            sys::makeTemporaryDirectory(fs::temp_directory_path(), "gamedir-preview-");
        // Throwing from the constructor means that the destructor will not run, which is right as
        // there is nothing to remove yet. errno is still that of the last failed attempt.
        if (!made)
            throw std::runtime_error("cannot make a temporary directory in " +
                                     fs::temp_directory_path().string() + ": " +
                                     std::strerror(errno));
        path_ = *made;  // made 0700
    }
    ~Scratch() {
        // The error_code form keeps a failed removal from throwing; an exception out of a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Two objects with one path would both remove it, the first while the second still needed it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

bool writeCopy(const fs::path& target, const std::string& bytes, unsigned mode, std::ostream& err) {
    // Created private and given its final mode only once the bytes are in, so a wider mode never
    // shows a half-written file.
    Fd out = sys::createFile(target, 0600);
    try {
        // A failed create is thrown so that it ends in the same message as a failed write.
        if (!out.valid()) throwErrno(errno, target.string());
        writeAll(out.get(), bytes, target.string());
    } catch (const FileError& e) {
        err << "gamedir: cannot write " << target.string() << ": " << errorMeaning(e.number())
            << '\n';
        return false;
    }
    sys::setPermissions(out, mode);
    return true;
}

// Reads the regular files of `from` once (the targets of symbolic links,
// never the links, so the run cannot write through one into the game
// directory) into `before`, which tonight's changes are told against, and
// `game`, where the run goes. Changes made to `from` meanwhile are not taken
// for the run's. False when a file cannot be read or written, or a signal
// came.
bool copyGame(const fs::path& from, const fs::path& before, const fs::path& game,
              std::ostream& err) {
    for (const fs::path& to : {before, game})
        if (!sys::makeDirectory(to, 0700)) {
            err << "gamedir: cannot make " << to.string() << ": " << std::strerror(errno) << '\n';
            return false;
        }
    for (const std::string& name : regularFiles(from)) {
        // Returns without a message, as a stop is no file trouble; runPreview asks stopRequested
        // again to tell the two apart.
        if (sys::stopRequested() != 0) return false;
        const FileBytes f = readReadOnly(from / name);
        if (!f.problem.empty()) {
            err << "gamedir: cannot read " << (from / name).string() << ": " << f.problem << '\n';
            return false;
        }
        const unsigned mode = sys::permissionsOf(from / name, 0600);
        // The run then meets the same permissions as in the game directory.
        if (!writeCopy(before / name, f.bytes, 0600, err) ||
            !writeCopy(game / name, f.bytes, mode, err))
            return false;
    }
    return true;
}

// The run's diagnostics by priority: "<5>" the usual course of a quiet
// night, every other line a trouble. The prefixes are dropped.
struct Diagnosed {
    std::string troubles;
    std::string notices;
};
// Cuts the text after each line end, so a line keeps its '\n' and a last line without one is still
// taken. "<5>quiet\n<3>disk full\n" gives the notice "quiet\n" and the trouble "disk full\n". A
// line with "<9>" is a trouble and keeps its prefix, since only 0 to 7 are dropped.
Diagnosed sorted(const std::string& text) {
    Diagnosed d;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + at, end - at);
        at = end;
        // Decided before the prefix is cut off, because afterwards nothing tells the two kinds
        // apart.
        const bool notice = line.starts_with("<5>");
        if (line.size() >= 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' &&
            line[1] <= '7')
            line.remove_prefix(3);
        (notice ? d.notices : d.troubles) += line;
    }
    return d;
}

// The captured lines, CR LF as LF, ending with a line end.
void printLines(std::ostream& out, const std::string& text) {
    // Only a CR directly before an LF is dropped; a lone CR stays. "a\r\nb" is printed as
    // "a\nb\n", and empty text prints nothing.
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) s += text[i];
    out << s;
    if (!s.empty() && s.back() != '\n') out << '\n';
}

}  // namespace

int runPreview(const PreviewRequest& req, std::ostream& out, std::ostream& err) {
    const fs::path dir(req.dir);
    if (auto t = checkGame(dir)) {
        say(err, *t);
        return t->status;
    }
    // Made absolute because the run starts in the copy, where a relative path would be looked up
    // from the wrong directory.
    const fs::path program = fs::absolute(req.rollday.empty() ? rolldayBeside().value_or("rollday")
                                                              : fs::path(req.rollday));
    if (const int e = sys::executable(program); e != 0) {
        err << "gamedir: cannot run " << program.string() << ": " << std::strerror(e);
        if (req.rollday.empty()) err << " (name another with --rollday PATH)";
        err << '\n';
        return status::kUsage;
    }

    // Declared before the Scratch, so it is destroyed after it: a stop that comes during the
    // removal of the copy is still only noted.
    sys::StopGuard signals;
    try {
        Scratch scratch;
        const fs::path before = scratch.path() / "before";
        const fs::path game = scratch.path() / "game";
        if (!copyGame(dir, before, game, err)) {
            if (sys::stopRequested() != 0) err << "gamedir: interrupted; nothing was run\n";
            return status::kCannot;
        }
        const fs::path console = scratch.path() / "console";
        const fs::path diagnostics = scratch.path() / "diagnostics";
        const sys::RunOutcome run = sys::runIn(program, game, console, diagnostics, err);
        if (!run.started) return status::kCannot;
        // Such an exit code is taken as the program not having run: 127 ends here, while 3 goes on
        // and is reported after the changes.
        if (!run.signalled && run.exitCode >= 126) {
            err << "gamedir: cannot run " << program.string() << " in the copy\n";
            return status::kCannot;
        }

        out << "Console of tonight's run (rollday on a private copy of " << req.dir << "):\n";
        printLines(out, readReadOnly(console).bytes);
        const Diagnosed diag = sorted(readReadOnly(diagnostics).bytes);
        if (!diag.troubles.empty()) {
            out << "\nIts diagnostics:\n";
            printLines(out, diag.troubles);
        }
        if (!diag.notices.empty()) {
            out << "\nIts notices (the usual course of a quiet night):\n";
            printLines(out, diag.notices);
        }
        if (sys::stopRequested() != 0) {
            // Flushed first, so that what was shown stands ahead of the message when both streams
            // go to one terminal.
            out.flush();
            err << "gamedir: interrupted; the copy is removed\n";
            return status::kCannot;
        }

        out << "\nWhat it changes in " << req.dir << ":\n";
        std::ostringstream changes;
        DiffRequest tonight{before.string(), game.string(), false,        !req.full,
                            req.dir,         "tonight",     std::nullopt, ""};
        const int diff = runDiff(tonight, changes, err);
        out << changes.str();
        if (diff == 0) out << "Nothing.\n";
        out.flush();
        // Tested after the flush, since a full disk or closed pipe may only show once the buffer
        // is written out.
        if (!out) {
            err << "gamedir: cannot write the output\n";
            return status::kCannot;
        }
        // A run that ended badly is reported only now, so the reader has already seen its output
        // and how far its changes went.
        if (run.signalled) {
            err << "gamedir: the run was ended by signal " << run.signal << '\n';
            return status::kCannot;
        }
        if (run.exitCode != 0) {
            err << "gamedir: the run ended with status " << run.exitCode << '\n';
            return status::kCannot;
        }
        // Differences are the expected result, so kDiffer counts as done just like no difference;
        // only a higher status, a trouble in the comparison, is passed on.
        return diff > status::kDiffer ? diff : status::kDone;
    } catch (const std::filesystem::filesystem_error& e) {
        // filesystem_error has to be caught ahead of std::exception, its base, or the path and the
        // error code would be lost to the plain message.
        const Trouble t = troubleOf(e.path1(), e.code().value());
        say(err, t);
        return t.status;
    } catch (const std::exception& e) {
        err << "gamedir: " << e.what() << '\n';
        return status::kCannot;
    }
}

}  // namespace rollday::tools
