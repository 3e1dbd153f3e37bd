#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/app_icon.h"
#include "platform/notify.h"

#include <boost/asio/post.hpp>

namespace quelt {

namespace {

// The desktop entry the menu entry writes (`quelt.desktop`): servers take
// the name and icon shown beside the notification from it.
constexpr const char* kDesktopEntry = "quelt";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

std::string errno_text(int negative) { return std::strerror(-negative); }

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
int notify_call(sd_bus* bus, const std::string& icon, const std::string& title, const std::string& body,
                sd_bus_error* error) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  if (r < 0) return r;
  std::unique_ptr<sd_bus_message, MessageDeleter> call(raw);
  r = sd_bus_message_append(raw, "susssas", "Quelt", uint32_t{0}, icon.c_str(), title.c_str(), body.c_str(), 0);
  if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(raw, "{sv}", "desktop-entry", "s", kDesktopEntry);
  if (r >= 0 && !icon.empty()) r = sd_bus_message_append(raw, "{sv}", "image-path", "s", icon.c_str());
  if (r >= 0) r = sd_bus_message_close_container(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "i", int32_t{-1});
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, raw, 0, error, &reply);
  sd_bus_message_unref(reply);
  return r;
}

}  // namespace

std::filesystem::path toast_icon_path() {
  const auto base = local_app_data_dir();
  if (base.empty()) return {};
  return base / "quelt" / "icon.png";
}

void toast_icon_ensure() {
  const auto path = toast_icon_path();
  if (path.empty()) return;
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) return;
  // Two notifications at once may both get here: each writes the same bytes
  // through a temporary file of its own, and either rename leaves them.
  AtomicWriteOptions options;
  options.mode = 0644;
  if (!create_dirs(path.parent_path(), options.dir_mode)) return;
  options.temp_path = temp_path_unique(path);
  (void)write_file_atomic(path, app_icon_png(), options);
}

void toast_show(const std::string& title, const std::string& body_markup) {
  // Without a session bus nobody is there to show it to: the log keeps it.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    spdlog::info("notification: {}: {}", log_escape(title), log_escape(body_markup));
    return;
  }
  toast_icon_ensure();
  std::error_code ec;
  const auto icon = toast_icon_path();
  const std::string icon_text = !icon.empty() && std::filesystem::exists(icon, ec) ? icon.string() : std::string();
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_user(&raw); r < 0) {
    spdlog::warn("couldn't show a notification: {}", errno_text(r));
    return;
  }
  std::unique_ptr<sd_bus, BusDeleter> bus(raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (int r = notify_call(bus.get(), icon_text, title, body_markup, &error); r < 0) {
    spdlog::warn("couldn't show a notification: {}",
                 error.message != nullptr ? std::string(error.message) : errno_text(r));
  }
  sd_bus_error_free(&error);
}

std::string toast_escape(std::string_view text) { return text::markup_escape(text); }

void toast_post(std::string title, std::string body) {
  // The title is plain text to notification servers; only the body is markup.
  std::string escaped = toast_escape(body);
  // On the blocking pool: the viewer's registration goes on meanwhile.
  boost::asio::post(blocking_executor(),
                    [title = std::move(title), escaped = std::move(escaped)] { toast_show(title, escaped); });
}

}  // namespace quelt
