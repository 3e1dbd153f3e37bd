#include "app/agent_rows.h"

#include <algorithm>
#include <utility>

#include "app/list_items.h"

namespace quelt::app {

McpProbe mcp_probe_default() { return McpProbe{mcp_client_installed, mcp_server_registered}; }

std::vector<McpClientStatus> mcp_clients_check(const McpProbe& probe) {
  std::vector<McpClientStatus> found;
  found.reserve(kMcpClients.size());
  for (const auto& entry : kMcpClients) {
    McpClientStatus status;
    status.client = entry.client;
    status.installed = probe.installed(entry.client);
    status.added = status.installed && probe.registered(entry.client);
    found.push_back(status);
  }
  return found;
}

namespace {

Control recorded(AgentActions& actions, Control control, AgentClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

const McpClientEntry& entry_of(McpClient client) {
  for (const auto& entry : kMcpClients) {
    if (entry.client == client) return entry;
  }
  return kMcpClients.front();
}

}  // namespace

void render_mcp_clients(const std::vector<McpClientStatus>& statuses, std::vector<Row>& out, AgentActions& actions) {
  for (const auto& status : statuses) {
    const McpClientEntry& entry = entry_of(status.client);
    const std::string name = mcp_client_name(status.client);
    Control state;
    if (status.added) {
      state = status_label("Added", Role::success);
    } else if (status.installed) {
      Control add = button("add-" + name, "Add Quelt", Style::primary);
      add.icon = "plus";
      state = recorded(actions, std::move(add), status.client);
    } else {
      state = caption("Not installed");
    }
    Row row = icon_row(std::string(entry.icon), Role::primary, name, std::string(entry.description), {state});
    row.id = "mcp-" + std::to_string(static_cast<int>(status.client));
    out.push_back(std::move(row));
  }
}

void render_agent_grants(const std::vector<AgentRow>& grants, uint64_t now, std::vector<Row>& out,
                         AgentActions& actions) {
  for (const auto& grant : grants) {
    const uint64_t ago = now > grant.last_used ? now - grant.last_used : 0;
    Control revoke =
        recorded(actions, button("revoke-" + grant.id, "Revoke", Style::ghost), AppJob{RevokeAgentGrant{grant.id}});
    Row row = icon_row("globe", Role::primary, grant.client_name + " \xC2\xB7 " + grant.domain,
                       "Can " + grant.scope + "; last used " + format_time_ago(ago), {revoke});
    row.id = "grant-" + grant.id;
    out.push_back(std::move(row));
  }
}

void render_agent_question(const std::vector<QuestionRow>& questions, const NoteFor& note, std::vector<Row>& out,
                           AgentActions& actions) {
  // The approval card names its refusal "deny" alone: with two of them
  // drawn, each gets its question's id so that neither answers the other.
  const bool several_asks =
      std::count_if(questions.begin(), questions.end(), [](const QuestionRow& q) { return q.consent; }) > 1;
  for (const auto& question : questions) {
    const std::string id = std::to_string(question.id);
    if (question.consent) {
      Row card = render_approval_card(question);
      for (Control& control : card.controls) {
        if (control.id == kApprovalDenyId) {
          if (several_asks) control.id += "-" + id;
          actions.add(control.id, AppJob{AnswerQuestion{question.id, false, ""}});
        } else if (!control.id.empty()) {
          actions.add(control.id, AppJob{AnswerQuestion{question.id, true, control.label}});
        }
      }
      card.id = "ask-" + id;
      out.push_back(std::move(card));
      continue;
    }
    const TextInput& input = note(question.id);
    Row card;
    card.kind = RowKind::stacked;
    card.id = "question-" + id;
    card.icon = question.help ? "hand" : "shield-check";
    card.tint = Role::primary;
    card.title = question.help ? "The agent needs your help" : "The agent asks before it acts";
    card.description = question.text;
    card.controls.push_back(text_input(input.id, input.text, input.placeholder));
    card.controls.push_back(recorded(actions, button("no-" + id, question.help ? "Can't" : "Don't", Style::ghost),
                                     AnswerClick{question.id, false}));
    card.controls.push_back(recorded(actions,
                                     button("yes-" + id, question.help ? "Done, hand back" : "Allow", Style::primary),
                                     AnswerClick{question.id, true}));
    out.push_back(std::move(card));
  }
}

}  // namespace quelt::app
