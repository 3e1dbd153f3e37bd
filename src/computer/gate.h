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

// 0 allowed, 1 just over (the 1,501st call of the clock hour), 2 over.
int agent_budget_count(const std::string& grant_id, uint64_t now_s);
void agent_budgets_clear();

AgentCall agent_call_for(const oauth::Grant& grant);

// Where the owner's devices are told of a grant held back (title, body, tag).
void agent_push_set(std::function<void(const std::string&, const std::string&, const std::string&)> push);

Outcome agent_gate(const json::Any& arguments, const oauth::Grant& grant, bool count, uint64_t now_s);

}  // namespace quelt::computer
