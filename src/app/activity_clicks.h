// What each control of the Connected and Invite pages does, kept by id while
// the page is drawn, beside the item rows' jobs. An entry holds what its
// control showed then (the link on the card, the chip that was selected);
// what only the click can know (a switch's new state, the chip chosen, the
// chat input's text) comes with the click.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/click_table.h"
#include "app/confirms.h"
#include "app/item_rows.h"
#include "app/job_table.h"

namespace quelt::app {

// The chat input read and emptied at the click, then sent.
struct ChatSendClick {
  bool operator==(const ChatSendClick&) const = default;
};
// "privacy-now": the privacy screen as the switch now reads.
struct PrivacyNowClick {
  bool operator==(const PrivacyNowClick&) const = default;
};
// A file handed to the system's program for it.
struct OpenFileClick {
  std::string path;
  bool operator==(const OpenFileClick&) const = default;
};
// The History page in the window, from the Connected page's "Open the full history".
struct OpenHistoryClick {
  bool operator==(const OpenHistoryClick&) const = default;
};
// A chip set of the Invite form; the index chosen comes with the click, and
// the one selected when drawn does nothing.
struct FormChipClick {
  enum class Field { control, duration };
  Field field = Field::duration;
  size_t selected = 0;
  size_t count = 0;
  bool operator==(const FormChipClick&) const = default;
};
// One of the form's option switches ("l-files", ...), its new state with the click.
struct FormSwitchClick {
  bool operator==(const FormSwitchClick&) const = default;
};
struct MoreOptionsClick {
  bool operator==(const MoreOptionsClick&) const = default;
};
// "Create link" with the form as it is at the click.
struct MakeLinkClick {
  bool operator==(const MakeLinkClick&) const = default;
};
// The link on the card as drawn, to the clipboard.
struct CopyLinkClick {
  std::string url;
  bool operator==(const CopyLinkClick&) const = default;
};
// The card closed; the link itself stays valid.
struct DoneLinkClick {
  bool operator==(const DoneLinkClick&) const = default;
};
// Asked first; only the prompt's confirm button runs its job.
struct AskFirstClick {
  ConfirmKind kind = ConfirmKind::revoke_all;
  bool operator==(const AskFirstClick&) const = default;
};

using ActivityClick =
    std::variant<AppJob, ChatSendClick, PrivacyNowClick, OpenFileClick, OpenHistoryClick, FormChipClick,
                 FormSwitchClick, MoreOptionsClick, MakeLinkClick, CopyLinkClick, DoneLinkClick, AskFirstClick>;

inline constexpr const char* kInviteLinkCopied = "Link copied.";

// The controls of one draw, by id; the rows that act on one item in `items`.
class ActivityActions : public ClickTable<ActivityClick> {
 public:
  ItemActions items;
};

}  // namespace quelt::app
