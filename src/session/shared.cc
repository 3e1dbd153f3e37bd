#include "session/shared.h"

namespace quelt::session {

bool PermsCell::set(Perms p) {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  perms_ = p;
  state_.store(2, std::memory_order_release);
  return true;
}

Perms PermsCell::get() const {
  if (state_.load(std::memory_order_acquire) != 2) return {};
  return perms_;
}

uint64_t session_id_next() {
  static std::atomic<uint64_t> next{2};
  return next.fetch_add(1);
}

}  // namespace quelt::session
