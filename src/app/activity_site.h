// The Connected, Invite and History pages in a window: their builders set on
// the root view, the Invite form and the jobs of the rows last drawn.
#pragma once

#include <memory>
#include <string_view>

#include "app/activity_pages.h"
#include "app/root_view.h"

namespace quelt::app {

class ActivitySite {
 public:
  // Sets the three pages' builders on `root`, which outlives this.
  ActivitySite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window, std::shared_ptr<const JobOps> ops,
               std::function<void()> redraw);

  // A click on a row these pages drew ("allow-7", "end-3", "revoke-…");
  // whether it was one of theirs.
  bool click(std::string_view id) const;
  InviteForm& form() { return *form_; }
  // "Create link" with the form as it is.
  void make_link();

 private:
  QueltApp& root_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  std::function<void()> redraw_;
  std::shared_ptr<InviteForm> form_ = std::make_shared<InviteForm>();
  // Only the page on show is drawn: one set of jobs at a time.
  ItemActions drawn_;
};

}  // namespace quelt::app
