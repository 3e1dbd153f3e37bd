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

namespace quelt::app {

struct SettingsSiteHooks {
  // The prompt of an action that can't be undone.
  std::function<void(ConfirmKind)> confirm;
  // app.json's text size saved and the window restyled.
  std::function<void(float)> set_text_size;
  // The first start of the background host and the wait for it; blocking.
  std::function<Result<void>()> start_host;
  std::function<float()> current_text_size;
  std::function<void()> redraw;
  // Why updating is refused here; asked when troubleshooting opens.
  std::function<std::optional<std::string>()> update_refusal;
  // Plain text on the clipboard.
  std::function<void(std::string_view)> copy_text;
  // An input's text set in the window too.
  std::function<void(const std::string& id, const std::string& text)> set_input_text;
  // The folder picker; its answer (the folders chosen, none when cancelled)
  // comes later on the UI thread.
  std::function<void(std::function<void(const std::vector<std::string>&)>)> choose_folder;
};

class SettingsSite {
 public:
  // Sets page 6's builder on `root`, which outlives this.
  SettingsSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
               std::shared_ptr<const JobOps> ops, SettingsSiteHooks hooks);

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
  SettingsSiteHooks hooks_;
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
