// settings.json and policy values come from files anyone with the owner's
// account can edit: reading must never crash, and what reads must write back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "policy/managed.h"
#include "settings/forward_address.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = quelt::settings_from_json(bytes);
  if (parsed) {
    auto text = quelt::settings_to_json(*parsed);
    if (text) {
      auto again = quelt::settings_from_json(*text);
      if (!again || !(*again == *parsed)) __builtin_trap();
    }
  }
  // A forwarded list let through gives each app a listener of its own.
  if (parsed && !quelt::forward_ports_refusal(parsed->forward_ports, {})) {
    const std::set<uint16_t> apps(parsed->forward_ports.begin(), parsed->forward_ports.end());
    std::set<uint16_t> reached;
    for (uint16_t app : apps) {
      const uint16_t at = quelt::forward_listen_port(app);
      if (app == 0 || !reached.insert(at).second || apps.contains(at)) __builtin_trap();
    }
  }
  auto url = quelt::normalize_https_url(bytes);
  if (url && !quelt::normalize_https_url(*url)) __builtin_trap();
  return 0;
}
