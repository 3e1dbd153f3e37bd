// ICE with libnice (RFC 8445): one agent per peer, controlled when we
// answer and controlling when we offer, with one
// bundled component, consent freshness (RFC 7675), UDP only, on the
// "quelt-rtc" thread. Create, use and drop it there; libnice stays behind
// this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/ice_servers.h"
#include "rtc/sdp_offer.h"

namespace quelt::rtc {

// Where the agent gathers, from bind-address texts: "0.0.0.0:0" every IPv4
// interface, "[::]:0" every IPv6 one, a specific address that interface;
// a port other than 0 fixes the port.
struct IceBind {
  bool all_v4 = false, all_v6 = false;
  std::vector<std::string> addresses;
  uint16_t port = 0;
};
Result<IceBind> ice_bind_parse(const std::vector<std::string>& texts);

// A server whose name is resolved.
struct IceServerAddress {
  IceServerUrl url;
  std::string ip;
};

enum class IceState { kChecking, kConnected, kDisconnected, kFailed };

class IceAgent {
 public:
  struct Callbacks {
    std::function<void(const std::string& type)> candidate;  // "host", "srflx", "relay"
    std::function<void()> gathering_done;
    std::function<void(IceState)> state;
    std::function<void(std::span<const uint8_t>)> packet;  // everything that isn't STUN
  };

  static Result<std::unique_ptr<IceAgent>> create(const IceBind& bind, Callbacks callbacks, bool controlling = false);
  ~IceAgent();  // closes the agent: sockets, TURN allocations
  IceAgent(const IceAgent&) = delete;
  IceAgent& operator=(const IceAgent&) = delete;

  std::string ufrag() const { return ufrag_; }
  std::string pwd() const { return pwd_; }
  // Starts gathering with the first STUN server and every TURN server.
  Result<void> gather(const std::vector<IceServerAddress>& servers);
  bool gathering_started() const { return gathering_; }
  Result<void> set_remote(const std::string& ufrag, const std::string& pwd,
                          const std::vector<RemoteCandidate>& candidates);
  // "candidate:..." for every candidate gathered so far.
  std::vector<std::string> local_candidates() const;
  bool send(std::span<const uint8_t> packet);
  // Sockets the agent holds (for the tests that count what is left).
  static int live_agents();

  struct Impl;

 private:
  IceAgent() = default;
  std::unique_ptr<Impl> impl_;
  std::string ufrag_, pwd_;
  bool gathering_ = false;
};

}  // namespace quelt::rtc
