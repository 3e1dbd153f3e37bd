#include "signin/oidc_provider.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/blocking_pool.h"
#include "base/context.h"
#include "json/declare.h"
#include "platform/http_client.h"
#include "testmode/switch.h"

namespace quelt::signin {

QUELT_JSON_RECORD(Discovery, QUELT_F(issuer), QUELT_F(authorization_endpoint), QUELT_F(token_endpoint),
                  QUELT_F(jwks_uri));

namespace {

struct KeySetDoc {
  std::vector<Jwk> keys;
};
QUELT_JSON_RECORD(KeySetDoc, QUELT_F(keys));

using Clock = std::chrono::steady_clock;

struct DiscoveryCache {
  std::mutex mu;
  std::optional<std::string> issuer;
  Discovery doc;
  Clock::time_point fetched;
};
DiscoveryCache& discovery_cache() {
  static DiscoveryCache* c = new DiscoveryCache;
  return *c;
}

struct KeyCache {
  std::mutex mu;
  std::optional<std::string> uri;
  std::vector<Jwk> keys;
};
KeyCache& key_cache() {
  static KeyCache* c = new KeyCache;
  return *c;
}

std::atomic<int> g_discovery_fetches{0};
std::atomic<int> g_key_fetches{0};

// Plain http only for a test provider.
std::string allowed_protocols() { return test_mode_enabled() ? "https,http" : "https"; }

// https (http for a test provider), and nothing that could end a header
// line: the authorization address goes out in a Location header.
bool allowed_address(std::string_view address) {
  const bool printable = std::all_of(address.begin(), address.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  return printable && (address.starts_with("https://") || (test_mode_enabled() && address.starts_with("http://")));
}

HttpRequest provider_request(std::string address) {
  HttpRequest r;
  r.url = std::move(address);
  r.timeout = std::chrono::seconds(10);
  r.protocols = allowed_protocols();
  return r;
}

// On the blocking pool: the provider may take its time. Any failure is
// `failure`; `any_status` keeps the body of an answer that isn't 2xx.
boost::asio::awaitable<Result<std::string>> send_blocking(HttpRequest request, std::string failure, bool any_status) {
  auto running = run_blocking([request = std::move(request), any_status] {
    auto answer = http_client().send(request);
    return any_status ? answer : http_ok(std::move(answer), request.url);
  });
  auto ran = co_await std::move(running);
  if (!ran) co_return make_error(failure);
  if (!*ran) co_return make_error(failure);
  co_return std::move((*ran)->body);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> oidc_curl(std::string address) {
  std::string failure = "GET " + address + " failed";
  auto running = send_blocking(provider_request(std::move(address)), std::move(failure), false);
  co_return co_await std::move(running);
}

boost::asio::awaitable<Result<std::string>> provider_post_form(
    std::string address, std::vector<std::pair<std::string, std::string>> fields) {
  std::string failure = "POST " + address + " failed";
  HttpRequest r = provider_request(std::move(address));
  r.method = "POST";
  r.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
  r.body = form_encode(fields);
  auto running = send_blocking(std::move(r), std::move(failure), true);
  co_return co_await std::move(running);
}

boost::asio::awaitable<Result<Discovery>> oidc_discovery(std::string issuer) {
  auto& cache = discovery_cache();
  {
    std::lock_guard lock(cache.mu);
    if (cache.issuer == issuer && Clock::now() - cache.fetched < kDiscoveryKeep) co_return cache.doc;
  }
  std::string_view base = issuer;
  while (base.ends_with('/')) base.remove_suffix(1);
  ++g_discovery_fetches;
  auto fetching = oidc_curl(std::string(base) + "/.well-known/openid-configuration");
  auto body = co_await std::move(fetching);
  if (!body) co_return body.error();
  auto doc = json::from_json_object<Discovery>(*body);
  if (!doc) co_return with_context(std::move(doc), "discovery document").error();
  std::string_view named = doc->issuer;
  while (named.ends_with('/')) named.remove_suffix(1);
  // A document may only speak for the issuer it was asked about.
  if (named != base)
    co_return with_context(Result<void>(make_error("issuer " + doc->issuer)), "discovery document").error();
  for (const std::string* endpoint : {&doc->token_endpoint, &doc->jwks_uri, &doc->authorization_endpoint}) {
    if (!allowed_address(*endpoint))
      co_return with_context(Result<void>(make_error("endpoint " + *endpoint)), "discovery document").error();
  }
  std::lock_guard lock(cache.mu);
  cache.issuer = issuer;
  cache.doc = *doc;
  cache.fetched = Clock::now();
  co_return std::move(*doc);
}

boost::asio::awaitable<Result<std::vector<Jwk>>> oidc_key_set(std::string jwks_uri, std::optional<std::string> kid) {
  auto& cache = key_cache();
  {
    std::lock_guard lock(cache.mu);
    if (cache.uri == jwks_uri &&
        (!kid || std::any_of(cache.keys.begin(), cache.keys.end(), [&](const Jwk& k) { return k.kid == kid; }))) {
      co_return cache.keys;
    }
  }
  ++g_key_fetches;
  auto fetching = oidc_curl(jwks_uri);
  auto body = co_await std::move(fetching);
  if (!body) co_return body.error();
  auto set = json::from_json_object<KeySetDoc>(*body);
  if (!set) co_return with_context(std::move(set), "key set").error();
  std::lock_guard lock(cache.mu);
  cache.uri = jwks_uri;
  cache.keys = set->keys;
  co_return std::move(set->keys);
}

ProviderFetches provider_fetches() { return {g_discovery_fetches.load(), g_key_fetches.load()}; }

void provider_caches_clear() {
  {
    std::lock_guard lock(discovery_cache().mu);
    discovery_cache().issuer.reset();
  }
  std::lock_guard lock(key_cache().mu);
  key_cache().uri.reset();
}

}  // namespace quelt::signin
