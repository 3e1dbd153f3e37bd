#include "cli/config_command.h"

#include "settings/keys.h"
#include "settings/side_files.h"
#include "settings/store.h"

namespace quelt::cli {

Result<void> config_command(const std::optional<std::string>& key, const std::optional<std::string>& value,
                            const Print& print, const ListenScopeOps& firewall) {
  if (key && value) {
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
