// POST /oauth/token (codes, refresh, client credentials) and /oauth/revoke.
#include <spdlog/spdlog.h>

#include <mutex>

#include "agents/clients.h"
#include "agents/grants.h"
#include "agents/scopes.h"
#include "agents/store.h"
#include "base/clock.h"
#include "oauth/answers.h"
#include "oauth/clients.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/pending.h"
#include "oauth/register.h"
#include "push/deliver.h"
#include "secrets/digest.h"
#include "secrets/random.h"

namespace quelt::oauth {

TokenAnswer token_answer_record(const IssuedGrant& issued) {
  TokenAnswer t;
  t.access_token = issued.access_token;
  t.expires_in = kAccessTokenSecs;
  for (const auto& s : issued.grant.scopes) t.scope += (t.scope.empty() ? "" : " ") + s;
  if (issued.grant.apps) {
    t.authorization_details = {{std::string(kAuthorizationDetailsType), *issued.grant.apps}};
  }
  t.refresh_token = issued.refresh_token;
  return t;
}

namespace {

std::string form_value(const Form& form, const char* name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

web::Response token_answer(const IssuedGrant& issued) {
  web::Response r = web::Response::json(200, json::to_json(token_answer_record(issued)));
  r.set_header("Cache-Control", "no-store");
  return r;
}

web::Response refresh_exchange(const SignIns& sign_ins, const ResolvedClient& client, const Form& form) {
  if (!form.contains("refresh_token")) return oauth_error(400, "invalid_request", "refresh_token is required");
  auto outcome = grant_refresh(form_value(form, "refresh_token"), client.id, unix_time_s());
  if (!outcome) return oauth_error(500, "server_error", outcome.message());
  switch (outcome->kind) {
    case RefreshOutcome::Issued: return token_answer(*outcome->issued);
    case RefreshOutcome::Reused: {
      const Grant& g = *outcome->reused;
      spdlog::warn("agents: a refresh token for {} was used twice; the grant is revoked", log_text(g.domain));
      sign_ins.push->notify(g.client_name + "'s access was revoked",
                            "Its sign-in was used from two places. It will have to ask again.", "agent-revoked");
      return oauth_error(400, "invalid_grant", "refresh token reused; access revoked");
    }
    case RefreshOutcome::Invalid: break;
  }
  return oauth_error(400, "invalid_grant", "unknown, expired or revoked refresh token");
}

web::Response code_exchange(SignIns& sign_ins, const ResolvedClient& client, const Form& form,
                            const std::string& base) {
  if (!form.contains("code") || !form.contains("code_verifier")) {
    return oauth_error(400, "invalid_request", "code and code_verifier are required");
  }
  const std::string key = sha256_b64url(form_value(form, "code"));
  const uint64_t now = unix_time_s();
  auto entry = sign_ins.codes.redeem(key, now);
  if (!entry) return oauth_error(400, "invalid_grant", "unknown or expired code");
  if (entry->used) {
    if (entry->grant_id) {
      (void)grants_revoke(*entry->grant_id, "its sign-in code was used twice");
      spdlog::warn("agents: a code was used twice; its grant {} is revoked", *entry->grant_id);
    }
    return oauth_error(400, "invalid_grant", "code already used");
  }
  const PendingAuthorization& req = entry->request;
  if (now > entry->expires || req.client.id != client.id ||
      (form.contains("redirect_uri") && form_value(form, "redirect_uri") != req.redirect_uri) ||
      !pkce_verify(form_value(form, "code_verifier"), req.code_challenge)) {
    return oauth_error(400, "invalid_grant", "the code doesn't match this request");
  }
  if (form.contains("resource")) {
    std::string resource = form_value(form, "resource");
    while (resource.ends_with('/')) resource.pop_back();
    if (resource != base + "/mcp" && resource != base) return oauth_error(400, "invalid_target", "unknown resource");
  }
  if (!req.decision || !req.decision->approved) return oauth_error(400, "invalid_grant", "not approved");
  Grant g;
  g.id = grant_new_id();
  g.client_id = client.id;
  g.client_name = client.name;
  g.domain = req.client.domain;
  g.subject = "user";
  g.scopes = req.scopes;
  g.apps = req.apps;
  g.created = g.last_used = now;
  g.approved_by = req.decision->approved_by;
  auto issued = grant_create(g, now);
  if (!issued) return oauth_error(500, "server_error", issued.message());
  if (sign_ins.codes.attach_grant(key, issued->grant.id, unix_time_s()) == CodeTable::Attach::kReused) {
    (void)grants_revoke(issued->grant.id, "its sign-in code was used twice");
    return oauth_error(400, "invalid_grant", "code already used");
  }
  spdlog::info("agents: {} ({}) can now {} (approved by {})", log_text(client.name), log_text(g.domain),
               grant_scope_words(issued->grant), log_text(g.approved_by));
  sign_ins.push->notify(client.name + " can use this computer",
                        "Approved for " + g.domain + ". Revoke it in Quelt or with quelt agents revoke.",
                        "agent-granted");
  return token_answer(*issued);
}

web::Response client_credentials_exchange(SignIns& sign_ins, const ResolvedClient& client) {
  if (client.auth_method == "none") {
    return oauth_error(400, "unauthorized_client",
                       "client credentials need a client that authenticates (a secret or keys)");
  }
  const uint64_t now = unix_time_s();
  if (client.stored && client.stored->installed) {
    auto issued = grant_for_installed_client(*client.stored, client.domain, now);
    if (!issued) return oauth_error(500, "server_error", issued.message());
    if (*issued) return token_answer(**issued);
  }
  Client record;
  record.id = client.id;
  record.name = client.name;
  record.redirect_uris = client.redirect_uris;
  record.auth_method = client.auth_method;
  record.jwks_uri = client.jwks_uri;
  record.jwks = client.jwks;
  record.grant_types = {"client_credentials"};
  record.created = now;
  record.install_requested = true;
  auto fresh = agents_store_request_install(record, client.id, now);
  if (fresh && *fresh && sign_ins.install_notices.due(Clock::now(), std::chrono::seconds(600))) {
    sign_ins.push->notify("An agent asks for unattended access: " + client.name,
                          "From " + client.domain + " (not verified by Quelt). See quelt agents on this computer.",
                          "agent-install");
  }
  return oauth_error(400, "unauthorized_client",
                     "not installed on this computer; its owner can allow it with quelt agents install");
}

}  // namespace

web::Response token_handler(SignIns& sign_ins, const web::Request& request, const Form& form) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  const std::string grant_type = form_value(form, "grant_type");
  if (!agents_store_load_with_policy().enabled) {
    return oauth_error(400, grant_type == "client_credentials" ? "unauthorized_client" : "invalid_grant",
                       "agents are turned off on this computer");
  }
  auto client = oauth_client_authenticate(sign_ins, *base, request, form);
  if (auto* refusal = std::get_if<web::Response>(&client)) return std::move(*refusal);
  const auto& c = std::get<ResolvedClient>(client);
  if (grant_type == "refresh_token" && form.contains("grant_type")) return refresh_exchange(sign_ins, c, form);
  if (grant_type == "authorization_code") return code_exchange(sign_ins, c, form, *base);
  if (grant_type == "client_credentials") return client_credentials_exchange(sign_ins, c);
  return oauth_error(400, "unsupported_grant_type", "authorization_code, refresh_token or client_credentials");
}

web::Response revoke_handler(SignIns& sign_ins, const web::Request& request, const Form& form) {
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  auto client = oauth_client_authenticate(sign_ins, *base, request, form);
  if (auto* refusal = std::get_if<web::Response>(&client)) return std::move(*refusal);
  const auto& c = std::get<ResolvedClient>(client);
  auto token = form.find("token");
  if (token == form.end()) return empty(200);
  const std::string hash = sha256_b64url(token->second);
  auto revoked = agents_store_edit([&](Store& s) -> std::optional<Grant> {
    for (Grant& g : s.grants) {
      if (g.client_id != c.id || g.revoked) continue;
      bool match = g.refresh == hash;
      for (const auto& r : g.retired) match = match || r == hash;
      for (const auto& a : g.access) match = match || a.hash == hash;
      if (!match) continue;
      grant_drop_tokens(g);
      clients_uninstall_for_revoked(s.clients, {g});
      agents_store_audit(g, "revoked", "by the agent's platform");
      return g;
    }
    return std::nullopt;
  });
  if (!revoked) return oauth_error(503, "temporarily_unavailable", revoked.message());
  return empty(200);
}

}  // namespace quelt::oauth
