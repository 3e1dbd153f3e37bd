// Page 5, "AI agents": the state agents are in, the questions waiting for
// the person here, connecting an agent, agents from anywhere, what agents
// did lately and the controls that pause or stop them, with the switch of
// `agent-shell`, drawn from one snapshot, the site's client results and the
// root view's notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/page.h"
#include "app/snapshot.h"

namespace quelt::app {

struct AgentsState {
  enum class Kind { allowed, paused, stopped };
  Kind kind = Kind::allowed;
  Role colour = Role::success;
  std::string_view text;
};
// Stopped wins over paused.
AgentsState agents_state(bool paused, bool stopped);

// The status URL without its trailing "/", then "/mcp"; none without a
// running host's URL.
std::optional<std::string> mcp_address(const HostSnapshot& snapshot);
// "https://{host}:8443/mcp" for the MCP address's host; none without one.
std::optional<std::string> funnel_address(const std::optional<std::string>& mcp);

// The web app of Claude as the "Agents can ask" row names it.
inline constexpr std::string_view kClaudeWebHost = "claude.ai";

class AgentsSite;

// The page builder; what its controls do is kept in `site` for its clicks.
Page agents_page(AgentsSite& site, const HostSnapshot& snapshot);

}  // namespace quelt::app
