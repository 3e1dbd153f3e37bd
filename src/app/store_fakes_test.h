// A Store on the fake executors with sources that count their calls and
// answer what the test sets.
#pragma once

#include <gtest/gtest.h>

#include "app/fake_executor.h"
#include "app/jobs.h"
#include "app/store.h"

namespace quelt::app::store_fakes {

struct FakeWorld {
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();

  HostSnapshot snapshot;
  std::vector<Clock::time_point> snapshot_times;
  std::vector<nearby::NearbyComputer> nearby;
  int nearby_reads = 0, nearby_reads_off_background = 0;
  int browsing_starts = 0, browsing_starts_off_background = 0;
  TailnetList tailnet;
  int tailnet_calls = 0;
  std::vector<std::vector<std::string>> saved_asked;
  bool account_file = false;
  Result<AccountList> account = AccountList();
  int account_calls = 0;
  std::optional<std::string> refusal = std::string("refused here");
  std::optional<std::string> latest;
  int update_calls = 0;
  Result<AppLogin> login = AppLogin{"https://accounts.example/l/1", 0, "secret", "https://accounts.example"};
  int logins = 0;
  // Answers to the polls in turn; the last one repeats.
  std::vector<Result<bool>> polls{Result<bool>(true)};
  int poll_calls = 0;
  std::vector<std::string> opened;
  int sign_outs = 0;
  std::optional<std::string> own_key;
  int own_key_reads = 0;

  StoreSources sources() {
    StoreSources s;
    s.snapshot = [this] {
      snapshot_times.push_back(ui->now());
      return snapshot;
    };
    s.start_browsing = [this] {
      ++browsing_starts;
      if (!background->running()) ++browsing_starts_off_background;
    };
    s.nearby = [this] {
      ++nearby_reads;
      if (!background->running()) ++nearby_reads_off_background;
      return nearby;
    };
    s.tailnet = [this] {
      ++tailnet_calls;
      return tailnet;
    };
    s.saved_computers = [this](const std::vector<std::string>& ids) {
      saved_asked.push_back(ids);
      return SavedComputers{};
    };
    s.account_present = [this] { return account_file; };
    s.account_computers = [this] {
      ++account_calls;
      return account;
    };
    s.own_key = [this] {
      ++own_key_reads;
      return own_key;
    };
    s.update_refusal = [this] { return refusal; };
    s.update_check = [this] {
      ++update_calls;
      return latest;
    };
    s.login_start = [this] {
      ++logins;
      return login;
    };
    s.sign_in_finish = [this](const AppLogin&) {
      const size_t i = std::min<size_t>(static_cast<size_t>(poll_calls), polls.size() - 1);
      ++poll_calls;
      return polls[i];
    };
    s.sign_out = [this] { ++sign_outs; };
    s.shell_open = [this](const std::string& target) -> Result<void> {
      opened.push_back(target);
      return {};
    };
    return s;
  }

  std::shared_ptr<Store> make() { return Store::create(ui, background, sources()); }

  // Runs queued work and UI tasks until both are idle.
  void drain() {
    while (background->run_oldest() || ui->run_ready() > 0) {
    }
  }
  void advance(std::chrono::milliseconds by) {
    ui->advance(by);
    drain();
  }
};

// The app as the sign-in sees it: one open window, the notices recorded.
class RecordingHooks final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId window) const override { return window == open; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override { ++refreshes; }
  void host_switching(HostSwitch doing) override {
    if (switching) switching(doing);
  }
  WindowId open = 1;
  std::function<void(HostSwitch)> switching;  // the app hands it to the store
  std::vector<Notice> notices;
  int refreshes = 0;
};

inline size_t count_notices(Store& store, size_t& count) {
  return store.observe([&count] { ++count; });
}

}  // namespace quelt::app::store_fakes
