// status.json and connections.jsonl are read by every process and written by
// anyone with the owner's account; User-Agent texts come from viewers, the
// tailnet's answers from another program.
// Reading must never crash, and what reads must write back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/connection_entry.h"
#include "state/posture.h"
#include "state/status.h"
#include "state/tailnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto status = quelt::status_parse(bytes)) {
    auto again = quelt::status_parse(quelt::status_file_text(*status));
    if (!again || !(*again == *status)) __builtin_trap();
  }
  if (auto entry = quelt::connection_entry_parse(bytes)) {
    auto again = quelt::connection_entry_parse(quelt::connection_entry_line(*entry));
    if (!again || !(*again == *entry)) __builtin_trap();
  }
  quelt::PostureRules rules{{"tag:a"}, {"linux", "ios"}, 100};
  quelt::DeviceFacts device{std::nullopt, std::string(bytes)};
  (void)quelt::posture_check(rules, device);
  if (auto whois = quelt::tailnet_whois_parse(bytes)) {
    device.tailnet = quelt::posture_whois_facts(*whois, std::string("owner@example.com"));
    (void)quelt::whois_machine_name(*whois);
    (void)quelt::posture_check(rules, device);
  }
  return 0;
}
