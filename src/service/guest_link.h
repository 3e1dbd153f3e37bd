// The one maker of guest links and their URLs, for the command line, the
// guided setup, the app, the administration API and the running host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "access/records.h"
#include "base/result.h"

namespace quelt {

struct CreatedLink {
  std::string url;
  std::string token;  // 32 lower-case hexadecimal characters
  Scope scope;
  AccessDuration grant{};  // as the store limited it
  uint64_t expires = 0;    // creation plus the 900 s opening window
};

// Stores a new link in access.json (refused by the guest-links policy), then
// builds its URL: with `anywhere`, remote access is turned on, the support
// marker cleared and the address goes through the service
// ("<base>/app/#r=<key>&l=<token>"); otherwise it is `base` without its
// trailing slashes, "/#l=" and the token. An app is appended as "&a=" and
// its percent-encoded name. A link stored before a later step fails stays
// unseen and lapses at `expires`.
Result<CreatedLink> link_create(std::string_view base, AccessDuration grant, bool anywhere, const Scope& scope);

}  // namespace quelt
