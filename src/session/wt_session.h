// The WebTransport pieces of the web server: a viewer session as the frame
// sender's connection, and the /config.json certificate hash from the
// self-signed certificate state (renewed first when due).
#pragma once

#include <memory>

#include "session/wt_send.h"
#include "web/config_json.h"
#include "webtransport/webtransport.h"
#include "webtransport/wt_cert.h"

namespace quelt::session {

using web::CertHash;

// The session's own size already has its datagram prefix taken off.
class SessionConn : public DatagramConn {
 public:
  explicit SessionConn(wt::Session session) : session_(std::move(session)) {}
  std::optional<size_t> max_datagram_payload() const override { return session_.max_datagram_size(); }
  Result<void> send_datagram(std::span<const uint8_t> d) override { return session_.send_datagram(d); }

 private:
  wt::Session session_;
};

// For ConfigJsonState::cert_hash: runs the renewal check on `io`, then answers the hash.
std::function<void(std::function<void(CertHash)>)> wt_cert_hash_source(boost::asio::io_context& io,
                                                                       std::shared_ptr<wt::WtCertState> state);

}  // namespace quelt::session
