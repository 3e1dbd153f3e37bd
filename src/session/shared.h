// SessionShared: the cells of one viewer session that its session task,
// control task and upload tasks read and write. Each cell is used on its
// own with single atomic operations; no lock covers several.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "computer/text_focus.h"
#include "proto/framing.h"
#include "session/routines.h"
#include "session/server_state.h"
#include "session/services.h"
#include "session/to_viewer.h"
#include "webtransport/webtransport.h"

namespace quelt {
class TaskGroup;
}  // namespace quelt

namespace quelt::session {

using ::quelt::TaskGroup;

// The four permission flags fixed at admission.
struct Perms {
  bool input = false;
  bool clipboard = false;
  bool files = false;
  bool owner = false;
  bool operator==(const Perms&) const = default;
};

// Set once; reads as all false until then.
class PermsCell {
 public:
  bool set(Perms p);  // false when it was set before
  Perms get() const;
  bool is_set() const { return state_.load(std::memory_order_acquire) == 2; }

 private:
  std::atomic<int> state_{0};  // 0 unset, 1 being set, 2 set
  Perms perms_;
};

struct SessionShared {
  uint64_t session_id = 0;
  wt::Session conn;
  std::shared_ptr<const SessionServices> services;
  std::optional<BridgeInfo> bridge;
  std::string remote_addr;  // "ip:port", the prefix of the session's log lines
  std::string client_ip;    // the bridge's browser address, else the connection's
  // The origin of a page that isn't the host's own, whose wrong sign-ins
  // count apart (empty: the owner's pages and programs).
  std::string failure_page;

  std::atomic<bool> admitted{false};
  PermsCell perms;
  std::atomic<bool> acks{false};
  std::atomic<bool> video_on{true};
  std::atomic<uint8_t> video_state{0};    // 0 none, 1 viewport seen, 2 capture held
  std::atomic<uint8_t> keyframe_seen{0};  // bit per stream
  std::atomic<AudioKind> audio_kind{AudioKind::kNone};
  std::atomic<bool> mic_on{false};
  std::atomic<bool> cursor_on{false};
  std::atomic<bool> nack{false};
  AppRestriction app_gate;  // app link, app available
  std::shared_ptr<computer::TextFocusWatch> text_focus = std::make_shared<computer::TextFocusWatch>();
  std::atomic<bool> control_arrived{false};
  ToViewerSender to_viewer;
  // This session's hold on capture; dropped with the last handle.
  CaptureHoldSlot capture_hold;
  // The session's task group (base/task_group.h), set by the session task while it
  // runs: every task the session starts goes there.
  TaskGroup* tasks = nullptr;
};

// The next session id (first 2), process-wide.
uint64_t session_id_next();

}  // namespace quelt::session
