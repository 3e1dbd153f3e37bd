// The settings page in a window: its builder set on the root view, the two
// section flags, and what the controls of the page last drawn do.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/root_view.h"
#include "app/settings_page.h"
#include "app/site_ports.h"

namespace quelt::app {

class SettingsSite {
 public:
  // Sets page 6's builder on `root`, which outlives this.
  SettingsSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
               std::shared_ptr<const JobOps> ops, WindowPorts& ports, const SiteWork& work);

  // A click on a control of the page as last drawn; whether it was one.
  bool click(std::string_view id, std::string_view value);
  bool troubleshoot_open() const { return troubleshoot_open_; }
  bool advanced_open() const { return advanced_open_; }
  bool token_shown() const { return token_shown_; }
  bool token_editing() const { return token_editing_; }
  // The organisation page's way back opens "Advanced".
  void open_advanced() { advanced_open_ = true; }

 private:
  QueltApp& root_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  WindowPorts& ports_;
  const SiteWork& work_;
  bool troubleshoot_open_ = false;
  bool advanced_open_ = false;
  // Kept while the window lives, across page changes.
  bool token_shown_ = false;
  bool token_editing_ = false;
  std::optional<std::string> refusal_;
  SettingsActions drawn_;
  bool shown_ = false;
};

}  // namespace quelt::app
