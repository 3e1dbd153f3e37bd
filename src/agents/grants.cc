#include "agents/grants.h"

#include <algorithm>

#include "agents/store.h"
#include "json/declare.h"
#include "json/traits.h"
#include "secrets/digest.h"
#include "secrets/random.h"

namespace quelt {

QUELT_JSON_RECORD(GrantListing, QUELT_F(id), QUELT_F(agent), QUELT_F(domain), QUELT_F(subject), QUELT_F(scopes),
                  QUELT_F(apps), QUELT_F(created), QUELT_F(last_used), QUELT_F(approved_by));

namespace {

template <class T>
void keep_newest(std::vector<T>& items, size_t n) {
  if (items.size() > n) items.erase(items.begin(), items.end() - static_cast<ptrdiff_t>(n));
}

bool holds(const std::vector<std::string>& items, std::string_view value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

void audit_granted(const std::vector<oauth::Grant>& replaced, const oauth::Grant& grant) {
  for (const auto& g : replaced) agents_store_audit(g, "revoked", "replaced by a new approval");
  agents_store_audit(grant, "granted", grant_scope_words(grant));
}

}  // namespace

std::string grant_new_id() { return random_token("grant_").substr(0, 20); }

bool grant_is_active(const oauth::Grant& grant, uint64_t now) {
  return !grant.revoked && now < grant.created + kGrantLifetimeSecs &&
         now < std::max(grant.created, grant.last_used) + kGrantIdleSecs;
}

GrantTokens grant_tokens_new(oauth::Grant& grant, uint64_t now) {
  GrantTokens tokens;
  tokens.access = random_token("qta_");
  std::erase_if(grant.access, [now](const oauth::Access& a) { return a.expires <= now; });
  grant.access.push_back({sha256_b64url(tokens.access), now + kAccessTokenSecs});
  keep_newest(grant.access, kAccessEntriesKept);
  grant.last_used = now;
  if (grant.subject == "user") {
    tokens.refresh = random_token("qtr_");
    if (grant.refresh) grant.retired.push_back(*grant.refresh);
    grant.rotated = now;
    keep_newest(grant.retired, kRetiredKept);
    grant.refresh = sha256_b64url(*tokens.refresh);
  }
  return tokens;
}

void agents_store_prune(oauth::Store& store, uint64_t now) {
  std::vector<oauth::Grant> expired;
  for (const auto& g : store.grants) {
    if (!g.revoked && !grant_is_active(g, now)) expired.push_back(g);
  }
  clients_uninstall_for_revoked(store.clients, expired);
  std::erase_if(store.grants, [now](const oauth::Grant& g) { return !grant_is_active(g, now); });
}

std::vector<oauth::Grant> grants_replace_for_client(oauth::Store& store, const oauth::Grant& grant, uint64_t now) {
  agents_store_prune(store, now);
  std::vector<oauth::Grant> replaced;
  for (auto& g : store.grants) {
    if (g.client_id != grant.client_id || g.subject != grant.subject) continue;
    grant_drop_tokens(g);
    replaced.push_back(g);
  }
  std::erase_if(store.grants, [](const oauth::Grant& g) { return g.revoked; });
  store.grants.push_back(grant);
  return replaced;
}

Result<IssuedGrant> grant_create(oauth::Grant grant, uint64_t now) {
  GrantTokens tokens = grant_tokens_new(grant, now);
  auto replaced = agents_store_edit([&](oauth::Store& store) {
    auto out = grants_replace_for_client(store, grant, now);
    audit_granted(out, grant);
    return out;
  });
  if (!replaced) return replaced.error();
  return IssuedGrant{std::move(grant), std::move(tokens.access), std::move(tokens.refresh)};
}

Result<RefreshOutcome> grant_refresh(std::string_view refresh_token, std::string_view client_id, uint64_t now) {
  const std::string presented = sha256_b64url(refresh_token);
  auto outcome = agents_store_edit([&](oauth::Store& store) {
    RefreshOutcome out;
    auto it = std::find_if(store.grants.begin(), store.grants.end(), [&](const oauth::Grant& g) {
      return g.client_id == client_id && (g.refresh == presented || holds(g.retired, presented));
    });
    if (it == store.grants.end() || it->revoked) return out;
    oauth::Grant& grant = *it;
    if (grant.refresh != presented) {
      uint64_t since = now > grant.rotated ? now - grant.rotated : 0;
      if (grant.retired.back() == presented && since < kRefreshGraceSecs) return out;
      grant_drop_tokens(grant);
      agents_store_audit(grant, "revoked", "a refresh token was used twice", false);
      out.kind = RefreshOutcome::Reused;
      out.reused = grant;
      return out;
    }
    if (!grant_is_active(grant, now)) return out;
    GrantTokens tokens = grant_tokens_new(grant, now);
    out.kind = RefreshOutcome::Issued;
    out.issued = IssuedGrant{grant, std::move(tokens.access), std::move(tokens.refresh)};
    return out;
  });
  if (!outcome) return outcome.error();
  return outcome;
}

bool pkce_verify(std::string_view verifier, std::string_view challenge) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return constant_time_equal(sha256_b64url(verifier), challenge);
}

std::string grant_scope_words(const oauth::Grant& grant) {
  std::string words = holds(grant.scopes, "computer:use") ? "see and use this computer" : "see this computer";
  if (!grant.apps) return words;
  words += ", only in ";
  for (size_t i = 0; i < grant.apps->size(); ++i) words += (i ? ", " : "") + (*grant.apps)[i];
  return words;
}

std::vector<oauth::Grant> grants_active(const oauth::Store& store, uint64_t now) {
  std::vector<oauth::Grant> out;
  for (const auto& g : store.grants) {
    if (grant_is_active(g, now)) out.push_back(g);
  }
  return out;
}

std::vector<GrantListing> grant_listing_json(const std::vector<oauth::Grant>& grants) {
  std::vector<GrantListing> out;
  for (const auto& g : grants) {
    out.push_back({g.id, g.client_name, g.domain, g.subject, g.scopes, g.apps, g.created, g.last_used, g.approved_by});
  }
  return out;
}

}  // namespace quelt
