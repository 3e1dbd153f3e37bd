// Failed LDAP sign-ins, counted per client network (an IPv4 address, the
// /64 of an IPv6 one) and per user name in a window of ten minutes from the
// first failure: ten block that network or name until the window ends. The
// table is bounded, so a flood of addresses can't grow it without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quelt::signin {

class LdapFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr uint32_t kLimit = 10;
  static constexpr size_t kMaxEntries = 4096;

  bool blocked(std::string_view peer, std::string_view user, Clock::time_point now = Clock::now());
  void note(std::string_view peer, std::string_view user, Clock::time_point now = Clock::now());
  size_t size() const;
  void clear();

 private:
  struct Entry {
    uint32_t count = 0;
    Clock::time_point first;
  };
  void expire(Clock::time_point now);
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The peer's address as the connection log shows it: an IPv4-mapped IPv6
// address as the IPv4 address it carries.
std::string ldap_peer_text(std::string_view peer);

}  // namespace quelt::signin
