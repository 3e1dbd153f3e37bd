#include "agents/records.h"

#include "json/declare.h"
#include "json/traits.h"

namespace quelt::oauth {

using json::field_flags::defaulted;
using json::field_flags::omit;

// Absent on read (also in the array form), left out on write.
constexpr uint8_t kOptional = defaulted | omit;

QUELT_JSON_RECORD(Access, QUELT_F(hash), QUELT_F(expires));

QUELT_JSON_RECORD(Client, QUELT_F(id), QUELT_F(name), QUELT_F(redirect_uris), QUELT_F(auth_method),
                  QUELT_F(grant_types, defaulted), QUELT_F(secret_hash, kOptional), QUELT_F(jwks_uri, kOptional),
                  QUELT_F(jwks, kOptional), QUELT_F(logo_uri, kOptional), QUELT_F(registration_hash), QUELT_F(created),
                  QUELT_F(installed, defaulted), QUELT_F(install_requested, defaulted));

QUELT_JSON_RECORD(Grant, QUELT_F(id), QUELT_F(client_id), QUELT_F(client_name), QUELT_F(domain), QUELT_F(subject),
                  QUELT_F(scopes), QUELT_F(apps, kOptional), QUELT_F(created), QUELT_F(last_used), QUELT_F(approved_by),
                  QUELT_F(revoked, defaulted), QUELT_F(refresh, kOptional), QUELT_F(retired, defaulted),
                  QUELT_F(rotated, defaulted), QUELT_F(access, defaulted));

QUELT_JSON_RECORD(Store, QUELT_F(enabled, defaulted), QUELT_K("public", is_public, defaulted),
                  QUELT_F(clients, defaulted), QUELT_F(grants, defaulted));

Result<Store> agents_store_parse(std::string_view bytes) { return json::from_json<Store>(bytes); }

std::string agents_store_write_json(const Store& store) { return json::to_json_pretty(store); }

std::string agents_store_fingerprint_json(const Store& store) { return json::to_json(store); }

}  // namespace quelt::oauth
