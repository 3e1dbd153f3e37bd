// The remote-bridged viewers: each bridge of a remote browser registers
// here, and the viewer session it turns into tells it, by id, that its
// viewer was admitted and whether it wants video.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <string>

#include "base/ip.h"
#include "rtc/async.h"

namespace quelt::rate {
class VideoDemandMap;
}

namespace quelt::remote {

// Owned by the bridge. Dropping it unregisters the id (the receivers then
// see the values closed) and withdraws the id's entry from the demand map.
class RemotePeerHandle {
 public:
  RemotePeerHandle(RemotePeerHandle&& o) noexcept;
  RemotePeerHandle& operator=(RemotePeerHandle&&) = delete;
  RemotePeerHandle(const RemotePeerHandle&) = delete;
  ~RemotePeerHandle();

  uint64_t id() const { return id_; }
  rtc::Latest<bool>::Receiver admitted;  // false at registration
  rtc::Latest<bool>::Receiver video;     // true at registration

 private:
  friend RemotePeerHandle remote_peer_register(boost::asio::any_io_executor, rate::VideoDemandMap*);
  RemotePeerHandle(uint64_t id, rate::VideoDemandMap* demand) : id_(id), demand_(demand) {}
  uint64_t id_ = 0;
  rate::VideoDemandMap* demand_ = nullptr;
};

// Ids from 1, never reused in the process. `demand` is the map the bridge
// keys its video demand by this id in.
RemotePeerHandle remote_peer_register(boost::asio::any_io_executor ex, rate::VideoDemandMap* demand = nullptr);

// The session of that peer admitted its viewer. Unknown ids change nothing.
void remote_peer_signal(uint64_t id);
// The viewer of that peer wants video (on) or not.
void remote_peer_set_video(uint64_t id, bool on);

// Registered peers now.
size_t remote_peer_count();

// An address as the host of a URL: dotted IPv4, IPv6 in brackets.
std::string ip_url_host(const IpAddress& address);

}  // namespace quelt::remote
