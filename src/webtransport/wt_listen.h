// Binding the WebTransport endpoints and starting them: the port pick with
// its fallback range, the start-up of the certificate and its renewal, and
// the accept loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "webtransport/webtransport.h"
#include "webtransport/wt_cert.h"

namespace quelt::wt {

struct PickedEndpoints {
  std::vector<Endpoint> endpoints;
  uint16_t port = 0;
};

// Tries the base port and the 19 after it (never past 65535); every address
// of the list, or one dual-stack endpoint for none, on the same port.
Result<PickedEndpoints> udp_port_pick(boost::asio::io_context& io, const Identity& identity,
                                      const std::optional<std::vector<std::string>>& list, uint16_t base_port);

struct WtStart {
  PickedEndpoints picked;
  std::shared_ptr<WtCertState> cert_state;  // only with the self-signed certificate
};

struct WtStartOptions {
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cert_files;
  std::optional<std::string> wt_host;
  std::optional<std::vector<std::string>> bind;
  uint16_t wt_port = 4433;
  std::filesystem::path config_dir;
};

// Chooses the certificate, binds the endpoints, starts the renewal under its
// supervisor, and logs where it listens.
Result<WtStart> wt_endpoint_start(boost::asio::io_context& io, const WtStartOptions& options);

// Hands every incoming session of every endpoint to `spawn`; never returns.
boost::asio::awaitable<void> wt_accept_loop(std::vector<Endpoint> endpoints,
                                            std::function<void(IncomingSession)> spawn);

}  // namespace quelt::wt
