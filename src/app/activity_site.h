// The Connected, Invite and History pages in a window: their builders set on
// the root view, the Invite form, and what the controls of the page last
// drawn do.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/activity_pages.h"
#include "app/root_view.h"
#include "app/site_ports.h"

namespace quelt::app {

class ActivitySite {
 public:
  // Sets the three pages' builders on `root`, which outlives this.
  ActivitySite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window, std::shared_ptr<const JobOps> ops,
               WindowPorts& ports);

  // A click on a control of the page as last drawn ("allow-7", "end-all",
  // "grant" with the chip's index, "privacy-now" with the switch's new
  // state); whether it was one of theirs. Only while that page shows.
  bool click(std::string_view id, std::string_view value = "");
  InviteForm& form() { return *form_; }
  // "Create link" with the form as it is.
  void make_link();

 private:
  QueltApp& root_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  WindowPorts& ports_;
  std::shared_ptr<InviteForm> form_ = std::make_shared<InviteForm>();
  // Only the page on show is drawn: one set of controls at a time, and the
  // page they were drawn for.
  ActivityActions drawn_;
  std::optional<uint8_t> drawn_page_;
};

}  // namespace quelt::app
