// The gate in front of a grant's agent: the grant's scopes, its hourly
// budget, the audit line of every outcome; the action then runs with the
// grant as its explicit agent context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "agents/records.h"
#include "computer/actions.h"
#include "json/types.h"

namespace quelt::computer {

inline constexpr uint32_t kHourlyActions = 1500;

// The scope an action needs ("computer:view" or "computer:use").
std::string_view action_required_scope(const messages::Action& action);

// Counts one call against the grant's budget of the hour: 0 allowed, 1 just
// over (the 1,501st call of the clock hour), 2 over.
int agent_budget_count(AgentServices& s, const std::string& grant_id, uint64_t now_s);

AgentCall agent_call_for(const oauth::Grant& grant);

// The budget counted in `s.budgets`; a grant held back is told through `s.push`.
Outcome agent_gate(AgentServices& s, const messages::Action& action, const oauth::Grant& grant, bool count,
                   uint64_t now_s);

}  // namespace quelt::computer
