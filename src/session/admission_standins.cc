#include "session/admission_standins.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "push/deliver.h"

namespace quelt::session::standin {

void push_deliver(const PushNotice& notice) {
  spdlog::debug("push: {} ({})", log_escape(notice.title), notice.tag);
  push::push_deliver({notice.title, notice.body, notice.tag,
                      push::PushAnswer{notice.subject, notice.allow, notice.id, notice.deny}, push::PushKind::asks});
}

}  // namespace quelt::session::standin
