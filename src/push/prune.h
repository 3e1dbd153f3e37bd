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

// Set by the host when it builds its web listener; until then (and in the
// app and the command line) pruning does nothing.
void push_prune_source_set(std::function<PruneFacts()> source);

bool push_credential_holds(const Subscription& s, const PruneFacts& facts);

// Checks without the lock first, and writes only when something goes.
void push_prune_revoked();

}  // namespace quelt::push
