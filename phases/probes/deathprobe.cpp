#include "phases/probes/probes.hpp"

namespace rollday {

void deathProbes(RunContext&) {}

}  // namespace rollday
