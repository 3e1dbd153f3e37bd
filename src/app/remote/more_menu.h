// The remote view's "More" menu as data: its items in order with their
// conditions, made from a snapshot the toolbar takes when it is drawn, and
// what choosing one does. Qt-free; the Qt side draws the items as they are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "viewer/target.h"

namespace quelt::app::remote {

class RemoteView;

enum class MenuAction {
  none,  // a separator
  sharp,
  send_files,
  send_folder,
  fetch_files,
  mic,
  capture_mouse,
  swap,
  sas,
  fit,
  extend,
  privacy,
  record,
  open_browser,
  update,
  restart_quelt,
  restart_computer,
};

struct MenuItem {
  MenuAction action = MenuAction::none;
  std::string label;
  std::string icon;        // empty: none
  bool checkable = false;  // shows a check mark when `checked`
  bool checked = false;
  bool enabled = true;
  bool separator() const { return action == MenuAction::none; }
  bool operator==(const MenuItem&) const = default;
};

// The view's state as the toolbar saw it; the menu reads nothing else.
struct MenuSnapshot {
  viewer::Target target;
  std::optional<std::string> update_version;
  bool sharp = false, privacy = false, recording = false, extended = false, fit = false, mic = false;
  bool pointer_captured = false, swap = false;
  bool owner = false, host_windows = false;
  bool offers_fit = false, offers_extend = false, offers_privacy = false, offers_record = false;
  bool offers_restart = false, offers_mic = false;
};

MenuSnapshot menu_snapshot(const RemoteView& view);

// The items in order; an item whose condition fails is left out, and a
// separator never follows another nor opens the menu.
std::vector<MenuItem> remote_view_menu(const MenuSnapshot& snapshot);

// What choosing `action` does: a message for the host, or one of the view's
// own commands. The view's flags change only when the host answers, but for
// its own ones (microphone, mouse capture, swap, fit).
void menu_choose(RemoteView& view, const MenuSnapshot& snapshot, MenuAction action);

// Where "Open in the browser" goes for a computer reached through the
// rendezvous service: the service's page for it. Any other computer's page
// is the first of its base addresses that answers.
std::string rendezvous_web_address(const viewer::RendezvousTarget& target);

}  // namespace quelt::app::remote
