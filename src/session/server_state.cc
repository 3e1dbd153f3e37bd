#include "session/server_state.h"

#include <nlohmann/json.hpp>

#include <atomic>

#include "capture/video_state.h"

namespace quelt::session {

std::string client_addr_key(std::string_view addr) {
  constexpr std::string_view kMapped = "::ffff:";
  if (addr.size() > kMapped.size() && addr.substr(0, kMapped.size()) == kMapped &&
      addr.find('.') != std::string_view::npos) {
    return std::string(addr.substr(kMapped.size()));
  }
  return std::string(addr);
}

bool SigninFailures::blocked(std::string_view addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A first failure in the future is not expired.
  std::erase_if(entries_, [&](const auto& kv) { return now > kv.second.first && now - kv.second.first >= kWindow; });
  auto it = entries_.find(client_addr_key(addr));
  return it != entries_.end() && it->second.count >= kLimit;
}

void SigninFailures::note(std::string_view addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(client_addr_key(addr));
  if (inserted) it->second.first = now;
  ++it->second.count;
}

size_t SigninFailures::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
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

bool signin_failures_blocked(std::string_view addr) { return signin_failures().blocked(addr, signin_now()); }
void signin_failure_note(std::string_view addr) { signin_failures().note(addr, signin_now()); }
void signin_failures_advance_for_testing(std::chrono::seconds by) { g_signin_offset_s.fetch_add(by.count()); }

void MessageHistory::push(std::string from, bool mine, std::string text, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  HostMessage m{secs > 0 ? static_cast<uint64_t>(secs) : 0, std::move(from), mine, std::move(text)};
  std::lock_guard lock(mu_);
  if (entries_.size() >= kMax) entries_.pop_front();
  entries_.push_back(std::move(m));
}

std::vector<HostMessage> MessageHistory::list() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

namespace {
MessageHistory& history() {
  static MessageHistory h;
  return h;
}
}  // namespace

void messages_push(std::string from, bool mine, std::string text) {
  history().push(std::move(from), mine, std::move(text));
}

std::vector<HostMessage> messages_list() { return history().list(); }

std::string messages_list_json() {
  auto list = nlohmann::ordered_json::array();
  for (const auto& m : messages_list()) {
    nlohmann::ordered_json e;
    e["at"] = m.at;
    e["from"] = m.from;
    e["mine"] = m.mine;
    e["text"] = m.text;
    list.push_back(std::move(e));
  }
  nlohmann::ordered_json out;
  out["messages"] = std::move(list);
  return out.dump();
}

CaptureHoldSlot::CaptureHoldSlot() = default;
CaptureHoldSlot::~CaptureHoldSlot() = default;  // the hold lets capture linger when it goes

void CaptureHoldSlot::acquire(std::shared_ptr<VideoState> backend) {
  std::lock_guard lock(mu_);
  if (hold_ || !backend) return;
  hold_ = std::make_unique<CaptureHold>(std::move(backend));
}

void CaptureHoldSlot::release() {
  std::unique_ptr<CaptureHold> gone;
  std::lock_guard lock(mu_);
  gone = std::move(hold_);
}

bool CaptureHoldSlot::held() const {
  std::lock_guard lock(mu_);
  return hold_ != nullptr;
}

}  // namespace quelt::session
