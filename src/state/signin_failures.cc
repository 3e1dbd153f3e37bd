#include "state/signin_failures.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/ip.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"

namespace quelt {

std::string client_addr_key(std::string_view addr) {
  constexpr std::string_view kMapped = "::ffff:";
  if (addr.size() > kMapped.size() && addr.substr(0, kMapped.size()) == kMapped &&
      addr.find('.') != std::string_view::npos) {
    return std::string(addr.substr(kMapped.size()));
  }
  return std::string(addr);
}

void SigninFailures::expire_locked(Clock::time_point now) {
  // A first failure in the future is not expired.
  std::erase_if(entries_, [&](const auto& kv) { return now > kv.second.first && now - kv.second.first >= kWindow; });
}

uint32_t SigninFailures::note(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  expire_locked(now);
  auto [it, inserted] = entries_.try_emplace(std::string(key));
  if (inserted) it->second.first = now;
  return ++it->second.count;
}

uint32_t SigninFailures::count(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  expire_locked(now);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.count;
}

size_t SigninFailures::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void SigninFailures::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::vector<GuessScope> guess_scopes(std::string_view route, std::string_view addr, std::string_view page) {
  const std::string where = route.empty() ? std::string("viewers") : std::string(route);
  const std::string from = page.empty() ? std::string() : " " + std::string(page);
  const std::string key = client_addr_key(addr);
  std::vector<GuessScope> out = {{where + " " + key + from, kGuessesPerAddress}};
  if (auto ip = ip_parse(key)) {
    const IpAddress a = ip_unmapped(*ip);
    std::optional<std::string> block;
    if (ip_is_loopback(a)) {
      block = "this computer";
    } else if (a.v6) {
      IpAddress prefix = a;
      std::fill(prefix.bytes.begin() + 8, prefix.bytes.end(), uint8_t{0});
      block = ip_text(prefix) + "/64";
    }
    if (block) out.push_back({where + " block " + *block + from, kGuessesPerBlock});
  }
  out.push_back({where + " host", kGuessesPerHost});
  return out;
}

SigninFailures& signin_failures() {
  static SigninFailures failures;
  return failures;
}

namespace {
std::atomic<int64_t> g_signin_offset_s{0};
SigninFailures::Clock::time_point signin_now() {
  return SigninFailures::Clock::now() + std::chrono::seconds(g_signin_offset_s.load());
}
}  // namespace

bool signin_failure_note(std::string_view addr, std::string_view page, std::string_view route) {
  bool over = false;
  const auto now = signin_now();
  for (const auto& scope : guess_scopes(route, addr, page))
    over = signin_failures().note(scope.key, now) > scope.limit || over;
  return over;
}

bool signin_failures_throttled(std::string_view addr, std::string_view page, std::string_view route) {
  const auto now = signin_now();
  for (const auto& scope : guess_scopes(route, addr, page)) {
    if (signin_failures().count(scope.key, now) >= scope.limit) return true;
  }
  return false;
}
void signin_failures_advance_for_testing(std::chrono::seconds by) { g_signin_offset_s.fetch_add(by.count()); }

void WrongTokenLog::note(std::string_view addr, Clock::time_point now) {
  if (!first_) first_ = now;
  ++per_addr_[client_addr_key(addr)];
}

std::vector<std::string> WrongTokenLog::take_due(Clock::time_point now) {
  if (!first_ || now < *first_ + kWindow) return {};
  uint64_t total = 0;
  const std::pair<const std::string, uint64_t>* most = nullptr;
  for (const auto& entry : per_addr_) {
    total += entry.second;
    if (most == nullptr || entry.second > most->second) most = &entry;
  }
  std::string line = std::to_string(total) + " wrong tokens from ";
  if (per_addr_.size() == 1) {
    line += most->first + " in the last minute";
  } else {
    line += std::to_string(per_addr_.size()) + " addresses in the last minute (most from " + most->first + ": " +
            std::to_string(most->second) + ")";
  }
  clear();
  return {line};
}

std::optional<WrongTokenLog::Clock::time_point> WrongTokenLog::next_due() const {
  if (!first_) return std::nullopt;
  return *first_ + kWindow;
}

namespace {

// Never destroyed: its thread may still run while statics are torn down.
struct LogWriter {
  std::mutex mu;
  std::condition_variable wake;
  WrongTokenLog log;
  bool started = false;
};

LogWriter& log_writer() {
  static auto* writer = new LogWriter();
  return *writer;
}

void write_due(std::unique_lock<std::mutex>& lock, LogWriter& w) {
  std::vector<std::string> lines = w.log.take_due(signin_now());
  lock.unlock();
  for (const auto& line : lines) spdlog::warn("{}", line);
  lock.lock();
}

void log_writer_run(const ThreadStop& stop) {
  LogWriter& w = log_writer();
  std::unique_lock lock(w.mu);
  while (!stop.stopped()) {
    auto due = w.log.next_due();
    if (!due) {
      w.wake.wait(lock);
    } else if (auto now = signin_now(); *due > now) {
      w.wake.wait_for(lock, *due - now);
    } else {
      write_due(lock, w);
    }
  }
}

}  // namespace

SecretCheck secret_check(std::string_view addr, bool right, std::string_view route) {
  if (right) return SecretCheck::kRight;
  const bool over = signin_failure_note(addr, {}, route);
  LogWriter& w = log_writer();
  {
    std::lock_guard lock(w.mu);
    w.log.note(addr, signin_now());
    if (!w.started) {
      w.started = true;
      // Started once; it writes the failures' log until the host stops.
      host_threads().start("quelt-wrongtok", log_writer_run, [&w] {
        std::lock_guard held(w.mu);
        w.wake.notify_all();
      });
    }
  }
  w.wake.notify_one();
  return over ? SecretCheck::kThrottled : SecretCheck::kWrong;
}

void signin_failures_clear_for_testing() {
  signin_failures().clear();
  LogWriter& w = log_writer();
  std::lock_guard lock(w.mu);
  w.log.clear();
}

void wrong_token_log_flush() {
  LogWriter& w = log_writer();
  std::unique_lock lock(w.mu);
  write_due(lock, w);
}

}  // namespace quelt
