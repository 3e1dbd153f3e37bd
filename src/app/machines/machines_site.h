// The computers page in a window: its builder set on the root view, and
// what the buttons of the page last drawn do. The link input and the
// tailnet rows are the root view's own (`QueltApp::machines_click`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/machines/machines_page.h"
#include "app/root_view.h"

namespace quelt::app {

struct MachinesSiteHooks {
  // The account service's host name and its base address.
  std::function<std::string()> service_site;
  std::function<std::string()> service_base;
  // "Refresh": the tailnet and the saved computers at once.
  std::function<void()> refresh;
  // Replaces the real row operations where set (tests).
  std::function<void(ComputerRowOps&)> adjust_ops;
};

class MachinesSite {
 public:
  // Sets page 3's builder on `root`, which outlives this.
  MachinesSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
               MachinesSiteHooks hooks);

  // A click on a control of the page as last drawn; whether it was one.
  bool click(std::string_view id);

 private:
  QueltApp& root_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  MachinesSiteHooks hooks_;
  TailnetActions drawn_;
  bool shown_ = false;
  Lifetime life_;
};

}  // namespace quelt::app
