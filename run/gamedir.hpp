#pragma once
// The game directory: every file of the run lies in it, and names are
// matched without regard to case. A missing file is created under the
// spelling the caller uses; an existing one is used under its own spelling.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/recordfile.hpp"
#include "run/takentext.hpp"
#include "run/textfile.hpp"

namespace rollday {

class Journal;
class Stop;

using Share = platform::Share;

// A name taken as it stands rather than looked up, for a step that deletes a
// file and creates it again: both keep to the one spelling the step resolved.
struct AsSpelled {
    std::string_view name;
};

// Streams a file's new content: calls `out` with each piece, in order.
using ContentSource = std::function<void(const std::function<void(std::string_view)>& out)>;

class GameDir {
  public:
    // `stop`, when given, is tested before every file operation. `layer`
    // picks how record files and the grid list are read (FileLayer::Plain:
    // one pread per record, GRID.DAT read afresh for every test, no index).
    explicit GameDir(std::filesystem::path root, Stop* stop = nullptr,
                     FileLayer layer = FileLayer::Fast);
    GameDir(GameDir&&) noexcept;
    GameDir& operator=(GameDir&&) noexcept;
    // Replacements still waiting for their sync are dropped: the files they
    // would replace stay as they were.
    ~GameDir();

    const std::filesystem::path& root() const { return root_; }
    FileLayer layer() const { return layer_; }
    // The fast layer's one watch on the directory, shared by the record
    // files, the listing and the grid list; null on the plain layer.
    std::shared_ptr<WatchedDir> watched() const;
    // Where the grid test keeps what it parsed of this directory's list.
    std::shared_ptr<void>& gridSlot() { return grid_; }
    // The stop test that every file operation makes first.
    void checkpoint() const;
    // The night's undo journal, told before every change of a file; none in
    // tests and tools.
    void journalTo(Journal* journal) { journal_ = journal; }
    Journal* journal() const { return journal_; }

    // The existing spelling of `name`, or "" when no file of that name exists.
    // Of several spellings the run's own wins (news.dat or NEWS.DAT before
    // News.Dat), then the first in byte order.
    std::string find(std::string_view name) const;
    bool exists(std::string_view name) const { return !find(name).empty(); }
    // The existing spelling, else `name` itself.
    std::string spelling(std::string_view name) const;
    std::filesystem::path pathOf(std::string_view name) const;

    // Every open refuses, with 75, anything but a regular file (a FIFO, a
    // device, a directory), and never waits for one. A missing file is
    // created without following a link: a dangling link is refused (75). An
    // existing link is followed only to a file of the game directory itself,
    // or to a file of the directory's owner through a link of that owner;
    // any other link is refused (75).

    // Input: the file must exist (53). The text is read as it is taken.
    TextReader openInput(std::string_view name);
    // Output: created, or emptied if it exists; a symlink there is refused
    // (75). Files rewritten whole should go through replace() instead.
    TextWriter openOutput(std::string_view name);
    // Append: created if missing; every line goes to the end. A Ctrl-Z that
    // ends the file is written over, so that readers see the new lines.
    TextWriter openAppend(std::string_view name);
    // Record access: created empty if missing. Shared takes a shared advisory
    // lock; Exclusive fails with 70 while another process holds the file.
    RecordFile openRecord(std::string_view name, std::size_t recordSize,
                          Share share = Share::Shared);
    RecordFile openRecord(AsSpelled name, std::size_t recordSize, Share share = Share::Shared);

    // A text file the game appends to, taken whole by the run: held under an
    // exclusive lock (waiting a moment for a game that holds one) until it
    // is reset in place. `create` makes a missing file; otherwise 53.
    TakenText takeText(std::string_view name, bool create);
    // The first `end` bytes of a taken text, copied aside into an unlinked
    // file beside it and read from there, so the text can be reset at once
    // and still be read item by item without ever sitting in memory whole.
    TextReader keepAside(TakenText& text, std::uint64_t end);

    // An exclusive lock on the file (created if missing, never deleted),
    // held while the Fd lives; nullopt when another process holds it. Not a
    // step of the run: it is taken before the run starts.
    std::optional<Fd> tryLockExclusive(std::string_view name);

    // Removes the temporary files that replace() leaves when the process is
    // killed between writing and renaming one, and the private directories
    // of an append's descriptor (see RecordFile::watch); only their exact
    // patterns, and only regular files and such directories. Not a step:
    // called under the run lock at start. The names removed, and what each was.
    struct Leftover {
        std::string name;
        std::string_view what;  // "a temporary file", "a private directory"
    };
    std::vector<Leftover> removeReplaceLeftovers();

    // Deletes a file by name, or every file matching a pattern with * and ?
    // (case-insensitive, within the name or within the extension). 53 when
    // nothing matches; a pattern deletes every match it can before it raises
    // the first failure.
    void remove(std::string_view nameOrPattern);
    void remove(AsSpelled name);

    // Rewrites a whole file safely: written to a temporary file beside it,
    // fsync'ed, then renamed over it under its existing spelling (the rename
    // reaches the disk with syncEntries()). On failure
    // the old file is left as it was. The new file has the read and write
    // bits of the one it replaces (never set-id, sticky or execute bits,
    // never a link's target's), else 0666 less the umask.
    void replace(std::string_view name, std::string_view content);
    void replace(std::string_view name, const ContentSource& content);
    // The same with lines, each followed by CR LF.
    void replaceLines(std::string_view name, const std::vector<std::string>& lines);
    // Makes the renames of replace() durable, all of them with one fsync of
    // the directory; the night does it before its journal goes.
    void syncEntries();

    // While on (the fast layer, a journaled night), replace() tells the
    // journal, leaves the file's fsync to a thread beside the run
    // (platform::SyncQueue) and returns; the rename follows when anything
    // needs the file: an operation on its name, a removal that matches it,
    // settle(). Until then the old file stands, for the game as for the
    // run. A failed fsync is raised there.
    void deferSyncs(bool on) { defer_ = on; }
    // Finishes every replacement still waiting, in the order they were made;
    // the first failure is raised (the file it would have replaced stays).
    void settle() const;
    // Drops every replacement still waiting, for a night being undone: the
    // files they would replace stay, as its journal puts them back.
    void dropPending() const;
    // The same for those made since pendingMark() gave `mark`, for a
    // savepoint rolled back.
    std::uint64_t pendingMark() const { return nextPending_; }
    void dropPendingSince(std::uint64_t mark) const;

  private:
    void checkName(std::string_view name) const;
    Fd openRegular(const std::string& actual, platform::Open how) const;
    RecordFile openRecordAs(const std::string& actual, std::size_t recordSize, Share share);
    void removeEntries(const std::vector<std::string>& victims);
    const std::vector<std::string>& listing(bool fresh) const;
    void forget() const { listed_ = false; }
    bool listingCurrent() const;
    WatchedDir& watchHere() const;
    bool quietSinceListing() const;
    void listedNow() const;
    bool listed(std::string_view name) const;
    void adopt(bool wasCurrent, std::string_view added,
               const std::vector<std::string>& removed = {}) const;

    std::filesystem::path root_;
    Stop* stop_;
    FileLayer layer_;
    Journal* journal_ = nullptr;
    // One listing of the directory serves every lookup until a lookup
    // misses or the directory changes.
    mutable std::vector<std::string> names_;
    mutable bool listed_ = false;
    mutable unsigned listings_ = 0;
    mutable std::int64_t listedMtime_ = 0;
    mutable std::uint64_t listedIno_ = 0;
    mutable std::uint64_t listedEvents_ = 0;  // the watch's count at the listing's look
    // Counts the directory's changes; made at its first use.
    mutable std::shared_ptr<WatchedDir> watch_;
    std::shared_ptr<void> grid_;
    mutable bool renamed_ = false;  // a rename of replace() not yet made durable
    struct Pending;
    void settleFor(std::string_view name) const;
    void abandonReplace(platform::File& owned, const std::string& made, bool wasCurrent) const;
    void finishReplace(platform::File& owned, const std::string& actual, const std::string& prefix,
                       std::string& made, bool wasCurrent, bool journaled) const;
    bool defer_ = false;
    mutable std::vector<Pending> pending_;
    mutable std::uint64_t nextPending_ = 0;
    // The thread beside the night, made at its first need.
    mutable std::shared_ptr<platform::SyncQueue> syncs_;
    const std::shared_ptr<platform::SyncQueue>& syncQueue() const;
    // By device and inode: what the opens of one record file share.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<FileActivity>> activities_;
};

// Case-insensitive match of a DOS-style pattern against a file name: the
// name and the extension (after the last dot) are matched separately.
bool matchesPattern(std::string_view pattern, std::string_view name);

}  // namespace rollday
