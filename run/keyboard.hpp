#pragma once
// The stop signal of a real run: the Escape key on the controlling terminal,
// or SIGINT, SIGTERM or SIGHUP.

#include <termios.h>

#include <string_view>

#include "run/stop.hpp"

namespace rollday {

// True when the bytes read in one go hold an Escape pressed on its own. A
// terminal sends Alt+key and the cursor keys as ESC followed by more bytes
// in the same burst, so only an ESC that ends the burst, or that is
// followed by another ESC, is the bare key.
bool plainEscapeIn(std::string_view burst);

// True when `fd` is a terminal whose foreground process group is ours.
bool inForeground(int fd);

class TerminalStop : public Stop {
  public:
    // `inputFd` is watched only when it is a terminal and the run is in its
    // foreground process group; it is put in
    // non-canonical, no-echo, non-blocking mode and restored on destruction.
    explicit TerminalStop(int inputFd = 0);
    ~TerminalStop() override;
    TerminalStop(const TerminalStop&) = delete;
    TerminalStop& operator=(const TerminalStop&) = delete;

    bool pending() override;
    // The signal that was caught, or 0.
    static int caughtSignal();

  private:
    int fd_;
    bool watching_ = false;
    bool escape_ = false;
    termios saved_{};
};

}  // namespace rollday
