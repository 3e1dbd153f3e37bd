#include "session/media.h"

namespace quelt::session {

std::unique_ptr<SessionMedia> media_none(const std::shared_ptr<SessionShared>& shared) {
  (void)shared;
  return std::make_unique<SessionMedia>();
}

}  // namespace quelt::session
