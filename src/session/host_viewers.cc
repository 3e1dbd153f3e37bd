#include "session/host_viewers.h"

namespace quelt::session {

HostViewers::HostViewers(PrivacyHooks hooks, ViewerList::Notify notify, std::function<void(size_t)> counted)
    : privacy(std::move(hooks)),
      list(
          [this, counted = std::move(counted)](size_t count) {
            privacy.on_viewers(count);
            if (counted) counted(count);
          },
          std::move(notify)) {}

std::shared_ptr<HostViewers> host_viewers_make() { return std::make_shared<HostViewers>(); }

}  // namespace quelt::session
