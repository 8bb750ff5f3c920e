#include "run/console.hpp"

#include <algorithm>
#include <cstring>

#include "run/platform/platform.hpp"
#include "run/stop.hpp"

namespace rollday {

void Console::line(std::string_view text) {
    if (stop_ != nullptr) {
        try {
            stop_->checkpoint();
        } catch (const StopRequested&) {
            flush();
            throw;
        }
    }
    writeLine(text);
}

bool wantAnsi(bool isTerminal, const char* term) {
    if (!isTerminal) return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return true;
}

bool wantColour(const char* noColor) {
    return noColor == nullptr || noColor[0] == '\0';
}

ScreenPlace placeOnScreen(int row, int column, int rows, int columns) {
    ScreenPlace p{row, column};
    if (rows > 0 && 2 * row > kScreenRows) p.row = rows - (kScreenRows - row);
    if (columns > 0 && columns < kScreenColumns) p.column = column - (kScreenColumns - columns);
    if (rows > 0) p.row = std::clamp(p.row, 1, rows);
    if (columns > 0) p.column = std::clamp(p.column, 1, columns);
    return p;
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
    // A line drawn at a place owns the rest of its row, or a shorter one
    // would show the end of the longer one before it; a single character is
    // a mark drawn into a row (the progress bar's stars) and leaves it.
    if (placed_ && text.size() > 1) std::fputs("\x1b[K", out_);
    placed_ = false;
    std::fputc('\n', out_);
    // A log or a pipe takes the lines in blocks; the diagnostics flush them
    // before each of their own lines, so a log shared with stderr keeps the
    // order. A pause happens only on a terminal, where no line waits.
    if (terminal_) std::fflush(out_);
}

void StreamConsole::flush() {
    std::fflush(out_);
}

void StreamConsole::clear() {
    if (!ansi_) return;
    std::fputs("\x1b[2J\x1b[H", out_);
    std::fflush(out_);
}

void StreamConsole::locate(int row, int column) {
    if (!ansi_) return;
    std::pair<int, int> size{0, 0};
    if (sizeFd_ >= 0) size = platform::terminalSize(sizeFd_).value_or(size);
    const ScreenPlace p = placeOnScreen(row, column, size.first, size.second);
    std::fprintf(out_, "\x1b[%d;%dH", p.row, p.column);
    placed_ = true;
    std::fflush(out_);
}

void StreamConsole::resetAttributes() {
    if (!colours_) return;
    std::fputs("\x1b[0m", out_);
    std::fflush(out_);
}

void StreamConsole::colour(int number) {
    if (!colours_) return;
    std::fputs(ansiColour(number).c_str(), out_);
    std::fflush(out_);
}

}  // namespace rollday
