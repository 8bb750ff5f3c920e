// A whole night in a temporary game directory whose one input file comes
// from the fuzzer: an order or list file replaced whole, or a stretch of a
// record file overwritten from a record the input picks. The night must end
// normally (every error goes to the trap), and no record file may grow
// beyond its valid range or by anything but whole records.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "records/bank.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/clock.hpp"
#include "run/console.hpp"
#include "run/context.hpp"
#include "run/convert.hpp"
#include "run/diagnostics.hpp"
#include "run/driver.hpp"
#include "run/gamedir.hpp"
#include "run/news.hpp"
#include "run/random.hpp"
#include "run/stop.hpp"
#include "tools/catalog.hpp"
#include "tools/newgame.hpp"

namespace fs = std::filesystem;
using namespace rollday;

namespace {

constexpr const char* kTextFiles[] = {"COPILOT.DAT", "ROBOTS.DAT", "DTHPROBE.DAT",
                                      "war.dat",     "GRID.DAT",   "newsdate.dat"};

// The most records a file may hold after a night (0: no limit).
std::size_t recordLimit(std::string_view file) {
    if (file == kUniverseFile) return kSectorCount;
    if (file == kPlayerFile || file == kColonyFile || file == kBankFile) return kMaxPlayers;
    return 0;
}

const std::vector<tools::GameFile>& baseGame() {
    static const std::vector<tools::GameFile> files =
        tools::buildGame({1, tools::CivilDate{2027, 3, 1}});
    return files;
}

const fs::path& workDir() {
    // Never destroyed: the handler at exit needs it after the statics are gone.
    static const fs::path& dir = *[] {
        std::string tmpl = (fs::temp_directory_path() / "rollday-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(workDir(), ec);
        });
        return new fs::path(tmpl);
    }();
    return dir;
}

std::string fileNameOf(const tools::GameFile& f) {
    return f.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const fs::path& dir = workDir();
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());

    std::map<std::string, std::string> files;
    for (const tools::GameFile& f : baseGame()) files[fileNameOf(f)] = f.content;
    const auto layouts = tools::recordLayouts();
    const std::size_t choices = std::size(kTextFiles) + layouts.size();
    const std::size_t pick = data[0] % choices;
    const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
    if (pick < std::size(kTextFiles)) {
        // Replaces whatever spelling the game uses.
        for (auto it = files.begin(); it != files.end();)
            it = upper(it->first) == upper(kTextFiles[pick]) ? files.erase(it) : std::next(it);
        files[kTextFiles[pick]] = body;
    } else {
        const tools::RecordLayout& l = layouts[pick - std::size(kTextFiles)];
        std::string* content = nullptr;
        for (auto& [name, c] : files)
            if (upper(name) == upper(l.file)) content = &c;
        if (content == nullptr) content = &files[std::string(l.file)];
        const std::size_t count = content->size() / l.size + 1;
        const std::size_t at =
            (static_cast<std::size_t>(data[1] | (data[2] << 8)) % count) * l.size;
        if (content->size() < at + body.size()) content->resize(at + body.size());
        content->replace(at, body.size(), body);
    }
    std::map<std::string, std::size_t> before;
    for (const auto& [name, c] : files) {
        std::ofstream(dir / name, std::ios::binary) << c;
        before[upper(name)] = c.size();
    }

    {
        NoStop stop;
        GameDir game(dir, &stop);
        RecordingConsole console;
        FixedClock clock{2027, 3, 2, 4, 0, 0};
        SeededRandom random{static_cast<std::uint64_t>(size)};
        NewsLog news(game);
        Diagnostics diag(nullptr);
        RunContext ctx{game, console, clock, random, stop, news, diag};
        if (runMain(ctx, dailyPlan()) != 0) __builtin_trap();
    }

    for (const tools::RecordLayout& l : layouts) {
        const std::string found = GameDir(dir).find(l.file);
        if (found.empty()) continue;
        const std::size_t now = fs::file_size(dir / found);
        const std::size_t was = before.count(upper(l.file)) ? before[upper(l.file)] : 0;
        if (now == was) continue;
        if (now % l.size != 0) __builtin_trap();  // a torn record
        const std::size_t limit = recordLimit(l.file);
        if (limit != 0 && now > std::max(was, limit * l.size)) __builtin_trap();
    }
    return 0;
}
