// The locked screen, from logind: our session's LockedHint, or the session
// not being the active one (someone else's session is in front).
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/front_app.h"

namespace quelt {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";

std::optional<std::string> session_path(sd_bus* bus) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id != nullptr && *id != '\0') {
    r = sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession", &err,
                           &reply, "s", id);
  } else {
    r = sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                           &err, &reply, "u", static_cast<uint32_t>(::getpid()));
  }
  std::optional<std::string> out;
  const char* path = nullptr;
  if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr) out = path;
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return out;
}

std::optional<bool> session_flag(sd_bus* bus, const std::string& path, const char* name) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int value = 0;
  int r =
      sd_bus_get_property_trivial(bus, kLogin, path.c_str(), "org.freedesktop.login1.Session", name, &err, 'b', &value);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return value != 0;
}

bool ask_logind() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  (void)sd_bus_set_method_call_timeout(bus, 1'000'000);
  bool locked = false;
  if (auto path = session_path(bus)) {
    locked =
        session_flag(bus, *path, "LockedHint").value_or(false) || !session_flag(bus, *path, "Active").value_or(true);
  }
  sd_bus_flush_close_unref(bus);
  return locked;
}

std::mutex g_mu;
std::optional<std::pair<bool, std::chrono::steady_clock::time_point>> g_cached;

}  // namespace

bool screen_locked() {
  std::lock_guard lock(g_mu);
  const auto now = std::chrono::steady_clock::now();
  if (g_cached && now - g_cached->second < std::chrono::seconds(1)) return g_cached->first;
  const bool locked = ask_logind();
  g_cached = {locked, now};
  return locked;
}

}  // namespace quelt
