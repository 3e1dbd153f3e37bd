// One window's pages as the app wires them: each page's site made once
// over the window's ports, and the one route a click takes through them.
// The app and the window tests build this; the toolkit's window implements
// the ports once (qt/window_wiring.h). Qt-free.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_rows.h"
#include "app/confirms.h"
#include "app/jobs.h"
#include "app/machines/tailnet_rows.h"
#include "base/result.h"

namespace quelt::app {

class QueltApp;
class Store;
struct JobOps;
struct ComputerRowOps;
class HomeSite;
class ActivitySite;
class SettingsSite;
class TeamsSite;
class MachinesSite;
class AgentsSite;

// What the window does for its pages' sites.
class WindowPorts {
 public:
  virtual ~WindowPorts() = default;
  // Plain text on the clipboard.
  virtual void copy_text(std::string_view text) = 0;
  // The page drawn again on a later turn, never inside the click that asked.
  virtual void redraw() = 0;
  // An input's text in the root view and on screen.
  virtual void set_input_text(const std::string& input, const std::string& text) = 0;
  // The prompt of an action that can't be undone.
  virtual void confirm(ConfirmKind kind) = 0;
  // The folder picker; its answer (none when cancelled) comes later on the UI thread.
  virtual void choose_folder(std::function<void(const std::vector<std::string>&)> answer) = 0;
  // The text size as app.json keeps it, and its change.
  virtual float text_size() const = 0;
  virtual void set_text_size(float size) = 0;
};

// The blocking work the sites start and the facts they read from this
// computer: unset members are the app's own (tests set stand-ins).
struct SiteWork {
  std::function<Result<void>()> start_host;                  // the background host's first start
  std::function<std::optional<std::string>()> machine_line;  // Home's subtitle as known now
  std::function<std::optional<std::string>()> update_refusal;
  std::function<std::string()> service_base;  // the account service's address
  std::function<void()> refresh_machines;     // "Refresh": the tailnet and the saved computers
  std::function<void(ComputerRowOps&)> adjust_ops;
  TailnetRowOps tailnet_ops;  // the tailnet rows' buttons, each one unset the real one
  // The agents page: which MCP clients have this program, the registration with one.
  std::function<std::vector<McpClientStatus>()> check_clients;
  std::function<Result<std::string>(McpClient)> add_client;
};

class WindowSites {
 public:
  // Sets the pages' builders on `root`; `root` and `ports` outlive this.
  WindowSites(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
              std::shared_ptr<const JobOps> ops, WindowPorts& ports, SiteWork work = {});
  ~WindowSites();
  WindowSites(const WindowSites&) = delete;
  WindowSites& operator=(const WindowSites&) = delete;

  // A click on the control `id` with its value by the site of the page it
  // is on; false when it is none of theirs (the root view's own).
  bool click(std::string_view id, std::string_view value);

  HomeSite& home() { return *home_; }
  ActivitySite& activity() { return *activity_; }
  SettingsSite& settings() { return *settings_; }
  TeamsSite& teams() { return *teams_; }
  MachinesSite& machines() { return *machines_; }
  AgentsSite& agents() { return *agents_; }

 private:
  std::unique_ptr<HomeSite> home_;
  std::unique_ptr<ActivitySite> activity_;
  std::unique_ptr<SettingsSite> settings_;
  std::unique_ptr<TeamsSite> teams_;
  std::unique_ptr<MachinesSite> machines_;
  std::unique_ptr<AgentsSite> agents_;
};

}  // namespace quelt::app
