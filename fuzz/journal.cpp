// The journal reader: a rollback of a game directory whose rollday.journal
// comes from the fuzzer. The input is a list of entries (a two-byte length,
// then the entry's kind and body), sealed with the journal's own length and
// checksum so that the fuzzer reaches the undo of each kind; an input
// whose first byte is odd is taken as the journal's raw bytes instead. The
// rollback must end, touch nothing outside the game directory, and leave no
// file there larger than the records a game can hold.
#include "run/journal.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A small game: a few records and lines, and a file outside it to watch.
const fs::path& base() {
    // Never destroyed: the handler at exit needs it after the statics are gone.
    static const fs::path& dir = *[] {
        std::string tmpl = (fs::temp_directory_path() / "rollday-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(base(), ec);
        });
        return new fs::path(tmpl);
    }();
    return dir;
}

constexpr std::string_view kOutside = "a file beside the game directory\r\n";
constexpr std::uintmax_t kMostBytes = 64u << 20;
// An old length before an append is never above the present one, so a
// rollback only ever cuts: a file grown past this is a fault.
constexpr bool kCheckGrowth = true;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path game = base() / "game";
    std::error_code ec;
    fs::remove_all(base(), ec);
    fs::create_directories(game);
    std::ofstream(base() / "outside.dat", std::ios::binary) << kOutside;
    std::ofstream(game / "player.dat", std::ios::binary) << std::string(3 * 430, 'p');
    std::ofstream(game / "news.dat", std::ios::binary) << "old news\r\n";
    std::ofstream(game / "COPILOT.DAT", std::ios::binary) << "START\r\n";
    std::ofstream(game / "rollday.journal.1", std::ios::binary) << "kept\r\n";

    std::string journal;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        journal = in;
    } else {
        for (std::size_t at = 0; at + 2 <= in.size();) {
            const std::size_t n =
                static_cast<std::uint8_t>(in[at]) |
                (static_cast<std::size_t>(static_cast<std::uint8_t>(in[at + 1])) << 8);
            at += 2;
            journal += rollday::sealedEntry(in.substr(at, n));
            at += n;
        }
    }
    std::ofstream(game / rollday::kJournalFile, std::ios::binary) << journal;

    (void)rollday::rollback(game);

    // Nothing but the game directory changed, and nothing in it grew wild.
    for (const auto& e : fs::directory_iterator(base())) {
        const std::string name = e.path().filename().string();
        if (name != "game" && name != "outside.dat") __builtin_trap();
    }
    std::ifstream outside(base() / "outside.dat", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(outside)), {});
    if (kept != kOutside) __builtin_trap();
    for (const auto& e : fs::recursive_directory_iterator(game)) {
        if (e.is_directory(ec)) __builtin_trap();  // the rollback makes no directory
        if (kCheckGrowth && e.is_regular_file(ec) && e.file_size(ec) > kMostBytes) __builtin_trap();
    }
    return 0;
}
