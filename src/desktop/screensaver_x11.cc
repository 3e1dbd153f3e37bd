#include "desktop/screensaver.h"

#include <xcb/screensaver.h>

#include <mutex>
#include <vector>

#include "desktop/x11_conn.h"

namespace quelt {

namespace {

// The suspension ends with its connection: these stay open until exit.
std::mutex held_mutex;
std::vector<std::unique_ptr<x11::Conn>> held;

}  // namespace

Result<void> x11_screensaver_suspend(const std::optional<std::string>& display) {
  auto conn = x11::Conn::open(display);
  if (!conn) return conn.error();
  xcb_connection_t* c = (*conn)->c();
  x11::Reply<xcb_screensaver_query_version_reply_t> version(
      xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
  if (!version) return make_error("the X server has no MIT-SCREEN-SAVER extension");
  xcb_generic_error_t* error = xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1));
  if (error != nullptr) {
    std::string text = x11::error_text(error);
    std::free(error);
    return make_error("the X server refused to suspend its screen saver: " + text);
  }
  std::lock_guard lock(held_mutex);
  held.push_back(std::move(*conn));
  return {};
}

}  // namespace quelt
