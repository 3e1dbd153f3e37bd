// The server half of the exchange the end-to-end tests run against a real
// peer (headless Chromium or our own client), and our client's half.
//
// Per session the server echoes each bidirectional stream as "echo:" + its
// bytes, answers each one-way stream with a one-way stream of its own
// ("server-uni:" + its bytes), answers each datagram with "dg:" + its bytes,
// and on a bidirectional stream saying "close-me" closes the session with
// code 4242 and the reason "bye now".
#pragma once

#include <boost/asio/io_context.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "webtransport/webtransport.h"

namespace quelt::wt::testing {

inline constexpr uint32_t kCloseCode = 4242;
inline constexpr const char* kCloseReason = "bye now";

struct Seen {
  std::mutex mu;
  std::vector<ConnectRequest> requests;
  std::vector<std::string> bidi;
  std::vector<std::string> uni;
  std::vector<std::string> datagrams;
  int sessions_closed = 0;
};

// Reads a stream to its end.
Task<Result<std::string>> read_all(RecvStream s, size_t limit = 1 << 20);

// Serves the exchange on one session until it ends.
Task<void> serve_exchange(Session session, std::shared_ptr<Seen> seen);

// Accepts sessions on the endpoint; paths other than `path` are refused 403
// (and recorded). `on_other` gets every accepted session of another path.
Task<void> accept_loop(Endpoint ep, std::shared_ptr<Seen> seen, std::string path);

// Runs our client's half against a session; returns a text naming the first
// thing that went wrong, or "" on success.
Task<std::string> client_exchange(Session session);

}  // namespace quelt::wt::testing
