#include "oauth/documents.h"

#include <netdb.h>
#include <sys/socket.h>

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "agents/scopes.h"
#include "agents/store.h"
#include "base/ip.h"
#include "base/text.h"
#include "json/nlohmann.h"
#include "oauth/http.h"
#include "oauth/limits.h"
#include "oauth/pending.h"
#include "oauth/register.h"
#include "platform/http_client.h"
#include "testmode/switch.h"

namespace quelt::oauth {

namespace {

constexpr auto kFresh = std::chrono::seconds(600);
constexpr size_t kCacheEntries = 64;
constexpr size_t kDocumentBytes = 65536;

bool fresh_at(DocumentCache::Clock::time_point stored, DocumentCache::Clock::time_point now) {
  return now < stored || now - stored < kFresh;
}

std::string fetch_failure_log(const std::string& url, std::string_view detail) {
  spdlog::warn("agents: fetching {}: {}", log_text(url), log_text(detail));
  return "couldn't fetch it";
}

bool host_is_loopback_name(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// Letters, digits, "-" and "." or an IPv6 literal: nothing the client's
// pinned resolution could read another way.
bool host_text_ok(std::string_view host) {
  if (host.empty()) return false;
  if (ip6_parse(host)) return true;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

uint16_t port_of(std::string_view url, bool https) {
  const size_t start = url.find("://") + 3;
  const size_t end = url.find_first_of("/?", start);
  const std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view before = authority.substr(0, colon);
    const bool bracketed = before.find(']') != std::string_view::npos;
    const std::string_view digits = authority.substr(colon + 1);
    bool number = !digits.empty() && digits.size() <= 5 && (!bracketed || before.ends_with(']'));
    uint32_t n = 0;
    for (char c : digits) {
      number = number && c >= '0' && c <= '9';
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number && n <= 65535) return static_cast<uint16_t>(n);
  }
  return https ? 443 : 80;
}

}  // namespace

std::optional<json::Any> DocumentCache::fresh(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !fresh_at(it->second.first, now)) return std::nullopt;
  return it->second.second;
}

void DocumentCache::insert(const std::string& key, json::Any document, Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& e) { return !fresh_at(e.second.first, now); });
  if (entries_.size() >= kCacheEntries) entries_.clear();
  entries_[key] = {now, std::move(document)};
}

size_t DocumentCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool document_url_ok(std::string_view url) {
  if (url.find('#') != std::string_view::npos || url.find("/./") != std::string_view::npos ||
      url.find("/../") != std::string_view::npos) {
    return false;
  }
  if (!url_scheme_host(url)) return false;
  const std::string_view after = url.substr(url.find("://") + 3);
  return after.find('/') != std::string_view::npos && !url.ends_with('/');
}

Result<json::Any> client_metadata_fetch(SignIns& sign_ins, const std::string& url, bool use_cache) {
  if (use_cache) {
    if (auto hit = sign_ins.fetched_documents.fresh(url, DocumentCache::Clock::now())) return std::move(*hit);
  }
  if (!oauth_rate_limit(sign_ins.rates, "fetch", 30))
    return make_error("too many lookups right now; try again in a minute");
  auto sh = url_scheme_host(url);
  if (!sh) return make_error("bad URL");
  const bool test = test_mode_enabled();
  if (sh->scheme != "https" && !(test && sh->scheme == "http" && host_is_loopback_name(sh->host))) {
    return make_error("only https URLs");
  }
  if (!host_text_ok(sh->host)) return make_error(fetch_failure_log(url, "not a host name"));
  const uint16_t port = port_of(url, sh->scheme == "https");

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(sh->host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return make_error(fetch_failure_log(url, gai_strerror(rc)));
  std::vector<IpAddress> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (auto ip = ip_parse(text)) addresses.push_back(*ip);
  }
  ::freeaddrinfo(found);
  bool all_public = !addresses.empty();
  for (const auto& a : addresses) all_public = all_public && is_public_address(a);
  if (addresses.empty() || (!test && !all_public)) return make_error(fetch_failure_log(url, "not a public address"));
  const std::string pinned = ip_text(addresses.front());

  HttpRequest get;
  get.url = url;
  get.timeout = std::chrono::seconds(5);
  get.max_body = kDocumentBytes;
  get.protocols = test ? "https,http" : "https";
  // No proxy of any kind, so the pinned address is the one reached.
  get.proxy_from_env = false;
  get.resolve = HttpRequest::Resolve{sh->host, port, {pinned}};
  auto answer = http_ok(http_client().send(get), url);
  if (!answer) return make_error(fetch_failure_log(url, answer.message()));
  auto remote_ip = ip_parse(answer->remote_ip);
  if (!remote_ip || ip_text(*remote_ip) != pinned) {
    return make_error(fetch_failure_log(url, "reached " + answer->remote_ip + ", not " + pinned));
  }
  const std::string& body = answer->body;
  auto value = json::Any::from_text(body);
  if (!value) return make_error(fetch_failure_log(url, value.message()));
  if (use_cache) sign_ins.fetched_documents.insert(url, *value, DocumentCache::Clock::now());
  return std::move(*value);
}

Result<ResolvedClient> client_document_check(const std::string& client_id, const json::Any& document) {
  const nlohmann::ordered_json doc = json::to_ordered(document);
  auto member = [&](const char* key) -> const nlohmann::ordered_json* {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  auto* id = member("client_id");
  if (!id || !id->is_string() || id->get<std::string>() != client_id) {
    return make_error("the client's metadata names another client_id");
  }
  std::vector<std::string> redirects;
  auto* uris = member("redirect_uris");
  if (uris && uris->is_array()) {
    for (const auto& u : *uris) {
      if (u.is_string()) redirects.push_back(u.get<std::string>());
    }
  }
  bool usable = uris && uris->is_array() && !redirects.empty();
  for (const auto& u : redirects) usable = usable && redirect_uri_allowed(u);
  if (!usable) return make_error("the client's metadata has no usable redirect_uris");
  auto* method = member("token_endpoint_auth_method");
  const std::string auth = method && method->is_string() ? method->get<std::string>() : "none";
  auto* jwks_uri = member("jwks_uri");
  auto* jwks = member("jwks");
  if (auth == "private_key_jwt") {
    const bool keys = (jwks_uri && jwks_uri->is_string()) ||
                      (jwks && jwks->is_object() && jwks->contains("keys") && (*jwks)["keys"].is_array());
    if (!keys) return make_error("the client's metadata has no keys");
  } else if (auth != "none") {
    return make_error("a metadata-document client authenticates with none or private_key_jwt");
  }
  ResolvedClient r;
  r.id = client_id;
  r.domain = url_scheme_host(client_id)->host;
  if (auto* name = member("client_name"); name && name->is_string())
    r.name = client_name_clean(name->get<std::string>());
  if (r.name.empty()) r.name = r.domain;
  r.redirect_uris = std::move(redirects);
  r.auth_method = auth;
  if (jwks_uri && jwks_uri->is_string()) r.jwks_uri = jwks_uri->get<std::string>();
  if (jwks) r.jwks = json::from_ordered(*jwks);
  return r;
}

std::optional<Result<ResolvedClient>> client_document_lookup(SignIns& sign_ins, const std::string& client_id) {
  const bool named =
      client_id.starts_with("https://") || (test_mode_enabled() && client_id.starts_with("http://127.0.0.1"));
  if (!named) return std::nullopt;
  if (!document_url_ok(client_id)) return make_error("that client_id isn't a valid metadata document URL");
  std::optional<json::Any> document = sign_ins.client_documents.fresh(client_id, DocumentCache::Clock::now());
  if (!document) {
    auto fetched = client_metadata_fetch(sign_ins, client_id, false);
    if (!fetched) return make_error("couldn't read the client's metadata: " + fetched.message());
    document = std::move(*fetched);
  }
  auto resolved = client_document_check(client_id, *document);
  if (!resolved) return resolved;
  sign_ins.client_documents.insert(client_id, *document, DocumentCache::Clock::now());
  for (const Client& c : agents_store_load_with_policy().clients) {
    if (c.id == client_id) {
      resolved->stored = c;
      break;
    }
  }
  return resolved;
}

}  // namespace quelt::oauth
