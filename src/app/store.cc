#include "app/store.h"

#include <cstdlib>
#include <mutex>

#include "app/loops.h"

namespace quelt::app {
namespace {

bool same_nearby(const nearby::NearbyComputer& a, const nearby::NearbyComputer& b) {
  return a.id == b.id && a.name == b.name && a.os == b.os && a.url == b.url && a.addr.v6 == b.addr.v6 &&
         a.addr.bytes == b.addr.bytes;
}

bool same_account(const AccountComputer& a, const AccountComputer& b) {
  return a.id == b.id && a.key == b.key && a.name == b.name && a.online == b.online;
}

bool same_accounts(const AccountList& a, const AccountList& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(), same_account);
}

}  // namespace

Store::Store(std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background, StoreSources sources)
    : ui_(std::move(ui)),
      background_(std::move(background)),
      sources_(std::make_shared<const StoreSources>(std::move(sources))) {}

std::shared_ptr<Store> Store::create(std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background,
                                     StoreSources sources) {
  std::shared_ptr<Store> store(new Store(std::move(ui), std::move(background), std::move(sources)));
  // On the background: with the mDNS daemon running, its client's start is
  // a few calls over the system bus, which the window's first picture
  // would otherwise wait for.
  static std::once_flag browsing;
  std::call_once(browsing,
                 [&] { store->background_->run([sources = store->sources_] { sources->start_browsing(); }); });
  if (store->sources_->account_present()) store->account_.emplace();
  store_loops_start(store);
  return store;
}

Store::ObserverId Store::observe(std::function<void()> observer) {
  const ObserverId id = next_observer_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void Store::unobserve(ObserverId id) { observers_.erase(id); }

void Store::notify() {
  // An observer may unsubscribe while it runs.
  auto observers = observers_;
  for (auto& [id, observer] : observers) observer();
}

void Store::apply_host_state(HostSnapshot snapshot) {
  if (has_snapshot_ && snapshots_equal(snapshot_, snapshot)) return;
  snapshot_ = std::move(snapshot);
  has_snapshot_ = true;
  notify();
}

void Store::apply_nearby(std::vector<nearby::NearbyComputer> nearby, std::optional<std::string> refusal) {
  if (std::equal(nearby_.begin(), nearby_.end(), nearby.begin(), nearby.end(), same_nearby) &&
      refusal == nearby_refusal_) {
    return;
  }
  nearby_ = std::move(nearby);
  nearby_refusal_ = std::move(refusal);
  notify();
}

void Store::apply_tailnet(TailnetList list, bool compare) {
  if (compare && list.state == tailnet_ && list.peers == tailnet_peers_ && list.wake == tailnet_wake_) return;
  tailnet_ = std::move(list.state);
  tailnet_peers_ = std::move(list.peers);
  tailnet_wake_ = std::move(list.wake);
  notify();
}

void Store::apply_own_key(std::optional<std::string> key) {
  if (key == own_key_) return;
  own_key_ = std::move(key);
  notify();
}

void Store::apply_saved_computers(SavedComputers saved) {
  if (saved == saved_) return;
  saved_ = std::move(saved);
  notify();
}

void Store::apply_account(Result<AccountList> answer) {
  // A failed request keeps the list on screen.
  if (!answer) return;
  if (same_accounts(*answer, account_)) return;
  account_ = std::move(*answer);
  notify();
}

uint64_t Store::sign_in_start() {
  sign_in_attempt_ = sign_in_attempt_ ? *sign_in_attempt_ + 1 : 1;
  notify();
  return *sign_in_attempt_;
}

void Store::sign_out_step() {
  account_.reset();
  sign_in_attempt_.reset();
  notify();
}

bool Store::sign_in_finish_step(uint64_t attempt, const std::optional<std::vector<AccountComputer>>& computers) {
  if (sign_in_attempt_ != attempt) return false;
  sign_in_attempt_.reset();
  if (computers) account_ = *computers;
  notify();
  return true;
}

void Store::set_host_switching(HostSwitch doing) {
  if (host_switch_ == doing) return;
  host_switch_ = doing;
  notify();
}

void Store::set_installing_update(bool on) {
  installing_update_ = on;
  notify();
}

Result<void> Store::check_updates() {
  if (checking_updates_) return {};
  if (auto refusal = sources_->update_refusal()) return make_error(*refusal);
  checking_updates_ = true;
  notify();
  work_then(
      ui_, *background_, weak_from_this(), [sources = sources_] { return sources->update_check(); },
      [](Store& store, std::optional<std::string> found) {
        store.update_check_failed_ = !found;
        if (found) store.update_version_ = std::move(found);
        store.checking_updates_ = false;
        store.notify();
      });
  return {};
}

}  // namespace quelt::app
