#include "session/approvals.h"

#include <algorithm>
#include <mutex>

#include "base/clock.h"

namespace quelt::session {

namespace {

struct Request {
  std::string who;
  uint64_t id = 0;
  uint64_t since = 0;
};

}  // namespace

struct Approvals::State {
  mutable std::mutex mu;
  std::vector<Request> waiting;
  // Every request not yet withdrawn, answered or not: an answer is kept for
  // its waiter, who reads it at its own pace.
  std::vector<std::pair<uint64_t, std::optional<bool>>> answers;

  std::optional<bool>* find(uint64_t id) {
    auto it = std::find_if(answers.begin(), answers.end(), [id](const auto& a) { return a.first == id; });
    return it == answers.end() ? nullptr : &it->second;
  }
};

Approvals::Approvals() : state_(std::make_shared<State>()) {}

void Approvals::list(std::string who, uint64_t id) {
  std::lock_guard lock(state_->mu);
  state_->waiting.push_back(Request{std::move(who), id, unix_time_s()});
  state_->answers.emplace_back(id, std::nullopt);
}

std::optional<bool> Approvals::withdraw(uint64_t id) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->waiting, [id](const Request& r) { return r.id == id; });
  std::optional<bool> value;
  if (auto* a = state_->find(id)) value = *a;
  std::erase_if(state_->answers, [id](const auto& a) { return a.first == id; });
  return value;
}

std::optional<bool> Approvals::answer(uint64_t id) const {
  std::lock_guard lock(state_->mu);
  const auto* a = state_->find(id);
  return a ? *a : std::nullopt;
}

bool Approvals::decide(uint64_t id, bool allow) const {
  std::lock_guard lock(state_->mu);
  auto it = std::find_if(state_->waiting.begin(), state_->waiting.end(), [id](const Request& r) { return r.id == id; });
  if (it == state_->waiting.end()) return false;
  state_->waiting.erase(it);
  auto* a = state_->find(id);
  if (a == nullptr) return false;
  *a = allow;
  return true;
}

std::vector<PendingInfo> Approvals::pending() const {
  std::lock_guard lock(state_->mu);
  std::vector<PendingInfo> out;
  out.reserve(state_->waiting.size());
  for (const auto& r : state_->waiting) out.push_back(PendingInfo{r.who, r.id, r.since});
  return out;
}

}  // namespace quelt::session
