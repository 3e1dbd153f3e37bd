// The agents page in a window: its builder set on the root view, the MCP
// clients' check (each time the page is entered) and add task, and what the
// page's controls do as last drawn. The questions' notes are the root
// view's inputs, kept with the window's other texts.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/agent_rows.h"
#include "app/root_view.h"
#include "app/site_ports.h"

namespace quelt::app {

// The page's rows that act, drawn from one snapshot.
struct AgentRows {
  std::vector<Row> questions;
  std::vector<Row> clients;
  std::vector<Row> grants;
};

class AgentsSite {
 public:
  // Sets page 5's builder on `root`, which outlives this.
  AgentsSite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window, std::shared_ptr<const JobOps> ops,
             WindowPorts& ports, const SiteWork& work);
  ~AgentsSite();
  AgentsSite(const AgentsSite&) = delete;
  AgentsSite& operator=(const AgentsSite&) = delete;

  // Empty until the first check has finished, then what the last one to
  // finish found.
  const std::vector<McpClientStatus>& mcp_clients() const { return clients_; }
  // Draws the rows and keeps what their buttons do for `click`.
  AgentRows rows(const HostSnapshot& snapshot);
  // The page's other controls as drawn, beside the rows'.
  void page_drawn(AgentActions controls) { drawn_.merge(std::move(controls)); }
  // Starts a check and returns; its result lands only while this site lives.
  void check_clients();
  // Registers this program with the client, shows the outcome, checks again.
  void add_client(McpClient client);
  // A control of the page as last drawn (`value`: a switch's new state);
  // whether it acted.
  bool click(std::string_view id, std::string_view value);

 private:
  QueltApp& root_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  WindowPorts& ports_;
  const SiteWork& work_;
  std::vector<McpClientStatus> clients_;
  AgentActions drawn_;
  Lifetime life_;
};

}  // namespace quelt::app
