#pragma once
// The one place that speaks to the operating system. posix.cpp serves Linux
// and every other POSIX system, windows.cpp the Windows API; nothing outside
// run/platform/ includes a platform header. Failures throw the run's
// FileError with the number the system's error maps to, naming `name`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rollday::platform {

// A POSIX descriptor or a Windows HANDLE; both systems use -1 for none.
using Native = std::intptr_t;
inline constexpr Native kNoHandle = -1;

// An open file, closed when it goes.
class File {
  public:
    File() = default;
    explicit File(Native h, bool readable = true, bool append = false)
        : h_(h), readable_(readable), append_(append) {}
    File(File&& o) noexcept : h_(o.h_), readable_(o.readable_), append_(o.append_) {
        o.h_ = kNoHandle;
    }
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            close();
            h_ = o.h_;
            readable_ = o.readable_;
            append_ = o.append_;
            o.h_ = kNoHandle;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    bool valid() const { return h_ != kNoHandle; }
    Native native() const { return h_; }
    // The same, for gamedir's code that still speaks POSIX itself.
    Native get() const { return h_; }
    // Hands the handle over; the File no longer closes it.
    Native release() {
        const Native h = h_;
        h_ = kNoHandle;
        return h;
    }
    void reset() noexcept { close(); }
    // False when the file was opened for writing only (see Open::readIfAllowed).
    bool readable() const { return readable_; }
    // True when every write goes to the end (Open::append).
    bool appends() const { return append_; }
    void close() noexcept;

  private:
    Native h_ = kNoHandle;
    bool readable_ = true;
    bool append_ = false;
};

// Every open lets other processes use the file at the same time, except an
// exclusive one: it fails while another open exists, and while it is held
// every other open fails. Either failure is 70 and never waits. POSIX gets
// this from advisory flock locks, Windows from the open's share mode.
enum class Share { Shared, Exclusive };

struct Open {
    bool read = true;
    bool write = false;
    bool create = false;    // create when missing
    bool append = false;    // every write goes to the end
    bool noFollow = false;  // a symlink there is refused (75)
    // With write: read access as well when the file grants it, else
    // write only; File::readable() tells which.
    bool readIfAllowed = false;
    bool truncate = false;   // emptied when it exists
    bool createNew = false;  // must not exist yet: created, else 75
    // Permissions of a file created (POSIX; less the umask).
    unsigned mode = 0666;
    Share share = Share::Shared;
    // False: no share is asked for at all (POSIX: no lock; Windows: every
    // other open allowed), for the undo journal's own work on the files.
    bool lock = true;
    // An exclusive open that another holds is tried again for this long
    // before it fails (the game holds its files only while it appends).
    int waitMilliseconds = 0;
    // With noFollow: a symbolic link there is followed only when it is the
    // directory owner's own link to a file of that owner, or when it leads
    // to an entry of this directory itself; any other link, and a dangling
    // one, is refused (75), and no file is ever created through a link.
    const std::filesystem::path* linkRoot = nullptr;
};

// True where a share is a promise others keep (POSIX advisory locks): a
// program that never asks can still write a file held exclusively. False
// where the system enforces it (Windows).
bool sharesAreAdvisory();

// Opens a file without ever waiting for it: anything but a regular file (a
// FIFO, a device, a directory) is refused with 75. A file created gets the
// usual permissions (0666 less the umask on POSIX).
File open(const std::filesystem::path& path, const Open& how, const std::string& name);

// Lets go of the share an open took (POSIX: its advisory lock), the file
// staying open; takeShareAgain takes a shared one anew, waiting up to
// `waitMilliseconds` for an exclusive holder (70 after that). Nothing to do
// on Windows, where the share lasts as long as the handle.
void releaseShare(const File& f) noexcept;
void takeShareAgain(const File& f, int waitMilliseconds, const std::string& name);

// The run lock: an exclusive lock on `path` (created when missing, never
// deleted), held while the File lives; nullopt while another process holds
// it. A killed process leaves no lock behind.
std::optional<File> tryLock(const std::filesystem::path& path, const std::string& name,
                            const std::filesystem::path* linkRoot = nullptr);

std::uint64_t size(const File& f, const std::string& name);
// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
std::size_t readAt(const File& f, void* buf, std::size_t n, std::uint64_t offset,
                   const std::string& name);
// Writes all `n` bytes at `offset` in one go, extending the file beyond its
// end; a disk that takes nothing is 61.
void writeAt(const File& f, const void* buf, std::size_t n, std::uint64_t offset,
             const std::string& name);
// Writes all of `data` at the file's position (its end when opened for
// appending); `done` tells, also after a failure, how much reached the file.
void write(const File& f, std::string_view data, const std::string& name, std::size_t& done);
void write(const File& f, std::string_view data, const std::string& name);
// One write of the system, which may take fewer bytes than given (a full
// disk); how many it took.
std::size_t writeOnce(const File& f, std::string_view data, const std::string& name);
// Everything from the file's position to its end.
std::string readAll(const File& f, const std::string& name);
void truncate(const File& f, std::uint64_t length, const std::string& name);
// Makes what was written durable before the call returns.
void sync(const File& f, const std::string& name);
// fsyncs carried out while the caller goes on, by a thread of their own.
// Where none can be had (Windows here, or no thread to be started) start()
// says so, and the caller syncs itself.
class SyncQueue {
  public:
    SyncQueue();
    ~SyncQueue();
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;
    // Starts an fsync of `f`, which must stay open until it is waited for
    // (or the queue is gone); 0 where none was started.
    std::uint64_t start(const File& f);
    // Waits for the fsync that start() numbered `ticket`; its failure raised
    // for `name`.
    void wait(std::uint64_t ticket, const std::string& name);
    // Closes `f` on the queue's thread, after the fsyncs before it: a close
    // that frees blocks may wait for the disk. At once where there is none.
    void closeLater(File f) noexcept;
    // Readies the `n` bytes of pages at `at` of a writable view for stores,
    // before any fsync waiting; the view must stay until settleReadying().
    // 0 where none was started.
    std::uint64_t readyForStores(void* at, std::size_t n);
    // True once the readying numbered `ticket` is done (it may have readied
    // nothing: the stores then fault as usual).
    bool readied(std::uint64_t ticket) const;
    // Returns once that readying is done or will never start.
    void settleReadying(std::uint64_t ticket) noexcept;

  private:
    bool running();  // the thread, started at the first need
    struct Ring;
    std::unique_ptr<Ring> ring_;
    bool unavailable_ = false;
};
// A second handle on the same open file (one lock, one position).
File duplicate(const File& f, const std::string& name);
// The file's position for reads and writes without an offset.
std::uint64_t position(const File& f, const std::string& name);

// What tells one state of a file from another: its size, the times of its
// last change of content and of status, and its identity on the device.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds
    std::uint64_t id = 0;
    std::uint64_t device = 0;
    bool regular = true;  // a regular file (not a directory, device or FIFO)
    bool operator==(const Stamp&) const = default;
};
Stamp stamp(const File& f, const std::string& name);

// Takes the disk blocks for `n` bytes at `offset` without changing the
// size, so that a later write there cannot fail half done for want of
// space; false where the file system cannot (the write then goes ahead).
bool reserve(const File& f, std::uint64_t offset, std::size_t n, const std::string& name);

// Copies `length` bytes of `from` at `fromOffset` to `to` at `toOffset`;
// fewer when `from` ends sooner.
void copyRange(const File& from, std::uint64_t fromOffset, const File& to, std::uint64_t toOffset,
               std::uint64_t length, const std::string& name);
// The size of a page of memory (a power of two), which a view's offset is a
// multiple of.
std::size_t pageSize();

// A window of a file mapped for reading and writing, shared with the file,
// at an offset that is a multiple of pageSize(); empty where the system
// gives none (Windows, where a view would grow the file to its end).
class WritableWindow {
  public:
    WritableWindow() = default;
    WritableWindow(const File& f, std::uint64_t offset, std::size_t length);
    WritableWindow(WritableWindow&& o) noexcept : data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    WritableWindow& operator=(WritableWindow&& o) noexcept {
        if (this != &o) {
            release();
            data_ = o.data_;
            size_ = o.size_;
            o.data_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    WritableWindow(const WritableWindow&) = delete;
    WritableWindow& operator=(const WritableWindow&) = delete;
    ~WritableWindow() { release(); }
    char* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    void release() noexcept;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A read-only view of the first `length` bytes of a file, shared with
// every writer; empty where the system gives none.
class Mapping {
  public:
    Mapping() = default;
    // `writable`: stores allowed, on a file open for writing.
    Mapping(const File& f, std::size_t length, bool writable = false);
    Mapping(Mapping&& o) noexcept;
    Mapping& operator=(Mapping&& o) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Copies, or compares with `bytes`, the `n` bytes at `at` of the view;
    // false when another process cut those pages from the file meanwhile
    // (the caller then reads the file itself).
    // A cut found this way takes the view with it (it is empty afterwards).
    bool copy(std::size_t at, void* to, std::size_t n);
    bool compare(std::size_t at, const void* bytes, std::size_t n, bool& equal);
    // Copies `n` bytes into the view at `at`, where every reader of the file
    // sees them at once; false when the view cannot take them (read-only,
    // or pages cut meanwhile: some bytes may have landed, and the caller
    // writes all of them again).
    bool store(std::size_t at, const void* from, std::size_t n);
    // Readies the pages of [at, at + n) for stores in one system call, where
    // the first store to each would otherwise fault on its own. The file's
    // bytes stay as they are; a hint that may do nothing: true when they
    // are ready.
    bool prepareStores(std::size_t at, std::size_t n);
    // The same on `queue`'s thread while the caller goes on; one at a time,
    // which the view waits for before it goes. False where none was started.
    bool prepareStoresLater(std::size_t at, std::size_t n, const std::shared_ptr<SyncQueue>& queue);
    // The bytes the last prepareStoresLater() not yet claimed asked for
    // (none: n is 0).
    struct Range {
        std::size_t at = 0;
        std::size_t n = 0;
    };
    Range preparingLater() const { return {laterAt_, laterTicket_ != 0 ? laterSize_ : 0}; }
    // True, and that request forgotten, once its pages are ready.
    bool claimLater();
    // Starts bringing [at, at + n) into the processor's cache for a read
    // soon; a hint that never faults, whatever the file holds.
    void prefetch(std::size_t at, std::size_t n) const;

  private:
    void release() noexcept;
    template <class Touch>
    bool guarded(Touch&& touch);
    bool writable_ = false;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    Native view_ = kNoHandle;  // the mapping object, where the system has one
    // A readying on another thread, which must be done before the pages go.
    std::shared_ptr<SyncQueue> later_;
    std::uint64_t laterTicket_ = 0;
    std::size_t laterAt_ = 0;
    std::size_t laterSize_ = 0;
};

// The stamp of the file or directory at `path` (a link is followed);
// nullopt when there is none.
std::optional<Stamp> stampOf(const std::filesystem::path& path);
// True when `path` is a directory itself (a link to one is not).
bool isDirectory(const std::filesystem::path& path);
// True when there is an entry at `path`, of whatever kind (a dangling link too).
bool entryExists(const std::filesystem::path& path);
// Gives a file written to replace `replaced` the read and write bits of the
// entry there (never set-id, sticky or execute bits, never a link's
// target's), else 0666 less the umask. Nothing to do on Windows.
void keepPermissions(const File& made, const std::filesystem::path& replaced,
                     const std::string& name);
// True when the entry at `path` is a regular file of the process's own, with
// one name, no bits beyond read and write, and exactly the bytes `content`:
// a replacement would leave it as it is. False on any doubt, and on Windows.
bool holdsExactly(const std::filesystem::path& path, std::string_view content);

// Marks the run's own writes while it lives, so that a watch does not take
// a quick run of them for another process writing without pause.
class OwnWrite {
  public:
    OwnWrite();
    ~OwnWrite();
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;
};

// Counts the changes in a directory (a file in it written, cut, created,
// removed, renamed, or its status changed, by any process, this one
// included) without a system call each (dnotify on Linux). A file written
// through another process's mapping is not counted.
class DirWatch {
  public:
    explicit DirWatch(const std::filesystem::path& dir);
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;
    // False where the system gives no such watch: then look every time.
    bool watching() const { return handle_ != kNoHandle; }
    // Moves on with every change; equal values: nothing happened between.
    // Read in place while the watch signals (every record read asks).
    std::uint64_t events() const {
        if (count_ == nullptr) return 0;
        if (storm_->load(std::memory_order_relaxed) != 0) return unsignalledEvents();
        return (static_cast<std::uint64_t>(all_->load(std::memory_order_relaxed)) << 32) |
               count_->load(std::memory_order_relaxed);
    }
    // True when a change of `file` is sure to be counted here: a regular
    // file of this directory with no other name.
    bool covers(const std::filesystem::path& file) const;

  private:
    std::uint64_t unsignalledEvents() const;
    Native handle_ = kNoHandle;
    // The counts the signal handler moves on, and whether it has stopped.
    const std::atomic<std::uint32_t>* count_ = nullptr;
    const std::atomic<std::uint32_t>* all_ = nullptr;
    const std::atomic<std::int64_t>* storm_ = nullptr;
};

// Every entry of `dir` but "." and "..", directories included.
std::vector<std::string> listEntries(const std::filesystem::path& dir);

// The names of the entries of `dir` that are not directories, in the
// directory's own order; `f` returns false to stop early.
void forEachFile(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& f);
// The entries of `dir` whose names equal `name` without regard to the case
// of the letters a to z (several only where the file system tells case apart).
std::vector<std::string> namesLike(const std::filesystem::path& dir, std::string_view name);
// True when `path` is a regular file itself (a symlink is not).
bool isRegularFile(const std::filesystem::path& path);
// Deletes a file; false when it was already gone.
bool removeFile(const std::filesystem::path& path, const std::string& name);

// Renames `from` to `to`, replacing a file there (MoveFileEx with
// replace-existing on Windows).
void rename(const std::filesystem::path& from, const std::filesystem::path& to,
            const std::string& name);
// Renames `from` to `to` unless something is there already: false then.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::string& name);
// A second name for a file; false where the file system has none.
bool hardLink(const std::filesystem::path& from, const std::filesystem::path& to);
// A second descriptor of the file `name` of `dir`, for reading and writing,
// whose writes no watch of `dir` is told of: it is opened through a name in
// a private directory `dir`/`prefix`XXXXXX, and that name and directory are
// gone again before it returns. Invalid where that cannot be done (and on
// Windows), or when `name` no longer leads to the file `same` is open on.
File openUnwatched(const std::filesystem::path& dir, const std::string& name,
                   const std::string& prefix, const File& same);
// Removes the private directory that openUnwatched() makes, where a run
// cut off left it: empty, or holding the one name "f" of a regular file.
// False, and nothing removed, for anything else.
bool removePrivateDirectory(const std::filesystem::path& dir);
// Makes the names of a directory's entries durable (renames, creations).
void syncDirectory(const std::filesystem::path& dir);
// The directory, open for a SyncQueue to make its entries durable; an
// invalid File where it cannot be opened (or synced) so.
File openForDirectorySync(const std::filesystem::path& dir);
// A new file `prefix` plus six letters or digits in `dir`, open for writing
// and reading, which nobody else can have opened; its name goes to `made`.
File createTemporary(const std::filesystem::path& dir, const std::string& prefix, std::string& made,
                     const std::string& name);
// A new file in `dir` that has no name yet, open for writing and reading;
// invalid where the system gives no such file (then use createTemporary).
// Its fsync makes no name durable, which a file made with one must wait for.
File createUnnamed(const std::filesystem::path& dir);
// Gives the file that createUnnamed() made the name `prefix` plus six letters
// or digits in `dir` (never an existing one); the name goes to `made`.
void nameUnnamed(const File& f, const std::filesystem::path& dir, const std::string& prefix,
                 std::string& made, const std::string& name);
// The same as createTemporary, for scratch: the file has no name once this
// returns (where the system allows; on Windows it goes when closed).
File createScratch(const std::filesystem::path& dir, const std::string& prefix,
                   const std::string& name);
// A new empty directory `prefix` plus six letters or digits in `parent`,
// only its owner's until it is given other permissions.
std::filesystem::path makeTemporaryDirectory(const std::filesystem::path& parent,
                                             const std::string& prefix);
bool isExecutable(const std::filesystem::path& path);
// Root on POSIX; nobody on Windows, where a new game is its maker's.
bool isSuperUser();
// The running program's own file.
std::filesystem::path selfPath();

// How a program run by runProgram ended.
struct Ended {
    bool started = false;  // false: it could not be started (`why` says why)
    int exitCode = 0;      // when it exited
    int signal = 0;        // the signal that ended it (POSIX), or 0
    std::string why;
};
// Runs `program` with `args` in `cwd`, its standard input empty and its
// output and diagnostics written to the two files (created or emptied),
// and waits for it. A request to end caught meanwhile (SIGINT, SIGTERM,
// SIGHUP) is passed on to it, and it runs in a process group of its own.
Ended runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::filesystem::path& out,
                 const std::filesystem::path& err);

// Rewrites `dir`/`name` whole: `content` goes to a temporary file beside it
// (`.NAME.XXXXXX`, six letters or digits), is made durable, and replaces the
// old file in one rename, which is made durable in turn. The new file keeps
// the old one's permissions. On failure the old file is left as it was and
// the temporary file is removed.
void replace(const std::filesystem::path& dir, const std::string& name, std::string_view content);

// Descriptor numbers of the standard streams, for the C library's FILE*.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// Gives a closed standard stream the null device, before anything is
// opened, so that no file the run opens takes its place.
void ensureStandardStreams();
// A write to a closed pipe fails instead of ending the process.
void ignoreBrokenPipe();
// Memory the run frees stays with the process for its next allocations,
// whose pages are then in place: a night's tables are freed and taken
// again phase after phase.
void keepFreedMemory();
// `stream` is written by one thread only: its calls skip the C library's
// lock, which every call takes once the process has a second thread (the
// night writes tens of thousands of lines, two calls each).
void useFromOneThread(std::FILE* stream);
bool isTerminal(int stream);
// True when `stream` is a file on a disk: no terminal, pipe, socket or device.
bool isDiskFile(int stream);
// Turns on the terminal's colour, cursor and clear sequences for `stream`;
// false when it has none (Windows consoles before Windows 10).
bool enableTerminalSequences(int stream);
// True unless the process runs in the background of the terminal that
// `stream` is (touching it then would stop the process).
bool inForeground(int stream);
// The rows and columns of the console or terminal that `stream` is.
std::optional<std::pair<int, int>> terminalSize(int stream);
// The device and inode of a stream's file, where the system has them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(int stream);

// True when the bytes a terminal delivered in one go hold an Escape pressed
// on its own. A terminal sends Alt+key and the cursor keys as ESC followed
// by more bytes in the same burst, so only an ESC that ends the burst, or
// that is followed by another ESC, is the bare key.
bool plainEscapeIn(std::string_view burst);

// Watches the console keyboard for a bare Escape: scan code 1 with no Shift,
// Ctrl or Alt held (a terminal cannot tell Shift apart; see plainEscapeIn).
// Only when `stream` is a console; puts it in a mode that delivers keys at
// once and restores it on destruction (also at exit).
class EscapeWatch {
  public:
    explicit EscapeWatch(int stream = kStdin);
    ~EscapeWatch();
    EscapeWatch(const EscapeWatch&) = delete;
    EscapeWatch& operator=(const EscapeWatch&) = delete;
    bool watching() const { return watching_; }
    // Reads the keys pressed since the last call without waiting; true once
    // a bare Escape was among them.
    bool escapePressed();

  private:
    int stream_;
    bool watching_ = false;
    bool escape_ = false;
};

// Catches the requests to end: SIGINT, SIGTERM and SIGHUP, or the console's
// Ctrl-C, Ctrl-Break, close, logoff and shutdown events.
void catchStopRequests();
// Not 0 once a request was caught (the signal's number on POSIX); a check
// can read it in place, without a call.
const std::atomic<int>& stopRequestFlag();
inline int stopRequest() {
    return stopRequestFlag().load(std::memory_order_relaxed);
}

// Started by root in a directory that belongs to another account, the
// process becomes that account (its groups, then its group, then the user,
// real, effective and saved alike, so that root cannot come back). `ok`
// with no message: it stays itself (not root, or a directory of root's;
// always on Windows); `ok` with the line to print: it changed; not `ok`: it
// must end without touching a file, and the message says why.
struct IdentityChange {
    bool ok = true;
    std::string message;  // one line for stderr, without its line end
};
IdentityChange becomeOwnerOf(const char* dir);

// The local time now, in the system's time zone.
std::tm localNow();
void sleepSeconds(int seconds);
std::uint64_t processId();

}  // namespace rollday::platform
