#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/blocking_pool.h"
#include "platform/wol.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr auto kMacCacheAge = std::chrono::seconds(300);

}  // namespace

std::vector<std::string> local_macs_read(const fs::path& sys_net) {
  std::vector<fs::path> adapters;
  std::error_code ec;
  for (fs::directory_iterator it(sys_net, ec), end; !ec && it != end; it.increment(ec)) {
    // Only adapters backed by hardware have a device; virtual ones have none.
    if (fs::exists(it->path() / "device", ec)) adapters.push_back(it->path());
  }
  std::sort(adapters.begin(), adapters.end());
  std::vector<std::string> macs;
  for (const auto& adapter : adapters) {
    std::ifstream in(adapter / "address");
    std::string text;
    if (!(in >> text)) continue;
    auto mac = mac_parse(text);
    if (!mac) continue;
    const std::string written = mac_to_text(*mac);
    if (std::find(macs.begin(), macs.end(), written) == macs.end()) macs.push_back(written);
  }
  return macs;
}

// Shared with a refresh thread, which may outlive a cache that is dropped.
struct MacCache::State {
  Reader read;
  Clock now;
  std::mutex mu;
  std::condition_variable settled;
  std::optional<std::vector<std::string>> list;
  std::chrono::steady_clock::time_point read_at{};
  bool refreshing = false;

  void store(std::vector<std::string> fresh) {
    std::lock_guard lock(mu);
    list = std::move(fresh);
    read_at = now();
    refreshing = false;
    settled.notify_all();
  }
};

MacCache::MacCache(Reader read, Clock now) : state_(std::make_shared<State>()) {
  state_->read = std::move(read);
  state_->now = std::move(now);
}

MacCache::~MacCache() = default;

std::vector<std::string> MacCache::get() {
  std::unique_lock lock(state_->mu);
  if (!state_->list) {
    if (!state_->refreshing) {
      state_->refreshing = true;
      lock.unlock();
      state_->store(state_->read());
      lock.lock();
    }
  } else if (state_->now() - state_->read_at > kMacCacheAge && !state_->refreshing) {
    state_->refreshing = true;
    boost::asio::post(blocking_executor(), [state = state_] { state->store(state->read()); });
  }
  return state_->list.value_or(std::vector<std::string>{});
}

void MacCache::settle() {
  std::unique_lock lock(state_->mu);
  state_->settled.wait(lock, [&] { return !state_->refreshing; });
}

std::vector<std::string> local_macs_cached() {
  static MacCache cache([] { return local_macs_read(); });
  return cache.get();
}

void wol_thread_spawn() {
  boost::asio::post(blocking_executor(), [] { (void)local_macs_cached(); });
}

}  // namespace quelt
