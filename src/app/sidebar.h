// The sidebar as data, derived again on every draw from the root view and
// the Store: the host's state in one word, the page entries with their
// badges, the computers open in the window and the update block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/theme.h"

namespace quelt::app {

class QueltApp;

struct SidebarEntry {
  std::string id;  // "nav-<label>"
  uint8_t page = 0;
  std::string label;
  std::string icon;
  uint64_t badge = 0;  // drawn only above 0
  bool highlighted = false;
  bool operator==(const SidebarEntry&) const = default;
};

struct SidebarScreen {
  std::string id;  // "screen-<index>"
  std::string name;
  bool live = false;
  bool highlighted = false;
  bool operator==(const SidebarScreen&) const = default;
};

struct UpdateBlock {
  // Set when updating is refused here: the reason, and no button.
  std::optional<std::string> refusal;
  std::string button_id;  // "update" or "check-updates"; empty with a refusal
  bool installs = false;  // the button starts the update; else it checks for one
  std::string icon;
  std::string label;
  bool busy = false;  // disabled and showing so
  std::string line;
  bool operator==(const UpdateBlock&) const = default;
};

struct SidebarModel {
  std::string state;
  Role state_colour = Role::muted_foreground;
  std::vector<SidebarEntry> entries;
  std::vector<SidebarScreen> screens;  // the heading "Open screens" only with some
  UpdateBlock update;
  bool operator==(const SidebarModel&) const = default;
};

// `version` is the program's own; `refusal` what update_refusal says.
SidebarModel sidebar_model(const QueltApp& app, const std::optional<std::string>& refusal, const std::string& version);

}  // namespace quelt::app
