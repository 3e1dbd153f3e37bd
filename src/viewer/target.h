// What the viewer connects to: a link, an address, a saved computer or a
// command's argument, read into one record without touching the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip.h"
#include "base/result.h"

namespace quelt::viewer {

struct RendezvousTarget {
  std::string service;    // scheme, host and port of the link it came from
  std::string remote_id;  // the host's public key, base64
  bool operator==(const RendezvousTarget&) const = default;
};

struct Target {
  std::string name;     // shown to the person
  std::string address;  // what the direct path connects to; the key of per-host preferences
  std::optional<std::string> token;
  std::optional<std::string> link;
  std::optional<RendezvousTarget> rendezvous;
  std::optional<std::string> host_name;
  bool own_host = false;
  std::optional<std::string> known_ip;
  bool operator==(const Target&) const = default;
};

// None when the text is neither a link nor an address.
std::optional<Target> parse_target(std::string_view text);

// The value of `key` in a link's fragment ("t=abc&l=x"), not percent-decoded.
std::optional<std::string> fragment_value(std::string_view fragment, char key);

// A host name pinned to one address, for the WebTransport client's look-ups.
struct PinnedResolver {
  std::string name;
  IpAddress ip;
};

// The address for one "host:port" text: the pinned address when the host is
// the pinned name (byte for byte; a missing or bad port reads as 443), a
// socket-address literal as it is, else the system's resolution (its first
// answer; none when it has none; its error as the error). Blocking.
Result<std::optional<IpPort>> pinned_lookup(const std::optional<PinnedResolver>& resolver, std::string_view host_port);

// One debug line when QUELT_VIEWER_DEBUG is set: "1" for standard error,
// anything else names a file to append to.
void viewer_debug_log(std::string_view text);
// The line as written, for `seconds_since_epoch` (negative counts as 0).
std::string viewer_debug_line(double seconds_since_epoch, std::string_view text);

}  // namespace quelt::viewer
