#include "host/firewall_rule.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "host/liveness.h"
#include "host/option_defaults.h"
#include "platform/elevate.h"
#include "platform/listening_ports.h"
#include "platform/process.h"
#include "settings/firewall_scope.h"
#include "settings/forward_address.h"
#include "settings/store.h"
#include "tailscale/host_config.h"

namespace quelt {

namespace {

uint16_t port_of(std::string_view text) {
  uint16_t port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

// "http://host:port/..." to its port; 0 without one.
uint16_t url_port(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = url.find('/', host_start);
  const std::string authority = url.substr(host_start, path - host_start);
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) return 0;
  return port_of(std::string_view(authority).substr(colon + 1));
}

// The WebTransport port the host at `url` (its status address) publishes;
// 0 when it doesn't answer with one.
uint16_t host_wt_port(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return 0;
  const size_t path = url.find('/', url.find("://") + 3);
  auto config = tailscale::host_config_fetch(url.substr(0, path) + "/config.json");
  return config ? config->wt_port : 0;
}

// A port given to the helper: decimal digits only, 1 to 65535.
std::optional<uint16_t> strict_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The helper's port options, as the program passes them.
struct PortOption {
  const char* name;
  uint16_t FirewallPorts::*port;
};
constexpr PortOption kPortOptions[] = {
    {"--http-port", &FirewallPorts::tcp}, {"--wt-port", &FirewallPorts::udp}, {"--https-port", &FirewallPorts::https}};

// Given once for each forwarded app's port.
constexpr std::string_view kForwardPortOption = "--forward-port";

// The helper may wait for a person at the authentication prompt.
constexpr auto kHelperLimit = std::chrono::minutes(10);

}  // namespace

FirewallPorts firewall_ports_now() {
  FirewallPorts ports{port_of(kDefaultHttpPort), port_of(kDefaultWtPort)};
  // The forwarded apps' origins are opened where the web port is.
  for (uint16_t app : settings_load().forward_ports) {
    const uint16_t port = forward_listen_port(app);
    if (std::find(ports.forward.begin(), ports.forward.end(), port) == ports.forward.end()) {
      ports.forward.push_back(port);
    }
  }
  auto status = status_if_fresh(status_read());
  if (!status || !status->url) return ports;
  if (uint16_t p = url_port(*status->url); p != 0) {
    ports.tcp = p;
  } else {
    if (status->url->starts_with("https://")) {
      // A link without a port is the standard HTTPS port, the host's own or
      // the one Tailscale forwards to it.
      ports.https = port_of(kDefaultHttpsPort);
    }
    // The web port is then the one other port the host listens on.
    auto listening = process_listening_tcp_ports(static_cast<pid_t>(status->pid));
    listening.erase(ports.https);
    for (uint16_t port : ports.forward) listening.erase(port);
    if (listening.size() == 1) ports.tcp = *listening.begin();
  }
  if (uint16_t p = host_wt_port(*status->url); p != 0) ports.udp = p;
  return ports;
}

std::vector<std::string> firewall_helper_port_args(const FirewallPorts& ports) {
  std::vector<std::string> args;
  for (const auto& option : kPortOptions) {
    if (ports.*option.port == 0) continue;  // only the HTTPS port may be absent
    args.emplace_back(option.name);
    args.push_back(std::to_string(ports.*option.port));
  }
  for (uint16_t port : ports.forward) {
    args.emplace_back(kForwardPortOption);
    args.push_back(std::to_string(port));
  }
  return args;
}

std::optional<FirewallHelperArgs> firewall_helper_parse(const std::vector<std::string>& args) {
  FirewallHelperArgs out;
  out.ports = FirewallPorts{port_of(kDefaultHttpPort), port_of(kDefaultWtPort)};
  bool seen[std::size(kPortOptions)] = {};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kForwardPortOption) {
      auto port = i + 1 < args.size() ? strict_port(args[++i]) : std::nullopt;
      if (!port) return std::nullopt;
      out.ports.forward.push_back(*port);
      continue;
    }
    size_t k = 0;
    while (k < std::size(kPortOptions) && args[i] != kPortOptions[k].name) ++k;
    if (k == std::size(kPortOptions)) {
      out.rest.push_back(args[i]);
      continue;
    }
    if (seen[k] || i + 1 == args.size()) return std::nullopt;
    auto port = strict_port(args[++i]);
    if (!port) return std::nullopt;
    out.ports.*kPortOptions[k].port = *port;
    seen[k] = true;
  }
  return out;
}

Result<void> firewall_apply_elevated(const std::filesystem::path& program, bool elevated) {
  const auto scope = firewall_scope_from_bind();
  if (!scope) return make_error("the saved listen address couldn't be read");
  // Only this process can see the user's running host; the helper runs as
  // another user and takes the ports from its arguments.
  const FirewallPorts ports = firewall_ports_now();
  if (elevated) {
    auto fw = firewalld_backend(ports);
    if (!firewall_apply_and_save(*fw, program, *scope)) return make_error("firewalld didn't take the rule");
    return {};
  }
  std::vector<std::string> args = {"--apply-firewall-rule"};
  for (auto& arg : firewall_helper_port_args(ports)) args.push_back(std::move(arg));
  args.emplace_back(firewall_scope_word(*scope));
  return elevated_run(program.string(), args, kHelperLimit);
}

Result<std::filesystem::path> firewall_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't tell where this program is: " + ec.message());
  return path;
}

ListenScopeOps listen_scope_ops_default() {
  ListenScopeOps ops;
  ops.exe = firewall_program;
  ops.scope = [] { return firewall_scope_from_bind(); };
  ops.managed = [] { return firewalld_backend({})->managed(); };
  ops.elevated = [] { return process_is_elevated(); };
  ops.save = [](const std::filesystem::path& program, FirewallScope scope) {
    auto fw = firewalld_backend(firewall_ports_now());
    return firewall_apply_and_save(*fw, program, scope);
  };
  ops.apply_elevated = [](const std::filesystem::path& program) { (void)firewall_apply_elevated(program, false); };
  ops.rules = [] { return firewalld_backend(firewall_ports_now())->list(); };
  return ops;
}

namespace {

std::string tailnet_ranges_text() { return std::string(kTailnetRanges[0]) + " and " + kTailnetRanges[1]; }

std::string applied_text(FirewallScope scope) {
  switch (scope) {
    case FirewallScope::Tailscale: return "The firewall rule now allows only " + tailnet_ranges_text() + ".";
    case FirewallScope::Loopback: return "The inbound firewall rule was removed; Quelt only listens on this computer.";
    case FirewallScope::Any: break;
  }
  return "The firewall rule allows connections from your other devices.";
}

std::string unchanged_text(FirewallScope scope) {
  const std::string head = "The firewall rule was not changed. Run `quelt setup` to ";
  switch (scope) {
    case FirewallScope::Tailscale: return head + "allow only " + tailnet_ranges_text() + ".";
    case FirewallScope::Loopback: return head + "remove the inbound allow.";
    case FirewallScope::Any: break;
  }
  return head + "allow Quelt through the firewall.";
}

}  // namespace

std::optional<std::string> firewall_apply_listen_scope(const ListenScopeOps& ops, bool may_elevate) {
  auto exe = ops.exe();
  if (!exe) return std::nullopt;
  // Without firewalld no rule of ours exists to bring in line.
  if (!ops.managed()) return std::nullopt;
  const auto scope = ops.scope();
  if (!scope) return "Couldn't read the saved listen address, so the firewall rule was left unchanged.";
  if (ops.elevated()) {
    if (!ops.save(*exe, *scope)) return "Couldn't update the firewall rule.";
    return applied_text(*scope);
  }
  if (firewall_rule_in_scope(ops.rules(), *exe, *scope)) return std::nullopt;
  if (may_elevate) {
    ops.apply_elevated(*exe);
    if (firewall_rule_in_scope(ops.rules(), *exe, *scope)) return applied_text(*scope);
  }
  return unchanged_text(*scope);
}

int firewall_helper_main(const std::vector<std::string>& args) {
  auto parsed = firewall_helper_parse(args);
  if (!parsed) {
    std::cerr << "The firewall helper was given a port that isn't a number from 1 to 65535.\n";
    return 1;
  }
  auto fw = firewalld_backend(parsed->ports);
  return firewall_apply_mode(*fw, parsed->rest, process_is_elevated()) ? 0 : 1;
}

}  // namespace quelt
