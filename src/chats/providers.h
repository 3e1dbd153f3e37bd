// The provider cache: the last provider list and when it was made, behind a
// lock that a task waits for without blocking a thread and may hold across
// waits (a probe). Include only from .cc files: it brings Asio.
#pragma once

#include <optional>
#include <vector>

#include "base/async_lock.h"
#include "chats/registry.h"

namespace quelt::chats {

inline constexpr auto kProvidersKeep = std::chrono::seconds(300);

struct ProviderCache {
  AsyncLock lock;
  // Read and changed only by the lock's holder.
  struct Entry {
    std::vector<messages::ChatProvider> list;
    Monotonic::time_point made;
  };
  std::optional<Entry> cached;
};

}  // namespace quelt::chats
