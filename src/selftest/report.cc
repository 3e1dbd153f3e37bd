#include "selftest/report.h"

#include "base/text.h"

namespace quelt::selftest {

CheckResult skipped_check(std::string name, std::string_view needs) {
  return {std::move(name), false, "skipped: needs " + std::string(needs), true};
}

std::string report_text(const std::vector<CheckResult>& results) {
  std::string out = "\n";
  size_t passed = 0;
  size_t skipped = 0;
  for (const auto& r : results) {
    out += r.skipped ? "○" : r.passed ? "✓" : "✗";
    out += ' ';
    out += r.name;
    if (const std::string_view detail = text::trim(r.detail); !detail.empty()) out += " — " + std::string(detail);
    out += '\n';
    if (r.passed) ++passed;
    if (r.skipped) ++skipped;
  }
  if (skipped == 0) {
    out += std::to_string(passed) + " of " + std::to_string(results.size()) + " passed\n";
  } else {
    out += std::to_string(passed + skipped) + " of " + std::to_string(results.size()) + " passed or skipped (" +
           std::to_string(skipped) + " skipped)\n";
  }
  return out;
}

Result<void> report_outcome(const std::vector<CheckResult>& results) {
  size_t failed = 0;
  for (const auto& r : results) failed += r.passed || r.skipped ? 0 : 1;
  if (failed > 0) return make_error(std::to_string(failed) + " failed");
  return {};
}

}  // namespace quelt::selftest
