// The viewer self-test's results and the report printed after the last check.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quelt::selftest {

struct CheckResult {
  std::string name;
  bool passed = false;
  std::string detail;
};

// The empty line, one line per check ("✓ name — detail", the dash only with
// a detail) and "N of M passed", each ended by a line feed.
std::string report_text(const std::vector<CheckResult>& results);

// Success when every check passed, else "N failed".
Result<void> report_outcome(const std::vector<CheckResult>& results);

}  // namespace quelt::selftest
