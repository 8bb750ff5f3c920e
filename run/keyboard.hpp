#pragma once
// The stop signal of a real run: the Escape key on the console, or a request
// to end (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C, Ctrl-Break, closing
// the console window, logoff and shutdown).

#include <chrono>

#include "run/platform/platform.hpp"
#include "run/stop.hpp"

namespace rollday {

using platform::plainEscapeIn;

class TerminalStop : public Stop {
  public:
    // `inputStream` is watched only when it is a console; it is put in a
    // mode that delivers keys at once without echo, restored on destruction.
    using Now = std::chrono::steady_clock::time_point (*)();
    static std::chrono::steady_clock::time_point steadyNow() {
        return std::chrono::steady_clock::now();
    }
    explicit TerminalStop(int inputStream = platform::kStdin, Now now = &steadyNow);

    bool pending() override;
    // Not 0 once a request to end was caught (on POSIX the signal's number).
    static int caughtSignal();

    // The keyboard is read at most once in kKeysEvery: a night makes
    // hundreds of thousands of checks, and each read of a console costs
    // system calls. A request to end is seen at every check.
    static constexpr std::chrono::milliseconds kKeysEvery{5};

  private:
    // A request to end, or the keyboard read when it is due.
    bool keysSayStop();
    platform::EscapeWatch keys_;
    Now now_;
    std::chrono::steady_clock::time_point nextKeys_{};
    bool escape_ = false;
};

}  // namespace rollday
