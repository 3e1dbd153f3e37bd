#include "app/loops.h"

#include <vector>

#include "app/store.h"

namespace quelt::app {
namespace {

using Weak = std::weak_ptr<Store>;

// `work` on the background, then `apply` on the UI executor while the Store
// lives; neither holds the Store meanwhile.
template <class Work, class Apply>
void background_then(Store& store, Work work, Apply apply) {
  work_then(store.ui(), *store.background(), store.weak_from_this(), std::move(work), std::move(apply));
}

void again(Store& store, std::chrono::milliseconds period, void (*cycle)(Weak)) {
  store.ui()->post_after(period, [weak = store.weak_from_this(), cycle] { cycle(weak); });
}

struct HostState {
  HostSnapshot snapshot;
  std::vector<nearby::NearbyComputer> nearby;
  std::optional<std::string> nearby_refusal;
};

void host_state_cycle(Weak weak) {
  auto store = weak.lock();
  if (!store) return;
  // The nearby list on the background too: its first read names this
  // computer by its key, read from disk (made, the first time) through the
  // crypto library, and on the UI thread that landed in the first picture.
  background_then(
      *store,
      [sources = store->sources()] {
        return HostState{sources->snapshot(), sources->nearby(),
                         sources->nearby_refusal ? sources->nearby_refusal() : std::nullopt};
      },
      [](Store& s, const HostState& state) {
        s.apply_host_state(state.snapshot);
        s.apply_nearby(state.nearby, state.nearby_refusal);
        again(s, kHostStatePeriod, host_state_cycle);
      });
}

void tailnet_cycle(Weak weak) {
  auto store = weak.lock();
  if (!store) return;
  background_then(
      *store, [sources = store->sources()] { return sources->tailnet(); },
      [](Store& s, const TailnetList& list) {
        s.apply_tailnet(list, true);
        again(s, kTailnetPeriod, tailnet_cycle);
      });
}

std::vector<std::string> nearby_ids(const Store& store) {
  std::vector<std::string> ids;
  for (const auto& n : store.nearby()) ids.push_back(n.id);
  return ids;
}

void saved_computers_cycle(Weak weak) {
  auto store = weak.lock();
  if (!store) return;
  background_then(
      *store, [sources = store->sources(), ids = nearby_ids(*store)] { return sources->saved_computers(ids); },
      [](Store& s, const SavedComputers& saved) {
        s.apply_saved_computers(saved);
        again(s, kSavedComputersPeriod, saved_computers_cycle);
      });
}

void account_cycle(Weak weak) {
  auto store = weak.lock();
  if (!store) return;
  // Without an account there is nobody to ask until a sign-in stores a list.
  if (!store->account_computers()) {
    again(*store, kAccountPeriod, account_cycle);
    return;
  }
  background_then(
      *store, [sources = store->sources()] { return sources->account_computers(); },
      [](Store& s, const Result<AccountList>& answer) {
        s.apply_account(answer);
        again(s, kAccountPeriod, account_cycle);
      });
}

void updates_cycle(Weak weak) {
  auto store = weak.lock();
  if (!store) return;
  (void)store->check_updates();  // a refusal shows nothing here
  again(*store, kUpdatesPeriod, updates_cycle);
}

}  // namespace

void store_loops_start(const std::shared_ptr<Store>& store) {
  Weak weak = store;
  // Reading the key wakes the crypto library, a few milliseconds the first
  // picture need not wait for: the key only marks this computer in the
  // account's list, which arrives later still.
  background_then(
      *store, [sources = store->sources()] { return sources->own_key(); },
      [](Store& s, const std::optional<std::string>& key) { s.apply_own_key(key); });
  for (auto cycle : {host_state_cycle, tailnet_cycle, saved_computers_cycle, account_cycle, updates_cycle}) {
    store->ui()->post([weak, cycle] { cycle(weak); });
  }
}

void store_host_state_refresh(Store& store) {
  background_then(
      store, [sources = store.sources()] { return sources->snapshot(); },
      [](Store& s, const HostSnapshot& snapshot) { s.apply_host_state(snapshot); });
}

void store_tailnet_refresh(Store& store) {
  background_then(
      store, [sources = store.sources()] { return sources->tailnet(); },
      [](Store& s, const TailnetList& list) { s.apply_tailnet(list, false); });
}

void store_saved_computers_refresh(Store& store) {
  background_then(
      store, [sources = store.sources(), ids = nearby_ids(store)] { return sources->saved_computers(ids); },
      [](Store& s, const SavedComputers& saved) { s.apply_saved_computers(saved); });
}

}  // namespace quelt::app
