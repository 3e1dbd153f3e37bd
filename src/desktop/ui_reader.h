// Reading and operating an app's controls for agents: the accessibility tree
// of the app's windows as roles, names, values and states, each control an
// agent may act on given a reference, and presses and text on those
// controls. On Linux this is AT-SPI2 on the accessibility bus (the session
// bus's org.a11y.Bus); it never switches accessibility on for the desktop,
// so apps that don't speak it show nothing. Every call blocks (at most
// 1000 ms per request to the app): run it on a worker thread.
//
// Roles and outcomes are those of the agent service's snapshots; see
// src/desktop/README.md ("Controls reader").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/front_app.h"

namespace quelt {

struct UiBounds {
  double x = 0, y = 0, w = 0, h = 0;  // root-window pixels
  bool operator==(const UiBounds&) const = default;
};

// One control of an app, kept between calls; copies share it.
class UiElement {
 public:
  UiElement() = default;
  UiElement(std::string bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}
  const std::string& bus() const { return bus_; }
  const std::string& path() const { return path_; }
  bool operator==(const UiElement&) const = default;

 private:
  std::string bus_, path_;
};

struct UiNode {
  std::optional<size_t> ref;  // index into the snapshot's elements
  std::optional<UiBounds> bounds;
  std::string role;  // "button", "textfield", "passwordfield", ... (41 names), else "custom"
  std::optional<std::string> name;
  std::optional<std::string> value;  // never for a password field
  std::vector<UiNode> children;
  bool password = false, enabled = true, focused = false;
  bool text_entry = false;  // an editable text field, combo box or document
  bool truncated = false;   // children left out at a limit
};

struct UiWalkLimits {
  size_t max_depth = 40;
  size_t max_nodes = 6000;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
};

struct UiSnapshot {
  std::vector<UiNode> windows;      // in reading order
  std::vector<UiElement> elements;  // those with a ref, by ref
  bool truncated = false;
};

enum class UiOutcome { Done, TimedOut, NotSupported, Gone, Failed };
struct UiResult {
  UiOutcome outcome = UiOutcome::Done;
  std::string text;  // with Failed: why ("it's disabled", ...)
  bool operator==(const UiResult&) const = default;
};

struct UiElementBrief {
  std::optional<UiBounds> bounds;  // only with a positive size
  std::string role;
  std::optional<std::string> name;
  bool enabled = true;
};

// The app in front and its keyboard focus.
struct TextFocus {
  std::string app, title;
  uint32_t pid = 0;
  std::optional<std::string> window_title;
  std::optional<std::string> role, name, value;  // value only when editable and not a password
  bool editable = false;
};

// The role name of a control-type id of the agents' table (50000 to 50040);
// "custom" for any other.
std::string_view ui_role_name(int32_t control_type, bool password);

// Reads the app's windows: the one in front (or its main window) and its open
// menus and popups, or every window with `all_windows`. Errors are the
// texts agents are shown.
Result<UiSnapshot> front_app_lookup(const AppRef& app, bool all_windows, const UiWalkLimits& limits);
// None when it can't be read; `failure` then says why (Gone, TimedOut, or
// Failed without an accessibility bus).
std::optional<UiElementBrief> uia_element_info(const UiElement& element, UiOutcome* failure = nullptr);
// Click, toggle, expand or collapse, else the control's first action; a
// selectable item is selected through its parent.
UiResult uia_press(const UiElement& element);
std::optional<std::string> uia_get_value(const UiElement& element);
// Focuses the control and sets its text (or its number, for a slider).
UiResult uia_set_value(const UiElement& element, std::string_view text);
// 0 no, 1 yes, 2 can't tell: whether the focused control takes typed text.
int focused_accepts_text();
std::optional<TextFocus> front_text_focus();
// A locked screen, or the focused control is a password field.
bool focused_is_password();

}  // namespace quelt
