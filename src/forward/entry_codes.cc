#include "forward/entry_codes.h"

#include <algorithm>

#include "secrets/digest.h"
#include "secrets/random.h"

namespace quelt::forward {

EntryCodes::EntryCodes(Clock clock) : clock_(std::move(clock)) {}

void EntryCodes::drop_expired() {
  const auto now = clock_();
  std::erase_if(entries_, [&](const Entry& e) { return e.expires <= now; });
}

std::optional<std::string> EntryCodes::issue(uint16_t port) {
  auto code = random_hex(32);
  if (!code) return std::nullopt;
  std::lock_guard lock(mu_);
  drop_expired();
  while (entries_.size() >= kMaxOutstanding) entries_.pop_front();
  entries_.push_back({*code, port, clock_() + kLifetime});
  return *code;
}

bool EntryCodes::redeem(std::string_view code, uint16_t port) {
  std::lock_guard lock(mu_);
  drop_expired();
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return constant_time_equal(e.code, code); });
  if (it == entries_.end()) return false;
  const bool good = it->port == port;
  entries_.erase(it);
  return good;
}

}  // namespace quelt::forward
