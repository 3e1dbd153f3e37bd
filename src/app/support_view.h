// The quick-support window's state and every action on its session: the
// refresh every 500 ms after each snapshot (a redraw only when something
// differs), allow and deny, ending the helpers, a new code, and the one way
// out that stop, Quit and closing the window share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/copy_handlers.h"
#include "app/jobs.h"
#include "app/support_port.h"

namespace quelt::app {

inline constexpr std::chrono::milliseconds kSupportRefresh{500};

// The service's address as people see it: every leading "https://", then
// every leading "http://", then every trailing "/" taken off.
std::string support_site(std::string base);

struct SupportViewState {
  SupportSnapshot seen;
  std::string link;
  std::string site;
  std::optional<std::string> code;
  std::optional<std::string> no_code;  // why there is no code
};

// What the window does for the view, on the UI thread.
class SupportWindowHooks {
 public:
  virtual ~SupportWindowHooks() = default;
  virtual void redraw() = 0;
  virtual void hide() = 0;
  virtual void quit() = 0;
  virtual ClipboardWriter& clipboard() = 0;
};

class SupportView : public std::enable_shared_from_this<SupportView> {
 public:
  // Copies the link and the code (under the session's lock) and starts the
  // refresh; `hooks` outlive the view.
  static std::shared_ptr<SupportView> create(std::shared_ptr<AppContext> app, WindowId window,
                                             std::shared_ptr<SupportPort> port, std::string_view service_base,
                                             SupportWindowHooks& hooks);

  const SupportViewState& state() const { return state_; }
  bool leaving() const { return leaving_; }

  // A control of the window by its id ("allow-7", "end-0", "new-code").
  void click(std::string_view id);

  void decide(uint64_t id, bool allow);
  void end_helpers();
  void new_code();
  // Stop, Quit and the window closed: the window hides at once, the session
  // ends off the UI thread, then the app quits. Only the first counts.
  void leave();

  // Takes a snapshot in; true when it differed and the view redraws.
  bool take(const SupportSnapshot& snapshot);

 private:
  SupportView(std::shared_ptr<AppContext> app, WindowId window, std::shared_ptr<SupportPort> port,
              SupportWindowHooks& hooks)
      : app_(std::move(app)), window_(window), port_(std::move(port)), hooks_(hooks) {}
  void refresh();

  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<SupportPort> port_;
  SupportWindowHooks& hooks_;
  SupportViewState state_;
  bool leaving_ = false;
};

}  // namespace quelt::app
