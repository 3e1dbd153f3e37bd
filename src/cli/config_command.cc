#include "cli/config_command.h"

#include "ipc/client.h"
#include "json/record.h"
#include "messages/pipe.h"
#include "settings/keys.h"
#include "settings/side_files.h"
#include "settings/store.h"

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

}  // namespace

Result<void> config_command(const std::optional<std::string>& key, const std::optional<std::string>& value,
                            const Print& print, const ListenScopeOps& firewall) {
  if (key && value) {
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
