// Whether the person at this computer is this computer's user, asked of
// polkit: the user's own password or fingerprint through their desktop's
// authentication agent, for an action whose policy says what is at stake.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace quelt {

enum class UserCheck {
  kConfirmed,    // the person proved it
  kDismissed,    // the person closed the question, or it was given up
  kNotVerified,  // nobody can be asked here: no polkit, no bus, no agent, an unknown action, a refusal
};

struct UserCheckAnswer {
  UserCheck check = UserCheck::kNotVerified;
  std::string reason;  // for the log, when not confirmed
};

// Blocking: call it from a thread of its own. The question is withdrawn
// (polkit's CancelCheckAuthorization) once `cancelled` turns true or
// `limit` passes, and then reads as dismissed.
UserCheckAnswer polkit_check_user(const std::string& action, const std::atomic<bool>& cancelled,
                                  std::chrono::milliseconds limit);

}  // namespace quelt
