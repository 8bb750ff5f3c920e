#pragma once
// Everything a phase needs arrives in one context; nothing is global, so
// tests fix the date, seed the draws, capture the console and use a
// temporary game directory.

#include "run/clock.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/gamedir.hpp"
#include "run/news.hpp"
#include "run/random.hpp"
#include "run/stop.hpp"

namespace rollday {

struct RunContext {
    GameDir& dir;
    Console& console;
    Clock& clock;
    Random& random;
    Stop& stop;
    NewsLog& news;
    Diagnostics& diag;  // stderr lines for trapped errors and skipped entries
};

}  // namespace rollday
