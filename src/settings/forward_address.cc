#include "settings/forward_address.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "agents/funnel.h"

namespace quelt {

namespace {

std::mutex& own_mu() {
  static std::mutex mu;
  return mu;
}

std::vector<OwnPort>& own_told() {
  static auto* ports = new std::vector<OwnPort>;  // read from any thread until the end
  return *ports;
}

}  // namespace

std::vector<OwnPort> forward_own_ports() {
  std::vector<OwnPort> out;
  {
    std::lock_guard lock(own_mu());
    out = own_told();
  }
  // TCP listeners only: WebTransport's port is UDP, where no app is reached.
  for (OwnPort o : {OwnPort{kDefaultWebPortNumber, "the web port"}, OwnPort{kDefaultHttpsPortNumber, "the HTTPS port"},
                    OwnPort{static_cast<uint16_t>(kAgentsLocalPort), "the agents' port"}}) {
    out.push_back(o);
  }
  return out;
}

void forward_own_ports_set(std::vector<OwnPort> ports) {
  std::lock_guard lock(own_mu());
  own_told() = std::move(ports);
}

std::optional<std::string> forward_ports_refusal(const std::vector<uint16_t>& ports, std::span<const OwnPort> own) {
  std::map<uint16_t, uint16_t> reached;  // listen port -> the app reached there
  for (size_t i = 0; i < ports.size(); ++i) {
    const uint16_t app = ports[i];
    const std::string name = std::to_string(app);
    if (app == 0) return "0 isn't a port an app can be on";
    // Listed again, it is the same app behind the same listener.
    if (std::find(ports.begin(), ports.begin() + i, app) != ports.begin() + i) continue;
    const uint16_t at = forward_listen_port(app);
    const std::string where = name + " would be reached at port " + std::to_string(at);
    if (auto other = reached.find(at); other != reached.end()) {
      return std::to_string(other->second) + " and " + where + " too";
    }
    reached.emplace(at, app);
    if (std::find(ports.begin(), ports.end(), at) != ports.end()) {
      return where + ", which is where app " + std::to_string(at) + " is";
    }
    for (const OwnPort& o : own) {
      if (o.port == at) return where + ", " + std::string(o.what);
    }
  }
  return std::nullopt;
}

std::optional<std::string> forward_port_clash(uint16_t app, const std::vector<uint16_t>& ports,
                                              std::span<const OwnPort> own) {
  if (app == 0) return "0 isn't a port an app can be on";
  const uint16_t at = forward_listen_port(app);
  const std::string where = std::to_string(app) + " would be reached at port " + std::to_string(at);
  const auto index = [&](uint16_t p) { return std::find(ports.begin(), ports.end(), p) - ports.begin(); };
  for (uint16_t other : ports) {
    if (other == app || other == 0) continue;
    if (forward_listen_port(other) == at) {
      // Named in the list's order, as the whole list's refusal names them.
      if (index(other) < index(app)) return std::to_string(other) + " and " + where + " too";
      return std::to_string(app) + " and " + std::to_string(other) + " would be reached at port " + std::to_string(at) +
             " too";
    }
    if (other == at) return where + ", which is where app " + std::to_string(at) + " is";
  }
  for (const OwnPort& o : own) {
    if (o.port == at) return where + ", " + std::string(o.what);
  }
  return std::nullopt;
}

}  // namespace quelt
