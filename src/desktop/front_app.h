// What the person at the computer looks at: whether the screen is locked,
// the app in front (or under a point, or with the keyboard focus), its name
// for people, and the app an agent targets. Queries that only inform answer
// none or false on any failure; only `resolve_target_app` has error texts.
// X11: EWMH (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING), the input focus,
// _NET_WM_PID else X-Resource client ids, /proc/<pid>/exe, desktop entries;
// the lock from logind. Windows are X window ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quelt {

// The app an agent targets.
struct AppRef {
  std::string app;    // app name; empty when the program can't be read
  std::string title;  // display name, else the app name
  uint32_t pid = 0;
  bool operator==(const AppRef&) const = default;
};

struct AppAtPoint {
  double x = 0, y = 0;  // root-window pixels
};
struct AppFocused {};
struct AppOfProcess {
  uint32_t pid = 0;
};
using AppQuery = std::variant<AppAtPoint, AppFocused, AppOfProcess>;

// logind's LockedHint of our session, or our session not active; answers are
// kept for one second. Without logind or a session: false.
bool screen_locked();
// The process behind a window (its _NET_WM_PID, its top-level's, else the
// X server's record of the client that made it).
std::optional<uint32_t> window_process_id(uint32_t window);
std::optional<std::string> process_image_path(uint32_t pid);
// The lower-case file name of a program path without a final ".exe".
std::string app_name_from_exe(std::string_view path);
// The `Name` of the desktop entry whose StartupWMClass or Exec names the
// program, else its file name (letter case kept); none without a program.
std::optional<std::string> app_display_name(uint32_t pid);
// The active window (_NET_ACTIVE_WINDOW), else the top-level holding the input
// focus; none when nothing is in front.
std::optional<uint32_t> foreground_window();
std::optional<std::string> front_app_name();
std::optional<std::string> app_at_point(double x, double y);
std::optional<std::string> focused_app();
// In test mode the text of QUELT_TEST_FRONTMOST (none unset), whatever the query.
std::optional<std::string> frontmost_app(const AppQuery& query);
// Menus, drop-downs, tooltips and combo lists (_NET_WM_WINDOW_TYPE), and
// override-redirect windows.
bool is_popup_window(uint32_t window);
// Viewable top-level windows with an area, front to back.
std::vector<uint32_t> collect_visible_windows();
// The window's title (at most 512 characters), trimmed; none when blank.
std::optional<std::string> window_title_of(uint32_t window);
// The app an agent means: by app name or display name (any letter case, a
// final ".exe" ignored) among the apps with a visible window, else the one in
// front.
Result<AppRef> resolve_target_app(const std::optional<std::string>& app);

}  // namespace quelt
