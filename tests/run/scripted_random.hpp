#pragma once
// Draws that a test scripts one by one, each with the range the rule gives
// it: a phase that asks any draw for another range fails the test, so every
// scripted test pins its ranges as well as its values.

#include <gtest/gtest.h>

#include <deque>

#include "run/random.hpp"

namespace rollday::test {

// One scripted draw: the n of "a random integer from 1 to n", and the value.
struct Draw {
    long range;
    long value;
};

// The scripted draws first; once they are used up, draws of a seeded source
// (for the draws a test leaves to chance).
class ScriptedRandom : public Random {
  public:
    long draw(long n) override {
        ++asked_;
        if (script.empty()) return fallback_.draw(n);
        const Draw d = script.front();
        script.pop_front();
        EXPECT_EQ(n, d.range) << "draw " << asked_ << " asks for 1.." << n
                              << " where the test scripted 1.." << d.range;
        EXPECT_GE(d.value, 1) << "scripted value out of 1.." << d.range;
        EXPECT_LE(d.value, d.range) << "scripted value out of 1.." << d.range;
        return d.value;
    }
    std::deque<Draw> script;

  private:
    long asked_ = 0;
    SeededRandom fallback_{777};
};

}  // namespace rollday::test
