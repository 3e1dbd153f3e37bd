#include "cli/config_command.h"

#include <ctime>

#include "base/number.h"
#include "ipc/client.h"
#include "json/record.h"
#include "messages/pipe.h"
#include "settings/forward_address.h"
#include "settings/keys.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "state/status.h"

namespace quelt::cli {

namespace {

// The running host says whether it can show a privacy screen; none running
// or none saying: it may (the setting applies at a later start).
bool privacy_screen_refused() {
  auto reply = ipc::ipc_request(messages::pipe::Agent{});
  if (!reply) return false;
  auto agent = json::from_json<messages::pipe::AgentReply>(reply->text());
  return agent && agent->privacy_screen == std::optional<bool>(false);
}

// The TCP ports the running host serves, as its status lists them (an older
// host's only its web port, from "http://host:port/"): a forwarded app
// reached at one would never be served. Its WebTransport port is UDP.
void tell_running_web_port() {
  auto status = status_read();
  if (!status || !status_is_current(status->updated, static_cast<uint64_t>(std::time(nullptr)))) return;
  if (!status->tcp_ports.empty()) {
    std::vector<OwnPort> own;
    for (uint16_t port : status->tcp_ports) own.push_back({port, "one of the running host's ports"});
    forward_own_ports_set(std::move(own));
    return;
  }
  if (!status->url) return;
  std::string_view url = *status->url;
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return;
  url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  const size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || url.substr(colon).find(']') != std::string_view::npos) return;
  if (auto port = parse_decimal<uint16_t>(url.substr(colon + 1)); port && *port != 0) {
    forward_own_ports_set({{*port, "the running host's web port"}});
  }
}

}  // namespace

Result<void> config_command(const std::optional<std::string>& key, const std::optional<std::string>& value,
                            const Print& print, const ListenScopeOps& firewall) {
  if (key && value) {
    if (*key == "forward-ports") tell_running_web_port();
    if (*key == "privacy") {
      Settings wanted = settings_load();
      if (settings_set(wanted, *key, *value) && wanted.privacy && privacy_screen_refused())
        return make_error(std::string(messages::kPipePrivacyUnavailable));
    }
    if (auto changed = settings_update_key(*key, *value); !changed) return changed;
    auto shown = settings_get(settings_load(), *key);
    if (!shown) return shown.error();
    print(*key + " = " + *shown + "\n");
    if (*key == "scim-token" && *value == "new") {
      // The only place the token itself is ever shown.
      if (auto token = settings_read_scim_token()) {
        print("SCIM token: " + *token +
              "\nIn your identity provider: base URL <this computer's https address>/scim/v2, bearer token as "
              "above.\n");
      }
    }
    if (*key == "bind") {
      if (auto sentence = firewall_apply_listen_scope(firewall, true)) print(*sentence + "\n");
    }
    return {};
  }
  return config_show(key, print);
}

}  // namespace quelt::cli
