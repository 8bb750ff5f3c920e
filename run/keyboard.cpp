#include "run/keyboard.hpp"

namespace rollday {

TerminalStop::TerminalStop(int inputStream) : keys_(inputStream) {
    platform::catchStopRequests();
}

bool TerminalStop::pending() {
    return platform::stopRequest() != 0 || keys_.escapePressed();
}

int TerminalStop::caughtSignal() {
    return platform::stopRequest();
}

}  // namespace rollday
