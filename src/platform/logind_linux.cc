#include "platform/logind.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "base/shared_lib.h"

namespace quelt {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// libsystemd is opened with the first call rather than linked: with the
// compression and crypto libraries it pulls in it is a fifth of what the
// program's short commands would load before they print a line, and they
// never ask logind anything.
#define QUELT_SD_BUS_FUNCTIONS(X) \
  X(sd_bus_open_system)           \
  X(sd_bus_flush_close_unref)     \
  X(sd_bus_message_unref)         \
  X(sd_bus_error_free)            \
  X(sd_bus_call_method)           \
  X(sd_bus_message_read)          \
  X(sd_bus_get_property_trivial)

struct SdBus {
  QUELT_SD_BUS_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

Result<const SdBus*> sd_bus_lib() {
  static const Result<const SdBus*> opened = shared_lib_load<SdBus>("libsystemd.so.0", [](SdBus& t, auto&& find) {
    QUELT_SD_BUS_FUNCTIONS(QUELT_SHARED_LIB_FIND)
    return true;
  });
  return opened;
}

// Only reached once a bus was opened, so the library is there.
const SdBus& sd() { return **sd_bus_lib(); }

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd().sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd().sd_bus_message_unref(m); }
};

// sd_bus_error freed on every path.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd().sd_bus_error_free(&e); }
  std::string text(int r) const { return e.message != nullptr ? std::string(e.message) : std::strerror(-r); }
};

Result<Bus> system_bus() {
  auto lib = sd_bus_lib();
  if (!lib) return lib.error();
  sd_bus* raw = nullptr;
  if (int r = (*lib)->sd_bus_open_system(&raw); r < 0)
    return make_error("no system bus: " + std::string(std::strerror(-r)));
  return Bus(raw);
}

UniqueFd held_awake;
std::mutex held_awake_mutex;

}  // namespace

Result<UniqueFd> logind_inhibit(const std::string& what, const std::string& why, const std::string& mode) {
  auto bus = system_bus();
  if (!bus) return bus.error();
  BusError error;
  sd_bus_message* raw = nullptr;
  int r = sd().sd_bus_call_method(bus->get(), kLogind, kLogindPath, kLogindManager, "Inhibit", &error.e, &raw, "ssss",
                                  what.c_str(), "Quelt", why.c_str(), mode.c_str());
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw);
  if (r < 0) return make_error(error.text(r));
  int fd = -1;
  if (r = sd().sd_bus_message_read(reply.get(), "h", &fd); r < 0) return make_error(std::strerror(-r));
  // The message owns the descriptor it carried.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return make_error(std::strerror(errno));
  return UniqueFd(own);
}

Result<void> logind_reboot() {
  auto bus = system_bus();
  if (!bus) return bus.error();
  BusError error;
  int r =
      sd().sd_bus_call_method(bus->get(), kLogind, kLogindPath, kLogindManager, "Reboot", &error.e, nullptr, "b", 0);
  if (r < 0) return make_error(error.text(r));
  return {};
}

std::optional<bool> upower_flag(const std::string& property) {
  auto bus = system_bus();
  if (!bus) return std::nullopt;
  BusError error;
  int value = 0;
  int r = sd().sd_bus_get_property_trivial(bus->get(), "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                           "org.freedesktop.UPower", property.c_str(), &error.e, 'b', &value);
  if (r < 0) return std::nullopt;
  return value != 0;
}

void keep_awake(bool test_mode) {
  const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (test_mode && (named == nullptr || *named == '\0')) return;
  auto lock = logind_inhibit("sleep:idle", "Viewers may connect to this computer");
  if (!lock) {
    spdlog::warn("couldn't keep the computer awake ({}); the computer may sleep", lock.message());
    return;
  }
  std::lock_guard guard(held_awake_mutex);
  held_awake = std::move(*lock);
}

}  // namespace quelt
