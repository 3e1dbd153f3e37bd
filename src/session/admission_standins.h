// What admission and the connect requests need of features not built yet.
// Each does the least its callers rely on; the comment on each names the
// feature whose real call takes its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/records.h"

namespace quelt {
struct Settings;
}

namespace quelt::session::standin {

// ---- Access rules --------------------------------------------------------

// Replaced by access rules and directory sign-in (the rules in force, the
// directory's removed accounts). Until then a tailnet account other than the
// owner's is let in with files and clipboard while `tailnet_members` is on,
// and refused otherwise.
std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings);

// ---- Web push ------------------------------------------------------------

struct PushNotice {
  std::string title;
  std::string body;
  std::string tag;
  std::string subject;  // answer buttons: the subject word, the id and the labels
  uint64_t id = 0;
  std::string allow;
  std::string deny;
};
// Replaced by web push to the owner's subscribed devices. Until then a log
// line and, in test mode, a record of kind "push".
void push_deliver(const PushNotice& notice);

}  // namespace quelt::session::standin
