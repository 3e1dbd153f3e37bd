#include "agents/clients.h"

#include <algorithm>

#include "agents/store.h"
#include "json/declare.h"
#include "json/traits.h"

namespace quelt {

QUELT_JSON_RECORD(ClientListing, QUELT_F(client_id), QUELT_F(name));

namespace {

struct InstalledIssue {
  IssuedGrant issued;
  bool made = false;
  std::vector<oauth::Grant> replaced;
};

}  // namespace

Result<std::optional<IssuedGrant>> grant_for_installed_client(const oauth::Client& client, std::string_view domain,
                                                              uint64_t now) {
  auto outcome = agents_store_edit([&](oauth::Store& store) -> std::optional<InstalledIssue> {
    agents_store_prune(store, now);
    auto c = std::find_if(store.clients.begin(), store.clients.end(),
                          [&](const oauth::Client& x) { return x.id == client.id && x.installed; });
    if (c == store.clients.end()) return std::nullopt;
    for (auto& g : store.grants) {
      if (g.client_id != client.id || g.subject != "app" || !grant_is_active(g, now)) continue;
      GrantTokens tokens = grant_tokens_new(g, now);
      return InstalledIssue{{g, std::move(tokens.access), std::nullopt}, false, {}};
    }
    oauth::Grant grant;
    grant.id = grant_new_id();
    grant.client_id = client.id;
    grant.client_name = client.name;
    grant.domain = domain;
    grant.subject = "app";
    grant.scopes = {"computer:view", "computer:use"};
    grant.approved_by = "installed on this computer";
    grant.created = now;
    grant.last_used = now;
    GrantTokens tokens = grant_tokens_new(grant, now);
    auto replaced = grants_replace_for_client(store, grant, now);
    for (const auto& g : replaced) agents_store_audit(g, "revoked", "replaced by a new approval");
    agents_store_audit(grant, "granted", grant_scope_words(grant));
    return InstalledIssue{{grant, std::move(tokens.access), std::nullopt}, true, std::move(replaced)};
  });
  if (!outcome) return outcome.error();
  if (!*outcome) return std::optional<IssuedGrant>();
  return std::optional<IssuedGrant>(std::move((*outcome)->issued));
}

Result<std::optional<std::string>> client_install(std::string_view client_id) {
  return agents_store_edit([&](oauth::Store& store) -> std::optional<std::string> {
    for (auto& c : store.clients) {
      if (c.id != client_id || c.auth_method == "none") continue;
      c.installed = true;
      c.install_requested = false;
      return c.name;
    }
    return std::nullopt;
  });
}

Result<bool> client_uninstall(std::string_view client_id) {
  struct Undone {
    bool was_installed = false;
    std::vector<oauth::Grant> revoked;
  };
  auto undone = agents_store_edit([&](oauth::Store& store) {
    Undone out;
    for (auto& c : store.clients) {
      if (c.id != client_id) continue;
      out.was_installed = c.installed;
      c.installed = false;
      c.install_requested = false;
      break;
    }
    for (auto& g : store.grants) {
      if (g.client_id != client_id || g.subject != "app" || g.revoked) continue;
      grant_drop_tokens(g);
      agents_store_audit(g, "revoked", "uninstalled by the owner");
      out.revoked.push_back(g);
    }
    return out;
  });
  if (!undone) return undone.error();
  return undone->was_installed || !undone->revoked.empty();
}

std::vector<oauth::Client> clients_installed(const oauth::Store& store) {
  std::vector<oauth::Client> out;
  for (const auto& c : store.clients) {
    if (c.installed) out.push_back(c);
  }
  return out;
}

std::vector<oauth::Client> clients_install_requested(const oauth::Store& store) {
  std::vector<oauth::Client> out;
  for (const auto& c : store.clients) {
    if (c.install_requested && !c.installed) out.push_back(c);
  }
  return out;
}

std::vector<ClientListing> client_listing_json(const std::vector<oauth::Client>& clients) {
  std::vector<ClientListing> out;
  for (const auto& c : clients) out.push_back({c.id, c.name});
  return out;
}

}  // namespace quelt
