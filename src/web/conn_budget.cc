#include "web/conn_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
  struct Entry {
    int listener = 0;
    std::string source;
    bool local = false;
    bool idle = true;
    std::chrono::steady_clock::time_point idle_since;
    std::function<void()> end;
  };

  ConnBudgetLimits limits;
  mutable std::mutex mu;
  size_t open = 0;
  size_t others = 0;  // of `open`, from elsewhere than this computer
  size_t given_up = 0;
  uint64_t next_id = 0;
  std::map<uint64_t, Entry> entries;
  std::map<int, size_t> listeners;
  std::map<std::string, size_t> sources;

  // Under `mu`. The entry's end, if it had one.
  std::function<void()> remove(uint64_t id) {
    auto e = entries.find(id);
    if (e == entries.end()) return {};
    --open;
    if (!e->second.local) --others;
    if (auto it = listeners.find(e->second.listener); it != listeners.end() && --it->second == 0) listeners.erase(it);
    if (auto it = sources.find(e->second.source); it != sources.end() && --it->second == 0) sources.erase(it);
    auto end = std::move(e->second.end);
    entries.erase(e);
    return end;
  }

  size_t count(const std::map<std::string, size_t>& m, const std::string& key) const {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
  }

  // Under `mu`: the idle connection whose place a new one takes, counting
  // against every limit the new one meets; of the fullest source, the one
  // idle longest.
  std::optional<uint64_t> place_to_give(int listener, const std::string& source, bool local, bool listener_full,
                                        bool source_full) const {
    std::optional<uint64_t> best;
    size_t best_count = 0;
    std::chrono::steady_clock::time_point best_since;
    for (const auto& [id, e] : entries) {
      if (!e.idle || (e.local && !local)) continue;
      if ((listener_full && e.listener != listener) || (source_full && e.source != source)) continue;
      const size_t n = count(sources, e.source);
      if (!best || n > best_count || (n == best_count && e.idle_since < best_since)) {
        best = id;
        best_count = n;
        best_since = e.idle_since;
      }
    }
    return best;
  }
};

namespace {

class Slot : public ConnBudgetSlot {
 public:
  Slot(std::shared_ptr<ConnBudget::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  ~Slot() override {
    std::lock_guard lock(state_->mu);
    state_->remove(id_);
  }

  void idle(bool idle) override {
    std::lock_guard lock(state_->mu);
    auto e = state_->entries.find(id_);
    if (e == state_->entries.end() || e->second.idle == idle) return;
    e->second.idle = idle;
    if (idle) e->second.idle_since = std::chrono::steady_clock::now();
  }

  void when_given_up(std::function<void()> end) override {
    {
      std::lock_guard lock(state_->mu);
      auto e = state_->entries.find(id_);
      if (e != state_->entries.end()) {
        e->second.end = std::move(end);
        return;
      }
    }
    end();  // its place already went to another
  }

 private:
  std::shared_ptr<ConnBudget::State> state_;
  uint64_t id_;
};

}  // namespace

ConnBudget::ConnBudget(ConnBudgetLimits limits) : state_(std::make_shared<State>()) { state_->limits = limits; }
ConnBudget::~ConnBudget() = default;

std::unique_ptr<ConnBudgetSlot> ConnBudget::take(int listener, std::string_view address) {
  const auto ip = ip_parse(address);
  const bool local = ip && ip_is_loopback(ip_unmapped(*ip));
  std::string source = conn_budget_source(address);
  State& s = *state_;
  std::function<void()> end_given_up;
  uint64_t id = 0;
  {
    std::lock_guard lock(s.mu);
    const ConnBudgetLimits& l = s.limits;
    // This computer's own programs share one address with whoever else runs
    // here: they have the kept room and no share of their own.
    const bool total_full = s.open >= l.total;
    const bool others_full = !local && s.others >= l.total - std::min(l.total, l.kept_for_local);
    const bool listener_full = s.listeners[listener] >= l.per_listener;
    const bool source_full = !local && s.count(s.sources, source) >= l.per_source;
    if (total_full || others_full || listener_full || source_full) {
      auto place = s.place_to_give(listener, source, local, listener_full, source_full);
      if (!place) return nullptr;
      end_given_up = s.remove(*place);
      ++s.given_up;
    }
    id = s.next_id++;
    State::Entry& e = s.entries[id];
    e.listener = listener;
    e.source = source;
    e.local = local;
    e.idle_since = std::chrono::steady_clock::now();
    ++s.open;
    if (!local) ++s.others;
    ++s.listeners[listener];
    ++s.sources[source];
  }
  if (end_given_up) end_given_up();
  return std::make_unique<Slot>(state_, id);
}

bool ConnBudget::pressed() const {
  std::lock_guard lock(state_->mu);
  return state_->open * 2 > state_->limits.total;
}

size_t ConnBudget::open() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

size_t ConnBudget::given_up() const {
  std::lock_guard lock(state_->mu);
  return state_->given_up;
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
