#include "computer/marks.h"

#include <algorithm>
#include <cmath>

namespace quelt::computer {

nlohmann::ordered_json mark_json(const std::array<double, 5>& mark) {
  using Json = nlohmann::ordered_json;
  const double first = mark[0];
  uint64_t number = 0;
  // 2^64 itself is the first double above the range.
  if (first >= 18446744073709551616.0) {
    number = UINT64_MAX;
  } else if (first > 0) {
    number = static_cast<uint64_t>(first);
  }
  Json out = Json::array({number});
  for (size_t i = 1; i < mark.size(); ++i) out.push_back(std::isfinite(mark[i]) ? Json(mark[i]) : Json(nullptr));
  return out;
}

std::optional<uint32_t> most_marked(const std::map<uint32_t, size_t>& counts) {
  if (counts.empty()) return std::nullopt;
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace quelt::computer
