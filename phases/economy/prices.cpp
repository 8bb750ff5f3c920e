#include <string>
#include <vector>

#include "phases/economy/economy.hpp"
#include "run/convert.hpp"

namespace rollday {

namespace {

constexpr const char* kPricesFile = "prices.dat";
constexpr int kPrices = 5;
constexpr long kHighestPrice = 9;

// Steps 1 and 2.
constexpr std::string_view kGettingPrices = "Getting new prices from Galactic Council for ";

void announce(RunContext& ctx) {
    const std::string line = std::string(kGettingPrices) + ctx.clock.dateText();
    ctx.news.append(line);
    ctx.console.blank();
    ctx.console.line(line);
}

// Steps 3 to 5: the file is replaced whole, so the game never finds it
// empty or half written.
void postPrices(RunContext& ctx) {
    std::vector<std::string> lines;
    for (int i = 0; i < kPrices; ++i)
        lines.push_back(trimmedNumberText(ctx.random.draw(kHighestPrice)));
    ctx.dir.replaceLines(kPricesFile, lines);
}

}  // namespace

void priceBoard(RunContext& ctx) {
    announce(ctx);
    postPrices(ctx);
}

}  // namespace rollday
