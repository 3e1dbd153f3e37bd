// The computers page in a window: its builder set on the root view, and
// what the buttons of the page last drawn do, the tailnet rows' among them.
// The link input is the root view's own (`QueltApp::open_link`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/machines/machines_page.h"
#include "app/machines/tailnet_rows.h"
#include "app/root_view.h"
#include "app/site_ports.h"

namespace quelt::app {

class MachinesSite {
 public:
  // Sets page 3's builder on `root`, which outlives this.
  MachinesSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
               const SiteWork& work);

  // A click on a control of the page as last drawn; whether it was one.
  bool click(std::string_view id);

 private:
  // The tailnet's computers from the Store, their buttons kept in `drawn`.
  std::vector<Row> tailnet_rows(TailnetActions& drawn);

  QueltApp& root_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  const SiteWork& work_;
  TailnetActions drawn_;
  bool shown_ = false;
  Lifetime life_;
};

}  // namespace quelt::app
