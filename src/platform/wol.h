// Wake-on-LAN: magic packets as UDP broadcasts to a MAC address, or to the
// addresses a computer published and the peer probe kept in `peers.json`
// under the name it was reached by. Test mode's records instead of packets
// are the caller's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/store_file.h"

namespace quelt {

using MacAddress = std::array<uint8_t, 6>;

// Six hexadecimal bytes separated by ":" or "-" (mixed too), each with an
// optional "+" and leading zeros allowed; white space around is ignored.
// Nothing for anything else and for the all-zero address.
std::optional<MacAddress> mac_parse(std::string_view text);
// "aa:bb:cc:dd:ee:ff".
std::string mac_to_text(const MacAddress& mac);

inline constexpr size_t kMagicPacketBytes = 102;
// Six 0xFF bytes, then the address 16 times.
std::array<uint8_t, kMagicPacketBytes> wol_magic_packet(const MacAddress& mac);

// Where the packets go: the limited broadcast address, ports 9 and 7.
struct WolDestination {
  std::string address = "255.255.255.255";
  std::vector<uint16_t> ports = {9, 7};
};

// One packet to each port from a broadcast-enabled socket on 0.0.0.0. Fails
// with the system's error when the socket can't be set up, and with "send
// the wake-up packet: ..." when every send failed.
Result<void> wol_send_magic(const MacAddress& mac, const WolDestination& to = {});

// This computer's physical network adapters' addresses as the kernel writes
// them ("aa:bb:cc:dd:ee:ff"), in the order of their names: those under
// `sys_net` with a device behind them (no loopback, bridge, veth or tunnel).
std::vector<std::string> local_macs_read(const std::filesystem::path& sys_net = "/sys/class/net");

// The addresses read at most every 300 s: the first call reads them on the
// caller's thread, a stale list is given while another thread reads anew.
class MacCache {
 public:
  using Reader = std::function<std::vector<std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit MacCache(
      Reader read, Clock now = [] { return std::chrono::steady_clock::now(); });
  ~MacCache();
  std::vector<std::string> get();
  // Waits for a refresh under way (tests).
  void settle();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's cache over local_macs_read.
std::vector<std::string> local_macs_cached();
// Warms the process's cache on a thread of its own.
void wol_thread_spawn();

// peers.json: a computer's name as the peer probe used it -> the MAC
// address texts it published.
using PeerMacs = std::map<std::string, std::vector<std::string>>;

// What the file holds, and whether it could be used (no entries unless it
// is valid).
struct StoredPeers {
  StoreFile file;
  PeerMacs peers;
};
StoredPeers wol_peers_read_stored(const std::filesystem::path& file);
// Empty when the file is missing, unreadable or not such an object.
PeerMacs wol_peers_load(const std::filesystem::path& file);
// Records a computer's addresses; nothing for an empty list or an unchanged
// one. A file that isn't such an object is kept aside as `peers.json.bad`
// (with a warning) first; an unreadable one is left alone. Failures are
// ignored.
void wol_peers_save(const std::filesystem::path& file, const std::string& name, const std::vector<std::string>& macs);

// Wakes a MAC address (the result is its text) or a computer known in
// `peers_file` by its name or the first label of it, case and trailing dots
// ignored (the result is its addresses joined by ", "). An unknown name
// gives "no MAC address known for <target>; pass one like aa:bb:cc:dd:ee:ff",
// a known one none of whose texts is an address "no usable MAC address ...".
Result<std::string> wol_wake(std::string_view target, const std::filesystem::path& peers_file,
                             const WolDestination& to = {});

// The same lookup with each address handed to `send` in place of a packet
// (test mode records them instead of sending).
using WolSend = std::function<Result<void>(const MacAddress&)>;
Result<std::string> wol_wake_with(std::string_view target, const std::filesystem::path& peers_file,
                                  const WolSend& send);

}  // namespace quelt
