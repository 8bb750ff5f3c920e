#include "run/journal.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "run/platform/platform.hpp"

namespace rollday {

namespace {

constexpr std::string_view kMagic = "ROLLDAY-JOURNAL-1";
constexpr std::string_view kSidePrefix = "rollday.journal.";
// No entry is larger: a record's old bytes are the largest payload.
constexpr std::uint32_t kMaxEntry = 1u << 20;
constexpr std::size_t kHeader = 8;  // length, checksum
// The mapped window: the resident part of the journal stays this small,
// however long the night.
constexpr std::uint64_t kWindow = 1u << 20;

enum class Kind : std::uint8_t {
    Begin = 1,  // magic, date, time
    Size = 2,   // name, old length (-1: the file did not exist)
    Bytes = 3,  // name, offset, the old bytes
    Saved = 4,  // name, kept file, its length when a copy (-1: a hard link)
    Tail = 5,   // name, offset, kept file with the bytes from there
};

// ---- encoding ----------------------------------------------------------------

// Finds an entry cut short or never finished; not a defence against forgery.
// Eight bytes a step: it is computed over every byte the night journals.
std::uint32_t checksum(std::string_view data) {
    std::uint64_t h = 0x243F6A8885A308D3u ^ data.size();
    std::size_t at = 0;
    auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    };
    for (; at + 8 <= data.size(); at += 8) {
        std::uint64_t w = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&w, data.data() + at, 8);  // the same word, in one load
        } else {
            for (int i = 7; i >= 0; --i) w = (w << 8) | static_cast<std::uint8_t>(data[at + i]);
        }
        mix(w);
    }
    std::uint64_t w = 0;
    for (std::size_t i = data.size(); i > at; --i)
        w = (w << 8) | static_cast<std::uint8_t>(data[i - 1]);
    mix(w);
    mix(h >> 32);
    return static_cast<std::uint32_t>(h);
}

// Spelled out byte by byte, so that the compiler makes one store of each.
void putU32At(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
}

void putU64At(char* p, std::uint64_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
    p[4] = static_cast<char>((v >> 32) & 0xFF);
    p[5] = static_cast<char>((v >> 40) & 0xFF);
    p[6] = static_cast<char>((v >> 48) & 0xFF);
    p[7] = static_cast<char>((v >> 56) & 0xFF);
}

void putI64(std::string& s, std::int64_t v) {
    char b[8];
    putU64At(b, static_cast<std::uint64_t>(v));
    s.append(b, 8);
}

void putText(std::string& s, std::string_view t) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(t.size(), 0xFFFF));
    s.push_back(static_cast<char>(n & 0xFF));
    s.push_back(static_cast<char>(n >> 8));
    s.append(t.substr(0, n));
}

std::uint32_t getU32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

// Reads the fields of an entry body in order; any read past its end makes
// the whole entry bad.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    std::optional<std::int64_t> i64() {
        if (s_.size() - at_ < 8) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s_[at_ + i]);
        at_ += 8;
        return static_cast<std::int64_t>(v);
    }
    std::optional<std::string> text() {
        if (s_.size() - at_ < 2) return std::nullopt;
        const std::size_t n =
            static_cast<std::uint8_t>(s_[at_]) |
            (static_cast<std::size_t>(static_cast<std::uint8_t>(s_[at_ + 1])) << 8);
        at_ += 2;
        if (s_.size() - at_ < n) return std::nullopt;
        std::string t(s_.substr(at_, n));
        at_ += n;
        return t;
    }
    std::string_view rest() {
        std::string_view r = s_.substr(at_);
        at_ = s_.size();
        return r;
    }

  private:
    std::string_view s_;
    std::size_t at_ = 1;  // after the kind
};

// Fills in the length and checksum of an entry built after kHeader bytes.
void seal(std::string& whole) {
    const std::string_view content = std::string_view(whole).substr(kHeader);
    putU32At(whole.data(), static_cast<std::uint32_t>(content.size()));
    putU32At(whole.data() + 4, checksum(content));
}

}  // namespace

std::string sealedEntry(std::string_view content) {
    std::string whole(kHeader, '\0');
    whole += content;
    seal(whole);
    return whole;
}

namespace {

std::string entry(Kind kind, const std::string& body) {
    std::string whole(kHeader, '\0');
    whole.push_back(static_cast<char>(kind));
    whole += body;
    seal(whole);
    return whole;
}

// Never 0, which no hint is filled in with.
std::uint64_t freshEpoch() {
    static std::atomic<std::uint64_t> drawn{0};
    return drawn.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- file helpers --------------------------------------------------------------

// The error number of the last helper below that failed.
int gLastError = 0;

bool failed(const FileError& e) {
    gLastError = e.number();
    return false;
}

bool preadAll(const Fd& fd, char* buf, std::size_t n, std::uint64_t at, std::size_t& got) {
    got = 0;
    try {
        got = platform::readAt(fd, buf, n, at, kJournalFile);
        return true;
    } catch (const FileError& e) {
        return failed(e);
    }
}

bool pwriteAll(const Fd& fd, const char* buf, std::size_t n, std::uint64_t at) {
    try {
        platform::writeAt(fd, buf, n, at, kJournalFile);
        return true;
    } catch (const FileError& e) {
        return failed(e);
    }
}

// Zeros over [from, to) of the journal; false at the first write that fails.
bool writeZeros(const Fd& fd, std::uint64_t from, std::uint64_t to) {
    static const std::array<char, std::size_t{1} << 16> zeros{};
    for (std::uint64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
        if (!pwriteAll(fd, zeros.data(), n, at)) return false;
        at += n;
    }
    return true;
}

enum class Access { Read, Write, CreateNew, Journal };

// The journal's own opens: no link followed, no share asked for (the run
// may hold the file exclusively itself). An invalid Fd when the open fails.
Fd openAt(const std::filesystem::path& p, Access access, unsigned mode = 0600) {
    platform::Open how;
    how.noFollow = true;
    how.lock = false;
    how.mode = mode;
    switch (access) {
        case Access::Read:
            break;
        case Access::Write:
            how.read = false;
            how.write = true;
            break;
        case Access::CreateNew:
            how.read = false;
            how.write = true;
            how.createNew = true;
            break;
        case Access::Journal:
            how.write = true;
            how.create = true;
            how.truncate = true;
            break;
    }
    try {
        return platform::open(p, how, p.filename().string());
    } catch (const FileError& e) {
        failed(e);
        return Fd();
    }
}

bool removeQuietly(const std::filesystem::path& p) {
    try {
        platform::removeFile(p, p.filename().string());
        return true;
    } catch (const FileError& e) {
        return failed(e);
    }
}

bool gone() {
    return gLastError == err::kFileNotFound;
}

bool isSide(std::string_view n) {
    return n.size() > kSidePrefix.size() && n.starts_with(kSidePrefix);
}

// An entry names files of the game directory only.
bool plainName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// Removes the kept files of a journal, also those a cut-off run left behind.
bool removeSides(const std::filesystem::path& root) {
    std::vector<std::string> names;
    try {
        names = platform::listEntries(root);
    } catch (const FileError& e) {
        return failed(e);
    }
    bool ok = true;
    for (const std::string& s : names) {
        if (!isSide(s)) continue;
        const std::filesystem::path p = root / s;
        if (!platform::isRegularFile(p)) continue;
        if (!removeQuietly(p)) ok = false;
    }
    return ok;
}

// The whole entries of a journal, as (offset, length of body) pairs.
struct EntryAt {
    std::uint64_t offset;
    std::uint32_t length;
};

std::vector<EntryAt> wholeEntries(const Fd& fd, std::uint64_t from = 0) {
    std::vector<EntryAt> out;
    std::uint64_t at = from;
    char head[kHeader];
    std::string body;
    for (;;) {
        std::size_t got = 0;
        if (!preadAll(fd, head, kHeader, at, got) || got < kHeader) break;
        const std::string_view h(head, kHeader);
        const std::uint32_t len = getU32(h, 0);
        if (len == 0 || len > kMaxEntry) break;
        body.resize(len);
        if (!preadAll(fd, body.data(), len, at + kHeader, got) || got < len) break;
        if (checksum(body) != getU32(h, 4)) break;
        out.push_back({at, len});
        at += kHeader + len;
    }
    return out;
}

// Undoes one entry. Idempotent: the state it leaves does not depend on how
// often it ran, nor on whether the change it covers took place.
class Undo {
  public:
    Undo(const std::filesystem::path& root, RollbackReport& report)
        : root_(root), report_(report) {}

    bool apply(std::string_view body) {
        Reader r(body);
        switch (static_cast<Kind>(body[0])) {
            case Kind::Begin: {
                auto magic = r.text();
                auto date = r.text();
                auto time = r.text();
                if (magic && date && time && *magic == kMagic) {
                    report_.date = *date;
                    report_.time = *time;
                }
                return true;
            }
            case Kind::Size: {
                auto name = r.text();
                auto size = r.i64();
                if (!name || !size || !plainName(*name)) return true;
                restored(*name);
                const std::filesystem::path p = root_ / *name;
                if (*size < 0) return removeQuietly(p) || fail(*name);
                Fd fd(openAt(p, Access::Write));
                if (!fd.valid()) return gone() || fail(*name);
                // Undoing an append only ever cuts: a file already shorter
                // than its old length (or an entry that claims more) is left.
                try {
                    if (platform::size(fd, *name) <= static_cast<std::uint64_t>(*size)) return true;
                    platform::truncate(fd, static_cast<std::uint64_t>(*size), *name);
                    return true;
                } catch (const FileError& e) {
                    return failed(e) || fail(*name);
                }
            }
            case Kind::Bytes: {
                auto name = r.text();
                auto offset = r.i64();
                if (!name || !offset || *offset < 0 || !plainName(*name)) return true;
                const std::string_view old = r.rest();
                if (old.empty()) return true;
                restored(*name);
                Fd fd(openAt(root_ / *name, Access::Write));
                if (!fd.valid()) return gone() || fail(*name);
                // Only what the file still holds is put back: a rollback
                // never grows a file (what another process cut away stays cut).
                std::uint64_t size = 0;
                try {
                    size = platform::size(fd, *name);
                } catch (const FileError& e) {
                    return failed(e) || fail(*name);
                }
                const auto at = static_cast<std::uint64_t>(*offset);
                if (at >= size) return true;
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(old.size(), size - at));
                return pwriteAll(fd, old.data(), n, at) || fail(*name);
            }
            case Kind::Saved: {
                auto name = r.text();
                auto side = r.text();
                auto length = r.i64();
                if (!name || !side || !length || !plainName(*name) || !isSide(*side)) return true;
                const std::filesystem::path s = root_ / *side;
                const std::optional<platform::Stamp> st = platform::stampOf(s);
                if (!st) return true;  // gone: put back already
                // A copy cut short: the change it was to cover never happened.
                if (*length >= 0 && static_cast<std::int64_t>(st->size) != *length) return true;
                restored(*name);
                try {
                    platform::rename(s, root_ / *name, *name);
                    return true;
                } catch (const FileError& e) {
                    return failed(e) || fail(*name);
                }
            }
            case Kind::Tail: {
                auto name = r.text();
                auto from = r.i64();
                auto side = r.text();
                if (!name || !from || *from < 0 || !side || !plainName(*name) || !isSide(*side))
                    return true;
                Fd kept(openAt(root_ / *side, Access::Read));
                if (!kept.valid()) return gone() || fail(*name);
                std::uint64_t size = 0;
                try {
                    size = platform::size(kept, *side);
                } catch (const FileError& e) {
                    return failed(e) || fail(*name);
                }
                restored(*name);
                Fd fd(openAt(root_ / *name, Access::Write));
                if (!fd.valid()) return gone() || fail(*name);
                // The tail goes back only onto a file that still reaches the
                // point it was cut at: anything shorter would leave a hole of
                // zeros (or, from a forged entry, a file of any size).
                try {
                    if (platform::size(fd, *name) < static_cast<std::uint64_t>(*from)) return true;
                } catch (const FileError& e) {
                    return failed(e) || fail(*name);
                }
                return copyBytes(kept, 0, fd, static_cast<std::uint64_t>(*from), size) ||
                       fail(*name);
            }
        }
        return true;  // a kind this build does not know changes nothing
    }

  private:
    void restored(const std::string& name) {
        if (std::find(report_.restored.begin(), report_.restored.end(), name) ==
            report_.restored.end())
            report_.restored.push_back(name);
    }
    bool fail(const std::string& name) {
        report_.error = gLastError;
        report_.file = name;
        return false;
    }

    const std::filesystem::path& root_;
    RollbackReport& report_;
};

// Undoes the whole entries from `from` on, the last first.
bool undoFrom(const std::filesystem::path& root, const Fd& fd, std::uint64_t from,
              RollbackReport& report) {
    const std::vector<EntryAt> entries = wholeEntries(fd, from);
    Undo undo(root, report);
    std::string body;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        body.resize(e->length);
        std::size_t got = 0;
        if (!preadAll(fd, body.data(), e->length, e->offset + kHeader, got) || got < e->length) {
            report.error = got < e->length ? err::kPastEnd : gLastError;
            report.file = kJournalFile;
            return false;
        }
        if (!undo.apply(body)) return false;
    }
    return true;
}

}  // namespace

bool copyBytes(const Fd& from, std::uint64_t fromOffset, const Fd& to, std::uint64_t toOffset,
               std::uint64_t length) {
    try {
        platform::copyRange(from, fromOffset, to, toOffset, length, kJournalFile);
        return true;
    } catch (const FileError& e) {
        return failed(e);
    }
}

// ---- the journal of the night running ------------------------------------------

Journal::Journal(std::filesystem::path root, std::string_view date, std::string_view time)
    : root_(std::move(root)), epoch_(freshEpoch()) {
    fd_ = openAt(root_ / kJournalFile, Access::Journal, 0666);
    if (!fd_.valid()) throw FileError(gLastError, kJournalFile);
    std::string body;
    putText(body, kMagic);
    putText(body, date);
    putText(body, time);
    try {
        append(entry(Kind::Begin, body), kJournalFile);
    } catch (...) {
        // Nothing was changed yet: no journal either.
        fd_.reset();
        removeQuietly(root_ / kJournalFile);
        throw;
    }
}

Journal::~Journal() {
    unmap();
}

void Journal::unmap() {
    map_ = platform::WritableWindow();
}

// The space ahead of the entries is taken by writing it with zeros: the
// file system reserves it as it does for any write, so that a full disk is
// an error here and never a fault on a store into the mapping, and the
// file's pages come into the cache in a few large writes, where the
// mapping's first store to each would bring it in by a fault of its own (a
// 1 MB journal: about 1 ms more). Where the file system allocates blocks
// only when it writes the pages back (ext4, XFS), the journal, gone at the
// night's end, mostly never has any: none to free at its removal, which on
// a disk mounted with discard waits for the disk (blocks allocated ahead
// would make each night's removal free a megabyte of them).
void Journal::reserve(std::uint64_t end, const std::string& file) {
    constexpr std::uint64_t kStep = 1u << 16;
    if (end <= reserved_) return;
    std::uint64_t to = (end + kStep - 1) / kStep * kStep;
    // A night's journal grows to a few hundred KB: it is taken in steps that
    // grow with it (up to a window), or, where the disk has less room, as
    // little as the entry needs.
    const std::uint64_t ahead = std::min<std::uint64_t>(kWindow / 2, reserved_ / kStep * kStep);
    if (ahead > 0 && takeAhead(to + ahead)) return;
    if (takeAhead(to)) return;
    if (gLastError == err::kDiskFull) throw FileError(err::kDiskFull, file);
    // A file that takes no writes ahead of its end: one pwrite per entry.
    unmap();
    mapped_ = false;
}

bool Journal::takeAhead(std::uint64_t to) {
    // Past every entry: one too large for the window went in by pwrite, and
    // may lie beyond the space taken so far. A write cut short leaves only
    // zeros behind, past the last entry, which no reader takes for one.
    if (!writeZeros(fd_, std::max(reserved_, size_), to)) return false;
    reserved_ = to;
    return true;
}

bool Journal::mapWindow(std::uint64_t at) {
    const std::uint64_t page = platform::pageSize();
    const std::uint64_t base = at / page * page;
    unmap();
    map_ = platform::WritableWindow(fd_, base, kWindow);
    if (!map_) {
        mapped_ = false;
        return false;
    }
    mapAt_ = base;
    return true;
}

void Journal::append(const std::string& e, const std::string& file) {
    if (broken_ || !fd_.valid()) throw FileError(err::kDiskFull, file);
    if (mapped_ && e.size() <= kWindow / 2) {
        // The window first: where the system maps none, no space is taken
        // ahead either.
        const bool inWindow = map_ && size_ >= mapAt_ && size_ + e.size() <= mapAt_ + kWindow;
        if ((inWindow || mapWindow(size_)) && size_ + e.size() > reserved_)
            reserve(size_ + e.size(), file);
        if (mapped_) {
            std::memcpy(map_.data() + (size_ - mapAt_), e.data(), e.size());
            size_ += e.size();
            return;
        }
    }
    if (!pwriteAll(fd_, e.data(), e.size(), size_)) {
        const int error = gLastError;
        // A torn entry would hide every entry after it: take it back.
        if (!writeZeros(fd_, size_, size_ + e.size())) broken_ = true;
        throw FileError(error, file);
    }
    size_ += e.size();
}

Journal::FileState& Journal::stateOf(const std::string& name) {
    if (const Recent& last = recent_[lastRecent_]; last.state != nullptr && last.name == name)
        return *last.state;
    for (unsigned i = 0; i < recent_.size(); ++i) {
        if (recent_[i].state != nullptr && recent_[i].name == name) {
            lastRecent_ = i;
            return *recent_[i].state;
        }
    }
    lastRecent_ = nextRecent_++ % recent_.size();
    Recent& r = recent_[lastRecent_];
    r.state = &files_[name];  // a map's elements stay where they are
    r.name = name;
    return *r.state;
}

namespace {

std::uint64_t wordAt(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Nonzero where 32 bytes of a and b differ.
std::uint64_t differ32(const std::uint8_t* a, const std::uint8_t* b) {
    return (wordAt(a) ^ wordAt(b)) | (wordAt(a + 8) ^ wordAt(b + 8)) |
           (wordAt(a + 16) ^ wordAt(b + 16)) | (wordAt(a + 24) ^ wordAt(b + 24));
}

constexpr bool kLittle = std::endian::native == std::endian::little;

// The first byte where a and b differ (n: none), and one past the last: a
// record's change is mostly a few bytes among hundreds, found a word at a
// time.
std::size_t sameFrom(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    while (i + 32 <= n && differ32(a + i, b + i) == 0) i += 32;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t d = wordAt(a + i) ^ wordAt(b + i);
        if (d == 0) continue;
        if constexpr (kLittle) return i + static_cast<std::size_t>(std::countr_zero(d)) / 8;
        break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

std::size_t sameTo(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t n) {
    std::size_t i = n;
    while (i >= from + 32 && differ32(a + i - 32, b + i - 32) == 0) i -= 32;
    for (; i >= from + 8; i -= 8) {
        const std::uint64_t d = wordAt(a + i - 8) ^ wordAt(b + i - 8);
        if (d == 0) continue;
        if constexpr (kLittle) return i - static_cast<std::size_t>(std::countl_zero(d)) / 8;
        break;
    }
    while (i > from && a[i - 1] == b[i - 1]) --i;
    return i;
}

// Records near each other in the file get slots near each other: a phase
// writes its records mostly in the order of the file.
std::size_t slotOf(std::uint64_t offset, std::size_t mask) {
    return static_cast<std::size_t>((offset >> 3) ^ (offset >> 23)) & mask;
}

}  // namespace

Journal::Kept* Journal::KeptRecords::find(std::uint64_t offset, std::uint64_t index) {
    if (index != kNone) {
        const std::uint64_t n = index;
        if (n >= byRecord_.size() || ((keptBits_[n / 64] >> (n % 64)) & 1) == 0) return nullptr;
        Kept& k = byRecord_[static_cast<std::size_t>(n)];
        return k.from == 0 && k.to == 0 ? nullptr : &k;
    }
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(offset, mask);; i = (i + 1) & mask) {
        if (slots_[i].offset == offset) return &slots_[i].kept;
        if (slots_[i].offset == kNone) return nullptr;
    }
}

Journal::Kept& Journal::KeptRecords::at(std::uint64_t offset, std::uint64_t index) {
    if (index != kNone) {
        const auto n = static_cast<std::size_t>(index);
        if (n >= byRecord_.size()) {
            // As large as the file at once; past it, as the night appends,
            // by an eighth at a time.
            byRecord_.resize(
                std::max({n + 1, expected_, byRecord_.size() + byRecord_.size() / 8 + 64}));
            keptBits_.resize((byRecord_.size() + 63) / 64);
        }
        keptBits_[n / 64] |= std::uint64_t{1} << (n % 64);
        return byRecord_[n];
    }
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        used_ = 0;
        for (const Slot& s : old)
            if (s.offset != kNone) at(s.offset) = s.kept;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(offset, mask);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.offset == offset) return s.kept;
        if (s.offset == kNone) {
            s.offset = offset;
            ++used_;
            return s.kept;
        }
    }
}

void Journal::KeptRecords::clear() {
    slots_.clear();
    used_ = 0;
    byRecord_.clear();
    keptBits_.clear();
}

void Journal::KeptRecords::mergeOne(std::uint64_t offset, const Kept& kept) {
    Kept* mine = find(offset);
    if (mine == nullptr) {
        at(offset) = kept;
    } else if (kept.from <= mine->to && mine->from <= kept.to) {
        // Overlapping or touching: one span covers both.
        mine->from = std::min(mine->from, kept.from);
        mine->to = std::max(mine->to, kept.to);
    } else if (kept.to - kept.from > mine->to - mine->from) {
        *mine = kept;  // apart: the wider one stands for them
    }
}

void Journal::KeptRecords::merge(const KeptRecords& other) {
    for (const Slot& s : other.slots_)
        if (s.offset != kNone) mergeOne(s.offset, s.kept);
    for (std::size_t n = 0; n < other.byRecord_.size(); ++n) {
        const Kept& k = other.byRecord_[n];
        if (k.from != 0 || k.to != 0) mergeOne(n * other.recordSize_, k);
    }
}

std::string Journal::nextSide() {
    return std::string(kSidePrefix) + std::to_string(++sides_);
}

void Journal::sized(const std::string& name, FileState& f, const Fd& fd) {
    if (f.state == State::Sized || f.state == State::Whole) return;
    const std::uint64_t size = platform::size(fd, name);
    std::string body;
    putText(body, name);
    putI64(body, static_cast<std::int64_t>(size));
    append(entry(Kind::Size, body), name);
    f.state = State::Sized;
}

void Journal::keepWhole(const std::string& name, FileState& f) {
    if (f.state == State::Whole) return;
    const std::filesystem::path p = root_ / name;
    std::string body;
    putText(body, name);
    if (!platform::entryExists(p)) {
        putI64(body, -1);
        append(entry(Kind::Size, body), name);
        f.state = State::Whole;
        return;
    }
    const std::string side = nextSide();
    const std::filesystem::path s = root_ / side;
    putText(body, side);
    // A link first: should the run die before the entry, the link is only
    // a leftover, and the change it was to cover has not happened.
    if (platform::hardLink(p, s)) {
        putI64(body, -1);
        try {
            append(entry(Kind::Saved, body), name);
        } catch (...) {
            removeQuietly(s);
            throw;
        }
        f.state = State::Whole;
        return;
    }
    // No hard links here: a copy, which counts only once it is whole.
    Fd in(openAt(p, Access::Read));
    if (!in.valid()) throw FileError(gLastError, name);
    const std::uint64_t size = platform::size(in, name);
    putI64(body, static_cast<std::int64_t>(size));
    append(entry(Kind::Saved, body), name);
    Fd out(openAt(s, Access::CreateNew, 0600));
    if (out.valid()) {
        try {
            platform::keepPermissions(out, p, name);
        } catch (const FileError& e) {
            failed(e);
            out.close();
        }
    }
    if (!out.valid() || !copyBytes(in, 0, out, 0, size)) {
        const int e = gLastError;
        out.close();
        removeQuietly(s);
        throw FileError(e, name);
    }
    f.state = State::Whole;
}

void Journal::beforeCreate(const std::string& name) {
    FileState& f = stateOf(name);
    if (f.state != State::Unseen) return;
    if (platform::entryExists(root_ / name)) {
        f.state = State::Exists;
        return;
    }
    keepWhole(name, f);
}

void Journal::beforeRecordWrite(JournalHint& hint, const std::string& name, const Fd& file,
                                std::uint64_t offset, std::size_t length,
                                const std::uint8_t* current, const std::uint8_t* next,
                                std::size_t recordSize, std::uint64_t record) {
    FileState& f = stateOf(name, hint);
    if (f.state == State::Whole) return;
    if (f.state != State::Sized) sized(name, f, file);
    f.records.recordsOf(recordSize, hint.bytes);
    const std::uint64_t index = f.records.indexOf(offset, recordSize, record);
    // The bytes that change: where the new ones are unknown, all of them.
    // Those past the file's end need none, its old length cuts them.
    if (length == 0 && current != nullptr) {
        // Nothing of the record is in the file: its old length covers it all.
        f.records.at(offset, index) = Kept{0, ~std::uint32_t{0}};
        return;
    }
    Kept* kept = f.records.find(offset, index);
    const bool known = current != nullptr && next != nullptr;
    if (kept != nullptr && known) {
        // A record written again mostly changes only bytes kept already:
        // the bytes either side of them tell, without looking for the change.
        const std::size_t keptTo = std::min<std::size_t>(kept->to, length);
        const std::size_t keptFrom = std::min<std::size_t>(kept->from, keptTo);
        if (std::memcmp(current, next, keptFrom) == 0 &&
            std::memcmp(current + keptTo, next + keptTo, length - keptTo) == 0)
            return;
    }
    std::size_t from = 0;
    std::size_t to = length;
    if (known) {
        from = sameFrom(current, next, length);
        if (from == length) return;
        to = sameTo(current, next, from, length);
    }
    if (kept != nullptr && kept->from <= from && to <= kept->to) return;
    if (kept != nullptr && length > 0) {
        // One entry holds what is kept already and the new bytes.
        from = std::min<std::size_t>(from, kept->from);
        to = std::min(std::max<std::size_t>(to, kept->to), length);
    }
    // The night's most frequent entry: built in place, in a buffer kept,
    // its fields written as putText and putI64 write them.
    std::string& e = scratch_;
    if (current != nullptr) {
        const std::size_t n = std::min<std::size_t>(name.size(), 0xFFFF);
        const std::size_t bytes = to - from;
        e.resize(kHeader + 1 + 2 + n + 8 + bytes);
        char* p = e.data() + kHeader;
        *p++ = static_cast<char>(Kind::Bytes);
        *p++ = static_cast<char>(n & 0xFF);
        *p++ = static_cast<char>(n >> 8);
        p = std::copy_n(name.data(), n, p);
        putU64At(p, offset + from);
        std::memcpy(p + 8, current + from, bytes);
    } else {
        e.assign(kHeader, '\0');
        e.push_back(static_cast<char>(Kind::Bytes));
        putText(e, name);
        putI64(e, static_cast<std::int64_t>(offset + from));
        const std::size_t at = e.size();
        e.resize(at + length);
        std::size_t got = 0;
        if (!preadAll(file, e.data() + at, length, offset, got)) throw FileError(gLastError, name);
        e.resize(at + got);
    }
    seal(e);
    append(e, name);
    f.records.at(offset, index) =
        Kept{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
}

void Journal::beforeAppend(const std::string& name, const Fd& file) {
    FileState& f = stateOf(name);
    if (f.state == State::Whole) return;
    sized(name, f, file);
}

void Journal::beforeTruncate(const std::string& name, const Fd& file, std::uint64_t length) {
    FileState& f = stateOf(name);
    if (f.state == State::Whole) return;
    sized(name, f, file);
    const std::uint64_t size = platform::size(file, name);
    if (size <= length) return;
    const std::string side = nextSide();
    std::string body;
    putText(body, name);
    putI64(body, static_cast<std::int64_t>(length));
    putText(body, side);
    append(entry(Kind::Tail, body), name);
    const std::filesystem::path s = root_ / side;
    // The caller's descriptor may be open for writing only; where it can
    // read, it serves (Windows lets no second open past an exclusive one).
    Fd own = file.readable() ? Fd() : openAt(root_ / name, Access::Read);
    const Fd& in = file.readable() ? file : own;
    Fd out(in.valid() ? openAt(s, Access::CreateNew, 0600) : Fd());
    if (!in.valid() || !out.valid() || !copyBytes(in, length, out, 0, size - length)) {
        const int e = gLastError;
        out.close();
        removeQuietly(s);
        throw FileError(e, name);
    }
}

void Journal::beforeReplace(const std::string& name) {
    keepWhole(name, stateOf(name));
}

void Journal::beforeRemove(const std::string& name) {
    keepWhole(name, stateOf(name));
}

JournalMark Journal::mark() {
    if (atMark_) throw FileError(err::kIllegalCall, kJournalFile);
    atMark_ = files_;
    for (auto& [name, f] : files_) {
        f.state = State::Unseen;
        f.records.clear();
    }
    return {size_};
}

void Journal::release() {
    if (!atMark_) return;
    // What was journaled before the mark still covers the whole night.
    for (auto& [name, before] : *atMark_) {
        FileState& f = files_[name];
        f.records.merge(before.records);
        if (before.state == State::Whole || f.state == State::Unseen ||
            (before.state == State::Sized && f.state == State::Exists))
            f.state = before.state;
    }
    atMark_.reset();
}

void Journal::rollbackTo(const JournalMark& m) {
    if (broken_ || !fd_.valid()) throw FileError(err::kDiskFull, kJournalFile);
    Fd reader(openAt(root_ / kJournalFile, Access::Read));
    if (!reader.valid()) throw FileError(gLastError, kJournalFile);
    RollbackReport report;
    if (!undoFrom(root_, reader, m.offset, report)) throw FileError(report.error, report.file);
    // The kept files of the entries undone go with them; those of earlier
    // entries are still needed.
    std::vector<std::string> sides;
    for (const EntryAt& e : wholeEntries(reader, m.offset)) {
        std::string body(e.length, '\0');
        std::size_t got = 0;
        if (!preadAll(reader, body.data(), e.length, e.offset + kHeader, got)) continue;
        Reader r(body);
        const auto kind = static_cast<Kind>(body[0]);
        if (kind == Kind::Saved) {
            r.text();
            if (auto s = r.text()) sides.push_back(*s);
        } else if (kind == Kind::Tail) {
            r.text();
            r.i64();
            if (auto s = r.text()) sides.push_back(*s);
        }
    }
    // The entries undone are zeroed, so that a reader stops at the mark, and
    // the next entry goes there.
    unmap();
    if (!writeZeros(fd_, m.offset, size_)) {
        broken_ = true;
        throw FileError(gLastError, kJournalFile);
    }
    size_ = m.offset;
    for (const std::string& s : sides)
        if (isSide(s)) removeQuietly(root_ / s);
    if (atMark_) files_ = std::move(*atMark_);
    atMark_.reset();
    recent_ = {};
    epoch_ = freshEpoch();
}

void Journal::commit() {
    if (!fd_.valid()) return;
    unmap();
    fd_.reset();
    platform::removeFile(root_ / kJournalFile, kJournalFile);
    removeSides(root_);
}

void Journal::close() {
    unmap();
    fd_.reset();
}

// ---- the savepoint ----------------------------------------------------------------

JournalSavepoint::JournalSavepoint(GameDir& dir)
    : dir_(dir), journal_(dir.journal()), pending_(dir.pendingMark()) {
    if (journal_ != nullptr) mark_ = journal_->mark();
}

JournalSavepoint::~JournalSavepoint() {
    if (journal_ != nullptr) journal_->release();
}

void JournalSavepoint::rollback() {
    // A replacement still waiting goes with the changes undone.
    dir_.dropPendingSince(pending_);
    if (journal_ != nullptr) journal_->rollbackTo(mark_);
}

// ---- rollback ------------------------------------------------------------------------

RollbackReport rollback(const std::filesystem::path& root) {
    RollbackReport report;
    const std::filesystem::path path = root / kJournalFile;
    Fd fd(openAt(path, Access::Read));
    if (!fd.valid()) {
        if (!gone()) {
            report.found = true;
            report.complete = false;
            report.error = gLastError;
            report.file = kJournalFile;
            return report;
        }
        // Kept files whose journal was already removed (a commit cut off).
        removeSides(root);
        return report;
    }
    report.found = true;
    if (!undoFrom(root, fd, 0, report)) {
        report.complete = false;
        return report;
    }
    fd.reset();
    // The kept files go before the journal: while it exists, a cut-off
    // rollback is started again, and a kept file that is gone by then has
    // already been put back.
    if (!removeSides(root) || !removeQuietly(path)) {
        report.complete = false;
        report.error = gLastError;
        report.file = kJournalFile;
    }
    return report;
}

}  // namespace rollday
