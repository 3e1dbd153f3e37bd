// Test helper: a page's result, logged to the console as one line
// "<mark> {json}", read back from a Chromium log.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quelt::testing {

// The JSON after `mark` (e.g. "session result"), or nothing while the line is
// missing or unfinished. The console line is quoted in the log: the JSON ends
// at the last brace on its line.
inline std::optional<nlohmann::json> page_result(const std::string& log, const std::string& mark) {
  auto at = log.find(mark + " {");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + mark.size() + 1;
  const auto eol = log.find('\n', start);
  const auto end = log.rfind('}', eol);
  if (end == std::string::npos || end < start) return std::nullopt;
  auto j = nlohmann::json::parse(log.substr(start, end - start + 1), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace quelt::testing
