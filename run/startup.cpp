/*
 * Readies the process before a run: one function fills closed standard descriptors, the other
 * turns the command line into an exit status or leave to go on. They share no state.
 */
#include "run/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "run/driver.hpp"
#include "run/version.hpp"

namespace rollday {

static_assert(text::kBannerTitle.find(kVersion) != std::string_view::npos,
              "the banner names the version");

void reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) continue;  // nothing better to give it
        // open gives the lowest free number, so going up from 0 it is normally `fd` itself. If the
        // open for 0 failed, the one for 1 may return 0, which is then moved to 1 and closed.
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

std::optional<int> readCommandLine(int argc, const char* const* argv, std::FILE* out,
                                   std::FILE* err) {
    std::string ignored;
    // The first option met decides: `x --help` returns 0 and never reports `x`, while a lone "-"
    // counts as an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fwrite(text::kUsage.data(), 1, text::kUsage.size(), out);
            std::fflush(out);
            return 0;
        }
        if (a == "--version") {
            std::fprintf(out, "ROLLDAY %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
            std::fflush(out);
            return 0;
        }
        if (a.starts_with('-')) {
            std::fprintf(err, "rollday: unknown option %s; no night was run\n", argv[i]);
            std::fwrite(text::kUsage.data(), 1, text::kUsage.size(), err);
            std::fflush(err);
            return 2;
        }
        // The leading blank lets the list follow "arguments" directly in the message.
        ignored += ' ';
        ignored += a;
    }
    if (!ignored.empty()) {
        std::fprintf(err,
                     "rollday: ignoring the arguments%s: rollday takes none (see rollday --help)\n",
                     ignored.c_str());
        std::fflush(err);
    }
    return std::nullopt;
}

}  // namespace rollday
