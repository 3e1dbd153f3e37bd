// The host identity record: the signed "self" object of /config.json that
// lets a viewer check that the computer answering is the one it saved, tied
// to the WebTransport certificate by its hash; and the rules every reader
// applies to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::web {

using CertHash = std::array<uint8_t, 32>;

// "quelt-direct-v1", a line feed, the hash in lower-case hex.
std::string identity_signed_text(const CertHash& hash);

// The "self" object as compact JSON, or none when this process publishes no
// identity (the sign-in host, a quick-support host, no direct key).
std::optional<std::string> host_identity_signed(const std::optional<CertHash>& hash,
                                                const std::optional<std::string>& tls_name, bool signin_host = false,
                                                bool support = false);

// "host": COMPUTERNAME, else the system's host name; trimmed, lower case,
// only letters, digits, "-" and "."; none otherwise.
std::optional<std::string> identity_host_name();

// This computer's name for people.
std::string computer_display_name();

struct ReadIdentity {
  std::string id;
  std::string key;
  std::string name;
  std::string os;
  std::optional<std::string> tls;
  std::optional<std::string> host;
};

struct ReadConfig {
  std::optional<CertHash> cert_hash;
  std::optional<ReadIdentity> identity;  // none when the record doesn't count
  uint16_t wt_port = 0;
  std::optional<std::string> wt_host;
};

// Reads a /config.json document and checks the signature of its "self".
Result<ReadConfig> host_identity_read(std::string_view config_json);

}  // namespace quelt::web
