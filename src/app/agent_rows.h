// The agents page's rows whose buttons act: the three MCP clients with what
// the last check found and their add button, the agent apps holding a
// grant with their Revoke button, and the questions agents wait on. What a
// button does is recorded while its row is drawn, from the item as drawn;
// only a question's note is read at the click, as the person may still be
// typing it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/click_table.h"
#include "app/job_table.h"
#include "app/mcp_clients.h"
#include "app/page.h"
#include "app/rows.h"
#include "app/start_options.h"

namespace quelt::app {

// What one check found for one client; `added` only counts when installed.
struct McpClientStatus {
  bool installed = false;
  McpClient client = McpClient::claude_code;
  bool added = false;
  bool operator==(const McpClientStatus&) const = default;
};

struct McpClientEntry {
  McpClient client;
  std::string_view description;
  std::string_view icon;
};
// The clients in the order the page lists them; the names are `mcp_client_name`.
inline constexpr std::array<McpClientEntry, 3> kMcpClients{{
    {McpClient::claude_code, "claude mcp add quelt -- quelt mcp", "square-terminal"},
    {McpClient::claude_desktop, "Adds Quelt to its MCP servers", "sparkles"},
    {McpClient::cursor, "Adds Quelt to ~/.cursor/mcp.json", "sparkles"},
}};

// Whether a client is there and whether it lists this program's server;
// tests give their own.
struct McpProbe {
  std::function<bool(McpClient)> installed;
  std::function<bool(McpClient)> registered;
};
McpProbe mcp_probe_default();

// Blocking: each client in table order, its registration asked only when
// it is installed. Never fails.
std::vector<McpClientStatus> mcp_clients_check(const McpProbe& probe);

// A question's answer: the note is the one its input holds at the click.
struct AnswerClick {
  uint64_t question_id = 0;
  bool allow = false;
  bool operator==(const AnswerClick&) const = default;
};
// A switch of the page: its job takes the state the click hands back.
struct SwitchClick {
  enum class Which { agents_on, agents_public };
  Which which = Which::agents_on;
  bool operator==(const SwitchClick&) const = default;
};
// Text to the clipboard, then the notice that says so.
struct CopyClick {
  std::string text;
  std::string notice;
  bool operator==(const CopyClick&) const = default;
};
// A job made at the draw, an answer, the add task of a client, a switch or a copy.
using AgentClick = std::variant<AppJob, AnswerClick, McpClient, SwitchClick, CopyClick>;

// The buttons of one draw, by control id.
class AgentActions : public ClickTable<AgentClick> {};

// Per status: "Added" in the success colour, "add-{name}" "Add Quelt", or
// "Not installed", behind the client's badge, name and description.
void render_mcp_clients(const std::vector<McpClientStatus>& statuses, std::vector<Row>& out, AgentActions& actions);

// "{name} · {domain}", "Can {scope}; last used {ago}" (a last use after
// `now` is "just now") and "revoke-{id}".
void render_agent_grants(const std::vector<AgentRow>& grants, uint64_t now, std::vector<Row>& out,
                         AgentActions& actions);

// The note input of a question, made the first time it is asked for.
using NoteFor = std::function<const TextInput&(uint64_t question_id)>;

// A consent question as the approval card ("pick-{id}-{choice}", "deny");
// every other as a card with its note input and "no-{id}", "yes-{id}".
void render_agent_question(const std::vector<QuestionRow>& questions, const NoteFor& note, std::vector<Row>& out,
                           AgentActions& actions);

}  // namespace quelt::app
