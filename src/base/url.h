// The parts of an http, https, ws or wss address that a client connects by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

struct UrlParts {
  bool tls = false;       // https or wss
  std::string host;       // without brackets
  std::string authority;  // as written, for the Host header
  uint16_t port = 0;      // the scheme's default when none is written
  std::string target;     // from the first "/" on, "/" when none
};

// None for another scheme, an empty host, an unclosed bracket or a port that
// isn't a number up to 65535.
std::optional<UrlParts> url_split(std::string_view url);

}  // namespace quelt
