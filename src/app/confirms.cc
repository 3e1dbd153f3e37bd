#include "app/confirms.h"

#include <utility>

namespace quelt::app {

ConfirmText confirm_text(ConfirmKind kind, std::string_view service_site) {
  switch (kind) {
    case ConfirmKind::revoke_all:
      return {"Cut off everyone?", "Every link stops working, and anyone using one is disconnected.",
              "Cut off everyone"};
    case ConfirmKind::new_token:
      return {"Make a new access token?", "Devices that signed in with the old token must sign in again.",
              "Make new token"};
    case ConfirmKind::take_off_account:
      return {"Take this computer off your account?",
              "It stops showing at " + std::string(service_site) +
                  "/computers, and the account can no longer manage it. Add it again any time.",
              "Remove"};
    case ConfirmKind::turn_off: break;
  }
  return {"Turn off Quelt?", "Nobody can connect until you turn it on again. Your settings stay.", "Turn off"};
}

AppJob confirm_job(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::revoke_all: return RevokeAllDevices{};
    case ConfirmKind::new_token: return NewToken{};
    case ConfirmKind::take_off_account: return TakeOffAccount{};
    case ConfirmKind::turn_off: break;
  }
  return TurnOff{};
}

PendingConfirm::PendingConfirm(std::weak_ptr<AppContext> app, WindowId window, AppJob job,
                               std::shared_ptr<const JobOps> ops)
    : app_(std::move(app)), window_(window), job_(std::move(job)), ops_(std::move(ops)) {}

void PendingConfirm::answer(int index) {
  if (index != 0 || !job_) return;
  AppJob job = std::move(*job_);
  job_.reset();
  auto app = app_.lock();
  if (!app || app->hooks->quitting() || !app->hooks->window_open(window_)) return;
  spawn_app_job(app, window_, std::move(job), ops_);
}

}  // namespace quelt::app
