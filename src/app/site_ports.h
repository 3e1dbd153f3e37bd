// What a window gives its pages' sites: the ports it does for them, and
// the work they start and the facts they read of this computer. Qt-free.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_rows.h"
#include "app/confirms.h"
#include "app/jobs.h"
#include "app/machines/tailnet_rows.h"
#include "app/own_tasks.h"
#include "base/result.h"

namespace quelt::app {

struct ComputerRowOps;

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
  std::function<std::string()> machine_line_wait;            // and once the computer's name is known; blocking
  std::function<Result<MadeLink>()> make_device_link;        // blocking
  std::function<std::optional<std::string>()> update_refusal;
  std::function<std::string()> service_site;  // the account service's host name
  std::function<std::string()> service_base;  // and its base address
  std::function<void()> refresh_machines;     // "Refresh": the tailnet and the saved computers
  std::function<void(ComputerRowOps&)> adjust_ops;
  TailnetRowOps tailnet_ops;  // the tailnet rows' buttons, each one unset the real one
  // The agents page: which MCP clients have this program, the registration with one.
  std::function<std::vector<McpClientStatus>()> check_clients;
  std::function<Result<std::string>(McpClient)> add_client;
};

}  // namespace quelt::app
