#include "tailscale/machines.h"

#include "tailscale/host_config.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>

#include "base/async_lock.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/http_client.h"
#include "platform/wol.h"
#include "testmode/switch.h"

namespace quelt::tailscale {

namespace asio = boost::asio;

Json machine_entry_json(const MachineEntry& e) {
  Json j = Json::object();
  j["name"] = e.peer.name;
  j["dns"] = e.peer.dns;
  j["os"] = e.peer.os;
  j["online"] = e.peer.online;
  j["self"] = e.peer.self;
  j["quelt"] = e.quelt;
  j["wt_port"] = e.wt_port ? Json(*e.wt_port) : Json(nullptr);
  j["macs"] = e.macs;
  return j;
}

MachinesCache::MachinesCache() : lock(std::make_unique<AsyncLock>()) {}
MachinesCache::~MachinesCache() = default;

std::optional<Json> test_machines_override() {
  if (!test_mode_enabled()) return std::nullopt;
  const char* value = std::getenv("QUELT_TEST_MACHINES");
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  auto parsed = json_value_from_text(value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

std::vector<std::string> kept_macs(const std::filesystem::path& peers_file, const std::string& dns) {
  auto kept = wol_peers_load(peers_file);
  auto it = kept.find(dns);
  return it == kept.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

std::optional<HostConfigAnswer> host_config_fetch(const std::string& url) {
  HttpRequest get;
  get.url = url;
  get.timeout = std::chrono::milliseconds(1500);
  get.max_body = size_t{1} << 20;
  get.proxy_from_env = false;  // a tailnet peer is reached directly
  auto got = http_ok(http_client().send(get), url);
  if (!got) return std::nullopt;
  auto config = json_value_from_text(got->body);
  if (!config) return std::nullopt;
  auto port = json_uint(json_member(*config, "wtPort"));
  if (!port) return std::nullopt;
  HostConfigAnswer answer;
  answer.wt_port = static_cast<uint16_t>(*port & 0xffff);
  if (const Json* macs = json_member(*config, "macs"); macs != nullptr && macs->is_array()) {
    answer.macs = json_string_list(*macs);
  }
  return answer;
}

MachineEntry peer_config_probe_blocking(const TailnetPeer& peer, uint16_t http_port, uint16_t wt_port,
                                        const std::filesystem::path& peers_file) {
  MachineEntry entry;
  entry.peer = peer;
  if (peer.self) {
    entry.quelt = true;
    entry.wt_port = wt_port;
    return entry;
  }
  if (peer.online) {
    for (const std::string& url : {"https://" + peer.dns + "/config.json",
                                   "https://" + peer.dns + ":" + std::to_string(http_port) + "/config.json"}) {
      auto answer = host_config_fetch(url);
      if (!answer) continue;
      entry.quelt = true;
      entry.wt_port = answer->wt_port;
      if (!answer->macs.empty()) {
        wol_peers_save(peers_file, peer.dns, answer->macs);
        entry.macs = std::move(answer->macs);
      } else {
        entry.macs = kept_macs(peers_file, peer.dns);
      }
      return entry;
    }
  }
  entry.macs = kept_macs(peers_file, peer.dns);
  return entry;
}

Task<std::optional<MachineEntry>> peer_config_probe(TailnetPeer peer, uint16_t http_port, uint16_t wt_port,
                                                    std::filesystem::path peers_file) {
  auto job = run_blocking([peer = std::move(peer), http_port, wt_port, peers_file = std::move(peers_file)] {
    return peer_config_probe_blocking(peer, http_port, wt_port, peers_file);
  });
  co_return co_await std::move(job);
}

namespace {

// Every peer probed at once; the entries of the probes that finished, in
// the peers' order.
Task<std::vector<MachineEntry>> probe_all(const std::vector<TailnetPeer>& peers, const MachinesContext& c) {
  auto executor = co_await asio::this_coro::executor;
  auto slots = std::make_shared<std::vector<std::optional<MachineEntry>>>(peers.size());
  // Each probe leaves one value; the build goes on once all have.
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(executor, peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    auto probe = [slots, done, i, peer = peers[i], c]() -> Task<void> {
      auto job = peer_config_probe(peer, c.http_port, c.wt_port, c.peers_file);
      (*slots)[i] = co_await std::move(job);
      done->try_send(boost::system::error_code{});
    };
    asio::co_spawn(executor, std::move(probe), asio::detached);
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    auto receiving = done->async_receive(asio::use_awaitable);
    co_await std::move(receiving);
  }
  std::vector<MachineEntry> out;
  for (auto& slot : *slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  co_return out;
}

}  // namespace

Task<Json> tailnet_machines(MachinesContext c) {
  Json answer = Json::object();
  if (auto fixed = test_machines_override()) {
    answer["machines"] = std::move(*fixed);
    co_return answer;
  }
  auto locking = c.cache->lock->lock();
  auto held = co_await std::move(locking);
  const auto now = MachinesCache::Clock::now();
  const bool fresh = c.cache->built_at && (now < *c.cache->built_at || now - *c.cache->built_at < c.cache->fresh);
  if (!fresh) {
    auto asking = tailnet_peers();
    auto peers = co_await std::move(asking);
    std::vector<MachineEntry> built;
    if (!peers) {
      spdlog::warn("machines: {}", log_escape(peers.message()));
    } else {
      auto probing = probe_all(*peers, c);
      built = co_await std::move(probing);
    }
    c.cache->machines = std::move(built);
    c.cache->built_at = MachinesCache::Clock::now();
  }
  Json list = Json::array();
  for (const auto& e : c.cache->machines) list.push_back(machine_entry_json(e));
  answer["machines"] = std::move(list);
  co_return answer;
}

}  // namespace quelt::tailscale
