// The entries of the remote view's displays menu ("remote-displays-menu")
// as QActions, rebuilt from the core's list each time the menu opens.
#pragma once

class QMenu;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

// Checkable actions for the displays, the previews flag and all displays;
// the heading disabled; every label from the host as plain text (an "&"
// doubled, so it shows and makes no shortcut). A choice acts on `view`,
// which outlives the menu.
void fill_remote_displays_menu(QMenu& menu, remote::RemoteView& view);

}  // namespace quelt::app::qt
