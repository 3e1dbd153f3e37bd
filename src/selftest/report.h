// The viewer self-test's results and the report printed after the last check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::selftest {

struct CheckResult {
  std::string name;
  bool passed = false;
  std::string detail;
  // Not run: what it needs is missing on this computer; the detail says what.
  bool skipped = false;
};

// A check that could not run here: "skipped: needs " and what it needs.
CheckResult skipped_check(std::string name, std::string_view needs);

// The empty line, one line per check ("✓ name — detail", the dash only with
// a detail; "○ name — skipped: needs …" for a skipped one) and "N of M
// passed" ("N of M passed or skipped (K skipped)" when some were skipped),
// each ended by a line feed.
std::string report_text(const std::vector<CheckResult>& results);

// Success when every check passed or was skipped, else "N failed".
Result<void> report_outcome(const std::vector<CheckResult>& results);

}  // namespace quelt::selftest
