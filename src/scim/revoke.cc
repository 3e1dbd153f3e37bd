#include "scim/revoke.h"

#include <spdlog/spdlog.h>

#include <optional>

#include "access/passes.h"
#include "base/log.h"

namespace quelt::scim {

void scim_revoke_access(const std::optional<std::filesystem::path>& store, const directory::User& user,
                        const std::vector<std::string>& logins) {
  if (!store) return;
  size_t total = 0;
  for (const std::string& login : logins) {
    auto removed = access_revoke_account_passes(*store, login);
    if (removed) total += *removed;
  }
  spdlog::info("scim: {} lost access ({} guest pass(es) revoked)", log_escape(user.user_name), total);
}

}  // namespace quelt::scim
