#include "agents/funnel.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "agents/store.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/process.h"
#include "policy/managed.h"

namespace quelt {

namespace {

constexpr std::string_view kConsolePrefix = "https://login.tailscale.com/";

ProcessCommand tailscale_command(std::vector<std::string> args) {
  ProcessCommand cmd;
  cmd.program = tailscale_cli_path();
  cmd.args = std::move(args);
  cmd.timeout = kTailscaleFunnelLimit;
  cmd.output_limit = 1u << 20;
  return cmd;
}

std::vector<std::string> funnel_args(bool on) {
  std::string https = "--https=" + std::to_string(kAgentsFunnelPort);
  if (on) return {"funnel", "--bg", https, "http://127.0.0.1:" + std::to_string(kAgentsLocalPort)};
  return {"funnel", https, "off"};
}

// Where Tailscale's output sends the owner to allow Funnel, if anywhere.
std::optional<std::string> console_address(std::string_view output) {
  for (auto word : text::split_space(output)) {
    if (word.size() >= kConsolePrefix.size() && word.starts_with(kConsolePrefix)) return std::string(word);
  }
  return std::nullopt;
}

Result<void> record_public(bool on) {
  return agents_store_edit([on](oauth::Store& store) { store.is_public = on; });
}

}  // namespace

std::string tailscale_cli_path() { return "tailscale"; }

FunnelAllowed tailscale_funnel_allowed() {
  auto out = process_run(tailscale_command({"funnel", "status", "--json"}));
  if (!out || !out->success()) return FunnelAllowed::Undetermined;
  auto status = nlohmann::json::parse(out->out, nullptr, false);
  if (status.is_discarded()) return FunnelAllowed::Undetermined;
  if (!status.is_object()) return FunnelAllowed::NotAllowed;
  auto allow = status.find("AllowFunnel");
  if (allow == status.end() || !allow->is_object()) return FunnelAllowed::NotAllowed;
  const std::string port = ":" + std::to_string(kAgentsFunnelPort);
  for (const auto& [name, value] : allow->items()) {
    if (name.ends_with(port) && value.is_boolean() && value.get<bool>()) return FunnelAllowed::Allowed;
  }
  return FunnelAllowed::NotAllowed;
}

std::optional<std::string> url_host(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(start + 3);
  size_t end = rest.starts_with('[') ? rest.find(']') : rest.find_first_of(":/");
  if (rest.starts_with('[') && end != std::string_view::npos) ++end;
  std::string_view host = rest.substr(0, end);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

Result<std::optional<std::string>> agents_set_public(bool on, const std::optional<std::string>& status_url) {
  if (on && !agents_store_load_with_policy().enabled) {
    return make_error("Agents from other devices are off. Turn them on first: quelt agents on");
  }
  std::optional<std::string> host = status_url ? url_host(*status_url) : std::nullopt;
  if (on && !host) return make_error("Quelt isn't running, or has no address yet");
  auto ran = process_run(tailscale_command(funnel_args(on)));
  if (!ran) return ran.error();
  if (ran->timed_out) spdlog::warn("agents: tailscale funnel ended after {}s", kTailscaleFunnelLimit.count());
  const std::string output = ran->out + ran->err;
  bool published = tailscale_funnel_allowed() == FunnelAllowed::Allowed;
  if (published != on) {
    if (auto r = record_public(published); !r) spdlog::warn("agents: {}", log_escape(r.message()));
    std::string trimmed(text::trim(output));
    if (!on) return make_error("Tailscale still publishes it:\n" + trimmed);
    if (auto address = console_address(output)) {
      return make_error("Funnel isn't allowed for this machine yet. Allow it here, then run this again:\n  " +
                        *address);
    }
    return make_error("Tailscale didn't publish it:\n" + trimmed);
  }
  if (auto r = record_public(on); !r) {
    if (on) (void)process_run(tailscale_command(funnel_args(false)));
    return r.error();
  }
  if (!on) return std::optional<std::string>();
  return std::optional<std::string>("https://" + *host + ":" + std::to_string(kAgentsFunnelPort) + "/mcp");
}

Result<void> agents_set_enabled(bool enabled) {
  // A policy pins agents either way: off refuses turning them on, on refuses
  // turning them off, before anything is written.
  const ManagedPolicies policies = policy_read_managed();
  if (enabled) {
    if (auto allowed = policy_require(policies, "agents"); !allowed) return allowed;
  } else if (auto allowed = policy_check_setting(policies, "agents", "off"); !allowed) {
    return allowed;
  }
  auto was_public = agents_store_edit([enabled](oauth::Store& store) {
    store.enabled = enabled;
    return store.is_public;
  });
  if (!was_public) return was_public.error();
  if (!enabled && *was_public) {
    auto withdrawn = agents_set_public(false, std::nullopt);
    if (!withdrawn) return withdrawn.error();
  }
  return {};
}

void agents_funnel_cleanup() {
  oauth::Store store = agents_store_load_with_policy();
  if (!store.is_public) return;
  switch (tailscale_funnel_allowed()) {
    case FunnelAllowed::Undetermined: return;
    case FunnelAllowed::NotAllowed:
      if (auto r = record_public(false); !r) spdlog::warn("agents: {}", log_escape(r.message()));
      return;
    case FunnelAllowed::Allowed:
      if (store.enabled) return;
      if (auto r = agents_set_public(false, std::nullopt); !r) {
        spdlog::warn("agents: still published with Funnel while agents are off: {}", log_escape(r.message()));
      }
      return;
  }
}

}  // namespace quelt
