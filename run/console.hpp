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

  protected:
    virtual void writeLine(std::string_view text) = 0;

  private:
    Stop* stop_ = nullptr;
};

// Writes to a stdio stream; ANSI sequences only when `ansi` is true.
class StreamConsole : public Console {
  public:
    StreamConsole(std::FILE* out, bool ansi, bool terminal = false)
        : out_(out), ansi_(ansi), terminal_(terminal || ansi) {}
    void clear() override;
    void locate(int row, int column) override;
    void colour(int number) override;
    void resetAttributes() override;
    bool isTerminal() const override { return terminal_; }
    bool ansi() const { return ansi_; }

  protected:
    void writeLine(std::string_view text) override;

  private:
    std::FILE* out_;
    bool ansi_;
    bool terminal_;
};

// ANSI is used only on a terminal, with NO_COLOR unset or empty and TERM not "dumb".
bool wantAnsi(bool isTerminal, const char* noColor, const char* term);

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
