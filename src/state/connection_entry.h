// One line of the connection log. Kept in this one small file so it can move
// to the shared record framework without touching the log itself.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

struct ConnectionEntry {
  // When the viewer was admitted, or the attempt refused, in Unix seconds.
  uint64_t start = 0;
  // How long the session lasted; 0 for refusals and sign-ins.
  uint64_t secs = 0;
  // What the viewer's device called itself, or the sign-in name.
  std::string device;
  // "token", "tailnet", "guest", "sso", or "refused".
  std::string how;
  // Came through the rendezvous service.
  bool remote = false;
  // The other end's IP address alone, without the port; empty when none.
  std::string peer;
  // Words that qualify `how` (a refusal's reason, a grant's scope).
  std::string detail;

  bool operator==(const ConnectionEntry&) const = default;
};

// Keys in the order start, secs, device, how, remote, peer, detail; detail
// left out when empty.
nlohmann::ordered_json connection_entry_to_json(const ConnectionEntry& entry);

// The compact one-line form, without a line feed.
std::string connection_entry_line(const ConnectionEntry& entry);

// One line: exactly one object and white space; keys in any order; start,
// device, how and peer required; unknown keys skipped; null reads as absent
// for the optional ones; a key given twice makes it unreadable.
std::optional<ConnectionEntry> connection_entry_parse(std::string_view line);

}  // namespace quelt
