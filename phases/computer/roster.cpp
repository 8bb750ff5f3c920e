#include "phases/computer/computer.hpp"

namespace rollday {

void computerTurns(RunContext&) {}

}  // namespace rollday
