#include "app/host_actions_computer.h"

#include <chrono>

#include "viewer/machine.h"

namespace quelt::app {

std::string computer_url_resolve(std::string_view address, const std::optional<IpAddress>& pinned) {
  const viewer::MachineUrl url = viewer::machine_url_parse(address);
  std::optional<viewer::PinnedResolver> pin;
  if (pinned && !url.host.empty()) {
    pin = viewer::PinnedResolver{url.host, *pinned};
  } else {
    pin = viewer::resolve_overrides_env();
  }
  auto answer = viewer::machine_config_fetch(url.candidates, pin, std::chrono::milliseconds(1'500), false);
  std::string base;
  if (answer) {
    base = answer->base;
  } else if (!url.candidates.empty()) {
    base = url.candidates.back();
  }
  return base + "/";
}

}  // namespace quelt::app
