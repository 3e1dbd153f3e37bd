#include "cli/firewall_commands.h"

#include <charconv>

#include "cli/defaults.h"
#include "host/liveness.h"
#include "platform/process.h"
#include "settings/firewall_scope.h"

namespace quelt::cli {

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

// The helper may wait for a person at the authentication prompt.
constexpr auto kHelperLimit = std::chrono::minutes(10);

}  // namespace

FirewallPorts firewall_ports_now() {
  FirewallPorts ports{port_of(kDefaultHttpPort), port_of(kDefaultWtPort)};
  if (auto status = status_if_fresh(status_read()); status && status->url) {
    if (uint16_t p = url_port(*status->url); p != 0) ports.tcp = p;
  }
  return ports;
}

bool firewall_apply_elevated(const std::filesystem::path& program, bool elevated) {
  const auto scope = firewall_scope_from_bind();
  if (!scope) return false;
  if (elevated) {
    auto fw = firewalld_backend(firewall_ports_now());
    return firewall_apply_and_save(*fw, program, *scope);
  }
  ProcessCommand c;
  c.program = "pkexec";
  c.args = {program.string(), "--apply-firewall-rule", std::string(firewall_scope_word(*scope))};
  c.timeout = kHelperLimit;
  auto ran = process_run(c);
  return ran && ran->success();
}

int firewall_helper_main(const std::vector<std::string>& args) {
  auto fw = firewalld_backend(firewall_ports_now());
  return firewall_apply_mode(*fw, args, process_is_elevated()) ? 0 : 1;
}

}  // namespace quelt::cli
