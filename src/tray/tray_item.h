// The tray icon as a StatusNotifierItem on the user's session bus: its own
// thread ("quelt-tray") owns the bus connection, answers the tray host's
// reads, opens the app on a click, serves the menu (com.canonical.dbusmenu
// at /MenuBar) and tells the tray host when the picture or the tooltip
// changed. Registers with org.kde.StatusNotifierWatcher, and
// again whenever that name gets a new owner (the tray host restarted).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "session/viewers.h"
#include "tray/tray_menu.h"

namespace quelt::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kMenuPath = "/MenuBar";

// The bus name of this process's item: "org.kde.StatusNotifierItem-{pid}-1".
std::string tray_item_name();

class TrayItem {
 public:
  struct Hooks {
    std::function<session::ViewerSnapshot()> viewers;  // the list the icon and tooltip show
    std::function<void()> activate;                    // a click: opens the app
    std::function<TrayMenuState()> menu_state;         // what the menu shows now
    // A chosen row's command, with the viewers its menu was built from.
    std::function<void(int32_t, const std::vector<session::ViewerInfo>&)> command;
  };
  explicit TrayItem(Hooks hooks);
  // Ends the thread and leaves the bus.
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Starts the thread; its error when it can't be made. What goes wrong on
  // the bus later is logged there ("tray icon: ...").
  Result<void> start();
  // Asks the thread to send NewIcon and NewToolTip; never waits.
  void refresh();

  // The thread's own state, reached by the bus callbacks.
  struct Loop;

 private:
  void run();

  Hooks hooks_;
  int wake_fd_ = -1;  // eventfd: refreshes and the end
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quelt::tray
