#include "acl/grant.h"

#include <spdlog/spdlog.h>

#include "access/passes.h"
#include "acl/match.h"
#include "acl/rules.h"
#include "base/log.h"
#include "directory/logins.h"

namespace quelt {

Result<std::optional<DirectoryGrant>> directory_signin_grant(const std::optional<std::filesystem::path>& store,
                                                             const DirectoryIdentity& identity,
                                                             const DirectoryLoader& load) {
  const DirectoryLoader read =
      load ? load : DirectoryLoader([] { return directory::directory_read(directory::directory_path()); });
  auto unreadable = [](const Error& e) {
    spdlog::warn("{} ({}): refused a directory sign-in", kDirectoryUnreadable, log_escape(e.message));
    return make_error(std::string(kDirectoryUnreadable) + " (" + e.message + ")");
  };
  auto before = read();
  if (!before) return unreadable(before.error());
  const auto match = acl_match_user(*before, acl_rules_effective(), identity.login, identity.groups);
  if (!match) return std::optional<DirectoryGrant>();
  if (!store) return make_error("host not ready");
  auto issued = access_issue_pass(*store, std::chrono::seconds(match->lifetime_secs), match->scope, identity.login);
  if (!issued) return issued.error();
  auto after = read();
  if (!after) {
    (void)access_revoke_account_passes(*store, identity.login);
    return unreadable(after.error());
  }
  const auto standing = directory::directory_user_groups(*after, identity.login);
  if (standing.kind == directory::DirectoryStanding::Kind::kRemoved) {
    if (auto revoked = access_revoke_account_passes(*store, identity.login); !revoked) return revoked.error();
    return std::optional<DirectoryGrant>();
  }
  return std::optional<DirectoryGrant>(DirectoryGrant{issued->token, issued->scope, issued->expires});
}

}  // namespace quelt
