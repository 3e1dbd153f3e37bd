// Managed policy storage: the two policy hives an organisation writes (the
// machine's and the current user's), each holding named values that are
// either numbers or texts. On this platform each hive is a JSON file:
//   machine: /etc/quelt/policies.json   (QUELT_POLICY_MACHINE_FILE overrides)
//   user:    $XDG_CONFIG_HOME/quelt/policies.json, else ~/.config/quelt/policies.json
//            (QUELT_POLICY_USER_FILE overrides)
// A file holds one object mapping value names to an integer from 0 to
// 4294967295 or a string, e.g. {"AskGuests": 1, "Relay": "https://relay.example.com"}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quelt::platform {

// A raw policy value: a number or a text.
struct PolicyValue {
  std::variant<uint32_t, std::string> value;

  static PolicyValue number(uint32_t n) { return {n}; }
  static PolicyValue text(std::string s) { return {std::move(s)}; }
  const uint32_t* as_number() const { return std::get_if<uint32_t>(&value); }
  const std::string* as_text() const { return std::get_if<std::string>(&value); }
  // `Number(1)` or `Text("on")` with escapes, for log lines.
  std::string debug() const;
};

enum class PolicyHive { kMachine, kUser };

// One opened hive. Each read goes to the state captured when it was opened.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  // Nothing when the value is missing, of another type, a text longer than
  // 1023 UTF-16 code units, or unreadable.
  virtual std::optional<PolicyValue> get(std::string_view name) const = 0;
};

// Nothing when the hive cannot be opened (missing, unreadable or invalid file).
std::unique_ptr<PolicySource> policy_open(PolicyHive hive);

// Where the hive lives on this platform.
std::filesystem::path policy_file_path(PolicyHive hive);
// The environment variables policy_file_path() reads.
inline constexpr const char* kPolicyFileEnv[] = {"QUELT_POLICY_MACHINE_FILE", "QUELT_POLICY_USER_FILE",
                                                 "XDG_CONFIG_HOME", "HOME"};

}  // namespace quelt::platform
