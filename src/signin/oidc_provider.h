// What the host asks of the OpenID Connect provider, each request one run
// of curl: the discovery document (kept an hour per issuer text), the key
// set (kept until a token names a key it lacks or the document names
// another set) and the token exchange, whose form goes on curl's standard
// input so no secret reaches a command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "signin/oidc_jwt.h"

namespace quelt::signin {

struct Discovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
};
QUELT_JSON_DECLARE(Discovery);

inline constexpr std::chrono::seconds kDiscoveryKeep{3600};

// The body of a GET through the program's HTTP client (10 s, no redirect),
// or "GET <address> failed" (an answer other than 2xx included).
boost::asio::awaitable<Result<std::string>> oidc_curl(std::string address);

// The body of a form POST whatever its status, or "POST <address> failed".
boost::asio::awaitable<Result<std::string>> provider_post_form(std::string address,
                                                               std::vector<std::pair<std::string, std::string>> fields);

// The issuer's document; its endpoints must be https (http in test mode)
// and its `issuer` the configured one, trailing "/" aside.
boost::asio::awaitable<Result<Discovery>> oidc_discovery(std::string issuer);

// The key set at `jwks_uri`, read again when `kid` isn't in the kept one.
boost::asio::awaitable<Result<std::vector<Jwk>>> oidc_key_set(std::string jwks_uri, std::optional<std::string> kid);

// How many documents and key sets were fetched; for tests of the caches.
struct ProviderFetches {
  int discovery = 0;
  int key_sets = 0;
};
ProviderFetches provider_fetches();
// Empties both caches; for tests.
void provider_caches_clear();

}  // namespace quelt::signin
