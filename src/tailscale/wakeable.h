// The tailnet's peers as the machine lists show them: whether each can be
// woken, from the MAC addresses recorded under its DNS name.
#pragma once

#include <filesystem>
#include <vector>

#include "tailscale/status.h"

namespace quelt::tailscale {

struct WakeablePeer {
  TailnetPeer peer;
  bool wake = false;  // the MAC table has at least one address under its DNS name
};
std::vector<WakeablePeer> tailnet_peers_mark_wakeable(std::vector<TailnetPeer> peers,
                                                      const std::filesystem::path& peers_file);

}  // namespace quelt::tailscale
