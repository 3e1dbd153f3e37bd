#include "fleet/assertion.h"

#include <openssl/sha.h>

#include <atomic>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "messages/rendezvous.h"
#include "settings/service_base.h"
#include "state/host_key.h"

namespace quelt {

namespace {

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool is_text(const nlohmann::json& object, const char* key, std::string_view want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

}  // namespace

std::string fleet_service_base() { return service_base_url(); }

std::string fleet_rp_id_of(std::string_view base) {
  if (size_t scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find('/'));
  return std::string(base.substr(0, base.find(':')));
}

std::string fleet_origin_of(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string fleet_rp_id() { return fleet_rp_id_of(fleet_service_base()); }
std::string fleet_origin() { return fleet_origin_of(fleet_service_base()); }

Result<void> fleet_verify_assertion(std::string_view cmd, const messages::rendezvous::Assertion& assertion,
                                    const std::vector<FleetManager>& pinned, std::string_view rp_id,
                                    std::string_view origin) {
  auto client_data = base64_decode_any(assertion.clientDataJSON);
  if (!client_data) return make_error("bad clientDataJSON");
  auto auth_data = base64_decode_any(assertion.authenticatorData);
  if (!auth_data) return make_error("bad authenticatorData");
  auto signature = base64_decode_any(assertion.signature);
  if (!signature) return make_error("bad signature");

  nlohmann::json client;
  try {
    client = nlohmann::json::parse(*client_data);
  } catch (const nlohmann::json::exception& e) {
    return make_error(std::string("clientDataJSON isn't JSON: ") + e.what());
  }
  if (!client.is_object() || !is_text(client, "type", "webauthn.get")) return make_error("not a sign-in assertion");
  if (!is_text(client, "challenge", base64::encode_url(sha256(cmd)))) {
    return make_error("that passkey signed something else");
  }
  if (!is_text(client, "origin", origin)) return make_error("signed for another site");

  if (auth_data->size() < 37) return make_error("short authenticatorData");
  if (std::string_view(*auth_data).substr(0, 32) != sha256(rp_id)) return make_error("signed for another site");
  const auto flags = static_cast<uint8_t>((*auth_data)[32]);
  constexpr uint8_t kPresentAndVerified = 0x01 | 0x04;
  if ((flags & kPresentAndVerified) != kPresentAndVerified) {
    return make_error("the passkey wasn't verified by you (fingerprint, face or PIN)");
  }

  auto entry =
      std::find_if(pinned.begin(), pinned.end(), [&](const FleetManager& m) { return m.cred == assertion.id; });
  if (entry == pinned.end()) return make_error("that passkey isn't pinned on this computer");
  auto key = base64_decode_any(entry->key);
  if (!key || key->size() != 65) return make_error("bad pinned key");

  std::string message = *auth_data + sha256(*client_data);
  if (!p256_verify_der(as_bytes(*key), as_bytes(message), as_bytes(*signature))) return make_error("bad signature");
  return {};
}

}  // namespace quelt
