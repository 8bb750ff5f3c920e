#include "run/keyboard.hpp"

namespace rollday {

TerminalStop::TerminalStop(int inputStream, Now now) : keys_(inputStream), now_(now) {
    platform::catchStopRequests();
    // Without a console to watch, only a caught request ends the run.
    if (!keys_.watching()) only_ = &platform::stopRequestFlag();
}

bool TerminalStop::pending() {
    if (escape_) return true;
    if (keys_.watching()) return keysSayStop();
    return platform::stopRequest() != 0;
}

// Kept out of pending(), whose usual path then saves no registers.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool TerminalStop::keysSayStop() {
    if (platform::stopRequest() != 0) return true;
    const auto now = now_();
    if (now < nextKeys_) return false;
    nextKeys_ = now + kKeysEvery;
    escape_ = keys_.escapePressed();
    return escape_;
}

int TerminalStop::caughtSignal() {
    return platform::stopRequest();
}

}  // namespace rollday
