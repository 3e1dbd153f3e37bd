#include "app/agents_page.h"

#include <utility>

#include "agents/funnel.h"
#include "app/agent_rows.h"
#include "app/agents_site.h"
#include "app/list_items.h"
#include "app/mcp_clients.h"
#include "app/page_shapes.h"
#include "app/prefs_rows.h"

namespace quelt::app {

namespace {

Control recorded(AgentActions& actions, Control control, AgentClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

Control copy_button(std::string id, std::string label) {
  Control c = button(std::move(id), std::move(label));
  c.icon = "copy";
  return c;
}

struct Feature {
  const char* icon;
  const char* title;
  const char* text;
};
constexpr Feature kFeatures[] = {
    {"eye", "You see everything it does", "A banner in the viewer shows each step, with a marker where it clicks."},
    {"shield-check", "It asks first",
     "Before sending, buying or deleting, it asks you to approve, here or in the viewer."},
    {"network", "Any of your computers", "It can work on any machine on your tailnet that runs Quelt."},
};

std::vector<Row> connect_rows(const AgentsSite& site, std::vector<Row> clients, AgentActions& actions) {
  std::vector<Row> rows;
  if (site.mcp_clients().empty()) {
    rows.push_back(empty_note("Looking for agents on this computer\u2026"));
  } else {
    rows = std::move(clients);
  }
  // Empty for a program path that isn't text: the click says so.
  const std::string snippet = mcp_config_snippet();
  Control copy = copy_button("copy-mcp", "Copy config");
  rows.push_back(icon_row("clipboard", Role::muted_foreground, "Any other MCP client",
                          "Copy the server config and paste it into the client's MCP settings.",
                          {recorded(actions, std::move(copy), CopyClick{snippet, "MCP config copied."})}));
  return rows;
}

std::vector<Row> anywhere_rows(const HostSnapshot& s, AgentActions& actions) {
  std::vector<Row> rows;
  // A policy that pins agents either way leaves the switch where it put it.
  const bool managed = prefs_managed(s, "agents");
  rows.push_back(setting_row("Agents can ask",
                             setting_note_managed("Agents on Vercel, in " + std::string(kClaudeWebHost) +
                                                      " or on a server ask with standard MCP sign-in; you approve "
                                                      "each once.",
                                                  managed),
                             {recorded(actions, toggle("agents-on", "Agents can ask", s.agents_enabled, !managed),
                                       SwitchClick{SwitchClick::Which::agents_on})}));
  const std::optional<std::string> mcp = mcp_address(s);
  if (mcp) {
    // The label says what the address is: one on this computer alone when
    // the host serves only there.
    const auto host = url_host(*mcp);
    const bool local = host && (*host == "localhost" || host->starts_with("127.") || *host == "[::1]");
    rows.push_back(setting_row(local ? "Address on this computer" : "Address on your tailnet", *mcp,
                               {recorded(actions, copy_button("copy-mcp-url", "Copy"), CopyClick{*mcp, "Copied."})}));
  }
  const std::optional<std::string> funnel = funnel_address(mcp);
  std::string published =
      s.agents_public && funnel
          ? "Published with Tailscale Funnel: " + *funnel
          : "Publish just the agent sign-in and MCP endpoints with Tailscale Funnel, for agents outside your tailnet.";
  rows.push_back(
      setting_row("From anywhere", std::move(published),
                  {recorded(actions, toggle("agents-public", "Agents from anywhere", s.agents_public, s.agents_enabled),
                            SwitchClick{SwitchClick::Which::agents_public})}));
  for (const auto& client : s.clients_requesting) {
    rows.push_back(setting_row(
        client.name + " asks for unattended access",
        "Not verified by Quelt. Installed, it can see and use this computer with nobody approving each run.",
        {recorded(actions, button("install-" + client.id, "Install"), AppJob{InstallAgentApp{client.id}})}));
  }
  for (const auto& client : s.clients_installed) {
    rows.push_back(setting_row(client.name + " is installed",
                               "It can see and use this computer with nobody approving each run.",
                               {recorded(actions, button("uninstall-" + client.id, "Uninstall", Style::ghost),
                                         AppJob{UninstallAgentClient{client.id}})}));
  }
  return rows;
}

Row control_row(const HostSnapshot& s, AgentActions& actions) {
  const AgentsState state = agents_state(s.agents_paused, s.agents_stopped);
  const bool stopped = state.kind == AgentsState::Kind::stopped;
  std::vector<Control> buttons;
  if (!stopped) {
    const bool paused = state.kind == AgentsState::Kind::paused;
    Control pause = button("pause", paused ? "Resume" : "Pause");
    pause.icon = paused ? "play" : "pause";
    buttons.push_back(recorded(actions, std::move(pause), AppJob{AgentControl{paused ? "resume" : "pause"}}));
  }
  Control stop = stopped ? button("stop", "Allow again", Style::primary) : button("stop", "Stop", Style::danger);
  buttons.push_back(recorded(actions, std::move(stop), AppJob{AgentControl{stopped ? "allow" : "stop"}}));
  Row row = button_row("bot", state.colour, "Agents on this computer", std::string(state.text), std::move(buttons));
  row.id = "agents-state";
  return row;
}

}  // namespace

AgentsState agents_state(bool paused, bool stopped) {
  if (stopped)
    return {AgentsState::Kind::stopped, Role::danger, "Stopped: agents can't act until you allow them again."};
  if (paused) return {AgentsState::Kind::paused, Role::warning, "Paused: an agent's next step waits for you."};
  return {AgentsState::Kind::allowed, Role::success,
          "Allowed: agents you've added can use this computer while you watch."};
}

std::optional<std::string> mcp_address(const HostSnapshot& snapshot) {
  if (!snapshot.status || !snapshot.status->url) return std::nullopt;
  std::string url = *snapshot.status->url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/mcp";
}

std::optional<std::string> funnel_address(const std::optional<std::string>& mcp) {
  if (!mcp) return std::nullopt;
  auto host = url_host(*mcp);
  if (!host) return std::nullopt;
  return "https://" + *host + ":8443/mcp";
}

Page agents_page(AgentsSite& site, const HostSnapshot& s) {
  Page page =
      page_frame("AI agents", "Let Claude or another agent use this computer while you watch, pause or stop it.");
  AgentRows rows = site.rows(s);
  AgentActions actions;
  if (!rows.questions.empty()) page.sections.push_back(section("Questions for you", std::move(rows.questions)));
  page.sections.push_back(section("Connect an agent", connect_rows(site, std::move(rows.clients), actions)));
  page.sections.push_back(section("Agents from anywhere", anywhere_rows(s, actions)));
  if (!rows.grants.empty()) page.sections.push_back(section("Agents from other devices", std::move(rows.grants)));
  if (!s.agent_activity.empty())
    page.sections.push_back(section("What agents did lately", render_rows_fold(s.agent_activity)));
  Row shell = prefs_switch_row(s, "agent-shell", "Terminal commands",
                               "Your own agents (quelt mcp) may run shell commands here, not just use the screen. "
                               "Commands aren't seen on screen; viewers are told what ran.",
                               s.settings.agent_shell);
  // The state comes with the click.
  actions.add("agent-shell", AppJob{SettingSwitch{"agent-shell", !s.settings.agent_shell}});
  page.sections.push_back(section("Control", {control_row(s, actions), std::move(shell)}));
  std::vector<Row> features;
  for (const auto& f : kFeatures) features.push_back(icon_row(f.icon, Role::primary, f.title, f.text, {}));
  page.sections.push_back(card(std::move(features)));
  site.page_drawn(std::move(actions));
  return page;
}

}  // namespace quelt::app
