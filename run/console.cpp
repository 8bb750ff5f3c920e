#include "run/console.hpp"

#include <cstring>

#include "run/stop.hpp"

namespace rollday {

void Console::line(std::string_view text) {
    if (stop_ != nullptr) stop_->checkpoint();
    writeLine(text);
}

bool wantAnsi(bool isTerminal, const char* noColor, const char* term) {
    if (!isTerminal) return false;
    if (noColor != nullptr && noColor[0] != '\0') return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return true;
}

std::string ansiColour(int number) {
    // The text palette orders blue, green, cyan, red, magenta, brown, grey;
    // ANSI orders red, green, yellow, blue, magenta, cyan, white.
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (number < 0 || number > 15) number = 7;
    return std::string("\x1b[") + (number >= 8 ? "1;" : "0;") + "3" +
           std::to_string(kAnsi[number % 8]) + "m";
}

void StreamConsole::writeLine(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void StreamConsole::clear() {
    if (!ansi_) return;
    std::fputs("\x1b[2J\x1b[H", out_);
    std::fflush(out_);
}

void StreamConsole::locate(int row, int column) {
    if (!ansi_) return;
    std::fprintf(out_, "\x1b[%d;%dH", row, column);
    std::fflush(out_);
}

void StreamConsole::resetAttributes() {
    if (!ansi_) return;
    std::fputs("\x1b[0m", out_);
    std::fflush(out_);
}

void StreamConsole::colour(int number) {
    if (!ansi_) return;
    std::fputs(ansiColour(number).c_str(), out_);
    std::fflush(out_);
}

}  // namespace rollday
