// JSON comparisons of the self-test, stricter than the library's: an integer
// and a floating-point number are never equal (1000 is not 1000.0).
#pragma once

#include <nlohmann/json.hpp>

namespace quelt::selftest {

// Same type and value; arrays in order, objects by key.
bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b);

// A number of any kind whose value is `want`.
bool json_number_is(const nlohmann::json& v, double want);

// An integer (signed or unsigned) equal to `want`; a floating-point number never.
bool json_integer_is(const nlohmann::json& v, int64_t want);

}  // namespace quelt::selftest
