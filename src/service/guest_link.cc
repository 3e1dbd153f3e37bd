#include "service/guest_link.h"

#include "access/links.h"
#include "access/store.h"
#include "base/percent.h"
#include "service/service_url.h"
#include "state/host_key.h"
#include "state/remote_switch.h"

namespace quelt {

Result<CreatedLink> link_create(std::string_view base, AccessDuration grant, bool anywhere, const Scope& scope) {
  auto made = link_create_checked(access_store_path(), grant, scope);
  if (!made) return made.error();
  CreatedLink link{"", made->token, made->scope, made->grant, made->expires};
  if (!anywhere) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    link.url = std::string(base) + "/#l=" + link.token;
  } else {
    if (auto on = remote_set_enabled(true); !on) return on.error();
    support_clear_remote_marker();
    auto key = host_key_load_or_create("host-key.pk8");
    if (!key) return key.error();
    link.url = remote_link_url(*key, link.token);
  }
  // The name is the guest's to choose; unescaped it could add "&l=" or a
  // second fragment to the link.
  if (scope.app) link.url += "&a=" + text::percent_encode_unreserved(*scope.app);
  return link;
}

}  // namespace quelt
