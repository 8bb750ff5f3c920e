#include "phases/computer/computer.hpp"

namespace rollday {

void mailReplies(RunContext&) {}

}  // namespace rollday
