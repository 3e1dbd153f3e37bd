#include "tray/tray_item.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

#include <spdlog/spdlog.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "tray/tray_dbusmenu.h"
#include "tray/tray_icons.h"
#include "tray/tray_loop.h"
#include "tray/tray_text.h"

namespace quelt::tray {

namespace {

constexpr const char* kWatcherMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

uint64_t monotonic_usec() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

std::string bus_error_text(const sd_bus_error* error, int r) {
  if (error != nullptr && error->message != nullptr) return error->message;
  if (error != nullptr && error->name != nullptr) return error->name;
  return std::strerror(r < 0 ? -r : r);
}

std::string tray_item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

namespace {

using Loop = TrayItem::Loop;

int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string_view p = property;
  const char* value = p == "Category" ? "ApplicationStatus"
                      : p == "Id"     ? "quelt"
                      : p == "Title"  ? "Quelt"
                      : p == "Status" ? "Active"
                                      : "";
  return sd_bus_message_append(reply, "s", value);
}

int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "o", kMenuPath);
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "i", int32_t{0});
}

// a(iiay): the one picture, or none when the icons couldn't be made.
int append_pixmaps(sd_bus_message* m, const std::optional<ScaledPicture>& picture) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r >= 0 && picture) {
    const auto argb = tray_icon_argb(*picture);
    r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) {
      r = sd_bus_message_append(m, "ii", static_cast<int32_t>(picture->width), static_cast<int32_t>(picture->height));
    }
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', argb.data(), argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  const auto& icons = tray_icons();
  return append_pixmaps(reply, static_cast<Loop*>(userdata)->viewers()->empty() ? icons.plain : icons.badge);
}

// (icon name, pictures, title, description): the text as the title.
int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  const std::string text = tray_tooltip(*static_cast<Loop*>(userdata)->viewers(), filetime_now());
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = append_pixmaps(reply, std::nullopt);
  if (r >= 0) r = sd_bus_message_append(reply, "ss", text.c_str(), "");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int on_activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
  // Answered first: the tray host needn't wait for the app to start.
  const int r = sd_bus_reply_method_return(call, "");
  static_cast<Loop*>(userdata)->activate();
  return r;
}

int on_ignored(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

}  // namespace

TrayItem::TrayItem(Hooks hooks) : hooks_(std::move(hooks)) {}

TrayItem::~TrayItem() {
  if (thread_.joinable()) {
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Result<void> TrayItem::start() {
  if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return make_error(std::strerror(errno));
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

void TrayItem::refresh() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void TrayItem::run() {
  set_thread_name("quelt-tray");
  // The loop outlives the bus: closing the bus may still reach its callbacks.
  Loop loop;
  loop.item = this;
  loop.name = tray_item_name();
  sd_bus* raw = nullptr;
  if (const int r = sd_bus_open_user(&raw); r < 0) {
    tray_warn("tray icon: no session bus: " + bus_error_text(nullptr, r));
    return;
  }
  std::unique_ptr<sd_bus, BusDeleter> bus(raw);
  loop.bus = raw;
  if (sd_bus_add_object_vtable(raw, nullptr, kItemPath, kItemInterface, kItemVtable, &loop) < 0 ||
      tray_dbusmenu_add(raw, &loop) < 0 || sd_bus_request_name(raw, loop.name.c_str(), 0) < 0) {
    tray_warn("tray icon: no window");
    return;
  }
  if (const int r = sd_bus_add_match(raw, nullptr, kWatcherMatch, Loop::on_watcher, &loop); r < 0) {
    loop.warn("tray icon: " + bus_error_text(nullptr, r));
  }
  loop.register_item();
  while (!stopping_) {
    const int r = sd_bus_process(raw, nullptr);
    if (r < 0) {
      loop.warn("tray icon: the session bus went away: " + bus_error_text(nullptr, r));
      return;
    }
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(raw), static_cast<short>(sd_bus_get_events(raw)), 0}, {wake_fd_, POLLIN, 0}};
    uint64_t until = UINT64_MAX;
    (void)sd_bus_get_timeout(raw, &until);
    int timeout = -1;
    if (until != UINT64_MAX) {
      const uint64_t now = monotonic_usec();
      timeout = until > now ? static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, INT_MAX)) : 0;
    }
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      loop.warn(std::string("tray icon: ") + std::strerror(errno));
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      if (!stopping_) loop.emit_changes();
    }
  }
}

}  // namespace quelt::tray
