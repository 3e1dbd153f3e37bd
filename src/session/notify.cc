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

std::string toast_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void viewer_toast(std::string title, std::string body) {
  // The title is plain text to notification servers; only the body is markup.
  std::string escaped = toast_escape(body);
  // On the blocking pool: the viewer's registration goes on meanwhile.
  boost::asio::post(blocking_executor(),
                    [title = std::move(title), escaped = std::move(escaped)] { toast_show(title, escaped); });
}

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
    viewer_toast(std::move(title), std::move(body));
  }
}

}  // namespace quelt::session
