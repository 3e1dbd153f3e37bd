#include "session/approvals.h"

#include <algorithm>
#include <mutex>

#include "base/clock.h"

namespace quelt::session {

struct Approvals::State {
  struct Request {
    std::string who;
    uint64_t id = 0;
    uint64_t since = 0;
    // Kept for its waiter, who reads it at its own pace; a request with one
    // no longer waits.
    std::optional<bool> answer;
  };

  mutable std::mutex mu;
  std::vector<Request> requests;  // listed and not yet withdrawn, in order of arrival

  Request* find(uint64_t id) {
    auto it = std::find_if(requests.begin(), requests.end(), [id](const Request& r) { return r.id == id; });
    return it == requests.end() ? nullptr : &*it;
  }
};

Approvals::Approvals() : state_(std::make_shared<State>()) {}

void Approvals::list(std::string who, uint64_t id) {
  std::lock_guard lock(state_->mu);
  state_->requests.push_back(State::Request{std::move(who), id, unix_time_s(), std::nullopt});
}

std::optional<bool> Approvals::withdraw(uint64_t id) {
  std::lock_guard lock(state_->mu);
  std::optional<bool> answer;
  if (const auto* r = state_->find(id)) answer = r->answer;
  std::erase_if(state_->requests, [id](const State::Request& r) { return r.id == id; });
  return answer;
}

std::optional<bool> Approvals::answer(uint64_t id) const {
  std::lock_guard lock(state_->mu);
  const auto* r = state_->find(id);
  return r ? r->answer : std::nullopt;
}

bool Approvals::decide(uint64_t id, bool allow) const {
  std::lock_guard lock(state_->mu);
  auto* r = state_->find(id);
  if (r == nullptr || r->answer) return false;
  r->answer = allow;
  return true;
}

std::vector<PendingInfo> Approvals::pending() const {
  std::lock_guard lock(state_->mu);
  std::vector<PendingInfo> out;
  for (const auto& r : state_->requests) {
    if (!r.answer) out.push_back(PendingInfo{r.who, r.id, r.since});
  }
  return out;
}

}  // namespace quelt::session
