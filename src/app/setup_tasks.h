// The wizard's slow work off the UI thread: starting the background host
// and waiting until it runs, and the turn-on job with its result applied
// only to the step and attempt it was started for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/root_view.h"
#include "base/result.h"
#include "state/status_wait.h"

namespace quelt::app {

struct BackgroundHostOps {
  std::function<Result<void>()> enable;  // launcher_enable: at sign-in, and now
  StatusPoll poll;
};
BackgroundHostOps background_host_ops_default();

// Blocking. The launcher's error as it is; else the host's status written
// in the last 6 s within 20 s, or "Quelt didn't start. Check {host.log}."
Result<void> setup_start_background_host(const BackgroundHostOps& ops);

struct TurnOnOps {
  std::function<void()> first_run;   // settings_first_run: ask-guests on in new settings
  std::function<bool()> fetch_cert;  // Tailscale's certificate into the folder's certs
  BackgroundHostOps host;
};

// The app's own: settings_first_run and the launcher, with `fetch_cert`.
TurnOnOps turn_on_ops_default(std::function<bool()> fetch_cert);

// Blocking: the first-run settings, the certificate when tailnet HTTPS was
// ready (its outcome dropped: the host starts either way), then the start.
Result<void> setup_turn_on_job(const TurnOnOps& ops, bool tailscale_ready);

enum class TurnOnApplied { stale, failed, started };
// A result changes the wizard only while it shows the step and generation
// the job began on: the wizard is no longer busy and a failure leaves its
// text; after a start the caller moves on to the Connect step.
TurnOnApplied setup_apply_turn_on(std::optional<SetupState>& setup, const TurnOnRequest& request,
                                  const Result<void>& result);

inline constexpr std::chrono::seconds kPermissionWaitEvery{8};
inline constexpr int kPermissionRestarts = 3;

struct PermissionWait {
  // On the UI thread: the wizard has closed, or the Store shows the screen allowed.
  std::function<bool()> stop;
  // On the blocking pool: launcher_start, its error dropped.
  std::function<void()> restart;
  // On the UI thread, once: the wait is over.
  std::function<void()> done;
};
// Three rounds of 8 s on the UI executor's timer, each restarting the host
// unless it should stop; a stop ends it at once. Nothing blocks the UI thread.
void spawn_permission_wait(const std::shared_ptr<AppContext>& app, PermissionWait wait);

}  // namespace quelt::app
