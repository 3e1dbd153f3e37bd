// The records of `agents.json` (namespace `oauth`): the owner's agents
// switch, the Funnel flag, the registered OAuth clients and the grants with
// the hashes of their live tokens. Plain values; every reader decodes its
// own copy. Secrets are never held here, only `sha256_b64url` of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::oauth {

// One access token that may still be live: accepted while now < `expires`.
struct Access {
  std::string hash;
  uint64_t expires = 0;
  bool operator==(const Access&) const = default;
};
QUELT_JSON_DECLARE(Access);

struct Client {
  std::string id;  // "qtc_…" (registered) or a metadata document's URL
  std::string name;
  std::vector<std::string> redirect_uris;
  std::string auth_method;  // "none", "client_secret_basic", "client_secret_post", "private_key_jwt"
  std::vector<std::string> grant_types;
  std::optional<std::string> secret_hash;
  std::optional<std::string> jwks_uri;
  std::optional<json::Any> jwks;  // the key set exactly as received
  std::optional<std::string> logo_uri;
  std::string registration_hash;  // empty for a client recorded by an install request
  uint64_t created = 0;
  bool installed = false;
  bool install_requested = false;
  bool operator==(const Client&) const = default;
};
QUELT_JSON_DECLARE(Client);

struct Grant {
  std::string id;  // "grant_" and 14 base64url characters
  std::string client_id;
  std::string client_name;
  std::string domain;
  std::string subject;  // "user" (approved by the owner) or "app" (installed client)
  std::vector<std::string> scopes;
  std::optional<std::vector<std::string>> apps;  // none: not limited by app
  uint64_t created = 0;
  uint64_t last_used = 0;
  std::string approved_by;
  bool revoked = false;
  std::optional<std::string> refresh;  // hash of the current refresh token
  std::vector<std::string> retired;    // earlier refresh hashes, oldest first, at most 32
  uint64_t rotated = 0;
  std::vector<Access> access;  // oldest first, at most 64
  bool operator==(const Grant&) const = default;
};
QUELT_JSON_DECLARE(Grant);

struct Store {
  bool enabled = true;
  bool is_public = false;  // "public"
  std::vector<Client> clients;
  std::vector<Grant> grants;
  bool operator==(const Store&) const = default;
};
QUELT_JSON_DECLARE(Store);

// The strict reader: one value (an object, or an array of the fields in
// order) with only white space around it, at most 127 levels deep, unknown
// keys skipped, a key given twice refused. Errors end with " at line L
// column C".
Result<Store> agents_store_parse(std::string_view bytes);

// The file form: two-space indentation, absent optional fields left out,
// no line feed after the final "}".
std::string agents_store_write_json(const Store& store);

// The same members without any white space: compared before and after an
// edit to decide whether the file is written.
std::string agents_store_fingerprint_json(const Store& store);

}  // namespace quelt::oauth
