// Page 5 as data, on the fake executors: the state and its controls, the
// two addresses, the sections that show only with rows, the switches and
// the client rows, each control's click as drawn.
#include "app/agents_page.h"
#include "app/agents_site.h"
#include "app/page_testing.h"
#include "app/site_rig_testing.h"

#include <gtest/gtest.h>

#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

class PageRig : public RootRig {
 public:
  PageRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto o = std::make_shared<JobOps>();
    o->agent_control = [this](std::string_view w) -> Result<std::string> {
      jobs.push_back("control " + std::string(w));
      return std::string();
    };
    o->agents_switch = [this](bool on) -> Result<std::string> {
      jobs.push_back(std::string("agents ") + (on ? "on" : "off"));
      return std::string();
    };
    o->agents_public = [this](bool on) -> Result<std::string> {
      jobs.push_back(std::string("public ") + (on ? "on" : "off"));
      return std::string();
    };
    o->setting_set = [this](std::string_view key, std::string_view value) -> Result<std::string> {
      jobs.push_back("set " + std::string(key) + "=" + std::string(value));
      return std::string();
    };
    o->client_install = [this](std::string_view id) -> Result<std::string> {
      jobs.push_back("install " + std::string(id));
      return std::string();
    };
    o->client_uninstall = [this](std::string_view id) -> Result<bool> {
      jobs.push_back("uninstall " + std::string(id));
      return true;
    };
    start_app(o);
    work.check_clients = [this] { return clients; };
    ports.copied = [this](std::string_view t) { copied.emplace_back(t); };
    site = std::make_unique<AgentsSite>(*app, context, 1, o, ports, work);
    app->select_page(kAgentsPage);
  }
  Page draw(HostSnapshot s) { return agents_page(*site, s); }

  std::unique_ptr<AgentsSite> site;
  std::vector<McpClientStatus> clients = {{false, McpClient::claude_code, false},
                                          {false, McpClient::claude_desktop, false},
                                          {false, McpClient::cursor, false}};
  std::vector<std::string> copied;
  std::vector<std::string> jobs;
};

HostSnapshot running(std::string url) {
  HostSnapshot s;
  s.status = Status{};
  s.status->url = std::move(url);
  s.agents_enabled = true;
  return s;
}

TEST(AgentsPage, TheStateAndItsControls) {
  struct Case {
    bool paused, stopped;
    const char* text;
    Role colour;
    std::optional<std::string> pause;  // label; none: no pause button
    const char* pause_icon;
    const char* stop;
    Style stop_style;
    std::vector<std::string> jobs;  // pause (if any), then stop
  };
  const Case cases[] = {
      {false,
       false,
       "Allowed: agents you've added can use this computer while you watch.",
       Role::success,
       "Pause",
       "pause",
       "Stop",
       Style::danger,
       {"control pause", "control stop"}},
      {true,
       false,
       "Paused: an agent's next step waits for you.",
       Role::warning,
       "Resume",
       "play",
       "Stop",
       Style::danger,
       {"control resume", "control stop"}},
      {true,
       true,
       "Stopped: agents can't act until you allow them again.",
       Role::danger,
       std::nullopt,
       "",
       "Allow again",
       Style::primary,
       {"control allow"}},
      {false,
       true,
       "Stopped: agents can't act until you allow them again.",
       Role::danger,
       std::nullopt,
       "",
       "Allow again",
       Style::primary,
       {"control allow"}},
  };
  for (const auto& c : cases) {
    PageRig rig;
    HostSnapshot s = running("https://desk.example:8080/");
    s.agents_paused = c.paused;
    s.agents_stopped = c.stopped;
    const Page page = rig.draw(s);
    const Row* row = find_row(page, "Agents on this computer");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    EXPECT_EQ(row->tint, c.colour);
    EXPECT_EQ(row->icon, "bot");
    const Control* pause = find_control(page, "pause");
    ASSERT_EQ(pause != nullptr, c.pause.has_value()) << c.text;
    if (pause) {
      EXPECT_EQ(pause->label, *c.pause);
      EXPECT_EQ(pause->icon, c.pause_icon);
      EXPECT_TRUE(rig.site->click("pause", ""));
    }
    const Control* stop = find_control(page, "stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->label, c.stop);
    EXPECT_EQ(stop->style, c.stop_style);
    EXPECT_TRUE(rig.site->click("stop", ""));
    rig.world.drain();
    EXPECT_EQ(rig.jobs, c.jobs) << c.text;
  }
}

TEST(AgentsPage, TheTwoAddresses) {
  struct Case {
    std::optional<std::string> url;  // none: the host isn't running
    bool is_public;
    std::optional<std::string> mcp;
    const char* from_anywhere;
  };
  const std::string publish =
      "Publish just the agent sign-in and MCP endpoints with Tailscale Funnel, for agents outside your tailnet.";
  const Case cases[] = {
      {"https://h/", true, "https://h/mcp", "Published with Tailscale Funnel: https://h:8443/mcp"},
      {"https://h:9443/x/", true, "https://h:9443/x/mcp", "Published with Tailscale Funnel: https://h:8443/mcp"},
      {"https://h//", false, "https://h/mcp", publish.c_str()},
      {std::nullopt, true, std::nullopt, publish.c_str()},
  };
  {
    // Served on this computer alone, the address is named so.
    PageRig rig;
    HostSnapshot s = running("http://localhost:8080/");
    s.agents_enabled = true;
    const Page page = rig.draw(s);
    EXPECT_EQ(find_row(page, "Address on your tailnet"), nullptr);
    const Row* here = find_row(page, "Address on this computer");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(here->description, "http://localhost:8080/mcp");
  }
  for (const auto& c : cases) {
    PageRig rig;
    HostSnapshot s;
    if (c.url) s = running(*c.url);
    s.agents_enabled = true;
    s.agents_public = c.is_public;
    const Page page = rig.draw(s);
    const Row* address = find_row(page, "Address on your tailnet");
    ASSERT_EQ(address != nullptr, c.mcp.has_value()) << c.url.value_or("(off)");
    if (address) {
      EXPECT_EQ(address->description, *c.mcp);
      EXPECT_TRUE(rig.site->click("copy-mcp-url", ""));
      EXPECT_EQ(rig.copied, std::vector<std::string>{*c.mcp});
      EXPECT_EQ(rig.notices.notices.back(), (Notice{Notice::Kind::success, "Copied."}));
    } else {
      EXPECT_FALSE(rig.site->click("copy-mcp-url", ""));
    }
    const Row* anywhere = find_row(page, "From anywhere");
    ASSERT_NE(anywhere, nullptr);
    EXPECT_EQ(anywhere->description, c.from_anywhere) << c.url.value_or("(off)");
  }
}

TEST(AgentsPage, TheSwitches) {
  for (bool enabled : {true, false}) {
    PageRig rig;
    HostSnapshot s = running("https://h/");
    s.agents_enabled = enabled;
    s.agents_public = true;
    const Page page = rig.draw(s);
    const Control* on = find_control(page, "agents-on");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->state, enabled ? "on" : "off");
    EXPECT_TRUE(on->enabled);
    const Control* pub = find_control(page, "agents-public");
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(pub->state, "on") << "its stored state, even while agents are off";
    EXPECT_EQ(pub->enabled, enabled);
    const Row* ask = find_row(page, "Agents can ask");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->description,
              "Agents on Vercel, in claude.ai or on a server ask with standard MCP sign-in; you approve each once.");
    EXPECT_TRUE(rig.site->click("agents-on", enabled ? "off" : "on"));
    EXPECT_TRUE(rig.site->click("agents-public", "off"));
    rig.world.drain();
    EXPECT_EQ(rig.jobs, (std::vector<std::string>{enabled ? "agents off" : "agents on", "public off"}));
  }
}

TEST(AgentsPage, APinnedSwitchIsDrawnManaged) {
  PageRig rig;
  HostSnapshot s = running("https://h/");
  s.agents_enabled = true;
  s.policies["agents"] = "on";
  const Page page = rig.draw(s);
  const Control* on = find_control(page, "agents-on");
  ASSERT_NE(on, nullptr);
  EXPECT_FALSE(on->enabled);
  EXPECT_TRUE(find_row(page, "Agents can ask")->description.ends_with(" Managed by your organization."));
}

TEST(AgentsPage, TheTerminalCommandsSwitch) {
  for (const char* pinned : {"", "off"}) {
    PageRig rig;
    HostSnapshot s = running("https://h/");
    s.settings.agent_shell = true;
    if (*pinned != 0) s.policies["agent-shell"] = pinned;
    const Page page = rig.draw(s);
    const Control* shell = find_control(page, "agent-shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->state, "on");
    EXPECT_EQ(shell->label, "Terminal commands");
    EXPECT_EQ(shell->enabled, *pinned == 0);
    const Row* row = find_row(page, "Terminal commands");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description.ends_with(" Managed by your organization."), *pinned != 0);
    // Two clicks before a redraw: each saves the state it was clicked to.
    EXPECT_TRUE(rig.site->click("agent-shell", "off"));
    EXPECT_TRUE(rig.site->click("agent-shell", "on"));
    rig.world.drain();
    EXPECT_EQ(rig.jobs, (std::vector<std::string>{"set agent-shell=off", "set agent-shell=on"}));
  }
}

TEST(AgentsPage, SectionsThatShowOnlyWithRows) {
  PageRig rig;
  HostSnapshot s = running("https://h/");
  Page page = rig.draw(s);
  for (const char* absent : {"QUESTIONS FOR YOU", "AGENTS FROM OTHER DEVICES", "WHAT AGENTS DID LATELY"})
    EXPECT_EQ(find_section(page, absent), nullptr) << absent;
  for (const char* present : {"CONNECT AN AGENT", "AGENTS FROM ANYWHERE", "CONTROL"})
    EXPECT_NE(find_section(page, present), nullptr) << present;
  EXPECT_EQ(page.title, "AI agents");
  EXPECT_EQ(page.description, "Let Claude or another agent use this computer while you watch, pause or stop it.");
  EXPECT_EQ(page.sections.back().heading, "") << "the feature card comes last";
  ASSERT_EQ(page.sections.back().rows.size(), 3u);
  EXPECT_EQ(page.sections.back().rows[1].title, "It asks first");

  // Before the first check: the note; after it, the three client rows.
  const Section* connect = find_section(page, "CONNECT AN AGENT");
  EXPECT_EQ(connect->rows.front().kind, RowKind::note);
  EXPECT_EQ(connect->rows.front().title, "Looking for agents on this computer\u2026");
  EXPECT_EQ(connect->rows.back().title, "Any other MCP client");
  rig.world.drain();
  page = rig.draw(s);
  connect = find_section(page, "CONNECT AN AGENT");
  ASSERT_EQ(connect->rows.size(), 4u);
  EXPECT_EQ(connect->rows[2].title, "Cursor");

  s.questions = {QuestionRow{3, true, false, "Sign in, please", {}}};
  s.agent_grants = {AgentRow{"g1", "Bot", "bot.example", "see this computer", 0}};
  s.agent_activity = {"2 min ago  Bot  click"};
  page = rig.draw(s);
  const char* order[] = {"QUESTIONS FOR YOU",         "CONNECT AN AGENT",       "AGENTS FROM ANYWHERE",
                         "AGENTS FROM OTHER DEVICES", "WHAT AGENTS DID LATELY", "CONTROL"};
  ASSERT_EQ(page.sections.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(page.sections[i].heading, order[i]);
  EXPECT_TRUE(rig.site->click("revoke-g1", "")) << "the rows' buttons and the page's live side by side";
  EXPECT_TRUE(rig.site->click("stop", ""));
}

TEST(AgentsPage, ClientsAskingAndInstalled) {
  PageRig rig;
  HostSnapshot s = running("https://h/");
  s.clients_requesting = {ClientPair{"c-ask", "Night <i>runner</i>"}};
  s.clients_installed = {ClientPair{"c-in", "Backup bot"}};
  const Page page = rig.draw(s);
  const Row* asking = find_row(page, "Night <i>runner</i> asks for unattended access");
  ASSERT_NE(asking, nullptr);
  EXPECT_EQ(asking->description,
            "Not verified by Quelt. Installed, it can see and use this computer with nobody approving each run.");
  EXPECT_EQ(find_control(page, "install-c-ask")->label, "Install");
  const Row* installed = find_row(page, "Backup bot is installed");
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->description, "It can see and use this computer with nobody approving each run.");
  const Control* uninstall = find_control(page, "uninstall-c-in");
  EXPECT_EQ(uninstall->label, "Uninstall");
  EXPECT_EQ(uninstall->style, Style::ghost);
  EXPECT_TRUE(rig.site->click("install-c-ask", ""));
  EXPECT_TRUE(rig.site->click("uninstall-c-in", ""));
  rig.world.drain();
  EXPECT_EQ(rig.jobs, (std::vector<std::string>{"install c-ask", "uninstall c-in"}));
}

TEST(AgentsPage, TheConfigCopied) {
  PageRig rig;
  const Page page = rig.draw(running("https://h/"));
  const Control* copy = find_control(page, "copy-mcp");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->label, "Copy config");
  EXPECT_EQ(copy->icon, "copy");
  EXPECT_TRUE(rig.site->click("copy-mcp", ""));
  ASSERT_EQ(rig.copied.size(), 1u);
  EXPECT_EQ(rig.copied[0], mcp_config_snippet());
  EXPECT_NE(rig.copied[0].find("\"mcpServers\""), std::string::npos);
  EXPECT_EQ(rig.notices.notices.back(), (Notice{Notice::Kind::success, "MCP config copied."}));
}

}  // namespace
}  // namespace quelt::app
