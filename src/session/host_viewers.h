// What a host keeps of its viewers: who is connected, the privacy screen
// their number drives, and the connect requests awaiting an answer. Each
// host has its own; its sessions, the tray, the control socket and the
// admin API are handed it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "session/approvals.h"
#include "session/privacy.h"
#include "session/viewers.h"

namespace quelt::session {

class HostViewers {
 public:
  // `counted` also hears each number of viewers, after the privacy screen
  // (a test's record); `notify` as the list's.
  explicit HostViewers(PrivacyHooks hooks = privacy_default_hooks(), ViewerList::Notify notify = {},
                       std::function<void(size_t)> counted = {});
  HostViewers(const HostViewers&) = delete;
  HostViewers& operator=(const HostViewers&) = delete;

  PrivacyState privacy;
  ViewerList list;
  Approvals approvals;
};

// The host's own: the privacy screen of this desktop, the person told by a toast.
std::shared_ptr<HostViewers> host_viewers_make();

}  // namespace quelt::session
