#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/user_check.h"

namespace quelt {
namespace {

constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthority = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityIface = "org.freedesktop.PolicyKit1.Authority";
constexpr uint32_t kAllowUserInteraction = 1;
constexpr auto kPoll = std::chrono::milliseconds(100);

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// polkit names a process by its id and start time, so that a recycled id
// can't borrow the answer.
uint64_t own_start_time() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Field 22 overall; the state is field 3, the first after the name.
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  uint64_t start = 0;
  rest >> start;
  return start;
}

struct Call {
  bool done = false;
  UserCheckAnswer answer;
};

UserCheckAnswer read_reply(sd_bus_message* reply) {
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    return {UserCheck::kNotVerified, std::string("polkit: ") + (e->message ? e->message : e->name)};
  }
  int authorized = 0, challenge = 0;
  if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
      sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0 ||
      sd_bus_message_enter_container(reply, 'a', "{ss}") < 0) {
    return {UserCheck::kNotVerified, "polkit: an answer of another shape"};
  }
  if (authorized) return {UserCheck::kConfirmed, {}};
  bool dismissed = false;
  const char *key = nullptr, *value = nullptr;
  while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0) {
    if (std::strcmp(key, "polkit.dismissed") == 0) dismissed = true;
  }
  if (dismissed) return {UserCheck::kDismissed, "the person dismissed the question"};
  return {UserCheck::kNotVerified, challenge ? "no authentication agent answered" : "not authorized"};
}

int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* call = static_cast<Call*>(userdata);
  call->answer = read_reply(reply);
  call->done = true;
  return 0;
}

void withdraw(sd_bus* bus, const std::string& id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  (void)sd_bus_call_method(bus, kPolkit, kAuthority, kAuthorityIface, "CancelCheckAuthorization", &error, nullptr, "s",
                           id.c_str());
  sd_bus_error_free(&error);
}

}  // namespace

UserCheckAnswer polkit_check_user(const std::string& action, const std::atomic<bool>& cancelled,
                                  std::chrono::milliseconds limit) {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_system(&raw); r < 0)
    return {UserCheck::kNotVerified, "no system bus: " + std::string(std::strerror(-r))};
  Bus bus(raw);
  static std::atomic<uint64_t> serial{0};
  const std::string id = "quelt-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &m, kPolkit, kAuthority, kAuthorityIface, "CheckAuthorization");
  if (r >= 0) {
    r = sd_bus_message_append(m, "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u", static_cast<uint32_t>(::getpid()),
                              "start-time", "t", own_start_time(), "uid", "i", static_cast<int32_t>(::getuid()),
                              action.c_str(), 0, kAllowUserInteraction, id.c_str());
  }
  Call call;
  sd_bus_slot* slot = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (r >= 0) {
    // The bus's own limit stays past ours, so that ours decides.
    const uint64_t usec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    r = sd_bus_call_async(bus.get(), &slot, m, on_reply, &call, usec + 5'000'000);
  }
  sd_bus_message_unref(m);
  if (r < 0) return {UserCheck::kNotVerified, "couldn't ask polkit: " + std::string(std::strerror(-r))};
  while (!call.done) {
    if (cancelled.load() || std::chrono::steady_clock::now() >= deadline) {
      sd_bus_slot_unref(slot);
      withdraw(bus.get(), id);
      return {UserCheck::kDismissed, cancelled.load() ? "the answer was no longer wanted" : "no answer in time"};
    }
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) {
      sd_bus_slot_unref(slot);
      return {UserCheck::kNotVerified, "the system bus broke: " + std::string(std::strerror(-r))};
    }
    if (r > 0) continue;
    (void)sd_bus_wait(bus.get(), static_cast<uint64_t>(std::chrono::microseconds(kPoll).count()));
  }
  sd_bus_slot_unref(slot);
  return call.answer;
}

}  // namespace quelt
