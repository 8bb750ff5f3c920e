#include "run/driver.hpp"

#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/journal.hpp"

namespace rollday {

namespace {

constexpr std::string_view kStartUp = "start-up";
constexpr std::string_view kNewsRollover = "news rollover";
constexpr std::string_view kWarRoutine = "war routine";
constexpr std::string_view kTrap = "error trap";

void unanticipated(Console& console, int number) {
    console.blank();
    console.line(std::string(text::kUnanticipated) + numberText(number) +
                 std::string(text::kPleaseNotify));
}

class Run {
  public:
    Run(RunContext& ctx, const RunPlan& plan) : ctx_(ctx), plan_(plan) {}

    NightEnd go() {
        // A replaced file's fsync goes on beside the phases after it; the
        // night waits for it where the file is needed, and at its end.
        ctx_.dir.deferSyncs(true);
        std::function<void()> next = [this] { fromStart(); };
        while (next) {
            try {
                auto current = std::move(next);
                next = nullptr;
                current();
                // The last phase's held news lines, a step of the night.
                if (!next) {
                    ctx_.news.flush();
                    ctx_.dir.settle();
                }
            } catch (const FileError& e) {
                next = trapped(e.number(), e.file());
            } catch (const StopRequested&) {
                escape();
            } catch (const std::bad_alloc&) {
                next = trapped(err::kOutOfMemory, "");
            } catch (const std::exception&) {
                next = trapped(err::kIllegalCall, "");
            }
        }
        ctx_.dir.deferSyncs(false);
        return end_;
    }

  private:
    void fromStart() {
        if (plan_.startup.newsRollover) {
            at(kNewsRollover);
            plan_.startup.newsRollover(ctx_);
        }
        startUp();
        phasesFrom(step::kSatelliteUpkeep);
    }

    void startUp() {
        at(kStartUp);
        TextWriter t = ctx_.dir.openOutput("TIME12.DAT");
        t.writeLine("Hi Zeko");
        t.close();
        ctx_.dir.remove("TIME*.DAT");

        ctx_.console.clear();
        for (std::string_view l :
             {text::kBannerTitle, text::kBannerName, text::kBannerCredit1, text::kBannerCredit2,
              text::kBannerCredit3, text::kBannerOncePerDay})
            ctx_.console.line(l);
        ctx_.console.line(std::string(74, '-'));

        ctx_.dir.replaceLines("colgone.dat", {"10000", "10", "60"});

        std::string running =
            std::string(text::kNewsRunning) + ctx_.clock.dateText() + "/" + ctx_.clock.timeText();
        std::string rule(56, '=');
        ctx_.news.append({rule, running, text::kNewsDawn, text::kNewsOldNews});

        if (plan_.startup.warRoutine) {
            at(kWarRoutine);
            plan_.startup.warRoutine(ctx_);
            at(kStartUp);
        }

        ctx_.dir.replaceLines("COPILOTX.DAT", {"100"});
        ctx_.console.blank();
        ctx_.console.line(text::kComputerPlaying);
    }

    void phasesFrom(int firstStep) {
        for (const PhaseEntry& p : plan_.phases) {
            if (p.step < firstStep) continue;
            if (p.marker > marker_) marker_ = p.marker;
            at(p.name);
            step_ = p.step;
            p.run(ctx_);
        }
    }

    // A phase's news lines are held while it runs and go out at its end;
    // the rollover takes news.dat whole, so it appends nothing held.
    void at(std::string_view phase) {
        ctx_.stop.checkpoint();
        ctx_.news.flush();
        phase_ = phase;
        if (phase != kNewsRollover) ctx_.news.hold();
    }

    // The error trap: one row per error number and phase marker. The row's
    // lines are part of the continuation, so an error they raise goes
    // through the same table again.
    std::function<void()> trapped(int number, const std::string& file) {
        // A night without robot transports or death probes meets 53 on their
        // order files: the usual course, which must not mark the night bad.
        const std::string name = upper(file);
        const bool usual = number == err::kFileNotFound &&
                           ((marker_ == 1 && (name == "ROBOTS.DAT" || name == "CHECK.DAT")) ||
                            (marker_ == 2 && name == "DTHPROBE.DAT"));
        if (usual)
            ctx_.diag.expected(phase_, file, number);
        else
            ctx_.diag.error(phase_, file, number);
        // A recovery point lies ahead of the failing step, never behind it:
        // going back would repeat steps and could loop for ever, so such an
        // error ends the run like any unanticipated one.
        auto ahead = [this](int recoveryStep) { return step_ < recoveryStep; };
        if (number == err::kFileNotFound && marker_ == 1 && ahead(step::kDeathProbes)) {
            return [this] {
                at(kTrap);
                ctx_.console.blank();
                ctx_.console.line(text::kNoTransports);
                ctx_.news.append(text::kNewsNoTransports);
                marker_ = 2;
                step_ = step::kDeathProbes;
                phasesFrom(step::kDeathProbes);
            };
        }
        if (number == err::kFileNotFound && marker_ == 2 && ahead(step::kStaleSweep)) {
            return [this] {
                at(kTrap);
                ctx_.console.blank();
                ctx_.console.line(text::kNoProbes);
                ctx_.news.append(text::kNewsNoProbes);
                phasesFrom(step::kStaleSweep);
            };
        }
        if (number == err::kFileNotFound && marker_ == 0 && ahead(step::kStaleSweep)) {
            return [this] {
                marker_ = 2;
                phasesFrom(step::kStaleSweep);
            };
        }
        if (number == err::kPastEnd && ahead(step::kDeathProbes + 1)) {
            return [this] {
                // The completion step belongs to the death-probe phase; a
                // failure in it must not send the run back to that phase.
                if (marker_ == 1) marker_ = 2;
                at(kTrap);
                step_ = step::kDeathProbes;
                deathProbeCompletion(ctx_);
                marker_ = 2;
                phasesFrom(step::kStaleSweep);
            };
        }
        end_ = {NightEnd::Kind::Error, number, phase_, std::nullopt};
        return [this, number] {
            unanticipated(ctx_.console, number);
            ctx_.news.flushAtEnd();
            undoNight();
        };
    }

    void escape() {
        // A stop during the error line's own output: the error still tells.
        if (end_.kind == NightEnd::Kind::Complete)
            end_ = {NightEnd::Kind::Stopped, 0, phase_, std::nullopt};
        ctx_.news.flushAtEnd();
        ctx_.console.flush();
        ctx_.console.setStop(nullptr);
        ctx_.console.clear();
        ctx_.console.line(text::kEscape);
        undoNight();
    }

    // Escape, a signal and the unanticipated error end the night early:
    // it is taken back whole, as the next start would.
    void undoNight() {
        // Never journaled, never renamed: the files they would replace stay.
        ctx_.dir.dropPending();
        Journal* journal = ctx_.dir.journal();
        if (journal == nullptr) return;
        ctx_.dir.journalTo(nullptr);
        journal->close();
        ctx_.console.setStop(nullptr);
        ctx_.console.flush();  // the lines so far, before a rollback that may take a while
        const RollbackReport r = rollback(ctx_.dir.root());
        end_.undone = r.complete;
        if (r.complete) {
            ctx_.console.line(text::kNightUndone);
            return;
        }
        ctx_.diag.error("rollback", r.file, r.error);
        ctx_.console.line(text::kNightNotUndone);
    }

    RunContext& ctx_;
    const RunPlan& plan_;
    int marker_ = 0;
    int step_ = 0;  // the phase step running; 0 during start-up
    std::string_view phase_ = kStartUp;
    NightEnd end_;
};

}  // namespace

void completionLines(RunContext& ctx) {
    ctx.console.colour(colour::kYellow);
    ctx.console.blank();
    ctx.console.line(text::kCompleted);
    std::string rule(58, '=');
    ctx.news.append({text::kNewsNightmare, text::kNewsComplete, rule});
}

void deathProbeCompletion(RunContext& ctx) {
    ctx.news.append(text::kNewsProbesComplete);
    ctx.console.line(text::kProbesComplete);
    ctx.dir.remove(kDeathProbeFile);
}

NightEnd runDay(RunContext& ctx, const RunPlan& plan) {
    ctx.console.setStop(&ctx.stop);
    const NightEnd end = Run(ctx, plan).go();
    ctx.console.setStop(nullptr);
    // Every end comes here (the last phase, the trap, Escape, a signal).
    ctx.console.resetAttributes();
    // The closing lines are out before the journal goes, the night's last step.
    ctx.console.flush();
    return end;
}

bool wantExitStatus(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

int exitStatusOf(const NightEnd& end, bool reported) {
    if (!reported) return exit_status::kComplete;
    switch (end.kind) {
        case NightEnd::Kind::Complete:
        case NightEnd::Kind::Busy:  // the run holding the lock does the night
            return exit_status::kComplete;
        case NightEnd::Kind::Error:
            return exit_status::kError;
        case NightEnd::Kind::Stopped:
            return exit_status::kStopped;
        case NightEnd::Kind::NotAGame:
            return exit_status::kNotAGame;
    }
    return exit_status::kError;
}

namespace {

// The directory as a sysop finds it in a log: "/srv/bbs/game", not ".".
std::string shownDirectory(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(root, ec);
    if (ec) return root.string();
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    // With / between its names on Windows too, where \ would show as \x5c.
    return p.generic_string();
}

// A journal left by a night that was cut off (killed, or ended while the
// disk was full) is undone before anything else; the end when it cannot be.
std::optional<NightEnd> undoCutOffNight(RunContext& ctx) {
    const RollbackReport r = rollback(ctx.dir.root());
    if (!r.found) return std::nullopt;
    if (!r.complete) {
        unanticipated(ctx.console, r.error);
        ctx.diag.error("rollback", r.file, r.error);
        ctx.console.line(text::kNightNotUndone);
        ctx.console.resetAttributes();
        return NightEnd{NightEnd::Kind::Error, r.error, kStartUp, std::nullopt};
    }
    const std::string night = r.date.empty() ? "" : r.date + " " + r.time;
    ctx.console.line(std::string(text::kCutOffUndone) + "the night of " +
                     (night.empty() ? std::string("an unknown date") : night) +
                     ", every file is as before it.");
    ctx.diag.skipped(kStartUp, kJournalFile,
                     "undid the night of " + (night.empty() ? "an unknown date" : night) +
                         " that was cut off before its end; " + std::to_string(r.restored.size()) +
                         " file(s) put back");
    return std::nullopt;
}

// The line a sysop greps for: every night ends with exactly one.
void summarise(RunContext& ctx, const NightEnd& end) {
    const std::string where = shownDirectory(ctx.dir.root());
    const std::string undone = !end.undone.has_value() ? ""
                               : *end.undone
                                   ? "; undone, every file as before the night"
                                   : "; not undone yet: the journal is kept for the next start";
    switch (end.kind) {
        case NightEnd::Kind::Complete:
            ctx.diag.summary(Diagnostics::Level::Notice, where, "night complete");
            return;
        case NightEnd::Kind::Error:
            ctx.diag.summary(Diagnostics::Level::Error, where,
                             "night ended early by error " + std::to_string(end.error) + " in " +
                                 std::string(end.phase) + undone);
            return;
        case NightEnd::Kind::Stopped:
            ctx.diag.summary(
                Diagnostics::Level::Warning, where,
                "night stopped by Escape or a signal in " + std::string(end.phase) + undone);
            return;
        case NightEnd::Kind::NotAGame:
            ctx.diag.summary(Diagnostics::Level::Error, where,
                             "no night: no game here (no player.dat and no UNIVERSE.DAT); "
                             "nothing was touched");
            return;
        case NightEnd::Kind::Busy:
            ctx.diag.summary(
                Diagnostics::Level::Warning, where,
                std::string("no night: another run holds ") + kLockFile + "; nothing was changed");
            return;
    }
}

// Everything before the first step: the game check, the lock, the leftovers.
// Returns the end when the night must not start.
std::optional<NightEnd> prepare(RunContext& ctx, bool reported, std::optional<Fd>& lock) {
    try {
        // Refused before the lock file is made, so a mistyped directory
        // gains nothing.
        if (reported && !ctx.dir.exists("player.dat") && !ctx.dir.exists("UNIVERSE.DAT"))
            return NightEnd{NightEnd::Kind::NotAGame, 0, kStartUp, std::nullopt};
        // One run per directory: the lock belongs to the open file, so a run
        // that dies leaves nothing stale behind.
        lock = ctx.dir.tryLockExclusive(kLockFile);
        if (!lock) {
            ctx.console.line(text::kAlreadyRunning);
            return NightEnd{NightEnd::Kind::Busy, 0, kStartUp, std::nullopt};
        }
        // A run killed inside a safe rewrite leaves its temporary file, one
        // killed while opening an append's descriptor its private directory;
        // no other run can be making either now.
        for (const GameDir::Leftover& l : ctx.dir.removeReplaceLeftovers())
            ctx.diag.skipped(kStartUp, l.name,
                             "removed; " + std::string(l.what) + " left by a run that was killed");
    } catch (const FileError& e) {
        unanticipated(ctx.console, e.number());
        ctx.diag.error(shownDirectory(ctx.dir.root()), e.file(), e.number());
        ctx.console.resetAttributes();
        return NightEnd{NightEnd::Kind::Error, e.number(), kStartUp, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

int runMain(RunContext& ctx, const RunPlan& plan, bool reported) {
    std::optional<Fd> lock;
    std::optional<NightEnd> end = prepare(ctx, reported, lock);
    std::optional<Journal> journal;
    if (!end) end = undoCutOffNight(ctx);
    if (!end) {
        try {
            journal.emplace(ctx.dir.root(), ctx.clock.dateText(), ctx.clock.timeText());
        } catch (const FileError& e) {
            unanticipated(ctx.console, e.number());
            ctx.diag.error(kStartUp, e.file(), e.number());
            ctx.console.resetAttributes();
            end = NightEnd{NightEnd::Kind::Error, e.number(), kStartUp, std::nullopt};
        }
    }
    if (!end) {
        ctx.dir.journalTo(&*journal);
        end = runDay(ctx, plan);
        // Still attached: the night reached its end, and removing the
        // journal is its last step.
        if (ctx.dir.journal() != nullptr) {
            ctx.dir.journalTo(nullptr);
            try {
                // The night's renames reach the disk before the journal's removal can.
                ctx.dir.syncEntries();
                journal->commit();
            } catch (const FileError& e) {
                ctx.diag.error(kStartUp, e.file(), e.number());
            }
        }
    }
    ctx.dir.syncEntries();
    // The one place every night ends.
    summarise(ctx, *end);
    return exitStatusOf(*end, reported);
}

}  // namespace rollday
