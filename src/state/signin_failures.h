// Failed sign-ins per client address: the viewers' sign-in counts on its
// own, and each web route that takes a secret (the owner token, the SCIM
// token) on its own, so that a web page making a browser send wrong tokens
// can't lock a viewer out. Wrong tokens also reach the log, one line per
// address a minute, whichever way they came.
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

// Failed sign-ins counted per client address in a fixed window from the
// first failure; ten block the address until the window ends.
class SigninFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr uint32_t kLimit = 10;

  bool blocked(std::string_view addr, Clock::time_point now = Clock::now());
  void note(std::string_view addr, Clock::time_point now = Clock::now());
  void forget(std::string_view addr);
  size_t size() const;
  void clear();

 private:
  struct Entry {
    uint32_t count = 0;
    Clock::time_point first;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// "::ffff:a.b.c.d" as "a.b.c.d"; other texts as they are.
std::string client_addr_key(std::string_view addr);

// The process-wide failure map.
SigninFailures& signin_failures();
bool signin_failures_blocked(std::string_view addr);
void signin_failure_note(std::string_view addr);
// Moves the process-wide clock of failures forward, so tests can let a window lapse.
void signin_failures_advance_for_testing(std::chrono::seconds by);
// Forgets every failure and the wrong tokens not yet logged, so one test's
// refusals block no other.
void signin_failures_clear_for_testing();

// Wrong tokens per address in a minute from the first: "N wrong tokens from
// ADDR in the last minute" once the minute is over, however many came.
class WrongTokenLog {
 public:
  using Clock = SigninFailures::Clock;
  static constexpr std::chrono::seconds kWindow{60};

  void note(std::string_view addr, Clock::time_point now);
  // The lines of the minutes over by `now`; those minutes are forgotten.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the earliest open minute is over.
  std::optional<Clock::time_point> next_due() const;
  void clear() { minutes_.clear(); }

 private:
  struct Minute {
    uint64_t count = 0;
    Clock::time_point first;
  };
  std::map<std::string, Minute, std::less<>> minutes_;
};

enum class SecretCheck { kRight, kWrong, kBlocked };

// A secret presented from `addr`, `right` or not, to the viewers' sign-in
// or, with `route`, to that web route. A blocked address is refused whatever
// it sent, unless `lifts_block`: a right secret then ends the block (the
// owner's own navigation to the route). A wrong secret counts as a failed
// sign-in and goes to the log, whose lines a thread of its own writes when
// each minute is over.
SecretCheck secret_check(std::string_view addr, bool right, std::string_view route = {}, bool lifts_block = false);

// Whether `addr` is blocked for `route` (the viewers' sign-in without one).
bool secret_blocked(std::string_view addr, std::string_view route = {});

// Writes the lines of the minutes over by now (the thread does so by itself).
void wrong_token_log_flush();

}  // namespace quelt
