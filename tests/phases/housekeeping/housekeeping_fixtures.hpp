#pragma once
// Record files written and read back whole for the housekeeping tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../run/run_fixtures.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"

namespace rollday::housekeeping_test {

using test::errorOf;
using test::readRecords;
using test::writeRecords;

}  // namespace rollday::housekeeping_test
