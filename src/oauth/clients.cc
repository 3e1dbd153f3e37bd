#include "oauth/clients.h"

#include <thread>

#include "agents/scopes.h"
#include "agents/store.h"
#include "base/base64.h"
#include "base/percent.h"
#include "base/text.h"
#include "oauth/assertion.h"
#include "oauth/documents.h"
#include "oauth/http.h"
#include "secrets/digest.h"

namespace quelt::oauth {

Result<ResolvedClient> client_lookup(SignIns& sign_ins, const std::string& client_id) {
  if (auto doc = client_document_lookup(sign_ins, client_id)) return std::move(*doc);
  const Store store = agents_store_load_with_policy();
  for (const Client& c : store.clients) {
    if (c.id != client_id) continue;
    ResolvedClient r;
    r.id = c.id;
    r.name = c.name;
    r.domain = redirect_uri_label(c.redirect_uris);
    r.redirect_uris = c.redirect_uris;
    r.auth_method = c.auth_method;
    r.jwks_uri = c.jwks_uri;
    r.jwks = c.jwks;
    r.stored = c;
    return r;
  }
  return make_error("unknown client");
}

std::optional<std::pair<std::string, std::string>> basic_credentials(std::string_view value) {
  if (!value.starts_with("Basic ")) return std::nullopt;
  auto bytes = base64::decode_canonical(text::trim(value.substr(6)));
  if (!bytes || !text::utf8_valid(*bytes)) return std::nullopt;
  const size_t colon = bytes->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(text::form_decode(std::string_view(*bytes).substr(0, colon)),
                        text::form_decode(std::string_view(*bytes).substr(colon + 1)));
}

std::variant<ResolvedClient, web::Response> oauth_client_authenticate(SignIns& sign_ins, const std::string& issuer,
                                                                      const web::Request& request,
                                                                      const std::map<std::string, std::string>& form) {
  const auto header = request.header("authorization");
  const bool basic_seen = header && header_text_ok(*header) && header->starts_with("Basic ");
  auto refuse = [&](std::string_view description) {
    web::Response r = oauth_error(401, "invalid_client", description);
    if (basic_seen) r.set_header("WWW-Authenticate", "Basic realm=\"quelt\"");
    return r;
  };
  std::optional<std::pair<std::string, std::string>> basic;
  if (basic_seen) basic = basic_credentials(*header);
  std::optional<std::string> assertion;
  if (auto type = form.find("client_assertion_type");
      type != form.end() && type->second == "urn:ietf:params:oauth:client-assertion-type:jwt-bearer") {
    if (auto a = form.find("client_assertion"); a != form.end()) assertion = a->second;
  }
  std::optional<std::string> client_id;
  if (basic) {
    client_id = basic->first;
  } else if (auto f = form.find("client_id"); f != form.end()) {
    client_id = f->second;
  } else if (assertion) {
    client_id = jwt_unchecked_issuer(*assertion);
  }
  if (!client_id) return refuse("which client?");
  auto client = client_lookup(sign_ins, *client_id);
  if (!client) return refuse(client.error().message);

  const std::string& method = client->auth_method;
  if (method == "none") {
    if (basic || assertion || form.contains("client_secret")) return refuse("this client has no secret");
    return std::move(*client);
  }
  if (method == "client_secret_basic" || method == "client_secret_post") {
    std::optional<std::string> secret;
    if (basic) {
      secret = basic->second;
    } else if (auto f = form.find("client_secret"); f != form.end()) {
      secret = f->second;
    }
    if (!secret) return refuse("client secret missing");
    const std::string stored = client->stored && client->stored->secret_hash ? *client->stored->secret_hash : "";
    if (!constant_time_equal(sha256_b64url(*secret), stored)) {
      // Slows guessing down; runs on the request's own thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return refuse("wrong client secret");
    }
    return std::move(*client);
  }
  if (method == "private_key_jwt") {
    if (!assertion) return refuse("client_assertion missing");
    auto checked = client_assertion_check(sign_ins, *client, *assertion, issuer);
    if (!checked) return refuse(checked.message());
    return std::move(*client);
  }
  return refuse("unsupported authentication");
}

}  // namespace quelt::oauth
