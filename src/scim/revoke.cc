#include "scim/revoke.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>

#include "access/passes.h"
#include "base/log.h"

namespace quelt::scim {

namespace {

struct Target {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

// Never destroyed: requests may still be answered while the process ends.
Target& target() {
  static Target* t = new Target;
  return *t;
}

std::optional<std::filesystem::path> access_store() {
  std::lock_guard lock(target().mutex);
  return target().path;
}

}  // namespace

void scim_access_store_set(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(target().mutex);
  target().path = std::move(path);
}

void scim_revoke_access(const directory::User& user, const std::vector<std::string>& logins) {
  const std::optional<std::filesystem::path> store = access_store();
  if (!store) return;
  size_t total = 0;
  for (const std::string& login : logins) {
    auto removed = access_revoke_account_passes(*store, login);
    if (removed) total += *removed;
  }
  spdlog::info("scim: {} lost access ({} guest pass(es) revoked)", log_escape(user.user_name), total);
}

}  // namespace quelt::scim
