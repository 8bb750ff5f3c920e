#pragma once
// The operator's console: lines, blank lines, clear screen, cursor position
// and text colour by its number in the 16-colour text palette.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rollday {

class Stop;

namespace colour {
inline constexpr int kCyan = 3;
inline constexpr int kMagenta = 5;
inline constexpr int kYellow = 14;
inline constexpr int kBrightWhite = 15;
}  // namespace colour

class Console {
  public:
    virtual ~Console() = default;
    // Every console line is a step: a pending stop is acted on before it.
    void line(std::string_view text);
    void blank() { line({}); }
    virtual void clear() = 0;
    virtual void locate(int row, int column) = 0;
    virtual void colour(int number) = 0;
    // Back to the terminal's own attributes; the run does it at every end,
    // so the shell is not left in the last colour.
    virtual void resetAttributes() {}
    // True when the lines go to a terminal: pauses and cursor-positioned
    // drawing (progress stars, a running sector number) happen only then.
    virtual bool isTerminal() const = 0;
    // nullptr turns the checkpoint off (used for the closing messages).
    void setStop(Stop* stop) { stop_ = stop; }
    // Passes on the lines held back: a console that is not a terminal sends
    // them in blocks, so this comes before a stop is acted on; the stream's
    // own flush at exit ends every run.
    virtual void flush() {}

  protected:
    virtual void writeLine(std::string_view text) = 0;

  private:
    Stop* stop_ = nullptr;
};

// The phases draw on the 80x25 screen of the board's console. On a screen of
// another size the upper half of those rows is counted from the top and the
// lower half from the bottom (row 24 is the last row but one), so lines drawn
// near the bottom scroll as they did there; a screen narrower than 80
// columns moves a column left by the width it lacks. `rows` or `columns` 0:
// the size is not known and the place is kept.
struct ScreenPlace {
    int row, column;
    bool operator==(const ScreenPlace&) const = default;
};
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
ScreenPlace placeOnScreen(int row, int column, int rows, int columns);

// Writes to a stdio stream, each line at once on a terminal and in blocks
// otherwise. With `ansi` it positions the cursor and clears the screen by
// ANSI sequences, and with `ansi` and `colours` also sets the colours.
// `sizeFd` is the terminal whose size places the cursor; -1: the 80x25
// screen itself.
class StreamConsole : public Console {
  public:
    StreamConsole(std::FILE* out, bool ansi, bool terminal = false, bool colours = true,
                  int sizeFd = -1)
        : out_(out),
          ansi_(ansi),
          colours_(ansi && colours),
          terminal_(terminal || ansi),
          sizeFd_(sizeFd) {}
    void clear() override;
    void locate(int row, int column) override;
    void colour(int number) override;
    void resetAttributes() override;
    bool isTerminal() const override { return terminal_; }
    bool ansi() const { return ansi_; }
    void flush() override;

  protected:
    void writeLine(std::string_view text) override;

  private:
    std::FILE* out_;
    bool ansi_;
    bool colours_;
    bool terminal_;
    int sizeFd_;
    bool placed_ = false;  // the cursor was positioned since the last line
};

// Cursor positioning and clearing only on a terminal whose TERM is not "dumb".
bool wantAnsi(bool isTerminal, const char* term);
// Colours unless NO_COLOR is set and not empty; it leaves the cursor alone.
bool wantColour(const char* noColor);

// The ANSI sequence that selects a palette colour (0 to 15).
std::string ansiColour(int number);

// Keeps what was printed; for tests.
class RecordingConsole : public Console {
  public:
    std::vector<std::string> lines;   // the printed lines, in order
    std::vector<std::string> events;  // lines and controls: "clear", "colour 14", "locate 3,1"
    void clear() override { events.emplace_back("clear"); }
    void locate(int row, int column) override {
        events.push_back("locate " + std::to_string(row) + "," + std::to_string(column));
    }
    void colour(int number) override { events.push_back("colour " + std::to_string(number)); }
    void resetAttributes() override { events.emplace_back("reset"); }
    bool isTerminal() const override { return terminal; }
    bool terminal = false;  // a test sets it to see the terminal-only output

  protected:
    void writeLine(std::string_view text) override {
        lines.emplace_back(text);
        events.emplace_back(text);
    }
};

}  // namespace rollday
