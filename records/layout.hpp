#pragma once
// A record layout is declared once, as a table of fields; the codec, the
// companion tool and the tests all read that table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace rollday {

enum class Kind { Text, I16, I32, Reserved };

struct Field {
    std::string_view name;  // "<record>.<field>", empty for reserved bytes
    std::size_t offset;
    std::size_t width;
    Kind kind;
};

// True when the fields follow one another with no gap or overlap and end
// exactly at the record length, and every integer has its proper width.
constexpr bool tiles(std::span<const Field> fields, std::size_t length) {
    std::size_t at = 0;
    for (const Field& f : fields) {
        if (f.offset != at || f.width == 0) return false;
        if (f.kind == Kind::I16 && f.width != 2) return false;
        if (f.kind == Kind::I32 && f.width != 4) return false;
        at += f.width;
    }
    return at == length;
}

constexpr const Field* findField(std::span<const Field> fields, std::string_view name) {
    for (const Field& f : fields)
        if (!f.name.empty() && f.name == name) return &f;
    return nullptr;
}

// Little-endian integers, byte by byte.
inline std::int16_t getI16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline std::int32_t getI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}
inline void putI16(std::uint8_t* p, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<std::uint8_t>(u & 0xff);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}
inline void putI32(std::uint8_t* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xff);
}

// The bytes of one record, with field access through the layout table.
// Bytes that no setter touches keep what was read, so unchanged fields and
// reserved bytes are written back exactly. A record made without a read
// holds zero bytes.
template <std::size_t Size>
struct RecordBytes {
    static constexpr std::size_t kSize = Size;
    std::array<std::uint8_t, Size> bytes;

    RecordBytes() : bytes{} {}
    // For a read that fills every byte at once: they are left unset until then.
    struct Unset {};
    explicit RecordBytes(Unset) {}

    // The field's characters as stored, trailing blanks included.
    std::string text(const Field& f) const { return std::string(view(f)); }
    std::string_view view(const Field& f) const {
        return {reinterpret_cast<const char*>(bytes.data() + f.offset), f.width};
    }
    // Cut or blank-padded to the field's width.
    void setText(const Field& f, std::string_view v) {
        std::size_t n = std::min(v.size(), f.width);
        std::copy_n(v.data(), n, reinterpret_cast<char*>(bytes.data() + f.offset));
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + n),
                  bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.width), ' ');
    }
    std::int32_t number(const Field& f) const {
        return f.kind == Kind::I16 ? getI16(bytes.data() + f.offset)
                                   : getI32(bytes.data() + f.offset);
    }
    // Saturates at the field's range rather than wrapping.
    void setNumber(const Field& f, std::int64_t v) {
        if (f.kind == Kind::I16) {
            v = std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                         std::numeric_limits<std::int16_t>::max());
            putI16(bytes.data() + f.offset, static_cast<std::int16_t>(v));
        } else {
            v = std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
            putI32(bytes.data() + f.offset, static_cast<std::int32_t>(v));
        }
    }
    std::span<std::uint8_t> span() { return bytes; }
    std::span<const std::uint8_t> span() const { return bytes; }
    friend bool operator==(const RecordBytes&, const RecordBytes&) = default;
};

}  // namespace rollday
