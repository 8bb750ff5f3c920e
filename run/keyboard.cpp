#include "run/keyboard.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace rollday {

namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void onStopSignal(int sig) {
    gSignal = sig;
}

// Restored from an atexit handler too, so a run that ends by exit() leaves
// the terminal as it found it.
termios gSavedTermios{};
int gSavedFd = -1;

void restoreTerminal() {
    if (gSavedFd >= 0) {
        ::tcsetattr(gSavedFd, TCSANOW, &gSavedTermios);
        gSavedFd = -1;
    }
}

}  // namespace

bool plainEscapeIn(std::string_view burst) {
    for (std::size_t i = 0; i < burst.size(); ++i) {
        if (burst[i] != '\x1b') continue;
        if (i + 1 == burst.size() || burst[i + 1] == '\x1b') return true;
    }
    return false;
}

TerminalStop::TerminalStop(int inputFd) : fd_(inputFd) {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    if (::isatty(fd_) == 1 && ::tcgetattr(fd_, &saved_) == 0) {
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSANOW, &raw) == 0) {
            watching_ = true;
            gSavedTermios = saved_;
            gSavedFd = fd_;
            static bool registered = false;
            if (!registered) {
                std::atexit(restoreTerminal);
                registered = true;
            }
        }
    }
}

TerminalStop::~TerminalStop() {
    if (watching_) restoreTerminal();
}

bool TerminalStop::pending() {
    if (gSignal != 0 || escape_) return true;
    if (watching_) {
        char buf[64];
        ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r > 0 && plainEscapeIn(std::string_view(buf, static_cast<std::size_t>(r))))
            escape_ = true;
    }
    return escape_ || gSignal != 0;
}

int TerminalStop::caughtSignal() {
    return gSignal;
}

}  // namespace rollday
