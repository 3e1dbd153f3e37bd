#include "tailscale/wakeable.h"

#include "platform/wol.h"

namespace quelt::tailscale {

std::vector<WakeablePeer> tailnet_peers_mark_wakeable(std::vector<TailnetPeer> peers,
                                                      const std::filesystem::path& peers_file) {
  const PeerMacs macs = wol_peers_load(peers_file);
  std::vector<WakeablePeer> out;
  out.reserve(peers.size());
  for (auto& peer : peers) {
    auto found = macs.find(peer.dns);
    const bool wake = found != macs.end() && !found->second.empty();
    out.push_back({std::move(peer), wake});
  }
  return out;
}

}  // namespace quelt::tailscale
