// Bodies that are the rest of a plain TCP socket's bytes, spliced by the
// server from that socket to a plain listener's without passing through user
// space. Heavy (Asio): included by the server and the sources alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "web/router.h"

namespace quelt::web {

// A body stream that can give up its socket: `already` holds the bytes read
// past the head, the socket the rest of the stream's `length`.
class SpliceableBody : public BodyStream {
 public:
  struct Source {
    UniqueFd socket;
    std::string already;
    std::function<void(const std::string& why)> failed;  // told why a splice stopped short
  };
  // Asked once, before any `next`; none leaves the stream as it was.
  virtual std::optional<Source> take_splice_source() = 0;
};

// Moves `count` bytes from `from` to `to` through a pipe; a wait longer than
// `stall` on either side fails it, and so does the source's early end: the
// peer then sees a cut answer.
boost::asio::awaitable<Result<void>> splice_copy(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
                                                 uint64_t count, std::chrono::seconds stall);

}  // namespace quelt::web
