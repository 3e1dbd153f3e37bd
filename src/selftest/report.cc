#include "selftest/report.h"

namespace quelt::selftest {

std::string report_text(const std::vector<CheckResult>& results) {
  std::string out = "\n";
  size_t passed = 0;
  for (const auto& r : results) {
    out += r.passed ? "✓" : "✗";
    out += ' ';
    out += r.name;
    if (!r.detail.empty()) out += " — " + r.detail;
    out += '\n';
    if (r.passed) ++passed;
  }
  out += std::to_string(passed) + " of " + std::to_string(results.size()) + " passed\n";
  return out;
}

Result<void> report_outcome(const std::vector<CheckResult>& results) {
  size_t failed = 0;
  for (const auto& r : results) failed += r.passed ? 0 : 1;
  if (failed > 0) return make_error(std::to_string(failed) + " failed");
  return {};
}

}  // namespace quelt::selftest
