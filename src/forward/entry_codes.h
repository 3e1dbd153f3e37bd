// The one-time codes that carry the owner's admission from the host's
// /fwd routes to a forwarded app's own origin: a redirect may show a code
// in its address, never the access token or a cookie value.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::forward {

class EntryCodes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{60};
  // Codes not yet redeemed; past this the oldest goes.
  static constexpr size_t kMaxOutstanding = 256;

  explicit EntryCodes(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // A fresh code for the app on `port`; none without system randomness.
  std::optional<std::string> issue(uint16_t port);
  // Whether `code` was issued for `port` and is still good. A code found is
  // used up, whatever the port asked for.
  bool redeem(std::string_view code, uint16_t port);

 private:
  struct Entry {
    std::string code;
    uint16_t port;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired();

  Clock clock_;
  std::mutex mu_;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace quelt::forward
