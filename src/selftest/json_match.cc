#include "selftest/json_match.h"

namespace quelt::selftest {

namespace {

bool is_integer(const nlohmann::json& v) { return v.is_number_integer(); }

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  const bool au = a.is_number_unsigned(), bu = b.is_number_unsigned();
  if (au && bu) return a.get<uint64_t>() == b.get<uint64_t>();
  if (!au && !bu) return a.get<int64_t>() == b.get<int64_t>();
  // One unsigned, one signed: equal only when the signed one is not negative.
  const auto& s = au ? b : a;
  const auto& u = au ? a : b;
  const int64_t sv = s.get<int64_t>();
  return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

}  // namespace

bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (is_integer(a) != is_integer(b)) return false;
    if (is_integer(a)) return integers_equal(a, b);
    return a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!json_strict_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_strict_equal(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool json_number_is(const nlohmann::json& v, double want) { return v.is_number() && v.get<double>() == want; }

bool json_integer_is(const nlohmann::json& v, int64_t want) {
  if (v.is_number_unsigned()) return want >= 0 && v.get<uint64_t>() == static_cast<uint64_t>(want);
  return v.is_number_integer() && v.get<int64_t>() == want;
}

}  // namespace quelt::selftest
