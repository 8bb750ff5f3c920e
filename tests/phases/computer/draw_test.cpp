#include "phases/computer/draw.hpp"

#include <gtest/gtest.h>

#include <set>

#include "phases/computer/computer_fixtures.hpp"

namespace rollday {
namespace {

using computer::drawSector;

TEST(SectorDraw, DrawsUntilOnePasses) {
    computer_test::ScriptedRandom r;
    r.script = {{9999, 5}, {9999, 6}, {9999, 7}};
    EXPECT_EQ(drawSector(r, [](long s) { return s == 7; }), 7);
    EXPECT_TRUE(r.script.empty());
}

// After the refused draws the sectors are scanned: a lone eligible sector
// is found, and with none the draw gives up instead of going on for ever.
TEST(SectorDraw, FallsBackToAScan) {
    computer_test::ScriptedRandom r;
    long asked = 0;
    EXPECT_EQ(drawSector(
                  r, [&](long s) { return ++asked, s == 9999; }, 3),
              9999);
    EXPECT_EQ(asked, 3 + 9999);

    EXPECT_EQ(drawSector(r, [](long) { return false; }), std::nullopt);

    std::set<long> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(*drawSector(
            r, [](long s) { return s == 10 || s == 20; }, 0));
    EXPECT_EQ(seen, (std::set<long>{10, 20}));
}

}  // namespace
}  // namespace rollday
