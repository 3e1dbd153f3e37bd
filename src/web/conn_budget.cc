#include "web/conn_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/ip.h"

namespace quelt::web {

ConnBudgetLimits conn_budget_limits(size_t descriptor_limit) {
  ConnBudgetLimits l;
  l.total = std::max<size_t>(64, descriptor_limit / 2);
  l.per_listener = l.total / 2;
  l.per_source = std::max<size_t>(8, l.total / 8);
  l.kept_for_local = std::max<size_t>(8, l.total / 8);
  return l;
}

std::string conn_budget_source(std::string_view address) {
  auto ip = ip_parse(address);
  if (!ip) return std::string(address);
  const IpAddress plain = ip_unmapped(*ip);
  if (!plain.v6) return ip_text(plain);
  IpAddress prefix = plain;
  std::fill(prefix.bytes.begin() + 8, prefix.bytes.end(), 0);
  return ip_text(prefix) + "/64";
}

struct ConnBudget::State {
  ConnBudgetLimits limits;
  std::mutex mu;
  size_t open = 0;
  std::map<int, size_t> listeners;
  std::map<std::string, size_t> sources;

  void release(int listener, const std::string& source) {
    std::lock_guard lock(mu);
    --open;
    if (auto it = listeners.find(listener); it != listeners.end() && --it->second == 0) listeners.erase(it);
    if (auto it = sources.find(source); it != sources.end() && --it->second == 0) sources.erase(it);
  }
};

namespace {

class Slot : public ConnBudgetSlot {
 public:
  Slot(std::shared_ptr<ConnBudget::State> state, int listener, std::string source)
      : state_(std::move(state)), listener_(listener), source_(std::move(source)) {}
  ~Slot() override { state_->release(listener_, source_); }

 private:
  std::shared_ptr<ConnBudget::State> state_;
  int listener_;
  std::string source_;
};

}  // namespace

ConnBudget::ConnBudget(ConnBudgetLimits limits) : state_(std::make_shared<State>()) { state_->limits = limits; }
ConnBudget::~ConnBudget() = default;

std::unique_ptr<ConnBudgetSlot> ConnBudget::take(int listener, std::string_view address) {
  const auto ip = ip_parse(address);
  const bool local = ip && ip_is_loopback(ip_unmapped(*ip));
  std::string source = conn_budget_source(address);
  State& s = *state_;
  std::lock_guard lock(s.mu);
  const ConnBudgetLimits& l = s.limits;
  // This computer's own programs share one address with whoever else runs
  // here: they have the kept room and no share of their own.
  const size_t room = local ? l.total : l.total - std::min(l.total, l.kept_for_local);
  if (s.open >= room) return nullptr;
  if (s.listeners[listener] >= l.per_listener) return nullptr;
  if (!local && s.sources[source] >= l.per_source) return nullptr;
  ++s.open;
  ++s.listeners[listener];
  ++s.sources[source];
  return std::make_unique<Slot>(state_, listener, std::move(source));
}

bool ConnBudget::pressed() const {
  std::lock_guard lock(state_->mu);
  return state_->open * 2 > state_->limits.total;
}

size_t ConnBudget::open() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

ConnBudget& conn_budget() {
  static ConnBudget* budget = [] {
    rlimit limit{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return new ConnBudget(conn_budget_limits(static_cast<size_t>(std::min<rlim_t>(soft, 1u << 20))));
  }();
  return *budget;
}

}  // namespace quelt::web
