// Finding a computer by what was typed: splitting an address into base
// addresses, fetching /config.json from the first that answers, checking the
// signed identity in it, and the probe that settles a typed target on the
// computer's own address and name; plus the QUELT_VIEWER_RESOLVE override.
// Blocking; callers run these on a worker thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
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
// candidate's error otherwise ("no address to try" for none). `limit` is each
// request's. Certificates are checked against the system's roots unless `lax`.
Result<MachineAnswer> machine_config_fetch(const std::vector<std::string>& candidates,
                                           const std::optional<PinnedResolver>& pin, std::chrono::milliseconds limit,
                                           bool lax);

// Reads the answer and checks its signed identity.
Result<ComputerConfig> machine_identity_verify(const MachineAnswer& answer);

// A name's addresses in the resolver's order, or why it has none.
using HostResolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;
// The QUELT_VIEWER_RESOLVE name as its address, else the system's resolver.
Result<std::vector<IpAddress>> resolve_host(const std::string& host);

// The addresses a host name resolves to, IPv4 before IPv6, then by their
// bytes; empty when it doesn't resolve within 1.5 s. At most a few look-ups
// run at once: one that finds them all busy until its deadline gives none.
std::vector<IpAddress> machine_probe_thread(const std::string& host, const HostResolver& resolve = resolve_host);
inline constexpr int kLookupThreads = 4;

// The base addresses the probe tries for a target's url, `host` being its
// host in URL form (IPv6 in brackets).
std::vector<std::string> probe_candidates(std::string_view url, std::string_view host);
// Each http:// candidate again with "://{host}" replaced by "://{address}".
std::vector<std::string> candidates_with_address(std::vector<std::string> candidates, std::string_view host,
                                                 const IpAddress& address);

// Where the computer a typed target names answers now. A target with a
// rendezvous record, a known address or the own-host mark, and a public
// name, come back as they are; a computer on the local network must answer
// /config.json with a proven identity (over https with a checked
// certificate, or with a certificate hash and its signature), and the target
// then names its address and its own name. Blocking.
Result<Target> machine_probe(const Target& target, const HostResolver& resolve = resolve_host);

// QUELT_VIEWER_RESOLVE="name=address": the name pinned to that address.
std::optional<PinnedResolver> resolve_overrides_env();

}  // namespace quelt::viewer
