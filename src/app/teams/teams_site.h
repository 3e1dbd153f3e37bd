// The organisation page in a window: its builder set on the root view, the
// add-rule switches, the provisioning token made here until it is copied,
// and what the controls of the page last drawn do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/root_view.h"
#include "app/site_ports.h"
#include "app/teams/teams_page.h"

namespace quelt::app {

// The token made by a fresh "new": 24 random bytes as 48 hex digits in the
// side file, under the settings' own lock and rules; read back trimmed.
Result<std::string> scim_token_make(const JobOps& ops);

class TeamsSite {
 public:
  // Sets page 7's builder on `root`, which outlives this.
  TeamsSite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window, std::shared_ptr<const JobOps> ops,
            WindowPorts& ports, std::function<void()> back);
  ~TeamsSite();
  TeamsSite(const TeamsSite&) = delete;
  TeamsSite& operator=(const TeamsSite&) = delete;

  // A click on a control of the page as last drawn; whether it was one.
  bool click(std::string_view id, std::string_view value);
  bool rule_view() const { return rule_view_; }
  bool rule_ask() const { return rule_ask_; }
  bool holds_token() const { return new_token_.has_value(); }

 private:
  void add_rule();
  void make_token();

  QueltApp& root_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  WindowPorts& ports_;
  // "back-settings": the settings page with "Advanced" open.
  std::function<void()> back_;
  bool rule_view_ = false;
  bool rule_ask_ = false;
  // Never logged or put in an input; dropped once copied.
  std::optional<std::string> new_token_;
  struct TokenOrder {
    std::mutex mutex;
    uint64_t written = 0;
  };
  std::shared_ptr<TokenOrder> token_order_ = std::make_shared<TokenOrder>();
  uint64_t token_shown_ = 0;
  Lifetime life_;
  TeamsActions drawn_;
  bool shown_ = false;
};

}  // namespace quelt::app
