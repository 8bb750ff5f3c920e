#include "run/news.hpp"

#include "run/error.hpp"

namespace rollday {

void NewsLog::append(std::string_view line) {
    append(std::vector<std::string_view>{line});
}

void NewsLog::append(const std::vector<std::string_view>& lines) {
    TextWriter w = dir_.openAppend(kNewsFile);
    try {
        for (std::string_view l : lines) w.writeLine(l);
    } catch (const FileError&) {
        // A group cut short would read as news of its own. A stop, unlike a
        // failure, keeps the lines before it.
        w.takeBack(0);
        throw;
    }
    w.close();
}

}  // namespace rollday
