#include "computer/gate.h"

#include <type_traits>

#include "agents/audit.h"
#include "agents/scopes.h"
#include "computer/questions.h"
#include "computer/summary.h"
#include "desktop/front_app.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;

}  // namespace

std::string_view action_required_scope(const messages::Action& action) {
  return std::visit(
      [](const auto& a) -> std::string_view {
        using T = std::decay_t<decltype(a)>;
        constexpr bool view = std::is_same_v<T, act::Screenshot> || std::is_same_v<T, act::WaitForChange> ||
                              std::is_same_v<T, act::Snapshot> || std::is_same_v<T, act::Record> ||
                              std::is_same_v<T, act::Apps>;
        return view ? "computer:view" : "computer:use";
      },
      action);
}

int agent_budget_count(AgentServices& s, const std::string& grant_id, uint64_t now_s) {
  return s.budgets.count(grant_id, now_s, s.questions->status.releases());
}

AgentCall agent_call_for(const oauth::Grant& grant) {
  return AgentCall{grant.id, grant.client_name, grant.client_id, grant.apps};
}

Outcome agent_gate(AgentServices& s, const messages::Action& action, const oauth::Grant& grant, bool count,
                   uint64_t now_s) {
  const std::string name(messages::action_tag(action));
  const std::string_view scope = action_required_scope(action);
  if (!grant_has_scope(grant, scope)) {
    (void)agent_audit_append(grant, name, "refused: not allowed by its grant", std::nullopt, false);
    return make_error("This agent isn't allowed to " + name + " (it needs " + std::string(scope) + ").");
  }
  if (count) {
    const int r = agent_budget_count(s, grant.id, now_s);
    if (r == 1) {
      (void)agent_audit_append(grant, name, "refused: hourly limit reached", std::nullopt, false);
      if (s.push)
        s.push(grant.client_name + " reached its hourly limit",
               "It's held until the hour ends. Resume agents in Quelt to let it continue now (" +
                   std::to_string(kHourlyActions) + " actions an hour).",
               "agent-budget");
    }
    if (r != 0) {
      return make_error(
          "This agent used its " + std::to_string(kHourlyActions) +
          " actions for this hour. It can continue next hour, or when the owner resumes agents in Quelt.");
    }
  }
  s.questions->acted();
  const std::string summary = action_summary_text(action, secure_input_active());
  const std::optional<std::string> app = frontmost_app(AppFocused{});
  auto outcome = agent_act(s, agent_call_for(grant), action);
  s.questions->acted();
  if (outcome) {
    (void)agent_audit_append(grant, name, summary, app, true);
  } else {
    (void)agent_audit_append(grant, name, summary + " — refused: " + outcome.error().message, app, false);
  }
  return outcome;
}

}  // namespace quelt::computer
