// A coding agent's client file is the person's own and may hold anything:
// merging this program's entry into it must never crash, and what it gives
// is an object holding the entry beside every member that was there.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/mcp_clients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const nlohmann::ordered_json entry = {{"command", "/bin/quelt"}, {"args", {"mcp"}}};
  auto merged = quelt::app::mcp_config_merge(bytes, entry, "mcp.json");
  if (!merged) return 0;
  const auto before = nlohmann::ordered_json::parse(bytes, nullptr, false);
  const auto after = nlohmann::ordered_json::parse(*merged, nullptr, false);
  if (after.is_discarded() || !after.is_object() || after["mcpServers"]["quelt"] != entry) __builtin_trap();
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) __builtin_trap();
    if (key != "mcpServers" && after[key] != value) __builtin_trap();
  }
  return 0;
}
