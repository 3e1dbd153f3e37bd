// Where the rendezvous and cloud service lives, and the web app addresses
// that reach this computer through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

class HostKey;

// The service's host name, as help texts and status lines name it.
inline constexpr std::string_view kServiceHost = "quelt.example.net";
// The built-in service base; QUELT_BASE and the `relay` setting replace it.
inline constexpr std::string_view kServiceBaseDefault = "https://quelt.example.net";

// The update service's base: QUELT_BASE when its text is UTF-8, else the
// built-in base; no setting counts.
std::string update_base_url();

// QUELT_BASE when present (the built-in base when its text isn't UTF-8),
// else the `relay` setting as stored, else the built-in base. Read anew on
// every call; nothing is trimmed or checked.
std::string service_base_url();

// The host's public key (the 65-byte P-256 point) as unpadded base64url.
// Keys longer than 97 bytes are refused.
Result<std::string> host_key_id(std::span<const uint8_t> public_key);

std::string host_key_id(const HostKey& key);

// "<base>/app/#r=<key id>&l=<token>", the base's trailing slashes removed.
Result<std::string> remote_link_url(std::span<const uint8_t> public_key, std::string_view link_token);
std::string remote_link_url(const HostKey& key, std::string_view link_token);

// "<base>/app/#r=<key id>".
Result<std::string> remote_app_url(std::span<const uint8_t> public_key);
std::string remote_app_url(const HostKey& key);

}  // namespace quelt
