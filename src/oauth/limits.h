// Limits on what anyone who reaches the host can make it do: calendar-minute
// counters per key (registrations, outside fetches, sign-ins), and the
// addresses outside fetches may go to.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/ip.h"

namespace quelt::oauth {

// Counts per key within one calendar minute; refused calls count too.
class RateTable {
 public:
  bool allow(std::string key, uint32_t limit, uint64_t minute);

 private:
  struct Count {
    uint64_t minute = 0;
    uint32_t count = 0;
  };
  std::mutex mu_;
  std::map<std::string, Count> counts_;
};

// The minute number of a Unix time in seconds.
inline uint64_t minute_of(uint64_t unix_s) { return unix_s / 60; }

// The table's count at the wall clock's current minute.
bool oauth_rate_limit(RateTable& table, std::string key, uint32_t limit);

// Neither private, loopback, link-local, shared, multicast, nor an IPv4
// address hidden in a mapped, NAT64 or 6to4 form that is one of those.
bool is_public_address(const IpAddress& address);

}  // namespace quelt::oauth
