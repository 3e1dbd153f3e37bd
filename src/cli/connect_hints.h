// The closing step of the guided setup: how another device reaches this
// computer (a 7-day link from anywhere, or the tailnet address and the
// token), its address on the local network, and the closing line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/prompt.h"
#include "service/guest_link.h"
#include "state/status.h"

namespace quelt::cli {

struct ConnectHintsOps {
  std::function<std::optional<Status>()> read_status;
  std::function<uint64_t()> now;  // seconds since 1970
  // The owner's token trimmed; empty when unreadable.
  std::function<std::string()> token;
  std::function<Result<CreatedLink>(std::string_view base, AccessDuration grant, const Scope& scope)> make_link;
  std::function<std::optional<std::string>()> local_ip;
};
ConnectHintsOps connect_hints_ops_default();

// The running host's own address when it is current and names the tailnet
// name, else "https://<name>:8080/".
std::string tailnet_web_url(std::string_view name, const std::optional<Status>& status, uint64_t now);

// A failing link only warns; a prompt that can't be written ends the step.
Result<void> setup_connect_hints(const std::optional<std::string>& tailnet_name, Prompts& prompts,
                                 const ConnectHintsOps& ops);

}  // namespace quelt::cli
