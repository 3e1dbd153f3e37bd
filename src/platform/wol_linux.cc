#include "platform/wol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/ip.h"
#include "base/lock_file.h"
#include "base/store_file.h"
#include "base/unique_fd.h"
#include "json/traits.h"

namespace quelt {

namespace {

std::optional<uint8_t> hex_byte(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : field) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

// Trailing dots dropped, ASCII letters lower-cased.
std::string name_key(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<MacAddress> mac_parse(std::string_view text) {
  text = text::trim_ascii(text);
  MacAddress mac{};
  size_t field = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':' && text[i] != '-') continue;
    if (field == mac.size()) return std::nullopt;
    auto byte = hex_byte(text.substr(start, i - start));
    if (!byte) return std::nullopt;
    mac[field++] = *byte;
    start = i + 1;
  }
  if (field != mac.size()) return std::nullopt;
  if (mac == MacAddress{}) return std::nullopt;
  return mac;
}

std::string mac_to_text(const MacAddress& mac) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

std::array<uint8_t, kMagicPacketBytes> wol_magic_packet(const MacAddress& mac) {
  std::array<uint8_t, kMagicPacketBytes> packet{};
  for (size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
  for (size_t r = 0; r < 16; ++r) {
    for (size_t i = 0; i < 6; ++i) packet[6 + r * 6 + i] = mac[i];
  }
  return packet;
}

Result<void> wol_send_magic(const MacAddress& mac, const WolDestination& to) {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  auto ip = ip4_parse(to.address);
  if (!ip) return make_error("not an IPv4 address: " + to.address);
  std::memcpy(&dest.sin_addr, ip->bytes.data(), 4);
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return make_error(std::strerror(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return make_error(std::strerror(errno));
  }
  int on = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return make_error(std::strerror(errno));
  }
  auto packet = wol_magic_packet(mac);
  bool sent = false;
  int last_error = 0;
  for (uint16_t port : to.ports) {
    dest.sin_port = htons(port);
    if (::sendto(sock.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) ==
        static_cast<ssize_t>(packet.size())) {
      sent = true;
    } else {
      last_error = errno;
    }
  }
  if (!sent) return make_error(std::string("send the wake-up packet: ") + std::strerror(last_error));
  spdlog::info("sent Wake-on-LAN to {}", mac_to_text(mac));
  return {};
}

StoredPeers wol_peers_read_stored(const std::filesystem::path& file) {
  StoredPeers out;
  out.file = store_file_read(file, [&](std::string_view text) -> Result<void> {
    auto peers = json::value_from_json<PeerMacs>(std::string(text));
    if (!peers) return peers.error();
    out.peers = std::move(*peers);
    return {};
  });
  if (out.file.state != StoreFile::State::kValid) out.peers.clear();
  return out;
}

PeerMacs wol_peers_load(const std::filesystem::path& file) { return wol_peers_read_stored(file).peers; }

void wol_peers_save(const std::filesystem::path& file, const std::string& name, const std::vector<std::string>& macs) {
  if (macs.empty()) return;
  // Every read-change-write under one lock file, so saves made at once (the
  // probes of one machines list, other processes) keep each other's entries.
  auto lock = LockFile::acquire(lock_path_for(file));
  if (!lock) {
    (void)store_write_said(file, "wake", Result<void>(lock.error()));
    return;
  }
  StoredPeers stored = wol_peers_read_stored(file);
  auto it = stored.peers.find(name);
  if (it != stored.peers.end() && it->second == macs) return;
  // A file that couldn't be read is kept aside, not replaced by this one entry.
  if (!store_file_make_way(file, "wake", stored.file)) return;
  stored.peers[name] = macs;
  const std::string text = json::pretty(json::value_to_json(stored.peers));
  (void)store_write_said(file, "wake", write_file_atomic(file, text));
}

Result<std::string> wol_wake(std::string_view target, const std::filesystem::path& peers_file,
                             const WolDestination& to) {
  return wol_wake_with(target, peers_file, [&to](const MacAddress& mac) { return wol_send_magic(mac, to); });
}

Result<std::string> wol_wake_with(std::string_view target, const std::filesystem::path& peers_file,
                                  const WolSend& send) {
  if (auto mac = mac_parse(target)) {
    if (auto sent = send(*mac); !sent) return sent.error();
    return mac_to_text(*mac);
  }
  std::string wanted = name_key(target);
  const StoredPeers stored = wol_peers_read_stored(peers_file);
  for (const auto& [name, macs] : stored.peers) {
    std::string key = name_key(name);
    if (key != wanted && key.substr(0, key.find('.')) != wanted) continue;
    std::string joined;
    bool usable = false;
    for (const auto& text : macs) {
      if (auto mac = mac_parse(text)) {
        usable = true;
        if (auto sent = send(*mac); !sent) return sent.error();
      }
      if (!joined.empty()) joined += ", ";
      joined += text;
    }
    // Nothing was sent: saying it was would leave the user waiting for nothing.
    if (!usable) {
      return make_error("no usable MAC address known for " + std::string(target) + "; pass one like aa:bb:cc:dd:ee:ff");
    }
    return joined;
  }
  std::string unknown = "no MAC address known for " + std::string(target) + "; pass one like aa:bb:cc:dd:ee:ff";
  if (stored.file.damaged()) unknown += " (" + store_file_damage_text(peers_file, stored.file) + ")";
  return make_error(std::move(unknown));
}

}  // namespace quelt
