// Discovery documents, dynamic registration and each client's own
// management of its registration.
#include <spdlog/spdlog.h>

#include "agents/scopes.h"
#include "agents/store.h"
#include "base/clock.h"
#include "json/declare.h"
#include "oauth/answers.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/limits.h"
#include "oauth/pending.h"
#include "oauth/register.h"
#include "secrets/digest.h"
#include "secrets/random.h"
#include "web/identity.h"

namespace quelt::oauth {

namespace {

web::Response json_answer(int status, const auto& record) { return web::Response::json(status, json::to_json(record)); }

std::optional<std::string> https_logo(const RegistrationRequest& meta) {
  if (!meta.logo_uri || meta.logo_uri->size() < 8 || !meta.logo_uri->starts_with("https://")) return std::nullopt;
  return *meta.logo_uri;
}

struct KeySetShape {
  json::Loose<std::vector<json::Any>> keys;
};
QUELT_JSON_RECORD(KeySetShape, QUELT_F(keys, defaulted));

// A key set is an object with a "keys" array, and small.
bool small_key_set(const json::Any& jwks) {
  if (jwks.text().size() > 8192 || !jwks.text().starts_with('{')) return false;
  auto parsed = json::from_json<KeySetShape>(jwks.text());
  return parsed && parsed->keys.has_value();
}

// The body as a registration request; else the 400 answer.
std::variant<RegistrationRequest, web::Response> read_registration(std::string_view body) {
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && body[start] != '{') {
    return oauth_error(400, "invalid_client_metadata", "expected a JSON object");
  }
  bool syntax = false;
  auto meta = json::from_json_body<RegistrationRequest>(body, &syntax);
  if (!meta) return oauth_error(400, "invalid_client_metadata", syntax ? "not JSON" : meta.message());
  return std::move(*meta);
}

}  // namespace

std::string log_text(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

web::Response metadata_handler(const web::Request& request) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  const std::vector<std::string> methods = {"none", "client_secret_basic", "client_secret_post", "private_key_jwt"};
  const std::vector<std::string> algs = {"ES256", "RS256"};
  ServerMetadata m;
  m.issuer = *base;
  m.authorization_endpoint = *base + "/oauth/authorize";
  m.token_endpoint = *base + "/oauth/token";
  m.revocation_endpoint = *base + "/oauth/revoke";
  m.registration_endpoint = *base + "/oauth/register";
  m.response_types_supported = {"code"};
  m.response_modes_supported = {"query"};
  m.grant_types_supported = {"authorization_code", "refresh_token", "client_credentials"};
  m.code_challenge_methods_supported = {"S256"};
  m.token_endpoint_auth_methods_supported = methods;
  m.token_endpoint_auth_signing_alg_values_supported = algs;
  m.revocation_endpoint_auth_methods_supported = methods;
  m.revocation_endpoint_auth_signing_alg_values_supported = algs;
  m.client_id_metadata_document_supported = true;
  m.authorization_response_iss_parameter_supported = true;
  m.scopes_supported = {std::string(kScopeView), std::string(kScopeUse)};
  m.authorization_details_types_supported = {std::string(kAuthorizationDetailsType)};
  m.service_documentation = kAgentsDocumentation;
  return json_answer(200, m);
}

web::Response protected_resource_handler(const web::Request& request) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  ResourceMetadata m;
  m.resource = *base + "/mcp";
  m.authorization_servers = {*base};
  m.scopes_supported = {std::string(kScopeView), std::string(kScopeUse)};
  m.bearer_methods_supported = {"header"};
  m.resource_name = "Quelt on " + web::computer_display_name();
  m.resource_documentation = kAgentsDocumentation;
  return json_answer(200, m);
}

std::variant<ValidatedMetadata, web::Response> client_registration_validate(const RegistrationRequest& meta) {
  ValidatedMetadata v;
  v.redirect_uris = loose_texts(meta.redirect_uris);
  const auto bad_redirect = [] {
    return oauth_error(400, "invalid_redirect_uri", "redirect URIs must be https, or http to localhost");
  };
  if (v.redirect_uris.size() > 10) return bad_redirect();
  for (const auto& uri : v.redirect_uris) {
    if (!redirect_uri_allowed(uri)) return bad_redirect();
  }
  v.auth_method = meta.token_endpoint_auth_method.value_or("client_secret_basic");
  if (v.auth_method != "none" && v.auth_method != "client_secret_basic" && v.auth_method != "client_secret_post" &&
      v.auth_method != "private_key_jwt") {
    return oauth_error(400, "invalid_client_metadata", "unsupported token_endpoint_auth_method");
  }
  if (v.auth_method == "private_key_jwt" && !meta.jwks_uri && !meta.jwks) {
    return oauth_error(400, "invalid_client_metadata", "private_key_jwt needs jwks_uri or jwks");
  }
  if (meta.jwks_uri) {
    const std::string& uri = *meta.jwks_uri;
    if (uri.size() < 8 || uri.size() > 512 || !uri.starts_with("https://")) {
      return oauth_error(400, "invalid_client_metadata", "jwks_uri must be an https URL");
    }
  }
  if (meta.jwks && !small_key_set(*meta.jwks)) {
    return oauth_error(400, "invalid_client_metadata", "jwks must be a small key set");
  }
  if (meta.grant_types) {
    v.grant_types = loose_texts(meta.grant_types);
  } else {
    v.grant_types = {"authorization_code", "refresh_token"};
  }
  auto has = [&](std::string_view g) {
    return std::find(v.grant_types.begin(), v.grant_types.end(), g) != v.grant_types.end();
  };
  for (const auto& g : v.grant_types) {
    if (g != "authorization_code" && g != "refresh_token" && g != "client_credentials") {
      return oauth_error(400, "invalid_client_metadata", "unsupported grant_types");
    }
  }
  if (has("authorization_code") && v.redirect_uris.empty()) {
    return oauth_error(400, "invalid_redirect_uri", "redirect_uris are required");
  }
  if (has("client_credentials") && v.auth_method == "none") {
    return oauth_error(400, "invalid_client_metadata", "client_credentials needs a client that authenticates");
  }
  return v;
}

ClientInformation registration_response(const Client& c, const std::string& base,
                                        const std::optional<std::string>& secret,
                                        const std::string& registration_token) {
  ClientInformation j;
  j.client_id = c.id;
  j.client_id_issued_at = c.created;
  j.client_name = c.name;
  j.redirect_uris = c.redirect_uris;
  j.grant_types = c.grant_types;
  j.response_types = {"code"};
  j.token_endpoint_auth_method = c.auth_method;
  j.registration_client_uri = base + "/oauth/register/" + c.id;
  if (secret) {
    j.client_secret = *secret;
    j.client_secret_expires_at = 0;
  }
  j.registration_access_token = registration_token;
  j.jwks_uri = c.jwks_uri;
  j.jwks = c.jwks;
  j.logo_uri = c.logo_uri;
  return j;
}

web::Response register_handler(SignIns& sign_ins, const web::Request& request) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  if (!agents_store_load_with_policy().enabled) {
    return oauth_error(403, "access_denied", "agents are turned off on this computer");
  }
  if (!oauth_rate_limit(sign_ins.rates, "register", 20)) {
    return oauth_error(429, "temporarily_unavailable", "too many registrations; try again in a minute");
  }
  auto read = read_registration(request.body);
  if (auto* refusal = std::get_if<web::Response>(&read)) return std::move(*refusal);
  const auto* meta = &std::get<RegistrationRequest>(read);
  auto validated = client_registration_validate(*meta);
  if (auto* refusal = std::get_if<web::Response>(&validated)) return std::move(*refusal);
  auto& v = std::get<ValidatedMetadata>(validated);

  std::optional<std::string> secret;
  if (v.auth_method.starts_with("client_secret")) secret = random_token("qts_");
  const std::string registration = random_token("qtreg_");
  Client c;
  c.id = random_token("qtc_").substr(0, 24);
  if (meta->client_name) c.name = client_name_clean(*meta->client_name);
  if (c.name.empty()) c.name = redirect_uri_label(v.redirect_uris);
  c.redirect_uris = v.redirect_uris;
  c.auth_method = v.auth_method;
  c.grant_types = v.grant_types;
  if (secret) c.secret_hash = sha256_b64url(*secret);
  if (meta->jwks_uri) c.jwks_uri = *meta->jwks_uri;
  c.jwks = meta->jwks;
  c.logo_uri = https_logo(*meta);
  c.registration_hash = sha256_b64url(registration);
  c.created = unix_time_s();
  auto added = agents_store_add_client(c, c.created);
  if (!added) return oauth_error(500, "server_error", added.message());
  if (!*added) return oauth_error(503, "temporarily_unavailable", "too many clients registered");
  spdlog::info("agents: registered client {} ({})", c.id, log_text(c.name));
  return json_answer(201, registration_response(c, *base, secret, registration));
}

namespace {

std::optional<Client> registration_client_authenticate(const web::Request& request, const std::string& id) {
  auto token = bearer_token(request);
  if (!token) return std::nullopt;
  const std::string hash = sha256_b64url(*token);
  for (const Client& c : agents_store_load_with_policy().clients) {
    if (c.id == id && constant_time_equal(c.registration_hash, hash)) return c;
  }
  return std::nullopt;
}

web::Response registration_unauthorized() {
  web::Response r = oauth_error(401, "invalid_token", "unknown client or registration token");
  r.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
  return r;
}

std::string path_id(const web::Request& request) {
  auto it = request.params.find("id");
  return it == request.params.end() ? std::string() : it->second;
}

// Stores the new token's hash only if the client still holds the one that
// was presented: a token rotated meanwhile by another read or update can't
// change anything.
template <class F>
Result<std::optional<Client>> registration_edit(const std::string& id, const std::string& presented_hash, F change) {
  return agents_store_edit([&](Store& s) -> std::optional<Client> {
    for (Client& c : s.clients) {
      if (c.id != id) continue;
      if (!constant_time_equal(c.registration_hash, presented_hash)) return std::nullopt;
      change(c);
      return c;
    }
    return std::nullopt;
  });
}

}  // namespace

web::Response register_get_handler(const web::Request& request) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  const std::string id = path_id(request);
  auto client = registration_client_authenticate(request, id);
  if (!client) return registration_unauthorized();
  const std::string token = random_token("qtreg_");
  auto edited =
      registration_edit(id, client->registration_hash, [&](Client& c) { c.registration_hash = sha256_b64url(token); });
  if (!edited) return oauth_error(500, "server_error", edited.message());
  if (!*edited) return registration_unauthorized();
  return json_answer(200, registration_response(*client, *base, std::nullopt, token));
}

web::Response register_put_handler(const web::Request& request) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  const std::string id = path_id(request);
  auto client = registration_client_authenticate(request, id);
  if (!client) return registration_unauthorized();
  auto read = read_registration(request.body);
  if (auto* refusal = std::get_if<web::Response>(&read)) return std::move(*refusal);
  const auto* meta = &std::get<RegistrationRequest>(read);
  if (meta->client_id && *meta->client_id != id) {
    return oauth_error(400, "invalid_client_metadata", "client_id doesn't match");
  }
  auto validated = client_registration_validate(*meta);
  if (auto* refusal = std::get_if<web::Response>(&validated)) return std::move(*refusal);
  auto& v = std::get<ValidatedMetadata>(validated);
  if (v.auth_method != client->auth_method) {
    return oauth_error(400, "invalid_client_metadata", "the authentication method can't change");
  }
  const std::string token = random_token("qtreg_");
  auto edited = registration_edit(id, client->registration_hash, [&](Client& c) {
    c.redirect_uris = v.redirect_uris;
    c.grant_types = v.grant_types;
    if (meta->client_name) {
      if (auto name = client_name_clean(*meta->client_name); !name.empty()) c.name = name;
    }
    c.logo_uri = https_logo(*meta);
    if (meta->jwks_uri) c.jwks_uri = *meta->jwks_uri;
    if (meta->jwks) c.jwks = *meta->jwks;
    c.registration_hash = sha256_b64url(token);
  });
  if (!edited) return oauth_error(500, "server_error", edited.message());
  if (!*edited) return registration_unauthorized();
  return json_answer(200, registration_response(**edited, *base, std::nullopt, token));
}

web::Response register_delete_handler(const web::Request& request) {
  const std::string id = path_id(request);
  auto client = registration_client_authenticate(request, id);
  if (!client) return registration_unauthorized();
  auto revoked = agents_store_edit([&](Store& s) -> std::optional<std::vector<Grant>> {
    auto held = std::find_if(s.clients.begin(), s.clients.end(), [&](const Client& c) { return c.id == id; });
    if (held == s.clients.end() || !constant_time_equal(held->registration_hash, client->registration_hash)) {
      return std::nullopt;
    }
    std::erase_if(s.clients, [&](const Client& c) { return c.id == id; });
    std::vector<Grant> out;
    for (Grant& g : s.grants) {
      if (g.client_id != id || g.revoked) continue;
      grant_drop_tokens(g);
      agents_store_audit(g, "revoked", "its client was deleted");
      out.push_back(g);
    }
    return out;
  });
  if (!revoked) return oauth_error(500, "server_error", revoked.message());
  if (!*revoked) return registration_unauthorized();
  return empty(204);
}

}  // namespace quelt::oauth
