#pragma once
// The stop signal of a real run: the Escape key on the console, or a request
// to end (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C, Ctrl-Break, closing
// the console window, logoff and shutdown).

#include "run/platform/platform.hpp"
#include "run/stop.hpp"

namespace rollday {

using platform::plainEscapeIn;

class TerminalStop : public Stop {
  public:
    // `inputStream` is watched only when it is a console; it is put in a
    // mode that delivers keys at once without echo, restored on destruction.
    explicit TerminalStop(int inputStream = platform::kStdin);

    bool pending() override;
    // Not 0 once a request to end was caught (on POSIX the signal's number).
    static int caughtSignal();

  private:
    platform::EscapeWatch keys_;
};

}  // namespace rollday
