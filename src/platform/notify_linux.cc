#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "platform/notify.h"

namespace quelt {

namespace {

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

std::string errno_text(int negative) { return std::strerror(-negative); }

}  // namespace

void toast_show(const std::string& title, const std::string& body_markup) {
  // Without a session bus nobody is there to show it to: the log keeps it.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    spdlog::info("notification: {}: {}", log_escape(title), log_escape(body_markup));
    return;
  }
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_user(&raw); r < 0) {
    spdlog::warn("couldn't show a notification: {}", errno_text(r));
    return;
  }
  std::unique_ptr<sd_bus, BusDeleter> bus(raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", "Quelt",
                             uint32_t{0}, "", title.c_str(), body_markup.c_str(), 0, 0, int32_t{-1});
  if (r < 0) {
    spdlog::warn("couldn't show a notification: {}",
                 error.message != nullptr ? std::string(error.message) : errno_text(r));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
}

}  // namespace quelt
