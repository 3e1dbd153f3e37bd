#include "remote/registry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "rate/demand.h"

namespace quelt::remote {

namespace {

struct Entry {
  rtc::Latest<bool>::Sender admitted;
  rtc::Latest<bool>::Sender video;
};

struct Registry {
  std::mutex mu;
  std::unordered_map<uint64_t, Entry> peers;
  std::atomic<uint64_t> next{1};
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

RemotePeerHandle::RemotePeerHandle(RemotePeerHandle&& o) noexcept
    : admitted(std::move(o.admitted)), video(std::move(o.video)), id_(o.id_), demand_(o.demand_) {
  o.id_ = 0;
  o.demand_ = nullptr;
}

RemotePeerHandle::~RemotePeerHandle() {
  if (id_ == 0) return;
  std::optional<Entry> dropped;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.peers.find(id_);
    if (it != r.peers.end()) {
      dropped = std::move(it->second);
      r.peers.erase(it);
    }
  }
  // The senders go (waking the receivers) and the demand entry is withdrawn
  // outside the registry's lock, so the two locks are never held together.
  dropped.reset();
  if (demand_ != nullptr) demand_->video_demand_set(id_, false, 0);
}

RemotePeerHandle remote_peer_register(boost::asio::any_io_executor ex, rate::VideoDemandMap* demand) {
  auto& r = registry();
  const uint64_t id = r.next.fetch_add(1);
  auto [admitted_tx, admitted_rx] = rtc::Latest<bool>::make(false, ex);
  auto [video_tx, video_rx] = rtc::Latest<bool>::make(true, ex);
  RemotePeerHandle handle(id, demand);
  handle.admitted = std::move(admitted_rx);
  handle.video = std::move(video_rx);
  std::optional<Entry> replaced;
  {
    std::lock_guard lock(r.mu);
    auto& slot = r.peers[id];
    replaced = std::move(slot);
    slot = Entry{std::move(admitted_tx), std::move(video_tx)};
  }
  return handle;
}

void remote_peer_signal(uint64_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.peers.find(id); it != r.peers.end()) it->second.admitted.set(true);
}

void remote_peer_set_video(uint64_t id, bool on) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.peers.find(id); it != r.peers.end()) it->second.video.set(on);
}

size_t remote_peer_count() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.peers.size();
}

std::string ip_url_host(const IpAddress& address) {
  std::string text = ip_text(address);
  return text.find(':') == std::string::npos ? text : "[" + text + "]";
}

}  // namespace quelt::remote
