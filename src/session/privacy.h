// When the privacy screen is up: only while a viewer is connected, and then
// as a managed policy, the owner's choice during this visit, or the
// `privacy` setting says, in that order. The screen is desktop/'s (the
// displays black through their gamma, local input held back); where the X
// server can't set the displays' gamma only "off" can be applied. Test mode
// records each change as kind "privacy" instead of showing it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "messages/server_msg.h"
#include "policy/managed.h"

namespace quelt::session {

// Whether the local displays can go dark while capture still sees the
// desktop, which a privacy screen needs: on X11, when the server can set the
// displays' gamma (asked once).
bool capture_exclusion_supported();
// Whether this host can show a privacy screen at all (what the app and the
// tray offer, and `config privacy on` asks).
bool privacy_screen_available();

struct PrivacyHooks {
  std::function<bool()> test_mode;
  std::function<bool()> capture_exclusion;              // none: not supported
  std::function<std::optional<std::string>()> missing;  // why not, for the refusal
  std::function<ManagedPolicies()> policies;
  std::function<bool()> setting;  // the `privacy` setting now
  // Shows or hides the screen; none: there is no screen to show.
  std::function<Result<void>(bool on)> screen;
  std::function<void(messages::ServerMsg)> announce;  // to every viewer
};

// The hooks of the host: the test-mode switch, the managed policies, the
// settings file, the privacy screen, nobody to announce to until set.
PrivacyHooks privacy_default_hooks();

class PrivacyState {
 public:
  explicit PrivacyState(PrivacyHooks hooks) : hooks_(std::move(hooks)) {}

  // The owner's choice for this visit; refused while nobody is connected.
  Result<void> set(bool on);
  bool active();
  // The connected-viewer list changed; failures are logged.
  void on_viewers(size_t count);
  // Brings the screen in line with the state.
  Result<void> apply();
  // Where changes are announced (the host-wide broadcast once it exists).
  void announce_to(std::function<void(messages::ServerMsg)> announce);

 private:
  std::mutex mu_;
  PrivacyHooks hooks_;
  size_t viewers_ = 0;
  std::optional<bool> choice_;
  bool applied_ = false;
};

}  // namespace quelt::session
