#include "session/admission_standins.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "push/deliver.h"

namespace quelt::session::standin {

void remote_peer_signal(uint64_t bridge_id) { spdlog::debug("bridge {}: viewer admitted", bridge_id); }

void remote_peer_set_video(uint64_t bridge_id, bool video) {
  spdlog::debug("bridge {}: video {}", bridge_id, video ? "on" : "off");
}

void push_deliver(const PushNotice& notice) {
  spdlog::debug("push: {} ({})", log_escape(notice.title), notice.tag);
  push::push_deliver({notice.title, notice.body, notice.tag,
                      push::PushAnswer{notice.subject, notice.allow, notice.id, notice.deny}, push::PushKind::asks});
}

}  // namespace quelt::session::standin
