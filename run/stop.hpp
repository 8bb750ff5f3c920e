#pragma once
// The request to end the run: Escape on the keyboard or a signal. The run
// tests it between two steps (before every file operation, console line and
// record update) and never inside one.

#include <atomic>
#include <stdexcept>

namespace rollday {

// Thrown at a checkpoint when a stop is pending; caught only by the driver.
struct StopRequested : std::exception {
    const char* what() const noexcept override { return "stop requested"; }
};

class Stop {
  public:
    virtual ~Stop() = default;
    virtual bool pending() = 0;
    void checkpoint() {
        if (only_ != nullptr ? only_->load(std::memory_order_relaxed) != 0 : pending())
            throw StopRequested{};
    }

  protected:
    // Set where pending() is exactly "this flag is not 0": the night's
    // hundreds of thousands of checks then read it without a call.
    const std::atomic<int>* only_ = nullptr;
};

// Never pending; for tests and tools.
class NoStop : public Stop {
  public:
    bool pending() override { return false; }
};

// Pending after a given number of checks, or when requested; for tests.
class ManualStop : public Stop {
  public:
    explicit ManualStop(long afterChecks = -1) : left_(afterChecks) {}
    void request() { requested_ = true; }
    bool pending() override {
        if (left_ == 0) requested_ = true;
        if (left_ > 0) --left_;
        return requested_;
    }

  private:
    long left_;
    bool requested_ = false;
};

}  // namespace rollday
