#pragma once
// The run's one random source, seeded once at start-up.

#include <cstdint>
#include <cstdio>
#include <random>

namespace rollday {

class Random {
  public:
    virtual ~Random() = default;
    // Uniform from 1 to n; n below 1 is an illegal function call (error 5).
    virtual long draw(long n) = 0;
};

class SeededRandom : public Random {
  public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
    long draw(long n) override;

  private:
    std::mt19937_64 engine_;
};

// A seed that differs from run to run.
std::uint64_t freshSeed();

// The seed ROLLDAY_SEED gives (a decimal number, 0 to 18446744073709551615),
// so that a night can be repeated byte for byte; else a fresh seed. A value
// that is no such number is ignored with one line on `err`.
std::uint64_t runSeed(const char* env, std::FILE* err);

}  // namespace rollday
