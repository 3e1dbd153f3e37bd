// The app's mirror of the running host and what lies around it. Touched only
// on the UI executor; every write that changes something ends by calling the
// observers, and one that changes nothing calls nobody, so an unchanged host
// never redraws the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/executor.h"
#include "app/jobs.h"
#include "app/snapshot.h"
#include "app/store_sources.h"

namespace quelt::app {

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Starts nearby browsing (once per process, on the background) and the
  // five loops; reads the account file, and the host key on the background
  // (the "anywhere" link's sign-in makes the key, not these reads).
  static std::shared_ptr<Store> create(std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background,
                                       StoreSources sources);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Observers run on the UI executor after every change.
  using ObserverId = size_t;
  ObserverId observe(std::function<void()> observer);
  void unobserve(ObserverId id);

  // Apply steps; each notifies only when it changed something.
  void apply_host_state(HostSnapshot snapshot);
  void apply_nearby(std::vector<nearby::NearbyComputer> nearby, std::optional<std::string> refusal = std::nullopt);
  void apply_tailnet(TailnetList list, bool compare);
  void apply_saved_computers(SavedComputers saved);
  void apply_own_key(std::optional<std::string> key);
  void apply_account(Result<AccountList> answer);
  // The sign-in attempt's new number.
  uint64_t sign_in_start();
  // Forgets the account's computers and any sign-in under way.
  void sign_out_step();
  void set_installing_update(bool on);

  // Starts an update check unless one runs; the refusal's text when updating
  // is refused here.
  Result<void> check_updates();

  const HostSnapshot& snapshot() const { return snapshot_; }
  bool has_snapshot() const { return has_snapshot_; }
  const std::vector<nearby::NearbyComputer>& nearby() const { return nearby_; }
  // Why this computer can't look for the others on its network.
  const std::optional<std::string>& nearby_refusal() const { return nearby_refusal_; }
  const TailnetState& tailnet() const { return tailnet_; }
  const std::vector<tailscale::TailnetPeer>& tailnet_peers() const { return tailnet_peers_; }
  const std::vector<bool>& tailnet_wake() const { return tailnet_wake_; }
  const SavedComputers& saved_computers() const { return saved_; }
  const AccountList& account_computers() const { return account_; }
  const std::optional<std::string>& own_key() const { return own_key_; }
  const std::optional<std::string>& update_version() const { return update_version_; }
  bool checking_for_updates() const { return checking_updates_; }
  // The last check finished without the update service's answer; a version
  // known from before it may be out of date.
  bool update_check_failed() const { return update_check_failed_; }
  bool installing_update() const { return installing_update_; }
  // What a job running does to the host: off, or on or over.
  HostSwitch host_switching() const { return host_switch_; }
  void set_host_switching(HostSwitch doing);
  std::optional<uint64_t> sign_in_attempt() const { return sign_in_attempt_; }
  // Clears the attempt when it is still `attempt`; whether it was.
  bool sign_in_finish_step(uint64_t attempt, const std::optional<std::vector<AccountComputer>>& computers);

  const std::shared_ptr<UiExecutor>& ui() const { return ui_; }
  const std::shared_ptr<Background>& background() const { return background_; }
  const std::shared_ptr<const StoreSources>& sources() const { return sources_; }

 private:
  Store(std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background, StoreSources sources);
  void notify();

  std::shared_ptr<UiExecutor> ui_;
  std::shared_ptr<Background> background_;
  std::shared_ptr<const StoreSources> sources_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId next_observer_ = 1;

  HostSnapshot snapshot_;
  bool has_snapshot_ = false;
  std::vector<nearby::NearbyComputer> nearby_;
  std::optional<std::string> nearby_refusal_;
  TailnetState tailnet_;
  std::vector<tailscale::TailnetPeer> tailnet_peers_;
  std::vector<bool> tailnet_wake_;
  SavedComputers saved_;
  AccountList account_;
  std::optional<std::string> own_key_;
  std::optional<std::string> update_version_;
  bool checking_updates_ = false;
  bool update_check_failed_ = false;
  bool installing_update_ = false;
  HostSwitch host_switch_ = HostSwitch::none;
  std::optional<uint64_t> sign_in_attempt_;
};

// The steps by the names the pages and jobs call them.
inline void store_apply_host_state(Store& store, HostSnapshot snapshot) { store.apply_host_state(std::move(snapshot)); }
inline void store_apply_computers(Store& store, SavedComputers saved) { store.apply_saved_computers(std::move(saved)); }
inline Result<void> store_check_updates(Store& store) { return store.check_updates(); }

}  // namespace quelt::app
