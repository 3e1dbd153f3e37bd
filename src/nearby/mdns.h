// The process's one mDNS responder: a client of the system's avahi daemon on
// a poll thread of its own ("quelt-mdns"). It registers this computer's
// service with its own host name and that host's addresses, withdraws it,
// and browses for the services of other computers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/ip.h"
#include "base/result.h"
#include "nearby/gate.h"

namespace quelt::nearby {

struct ServiceAnnouncement {
  std::string instance;
  std::string type;  // "_quelt._tcp", without the domain
  std::string host;  // "quelt-<id>.local"
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in order
  std::vector<LocalNetwork> addresses;                   // published for `host`
};

// A service seen while browsing: its addresses gathered from every
// resolution of its full name, in the order they came.
struct ServiceResolved {
  std::string full_name;
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;  // a key without "=" has no value
  std::vector<IpAddress> addresses;
};
struct ServiceRemoved {
  std::string full_name;
};
using BrowseEvent = std::variant<ServiceResolved, ServiceRemoved>;

class MdnsResponder {
 public:
  virtual ~MdnsResponder() = default;
  // Registers the service; its full name ("<instance>.<type>.local.") once
  // the daemon has established it.
  virtual Result<std::string> announce(const ServiceAnnouncement& service) = 0;
  // Drops the service registered under the full name, not waiting for it.
  virtual void withdraw(const std::string& full_name) = 0;
  // Whether the registration under the full name no longer stands as made:
  // the daemon restarted, or this computer's addresses are now `addresses`.
  virtual bool needs_renewal(const std::string& full_name, const std::vector<LocalNetwork>& addresses) = 0;
  // Calls `event` on the responder's thread as services come and go; no lock
  // of the caller's may be taken there for long.
  virtual Result<void> browse(const std::string& type, std::function<void(BrowseEvent)> event) = 0;
};

// Made once on first use; none (after a warning) when the daemon can't be
// reached, for the life of the process.
std::shared_ptr<MdnsResponder> mdns_responder();
// Why the responder couldn't be made; none before the first try or when it was.
std::optional<std::string> mdns_responder_refusal();
// Ends the responder for good, for a process or a loaded library on its way
// out: its thread is joined here, not left to the exit (the leak checker's
// scan at exit can't read a thread that ends under it). What it registered
// goes and its browsers are silent; a holder's later calls fail or do
// nothing, and mdns_responder() gives none from then on.
void mdns_responder_end();

}  // namespace quelt::nearby
