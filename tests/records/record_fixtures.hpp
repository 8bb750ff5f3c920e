#pragma once
// A throw-away game directory and layout checks shared by the record tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "records/layout.hpp"
#include "run/gamedir.hpp"
#include "run/recordfile.hpp"

namespace rollday::records_test {

// A temporary directory with a game directory on it.
class TempGameDir : public test::TempDir {
  public:
    const std::filesystem::path& root() const { return path(); }
    GameDir& dir() { return dir_; }
    RecordFile open(std::string_view name, std::size_t size) { return dir_.openRecord(name, size); }

    void writeBytes(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::vector<std::uint8_t> bytes(std::string_view name) const {
        std::string s = read(name);
        return {s.begin(), s.end()};
    }

  private:
    GameDir dir_{path()};
};

template <class R>
R randomRecord(std::mt19937& rng) {
    R r;
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(byte(rng));
    return r;
}

// Text of exactly the field's width: v blank-padded.
inline std::string padded(std::string_view v, std::size_t width) {
    std::string s(v);
    s.resize(width, ' ');
    return s;
}

// Only the bytes of `f` may differ between a and b.
template <class R>
void expectOnlyFieldChanged(const R& before, const R& after, const Field& f) {
    for (std::size_t i = 0; i < R::kSize; ++i) {
        if (i >= f.offset && i < f.offset + f.width) continue;
        ASSERT_EQ(before.bytes[i], after.bytes[i]) << "byte " << i << " changed by " << f.name;
    }
}

// Every field decoded and encoded again leaves random bytes (NULs, control
// bytes, extreme numbers) as they were; setting one field touches its bytes
// only; integer extremes survive; a record written to a file reads back whole.
template <class R>
void expectLayoutRoundTrips(std::span<const Field> fields, std::string_view file) {
    std::mt19937 rng(20240314);
    TempGameDir dir;
    RecordFile f = dir.open(file, R::kSize);
    for (int round = 0; round < 20; ++round) {
        const R original = randomRecord<R>(rng);
        R r = original;
        for (const Field& fd : fields) {
            if (fd.kind == Kind::Text) r.setText(fd, r.text(fd));
            if (fd.kind == Kind::I16 || fd.kind == Kind::I32) r.setNumber(fd, r.number(fd));
        }
        ASSERT_EQ(r, original);

        for (const Field& fd : fields) {
            R changed = original;
            if (fd.kind == Kind::Text) {
                changed.setText(fd, "Z");
                EXPECT_EQ(changed.text(fd), padded("Z", fd.width)) << fd.name;
            } else if (fd.kind != Kind::Reserved) {
                const std::int64_t lo = fd.kind == Kind::I16
                                            ? std::numeric_limits<std::int16_t>::min()
                                            : std::numeric_limits<std::int32_t>::min();
                const std::int64_t hi = fd.kind == Kind::I16
                                            ? std::numeric_limits<std::int16_t>::max()
                                            : std::numeric_limits<std::int32_t>::max();
                for (std::int64_t v : {lo, hi, std::int64_t{0}, std::int64_t{-1}}) {
                    changed.setNumber(fd, v);
                    EXPECT_EQ(changed.number(fd), v) << fd.name;
                }
            }
            expectOnlyFieldChanged(original, changed, fd);
        }

        f.put(round + 1, original);
        EXPECT_EQ(f.get<R>(round + 1), original);
        EXPECT_FALSE(f.eof());
    }
}

}  // namespace rollday::records_test
