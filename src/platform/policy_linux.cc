#include <spdlog/spdlog.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "base/log.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/policy.h"

namespace quelt::platform {

namespace fs = std::filesystem;

namespace {

// Limit of one text value, as the value store reads it into a fixed buffer.
constexpr size_t kMaxTextUnits = 1023;

size_t utf16_units(std::string_view s) {
  size_t units = 0, pos = 0;
  while (pos < s.size()) {
    auto c = text::utf8_next(s, pos);
    if (!c) return std::numeric_limits<size_t>::max();
    units += *c >= 0x10000 ? 2 : 1;
  }
  return units;
}

class JsonPolicySource : public PolicySource {
 public:
  explicit JsonPolicySource(std::map<std::string, PolicyValue, std::less<>> values) : values_(std::move(values)) {}
  std::optional<PolicyValue> get(std::string_view name) const override {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, PolicyValue, std::less<>> values_;
};

}  // namespace

std::string PolicyValue::debug() const {
  if (auto* n = as_number()) return "Number(" + std::to_string(*n) + ")";
  return "Text(" + text::debug_quote(*as_text()) + ")";
}

fs::path policy_file_path(PolicyHive hive) {
  const char* over = std::getenv(hive == PolicyHive::kMachine ? "QUELT_POLICY_MACHINE_FILE" : "QUELT_POLICY_USER_FILE");
  if (over) return fs::path(over);
  if (hive == PolicyHive::kMachine) return fs::path("/etc/quelt/policies.json");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "quelt/policies.json";
  if (const fs::path home = home_dir(); !home.empty()) return home / ".config/quelt/policies.json";
  return {};
}

std::unique_ptr<PolicySource> policy_open(PolicyHive hive) {
  fs::path path = policy_file_path(hive);
  if (path.empty()) return nullptr;
  ReadOutcome read = read_file(path);
  if (!read.bytes) return nullptr;  // a missing hive simply has no values
  auto parsed = json_parse_object(*read.bytes);
  if (!parsed) {
    // Unlike a registry key, a file can be malformed; say so once per read.
    spdlog::warn("policy file {} isn't valid ({}); ignoring it", log_escape(path.string()),
                 log_escape(parsed.message()));
    return nullptr;
  }
  std::map<std::string, PolicyValue, std::less<>> values;
  for (const auto& [name, v] : parsed->items()) {
    if (v.is_number_unsigned()) {
      auto n = v.get<uint64_t>();
      if (n <= std::numeric_limits<uint32_t>::max())
        values.emplace(name, PolicyValue::number(static_cast<uint32_t>(n)));
    } else if (v.is_string()) {
      auto s = v.get<std::string>();
      if (utf16_units(s) <= kMaxTextUnits) values.emplace(name, PolicyValue::text(std::move(s)));
    }
    // Other JSON types are values of another type: absent.
  }
  return std::make_unique<JsonPolicySource>(std::move(values));
}

}  // namespace quelt::platform
