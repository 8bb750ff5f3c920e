// The platform layer on POSIX systems (Linux, and the Raspberry Pi's arm64).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <stdio_ext.h>
#endif
#include <pwd.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#if defined(__linux__)
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "run/error.hpp"
#include "run/names.hpp"
#include "run/platform/platform.hpp"

namespace rollday::platform {

namespace {

int fdOf(const File& f) {
    return static_cast<int>(f.native());
}

int openRaw(const std::filesystem::path& path, int flags, unsigned mode = 0666) {
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO or a device from blocking the open for ever.
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Takes the advisory lock without waiting; false when another open holds
// a lock that excludes this one.
bool lockNow(int fd, int lockOp, const std::string& name) {
    int r;
    do {
        r = ::flock(fd, lockOp | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    throwErrno(errno, name);
}

// Anything but a regular file is refused; then the descriptor blocks again.
File regular(int fd, bool readable, bool append, const std::string& name) {
    if (fd < 0) {
        if (errno == EEXIST) throw FileError(err::kPathAccess, name);
        throwErrno(errno, name);
    }
    File owned(fd, readable, append);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, name);
    if (!S_ISREG(st.st_mode)) throw FileError(err::kPathAccess, name);
    // Of the status flags F_SETFL changes, the opens here set only O_APPEND
    // and O_NONBLOCK: set outright, without the second, they need no read.
    if (::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) throwErrno(errno, name);
    return owned;
}

// Lock-free, so the handler may store into it.
std::atomic<int> gStop{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopRequest(int sig) {
    gStop = sig;
}

// Restored from an atexit handler too, so a run that ends by exit() leaves
// the terminal as it found it.
termios gSavedTermios{};
int gSavedStream = -1;

// With SIGTTOU blocked, a run that was put in the background after it
// started still restores the settings instead of being stopped by them.
void restoreTerminal() {
    if (gSavedStream >= 0) {
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetattr(gSavedStream, TCSANOW, &gSavedTermios);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        gSavedStream = -1;
    }
}

}  // namespace

void File::close() noexcept {
    if (h_ != kNoHandle) ::close(static_cast<int>(h_));
    h_ = kNoHandle;
}

namespace {

// The file a link leads to is an entry of the game directory itself.
bool leadsIntoRoot(const std::filesystem::path& link, const struct stat& target,
                   const struct stat& root) {
    char* real = ::realpath(link.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::filesystem::path resolved(real);
    std::free(real);
    struct stat parent {};
    struct stat at {};
    return ::stat(resolved.parent_path().c_str(), &parent) == 0 && parent.st_dev == root.st_dev &&
           parent.st_ino == root.st_ino && ::stat(resolved.c_str(), &at) == 0 &&
           at.st_dev == target.st_dev && at.st_ino == target.st_ino;
}

// Opens without following a link; a link is followed only as Open::linkRoot
// allows. -1 with errno when the open fails.
int openFollowingRule(const std::filesystem::path& path, int flags, unsigned mode,
                      const std::filesystem::path* linkRoot, const std::string& name) {
    int fd = openRaw(path, flags | O_NOFOLLOW, mode);
    if (fd >= 0 || linkRoot == nullptr || (errno != ELOOP && errno != EMLINK)) return fd;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        throw FileError(err::kPathAccess, name);
    fd = openRaw(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) throw FileError(err::kPathAccess, name);
        return fd;
    }
    File owned(fd);
    struct stat target {};
    struct stat root {};
    if (::fstat(fd, &target) != 0 || ::stat(linkRoot->c_str(), &root) != 0) throwErrno(errno, name);
    const bool ownersLink = link.st_uid == root.st_uid && target.st_uid == root.st_uid;
    if (!ownersLink && !leadsIntoRoot(path, target, root)) throw FileError(err::kPathAccess, name);
    return static_cast<int>(owned.release());
}

}  // namespace

bool sharesAreAdvisory() {
    return true;
}

File open(const std::filesystem::path& path, const Open& how, const std::string& name) {
    int flags = 0;
    if (how.create) flags |= O_CREAT;
    if (how.append) flags |= O_APPEND;
    if (how.truncate) flags |= O_TRUNC;
    if (how.createNew) flags |= O_CREAT | O_EXCL;
    auto raw = [&](int f) {
        return how.noFollow ? openFollowingRule(path, f, how.mode, how.linkRoot, name)
                            : openRaw(path, f, how.mode);
    };
    int fd;
    bool readable = how.read;
    if (how.write && (how.read || how.readIfAllowed)) {
        fd = raw(flags | O_RDWR);
        if (fd < 0 && errno == EACCES && how.readIfAllowed && !how.read) {
            fd = raw(flags | O_WRONLY);
            readable = false;
        } else {
            readable = true;
        }
    } else {
        fd = raw(flags | (how.write ? O_WRONLY : O_RDONLY));
    }
    File f = regular(fd, readable, how.append, name);
    if (!how.lock) return f;
    const int lockOp = how.share == Share::Exclusive ? LOCK_EX : LOCK_SH;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(how.waitMilliseconds);
    while (!lockNow(fd, lockOp, name)) {
        if (how.waitMilliseconds <= 0 || std::chrono::steady_clock::now() >= until)
            throw FileError(err::kPermissionDenied, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f;
}

void releaseShare(const File& f) noexcept {
    ::flock(fdOf(f), LOCK_UN);
}

void takeShareAgain(const File& f, int waitMilliseconds, const std::string& name) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (!lockNow(fdOf(f), LOCK_SH, name)) {
        if (std::chrono::steady_clock::now() >= until)
            throw FileError(err::kPermissionDenied, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<File> tryLock(const std::filesystem::path& path, const std::string& name,
                            const std::filesystem::path* linkRoot) {
    const int flags = O_RDWR | O_CREAT;
    const int fd = linkRoot != nullptr ? openFollowingRule(path, flags, 0666, linkRoot, name)
                                       : openRaw(path, flags);
    File f = regular(fd, true, false, name);
    if (!lockNow(fdOf(f), LOCK_EX, name)) return std::nullopt;
    return f;
}

std::uint64_t size(const File& f, const std::string& name) {
    struct stat st {};
    if (::fstat(fdOf(f), &st) != 0) throwErrno(errno, name);
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t readAt(const File& f, void* buf, std::size_t n, std::uint64_t offset,
                   const std::string& name) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fdOf(f), p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void writeAt(const File& f, const void* buf, std::size_t n, std::uint64_t offset,
             const std::string& name) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fdOf(f), p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) throw FileError(err::kDiskFull, name);
        done += static_cast<std::size_t>(r);
    }
}

void write(const File& f, std::string_view data, const std::string& name, std::size_t& done) {
    done = 0;
    while (done < data.size()) {
        ssize_t r = ::write(fdOf(f), data.data() + done, data.size() - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) throw FileError(err::kDiskFull, name);
        done += static_cast<std::size_t>(r);
    }
}

std::size_t writeOnce(const File& f, std::string_view data, const std::string& name) {
    ssize_t r;
    do {
        r = ::write(fdOf(f), data.data(), data.size());
    } while (r < 0 && errno == EINTR);
    if (r < 0) throwErrno(errno, name);
    return static_cast<std::size_t>(r);
}

void write(const File& f, std::string_view data, const std::string& name) {
    std::size_t done = 0;
    write(f, data, name, done);
}

std::string readAll(const File& f, const std::string& name) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fdOf(f), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name);
        }
        if (r == 0) return data;
        data.append(buf, static_cast<std::size_t>(r));
    }
}

void truncate(const File& f, std::uint64_t length, const std::string& name) {
    if (::ftruncate(fdOf(f), static_cast<off_t>(length)) != 0) throwErrno(errno, name);
}

void sync(const File& f, const std::string& name) {
    if (::fsync(fdOf(f)) != 0) throwErrno(errno, name);
}

// One thread beside the run's that does nothing but these fsyncs, one at a
// time in the order they come. It is made with every signal blocked, so the
// run's handlers, and its count of the directory watch's signals, stay with
// the thread that set them up. (Linux's io_uring would spare the thread, but
// the kernel's own worker made a process's exit wait up to 10 ms for it.)
struct SyncQueue::Ring {
    struct Job {
        std::uint64_t ticket;  // 0: a close
        int fd;                // -1: a readying of pages for stores
        void* at;
        std::size_t n;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Job> queue;
    std::vector<std::pair<std::uint64_t, int>> finished;  // ticket, errno (0: synced)
    // Readyings go before the fsyncs, which no one waits for until later,
    // and are numbered apart: every one up to `readied` is done.
    std::deque<Job> readying;
    std::atomic<std::uint64_t> readied{0};
    std::uint64_t nextReady = 1;
    bool quit = false;
    std::uint64_t next = 1;
    std::thread thread;

    ~Ring() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();  // none where it could not be started
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return quit || !queue.empty() || !readying.empty(); });
            if (!readying.empty()) {
                const Job job = readying.front();
                readying.pop_front();
                lock.unlock();
#ifdef MADV_POPULATE_WRITE
                // A failure leaves the pages to fault at their stores.
                ::madvise(job.at, job.n, MADV_POPULATE_WRITE);
#endif
                lock.lock();
                readied.store(job.ticket, std::memory_order_release);
                done.notify_all();
                continue;
            }
            if (queue.empty()) return;
            const Job job = queue.front();
            queue.pop_front();
            lock.unlock();
            if (job.ticket == 0) {
                ::close(job.fd);
                lock.lock();
                continue;
            }
            const int e = ::fsync(job.fd) == 0 ? 0 : errno;
            lock.lock();
            finished.emplace_back(job.ticket, e);
            done.notify_all();
        }
    }
};

SyncQueue::SyncQueue() = default;
SyncQueue::~SyncQueue() = default;

std::uint64_t SyncQueue::start(const File& f) {
    if (!running()) return 0;
    std::uint64_t ticket;
    {
        std::lock_guard lock(ring_->mutex);
        ticket = ring_->next++;
        ring_->queue.push_back({ticket, fdOf(f), nullptr, 0});
    }
    ring_->wake.notify_one();
    return ticket;
}

std::uint64_t SyncQueue::readyForStores(void* at, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    if (!running()) return 0;
    std::uint64_t ticket;
    {
        std::lock_guard lock(ring_->mutex);
        ticket = ring_->nextReady++;
        ring_->readying.push_back({ticket, -1, at, n});
    }
    ring_->wake.notify_one();
    return ticket;
#else
    (void)at;
    (void)n;
    return 0;
#endif
}

bool SyncQueue::readied(std::uint64_t ticket) const {
    return !ring_ || ring_->readied.load(std::memory_order_acquire) >= ticket;
}

void SyncQueue::settleReadying(std::uint64_t ticket) noexcept {
    if (!ring_) return;
    std::unique_lock lock(ring_->mutex);
    auto& r = ring_->readying;
    const auto it =
        std::find_if(r.begin(), r.end(), [&](const auto& j) { return j.ticket == ticket; });
    if (it != r.end()) {  // not started: it never will be
        r.erase(it);
        return;
    }
    ring_->done.wait(lock, [&] { return ring_->readied.load() >= ticket; });
}

void SyncQueue::closeLater(File f) noexcept {
    try {
        if (!running()) return;  // f closes here
        {
            std::lock_guard lock(ring_->mutex);
            ring_->queue.push_back({0, fdOf(f), nullptr, 0});
        }
        f.release();
        ring_->wake.notify_one();
    } catch (...) {  // no memory for the entry: f closes here
    }
}

bool SyncQueue::running() {
    if (unavailable_) return false;
    if (!ring_) {
        auto r = std::make_unique<Ring>();
        sigset_t all, before;
        ::sigfillset(&all);
        if (::pthread_sigmask(SIG_SETMASK, &all, &before) != 0) {
            unavailable_ = true;
            return false;
        }
        try {
            r->thread = std::thread([ring = r.get()] { ring->work(); });
        } catch (const std::system_error&) {
            unavailable_ = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (unavailable_) return false;
        ring_ = std::move(r);
    }
    return true;
}

void SyncQueue::wait(std::uint64_t ticket, const std::string& name) {
    std::unique_lock lock(ring_->mutex);
    for (;;) {
        auto& f = ring_->finished;
        const auto it =
            std::find_if(f.begin(), f.end(), [&](const auto& d) { return d.first == ticket; });
        if (it != f.end()) {
            const int e = it->second;
            f.erase(it);
            if (e != 0) throwErrno(e, name);
            return;
        }
        ring_->done.wait(lock);
    }
}

File duplicate(const File& f, const std::string& name) {
    const int fd = ::fcntl(fdOf(f), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throwErrno(errno, name);
    return File(fd, f.readable(), f.appends());
}

std::uint64_t position(const File& f, const std::string& name) {
    const off_t at = ::lseek(fdOf(f), 0, SEEK_CUR);
    if (at < 0) throwErrno(errno, name);
    return static_cast<std::uint64_t>(at);
}

namespace {

Stamp stampFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_dev),
            S_ISREG(st.st_mode)};
}

}  // namespace

Stamp stamp(const File& f, const std::string& name) {
    struct stat st {};
    if (::fstat(fdOf(f), &st) != 0) throwErrno(errno, name);
    return stampFrom(st);
}

std::optional<Stamp> stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampFrom(st);
}

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void keepPermissions(const File& made, const std::filesystem::path& replaced,
                     const std::string& name) {
    struct stat st {};
    mode_t mode;
    if (::lstat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0666;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fdOf(made), mode) != 0) throwErrno(errno, name);
}

bool holdsExactly(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    File owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_mode & 07111) != 0 || st.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(st.st_size) != content.size())
        return false;
    // A byte more than the content: a file grown since the look is not it.
    std::string held(content.size() + 1, '\0');
    try {
        held.resize(readAt(owned, held.data(), held.size(), 0, path.string()));
    } catch (const FileError&) {
        return false;
    }
    return held == content;
}

std::vector<std::string> listEntries(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) throwErrno(errno, dir.string());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

#if defined(__linux__)
namespace {

// A watch asks the kernel for a signal whenever something in its directory
// is written, cut, created, removed, renamed or changes status (dnotify: the
// kernel sends it inside the other process's system call, before that
// returns, and delivers it before this process runs another instruction of
// its own), so a watch with nothing new tells so without a system call. The
// real-time signal names the directory handle it came for; should their
// queue overflow, the kernel sends SIGIO, which stands for every watch.
// (inotify would name the file, but closing one waits for the kernel's
// grace period, some 20 ms, on every night.)
constexpr int kWatchSlots = 1024;
constexpr int kNotify = DN_MODIFY | DN_CREATE | DN_DELETE | DN_RENAME | DN_ATTRIB | DN_MULTISHOT;
std::atomic<std::uint32_t> gEventsOf[kWatchSlots];
std::atomic<std::uint32_t> gEventsOfAll{0};
// Another process writing without pause would keep this one handling
// signals and nothing else: past kStormSignals of them in kStormNanos (the
// run's own writes aside), a watch stops signalling, says "changed" at
// every look, and signals again a while later.
constexpr std::uint32_t kStormSignals = 256;
constexpr std::int64_t kStormNanos = 20'000'000;
constexpr std::int64_t kStormRest = 50'000'000;
std::atomic<std::uint32_t> gForeignOf[kWatchSlots];
std::atomic<std::int64_t> gBurstFrom[kWatchSlots];
std::atomic<std::int64_t> gStormSince[kWatchSlots];  // 0: signalling
std::atomic<std::uint32_t> gStormLooks[kWatchSlots];
volatile std::sig_atomic_t gOwnWrite = 0;

std::int64_t monotonicNanos() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void onWatchSignal(int sig, siginfo_t* info, void*) {
    if (sig == SIGIO || info == nullptr || info->si_fd < 0 || info->si_fd >= kWatchSlots) {
        gEventsOfAll.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int fd = info->si_fd;
    gEventsOf[fd].fetch_add(1, std::memory_order_relaxed);
    if (gOwnWrite != 0) return;
    if ((gForeignOf[fd].fetch_add(1, std::memory_order_relaxed) + 1) % kStormSignals != 0) return;
    const std::int64_t now = monotonicNanos();
    if (now - gBurstFrom[fd].exchange(now, std::memory_order_relaxed) < kStormNanos) {
        ::fcntl(fd, F_NOTIFY, 0);
        gStormSince[fd].store(now, std::memory_order_relaxed);
    }
}

int watchSignal() {
    static const int sig = [] {
        struct sigaction sa {};
        sa.sa_sigaction = onWatchSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        const int rt = SIGRTMIN;
        if (::sigaction(rt, &sa, nullptr) != 0 || ::sigaction(SIGIO, &sa, nullptr) != 0) return 0;
        return rt;
    }();
    return sig;
}

std::uint64_t eventsOf(int fd) {
    if (gStormSince[fd].load(std::memory_order_relaxed) != 0) {
        // Unsignalled: every look may have news. Now and then, signal again.
        const std::uint32_t looks = gStormLooks[fd].fetch_add(1, std::memory_order_relaxed);
        if (looks % 64 == 0 &&
            monotonicNanos() - gStormSince[fd].load(std::memory_order_relaxed) >= kStormRest) {
            gBurstFrom[fd].store(monotonicNanos(), std::memory_order_relaxed);
            gStormSince[fd].store(0, std::memory_order_relaxed);
            ::fcntl(fd, F_NOTIFY, kNotify);
        }
        gEventsOf[fd].fetch_add(1, std::memory_order_relaxed);
    }
    return (static_cast<std::uint64_t>(gEventsOfAll.load(std::memory_order_relaxed)) << 32) |
           gEventsOf[fd].load(std::memory_order_relaxed);
}

// A handle on `dir` that signals every change in it; -1 when there is none.
int watchDirectory(const std::filesystem::path& dir) {
    const int sig = watchSignal();
    if (sig == 0) return -1;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fd >= kWatchSlots || ::fcntl(fd, F_SETSIG, sig) != 0) {
        ::close(fd);
        return -1;
    }
    gStormSince[fd].store(0);
    gBurstFrom[fd].store(monotonicNanos());
    if (::fcntl(fd, F_NOTIFY, kNotify) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A change to a file is told in the directory it was reached through, so
// only a file that the directory alone names, by its one link, can be
// trusted to the directory's watch.
bool onlyHere(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

}  // namespace

OwnWrite::OwnWrite() {
    gOwnWrite = 1;
}
OwnWrite::~OwnWrite() {
    gOwnWrite = 0;
}

DirWatch::DirWatch(const std::filesystem::path& dir) {
    const int fd = watchDirectory(dir);
    if (fd < 0) return;
    handle_ = fd;
    count_ = &gEventsOf[fd];
    all_ = &gEventsOfAll;
    storm_ = &gStormSince[fd];
}

DirWatch::~DirWatch() {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::uint64_t DirWatch::unsignalledEvents() const {
    return eventsOf(static_cast<int>(handle_));
}

bool DirWatch::covers(const std::filesystem::path& file) const {
    return handle_ != kNoHandle && onlyHere(file);
}
#else
OwnWrite::OwnWrite() = default;
OwnWrite::~OwnWrite() = default;
DirWatch::DirWatch(const std::filesystem::path&) {}
DirWatch::~DirWatch() = default;
std::uint64_t DirWatch::unsignalledEvents() const {
    return 0;
}
bool DirWatch::covers(const std::filesystem::path&) const {
    return false;
}
#endif

bool reserve(const File& f, std::uint64_t offset, std::size_t n, const std::string& name) {
#ifdef __linux__
    int r;
    do {
        r = ::fallocate(fdOf(f), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(n));
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    throwErrno(errno, name);
#else
    (void)f, (void)offset, (void)n, (void)name;
    return false;
#endif
}

void copyRange(const File& from, std::uint64_t fromOffset, const File& to, std::uint64_t toOffset,
               std::uint64_t length, const std::string& name) {
    auto in = static_cast<off_t>(fromOffset);
    auto out = static_cast<off_t>(toOffset);
    std::uint64_t left = length;
#if defined(__linux__)
    while (left > 0) {
        const ssize_t r = ::copy_file_range(fdOf(from), &in, fdOf(to), &out, left, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EBADF)
                throwErrno(errno, name);
            break;  // the kernel cannot here: by hand
        }
        if (r == 0) return;  // the source is shorter than asked
        left -= static_cast<std::uint64_t>(r);
    }
#endif
    std::vector<char> buf(std::min<std::uint64_t>(left, 1u << 16));
    while (left > 0) {
        const std::size_t want = std::min<std::uint64_t>(left, buf.size());
        const std::size_t got =
            readAt(from, buf.data(), want, static_cast<std::uint64_t>(in), name);
        if (got == 0) return;
        writeAt(to, buf.data(), got, static_cast<std::uint64_t>(out), name);
        in += static_cast<off_t>(got);
        out += static_cast<off_t>(got);
        left -= got;
    }
}

std::size_t pageSize() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

WritableWindow::WritableWindow(const File& f, std::uint64_t offset, std::size_t length) {
    void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fdOf(f),
                     static_cast<off_t>(offset));
    if (m == MAP_FAILED) return;
    data_ = static_cast<char*>(m);
    size_ = length;
}

void WritableWindow::release() noexcept {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

namespace {

// A mapped page that another process cut from the file raises SIGBUS when
// touched. The handler puts a page of zeros in its place, so that the copy
// in progress runs to its end; the copy then counts for nothing, the view
// goes (it holds such pages now), and the caller reads the file itself.
// No jump buffer to set for every record: a copy costs what memcpy costs.
thread_local const std::uint8_t* tGuardFrom = nullptr;
thread_local const std::uint8_t* tGuardTo = nullptr;
thread_local volatile std::sig_atomic_t tCut = 0;
struct sigaction gOtherBus {};
std::uintptr_t gBusPage = 4096;  // set with the handler, which may call nothing unsafe

void onBus(int sig, siginfo_t* info, void* context) {
    const auto* at = static_cast<const std::uint8_t*>(info != nullptr ? info->si_addr : nullptr);
    if (tGuardFrom != nullptr && at >= tGuardFrom && at < tGuardTo) {
        const std::uintptr_t page = gBusPage;
        void* base = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
        if (::mmap(base, page, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0) != MAP_FAILED) {
            tCut = 1;
            return;
        }
    }
    if ((gOtherBus.sa_flags & SA_SIGINFO) != 0 && gOtherBus.sa_sigaction != nullptr) {
        gOtherBus.sa_sigaction(sig, info, context);
    } else if (gOtherBus.sa_handler != SIG_IGN && gOtherBus.sa_handler != SIG_DFL &&
               gOtherBus.sa_handler != nullptr) {
        gOtherBus.sa_handler(sig);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
    }
}

bool busGuardInstalled() {
    static const bool installed = [] {
        gBusPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction sa {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, &gOtherBus) == 0;
    }();
    return installed;
}

}  // namespace

// Runs `touch` on the view's pages; false, and the view gone, when one of
// them was cut from the file.
template <class Touch>
bool Mapping::guarded(Touch&& touch) {
    tGuardFrom = data_;
    tGuardTo = data_ + size_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    touch();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuardFrom = nullptr;
    tGuardTo = nullptr;
    if (tCut == 0) return true;
    tCut = 0;
    release();
    return false;
}

bool Mapping::copy(std::size_t at, void* to, std::size_t n) {
    if (data_ == nullptr || at + n > size_) return false;
    return guarded([&] { std::memcpy(to, data_ + at, n); });
}

bool Mapping::compare(std::size_t at, const void* bytes, std::size_t n, bool& equal) {
    if (data_ == nullptr || at + n > size_) return false;
    return guarded([&] { equal = std::memcmp(data_ + at, bytes, n) == 0; });
}

bool Mapping::store(std::size_t at, const void* from, std::size_t n) {
    if (!writable_ || data_ == nullptr || at + n > size_) return false;
    return guarded([&] { std::memcpy(const_cast<std::uint8_t*>(data_) + at, from, n); });
}

bool Mapping::prepareStores(std::size_t at, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    if (!writable_ || data_ == nullptr || at >= size_) return false;
    const std::size_t from = at / pageSize() * pageSize();
    const std::size_t to = std::min(size_, at + n);
    // Pages past the file's end (cut meanwhile, say) fail it with EFAULT,
    // never a signal; an older kernel, with EINVAL.
    return ::madvise(const_cast<std::uint8_t*>(data_) + from, to - from, MADV_POPULATE_WRITE) == 0;
#else
    (void)at;
    (void)n;
    return false;
#endif
}

void Mapping::prefetch(std::size_t at, std::size_t n) const {
    if (data_ == nullptr || at >= size_) return;
    constexpr std::size_t kLine = 64;
    const std::size_t end = std::min(size_, at + n);
    for (std::size_t p = at / kLine * kLine; p < end; p += kLine) __builtin_prefetch(data_ + p);
}

// Without the guard against cut pages there is no view.
Mapping::Mapping(const File& f, std::size_t length, bool writable) {
    if (length == 0 || !busGuardInstalled()) return;
    void* m = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                     fdOf(f), 0);
    if (m == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(m);
    size_ = length;
    writable_ = writable;
}

Mapping::Mapping(Mapping&& o) noexcept
    : writable_(o.writable_),
      data_(o.data_),
      size_(o.size_),
      view_(o.view_),
      later_(std::move(o.later_)),
      laterTicket_(o.laterTicket_),
      laterAt_(o.laterAt_),
      laterSize_(o.laterSize_) {
    o.data_ = nullptr;
    o.size_ = 0;
    o.laterTicket_ = 0;
}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
    if (this != &o) {
        release();
        writable_ = o.writable_;
        data_ = o.data_;
        size_ = o.size_;
        later_ = std::move(o.later_);
        laterTicket_ = o.laterTicket_;
        laterAt_ = o.laterAt_;
        laterSize_ = o.laterSize_;
        o.data_ = nullptr;
        o.size_ = 0;
        o.laterTicket_ = 0;
    }
    return *this;
}

Mapping::~Mapping() {
    release();
}

void Mapping::release() noexcept {
    // The thread may be readying these pages: they go once it is done (or
    // will never start), so that it never touches an address another
    // mapping took meanwhile.
    if (laterTicket_ != 0) later_->settleReadying(laterTicket_);
    laterTicket_ = 0;
    later_.reset();
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool Mapping::prepareStoresLater(std::size_t at, std::size_t n,
                                 const std::shared_ptr<SyncQueue>& queue) {
    if (!writable_ || data_ == nullptr || at >= size_ || laterTicket_ != 0 || !queue) return false;
    const std::size_t from = at / pageSize() * pageSize();
    const std::size_t to = std::min(size_, at + n);
    const std::uint64_t ticket =
        queue->readyForStores(const_cast<std::uint8_t*>(data_) + from, to - from);
    if (ticket == 0) return false;
    later_ = queue;
    laterTicket_ = ticket;
    laterAt_ = at;
    laterSize_ = n;
    return true;
}

bool Mapping::claimLater() {
    if (laterTicket_ == 0 || !later_->readied(laterTicket_)) return false;
    laterTicket_ = 0;
    later_.reset();
    return true;
}

void forEachFile(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& f) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) throwErrno(errno, dir.string());
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (e->d_type == DT_DIR) continue;
        if (!f(n)) break;
    }
    ::closedir(d);
}

std::vector<std::string> namesLike(const std::filesystem::path& dir, std::string_view name) {
    std::vector<std::string> found;
    forEachFile(dir, [&](std::string_view n) {
        if (sameName(n, name)) found.emplace_back(n);
        return true;
    });
    return found;
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool removeFile(const std::filesystem::path& path, const std::string& name) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throwErrno(errno, name);
}

void rename(const std::filesystem::path& from, const std::filesystem::path& to,
            const std::string& name) {
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(errno, name);
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::string& name) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throwErrno(errno, name);
#endif
    // Without renameat2: a link that fails on an existing name, then the
    // old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throwErrno(errno, name);
    }
    ::unlink(from.c_str());
    return true;
}

bool hardLink(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0;
}

// The kernel tells a directory's watchers of a write through the name the
// file was opened by; a name in another directory, gone at once, tells
// nobody. The file keeps its one name all but a moment.
File openUnwatched(const std::filesystem::path& dir, const std::string& name,
                   const std::string& prefix, const File& same) {
    struct stat want {};
    if (::fstat(fdOf(same), &want) != 0 || !S_ISREG(want.st_mode)) return File();
    std::string own = (dir / (prefix + "XXXXXX")).string();
    if (::mkdtemp(own.data()) == nullptr) return File();
    const std::string through = own + "/f";
    File out;
    if (::link((dir / name).c_str(), through.c_str()) == 0) {
        const int fd =
            ::open(through.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::unlink(through.c_str());
        if (fd >= 0) {
            File f(fd);
            struct stat got {};
            if (::fstat(fd, &got) == 0 && got.st_dev == want.st_dev && got.st_ino == want.st_ino)
                out = std::move(f);
        }
    }
    ::rmdir(own.c_str());
    return out;
}

bool removePrivateDirectory(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    for (const std::string& e : listEntries(dir)) {
        struct stat f {};
        if (e != "f" || ::lstat((dir / e).c_str(), &f) != 0 || !S_ISREG(f.st_mode)) return false;
        if (::unlink((dir / e).c_str()) != 0) return false;
    }
    return ::rmdir(dir.c_str()) == 0;
}

File openForDirectorySync(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? File(fd) : File();
}

void syncDirectory(const std::filesystem::path& dir) {
    const File d = openForDirectorySync(dir);
    if (d.valid()) ::fsync(fdOf(d));
}

File createTemporary(const std::filesystem::path& dir, const std::string& prefix, std::string& made,
                     const std::string& name) {
    std::string tmpl = (dir / (prefix + "XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, name);
    made = std::filesystem::path(tmpl).filename().string();
    return File(fd);
}

File createUnnamed(const std::filesystem::path& dir) {
#if defined(__linux__) && defined(O_TMPFILE)
    // The file is named through /proc (linkat with AT_EMPTY_PATH would need
    // a capability); without it, the caller's named file it is.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (!canName) return File();
    // A file system without unnamed files answers EOPNOTSUPP (or EISDIR, on
    // kernels before them); any other failure the named path meets as well.
    const int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    return fd >= 0 ? File(fd) : File();
#else
    (void)dir;
    return File();
#endif
}

void nameUnnamed(const File& f, const std::filesystem::path& dir, const std::string& prefix,
                 std::string& made, const std::string& name) {
#if defined(__linux__) && defined(O_TMPFILE)
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string from = "/proc/self/fd/" + std::to_string(fdOf(f));
    // linkat never follows or replaces a name that exists: a taken one,
    // whatever it is, only makes it try the next.
    std::uint64_t draw =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        for (int i = 0; i < 6; ++i) {
            draw = draw * 6364136223846793005u + 1442695040888963407u;
            candidate.push_back(kLetters[(draw >> 33) % (sizeof kLetters - 1)]);
        }
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, (dir / candidate).c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            made = candidate;
            return;
        }
        if (errno != EEXIST) throwErrno(errno, name);
    }
    throwErrno(EEXIST, name);
#else
    (void)f, (void)dir, (void)prefix, (void)made;
    throwErrno(ENOTSUP, name);
#endif
}

File createScratch(const std::filesystem::path& dir, const std::string& prefix,
                   const std::string& name) {
    if (File f = createUnnamed(dir); f.valid()) return f;
    std::string made;
    File f = createTemporary(dir, prefix, made, name);
    ::unlink((dir / made).c_str());
    return f;
}

std::filesystem::path makeTemporaryDirectory(const std::filesystem::path& parent,
                                             const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throwErrno(errno, tmpl);
    return tmpl;
}

bool isExecutable(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

bool isSuperUser() {
    return ::geteuid() == 0;
}

std::filesystem::path selfPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

namespace {

volatile std::sig_atomic_t gChild = 0;
volatile std::sig_atomic_t gPassed = 0;

extern "C" void passOn(int sig) {
    gPassed = sig;
    if (gChild > 0) ::kill(-static_cast<pid_t>(gChild), sig);
}

// Passes SIGINT, SIGTERM and SIGHUP on to the child's group while it runs.
class PassOn {
  public:
    PassOn() {
        struct sigaction sa {};
        sa.sa_handler = passOn;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~PassOn() {
        gChild = 0;
        for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
    PassOn(const PassOn&) = delete;
    PassOn& operator=(const PassOn&) = delete;

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3]{};
};

}  // namespace

Ended runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
    std::vector<std::string> words{program.filename().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string prog = program.string(), dir = cwd.string(), outPath = out.string(),
                      errPath = err.string();
    PassOn passing;
    gPassed = 0;
    const pid_t pid = ::fork();
    if (pid < 0) return {false, 0, 0, std::strerror(errno)};
    if (pid == 0) {
        // Its own process group: a Ctrl-C reaches it once, through us.
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        if (::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // as the child does: whichever runs first
    gChild = pid;
    if (gPassed != 0) ::kill(-pid, gPassed);  // came before gChild was set
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {false, 0, 0, std::strerror(errno)};
    }
    if (WIFSIGNALED(status)) return {true, 0, WTERMSIG(status), {}};
    const int code = WEXITSTATUS(status);
    if (code == 126) return {false, code, 0, "cannot prepare its files or directory"};
    if (code == 127) return {false, code, 0, "cannot be executed"};
    return {true, code, 0, {}};
}

void replace(const std::filesystem::path& dir, const std::string& name, std::string_view content) {
    const std::filesystem::path target = dir / name;
    std::string tmpl = (dir / ("." + name + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throwErrno(errno, name);
    File owned(fd);
    try {
        // Keep the permissions of the file being replaced, so the game can
        // still read and write it; a new file gets the usual 0666 & ~umask.
        struct stat st {};
        mode_t mode;
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0) throwErrno(errno, name);
        write(owned, content, name);
        sync(owned, name);
        owned.close();
        if (::rename(tmpl.c_str(), target.c_str()) != 0) throwErrno(errno, name);
    } catch (...) {
        owned.close();
        ::unlink(tmpl.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here loses nothing.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void ensureStandardStreams() {
    for (int fd = kStdin; fd <= kStderr; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == kStdin ? O_RDONLY : O_WRONLY);
        if (null < 0) continue;  // nothing better to give it
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void keepFreedMemory() {
#if defined(__GLIBC__)
    // glibc gives each large block a mapping of its own, whose pages fault
    // in afresh each time, and hands the top of the heap back as soon as it
    // is free. The night's peak stays far below these sizes.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    ::mallopt(M_TOP_PAD, 4 << 20);
#endif
}

void useFromOneThread(std::FILE* stream) {
#if defined(__GLIBC__)
    ::__fsetlocking(stream, FSETLOCKING_BYCALLER);
#else
    (void)stream;
#endif
}

bool isTerminal(int stream) {
    return ::isatty(stream) == 1;
}

bool isDiskFile(int stream) {
    struct stat st {};
    return ::fstat(stream, &st) == 0 && S_ISREG(st.st_mode);
}

bool enableTerminalSequences(int stream) {
    return isTerminal(stream);
}

bool inForeground(int stream) {
    if (::isatty(stream) != 1) return true;
    const pid_t group = ::tcgetpgrp(stream);
    return group != -1 && group == ::getpgrp();
}

std::optional<std::pair<int, int>> terminalSize(int stream) {
    winsize size{};
    if (::ioctl(stream, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return std::nullopt;
    return std::pair{static_cast<int>(size.ws_row), static_cast<int>(size.ws_col)};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(int stream) {
    struct stat st {};
    if (::fstat(stream, &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

EscapeWatch::EscapeWatch(int stream) : stream_(stream) {
    // A background job that touched the terminal's settings would be stopped
    // by SIGTTOU, and one that read it by SIGTTIN: it treats the terminal
    // as absent.
    termios saved{};
    if (::isatty(stream_) != 1 || !inForeground(stream_) || ::tcgetattr(stream_, &saved) != 0)
        return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(stream_, TCSANOW, &raw) != 0) return;
    watching_ = true;
    gSavedTermios = saved;
    gSavedStream = stream_;
    static bool registered = false;
    if (!registered) {
        std::atexit(restoreTerminal);
        registered = true;
    }
}

EscapeWatch::~EscapeWatch() {
    if (watching_) restoreTerminal();
}

bool EscapeWatch::escapePressed() {
    // Put in the background (Ctrl-Z, bg) meanwhile: reading now would stop it.
    if (watching_ && !escape_ && inForeground(stream_)) {
        char buf[64];
        ssize_t r = ::read(stream_, buf, sizeof buf);
        if (r > 0 && plainEscapeIn(std::string_view(buf, static_cast<std::size_t>(r))))
            escape_ = true;
    }
    return escape_;
}

void catchStopRequests() {
    struct sigaction sa {};
    sa.sa_handler = onStopRequest;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

const std::atomic<int>& stopRequestFlag() {
    return gStop;
}

std::tm localNow() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

void sleepSeconds(int seconds) {
    if (seconds <= 0) return;
    timespec ts{seconds, 0};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint64_t processId() {
    return static_cast<std::uint64_t>(::getpid());
}

// ---- the account a night runs as ----------------------------------------

namespace {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;              // the account's primary group, or the directory's when setgid
    std::string name;           // the account's name
    std::vector<gid_t> groups;  // the supplementary groups
};

std::string ids(const Identity& who) {
    return who.name + " (uid " + std::to_string(who.uid) + ", gid " + std::to_string(who.gid) + ")";
}

// In the form of the night's summary line, so that one grep finds it too.
IdentityChange refuse(std::string why) {
    std::string where = ".";
    if (char* cwd = ::getcwd(nullptr, 0)) {
        where = cwd;
        std::free(cwd);
    }
    return {false, "rollday: " + where + ": no night: started as root, " + std::move(why) +
                       "; nothing was touched"};
}

// The identity the run takes in the directory whose status is `dir`, when
// the process has `euid`: `ok` with an empty message when it stays itself
// (not root, or the directory is root's own), `ok` with the line to print
// when it is to become `out`, not `ok` when no account owns the directory.
IdentityChange identityFor(const struct stat& dir, uid_t euid, Identity& out) {
    if (euid != 0 || dir.st_uid == 0) return {};
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    const int rc = ::getpwuid_r(dir.st_uid, &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || found == nullptr)
        return refuse("and no account has uid " + std::to_string(dir.st_uid) +
                      ", the owner of this directory");
    out.uid = pw.pw_uid;
    out.name = pw.pw_name;
    // Where the directory is setgid, files made in it are its group's: the
    // run then works as that group too.
    out.gid = (dir.st_mode & S_ISGID) != 0 ? dir.st_gid : pw.pw_gid;
    int n = 64;
    out.groups.assign(static_cast<std::size_t>(n), 0);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &n) < 0) {
        out.groups.assign(static_cast<std::size_t>(n), 0);
        if (::getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &n) < 0)
            return refuse("and the groups of " + out.name + " cannot be read");
    }
    out.groups.resize(static_cast<std::size_t>(n));
    return {true, "rollday: started as root in a game of " + out.name + ": running as " + ids(out) +
                      ", not as root"};
}

}  // namespace

IdentityChange becomeOwnerOf(const char* dir) {
    struct stat st {};
    if (::geteuid() != 0) return {};
    if (::stat(dir, &st) != 0)
        return refuse(std::string("and this directory cannot be read: ") + std::strerror(errno));
    Identity who;
    IdentityChange change = identityFor(st, ::geteuid(), who);
    if (!change.ok || change.message.empty()) return change;
    if (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
        ::setresgid(who.gid, who.gid, who.gid) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
        return refuse("and it cannot become " + ids(who) + ": " + std::strerror(errno));
    uid_t r = 0, e = 0, s = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    if (::getresuid(&r, &e, &s) != 0 || r != who.uid || e != who.uid || s != who.uid ||
        ::getresgid(&rg, &eg, &sg) != 0 || rg != who.gid || eg != who.gid || sg != who.gid)
        return refuse("and it did not fully become " + ids(who));
    return change;
}

}  // namespace rollday::platform
