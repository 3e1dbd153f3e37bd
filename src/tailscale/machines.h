// The machines list: this computer and its Tailscale user's other computers,
// each probed for whether it runs a host, on which WebTransport port and
// with which MAC addresses (kept in peers.json for Wake-on-LAN). One build
// at a time, kept for 15 s, a failed one too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tailscale/cli.h"
#include "tailscale/status.h"

namespace quelt {
class AsyncLock;
}

namespace quelt::tailscale {

inline constexpr std::chrono::seconds kMachinesFresh{15};

struct MachineEntry {
  TailnetPeer peer;
  std::vector<std::string> macs;
  std::optional<uint16_t> wt_port;
  bool quelt = false;
  bool operator==(const MachineEntry&) const = default;
};

// Keys "name", "dns", "os", "online", "self", "quelt", "wt_port", "macs".
Json machine_entry_json(const MachineEntry& entry);

// The last list built and when; `lock` is held across a whole build and
// guards the rest.
struct MachinesCache {
  using Clock = std::chrono::steady_clock;
  MachinesCache();
  ~MachinesCache();
  std::unique_ptr<AsyncLock> lock;
  Clock::duration fresh = kMachinesFresh;  // tests shorten it
  std::optional<Clock::time_point> built_at;
  std::vector<MachineEntry> machines;
};

struct MachinesContext {
  std::shared_ptr<MachinesCache> cache;
  uint16_t http_port = 0;            // peers are tried on it after the default HTTPS port
  uint16_t wt_port = 0;              // this computer's
  std::filesystem::path peers_file;  // peers.json
};

// In test mode, QUELT_TEST_MACHINES when it is UTF-8 text holding JSON.
std::optional<Json> test_machines_override();

// The entry of one computer: this one as it is, an offline one with the MAC
// addresses kept for it, an online one from its /config.json (the default
// HTTPS port, then `http_port`, 1.5 s each through curl). Blocking.
MachineEntry peer_config_probe_blocking(const TailnetPeer& peer, uint16_t http_port, uint16_t wt_port,
                                        const std::filesystem::path& peers_file);
// The same on the blocking pool; none when the probe failed.
Task<std::optional<MachineEntry>> peer_config_probe(TailnetPeer peer, uint16_t http_port, uint16_t wt_port,
                                                    std::filesystem::path peers_file);

// {"machines": [...]}: the test override as it is, else the kept list while
// fresh, else a new build (every computer probed at once). Never fails: a
// failed status gives a warning "machines: ..." and an empty list.
Task<Json> tailnet_machines(MachinesContext context);

}  // namespace quelt::tailscale
