// The other computers found on the local network: browsing for their
// announcements, the checks an announcement passes before it is listed, and
// the sorted list without this computer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/ip.h"
#include "nearby/gate.h"

namespace quelt::nearby {

struct NearbyComputer {
  std::string id;
  std::string name;
  std::string os;
  std::string url;
  IpAddress addr;
};

struct AnnouncedService {
  std::string id;
  std::string name;
  std::string os;
  std::optional<std::string> tls;
  uint16_t port = 0;
  std::vector<IpAddress> addresses;
};

// The record an announcement gives, or none when it fails a check (an id
// or tls name of the wrong shape, port 0, no usable address).
std::optional<NearbyComputer> nearby_record_from_service(const AnnouncedService& service,
                                                         const std::vector<LocalNetwork>& networks);

// By lower-cased name, then id; a repeated id once; none of `self_id`.
std::vector<NearbyComputer> nearby_sorted(std::vector<NearbyComputer> found, const std::optional<std::string>& self_id);

// Starts browsing once per process (a failed start is not tried again, nor
// one after the stop).
void nearby_start_browsing();
// Ends browsing for good and the process's mDNS with it: the loop's thread,
// then the responder's (mdns_responder_end), joined here. For a process or a
// loaded library on its way out, so that neither thread is left to the exit.
void nearby_stop_browsing();
// The computers found so far, without this one, sorted; empty before
// browsing and after its stop.
std::vector<NearbyComputer> nearby_list();
// Why browsing couldn't start ("the avahi daemon isn't running here"); none
// while it runs or before it was tried.
std::optional<std::string> nearby_refusal();

}  // namespace quelt::nearby
