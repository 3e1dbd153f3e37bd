// Wrong secrets per source: the viewers' sign-in counts on its own, and each
// web route that takes a secret (the owner token, the SCIM token, bearers)
// on its own, so that a web page making a browser send wrong tokens can't
// slow a viewer. A right secret always gets in: the secrets this host makes
// are 128 bits or more, and one the owner chooses passes token_rule_check,
// so no rate of guessing finds one, and a lockout would only lock the owner
// out (every local program, and behind `tailscale serve` every caller,
// shares one address). Wrong ones are throttled: counted per address, per
// block (this computer's loopback addresses as one, an IPv6 /64 as one) and
// for the whole host, and past a limit answered "too many attempts" a
// moment later. Wrong tokens also reach the log, one summary line a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// Failures counted per key in a fixed window from the first.
class SigninFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // Counts one under `key`; the count in its window now.
  uint32_t note(std::string_view key, Clock::time_point now = Clock::now());
  uint32_t count(std::string_view key, Clock::time_point now = Clock::now());
  size_t size() const;
  void clear();

 private:
  void expire_locked(Clock::time_point now);
  struct Entry {
    uint32_t count = 0;
    Clock::time_point first;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Wrong secrets a window allows before the answers are "too many attempts".
inline constexpr uint32_t kGuessesPerAddress = 10;
inline constexpr uint32_t kGuessesPerBlock = 30;
inline constexpr uint32_t kGuessesPerHost = 100;

// "::ffff:a.b.c.d" as "a.b.c.d"; other texts as they are.
std::string client_addr_key(std::string_view addr);

// The keys a wrong secret from `addr` counts under for `route` (empty: the
// viewers' sign-in), `page` the origin of another site's page that sent it
// (its guesses count apart from the owner's pages and programs), with each
// key's limit: the address, its block when it has one, the whole host.
struct GuessScope {
  std::string key;
  uint32_t limit;
};
std::vector<GuessScope> guess_scopes(std::string_view route, std::string_view addr, std::string_view page = {});

// The process-wide failure map.
SigninFailures& signin_failures();
// Counts a wrong secret; true when a scope of it is now past its limit, so
// that the answer is "too many attempts".
bool signin_failure_note(std::string_view addr, std::string_view page = {}, std::string_view route = {});
// Whether a wrong secret from there would be answered "too many attempts" now.
bool signin_failures_throttled(std::string_view addr, std::string_view page = {}, std::string_view route = {});
// Moves the process-wide clock of failures forward, so tests can let a window lapse.
void signin_failures_advance_for_testing(std::chrono::seconds by);
// Forgets every failure and the wrong tokens not yet logged, so one test's
// refusals slow no other.
void signin_failures_clear_for_testing();

// Wrong tokens in a minute from the first: once the minute is over, one line
// for all of them: "N wrong tokens from ADDR in the last minute", or with
// several addresses "N wrong tokens from M addresses in the last minute
// (most from ADDR: K)".
class WrongTokenLog {
 public:
  using Clock = SigninFailures::Clock;
  static constexpr std::chrono::seconds kWindow{60};

  void note(std::string_view addr, Clock::time_point now);
  // The line of the minute over by `now`, which is then forgotten.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the open minute is over.
  std::optional<Clock::time_point> next_due() const;
  void clear() {
    per_addr_.clear();
    first_.reset();
  }

 private:
  std::map<std::string, uint64_t, std::less<>> per_addr_;
  std::optional<Clock::time_point> first_;
};

enum class SecretCheck { kRight, kWrong, kThrottled };

// A secret presented from `addr`, `right` or not, to the viewers' sign-in
// or, with `route`, to that web route. Right gets in; wrong counts (and goes
// to the log, whose line a thread of its own writes when each minute is
// over) and is kThrottled once a scope of it is past its limit.
SecretCheck secret_check(std::string_view addr, bool right, std::string_view route = {});

// Writes the lines of the minutes over by now (the thread does so by itself).
void wrong_token_log_flush();

}  // namespace quelt
