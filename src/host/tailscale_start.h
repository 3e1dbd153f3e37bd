// The host start's Tailscale steps: the tailnet owner, the addresses behind
// the `tailscale` bind word, the `tailscale serve` check and the certificate
// watcher.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace quelt {

namespace tailscale {
class TailnetOwner;
}
namespace session {
class HostViewers;
}

// Test mode: QUELT_TEST_TAILNET_OWNER, fixed. Otherwise asks Tailscale once
// for this computer's login; without it the owner is looked up later.
boost::asio::awaitable<std::shared_ptr<tailscale::TailnetOwner>> tailnet_owner_start(bool test);

// The addresses for the `tailscale` bind word, or the start's failure text.
boost::asio::awaitable<Result<std::vector<std::string>>> tailscale_listen_addresses();

// Whether `tailscale serve` forwards to the web port on localhost; warns
// when the listen list can't be reached that way.
boost::asio::awaitable<bool> tailscale_serve_check(uint16_t http_port,
                                                   const std::optional<std::vector<std::string>>& listen);

// The watcher as one of the host's tasks (host_tasks.h): after a certificate, the last of
// `viewers` leaving, then a restart with exit code 75.
void tailscale_cert_watch_spawn(boost::asio::io_context& io, std::shared_ptr<session::HostViewers> viewers);

}  // namespace quelt
