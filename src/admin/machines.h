// The owner's machines for the admin page (each with its group and known
// MAC addresses), and the small list operations other parts of the program
// run on machine lists: wake flags, removal by id, name resolution.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/ip.h"
#include "base/result.h"
#include "json/record.h"
#include "platform/wol.h"
#include "settings/groups.h"
#include "tailscale/status.h"

namespace quelt::admin {

// The test-mode storage machine and the one MAC address it is known by.
inline constexpr std::string_view kTestNasName = "nas";
inline constexpr std::string_view kTestNasDns = "nas.example.ts.net";
inline constexpr std::string_view kTestNasMac = "02:00:00:00:00:02";

// Test mode's fixed list: this computer, then the storage machine.
std::vector<tailscale::TailnetPeer> admin_test_machines();

// One machine of the admin page's list.
struct MachineRow {
  std::string name;
  std::string dns;
  std::string os;
  bool online = false;
  bool self = false;
  std::optional<std::string> group;  // the first group listing the lower-cased DNS name; null when none
  std::vector<std::string> macs;     // the table's list under the DNS name exactly
};
QUELT_JSON_DECLARE(MachineRow);

// One row per peer, in order; in test mode the peer named "nas" has the
// fixture address.
std::vector<MachineRow> admin_machine_entries(const std::vector<tailscale::TailnetPeer>& peers,
                                              const std::vector<MachineGroup>& groups, const PeerMacs& macs,
                                              bool test_mode);

// Removes every object whose "id" is a non-negative integer equal to `id`.
void json_array_remove_by_id(nlohmann::ordered_json& list, uint64_t id);

// The addresses a name resolves to, in the resolver's order; an error when
// it does not resolve.
using NameResolver = std::function<Result<std::vector<IpAddress>>(const std::string& name)>;
// The system's resolver (port 0, every family).
Result<std::vector<IpAddress>> resolve_system(const std::string& name);

// Resolves `name` and sends its addresses once, IPv4 before IPv6 (stable);
// an empty list when it does not resolve. Blocking: for a thread of its own.
void machine_probe_resolve(const std::string& name, const std::function<void(std::vector<IpAddress>)>& send,
                           const NameResolver& resolve = resolve_system);

}  // namespace quelt::admin
