// Forgetting the devices whose way in no longer holds: a changed owner
// token, a pass that ended, a tailnet account the rules now refuse.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "push/store.h"

namespace quelt::push {

// What the running host knows now about the ways in.
struct PruneFacts {
  std::optional<std::string> token_digest;  // base64url SHA-256 of the owner's token
  std::vector<std::string> pass_ids;        // of the passes still valid
  std::function<bool(std::string_view login)> guest_allowed;
};

bool push_credential_holds(const Subscription& s, const PruneFacts& facts);

// Forgets the devices whose credential no longer holds by `facts`. Checks
// without the lock first, and writes only when something goes.
void push_prune_revoked(const PruneFacts& facts);

}  // namespace quelt::push
