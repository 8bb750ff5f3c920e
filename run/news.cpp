#include "run/news.hpp"

namespace rollday {

void NewsLog::append(std::string_view line) {
    append(std::vector<std::string_view>{line});
}

void NewsLog::append(const std::vector<std::string_view>& lines) {
    TextWriter w = dir_.openAppend(kNewsFile);
    // One write for the group: a group cut short would read as news of its
    // own, and a line the game appends meanwhile never falls inside it.
    w.writeLines(std::vector<std::string>(lines.begin(), lines.end()));
    w.close();
}

}  // namespace rollday
