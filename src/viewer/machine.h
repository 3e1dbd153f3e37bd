// Stand-in for the app's computer look-up (until the desktop app's computer
// pages exist): splitting an address into base addresses, fetching
// /config.json from the first that answers, and checking the signed identity
// in it; plus the QUELT_VIEWER_RESOLVE override. Blocking; callers run these
// on a worker thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip.h"
#include "base/result.h"
#include "viewer/target.h"

namespace quelt::viewer {

struct ComputerIdentity {
  std::string id, name, os, key;
  std::optional<std::string> tls, host;
};

// What a computer's /config.json answer says.
struct ComputerConfig {
  std::string base;  // the base address that answered
  std::optional<std::string> wt_host;
  std::optional<ComputerIdentity> identity;
  uint16_t wt_port = 0;
  bool pinned = false;  // the certificate is accepted by its hash
  std::array<uint8_t, 32> cert_hash{};
};

struct MachineUrl {
  std::vector<std::string> candidates;  // base addresses with their scheme, never empty
  std::string host;
};
MachineUrl machine_url_parse(std::string_view address);

struct MachineAnswer {
  std::string body;
  std::string base;
};
// The first candidate whose /config.json answers as a Quelt host; the last
// candidate's error otherwise ("no address to try" for none). Certificates
// are checked against the system's roots unless `lax`.
Result<MachineAnswer> machine_address_candidates(const std::vector<std::string>& candidates,
                                                 const std::optional<PinnedResolver>& pin,
                                                 std::chrono::milliseconds limit, bool lax);

// Reads the answer and checks its signed identity.
Result<ComputerConfig> machine_identity_verify(const MachineAnswer& answer);

// The addresses a host name resolves to, waiting at most 1.5 s.
std::vector<IpAddress> machine_probe_thread(const std::string& host);

// Where the computer a target names answers now: a target with a rendezvous
// record, a known address or the own-host mark comes back as it is; else
// the first address its host resolves to at which /config.json answers with
// a valid signed identity becomes its known address. Blocking.
Result<Target> machine_probe(const Target& target);

// QUELT_VIEWER_RESOLVE="name=address": the name pinned to that address.
std::optional<PinnedResolver> resolve_overrides_env();

}  // namespace quelt::viewer
