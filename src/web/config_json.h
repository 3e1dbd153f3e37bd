// GET /config.json: how a client reaches this computer's WebTransport
// endpoint and what the computer offers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/router.h"

namespace quelt {
struct Settings;
}

namespace quelt::web {

using CertHash = std::array<uint8_t, 32>;

struct SignInOffers {
  bool sso = false;
  bool ldap = false;
};

struct ConfigJsonState {
  std::filesystem::path web_dir;
  uint16_t wt_port = 0;
  std::optional<std::string> wt_host;
  std::optional<std::string> tls_name;
  // With the self-signed certificate: renews it when due, then answers its
  // hash (on any thread). Unset without one.
  std::function<void(std::function<void(CertHash)>)> cert_hash;
  // The signed identity record as JSON text for a hash and TLS name, or none.
  std::function<std::optional<std::string>(const std::optional<CertHash>&, const std::optional<std::string>&)> identity;
  std::function<std::vector<std::string>()> macs;
  // Whether single sign-on and directory sign-in are offered.
  std::function<SignInOffers()> signin;
};

Handler config_json_handler(std::shared_ptr<const ConfigJsonState> state);

// The JSON body for the given values, keys in their fixed order.
std::string config_json_body(const ConfigJsonState& state, const std::optional<CertHash>& hash);

// Newest last-write time of the folder's direct entries in milliseconds
// since 1970, as text; "0" when unreadable or empty.
std::string web_dir_version(const std::filesystem::path& dir);

// Whether single sign-on is set up: issuer (https unless `test_mode`),
// client id and a non-blank client secret.
bool sso_configured(bool test_mode = false);
bool sso_configured_in(const Settings& settings, bool test_mode);

// Both offers from one fresh read of the settings.
SignInOffers signin_offers(bool test_mode = false);

}  // namespace quelt::web
