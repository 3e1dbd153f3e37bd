// The numbered boxes of a marked screenshot as agents get them: each box as
// five numbers, and the display most of the boxes fall on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

namespace quelt::computer {

// [number, x, y, w, h]: the number as an unsigned integer (negative and NaN
// give 0, fractions are cut off, too large saturates), the others null when
// not finite, so the answer stays valid JSON whatever a box's bounds held.
nlohmann::ordered_json mark_json(const std::array<double, 5>& mark);

// The key with the largest count; none for an empty map. Between equal
// counts the first in key order wins.
std::optional<uint32_t> most_marked(const std::map<uint32_t, size_t>& counts);

}  // namespace quelt::computer
