// The four actions that can't be undone from where they start, each asked
// first: cutting off everyone, a new access token, taking this computer off
// the account, turning the host off. Only the first answer runs the job.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/job_table.h"
#include "app/jobs.h"

namespace quelt::app {

enum class ConfirmKind { revoke_all, new_token, take_off_account, turn_off };

struct ConfirmText {
  std::string title;
  std::string body;
  std::string button;  // the first button; "Cancel" is the second
  bool operator==(const ConfirmText&) const = default;
};

// `service_site`: the account service's host, for its computers page.
ConfirmText confirm_text(ConfirmKind kind, std::string_view service_site);
AppJob confirm_job(ConfirmKind kind);

// One open prompt's job, waiting for its answer. Answer 0 starts the job,
// once, while the app lives, isn't quitting and the window is open; every
// other answer, and a prompt that closes without one, runs nothing.
class PendingConfirm {
 public:
  PendingConfirm(std::weak_ptr<AppContext> app, WindowId window, AppJob job, std::shared_ptr<const JobOps> ops);
  void answer(int index);

 private:
  std::weak_ptr<AppContext> app_;
  WindowId window_;
  std::optional<AppJob> job_;
  std::shared_ptr<const JobOps> ops_;
};

}  // namespace quelt::app
