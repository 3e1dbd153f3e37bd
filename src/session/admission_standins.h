// What admission and the connect requests need of features not built yet.
// Each does the least its callers rely on; the comment on each names the
// feature whose real call takes its place.
#pragma once

#include <cstdint>
#include <string>

namespace quelt::session::standin {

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
