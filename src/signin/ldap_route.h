// POST /sso/ldap: a person of the owner's organisation signs in with a
// directory user name and password and gets a device pass, or one short
// sentence. Why a sign-in failed goes only to the host's log; refusals go to
// the connection log.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "signin/ldap_limits.h"
#include "web/ldap_config.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::signin {

struct LdapSigninOptions {
  // The whole directory conversation: connection, binds, searches.
  std::chrono::milliseconds limit{16'000};
  // Before answering a wrong user name or password.
  std::chrono::milliseconds delay{500};
  // The directory settings, read at each request.
  std::function<std::optional<web::LdapConfig>()> config = web::ldap_config_load;
  // Where the passes of those let in are issued: the store the sessions
  // admit by; none refuses every sign-in ("host not ready").
  std::optional<std::filesystem::path> access_store;
  // The failed sign-ins by address and name; the handler's own unless one is given. Never null.
  std::shared_ptr<LdapFailures> failures = std::make_shared<LdapFailures>();
};

// Answered on `io`, which must outlive every request; the directory is
// asked on the blocking pool.
web::Handler ldap_signin_handler(boost::asio::io_context& io, LdapSigninOptions options = {});

}  // namespace quelt::signin
