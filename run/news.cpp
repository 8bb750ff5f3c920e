#include "run/news.hpp"

namespace rollday {

void NewsLog::append(std::string_view line) {
    append(std::vector<std::string_view>{line});
}

void NewsLog::append(const std::vector<std::string_view>& lines) {
    TextWriter w = dir_.openAppend(kNewsFile);
    for (std::string_view l : lines) w.writeLine(l);
    w.close();
}

}  // namespace rollday
