// Where the rendezvous and cloud service lives, and the web app addresses
// that reach this computer through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "settings/service_base.h"

namespace quelt {

class HostKey;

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
