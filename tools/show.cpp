#include "tools/show.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"

namespace rollday::tools {

namespace {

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

struct Loaded {
    std::string content;
    int error = 0;        // errno of a failed open
    std::string problem;  // what went wrong, when anything did
};

// Read as bytes and without creating anything: the game directory's input
// mode ends a text at Ctrl-Z, and its record mode creates a missing file.
Loaded load(const std::string& path) {
    Loaded l;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        l.error = errno;
        l.problem = std::strerror(l.error);
        return l;
    }
    try {
        l.content = readAll(fd.get(), path);
    } catch (const FileError& e) {
        l.problem = errorMeaning(e.number());
    }
    return l;
}

std::span<const std::uint8_t> recordBytes(const std::string& content, const RecordLayout& layout,
                                          long n) {
    std::size_t from = static_cast<std::size_t>(n - 1) * layout.size;
    std::size_t len = std::min(layout.size, content.size() - from);
    return {reinterpret_cast<const std::uint8_t*>(content.data()) + from, len};
}

}  // namespace

std::string escapeBytes(std::string_view bytes) {
    std::string s;
    s.reserve(bytes.size());
    for (char c : bytes) {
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
                if (!f.text.empty()) out << ' ' << f.text;
                break;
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
    Loaded l = load(req.path);
    if (l.error == ENOENT) {
        // The game's files are named without regard to case, and so are they here.
        const std::filesystem::path p(req.path);
        try {
            const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : ".";
            if (std::string found = GameDir(parent).find(base); !found.empty())
                l = load((parent / found).string());
        } catch (const FileError&) {
            // No such directory: the first error stands.
        }
    }
    if (!l.problem.empty()) {
        err << "gamedir: cannot read " << req.path << ": " << l.problem << '\n';
        return 1;
    }
    const long count = recordCount(*layout, l.content.size());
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
    std::vector<long> numbers(req.records.begin(), req.records.end());
    if (req.records.empty())
        for (long n = 1; n <= count; ++n) numbers.push_back(n);

    bool first = true;
    for (long n : numbers) {
        ShownRecord r = decodeRecord(*layout, n, recordBytes(l.content, *layout, n));
        if (req.json) {
            out << recordJson(r).dump() << '\n';
        } else {
            if (!first) out << '\n';
            printRecord(out, layout->file, r);
        }
        first = false;
    }
    out.flush();
    if (!out) {
        err << "gamedir: cannot write the output\n";
        return 1;
    }
    return 0;
}

}  // namespace rollday::tools
