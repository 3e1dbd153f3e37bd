// The reverse proxy to a local web app on 127.0.0.1:{port}: the request
// rewritten for the app, one HTTP/1.1 connection of its own, both bodies
// streamed, and a protocol switch (WebSocket) relayed as a byte pipe.
#pragma once

#include <cstdint>
#include <string>

#include "secrets/token.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::forward {

// Serves an admitted request with the app's answer; every failure is an
// answer too (400, 502). `rest` is the path after "/fwd/{port}/" as sent.
// `owner_token` is how the host's token is known, so none of its forms reaches the app.
void forward_proxy(boost::asio::io_context& io, uint16_t port, std::string rest, OwnerTokenReader owner_token,
                   web::Request request, web::Reply reply);

}  // namespace quelt::forward
