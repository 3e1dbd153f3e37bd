// Signing in with the organisation's OpenID Connect provider: GET
// /sso/start sends the browser to the provider with a fresh state, nonce
// and PKCE verifier kept in a signed cookie of ten minutes; GET
// /sso/callback checks what comes back and hands the verified address to
// the access rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "acl/grant.h"
#include "base/result.h"
#include "secrets/token.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::signin {

struct OidcConfig {
  std::string issuer;  // as stored: also the discovery cache's key
  std::string client_id;
  std::string client_secret;
};

// Issuer (https:// outside test mode), client id and the `oidc-secret`
// side file, or none.
std::optional<OidcConfig> oidc_config_load();

// "<scheme>://<Host>/sso/callback"; http only for a Host of exactly
// localhost, 127.0.0.1 or [::1] (a port allowed). None for a Host that is
// missing, empty, not printable ASCII or holds a space, #, /, ? or @.
std::optional<std::string> oidc_redirect_uri(const web::Request& request);

inline constexpr uint64_t kSsoCookieSecs = 600;

struct SsoCookie {
  std::string state;
  std::string nonce;
  std::string verifier;
  uint64_t expires = 0;
};

// "state.nonce.verifier.expires.signature", signed with HMAC-SHA256 keyed
// by a fixed label and the access token.
std::string sso_cookie_sign(const SsoCookie& cookie, std::string_view token);
// The fields when the signature holds and `now` is before the expiry.
std::optional<SsoCookie> sso_cookie_check(std::string_view value, std::string_view token, uint64_t now);
// The first `quelt_sso` of the request's Cookie headers.
std::optional<std::string> sso_cookie_find(const web::Request& request);

// base64url of SHA-256 over the verifier.
std::string pkce_challenge(std::string_view verifier);

// The provider's authorization address with the fixed parameters in order.
std::string oidc_authorization_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect,
                                   const SsoCookie& cookie);

// The failure page with `message` (every "<" as "&lt;").
web::Response sso_page(int status, std::string_view message);

// GET /sso/start and GET /sso/callback, answered on `io`, which must
// outlive every request; passes are issued in `access_store` (none refuses
// every sign-in); the sign-in cookie is keyed from the owner's token.
web::Router oidc_router(boost::asio::io_context& io, std::optional<std::filesystem::path> access_store,
                        OwnerTokenReader owner_token);

}  // namespace quelt::signin
