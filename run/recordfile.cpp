#include "run/recordfile.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {

namespace {

// Offset of record n, or -1 when it lies beyond anything a file can hold.
off_t offsetOf(long n, std::size_t size) {
    auto index = static_cast<unsigned long long>(n - 1);
    if (size != 0 &&
        index > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()) / size)
        return -1;
    return static_cast<off_t>(index * size);
}

// A mapped page that another process cut from the file raises SIGBUS when
// touched. Such a read is taken back and served by pread instead, which
// sees the file as it now is.
thread_local sigjmp_buf* tMappedRead = nullptr;
struct sigaction gOtherBus {};

void onBus(int sig, siginfo_t* info, void* context) {
    if (tMappedRead != nullptr) siglongjmp(*tMappedRead, 1);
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
        struct sigaction sa {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, &gOtherBus) == 0;
    }();
    return installed;
}

// memcpy / memcmp on the mapping; false when the page is gone.
bool mappedCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        tMappedRead = nullptr;
        return false;
    }
    tMappedRead = &jump;
    std::memcpy(to, from, n);
    tMappedRead = nullptr;
    return true;
}

constexpr std::size_t kMinMap = std::size_t{1} << 22;

// Takes the blocks of [at, at + len) without changing the file's size, so
// that nothing of the record shows until its pwrite. A file system that
// cannot reserve is written to as before.
void reserveBlocks(int fd, off_t at, std::size_t len, const std::string& name) {
#if defined(__linux__)
    int r;
    do {
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(len));
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) throwErrno(errno, name);
#else
    // posix_fallocate would show the record as zeros until it is written;
    // without a way to reserve alone, the write meets the full disk itself.
    (void)fd;
    (void)at;
    (void)len;
    (void)name;
#endif
}

}  // namespace

RecordFile::RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop, FileLayer layer,
                       Journal* journal)
    : fd_(std::move(fd)),
      size_(recordSize),
      name_(std::move(name)),
      stop_(stop),
      layer_(layer),
      journal_(journal) {}

RecordFile::RecordFile(RecordFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      size_(o.size_),
      name_(std::move(o.name_)),
      eof_(o.eof_),
      stop_(o.stop_),
      layer_(o.layer_),
      map_(std::exchange(o.map_, nullptr)),
      mapLen_(std::exchange(o.mapLen_, 0)),
      known_(o.known_),
      observer_(std::move(o.observer_)),
      journal_(o.journal_) {}

RecordFile& RecordFile::operator=(RecordFile&& o) noexcept {
    if (this != &o) {
        unmap();
        fd_ = std::move(o.fd_);
        size_ = o.size_;
        name_ = std::move(o.name_);
        eof_ = o.eof_;
        stop_ = o.stop_;
        layer_ = o.layer_;
        map_ = std::exchange(o.map_, nullptr);
        mapLen_ = std::exchange(o.mapLen_, 0);
        known_ = o.known_;
        observer_ = std::move(o.observer_);
        journal_ = o.journal_;
    }
    return *this;
}

RecordFile::~RecordFile() {
    unmap();
}

void RecordFile::unmap() {
    if (map_ != nullptr) ::munmap(map_, mapLen_);
    map_ = nullptr;
    mapLen_ = 0;
}

FileStamp RecordFile::stamp() const {
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwErrno(errno, name_);
    return {st.st_size, st.st_mtim, st.st_ctim, st.st_ino};
}

const std::uint8_t* RecordFile::mapped(off_t at, std::size_t len) {
    if (layer_ != FileLayer::Fast || !busGuardInstalled()) return nullptr;
    const auto end = static_cast<std::size_t>(at) + len;
    // Growth by another process is seen before a record past the known end
    // is taken as missing.
    if (static_cast<off_t>(end) > known_) known_ = stamp().size;
    if (static_cast<off_t>(end) > known_) return nullptr;
    if (end > mapLen_) {
        unmap();
        const std::size_t want = std::max(kMinMap, static_cast<std::size_t>(known_) * 2);
        void* m = ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_.get(), 0);
        if (m == MAP_FAILED) return nullptr;
        map_ = static_cast<std::uint8_t*>(m);
        mapLen_ = want;
    }
    return map_ + at;
}

void RecordFile::read(long n, std::span<std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    std::size_t want = std::min(buf.size(), size_);
    std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    off_t at = offsetOf(n, size_);
    if (at >= 0) {
        if (const std::uint8_t* m = mapped(at, size_)) {
            if (mappedCopy(buf.data(), m, want)) {
                eof_ = false;
                return;
            }
            known_ = stamp().size;  // cut short by another process
        }
    }
    std::size_t got = 0;
    if (at >= 0) {
        while (got < want) {
            ssize_t r =
                ::pread(fd_.get(), buf.data() + got, want - got, at + static_cast<off_t>(got));
            if (r < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno, name_);
            }
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
    }
    eof_ = got < size_;
}

void RecordFile::write(long n, std::span<const std::uint8_t> buf) {
    if (stop_ != nullptr) stop_->checkpoint();
    if (!fd_.valid()) throw FileError(err::kNotOpen, name_);
    if (n < 1) throw FileError(err::kBadRecordNumber, name_);
    if (buf.size() != size_) throw FileError(err::kIllegalCall, name_);
    off_t at = offsetOf(n, size_);
    if (at < 0) throw FileError(err::kBadRecordNumber, name_);
    const off_t end = at + static_cast<off_t>(size_);
    // One look at the file serves the test below, the reservation and the
    // index, which must know what the file was just before this write.
    FileStamp before;
    if (observer_ || end > known_) before = stamp();
    if (end > known_) known_ = before.size;
    // The bytes the record replaces, for the test below and the journal,
    // taken from the mapping under the guard (a pread when it cannot serve).
    const std::uint8_t* old = nullptr;
    std::size_t held = size_;
    if (end <= known_) {
        if (const std::uint8_t* m = mapped(at, size_)) {
            old_.resize(size_);
            if (mappedCopy(old_.data(), m, size_))
                old = old_.data();
            else
                known_ = stamp().size;  // cut short by another process
        }
    } else if (at >= known_ && layer_ == FileLayer::Fast) {
        // Just looked at: the file holds nothing of this record yet.
        old = buf.data();
        held = 0;
    }
    // A record written back as the file holds it changes nothing there.
    if (held == size_ && old != nullptr && std::memcmp(old, buf.data(), size_) == 0) return;
    if (end > known_) {
        // The blocks of a new record are taken before any of its bytes is
        // written, so a full disk never leaves part of a record behind.
        reserveBlocks(fd_.get(), at, size_, name_);
    }
    if (journal_ != nullptr)
        journal_->beforeRecordWrite(name_, fd_.get(), static_cast<std::uint64_t>(at),
                                    old != nullptr ? held : size_, old);
    std::size_t done = 0;
    while (done < size_) {
        ssize_t r =
            ::pwrite(fd_.get(), buf.data() + done, size_ - done, at + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, name_);
        }
        if (r == 0) throw FileError(err::kDiskFull, name_);
        done += static_cast<std::size_t>(r);
    }
    known_ = std::max(known_, end);
    if (observer_) observer_->written(*this, n, buf, before);
}

long RecordFile::count() const {
    const off_t size = stamp().size;
    return size_ == 0 ? 0 : static_cast<long>(static_cast<std::size_t>(size) / size_);
}

void RecordFile::close() {
    if (stop_ != nullptr) stop_->checkpoint();
    unmap();
    fd_.reset();
}

}  // namespace rollday
