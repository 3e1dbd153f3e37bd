// The Connected, Invite and History pages as page models, drawn from a copy
// of the Store's snapshot and the window's own fields. What each control
// does is kept in the `ActivityActions` of the draw, the rows that act on
// one item in its `items`.
#pragma once

#include <cstdint>
#include <string>

#include "app/activity_clicks.h"
#include "app/guest_links.h"
#include "app/item_rows.h"
#include "app/page.h"
#include "app/snapshot.h"

namespace quelt::app {

// At most 320/14 rem of messages; older ones scroll.
inline constexpr double kChatLogRem = 320.0 / 14;
inline constexpr size_t kRecentRows = 30;
inline constexpr size_t kHistoryRows = 100;

struct ChatView {
  std::string input;  // what the chat input holds
  // The message count of the last draw: the log goes to its end only when
  // the count differs.
  uint64_t seen = 0;
};

Page connected_page(const HostSnapshot& snapshot, const ChatView& chat, ActivityActions& actions);
Page invite_page(const HostSnapshot& snapshot, const InviteForm& form, ActivityActions& actions);
Page history_page(const HostSnapshot& snapshot, ActivityActions& actions);
// The History page alone, for a draw whose clicks go nowhere.
Page history_page(const HostSnapshot& snapshot);

}  // namespace quelt::app
