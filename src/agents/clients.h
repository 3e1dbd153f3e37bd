// Clients installed for unattended use: the owner installs a registered
// client, which then gets access tokens by client credentials under one
// grant of subject "app" (both scopes, never a refresh token), until it is
// uninstalled or its grant expires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/grants.h"
#include "agents/records.h"
#include "base/result.h"

namespace quelt {

// The client-credentials grant of an authenticated client: the live "app"
// grant with a new access token, or a new grant (audited "granted", after
// "revoked" lines for any it replaced). None when the store holds no
// installed client with that id (after pruning, which may end it).
Result<std::optional<IssuedGrant>> grant_for_installed_client(const oauth::Client& client, std::string_view domain,
                                                              uint64_t now);

// Marks the first client with that id that can authenticate (auth method
// not "none") installed: its name, or none when there is no such client.
Result<std::optional<std::string>> client_install(std::string_view client_id);

// Ends the installation and revokes the client's live "app" grants (one
// "revoked" audit line each). False when there was nothing to undo.
Result<bool> client_uninstall(std::string_view client_id);

// The installed clients, and those asking to be installed, in store order.
std::vector<oauth::Client> clients_installed(const oauth::Store& store);
std::vector<oauth::Client> clients_install_requested(const oauth::Store& store);

struct ClientListing {
  std::string client_id;
  std::string name;
};
QUELT_JSON_DECLARE(ClientListing);
std::vector<ClientListing> client_listing_json(const std::vector<oauth::Client>& clients);

}  // namespace quelt
