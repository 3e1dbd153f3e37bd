// The remote view's displays menu as data: one entry per display the host
// lists, then its windows, then the previews flag and all displays side by
// side. Rebuilt at every opening from what the view knows then; Qt-free,
// the toolbar draws the entries as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/client_msg.h"
#include "messages/server_msg.h"

namespace quelt::app::remote {

class RemoteView;

inline constexpr size_t kDisplaysMenuWindows = 20;

enum class DisplaysEntryKind { display, separator, heading, window, previews, all };

struct DisplaysEntry {
  DisplaysEntryKind kind = DisplaysEntryKind::separator;
  std::string label;  // as the host's texts read: plain, no mnemonics
  bool checkable = false, checked = false;
  // What choosing it sends; none for the separator, the heading and the
  // previews flag (which is flipped here, nothing sent).
  std::optional<messages::ClientMsg> send;
  bool operator==(const DisplaysEntry&) const = default;
};

// `streamed`: the ids of the streams now. One display is shown when the
// only stream carries a listed display's id; all when every listed display
// streams; else a window (nothing checked). `windows`: the host's list as
// last received.
std::vector<DisplaysEntry> remote_displays_menu(const std::vector<messages::DisplayEntry>& displays,
                                                const std::vector<uint32_t>& streamed,
                                                const std::vector<messages::WindowEntry>& windows, bool previews);

// The view's menu as of now.
std::vector<DisplaysEntry> remote_displays_menu(const RemoteView& view);

// Choosing an entry: its message through the view's sender (dropped once the
// session has ended), or the previews flag flipped and redrawn.
void displays_menu_choose(RemoteView& view, const DisplaysEntry& entry);

}  // namespace quelt::app::remote
