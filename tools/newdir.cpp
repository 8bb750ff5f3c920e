// `gamedir new`: puts a built game into its directory.

#include <ostream>
#include <system_error>

#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/newgame.hpp"

namespace rollday::tools {

int runNew(const std::filesystem::path& dir, const NewGameOptions& options, std::ostream& out,
           std::ostream& err) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec)) {
            err << "gamedir: " << dir.string() << " exists and is not a directory\n";
            return 1;
        }
        const bool empty = std::filesystem::is_empty(dir, ec);
        if (ec) {
            err << "gamedir: cannot read " << dir.string() << ": " << ec.message() << '\n';
            return 1;
        }
        if (!empty) {
            err << "gamedir: " << dir.string()
                << " is not empty; gamedir new never writes over a game\n";
            return 1;
        }
    } else if (!std::filesystem::create_directories(dir, ec) && ec) {
        err << "gamedir: cannot create " << dir.string() << ": " << ec.message() << '\n';
        return 1;
    }

    const std::vector<GameFile> files = buildGame(options);
    GameDir game(dir);
    for (const GameFile& f : files) {
        try {
            game.replace(f.name, f.content);
        } catch (const FileError& e) {
            err << "gamedir: cannot write " << (dir / f.name).string() << ": "
                << errorMeaning(e.number()) << '\n';
            return 1;
        }
    }
    out << "A new game in " << dir.string() << " (seed " << options.seed << ", "
        << dateText(options.today) << "): " << files.size() << " files.\n"
        << "Run one day: cd " << dir.string() << " && rollday\n";
    return 0;
}

}  // namespace rollday::tools
