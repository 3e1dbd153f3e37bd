// The agents store `agents.json`: whether AI agents on other devices may ask
// to use this computer. Only the enabled flag is handled here; the other
// members (public, clients, grants) are kept as they are.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quelt {

struct AgentsStatus {
  bool enabled = false;
};

std::filesystem::path agents_store_path();

// The store's enabled flag; a managed `agents` policy other than "on" turns
// it off. A store that cannot be read is logged and taken as empty.
AgentsStatus agents_store_load_with_policy();

// Records the choice under the store's lock; turning agents on is refused
// while the managed policy switches them off.
Result<void> agents_set_enabled(bool enabled);

}  // namespace quelt
