// `Entry`: one connection attempt or session in the connection log, one
// line of connections.jsonl and one element of the admin history.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.h"

namespace quelt::messages {

struct Entry {
  uint64_t start = 0;  // seconds since 1970-01-01 UTC
  uint64_t secs = 0;   // duration; 0 for a refusal
  std::string device;
  std::string how;      // "tailnet", "token", "guest" or "refused"
  bool remote = false;  // came through the rendezvous service
  std::string peer;     // IP address without port
  std::string detail;
  bool operator==(const Entry&) const = default;
};
QUELT_JSON_DECLARE(Entry);

}  // namespace quelt::messages
