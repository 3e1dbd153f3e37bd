#include "session/admission_standins.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "testmode/test_mode.h"

namespace quelt::session::standin {

void push_deliver(const PushNotice& notice) {
  spdlog::debug("push: {} ({})", log_escape(notice.title), notice.tag);
  if (!test_mode_enabled()) return;
  nlohmann::ordered_json value;
  value["title"] = notice.title;
  value["body"] = notice.body;
  value["tag"] = notice.tag;
  value["subject"] = notice.subject;
  value["id"] = notice.id;
  testmode_record("push", std::move(value));
}

}  // namespace quelt::session::standin
