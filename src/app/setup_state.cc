#include "app/setup_state.h"

namespace quelt::app {

SetupFacts setup_facts(const HostSnapshot& snapshot, bool tailnet_https_ready) {
  SetupFacts facts;
  facts.local_address = snapshot.local_address;
  if (!snapshot.status) return facts;
  const Status& s = *snapshot.status;
  facts.has_status = true;
  facts.screen_allowed = s.screen_recording || s.capturing;
  facts.input_allowed = s.accessibility;
  if (tailnet_https_ready && s.url && s.url->starts_with("https://")) facts.tailnet_address = s.url;
  return facts;
}

std::optional<std::string> setup_qr_target(const SetupState& setup, const SetupFacts& facts) {
  if (facts.tailnet_address) return facts.tailnet_address;
  if (setup.link) return setup.link->url;
  return std::nullopt;
}

}  // namespace quelt::app
