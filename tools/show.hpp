#pragma once
// `gamedir show`: the records of a record file decoded through its layout.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/fd.hpp"
#include "tools/catalog.hpp"

namespace rollday::tools {

// Opened read-only and without blocking (a FIFO in the directory must not
// hang us); invalid when the path cannot be opened or is no regular file.
// `problem` says why, and `error`, when given, the errno of a failed open.
Fd openReadOnly(const std::filesystem::path& path, std::string& problem, int* error = nullptr);

// Printable ASCII as it is, a backslash doubled, every other byte \xNN.
std::string escapeBytes(std::string_view bytes);

struct ShownField {
    std::string name;  // the field's name, or "reserved@<offset>"
    Kind kind;
    std::int64_t number = 0;  // I16 and I32
    std::string text;         // Text: trailing blanks dropped, then escaped; Reserved: hex
};

struct ShownRecord {
    long number = 0;
    std::size_t size = 0;  // the layout's record size
    std::size_t held = 0;  // bytes the file holds of it; the rest read as zero
    std::vector<ShownField> fields;
    bool partial() const { return held < size; }
};

// Whole records plus a last one cut short, if any.
long recordCount(const RecordLayout& layout, std::size_t fileSize);

// `bytes` holds at most one record; whatever it lacks reads as zero.
ShownRecord decodeRecord(const RecordLayout& layout, long number,
                         std::span<const std::uint8_t> bytes);

// One field per line ("player.name: Night Stalker") under a heading line.
void printRecord(std::ostream& out, std::string_view file, const ShownRecord& r);
// {"record": n, "partial": false, "<field>": value, ..., "reserved@348": "00..."}
nlohmann::ordered_json recordJson(const ShownRecord& r);

struct ShowRequest {
    std::string path;
    std::vector<long long> records;  // empty: every record
    bool json = false;
};

// 0 when shown; 2 for a file the catalog lacks, a record out of range or a
// missing file; 3 when the file cannot be read (tools/views.hpp). Messages go
// to `err`.
int runShow(const ShowRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
