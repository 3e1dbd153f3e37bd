// What a grant's agent may reach: its grant still valid, the app in front or
// under the pointer not protected and among the grant's apps, and no
// password field with the keyboard. The owner's own agent passes unchecked.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "computer/context.h"

namespace quelt::computer {

bool app_is_protected(std::string_view app);
bool app_is_launcher(std::string_view app);

struct PointTarget {
  double x = 0, y = 0;  // desktop pixels
};
struct KeyboardTarget {};
struct NoPoint {};  // the pointer before any agent moved it: no app to tell
using InputTarget = std::variant<PointTarget, KeyboardTarget, NoPoint>;

// The grant as the agents store has it now: on, not revoked, within 180 days
// of its making and 30 of its last use.
Result<void> agent_grant_still_valid(const AgentCall& call, uint64_t now_s);
Result<void> agent_input_guard(const AgentCall& call, const InputTarget& target);
Result<void> agent_app_view_check(const AgentCall& call);
// Test mode: QUELT_TEST_LOCAL_INPUT.
bool local_input_test_override();
// Someone is using the computer: input, a viewer's or local, less than 5 s
// before `now_ms`; 0 is none yet, and a time ahead of the clock counts as now.
bool input_is_recent(uint64_t last_ms, uint64_t now_ms);

}  // namespace quelt::computer
