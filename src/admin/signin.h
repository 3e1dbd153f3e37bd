// The owner's sign-in: GET /admin/auth?token=<access token> answers 303 to
// the admin page with the owner cookie, or, after half a second, 403. The
// server keeps no sign-in state: the cookie is derived from the token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "secrets/token.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::admin {

inline constexpr std::chrono::milliseconds kWrongTokenWait{500};
// And past the wrong tokens' limit, before "too many attempts".
inline constexpr std::chrono::milliseconds kThrottledWait{1'000};
inline constexpr int kCookieMaxAge = 2'592'000;  // 30 days

// "quelt_fwd=<value>; Path=/admin; HttpOnly; SameSite=Strict;
// Max-Age=2592000", with "; Secure" when the sign-in came over TLS.
std::string admin_cookie_text(std::string_view value, bool tls);

// GET /admin/auth. Reads the token, never makes one: no token is 503.
web::Handler admin_auth(boost::asio::io_context& io, OwnerTokenReader owner_token);

}  // namespace quelt::admin
