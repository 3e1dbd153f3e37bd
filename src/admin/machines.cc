#include "admin/machines.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "json/declare.h"

namespace quelt::admin {

std::vector<tailscale::TailnetPeer> admin_test_machines() {
  return {
      {"quelt-test", "quelt-test.example.ts.net", "Linux", true, true},
      {std::string(kTestNasName), std::string(kTestNasDns), "linux", false, false},
  };
}

QUELT_JSON_RECORD(MachineRow, QUELT_F(name), QUELT_F(dns), QUELT_F(os), QUELT_F(online), QUELT_F(self), QUELT_F(group),
                  QUELT_F(macs));

std::vector<MachineRow> admin_machine_entries(const std::vector<tailscale::TailnetPeer>& peers,
                                              const std::vector<MachineGroup>& groups, const PeerMacs& macs,
                                              bool test_mode) {
  std::vector<MachineRow> out;
  for (const auto& peer : peers) {
    MachineRow entry{peer.name, peer.dns, peer.os, peer.online, peer.self, std::nullopt, {}};
    const std::string lower = text::ascii_lower(peer.dns);
    for (const auto& g : groups) {
      if (std::find(g.machines.begin(), g.machines.end(), lower) != g.machines.end()) {
        entry.group = g.name;
        break;
      }
    }
    if (test_mode && peer.name == kTestNasName) {
      entry.macs = {std::string(kTestNasMac)};
    } else if (auto found = macs.find(peer.dns); found != macs.end()) {
      entry.macs = found->second;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void json_array_remove_by_id(nlohmann::ordered_json& list, uint64_t id) {
  if (!list.is_array()) return;
  auto kept = nlohmann::ordered_json::array();
  for (auto& item : list) {
    if (item.is_object()) {
      auto found = item.find("id");
      if (found != item.end() && found->is_number_unsigned() && found->get<uint64_t>() == id) continue;
    }
    kept.push_back(std::move(item));
  }
  list = std::move(kept);
}

Result<std::vector<IpAddress>> resolve_system(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(name.c_str(), "0", &hints, &found); rc != 0) return make_error(gai_strerror(rc));
  std::vector<IpAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    IpAddress ip;
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(ip);
  }
  freeaddrinfo(found);
  return out;
}

void machine_probe_resolve(const std::string& name, const std::function<void(std::vector<IpAddress>)>& send,
                           const NameResolver& resolve) {
  auto found = resolve(name);
  std::vector<IpAddress> list = found ? std::move(*found) : std::vector<IpAddress>{};
  std::stable_partition(list.begin(), list.end(), [](const IpAddress& ip) { return !ip.v6; });
  send(std::move(list));
}

}  // namespace quelt::admin
