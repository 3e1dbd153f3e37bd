#include "session/notify.h"
#include "base/blocking_pool.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "platform/notify.h"
#include "testmode/switch.h"

namespace quelt::session {

void record_notification(const std::string& title, const std::string& body) {
  nlohmann::ordered_json value;
  value["title"] = title;
  value["body"] = body;
  testmode_record("notification", std::move(value));
}

void notify_person(std::string title, std::string body) {
  if (test_mode_enabled()) {
    record_notification(title, body);
  } else {
    toast_post(std::move(title), std::move(body));
  }
}

}  // namespace quelt::session
