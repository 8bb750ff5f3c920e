/*
 * Decodes fixed-size binary records through a layout table and writes them as text or JSON.
 * runShow picks the layout from the file's base name, opens the file, checks the requested record
 * numbers, then takes each record through readRecord, decodeRecord and one of the two writers.
 * ShownRecord is the form between decoding and writing, so both outputs show the same values.
 * Failures come back as a problem string, with an errno where the system gave one, and runShow
 * turns them into messages and an exit status.
 */
#include "tools/show.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "run/recordfile.hpp"
#include "tools/platform/tools_platform.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace {

// Indexed by a nibble, 0 to 15; hexBytes and escapeBytes both use it, so their digits are
// lowercase.
constexpr char kHex[] = "0123456789abcdef";

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 0xf];
    }
    return s;
}

// An open record file: read as bytes and without creating anything (the
// game directory's input mode ends a text at Ctrl-Z, and its record mode
// creates a missing file), one record at a time.
struct Opened {
    RecordFile file;
    // Taken once at open; the record count and the length of a partial last record both follow
    // from it.
    std::uint64_t size = 0;
    int error = 0;        // errno of a failed open
    std::string problem;  // what went wrong, when anything did
};

// Either `problem` is empty and `file` and `size` are set, or `problem` says what failed. The size
// comes from the open descriptor, not from the path, so it describes the very file that will be
// read.
Opened openFile(const RecordLayout& layout, const std::string& path) {
    Opened o;
    Fd fd = openReadOnly(path, o.problem, &o.error);
    std::optional<sys::Identity> st;
    if (fd.valid() && !(st = sys::identityOf(fd))) {
        o.error = errno;
        o.problem = std::strerror(o.error);
        return o;
    }
    if (!fd.valid()) return o;
    o.size = st->size;
    o.file = RecordFile(std::move(fd), layout.size, path);
    return o;
}

// Record n as far as the file holds it; false with `problem` set on a
// failed read.
bool readRecord(Opened& o, const RecordLayout& layout, long n, std::vector<std::uint8_t>& buf,
                std::string& problem) {
    // n counts from 1 and must not exceed recordCount, or the subtraction from the size below
    // would wrap around.
    buf.assign(layout.size, 0);
    try {
        o.file.read(n, buf);
    } catch (const FileError& e) {
        problem = errorMeaning(e.number());
        return false;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(n - 1) * layout.size;
    // Cuts the buffer to what the file holds, which is how decodeRecord learns that a record is
    // partial. With 100-byte records in a 250-byte file, record 3 starts at 200 and keeps 50
    // bytes.
    buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(layout.size, o.size - at)));
    return true;
}

}  // namespace

Fd openReadOnly(const std::filesystem::path& path, std::string& problem, int* error) {
    Fd fd = sys::openForReading(path);
    std::optional<sys::Identity> st;
    if (!fd.valid() || !(st = sys::identityOf(fd))) {
        if (error != nullptr) *error = errno;
        problem = std::strerror(errno);
        return Fd();
    }
    // `error` is left untouched here, since no system call failed; a caller that set it to 0 can
    // tell this case from a failed open.
    if (!st->regular) {
        problem = "not a regular file";
        return Fd();
    }
    return fd;
}

std::string escapeBytes(std::string_view bytes) {
    std::string s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        // Plain char may be signed, and a byte such as 0xe9 would then give a negative index into
        // kHex; unsigned, it comes out as \xe9.
        auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            s += "\\\\";
        } else if (b >= 0x20 && b < 0x7f) {
            s += c;
        } else {
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 0xf];
        }
    }
    return s;
}

// Rounds up: with 100-byte records, 200 bytes make 2 records, 201 make 3, and an empty file has
// none.
long recordCount(const RecordLayout& layout, std::size_t fileSize) {
    return static_cast<long>((fileSize + layout.size - 1) / layout.size);
}

ShownRecord decodeRecord(const RecordLayout& layout, long number,
                         std::span<const std::uint8_t> bytes) {
    // A zero-filled copy of the record, so no field can reach past the bytes given.
    std::vector<std::uint8_t> rec(layout.size, 0);
    std::size_t held = std::min(bytes.size(), layout.size);
    std::copy_n(bytes.begin(), held, rec.begin());

    ShownRecord r{number, layout.size, held, {}};
    for (const Field& f : layout.fields) {
        if (f.offset + f.width > rec.size()) break;  // a table never does this; be safe
        const std::uint8_t* p = rec.data() + f.offset;
        ShownField sf{std::string(f.name), f.kind, 0, {}};
        switch (f.kind) {
            case Kind::Text:
                // Trimmed before escaping, while the padding is still raw bytes.
                sf.text = escapeBytes(
                    trimRight(std::string_view(reinterpret_cast<const char*>(p), f.width)));
                break;
            case Kind::I16:
                sf.number = getI16(p);
                break;
            case Kind::I32:
                sf.number = getI32(p);
                break;
            case Kind::Reserved:
                // The offset keeps several reserved stretches of one record apart, which matters
                // in JSON, where equal keys would overwrite each other.
                sf.name = "reserved@" + std::to_string(f.offset);
                sf.text = hexBytes({p, f.width});
                break;
        }
        r.fields.push_back(std::move(sf));
    }
    return r;
}

void printRecord(std::ostream& out, std::string_view file, const ShownRecord& r) {
    out << "[" << file << " record " << r.number;
    if (r.partial())
        out << ", partial: " << r.held << " of " << r.size << " bytes, the rest shown as zero";
    out << "]\n";
    for (const ShownField& f : r.fields) {
        out << f.name << ':';
        switch (f.kind) {
            case Kind::I16:
            case Kind::I32:
                out << ' ' << f.number;
                break;
            case Kind::Text:
                // An empty text leaves just the name and colon, without a trailing space.
                if (!f.text.empty()) out << ' ' << f.text;
                break;
            // The text is hex, two digits a byte, so "000000" is reported as 3 zero bytes.
            case Kind::Reserved:
                // Long runs of zeros say nothing; say how many instead.
                if (std::all_of(f.text.begin(), f.text.end(), [](char c) { return c == '0'; }))
                    out << " (" << f.text.size() / 2 << " zero bytes)";
                else
                    out << ' ' << f.text;
                break;
        }
        out << '\n';
    }
}

// The ordered type keeps the fields in layout order. Text values are already escaped to ASCII, so
// dump() cannot fail on bytes that are not valid UTF-8.
nlohmann::ordered_json recordJson(const ShownRecord& r) {
    nlohmann::ordered_json j;
    j["record"] = r.number;
    j["partial"] = r.partial();
    for (const ShownField& f : r.fields) {
        if (f.kind == Kind::I16 || f.kind == Kind::I32)
            j[f.name] = f.number;
        else
            j[f.name] = f.text;
    }
    return j;
}

int runShow(const ShowRequest& req, std::ostream& out, std::ostream& err) {
    const std::string base = std::filesystem::path(req.path).filename().string();
    const RecordLayout* layout = findLayout(base);
    if (layout == nullptr) {
        err << "gamedir: " << req.path << ": not a record file gamedir knows (known:";
        for (const RecordLayout& l : recordLayouts()) err << ' ' << l.file;
        err << ")\n";
        return 2;
    }
    Opened l = openFile(*layout, req.path);
    if (l.error == ENOENT) {
        // The game's files are named without regard to case, and so are they here.
        const std::filesystem::path p(req.path);
        try {
            // A bare file name has an empty parent path; the current directory is searched then.
            const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : ".";
            if (std::string found = GameDir(parent).find(base); !found.empty())
                l = openFile(*layout, (parent / found).string());
        } catch (const FileError&) {
            // No such directory: the first error stands.
        }
    }
    if (!l.problem.empty()) {
        // An errno goes through the shared wording and status; a problem without one, such as a
        // directory given as the file, is reported here.
        if (l.error != 0) {
            const Trouble t = troubleOf(req.path, l.error);
            say(err, t);
            return t.status;
        }
        err << "gamedir: cannot read " << req.path << ": " << l.problem << '\n';
        return status::kCannot;
    }
    const long count = recordCount(*layout, static_cast<std::size_t>(l.size));
    // Every number is checked before the first record is written, so a bad one yields no partial
    // output. This also keeps readRecord's precondition and makes the later narrowing to long
    // harmless.
    for (long long n : req.records) {
        if (n < 1 || n > count) {
            err << "gamedir: record " << n << " is out of range: " << req.path;
            if (count == 0)
                err << " holds no records\n";
            else
                err << " holds records 1 to " << count << '\n';
            return 2;
        }
    }
    bool first = true;
    std::vector<std::uint8_t> bytes;
    // Shares `bytes` and `first` across calls: one buffer serves all records, and a blank line
    // goes between text records but not before the first. JSON is one object per line.
    auto showOne = [&](long n) {
        std::string problem;
        if (!readRecord(l, *layout, n, bytes, problem)) {
            err << "gamedir: cannot read " << req.path << ": " << problem << '\n';
            return false;
        }
        ShownRecord r = decodeRecord(*layout, n, bytes);
        if (req.json) {
            out << recordJson(r).dump() << '\n';
        } else {
            if (!first) out << '\n';
            printRecord(out, layout->file, r);
        }
        first = false;
        return true;
    };
    // Stops at the first output that fails (a closed pipe), said below.
    if (req.records.empty()) {
        for (long n = 1; n <= count && out; ++n)
            if (!showOne(n)) return status::kCannot;
    } else {
        for (std::size_t i = 0; i < req.records.size() && out; ++i)
            if (!showOne(static_cast<long>(req.records[i]))) return status::kCannot;
    }
    // Flushed before the test, so that a write error still hidden in the buffer changes the exit
    // status.
    out.flush();
    if (!out) {
        err << "gamedir: cannot write the output\n";
        return status::kCannot;
    }
    return status::kDone;
}

}  // namespace rollday::tools
