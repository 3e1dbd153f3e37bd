// The tray thread's state that the item's and the menu's bus callbacks
// share. Only the "quelt-tray" thread touches it.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "tray/tray_item.h"
#include "tray/tray_menu.h"

namespace quelt::tray {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// An sd-bus error's message, else the errno text of `r`.
std::string bus_error_text(const sd_bus_error* error, int r);

// A warning from the tray thread, which starts before the host sets up its
// log: the logger is held while it writes, so the host replacing the
// default one meanwhile can't free it under the write.
inline void tray_warn(const std::string& text) {
  if (auto logger = spdlog::default_logger()) logger->warn("{}", log_escape(text));
}

// What the bus callbacks reach, on the tray thread only.
struct TrayItem::Loop {
  TrayItem* item = nullptr;
  sd_bus* bus = nullptr;
  std::string name;
  std::string warned;  // the last warning: one line per failure, not per retry
  // The menu's layout as last handed out: its revision, its rows and the
  // viewers they were built from (the rows 1000 + i).
  uint32_t revision = 0;
  std::vector<TrayMenuRow> rows;
  std::vector<session::ViewerInfo> menu_viewers;

  void warn(const std::string& text) {
    if (text == warned) return;
    warned = text;
    tray_warn(text);
  }

  void activate() const {
    if (item->hooks_.activate) item->hooks_.activate();
  }
  TrayMenuState menu_state() const { return item->hooks_.menu_state ? item->hooks_.menu_state() : TrayMenuState{}; }
  void command(int32_t id, const std::vector<session::ViewerInfo>& viewers) const {
    if (item->hooks_.command) item->hooks_.command(id, viewers);
  }

  session::ViewerSnapshot viewers() const {
    session::ViewerSnapshot now = item->hooks_.viewers ? item->hooks_.viewers() : nullptr;
    if (!now) now = std::make_shared<const std::vector<session::ViewerInfo>>();
    return now;
  }

  static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* loop = static_cast<Loop*>(userdata);
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
      loop->warn("tray icon: the desktop shows no tray icons: " + bus_error_text(e, 0));
    } else {
      loop->warned.clear();
    }
    return 0;
  }

  void register_item() {
    const int r = sd_bus_call_method_async(bus, nullptr, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                           "RegisterStatusNotifierItem", on_registered, this, "s", name.c_str());
    if (r < 0) warn("tray icon: " + bus_error_text(nullptr, r));
  }

  static int on_watcher(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char* watched = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(signal, "sss", &watched, &old_owner, &new_owner) < 0) return 0;
    // A tray host that started (again) knows nothing of the items before it.
    if (new_owner != nullptr && *new_owner != '\0') static_cast<Loop*>(userdata)->register_item();
    return 0;
  }

  void emit_changes() {
    (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
    (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
  }
};

}  // namespace quelt::tray
