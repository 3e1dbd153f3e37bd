// The service `--quelt-service` (the system unit, root): keeps one helper
// alive, pointed at the greeter that logind says has the seat, restarting a
// child that keeps dying after 2, 4, 8, 16 and then 30 s.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace quelt {

// A run that ended after `ran`: one of 30 s or more clears the streak and
// the next start may follow at once; a shorter one grows the streak
// (saturating) and waits 2^min(streak, 6) units, at most 30.
uint32_t secure_backoff_units(uint32_t& streak, std::chrono::steady_clock::duration ran,
                              std::chrono::steady_clock::duration unit = std::chrono::seconds(1));

// One child of the service: started when it should run and its back-off has
// passed, ended (SIGTERM, then SIGKILL after 2 s) when it shouldn't.
class ServiceChild {
 public:
  using Clock = std::chrono::steady_clock;
  // `unit` is one second of the back-off; tests shorten it.
  explicit ServiceChild(Clock::duration unit = std::chrono::seconds(1)) : unit_(unit) {}
  ~ServiceChild() { stop(); }
  ServiceChild(const ServiceChild&) = delete;
  ServiceChild& operator=(const ServiceChild&) = delete;

  // One pass: reaps an ended run, then starts `command` or stops the run.
  // A start that fails is tried again at the next pass without back-off.
  void pass(bool should_run, const ProcessCommand& command);
  void stop();
  bool running() const { return child_.has_value(); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  uint32_t streak() const { return streak_; }

 private:
  Clock::duration unit_;
  std::optional<ChildProcess> child_;
  Clock::time_point started_{};
  Clock::time_point next_start_{};
  uint32_t streak_ = 0;
};

// The greeter that has the seat: logind's active session of class "greeter"
// or "lock-screen", its X display and the authority file of its X server.
struct GreeterSeat {
  std::string session;
  std::string display;
  std::filesystem::path auth;
  bool operator==(const GreeterSeat&) const = default;
};
std::optional<GreeterSeat> greeter_on_seat(const std::string& seat, const std::filesystem::path& proc = "/proc");

// The `-auth` file on the command line of the X server of `display` (":1"),
// found among the processes under `proc`.
std::optional<std::filesystem::path> x_server_auth(const std::filesystem::path& proc, const std::string& display);

// The helper's command: this program, `--quelt-secure-helper` and the
// Ctrl+Alt+Del descriptor, with the greeter's display and cookie.
ProcessCommand secure_helper_command(const std::filesystem::path& program, int sas_fd,
                                     const std::optional<GreeterSeat>& greeter);

// The sign-in host runs while the greeter has the seat, nobody has a user
// session on it, and the sign-in folder holds a token.
inline constexpr const char* kSigninUser = "quelt-signin";
// QUELT_SIGNIN_DIR or /var/lib/quelt/signin.
std::filesystem::path signin_config_dir();
bool signin_host_wanted(const std::optional<GreeterSeat>& greeter, const std::vector<uint32_t>& seat_users,
                        const std::filesystem::path& signin_dir);

// The greeter's cookie copied to `to` for `uid` alone (0600, replaced
// whole; a link there is refused), so the sign-in host never needs root.
Result<void> signin_cookie_copy(const std::filesystem::path& from, const std::filesystem::path& to, uid_t uid,
                                gid_t gid);

// The sign-in host as `uid`:`gid` (never root): this program with
// `--quelt-signin-host`, its configuration in the sign-in folder, no menu bar
// icon, on the greeter's display with the cookie copy.
ProcessCommand signin_host_command(const std::filesystem::path& program, uid_t uid, gid_t gid,
                                   const GreeterSeat& greeter, const std::filesystem::path& cookie,
                                   const std::filesystem::path& signin_dir);

// The `--quelt-service` mode: runs until SIGTERM or SIGINT, then ends its
// children within 2 s.
Result<void> secure_service_main(const std::filesystem::path& program);

}  // namespace quelt
