// The tailnet owner: this computer's Tailscale login, kept for the life of
// the process once known. Until then it is looked up when a device at a
// tailnet address connects: one lookup at a time, none within 3 s of a
// failed one. Devices signed in with that login are the owner's own.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip.h"
#include "base/result.h"
#include "tailscale/cli.h"

namespace quelt {
class AsyncLock;
}

namespace quelt::tailscale {

// 100.64.0.0/10 or fd7a:115c:a1e0::/48; an IPv4-mapped address counts by
// its IPv4 part. The address as the tool knows it (mapped ones reduced).
std::optional<IpAddress> tailnet_address(std::string_view text);

inline constexpr std::chrono::seconds kLookupLimit{2};
inline constexpr std::chrono::seconds kLookupRetry{3};
// An unknown owner whose status never settled counts as Tailscale still
// starting for this long after the record was made.
inline constexpr std::chrono::seconds kSettleWindow{90};

class TailnetOwner {
 public:
  using Clock = std::chrono::steady_clock;
  // `fixed`: a missing login is never looked up (test mode). A fixed
  // record counts as settled from the start.
  TailnetOwner(std::optional<std::string> login, bool fixed, Clock::time_point now = Clock::now());
  ~TailnetOwner();
  TailnetOwner(const TailnetOwner&) = delete;
  TailnetOwner& operator=(const TailnetOwner&) = delete;

  std::optional<std::string> login() const;
  // Stores the login, replacing any held before.
  void set(std::string login);
  bool fixed() const { return fixed_; }
  // Tailscale answered (or is known to be missing): viewers need not wait.
  void mark_ready();
  // False once ready; otherwise true while the record is under 90 s old.
  bool unsettled(Clock::time_point now = Clock::now()) const;

  std::chrono::milliseconds retry{kLookupRetry};

 private:
  friend Task<std::optional<std::string>> tailscale_owner_login(std::shared_ptr<TailnetOwner> owner, std::string peer);
  mutable std::mutex mu_;
  std::optional<std::string> login_;
  Clock::time_point next_lookup_;
  Clock::time_point started_;
  bool ready_ = false;
  const bool fixed_;
  std::unique_ptr<AsyncLock> lock_;
};

// The owner's login for a connecting device at `peer`; looks it up (one
// lookup at a time, tailnet addresses only, not within `retry` of a failed
// one) while unknown. Never fails: every failure gives none.
Task<std::optional<std::string>> tailscale_owner_login(std::shared_ptr<TailnetOwner> owner, std::string peer);

// The lookup itself: `tailscale status --json` within 2 s (a killed tool
// gets 2 s more), then its login. "timed out", "tailscale status failed",
// the reader's or the login's error otherwise. Blocking.
Result<std::string> tailnet_owner_lookup();

// "tailnet devices owned by {} connect without a token"
void tailnet_owner_log(std::string_view login);

}  // namespace quelt::tailscale
