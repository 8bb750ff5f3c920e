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

// With SIGTTOU blocked, a run that was put in the background after it
// started still restores the settings instead of being stopped by them.
void restoreTerminal() {
    if (gSavedFd >= 0) {
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetattr(gSavedFd, TCSANOW, &gSavedTermios);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        gSavedFd = -1;
    }
}

}  // namespace

bool inForeground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group != -1 && group == ::getpgrp();
}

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

    // A background job that touched the terminal's settings would be stopped
    // by SIGTTOU, and one that read it by SIGTTIN: it treats the terminal
    // as absent.
    if (::isatty(fd_) == 1 && inForeground(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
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
    // Put in the background (Ctrl-Z, bg) meanwhile: reading now would stop it.
    if (watching_ && inForeground(fd_)) {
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
